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
// A window without a bitmap is the smallest box that holds all its gauges
// at those sizes (reckoned as on a background size_mm pixels wide), on the
// neutral panel grey. window_size_ratio then stretches the window's height:
// the background, and the gauges' places and heights with it.
// Scaling uses Cairo's GOOD filter (bilinear, box-filtered when shrinking),
// so edges stay smooth; at 1:1 and whole-pixel places the gauge's pixels are
// copied exactly. Where a gauge's root bitmap keys pure black (image flag
// 0x01: the round gauges' corners) and nothing was drawn over it, the
// window's background shows through. A gauge that reaches past the
// background is clipped, and its line is warned about.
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
    Frame frame;  // the gauge drawn at 1:1
    // One per pixel, how much of it the gauge covers (GaugeRenderer::coverage):
    // 0 lets the background show, 255 hides it; empty: all 255. The frame's
    // colour is taken as premultiplied by it.
    std::vector<uint8_t> coverage;
    int32_t x = 0, y = 0;
    GaugeSize size;  // in background pixels
};

Frame compose_window(const Frame& background, const std::vector<PlacedGauge>& gauges);

// Where a gauge stands in its window, in the window's pixels.
struct GaugePlace {
    int32_t x = 0, y = 0;
    GaugeSize size;
};

// A gauge as the layout needs it: its own size and width_hint.
struct GaugeShape {
    GaugeSize size;
    uint32_t width_hint = 0;
};

struct WindowLayout {
    Frame background;                   // at the window's size, stretched by its ratio
    std::vector<GaugePlace> places;     // one per gauge line, in line order
    std::vector<std::string> warnings;  // gauges cut by the window's edge or outside it
};

// The size of the grey box lay_out_window draws a window without a bitmap
// on (before window_size_ratio stretches it), from the gauges' shapes alone.
GaugeSize gauges_box(const PanelWindow& window, const std::vector<GaugeShape>& gauges);

// Lays out `window` over `bitmap` (its background; an empty frame for a
// window without file=), one shape per gauge line. Throws HostError when
// the window would be larger than a picture may be.
WindowLayout lay_out_window(const PanelConfig& config, const PanelWindow& window, Frame bitmap,
                            const std::vector<GaugeShape>& gauges);

// The screen a panel opens on. size_mm counts pixels of a screen 640 wide:
// a window of size_mm 320 takes half the screen's width, whatever its
// bitmap's own width; a window without size_mm shows its pixels as pixels
// of that 640-wide screen. The height follows the window's drawn aspect
// (its bitmap's, stretched by window_size_ratio). position places it on a
// three by three grid: 0 upper left, 1 upper centre, ... 8 lower right.
inline constexpr double kScreenReckonedWidth = 640;

// Where `window`, drawn as `drawn`, stands on a screen of that size.
GaugePlace screen_place(const PanelWindow& window, const Frame& drawn, uint32_t screen_width,
                        uint32_t screen_height);

struct ScreenWindow {
    const PanelWindow* window;
    Frame drawn;  // the window at its own pixels
};

// The windows (in file order, later ones on top) on a screen_width x
// screen_height screen whose outside view is a sky-blue field, with the
// [Default View] rectangle outlined in yellow when the file gives one.
Frame compose_screen(const PanelConfig& config, const std::vector<ScreenWindow>& windows,
                     uint32_t screen_width, uint32_t screen_height);

// The frame smoothly scaled to width x height (Cairo's GOOD filter).
Frame resized_frame(const Frame& frame, uint32_t width, uint32_t height);

}  // namespace gaugehost
