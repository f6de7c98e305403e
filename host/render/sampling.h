// The renderer's inner loops: bitmaps turned into texel arrays once, and the
// supersampled drawing of a bitmap under an affine map into a frame.
//
// Conventions (the same everywhere in host/render):
//  - Continuous coordinates: pixel (i, j) covers [i, i + 1) x [j, j + 1); its
//    centre is (i + 0.5, j + 0.5). Points named by the records (a needle's
//    pivot and position, a sprite's anchor) are pixel centres.
//  - A map takes a frame point to a bitmap point: b = origin + x * u + y * v.
//  - Each frame pixel is sampled on a 4 x 4 grid at (x + (i + 0.5) / 4,
//    y + (j + 0.5) / 4), i, j = 0..3. A sample takes the bitmap pixel that
//    contains its bitmap point, floor(b): the nearest centre, and a point
//    exactly between two centres goes to the right-hand or lower one.
//  - A sample on a keyed texel (or, for a needle, outside the bitmap)
//    contributes the colour already in the frame, so keyed black never
//    darkens an edge. The pixel becomes the mean of its 16 samples per
//    channel, rounded to nearest with halves up: (sum + 8) / 16.
//  - Bitmap coordinates step through a row in 32.32 fixed point; each row
//    starts afresh from the exact map, so errors never build up over rows.
//  - Shortcuts that give exactly what the sixteen samples would: a map that
//    takes pixel centres onto texel centres with unit axes (no turn or a
//    quarter turn, whole-pixel moves) takes one sample per pixel; otherwise
//    all samples of a pixel lie within 0.53 texels of its centre's bitmap
//    point, so a pixel whose samples all fall on texels of one value (the
//    block around its centre texel that they reach holds one value) takes
//    that value whole, and a run of pixels whose centres stay on texels with
//    one value all around takes it without looking at each.
//  - With the nearest-edge rule, a centre more than one texel off the
//    bitmap draws as one exactly one texel off, at the same place in its
//    texel: every sample of either takes the same edge texels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "host/pe/pe_image.h"
#include "host/render/frame.h"
#include "host/rgb.h"

namespace gaugehost::render {

// A texel: 0xFFRRGGBB, a frame pixel as it stands (frame.h), where the
// bitmap draws; 0 where it is keyed.
inline constexpr uint32_t kOpaque = kOpaquePixel;

inline constexpr uint32_t pack_rgb(Rgb c) { return pixel_of(c); }

// Stores a drawn texel's colour into a frame pixel: the one place the
// renderer writes a pixel whole.
inline void put_texel(uint32_t* pixel, uint32_t texel) { *pixel = texel; }

// Texels kept around a bitmap in Texture::padded: samples of a pixel whose
// centre lies up to one texel off the bitmap reach one texel further.
inline constexpr int32_t kTexturePad = 2;

// Texture::cells, one per padded texel. A cell whose 3 x 3 neighbourhood in
// Texture::padded holds one value has kUniformCell set, and in kReachMask
// its reach: how many cells (up to 255) one may step from it along either
// axis, or both, and still be on uniform cells of the same value. A row of
// pixels steps at most a texel a pixel on each axis, so the next `reach`
// pixels all take that value whole. Any other cell holds one bit per block
// of texels around it that the samples of a pixel centred on it may cover,
// set when that block holds one value. A block is numbered by the sides it
// reaches past the centre texel: kBlockBackX | kBlockOnX | kBlockBackY |
// kBlockOnY (block 15, all nine texels, is kUniformCell's bit).
inline constexpr uint16_t kUniformCell = 0x8000;
inline constexpr uint16_t kReachMask = 0x00FF;
inline constexpr uint32_t kBlockBackX = 1, kBlockOnX = 2, kBlockBackY = 4, kBlockOnY = 8;

struct Texture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> texels;  // top-down, width * height
    // Filled by prepare_texture, for the edge rule the texture draws with
    // (which then lets `texels` go):
    // (width + 2 pad) x (height + 2 pad), the bitmap at (pad, pad) in a ring
    // of what a sample off it takes (keyed, or the nearest edge texel);
    std::vector<uint32_t> padded;
    // and the same layout of cells, filled where pixel centres are looked
    // up (the bitmap and the ring next to it).
    std::vector<uint16_t> cells;
    uint32_t at(int32_t x, int32_t y) const { return texels[static_cast<size_t>(y) * width + x]; }
};

// Texels of `bitmap`; with key_black, pure black (0, 0, 0) pixels are keyed.
Texture make_texture(const DibBitmap& bitmap, bool key_black);

// Frame point -> bitmap point: b = origin + x * u + y * v.
struct AffineMap {
    double origin_x = 0, origin_y = 0;
    double ux = 1, uy = 0;  // change of b per frame pixel to the right
    double vx = 0, vy = 1;  // change of b per frame pixel downwards
};

// sin and cos of an angle in degrees, exact at multiples of 90.
void sin_cos_degrees(double degrees, double& s, double& c);

// The map for a bitmap turned clockwise on the screen (y down) by
// turn_degrees about its point (cx, cy), which lands on frame point (px, py).
AffineMap turned_placement(double px, double py, double cx, double cy, double turn_degrees);

