// The bookkeeping of a partial redraw: which pixels of each row a change
// reaches, how those rows are restored from the base picture, and the
// coverage of a keyed gauge kept from frame to frame and worked out again
// only where the frame was redrawn. GaugeRenderer (renderer.h) decides what
// to mark and draws; this file keeps the account.
#pragma once

#include <cstdint>
#include <vector>

#include "host/render/sampling.h"

namespace gaugehost::render {

// The rows of a frame, each the span of pixels that a partial redraw
// restores and draws again: the hull of everything marked in that row.
class DirtyRows {
  public:
    // Nothing marked, for a width x height frame.
    void reset(int32_t width, int32_t height);
    // Pixels [x0, x1) of row y, which lies in the frame.
    void mark(int32_t y, int32_t x0, int32_t x1);
    // A rectangle at (x, y), w x h, clipped to the frame; in 64 bits, so a
    // placement anywhere in the 32-bit range clips without overflow.
    void mark_box(int64_t x, int64_t y, int64_t w, int64_t h);
    // Every span of the rows a turned bitmap reaches.
    void mark_rows(const TurnedRows& rows);

    bool empty() const { return top_ >= bottom_; }
    int32_t top() const { return top_; }
    int32_t bottom() const { return bottom_; }
    // One span per row of the frame; x0 >= x1 where nothing is marked.
    const RowSpan* rows() const { return rows_.data(); }

    // Copies the marked pixels of `base` into `frame`, both width x height.
    void restore(uint32_t* frame, const uint32_t* base) const;

  private:
    int32_t width_ = 0, top_ = 0, bottom_ = 0;
    std::vector<RowSpan> rows_;
};

// How much of each pixel a gauge covers, 0 to 255, from the same frame drawn
// over black and over white (see GaugeRenderer::coverage), kept between
// frames.
class KeptCoverage {
  public:
    // Works out every pixel of two width x height frames.
    void whole(const uint32_t* on_black, const uint32_t* on_white, int32_t width, int32_t height);
    // Works out again only the pixels `dirty` marks: where the frames were
    // redrawn since the last call.
    void update(const DirtyRows& dirty, const uint32_t* on_black, const uint32_t* on_white);
    // Empty when every pixel is wholly covered.
    std::vector<uint8_t> coverage() const;

  private:
    int32_t width_ = 0;
    std::vector<uint8_t> coverage_;
    size_t uncovered_ = 0;  // pixels of coverage_ below 255
};

}  // namespace gaugehost::render
