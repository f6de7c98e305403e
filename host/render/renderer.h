// Draws a gauge's element chain into an RGB frame, root first, each element
// over those before it, by the host's drawing rules:
//  - image_flags bit 0x01: pure black (0, 0, 0) pixels of the element's own
//    bitmap are transparent; without it every pixel is drawn.
//  - needle: pivot (header offset) placed at position. With a table, the
//    direction is interpolated linearly in angle along the clockwise step
//    between neighbouring rows, held at the first row below it and at the
//    last row above it; the bitmap, drawn pointing right, is turned clockwise
//    from rightwards to that direction. Without a table, the value is the
//    clockwise turn in degrees from the bitmap as drawn.
//  - moving image: per axis, offset = (v - min) / (max - min) * travel, v held
//    to min..max, rounded to the nearest pixel; min = max or travel 0 gives 0.
//    Travel = strip length - window (mask) length. The window mask is the
//    bitmap resource_id + 3: (1, 1, 1) shows the strip, (0, 0, 0) shows what
//    lies beneath, any other colour is drawn as itself.
//  - sprite: gauge point = position + anchor + R(turn) * (bitmap point - anchor
//    + shift); shift = (x value * scale_x, y value * scale_y) along the turned
//    bitmap's own axes, positive y down; turn = turn value * scale_turn degrees,
//    positive clockwise. Drawn only on the mask's window pixels; window pixels
//    that the moved bitmap no longer covers take its nearest edge pixel.
//  - rotated bitmaps are supersampled (4 x 4 samples per output pixel, each
//    sample nearest-neighbour with pure-black keying applied per sample) so
//    edges are smooth while transparent pixels never tint the result.
// Pixel centres sit at (x + 0.5, y + 0.5).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module/gauge_model.h"
#include "host/module/gauge_module.h"
#include "host/pe/pe_image.h"
#include "host/render/element_state.h"

namespace gaugehost {

// An RGB frame: width * height pixels, rows top to bottom, 3 bytes a pixel
// (R, G, B), no padding: stride = 3 * width.
struct Frame {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(uint32_t x, uint32_t y) const;
    void put(uint32_t x, uint32_t y, Rgb c);
};

// The whole gauge at 1:1, the size of the root's bitmap. Throws HostError
// naming the file and the element when a bitmap or mask is missing or does
// not fit its element.
Frame render_gauge(const GaugeModule& module, const GaugeModel& model, const ElementStates& states);

// Needle direction for a value: degrees clockwise to turn the bitmap from
// the way it is drawn (exposed for the CLI's report and for tests).
double needle_turn_degrees(const ElementModel& needle, double value);

// Each pixel repeated scale x scale times.
Frame scale_frame(const Frame& frame, uint32_t scale);

// Writes the frame as PNG through Cairo; throws HostError naming the path.
void write_png(const Frame& frame, const std::string& path);

}  // namespace gaugehost
