/*
 * Builds the whole file in a byte vector: headers, a palette for depths up to 8 bits, then rows
 * filled by asking the callback for each pixel. write_bmp takes the 24-bit bottom-up form from
 * bmp_file and writes those bytes as they are.
 */
#include "support/bmp_files.h"

#include <fstream>

void put_u16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> bmp_file(int width, int height, int bits, bool top_down,
                              const std::function<uint32_t(int, int)>& value) {
    const uint32_t palette = bits <= 8 ? (1u << bits) : 0;
    // Rows are padded to 4 bytes: 3 pixels at 24 bits make 72 bits, and (72 + 31) / 32 * 4 is 12
    // bytes.
    const uint32_t stride = (uint32_t(width) * bits + 31) / 32 * 4;
    const uint32_t pixels_at = 14 + 40 + palette * 4;
    std::vector<uint8_t> b(pixels_at + stride * height);
    b[0] = 'B';
    b[1] = 'M';
    put_u32(b, 2, uint32_t(b.size()));
    put_u32(b, 10, pixels_at);
    put_u32(b, 14, 40);
    put_u32(b, 18, uint32_t(width));
    put_u32(b, 22, uint32_t(top_down ? -height : height));
    put_u16(b, 26, 1);
    put_u16(b, 28, uint16_t(bits));
    for (uint32_t i = 0; i < palette; ++i) {  // entry i is (i, 255 - i, 7)
        b[54 + 4 * i] = 7;
        b[54 + 4 * i + 1] = uint8_t(255 - i);
        b[54 + 4 * i + 2] = uint8_t(i);
    }
    for (int y = 0; y < height; ++y) {
        const size_t row = pixels_at + stride * size_t(top_down ? y : height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const uint32_t v = value(x, y);
            if (bits == 24) {
                b[row + 3 * x] = uint8_t(v);
                b[row + 3 * x + 1] = uint8_t(v >> 8);
                b[row + 3 * x + 2] = uint8_t(v >> 16);
            } else {
                const uint32_t bit = uint32_t(x) * bits;
                // The leftmost pixel takes the high bits: at 4 bits, x = 1 gives bit 4 and a shift
                // of 0. OR keeps the neighbours already packed, so a value must fit in `bits`.
                b[row + bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
            }
        }
    }
    return b;
}

void write_bmp(const std::string& path, int width, int height,
               const std::function<uint32_t(int, int)>& rgb) {
    const std::vector<uint8_t> file = bmp_file(width, height, 24, false, rgb);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}
