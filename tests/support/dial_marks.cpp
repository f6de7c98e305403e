/*
 * Samples the circle into a ring of flags, then walks the ring once from an unmarked sample and
 * turns each run of marked ones into the direction of its middle.
 */
#include "support/dial_marks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "support/angles.h"

namespace testdials {

std::vector<double> marks_around(const gaugehost::DibBitmap& bitmap, double cx, double cy,
                                 double radius,
                                 const std::function<bool(gaugehost::Rgb)>& is_mark) {
    constexpr int kSteps = 7200;
    std::vector<bool> on(kSteps);
    for (int i = 0; i < kSteps; ++i) {
        const double a = i * 360.0 / kSteps * std::numbers::pi / 180.0;
        const double x = std::floor(cx + radius * std::sin(a));
        const double y = std::floor(cy - radius * std::cos(a));
        // The bounds test comes first, so samples off the bitmap count as unmarked and at() is not
        // asked for them.
        on[i] = x >= 0 && y >= 0 && x < bitmap.width && y < bitmap.height &&
                is_mark(bitmap.at(uint32_t(x), uint32_t(y)));
    }
    // Start the walk just after a gap, so no run is split at 0.
    int start = 0;
    while (start < kSteps && on[start]) ++start;
    if (start == kSteps) return {};
    std::vector<double> centres;
    int run_begin = -1;
    for (int k = 1; k <= kSteps; ++k) {
        const int i = (start + k) % kSteps;
        if (on[i] && run_begin < 0) run_begin = start + k;
        if (!on[i] && run_begin >= 0) {
            // Positions count on past kSteps, so a run across 0 stays in order: samples 7190 to
            // 7210 have their middle at 7200, which folds to 0.
            const double middle = (run_begin + start + k - 1) / 2.0;
            centres.push_back(testangles::wrap360(middle * 360.0 / kSteps));
            run_begin = -1;
        }
    }
    std::sort(centres.begin(), centres.end());
    return centres;
}

}  // namespace testdials
