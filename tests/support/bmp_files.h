// Small .bmp files made in memory, for the tests of panel backgrounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

void put_u16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v);

// A .bmp file of `width` x `height` at `bits` per pixel; pixel (x, y) from
// the top holds value(x, y): a palette index, or 0xRRGGBB for 24 bits.
// Palette entry i is (i, 255 - i, 7).
std::vector<uint8_t> bmp_file(int width, int height, int bits, bool top_down,
                              const std::function<uint32_t(int, int)>& value);

// A 24-bit file of that picture written to `path`.
void write_bmp(const std::string& path, int width, int height,
               const std::function<uint32_t(int, int)>& rgb);
