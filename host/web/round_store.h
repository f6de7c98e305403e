// The pictures a served page holds, kept on the server side once for every
// page: each gauge's latest frame in 4-byte pixels, and for each block of
// kBlockPixels pixels of a row the round in which it last changed. A page
// that has been sent everything up to round R needs exactly the blocks
// changed after R, however many rounds it missed, so the server keeps no
// copy per page and a slow page gets the newest pixels, never a backlog.
//
// The rows message carries them (binary, little-endian):
//
//   offset 0  u8   1, the kind of message
//          1  u8   0
//          2  u16  n, the gauges in it (those with changed pixels)
//          4  u32  the round, which the page acknowledges once drawn
//          8  n gauge entries, each:
//               u16 gauge: its index in /api/gauges
//               u16 width, u16 height: its whole frame
//               u16 m, the rectangles that follow
//               m times: u16 x, u16 y, u16 w, u16 h, then w * h pixels,
//                 rows top to bottom, 4 bytes each: R, G, B, A
//
// A is 255 except where a gauge laid on a panel window lets the window show
// through (its coverage); there the colour is as it shows over nothing,
// straight (not premultiplied), as a canvas takes it.
//
// What goes out is mostly the deflated rows message (kind 2): u8 2, then the
// whole rows message above compressed as raw deflate (RFC 1951), which a
// browser's DecompressionStream("deflate-raw") reads back. A gauge face is
// large areas of a few colours: a needle's move deflates to a few hundred
// bytes. A message of under kDeflateFrom bytes goes as it is, and so does one
// of over kDeflateLocalUpTo to a page on this machine, for which deflating
// much of the panel each round costs the server more than the bytes cost
// the connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/render/frame.h"

namespace gaugehost {

inline constexpr uint8_t kRowsMessage = 1;
inline constexpr uint8_t kDeflatedRowsMessage = 2;
inline constexpr size_t kDeflateFrom = 512;
inline constexpr size_t kDeflateLocalUpTo = 32 * 1024;
inline constexpr size_t kRowsHeaderBytes = 8;
inline constexpr size_t kRowsGaugeBytes = 8;
inline constexpr size_t kRowsRectangleBytes = 8;
// Pixels of a row that change together, as far as a page is told.
inline constexpr uint32_t kBlockPixels = 16;

// Not locked: the stream holds its own lock around take() and rows().
class RoundStore {
  public:
    explicit RoundStore(size_t gauges);

    size_t gauges() const { return gauges_.size(); }
    // The latest round taken; 0 before the first.
    uint64_t round() const { return round_; }
    // Starts the next round; take() then files frames under it.
    uint64_t next_round() { return ++round_; }

    // Gauge `index`'s frame as drawn now; `coverage` is empty (every pixel
    // opaque) or one byte per pixel (GaugeRenderer::coverage). Returns
    // whether any pixel differs from the frame taken before. A frame of
    // another size replaces the old one whole.
    bool take(size_t index, const Frame& frame, const std::vector<uint8_t>& coverage);

    // The rows message bringing a page from `since` (per gauge, the rounds
    // it was last brought to; 0: nothing yet) to the latest round, and
    // `since` moved there; "" when nothing changed for it.
    std::string rows(std::vector<uint64_t>& since) const;

    // Bytes held for all gauges.
    size_t bytes() const;

  private:
    struct Gauge {
        uint32_t width = 0, height = 0;
        uint32_t blocks = 0;            // per row
        std::vector<uint8_t> rgba;      // width * height * 4
        std::vector<uint64_t> changed;  // height * blocks: the round each block last changed
        std::vector<uint32_t> pixels;   // the frame as taken, to compare the next with
        std::vector<uint8_t> coverage;  // and its coverage
    };
    std::vector<Gauge> gauges_;
    uint64_t round_ = 0;
};

// The rows message as it goes out to a page on this machine (`local`) or
// elsewhere: deflated (kind 2), or as it is when the sizes above say so or
// should zlib fail.
std::string deflated_rows(const std::string& rows, bool local);

}  // namespace gaugehost
