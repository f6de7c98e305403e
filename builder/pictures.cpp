/*
 * Reads a picture file whole into memory, picks the BMP or PNG reader by its first bytes, and ends
 * in an indexed bitmap. Sizes and offsets taken from the file are checked before the pixels they
 * lead to are read, and a refusal is thrown as a PictureError worded to follow the file's name.
 * True-colour pixels go through one shared quantising step, while 8-bit BMPs bypass it. The fringe
 * check is separate and works on a finished bitmap.
 */
#include "builder/pictures.h"

#include <cairo.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "art/palette.h"

namespace gaugebuild {

namespace {

using gaugeart::Bitmap8;
using gaugeart::Rgb;
using gaugeart::RgbImage;

// Little-endian, as BMP stores its numbers. There is no bounds check, so the caller must know that
// at + 3 is inside the buffer. The top byte is cast first because a byte of 0x80 or more, promoted
// to int, would be shifted into the sign bit.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }

// Takes 64-bit values so that a signed BMP side and an unsigned PNG side both arrive unchanged,
// and a negative width is refused here along with zero.
void check_size(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0)
        throw PictureError("has no pixels (" + std::to_string(width) + " x " +
                           std::to_string(height) + ")");
    if (width > kMaxPictureSide || height > kMaxPictureSide)
        throw PictureError("is " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels; a gauge bitmap is at most " + std::to_string(kMaxPictureSide) +
                           " a side");
}

Bitmap8 quantise_keyed(const RgbImage& image) {
    return gaugeart::quantise(image, {.pinned = {gaugeart::kPureBlack}});
}

Bitmap8 read_bmp(const std::vector<uint8_t>& b) {
    // 54 bytes are the 14-byte file header and the 40-byte info header, so the fixed-offset reads
    // below, the last ending at byte 49, stay inside the buffer.
    if (b.size() < 54) throw PictureError("is too short for a BMP file");
    const uint32_t pixels_at = u32_at(b, 10);
    const uint32_t info_size = u32_at(b, 14);
    const int64_t width = static_cast<int32_t>(u32_at(b, 18));
    // Held in 64 bits so that negating the lowest 32-bit value below cannot overflow.
    int64_t height = static_cast<int32_t>(u32_at(b, 22));
    const uint16_t bits = u16_at(b, 28);
    const uint32_t compression = u32_at(b, 30);
    if (info_size < 40) throw PictureError("has an old-style BMP header; save it as a Windows BMP");
    if (compression != 0 && !(compression == 3 && bits == 32))
        throw PictureError("is compressed (BMP compression " + std::to_string(compression) +
                           "); only uncompressed BMPs are read");
    // A BMP's rows normally run from the bottom up; a negative height marks a file whose first row
    // is the top one.
    const bool top_down = height < 0;
    if (top_down) height = -height;
    check_size(width, height);
    if (bits != 8 && bits != 24 && bits != 32)
        throw PictureError("has " + std::to_string(bits) + " bits a pixel; 8, 24 and 32 are read");
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes, and (15 + 3) / 4
    // * 4 gives 16.
    const size_t stride = (static_cast<size_t>(width) * bits / 8 + 3) / 4 * 4;
    // The offset is compared first, so the unsigned subtraction after it cannot wrap round.
    if (pixels_at > b.size() || stride * height > b.size() - pixels_at)
        throw PictureError("ends before its last row of pixels");
    // Offset of the first byte of picture row y, counted from the top whichever way the file
    // stores its rows.
    auto row_at = [&](int64_t y) {
        return pixels_at + stride * static_cast<size_t>(top_down ? y : height - 1 - y);
    };
    if (bits == 8) {
        uint32_t colours = u32_at(b, 46);
        // A count of 0 in the header means the full 256 entries.
        if (colours == 0) colours = 256;
        const size_t palette_at = 14 + info_size;
        // The palette must end at or before the pixels, whose offset is already known to be inside
        // the file, so this also bounds the palette reads.
        if (colours > 256 || palette_at + 4 * colours > pixels_at)
            throw PictureError("has a palette that does not fit its header");
        Bitmap8 out;
        out.width = static_cast<int>(width);
        out.height = static_cast<int>(height);
        for (uint32_t i = 0; i < colours; ++i) {
            const size_t at = palette_at + 4 * i;
            // Entries are stored blue, green, red and a fourth byte that is not used.
            out.palette.push_back(Rgb{b[at + 2], b[at + 1], b[at]});
        }
        out.pixels.reserve(static_cast<size_t>(width * height));
        for (int64_t y = 0; y < height; ++y) {
            for (int64_t x = 0; x < width; ++x) {
                const uint8_t index = b[row_at(y) + x];
                // A palette may have fewer than 256 entries, so an index can point past its end;
                // it is refused here before it can reach a colour lookup.
                if (index >= colours)
                    throw PictureError("uses palette entry " + std::to_string(index) + " of " +
                                       std::to_string(colours));
                out.pixels.push_back(index);
            }
        }
        return out;
    }
    RgbImage image(static_cast<int>(width), static_cast<int>(height));
    const size_t step = bits / 8;
    for (int64_t y = 0; y < height; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            const size_t at = row_at(y) + step * x;
            image.at(static_cast<int>(x), static_cast<int>(y)) = Rgb{b[at + 2], b[at + 1], b[at]};
        }
    }
    return quantise_keyed(image);
}