// Frame pixels [x0, x1) of one row; x0 >= x1 when it holds none.
struct RowSpan {
    int32_t x0 = 0, x1 = 0;
};

// A frame's pixels as the loops see them: one word a pixel, stride width.
struct FrameView {
    uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    // The pixels that may be written, one span per row; null: all of them.
    // Every loop steps as it would over the whole frame and only leaves out
    // the writes outside the clip, so what lands inside is byte for byte
    // what a full draw puts there.
    const RowSpan* clip = nullptr;
    uint32_t* pixel(int32_t x, int32_t y) const {
        return pixels + static_cast<size_t>(y) * width + x;
    }
    // [x0, x1) of row y clipped to the writable pixels.
    RowSpan writable(int32_t y, int32_t x0, int32_t x1) const {
        if (clip) {
            x0 = x0 < clip[y].x0 ? clip[y].x0 : x0;
            x1 = x1 > clip[y].x1 ? clip[y].x1 : x1;
        }
        return {x0, x1};
    }
};

// The part [lo, hi) of a bitmap row or column of `size` pixels placed at
// `position` that lands on a frame `frame` pixels long, worked out in 64 bits
// so that positions near the ends of int32_t clip instead of wrapping.
// lo >= hi when nothing lands on the frame.
struct Clip {
    int32_t lo = 0, hi = 0;
};
inline Clip clip_to_frame(int32_t position, int32_t size, int32_t frame) {
    const int64_t lo = std::max<int64_t>(0, -int64_t{position});
    const int64_t hi = std::min<int64_t>(size, int64_t{frame} - position);
    if (hi <= lo) return {};
    return {static_cast<int32_t>(lo), static_cast<int32_t>(hi)};
}

enum class Edge {
    kTransparent,  // outside the bitmap shows the frame (needles)
    kNearest,      // outside the bitmap takes the nearest edge texel (sprites)
};

// Fills the texture's tables for drawing with `edge`; draw_turned and
// draw_windowed take only prepared textures.
void prepare_texture(Texture& texture, Edge edge);
// The same as make_texture then prepare_texture, the bitmap read straight
// into the padded texels.
Texture make_texture(const DibBitmap& bitmap, bool key_black, Edge edge);

// Draws a transparent-edged bitmap under `map` over the frame pixels its
// footprint touches, row by row (a needle: only its turned rectangle costs).
void draw_turned(const FrameView& frame, const Texture& texture, const AffineMap& map);

// The frame rows a w x h bitmap under `map` reaches, and in each the span of
// pixels its footprint touches (footprint_row), as draw_turned walks them.
struct TurnedRows {
    int32_t y0 = 0, y1 = 0;      // rows [y0, y1); none when y0 >= y1
    std::vector<RowSpan> spans;  // spans[y - y0]
};
void turned_rows(const AffineMap& map, int32_t w, int32_t h, int32_t frame_width,
                 int32_t frame_height, TurnedRows& out);
// draw_turned over rows found beforehand for the same map and frame size.
void draw_turned(const FrameView& frame, const Texture& texture, const AffineMap& map,
                 const TurnedRows& rows);

// A window: per row, the runs [x0, x1) of its pixels that show the element.
struct WindowRuns {
    int32_t width = 0, height = 0;
    std::vector<RowSpan> runs;      // row by row, left to right
    std::vector<uint32_t> row_end;  // runs of row j: [row_end[j - 1], row_end[j])
    // The runs of row j, left to right.
    std::span<const RowSpan> row(int32_t j) const {
        const uint32_t first = j ? row_end[static_cast<size_t>(j) - 1] : 0;
        return {runs.data() + first, row_end[static_cast<size_t>(j)] - first};
    }
};
// The runs of a width x height window's bytes that `shows` marks (by the
// byte's value: shows[b] non-zero), row by row.
WindowRuns window_runs(const std::vector<uint8_t>& window, int32_t width, int32_t height,
                       const uint8_t (&shows)[256]);

// Draws `texture` under `map` into the frame pixels (left + i, top + j) of
// the window's runs, clipped to the frame.
void draw_windowed(const FrameView& frame, int32_t left, int32_t top, const WindowRuns& window,
                   const Texture& texture, const AffineMap& map, Edge edge);

// The frame pixels [x0, x1) of row y that a w x h bitmap under `map` can
// reach: its turned rectangle's footprint, widened to whole pixels and
// clipped to [0, frame_width). x0 >= x1 when the row misses it.
struct Footprint {
    double x[4], y[4];  // the bitmap's corners in frame coordinates, in order
    double top = 0, bottom = 0;
    // The four sides, each from its upper end (ya <= yb), with the change
    // of x per unit of y (0 for a level side).
    struct Side {
        double xa, ya, xb, yb, slope;
    } sides[4];
};
// False when the map is singular (nothing to draw).
bool footprint(const AffineMap& map, int32_t w, int32_t h, Footprint& out);
RowSpan footprint_row(const Footprint& quad, int32_t y, int32_t frame_width);
// The rows [y0, y1) of a frame `frame_height` high that the footprint reaches.
void footprint_rows(const Footprint& quad, int32_t frame_height, int32_t& y0, int32_t& y1);

}  // namespace gaugehost::render
