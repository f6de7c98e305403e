#include "host/live/needle_marks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gaugehost {

namespace {

// The variable value for which the element's callback returns `value`:
// found by running the callback (the straight line through its results at
// 0 and 1, checked at the answer), so it comes from the module's own code.
// nullopt where the callback is no straight line there (it wraps, say).
std::optional<double> raw_for(LiveGauge& live, const NeedleFields& n, double value) {
    if (!n.callback) return value;
    const double at0 = live.callback_result(n.source, n.callback, 0);
    const double at1 = live.callback_result(n.source, n.callback, 1);
    const double slope = at1 - at0;
    if (!std::isfinite(slope) || slope == 0) return std::nullopt;
    double raw = (value - at0) / slope;
    const double rounded = std::round(raw * 1000) / 1000;
    const double back = live.callback_result(n.source, n.callback, rounded);
    if (std::fabs(back - value) > 1e-6 * std::max(1.0, std::fabs(value))) return std::nullopt;
    return rounded;
}

}  // namespace

std::vector<NeedleMarks> needle_marks(LiveGauge& live) {
    std::vector<NeedleMarks> marks;
    const std::vector<ElementModel>& elements = live.model().elements;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!elements[i].needle || elements[i].needle->nonlinearity.empty()) continue;
        const NeedleFields& n = *elements[i].needle;
        NeedleMarks needle{i, n.source.token, {}};
        for (const NonlinearityRow& row : n.nonlinearity)
            needle.rows.push_back({row.value, raw_for(live, n, row.value)});
        marks.push_back(std::move(needle));
    }
    return marks;
}

std::string mark_label(double table_value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", table_value);
    return text;
}

}  // namespace gaugehost
