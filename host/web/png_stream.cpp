/*
 * Turns a frame into a complete PNG held in one string. encode_png checks the sizes, lays out the
 * enlarged picture as raw scanlines, compresses them in a single zlib call and wraps the result in
 * chunks. Each step needs the whole output of the one before, so the raw and the compressed
 * picture are both in memory for a while. Nothing is shared between calls, and bad input or a zlib
 * failure leaves through fail.
 */
#include "host/web/png_stream.h"

#include <zlib.h>

#include <algorithm>

#include "host/error.h"

namespace gaugehost {

namespace {

// A frame is sent once and drawn again at the next change, so encoding time
// counts for more than bytes: zlib's fastest level.
constexpr int kDeflateLevel = 1;
constexpr int kDeflateStrategy = Z_DEFAULT_STRATEGY;

// Most significant byte first, as PNG stores its integers: 258 becomes 0, 0, 1, 2.
void put32(std::string& out, uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}

// The length counts the data alone, while the CRC covers type and data, so start is taken after
// the length is written.
void chunk(std::string& png, const char type[4], const std::string& data) {
    put32(png, uint32_t(data.size()));
    const size_t start = png.size();
    png.append(type, 4);
    png += data;
    // crc32_z, not crc32: libunicorn exports a crc32 of its own (a slow,
    // bytewise one) that the dynamic linker would bind first.
    const uLong crc =
        crc32_z(0, reinterpret_cast<const Bytef*>(png.data() + start), png.size() - start);
    put32(png, uint32_t(crc));
}

}  // namespace

std::string encode_png(const Frame& frame, uint32_t scale, const std::vector<uint8_t>& coverage) {
    // The loops below index pixels and coverage by width and height without further checks, so
    // both sizes must match exactly.
    if (scale == 0 || scale > 16 || frame.width == 0 || frame.height == 0 ||
        frame.pixels.size() != size_t{frame.width} * frame.height)
        fail("png", "nothing to encode (" + std::to_string(frame.width) + " x " +
                        std::to_string(frame.height) + " at scale " + std::to_string(scale) + ")");
    const bool alpha = !coverage.empty();
    if (alpha && coverage.size() != size_t{frame.width} * frame.height)
        fail("png", "the coverage does not match the frame");
    const uint32_t width = frame.width * scale, height = frame.height * scale;
    const size_t channels = alpha ? 4 : 3;
    const size_t row_bytes = 1 + size_t{width} * channels;  // filter byte 0 (none), then pixels

    std::string raw(row_bytes * height, '\0');
    for (uint32_t y = 0; y < frame.height; ++y) {
        // At scale 2, a frame 3 wide has RGB rows of 1 + 6 * 3 = 19 bytes, so frame row 1 starts
        // at byte 38 and its copy at 57.
        char* row = &raw[size_t{y} * scale * row_bytes];
        char* p = row + 1;
        for (uint32_t x = 0; x < frame.width; ++x) {
            const size_t i = size_t{y} * frame.width + x;
            const Rgb c = rgb_of(frame.pixels[i]);
            const uint8_t a = alpha ? coverage[i] : 255;
            // With coverage 128, a stored 64 becomes (64 * 255 + 64) / 128 = 128; without
            // coverage, a is 255 and the colour passes unchanged.
            const uint8_t r = unpremultiplied(c.r, a), g = unpremultiplied(c.g, a),
                          b = unpremultiplied(c.b, a);
            for (uint32_t dx = 0; dx < scale; ++dx) {
                *p++ = char(r);
                *p++ = char(g);
                *p++ = char(b);
                if (alpha) *p++ = char(a);
            }
        }
        for (uint32_t dy = 1; dy < scale; ++dy)
            std::copy(row, row + row_bytes, row + dy * row_bytes);
    }

    z_stream z{};
    // Window bits of 15, being positive, give the zlib header and checksum that IDAT data needs; a
    // negative value would leave them out.
    if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, 15, 8, kDeflateStrategy) != Z_OK)
        fail("png", "zlib could not start compressing");
    // deflateBound gives room for the worst case, so one Z_FINISH call can complete the stream and
    // any result but Z_STREAM_END is a failure.
    std::string deflated(deflateBound(&z, uLong(raw.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(deflated.data());
    z.avail_out = uInt(deflated.size());
    const int done = deflate(&z, Z_FINISH);
    deflated.resize(z.total_out);
    deflateEnd(&z);
    if (done != Z_STREAM_END) fail("png", "zlib could not compress the frame");

    std::string header;
    put32(header, width);
    put32(header, height);
    header += char(8);               // bits per channel
    header += char(alpha ? 6 : 2);   // RGBA or RGB
    header += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // PNG wants IHDR first and IEND, which is empty, last.
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", deflated);
    chunk(png, "IEND", "");
    return png;
}

}  // namespace gaugehost
