// Comparing drawn frames in tests: how many pixels differ, and the first
// one named with both colours.
#pragma once

#include <cstddef>
#include <string>

#include "host/render/renderer.h"

namespace testframes {

// "(12, 34, 56)"
std::string describe(gaugehost::Rgb c);
// "(x, y)"
std::string where(int x, int y);

struct FrameDifference {
    size_t count = 0;   // pixels that differ (every pixel when the sizes differ)
    std::string first;  // "(x, y): got (r, g, b), want (r, g, b)", or the sizes
    explicit operator bool() const { return count != 0; }
    // "" when the frames agree, else "<count> pixels differ, first <first>".
    std::string text() const;
};

FrameDifference frame_difference(const gaugehost::Frame& got, const gaugehost::Frame& want);

}  // namespace testframes
