/*
 * Serialises an indexed bitmap into BMP bytes in memory and, on request, saves them to disk. The
 * bitmap is checked in full before a byte is produced, so the encoder can compute sizes and copy
 * rows without testing again. Bytes are appended strictly in file order, so the sizes and offsets
 * put in the headers must agree with what the later steps append.
 */
#include "art/bmp.h"

#include <fstream>
#include <string>

#include "art/art_error.h"

namespace gaugeart {

namespace {

void put_u16(std::vector<uint8_t>& out, uint32_t value) {
    // The cast keeps the low 8 bits, so 0x1234 goes out as 34 12; bits above the sixteenth are
    // dropped.
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

void check_writable(const Bitmap8& bitmap) {
    const std::string size =
        std::to_string(bitmap.width) + " x " + std::to_string(bitmap.height) + " bitmap";
    if (bitmap.width <= 0 || bitmap.height <= 0) throw ArtError(size + ": size is not positive");
    // Relies on the sign test above: a negative side cast to size_t would turn into a huge number.
    if (bitmap.pixels.size() != static_cast<size_t>(bitmap.width) * bitmap.height) {
        throw ArtError(size + ": holds " + std::to_string(bitmap.pixels.size()) + " pixels");
    }
    if (bitmap.palette.empty() || bitmap.palette.size() > 256) {
        throw ArtError(size + ": palette of " + std::to_string(bitmap.palette.size()) +
                       " entries, an 8-bit palette holds 1 to 256");
    }
    for (size_t i = 0; i < bitmap.pixels.size(); ++i) {
        if (bitmap.pixels[i] >= bitmap.palette.size()) {
            // Rows are contiguous, so in a bitmap 10 wide pixel 23 is reported as (3, 2).
            throw ArtError(size + ": pixel (" + std::to_string(i % bitmap.width) + ", " +
                           std::to_string(i / bitmap.width) + ") uses index " +
                           std::to_string(bitmap.pixels[i]) + " of a " +
                           std::to_string(bitmap.palette.size()) + "-entry palette");
        }
    }
}

}  // namespace

std::vector<uint8_t> encode_bmp(const Bitmap8& bitmap) {
    check_writable(bitmap);
    const uint32_t stride = static_cast<uint32_t>(bmp_row_stride(bitmap.width));
    const uint32_t entries = static_cast<uint32_t>(bitmap.palette.size());
    // A shorter palette moves the pixels forward: 256 entries give 14 + 40 + 1024 = 1078, 16
    // entries give 118.
    const uint32_t pixel_offset = kFileHeaderSize + kInfoHeaderSize + 4 * entries;
    const uint32_t image_size = stride * static_cast<uint32_t>(bitmap.height);

    std::vector<uint8_t> out;
    out.reserve(pixel_offset + image_size);
    out.push_back('B');
    out.push_back('M');
    put_u32(out, pixel_offset + image_size);
    put_u16(out, 0);
    put_u16(out, 0);
    put_u32(out, pixel_offset);

    put_u32(out, kInfoHeaderSize);
    put_u32(out, static_cast<uint32_t>(bitmap.width));
    put_u32(out, static_cast<uint32_t>(bitmap.height));  // positive: bottom-up
    put_u16(out, 1);                                     // planes
    put_u16(out, 8);                                     // bits per pixel
    put_u32(out, 0);                                     // BI_RGB
    put_u32(out, image_size);
    put_u32(out, 0);  // horizontal pixels per metre: unspecified
    put_u32(out, 0);  // vertical pixels per metre
    // A zero here would mean the full 256 entries, so a short palette needs its real count.
    put_u32(out, entries);
    put_u32(out, 0);  // colours important: all

    for (const Rgb& c : bitmap.palette) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    for (int y = bitmap.height - 1; y >= 0; --y) {
        const auto row = bitmap.pixels.begin() + static_cast<ptrdiff_t>(y) * bitmap.width;
        out.insert(out.end(), row, row + bitmap.width);
        // Width 5 has stride 8 and gets 3 zero bytes; a width divisible by 4 gets none.
        out.resize(out.size() + (stride - static_cast<uint32_t>(bitmap.width)), 0);
    }
    return out;
}

void write_bmp(const Bitmap8& bitmap, const std::filesystem::path& path) {
    // Encoding comes first, so a bitmap that is refused throws before an existing file is
    // truncated.
    const std::vector<uint8_t> bytes = encode_bmp(bitmap);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw ArtError(path.string() + ": cannot be opened for writing");
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a late write failure shows in the state tested next.
    file.close();
    if (!file)
        throw ArtError(path.string() + ": writing " + std::to_string(bytes.size()) +
                       " bytes failed");
}

}  // namespace gaugeart
