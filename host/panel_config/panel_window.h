// Drawing one panel window as the simulator lays it out: the window's
// background bitmap with each gauge, drawn live by the real module, placed
// at its x, y and scaled to its size.
//
// Placement (all in pixels of the window's background):
// - with width and height, the gauge is scaled to that size;
// - with a width only, to that width, its height by its own aspect;
// - without either, its width_hint is its width in the window's size_mm
//   units: width = width_hint x background width / size_mm width;
// - with no size_mm either, 1:1.
// Scaling uses Cairo's GOOD filter (bilinear, box-filtered when shrinking),
// so edges stay smooth; at 1:1 and whole-pixel places the gauge's pixels are
// copied exactly. Where a gauge's root bitmap keys pure black (image flag
// 0x01: the round gauges' corners) and nothing was drawn over it, the
// window's background shows through. A gauge that reaches past the
// background is clipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/panel_config/panel_config.h"
#include "host/render/frame.h"

namespace gaugehost {

struct GaugeSize {
    uint32_t width = 0, height = 0;
};

// The size a gauge line asks for, given the gauge's own size and width_hint,
// the window, and the width of its background. Never 0; each side at most
// kMaxPanelGaugeSide.
GaugeSize placed_size(const PanelGaugeLine& line, GaugeSize gauge, uint32_t width_hint,
                      const PanelWindow& window, uint32_t background_width);

struct PlacedGauge {
    Frame frame;                  // the gauge drawn at 1:1
    std::vector<uint8_t> opaque;  // one per pixel: 0 lets the background show; empty: all 1
    int32_t x = 0, y = 0;
    GaugeSize size;               // in background pixels
};

// Which pixels of a frame the background shows through: those where the root
// bitmap keys pure black and the frame is still pure black.
std::vector<uint8_t> opaque_pixels(const Frame& frame, const Frame& root_bitmap, bool keyed);

Frame compose_window(const Frame& background, const std::vector<PlacedGauge>& gauges);

// The background of a window without a bitmap: a neutral panel grey large
// enough for every gauge (or size_mm pixels, where that is given).
Frame neutral_background(const PanelWindow& window, const std::vector<PlacedGauge>& gauges);

}  // namespace gaugehost
