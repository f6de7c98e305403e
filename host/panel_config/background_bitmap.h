// A panel window's background: a .bmp file as paint programs write it
// (BITMAPFILEHEADER, then a BITMAPINFOHEADER or its V4/V5 extensions),
// 1, 4 or 8 bits per pixel with a palette, or 24 or 32 bits of BGR(A),
// uncompressed (32-bit BI_BITFIELDS with the usual masks too), rows
// bottom-up or top-down. Every read is bounds-checked; anything else is an
// error naming the file and what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/render/frame.h"

namespace gaugehost {

// Far above any panel window, and small enough that the frame stays under
// 200 MB.
inline constexpr uint32_t kMaxBackgroundSide = 4096;  // a window's frame stays within 48 MiB

Frame decode_background_bmp(const std::vector<uint8_t>& file, const std::string& path);
Frame load_background_bmp(const std::string& path);
// The pixels (width x height) the file's header claims, read from its
// first bytes alone, so a caller can refuse work before anything is
// decoded; 0 when the file cannot be read or is no .bmp (loading it says why).
uint64_t background_bmp_pixels(const std::string& path);

}  // namespace gaugehost
