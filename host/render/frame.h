// A drawn picture of a gauge, and what can be done with one: enlarge it for
// viewing, write it as PNG. Pixels only: a frame knows nothing of modules,
// records or the emulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/rgb.h"

namespace gaugehost {

// A frame: width * height pixels, rows top to bottom, no padding, one 32-bit
// word a pixel, 0xFFRRGGBB: opaque, red in bits 16-23, green 8-15, blue 0-7
// (in memory on little-endian x86 the bytes B, G, R, 0xFF). That is Cairo's
// CAIRO_FORMAT_RGB24 (and, opaque, ARGB32) at stride 4 * width, and the
// renderer's texels: drawing a pixel whole is one word store, filling and
// restoring rows are word copies, and encode_png hands Cairo the pixels as
// they stand. What still converts: the page's ImageData takes the bytes R,
// G, B, A, so the served blocks swap red and blue (RoundStore, as they are
// unpremultiplied by coverage anyway), and the GIF and PNG stream encoders
// write 3 or 4 bytes a pixel.
struct Frame {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    Rgb at(uint32_t x, uint32_t y) const;  // throws HostError outside the frame
    void put(uint32_t x, uint32_t y, Rgb c);
};

// A frame pixel and its colour.
inline constexpr uint32_t kOpaquePixel = 0xFF000000u;
inline constexpr uint32_t pixel_of(Rgb c) {
    return kOpaquePixel | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}
inline constexpr Rgb rgb_of(uint32_t pixel) {
    return {static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 8),
            static_cast<uint8_t>(pixel)};
}

// The grey of a panel: behind the gauges of a sheet and of a window
// without a background bitmap.
inline constexpr Rgb kPanelGrey{58, 62, 66};

// A width x height frame of one colour.
Frame solid_frame(uint32_t width, uint32_t height, Rgb colour);

// The largest picture the host makes: a side of 16384 pixels and 2^25
// pixels in all (128 MiB of pixels), checked before anything is allocated.
inline constexpr uint64_t kMaxPictureSide = 16384;
inline constexpr uint64_t kMaxPicturePixels = uint64_t{1} << 25;
// Throws HostError naming `file` (the picture's, if known) and `what` when
// a width x height picture is too large.
void check_picture_size(uint64_t width, uint64_t height, const std::string& what,
                        const std::string& file = "");

// Each pixel repeated scale x scale times; scale 0 is an error, and so is a
// result past check_picture_size, before it is allocated.
Frame scale_frame(const Frame& frame, uint32_t scale);

// The frame as the bytes of a PNG file, encoded through Cairo; throws
// HostError for an empty frame or one larger than Cairo can hold.
std::vector<uint8_t> encode_png(const Frame& frame);

// Writes the frame as PNG to `path` ("-": standard output) through
// write_output_file: a temporary file beside it, renamed when complete.
// Throws HostError naming the path and the system's reason.
void write_png(const Frame& frame, const std::string& path);

}  // namespace gaugehost
