/*
 * Turns a needle's table into angles once, so that each later lookup is a short search and one
 * linear blend. The constructor checks the rows and fills parallel lists of values, directions and
 * clockwise steps, with one step fewer than rows. turn() goes through direction() when there is a
 * table and otherwise uses the value itself.
 */
#include "host/render/needle_dial.h"

#include <cmath>

#include "host/angles.h"
#include "host/error.h"

namespace gaugehost::render {

NeedleDial::NeedleDial(const ElementModel& needle, const std::string& file) {
    if (!needle.needle) fail(file, needle.describe() + ": the needle fields were not read");
    const std::vector<NonlinearityRow>& rows = needle.needle->nonlinearity;
    for (size_t i = 0; i < rows.size(); ++i) {
        const NonlinearityRow& row = rows[i];
        const std::string where = needle.describe() + ": nonlinearity row " + std::to_string(i + 1);
        if (!std::isfinite(row.value)) fail(file, where + " has a value that is not a number");
        // Equal neighbours pass: they make the needle jump at that value.
        if (i > 0 && row.value < rows[i - 1].value) {
            fail(file, where + " has value " + std::to_string(row.value) +
                           ", below the row before it (" + std::to_string(rows[i - 1].value) +
                           "); rows ascend by value");
        }
        const double dx = double(row.point.x) - needle.position.x;
        const double dy = double(row.point.y) - needle.position.y;
        if (dx == 0 && dy == 0) {
            fail(file, where + " points at the needle's own position (" +
                           std::to_string(row.point.x) + ", " + std::to_string(row.point.y) +
                           "), which gives no direction");
        }
        // Clockwise from straight up with y growing downwards.
        values_.push_back(row.value);
        directions_.push_back(wrap_degrees(std::atan2(dx, -dy) * kDegreesPerRadian));
    }
    for (size_t i = 0; i + 1 < directions_.size(); ++i) {
        // Wrapping keeps the step clockwise: 350 to 10 gives 20, while 10 to 350 gives 340.
        steps_.push_back(wrap_degrees(directions_[i + 1] - directions_[i]));
    }
}

double NeedleDial::direction(double value) const {
    if (values_.empty()) return 0;
    // Not a number and anything at or below the first row hold at the first.
    if (!(value > values_.front())) return directions_.front();
    // Also bounds the search below, which relies on a later row lying above value.
    if (value >= values_.back()) return directions_.back();
    size_t i = 0;
    while (!(value < values_[i + 1])) ++i;  // values_[i] <= value < values_[i + 1]
    // Never divides by zero: the search passes equal rows, stopping at the last of them.
    const double t = (value - values_[i]) / (values_[i + 1] - values_[i]);
    return wrap_degrees(directions_[i] + t * steps_[i]);
}

double NeedleDial::turn(double value) const {
    // A direction of 90, rightwards, gives no turn; straight up gives -90.
    if (has_table()) return direction(value) - 90.0;
    return std::isfinite(value) ? value : 0.0;
}

}  // namespace gaugehost::render
