// A needle's table in the variable's own values: for each row, the value
// of the variable that puts the needle there. `gauge-host info` prints
// them; a served panel puts them on the variable's slider as marks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/live/live_gauge.h"

namespace gaugehost {

struct NeedleMark {
    double table_value = 0;  // the row's value, what the callback returns there
    // The variable value for which the element takes table_value; nullopt
    // where none does (the callback does not run straight there).
    std::optional<double> variable_value;
};

struct NeedleMarks {
    size_t element = 0;            // index into GaugeModel::elements
    int32_t token = 0;             // the variable the needle reads
    std::vector<NeedleMark> rows;  // one per table row, in table order
};

// Every needle with a table, in element order. Runs each needle's value
// callback (LiveGauge::callback_result) on the open gauge, so the values
// come from the module's own code; the next update stores the simulator's
// values again.
std::vector<NeedleMarks> needle_marks(LiveGauge& live);

// A table value as a mark's label, written as `gauge-host info` writes
// numbers (six significant digits: "10", "29.92").
std::string mark_label(double table_value);

}  // namespace gaugehost
