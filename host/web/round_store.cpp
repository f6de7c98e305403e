/*
 * Compares incoming gauge frames with the ones kept and packs the blocks that differ into binary
 * messages. take() stamps a changed block with the current round and refreshes its RGBA bytes,
 * rows() collects the blocks stamped later than a page's own mark, and deflated_rows() compresses
 * the result when its size warrants it. The stamps link these steps, so a new round has to begin
 * between a rows() call and the next take(): a block stamped with a round the page already has is
 * left out.
 */
#include "host/web/round_store.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "host/web/png_stream.h"

namespace gaugehost {

namespace {

// Low byte first, so 0x1234 goes out as 34 12; bits above the sixteenth are dropped.
void put16(std::string& out, uint32_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// `count` frame pixels as the page's ImageData holds them: the bytes R, G,
// B, A. An opaque pixel only swaps red and blue; under a coverage its
// channels are unpremultiplied.
void convert(const uint32_t* pixels, const uint8_t* coverage, uint8_t* rgba, uint32_t count) {
    static_assert(std::endian::native == std::endian::little, "the word's bytes are R, G, B, A");
    if (!coverage) {
        for (uint32_t i = 0; i < count; ++i) {
            // Red moves from bits 16-23 to the lowest byte and blue the other way, while green
            // stays: 0x112233 becomes 0x332211 under the opaque bits, which little-endian memory
            // holds as 11 22 33.
            const uint32_t p = pixels[i];
            const uint32_t swapped =
                kOpaquePixel | (p & 0x0000FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;
            std::memcpy(rgba + 4 * i, &swapped, 4);
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t a = coverage[i];
        const Rgb c = rgb_of(pixels[i]);
        rgba[4 * i + 0] = unpremultiplied(c.r, a);
        rgba[4 * i + 1] = unpremultiplied(c.g, a);
        rgba[4 * i + 2] = unpremultiplied(c.b, a);
        rgba[4 * i + 3] = a;
    }
}

struct Span {
    uint32_t x0, x1;
};

struct Rectangle {
    uint32_t x, y, w, h;
};

}  // namespace

RoundStore::RoundStore(size_t gauges) : gauges_(gauges) {}

bool RoundStore::take(size_t index, const Frame& frame, const std::vector<uint8_t>& coverage) {
    // at() throws std::out_of_range for an index past the gauge count given to the constructor.
    Gauge& g = gauges_.at(index);
    if (round_ == 0) round_ = 1;  // a page that has nothing yet is at round 0
    const size_t pixels = size_t{frame.width} * frame.height;
    // Coverage whose length does not match the frame is ignored, and the pixels count as opaque.
    const bool keyed = !coverage.empty() && coverage.size() == pixels;
    // After a change of size, or when coverage comes or goes, the kept buffers no longer line up
    // with the new ones, so they are rebuilt instead of compared.
    const bool whole = frame.width != g.width || frame.height != g.height ||
                       keyed != !g.coverage.empty() || frame.pixels.size() != pixels;
    if (whole) {
        // A pixel count that disagrees with the frame's size leaves width 0; the buffers below
        // then become empty and rows() skips the gauge.
        g.width = frame.pixels.size() == pixels ? frame.width : 0;
        g.height = g.width ? frame.height : 0;
        // Rounded up so that a partial block at the right edge counts: a width of 40 gives 55 / 16
        // = 3 blocks, the last 8 pixels wide.
        g.blocks = (g.width + kBlockPixels - 1) / kBlockPixels;
        g.pixels = g.width ? frame.pixels : std::vector<uint32_t>{};
        g.coverage = g.width && keyed ? coverage : std::vector<uint8_t>{};
        g.rgba.assign(size_t{g.width} * g.height * 4, 0);
        g.changed.assign(size_t{g.height} * g.blocks, round_);
        for (uint32_t y = 0; y < g.height; ++y) {
            const size_t at = size_t{y} * g.width;
            convert(&g.pixels[at], keyed ? &g.coverage[at] : nullptr, &g.rgba[at * 4], g.width);
        }
        return true;
    }
    bool any = false;
    for (uint32_t y = 0; y < g.height; ++y) {
        const size_t at = size_t{y} * g.width;
        const uint32_t* now = &frame.pixels[at];
        const uint8_t* cov = keyed ? &coverage[at] : nullptr;
        uint32_t* kept = &g.pixels[at];
        uint8_t* kept_cov = keyed ? &g.coverage[at] : nullptr;
        // One comparison settles an untouched row; its blocks are looked at only when something in
        // the row differs.
        if (std::memcmp(now, kept, size_t{g.width} * 4) == 0 &&
            (!keyed || std::memcmp(cov, kept_cov, g.width) == 0))
            continue;
        for (uint32_t b = 0; b < g.blocks; ++b) {
            // The last block is cut at the frame's edge: with a width of 40, block 2 starts at 32
            // and has n = 8.
            const uint32_t x0 = b * kBlockPixels, n = std::min(kBlockPixels, g.width - x0);
            if (std::memcmp(now + x0, kept + x0, n * 4) == 0 &&
                (!keyed || std::memcmp(cov + x0, kept_cov + x0, n) == 0))
                continue;
            std::memcpy(kept + x0, now + x0, n * 4);
            if (keyed) std::memcpy(kept_cov + x0, cov + x0, n);
            convert(now + x0, keyed ? cov + x0 : nullptr, &g.rgba[(at + x0) * 4], n);
            g.changed[size_t{y} * g.blocks + b] = round_;
            any = true;
        }
    }
    return any;
}

std::string RoundStore::rows(std::vector<uint64_t>& since) const {
    // Gauges added to a page's list start at 0, below the lowest stamp of 1, so they are sent
    // whole.
    since.resize(gauges_.size(), 0);
    std::string out;
    uint32_t entries = 0;
    out.push_back(char(kRowsMessage));
    out.push_back(0);
    put16(out, 0);  // entries, filled in below
    put32(out, uint32_t(round_));
    for (size_t index = 0; index < gauges_.size(); ++index) {
        const Gauge& g = gauges_[index];
        const uint64_t after = since[index];
        since[index] = round_;
        if (g.width == 0 || g.height == 0) continue;
        // Each row's runs of changed blocks; a run that repeats the row
        // above's extends its rectangle downwards.
        std::vector<Rectangle> done, open;
        // Here `open` holds the rectangles that reached the row above and can still grow, `done`
        // those that cannot.
        std::vector<Span> spans;
        for (uint32_t y = 0; y < g.height; ++y) {
            spans.clear();
            const uint64_t* changed = &g.changed[size_t{y} * g.blocks];
            for (uint32_t b = 0; b < g.blocks;) {
                if (changed[b] <= after) {
                    ++b;
                    continue;
                }
                const uint32_t first = b;
                while (b < g.blocks && changed[b] > after) ++b;
                // With a width of 40 and blocks 1 and 2 changed, first is 1 and b ends at 3,
                // giving the span 16 to min(48, 40) = 40.
                spans.push_back({first * kBlockPixels, std::min(b * kBlockPixels, g.width)});
            }
            std::vector<Rectangle> still;
            for (const Span& s : spans) {
                auto same = std::find_if(open.begin(), open.end(), [&](const Rectangle& r) {
                    return r.x == s.x0 && r.w == s.x1 - s.x0;
                });
                if (same != open.end()) {
                    ++same->h;
                    still.push_back(*same);
                    // Erased once continued, so what stays in `open` after the row's spans are
                    // handled has ended and moves to `done`.
                    open.erase(same);
                } else {
                    still.push_back({s.x0, y, s.x1 - s.x0, 1});
                }
            }
            done.insert(done.end(), open.begin(), open.end());
            open = std::move(still);
        }
        // Rectangles that touch the bottom row have no later row to close them.
        done.insert(done.end(), open.begin(), open.end());
        if (done.empty()) continue;
        ++entries;
        put16(out, uint32_t(index));
        put16(out, g.width);
        put16(out, g.height);
        put16(out, uint32_t(done.size()));
        for (const Rectangle& r : done) {
            put16(out, r.x);
            put16(out, r.y);
            put16(out, r.w);
            put16(out, r.h);
            for (uint32_t y = r.y; y < r.y + r.h; ++y) {
                const char* row =
                    reinterpret_cast<const char*>(&g.rgba[(size_t{y} * g.width + r.x) * 4]);
                out.append(row, size_t{r.w} * 4);
            }
        }
    }
    if (entries == 0) return "";
    // The count is known only now, so it overwrites bytes 2 and 3, low byte first.
    out[2] = char(entries & 0xFF);
    out[3] = char(entries >> 8);
    return out;
}

size_t RoundStore::bytes() const {
    size_t total = 0;
    for (const Gauge& g : gauges_)
        total += g.rgba.size() + g.pixels.size() * sizeof(uint32_t) + g.coverage.size() +
                 g.changed.size() * sizeof(uint64_t);
    return total;
}

std::string deflated_rows(const std::string& rows, bool local) {
    if (rows.size() < kDeflateFrom || (local && rows.size() > kDeflateLocalUpTo)) return rows;
    z_stream z{};
    // zlib's fastest level: the server's time counts for more than bytes on
    // a local connection.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return rows;
    // deflateBound() gives the worst-case size, so a single Z_FINISH call can complete; the extra
    // byte in front holds the message kind.
    std::string out(1 + deflateBound(&z, uLong(rows.size())), '\0');
    out[0] = char(kDeflatedRowsMessage);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows.data()));
    z.avail_in = uInt(rows.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data() + 1);
    z.avail_out = uInt(out.size() - 1);
    const int done = deflate(&z, Z_FINISH);
    // total_out is read before deflateEnd() releases the stream's state.
    out.resize(1 + z.total_out);
    deflateEnd(&z);
    return done == Z_STREAM_END ? out : rows;
}

}  // namespace gaugehost
