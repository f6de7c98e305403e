// Plain pixel buffers shared by the kit: a true-colour picture (what drawing
// produces) and an 8-bit indexed bitmap (what the gauge modules link).
// Both are top-down, row-major, no padding: pixel (x, y) is at y * width + x.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace gaugeart {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;

    auto operator<=>(const Rgb&) const = default;
};

// Pure black is what the host keys out: the field around a needle, the
// corners outside a bezel. Nothing meant to be seen may be this colour.
inline constexpr Rgb kPureBlack{0, 0, 0};

std::string to_string(Rgb colour);  // "(r, g, b)", for messages

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;

    RgbImage() = default;
    RgbImage(int width, int height, Rgb fill = kPureBlack);

    Rgb& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    const Rgb& at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

struct Bitmap8 {
    int width = 0;
    int height = 0;
    std::vector<Rgb> palette;     // 1 to 256 entries, written as they stand
    std::vector<uint8_t> pixels;  // palette indices, top-down

    uint8_t index_at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    Rgb colour_at(int x, int y) const { return palette[index_at(x, y)]; }
};

// Copies `source` onto `target` with its top-left corner at (x, y), leaving
// the target as it is wherever the source is pure black (its keyed field).
// Source pixels that fall outside the target are an error: a picture pasted
// half off the bitmap is a layout mistake, not something to clip quietly.
void paste_keyed(RgbImage& target, const RgbImage& source, int x, int y);

// The true-colour picture of an indexed bitmap; throws on an index past the
// palette.
RgbImage expand(const Bitmap8& bitmap);

}  // namespace gaugeart
