/*
 * Turns the areas of a mouse tree into one-pixel rectangles and plots them straight into the
 * frame. Each area is scaled from gauge pixels to frame pixels, given a colour and handed to
 * outline, which clips point by point, so an area may reach past the picture.
 */
#include "host/cli/mouse_areas.h"

#include <algorithm>
#include <cmath>

namespace gaugehost::cli {

namespace {

constexpr Rgb kCursor1{0, 230, 255}, kCursor2{255, 40, 220}, kOther{255, 220, 0},
    kParent{255, 255, 255};

void outline(Frame& f, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Rgb colour, bool dashed) {
    auto plot = [&](int64_t x, int64_t y, int64_t along) {
        if (dashed && along % 7 >= 4) return;  // 4 on, 3 off
        // Tested while still signed: the casts below would turn -1 into a huge column.
        if (x < 0 || y < 0 || x >= int64_t(f.width) || y >= int64_t(f.height)) return;
        f.put(uint32_t(x), uint32_t(y), colour);
    };
    for (int64_t x = x0; x <= x1; ++x) plot(x, y0, x - x0), plot(x, y1, x - x0);
    for (int64_t y = y0; y <= y1; ++y) plot(x0, y, y - y0), plot(x1, y, y - y0);
}

}  // namespace

void draw_mouse_areas(Frame& frame, const MouseTree& mouse, double factor) {
    // Parents first, so a child's outline lies over a parent's dashes.
    for (int pass = 0; pass < 2; ++pass) {
        for (const MouseArea& a : mouse.areas()) {
            if (a.depth == 0 || a.record.width <= 0 || a.record.height <= 0) continue;
            if (a.is_parent() != (pass == 0)) continue;
            const int64_t x0 = int64_t(std::floor(a.x * factor));
            const int64_t y0 = int64_t(std::floor(a.y * factor));
            // The near edge rounds down and the far edge up, so partly covered pixels count: x 3
            // and width 5 at factor 1.5 span 4.5 to 12, giving columns 4 to 11.
            const int64_t x1 = int64_t(std::ceil((int64_t(a.x) + a.record.width) * factor)) - 1;
            const int64_t y1 = int64_t(std::ceil((int64_t(a.y) + a.record.height) * factor)) - 1;
            const Rgb colour = a.is_parent()          ? kParent
                               : a.record.cursor == 1 ? kCursor1
                               : a.record.cursor == 2 ? kCursor2
                                                      : kOther;
            outline(frame, x0, y0, x1, y1, colour, a.is_parent());
        }
    }
}

}  // namespace gaugehost::cli
