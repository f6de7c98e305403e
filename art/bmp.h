// Writing 8-bit Windows bitmaps, the form the gauge modules carry as
// resources (a resource is the file without its 14-byte file header).
//
// Layout written, all integers little-endian:
//   BITMAPFILEHEADER (14 bytes): "BM", file size, two zero reserved words,
//     offset of the pixels (14 + 40 + 4 * palette entries).
//   BITMAPINFOHEADER (40 bytes): size 40, width, height > 0 (bottom-up),
//     1 plane, 8 bits per pixel, BI_RGB (0, uncompressed), image size,
//     0 pixels per metre both ways, colours used = palette entries,
//     colours important 0 (all).
//   Palette: one RGBQUAD (blue, green, red, 0) per entry.
//   Pixels: one index byte each, the bottom row first, every row padded
//     with zero bytes to a multiple of 4.
// Nothing depends on the time or on memory left uninitialised: the same
// bitmap always gives the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "art/image.h"

namespace gaugeart {

inline constexpr int kFileHeaderSize = 14;
inline constexpr int kInfoHeaderSize = 40;

// Bytes per stored row: the width rounded up to a multiple of 4.
constexpr int bmp_row_stride(int width) { return (width + 3) / 4 * 4; }

// Throws on a bitmap that cannot be written as it stands: sizes not positive,
// pixel count not width * height, palette empty or over 256 entries, or an
// index past the palette.
std::vector<uint8_t> encode_bmp(const Bitmap8& bitmap);

void write_bmp(const Bitmap8& bitmap, const std::filesystem::path& path);

}  // namespace gaugeart
