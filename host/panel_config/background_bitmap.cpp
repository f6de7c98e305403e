/*
 * Turns the bytes of an uncompressed .bmp into a Frame whose pixels run from the top row down, and
 * can also tell cheaply how large such a file claims to be. load_background_bmp reads the file
 * under a size cap and passes it to decode_background_bmp, which checks the headers, then reads
 * the palette, then converts the rows, each step relying on sizes checked before it. A fault ends
 * the decoding with a message naming the file, so no half-filled frame is returned.
 * background_bmp_pixels stands apart: it looks at the first 26 bytes and answers 0 where the
 * loader would report an error.
 */
#include "host/panel_config/background_bitmap.h"

#include <cstring>

#include "host/error.h"
#include "host/input_file.h"
#include "host/pe/pe_reader.h"

namespace gaugehost {

using pe_detail::ByteReader;

namespace {

constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;

}  // namespace

Frame decode_background_bmp(const std::vector<uint8_t>& file, const std::string& path) {
    const ByteReader in(file, path, "bitmap: ");
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M')
        in.fail("does not start with \"BM\"; not a .bmp file");
    // The file header is 14 bytes and holds the offset of the pixels at byte 10. That offset is
    // used for the rows as it stands, so a gap between palette and pixels does no harm.
    const uint32_t pixels_at = in.u32(10, "file header");
    constexpr uint64_t info = 14;
    const uint32_t header_size = in.u32(info, "info header");
    if (header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 &&
        header_size != 124) {
        in.fail("info header of " + std::to_string(header_size) +
                " bytes is not a BITMAPINFOHEADER (40, 108 or 124 bytes)");
    }
    in.need(info, header_size, "info header");
    const int32_t width = in.i32(info + 4, "info header");
    const int32_t height = in.i32(info + 8, "info header");
    const uint16_t bits = in.u16(info + 14, "info header");
    const uint32_t compression = in.u32(info + 16, "info header");
    const uint32_t colors_field = in.u32(info + 32, "info header");

    const uint32_t rows = pe_detail::dib_rows(in, width, height, kMaxBackgroundSide);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        in.fail(std::to_string(bits) + " bits per pixel; 1, 4, 8, 24 and 32 are read");
    }
    // Masks are accepted for 32-bit pixels alone; a 16-bit bitmap has already been refused by its
    // depth.
    const bool bitfields = compression == kBiBitfields && bits == 32;
    if (compression != kBiRgb && !bitfields) {
        in.fail("compression " + std::to_string(compression) +
                "; only uncompressed bitmaps are read (save it without RLE)");
    }
    if (bitfields) {
        // The masks follow a 40-byte header, or lie inside a V4/V5 one.
        const uint32_t red = in.u32(info + 40, "colour masks");
        const uint32_t green = in.u32(info + 44, "colour masks");
        const uint32_t blue = in.u32(info + 48, "colour masks");
        // These masks, stored little-endian, describe the bytes blue, green, red, unused, which is
        // also the layout of a plain 32-bit bitmap. That is why the pixel loop needs no mask
        // handling; accepting other masks here would give wrong colours there.
        if (red != 0x00FF0000 || green != 0x0000FF00 || blue != 0x000000FF)
            in.fail("32-bit colour masks other than 8 bits each of red, green, blue");
    }

    std::vector<Rgb> palette;
    if (bits <= 8) {
        const uint32_t most = 1u << bits;
        if (colors_field > most) {
            in.fail("palette of " + std::to_string(colors_field) + " colours exceeds " +
                    std::to_string(most) + " for " + std::to_string(bits) + " bits per pixel");
        }
        // A count of 0 stands for the full palette, so an 8-bit file with 0 here has 256 entries.
        // A smaller count is allowed, which is why each pixel's index is checked later.
        const uint32_t count = colors_field == 0 ? most : colors_field;
        const uint64_t palette_at = info + header_size + (header_size == 40 && bitfields ? 12 : 0);
        palette = pe_detail::dib_palette(in, palette_at, count);
    }

    Frame frame;
    frame.width = uint32_t(width);
    frame.height = rows;
    // Rows are padded to a multiple of 4 bytes. A 24-bit row 5 pixels wide has 120 bits: (120 +
    // 31) / 32 = 4, times 4 gives 16 bytes, 15 of colour and 1 of padding.
    const uint64_t stride = (uint64_t{frame.width} * bits + 31) / 32 * 4;
    // This one check covers each row the loop reads through a raw pointer, so it must stay ahead
    // of the loop. It also comes before the resize, so a short file claiming a large picture fails
    // before memory is taken for it.
    in.need(pixels_at, stride * frame.height, "pixel rows");
    frame.pixels.resize(size_t{frame.width} * frame.height);
    const bool bottom_up = height > 0;
    for (uint32_t y = 0; y < frame.height; ++y) {
        // With a positive height the file's first row is the bottom one: for 3 rows, output row 0
        // comes from file row 2. A negative height means the rows are already top-down.
        const uint64_t row = pixels_at + stride * (bottom_up ? frame.height - 1 - y : y);
        const uint8_t* src = file.data() + row;
        uint32_t* out = frame.pixels.data() + size_t{y} * frame.width;
        for (uint32_t x = 0; x < frame.width; ++x, ++out) {
            Rgb c;
            if (bits >= 24) {
                const uint8_t* p = src + size_t{x} * (bits / 8);
                c = {p[2], p[1], p[0]};
            } else {
                const uint32_t bit = x * bits;
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits per pixel, x
                // = 3 starts at bit 12: byte 1, shifted by 8 - 4 - 4 = 0, which is the low half.
                const uint32_t index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= palette.size()) {
                    in.fail("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                            ") has palette index " + std::to_string(index) + " beyond its " +
                            std::to_string(palette.size()) + " colours");
                }
                c = palette[index];
            }
            *out = pixel_of(c);
        }
    }
    return frame;
}

Frame load_background_bmp(const std::string& path) {
    // The largest bitmap we accept, plus one byte to tell a larger file.
    const size_t limit = size_t{kMaxBackgroundSide} * kMaxBackgroundSide * 4 + 4096;
    const std::vector<uint8_t> file =
        read_input_file(path, limit, {.folder = "is a folder, not a bitmap"});
    if (file.size() > limit)
        fail(path, "is larger than any bitmap of " + std::to_string(kMaxBackgroundSide) +
                       " pixels a side");
    return decode_background_bmp(file, path);
}

// Nothing but the signature is checked, so the result is the header's claim and may exceed what
// the decoder accepts.
uint64_t background_bmp_pixels(const std::string& path) {
    // Only a regular file is looked into; anything else (missing, a FIFO) is
    // reported by name when the bitmap itself is read.
    std::vector<uint8_t> head;
    try {
        // Width lies at bytes 18 to 21 and height at 22 to 25, so 26 bytes are enough.
        head = read_input_file(path, 26);
    } catch (const HostError&) {
        return 0;
    }
    if (head.size() < 26) return 0;
    if (head[0] != 'B' || head[1] != 'M') return 0;
    const auto i32 = [&](size_t at) {
        return int64_t(int32_t(uint32_t(head[at]) | uint32_t(head[at + 1]) << 8 |
                               uint32_t(head[at + 2]) << 16 | uint32_t(head[at + 3]) << 24));
    };
    const int64_t width = i32(18), height = i32(22);
    // The 64-bit values let even the lowest 32-bit number be negated, and the largest product,
    // 2^31 times 2^31 = 2^62, still fits.
    return uint64_t(width < 0 ? -width : width) * uint64_t(height < 0 ? -height : height);
}

}  // namespace gaugehost
