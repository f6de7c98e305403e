/*
 * Compares two frames pixel by pixel, row by row from the top, and keeps a count and a text for
 * the first mismatch. Frames of different sizes are reported by size alone, without reading any
 * pixel.
 */
#include "support/frames.h"

#include <cstdio>

namespace testframes {

std::string describe(gaugehost::Rgb c) {
    char out[32];
    std::snprintf(out, sizeof out, "(%d, %d, %d)", c.r, c.g, c.b);
    return out;
}

std::string where(int x, int y) {
    // Two ints of 11 characters with the punctuation need 27 bytes with the terminator, so 32 hold
    // any pair.
    char out[32];
    std::snprintf(out, sizeof out, "(%d, %d)", x, y);
    return out;
}

std::string FrameDifference::text() const {
    return count ? std::to_string(count) + " pixels differ, first " + first : "";
}

FrameDifference frame_difference(const gaugehost::Frame& got, const gaugehost::Frame& want) {
    FrameDifference d;
    if (got.width != want.width || got.height != want.height) {
        d.count = size_t(want.width) * want.height;
        d.first = "sizes " + std::to_string(got.width) + " x " + std::to_string(got.height) +
                  " and " + std::to_string(want.width) + " x " + std::to_string(want.height);
        return d;
    }
    for (uint32_t y = 0; y < got.height; ++y) {
        for (uint32_t x = 0; x < got.width; ++x) {
            if (got.at(x, y) == want.at(x, y)) continue;
            // The old count is tested, so the text is built once, for the first mismatch.
            if (d.count++ == 0) {
                d.first = where(int(x), int(y)) + ": got " + describe(got.at(x, y)) + ", want " +
                          describe(want.at(x, y));
            }
        }
    }
    return d;
}

}  // namespace testframes