Bitmap8 read_png(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Cairo reads the PNG; its size is checked from the header first.
    if (bytes.size() < 24) throw PictureError("is too short for a PNG file");
    // A PNG starts with an 8-byte signature, then the header chunk's length and type, 4 bytes
    // each, so the width is at byte 16 and the height at 20, both big-endian.
    const uint32_t width =
        static_cast<uint32_t>(bytes[16]) << 24 | bytes[17] << 16 | bytes[18] << 8 | bytes[19];
    const uint32_t height =
        static_cast<uint32_t>(bytes[20]) << 24 | bytes[21] << 16 | bytes[22] << 8 | bytes[23];
    check_size(width, height);
    // Cairo reports failure through the surface's status and not by a null pointer. The owner
    // frees the surface on the throws below as well.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw PictureError(std::string("is no PNG that can be read: ") +
                           cairo_status_to_string(cairo_surface_status(surface.get())));
    cairo_surface_t* s = surface.get();
    const cairo_format_t format = cairo_image_surface_get_format(s);
    const int w = cairo_image_surface_get_width(s);
    const int h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        throw PictureError(
            "holds a pixel format gauge-build does not read (save it as RGB or RGBA)");
    RgbImage image(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t p;
            // Cairo keeps each pixel as one 32-bit word in the machine's byte order, so it is
            // copied as a word and taken apart by shifts. Rows are stride bytes apart, which may
            // be more than 4 * w.
            std::memcpy(&p, data + static_cast<size_t>(y) * stride + 4 * x, 4);
            // RGB24 leaves the top byte undefined, so such pixels are taken as opaque.
            const uint32_t alpha = format == CAIRO_FORMAT_ARGB32 ? p >> 24 : 255;
            if (alpha < 128) continue;  // stays pure black: keyed
            // Cairo's colours are premultiplied by alpha; this divides it out again, rounding to
            // nearest. With alpha 128 a stored 64 becomes (64 * 255 + 64) / 128 = 128, and with
            // alpha 255 a value is unchanged.
            auto channel = [&](int shift) {
                return static_cast<uint8_t>((((p >> shift) & 0xFF) * 255 + alpha / 2) / alpha);
            };
            image.at(x, y) = Rgb{channel(16), channel(8), channel(0)};
        }
    }
    return quantise_keyed(image);
}

}  // namespace

Bitmap8 load_picture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PictureError("cannot be read");
    // Bounded: a picture of the largest size, 32 bits a pixel, plus headers.
    constexpr size_t kMaxFile = static_cast<size_t>(kMaxPictureSide) * kMaxPictureSide * 4 + 65536;
    std::vector<uint8_t> bytes;
    // One byte more than the limit, so that a file over it shows as a full buffer. Reaching the
    // end of the file early is the normal case, and gcount gives the true length.
    bytes.resize(kMaxFile + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaxFile) throw PictureError("is larger than any gauge bitmap can be");
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return read_bmp(bytes);
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) return read_png(path, bytes);
    throw PictureError("is neither a PNG nor a BMP file");
}

Fringe dark_fringe(const Bitmap8& bitmap) {
    Fringe fringe;
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            const Rgb c = bitmap.colour_at(x, y);
            if (c == gaugeart::kPureBlack || c.r > 24 || c.g > 24 || c.b > 24) continue;
            // A fringe is an edge blended toward black: beside the field, and
            // darker than the picture beside it. A shape that is dark all
            // through (a black disc drawn hard-edged) has no fringe.
            bool by_field = false, darker_than_inside = false;
            // Only the four direct neighbours count. Those outside the bitmap are skipped, so the
            // bitmap's border is not taken for the keyed field.
            const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
            for (int k = 0; k < 4; ++k) {
                const int nx = x + dx[k], ny = y + dy[k];
                if (nx < 0 || ny < 0 || nx >= bitmap.width || ny >= bitmap.height) continue;
                const Rgb n = bitmap.colour_at(nx, ny);
                // Brightness is compared by channel sums with a margin of 24: a pixel of (10, 10,
                // 10) sums to 30, so a neighbour must sum to more than 54 to count as lighter.
                if (n == gaugeart::kPureBlack) {
                    by_field = true;
                } else if (n.r + n.g + n.b > c.r + c.g + c.b + 24) {
                    darker_than_inside = true;
                }
            }
            if (!by_field || !darker_than_inside) continue;
            // The count is tested before it goes up, so the place is stored for the first hit
            // alone: the topmost row, and the leftmost pixel in it.
            if (fringe.pixels++ == 0) fringe.x = x, fringe.y = y;
        }
    }
    return fringe;
}

}  // namespace gaugebuild
