// A needle's value-to-turn rule, prepared once from its record: the
// directions of its table rows (degrees clockwise from straight up, seen
// from the needle's position) and the clockwise step from each row to the
// next.
#pragma once

#include <string>
#include <vector>

#include "host/module/gauge_model.h"

namespace gaugehost::render {

class NeedleDial {
  public:
    NeedleDial() = default;
    // Throws HostError (naming `file`, the needle and the row) for rows whose
    // values are not numbers or descend, or whose point is the position.
    NeedleDial(const ElementModel& needle, const std::string& file);

    bool has_table() const { return !values_.empty(); }
    // Degrees clockwise to turn the bitmap from the way it is drawn. With a
    // table: the interpolated direction less 90 (the bitmap points right),
    // in [-90, 270). Without: the value itself; 0 when it is not finite.
    double turn(double value) const;
    // Direction of the needle for a value, in [0, 360); tables only.
    double direction(double value) const;

  private:
    std::vector<double> values_, directions_, steps_;  // steps_[i]: row i to row i + 1
};

}  // namespace gaugehost::render
