// Draws a gauge's element chain into a frame (frame.h), root first, each element
// over those before it, by the host's drawing rules:
//  - image_flags bit 0x01: pure black (0, 0, 0) pixels of the element's own
//    bitmap are transparent; without it every pixel is drawn. Window masks
//    are read by their colours whatever the flags say.
//  - needle: pivot (header offset) placed at position, both taken as pixel
//    centres. With a table, the direction is interpolated linearly in angle
//    along the clockwise step between neighbouring rows, held at the first
//    row below it and at the last row above it; the bitmap, drawn pointing
//    right, is turned clockwise from rightwards to that direction. Without a
//    table, the value is the clockwise turn in degrees from the bitmap as
//    drawn. Outside its bitmap a needle is transparent. A value that is not
//    a number shows the first row (no table: no turn).
//  - moving image: per axis, offset = (v - min) / (max - min) * travel, v held
//    to min..max, rounded to the nearest pixel with halves up; min = max or
//    travel 0 gives 0. Travel = strip length - window (mask) length; a strip
//    shorter than its mask on either axis is an error. The window mask is the
//    bitmap resource_id + 3: exactly (1, 1, 1) shows the strip, exactly
//    (0, 0, 0) shows what lies beneath, any other colour is drawn as itself.
//  - sprite: gauge point = position + anchor + R(turn) * (bitmap point - anchor
//    + shift), the anchor being the centre of pixel `offset`; shift = (x value
//    * scale_x, y value * scale_y) along the turned bitmap's own axes,
//    positive y down; turn = turn value * scale_turn degrees, positive
//    clockwise. A block whose token is 0 and whose callback is null adds no
//    motion whatever its state says. Fractional shifts are not rounded: the
//    sampling blends them. Drawn only on the mask's window pixels
//    (mask read as for a moving image); window pixels that the moved bitmap
//    no longer covers take its nearest edge pixel.
//  - turned and moved bitmaps are supersampled, 16 samples a pixel with
//    pure-black keying per sample, so edges are smooth while transparent
//    pixels never tint the result; a placement that maps pixel centres onto
//    texel centres draws the bitmap pixel for pixel. The exact rule is
//    written once, in sampling.h.
// Pixel centres sit at (x + 0.5, y + 0.5). Parts of elements that fall
// outside the root's bitmap are clipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/module/gauge_model.h"
#include "host/module/gauge_module.h"
#include "host/render/element_state.h"
#include "host/render/frame.h"

namespace gaugehost {

// The whole gauge at 1:1, the size of the root's bitmap. Throws HostError
// naming the file and the element when a bitmap or mask is missing or does
// not fit its element, when a needle's table cannot be read as directions,
// or when `states` does not hold one state per element.
Frame render_gauge(const GaugeModule& module, const GaugeModel& model, const ElementStates& states);

// Needle direction for a value: degrees clockwise to turn the bitmap from
// the way it is drawn, by the rule a GaugeRenderer draws with.
double needle_turn_degrees(const ElementModel& needle, double value);

// A moving image's strip offset in pixels (x, y) for its axis values, by the
// rule a GaugeRenderer draws with.
Point moving_image_offset(const GaugeModule& module, const ElementModel& image, double x, double y);

struct RenderPlan;
struct Redraw;

// render_gauge with the per-gauge work done once: bitmaps turned into texel
// arrays, masks classified, needle tables turned into directions, and the
// static elements below the first moving one drawn into a base picture.
// Each render() then costs a copy of the base plus the moving elements' own
// pixels (a needle only over its turned rectangle): use it for every frame
// after the first; render_gauge redoes all of that work on each call. The
// records' geometry never changes on the gauge's side, so one GaugeRenderer
// serves a gauge for as long as it is loaded; the states carry everything
// that moves. It reads the module's bitmaps, so the module must outlive it.
//
// draw() keeps a frame of its own and redraws only what changed since the
// last draw(): with every state as it was, it returns the frame untouched;
// otherwise, in each row, the span of pixels covering what the changed
// elements drew before and draw now is restored from the base picture and
// every moving element is drawn again over just that span. Drawing is
// per-pixel (a pixel's colour depends on the pixel beneath and the element,
// never on its neighbours), so the frame equals render() of the same states
// byte for byte.
class GaugeRenderer {
  public:
    // Throws as render_gauge does.
    GaugeRenderer(const GaugeModule& module, const GaugeModel& model);
    ~GaugeRenderer();
    GaugeRenderer(GaugeRenderer&&) noexcept;
    GaugeRenderer& operator=(GaugeRenderer&&) noexcept;

    uint32_t width() const;
    uint32_t height() const;
    // Draws the whole frame into `frame`, reusing its buffer when it is the
    // right size.
    void render(const ElementStates& states, Frame& frame) const;
    Frame render(const ElementStates& states) const;
    // Brings the kept frame to `states` and returns it; it stays valid, and
    // changes only at the next draw(), for as long as the renderer lives.
    const Frame& draw(const ElementStates& states);
    // The kept frame as the last draw() left it (empty before the first).
    const Frame& frame() const;
    // How much of each pixel of the frame for `states` the gauge covers, 0
    // to 255, where a panel or background beneath shows through the rest:
    // 0 on the root's keyed field, 255 wherever the gauge draws whole, and
    // between at the smoothed edges of what is drawn over that field. The
    // frame's colour there is premultiplied by it (drawn over black), so laid
    // on something else a pixel is colour + (255 - coverage) / 255 x beneath.
    // Empty when the gauge covers every pixel.
    std::vector<uint8_t> coverage(const ElementStates& states) const;
    // Pixels one frame may draw at most: the live elements' bitmaps or
    // windows, and the copied base at one pixel in 16.
    uint64_t frame_pixels() const;

  private:
    std::shared_ptr<const RenderPlan> plan_;
    std::unique_ptr<Redraw> redraw_;
    // coverage()'s frame over white, kept as draw() keeps the frame (so a
    // renderer is used by one thread at a time, as every gauge is).
    mutable std::unique_ptr<Redraw> redraw_white_;
};

// Bitmap pixels a gauge's elements may draw from, bitmaps and window masks
// counted per element, as their headers claim; more than kMaxPlannedPixels is
// an error, raised before anything is decoded.
inline constexpr uint64_t kMaxPlannedPixels = uint64_t{1} << 22;  // 2048 x 2048
uint64_t planned_pixels(const GaugeModule& module, const GaugeModel& model);

}  // namespace gaugehost
