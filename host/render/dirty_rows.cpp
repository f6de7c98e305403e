#include "host/render/dirty_rows.h"

#include <algorithm>

namespace gaugehost::render {

void DirtyRows::reset(int32_t width, int32_t height) {
    width_ = width;
    rows_.assign(static_cast<size_t>(height), RowSpan{width, 0});
    top_ = height;
    bottom_ = 0;
}

void DirtyRows::mark(int32_t y, int32_t x0, int32_t x1) {
    if (x0 >= x1) return;
    RowSpan& row = rows_[static_cast<size_t>(y)];
    row.x0 = std::min(row.x0, x0);
    row.x1 = std::max(row.x1, x1);
    top_ = std::min(top_, y);
    bottom_ = std::max(bottom_, y + 1);
}

void DirtyRows::mark_box(int64_t x, int64_t y, int64_t w, int64_t h) {
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + w, width_);
    if (x0 >= x1) return;  // wholly left or right of the frame, or empty
    const int64_t y0 = std::max<int64_t>(y, 0);
    const int64_t y1 = std::min<int64_t>(y + h, static_cast<int64_t>(rows_.size()));
    for (int64_t j = y0; j < y1; ++j) {
        mark(static_cast<int32_t>(j), static_cast<int32_t>(x0), static_cast<int32_t>(x1));
    }
}

void DirtyRows::mark_rows(const TurnedRows& rows) {
    for (int32_t y = rows.y0; y < rows.y1; ++y) {
        const RowSpan& span = rows.spans[static_cast<size_t>(y - rows.y0)];
        mark(y, span.x0, span.x1);
    }
}

void DirtyRows::restore(uint32_t* frame, const uint32_t* base) const {
    for (int32_t y = top_; y < bottom_; ++y) {
        const RowSpan row = rows_[static_cast<size_t>(y)];
        if (row.x0 >= row.x1) continue;
        const size_t at = static_cast<size_t>(y) * width_ + row.x0;
        std::copy_n(base + at, row.x1 - row.x0, frame + at);
    }
}

namespace {

// Every drawing step takes a pixel to (covered part of the texels) + (1 -
// coverage) x (the pixel beneath), so a frame drawn over black holds each
// pixel's colour premultiplied by its coverage, and the same frame drawn over
// white differs from it by (1 - coverage) x 255.
// `count` pixels of the two frames into `out`; returns how many of them are
// not wholly covered.
size_t coverage_of(const uint32_t* b, const uint32_t* w, uint8_t* out, size_t count) {
    size_t uncovered = 0;
    for (size_t i = 0; i < count; ++i) {
        const int shows = std::max({int(w[i] >> 16 & 0xFF) - int(b[i] >> 16 & 0xFF),
                                    int(w[i] >> 8 & 0xFF) - int(b[i] >> 8 & 0xFF),
                                    int(w[i] & 0xFF) - int(b[i] & 0xFF), 0});
        out[i] = static_cast<uint8_t>(255 - std::min(shows, 255));
        uncovered += out[i] != 255;
    }
    return uncovered;
}

}  // namespace

void KeptCoverage::whole(const uint32_t* on_black, const uint32_t* on_white, int32_t width,
                         int32_t height) {
    width_ = width;
    coverage_.resize(static_cast<size_t>(width) * height);
    uncovered_ = coverage_of(on_black, on_white, coverage_.data(), coverage_.size());
}

void KeptCoverage::update(const DirtyRows& dirty, const uint32_t* on_black,
                          const uint32_t* on_white) {
    // Coverage changes only where the frames do: in what was redrawn.
    const RowSpan* rows = dirty.rows();
    for (int32_t y = dirty.top(); y < dirty.bottom(); ++y) {
        if (rows[y].x0 >= rows[y].x1) continue;
        const size_t at = size_t(y) * width_ + size_t(rows[y].x0);
        const size_t count = size_t(rows[y].x1 - rows[y].x0);
        uint8_t* out = coverage_.data() + at;
        uncovered_ -= count - size_t(std::count(out, out + count, uint8_t{255}));
        uncovered_ += coverage_of(on_black + at, on_white + at, out, count);
    }
}

std::vector<uint8_t> KeptCoverage::coverage() const {
    return uncovered_ ? coverage_ : std::vector<uint8_t>{};
}

}  // namespace gaugehost::render
