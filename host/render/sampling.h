// The renderer's inner loops: bitmaps turned into texel arrays once, and the
// supersampled drawing of a bitmap under an affine map into an RGB frame.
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
//    point, so a pixel whose centre falls on a texel whose 3 x 3
//    neighbourhood is one colour (a "solid" texel) takes that texel whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/pe/pe_image.h"
#include "host/rgb.h"

namespace gaugehost::render {

// A texel: 0x01RRGGBB where the bitmap draws, 0 where it is keyed.
inline constexpr uint32_t kOpaque = 0x01000000u;

inline constexpr uint32_t pack_rgb(Rgb c) {
    return kOpaque | (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

// Stores a drawn texel's colour into a frame pixel (3 bytes, R G B): the one
// place the renderer writes a pixel whole.
inline void put_texel(uint8_t* pixel, uint32_t texel) {
    pixel[0] = static_cast<uint8_t>(texel >> 16);
    pixel[1] = static_cast<uint8_t>(texel >> 8);
    pixel[2] = static_cast<uint8_t>(texel);
}

// Bits of Texture::solid: the texel's 3 x 3 neighbourhood holds one value,
// counting texels off the bitmap as keyed (kSolidTransparent) or leaving
// them out, as the nearest-edge rule would repeat the edge (kSolidNearest).
inline constexpr uint8_t kSolidTransparent = 0x01;
inline constexpr uint8_t kSolidNearest = 0x02;

// Texels kept around a bitmap in Texture::padded: samples of a pixel whose
// centre lies up to one texel off the bitmap reach one texel further.
inline constexpr int32_t kTexturePad = 2;

// Texture::whole where the pixel's samples must be taken (no texel has it).
inline constexpr uint32_t kNotWhole = 0xFFFFFFFFu;

struct Texture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> texels;  // top-down, width * height
    std::vector<uint8_t> solid;    // kSolid* bits per texel; empty until marked
    // (width + 4) x (height + 4), the bitmap at (2, 2) in a ring of what a
    // sample off it takes (keyed, or the nearest edge texel); empty until
    // padded.
    std::vector<uint32_t> padded;
    // The same layout as padded: for a centre on that texel, the colour the
    // pixel takes whole (its solid texel, or the solid edge texel the
    // nearest-edge rule repeats), or kNotWhole when its samples must be
    // taken; filled with padded when solid is marked.
    std::vector<uint32_t> whole;
    uint32_t at(int32_t x, int32_t y) const { return texels[static_cast<size_t>(y) * width + x]; }
};

// Texels of `bitmap`; with key_black, pure black (0, 0, 0) pixels are keyed.
Texture make_texture(const DibBitmap& bitmap, bool key_black);
// Fills Texture::solid, which draw_turned and draw_windowed read.
void mark_solid_texels(Texture& texture);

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

// An RGB frame buffer as the loops see it: 3 bytes a pixel, stride 3 * width.
struct FrameView {
    uint8_t* rgb = nullptr;
    int32_t width = 0, height = 0;
    // The pixels that may be written, one span per row; null: all of them.
    // Every loop steps as it would over the whole frame and only leaves out
    // the writes outside the clip, so what lands inside is byte for byte
    // what a full draw puts there.
    const RowSpan* clip = nullptr;
    uint8_t* pixel(int32_t x, int32_t y) const {
        return rgb + (static_cast<size_t>(y) * width + x) * 3;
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

// Fills Texture::padded for sampling with `edge`; draw_turned and
// draw_windowed take their fast path with it.
void pad_texels(Texture& texture, Edge edge);

// Draws a transparent-edged bitmap under `map` over the frame pixels its
// footprint touches, row by row (a needle: only its turned rectangle costs).
void draw_turned(const FrameView& frame, const Texture& texture, const AffineMap& map);

// Draws `texture` under `map` into the frame pixels (left + i, top + j) for
// which window[j * window_width + i] is non-zero, clipped to the frame.
void draw_windowed(const FrameView& frame, int32_t left, int32_t top, int32_t window_width,
                   int32_t window_height, const std::vector<uint8_t>& window,
                   const Texture& texture, const AffineMap& map, Edge edge);

// The frame pixels [x0, x1) of row y that a w x h bitmap under `map` can
// reach: its turned rectangle's footprint, widened to whole pixels and
// clipped to [0, frame_width). x0 >= x1 when the row misses it.
struct Footprint {
    double x[4], y[4];  // the bitmap's corners in frame coordinates, in order
    double top = 0, bottom = 0;
};
// False when the map is singular (nothing to draw).
bool footprint(const AffineMap& map, int32_t w, int32_t h, Footprint& out);
RowSpan footprint_row(const Footprint& quad, int32_t y, int32_t frame_width);
// The rows [y0, y1) of a frame `frame_height` high that the footprint reaches.
void footprint_rows(const Footprint& quad, int32_t frame_height, int32_t& y0, int32_t& y1);

}  // namespace gaugehost::render
