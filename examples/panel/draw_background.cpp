// example-panel-art: draws the background of the sample panel window, a
// plain instrument panel in painted grey metal with screws and the
// instruments' legends, as the 8-bit .bmp its panel.cfg names.
//
//   example-panel-art <out.bmp>
#include <cstdio>
#include <exception>

#include "art/bmp.h"
#include "art/canvas.h"
#include "art/lettering.h"
#include "art/palette.h"
#include "art/parts.h"

namespace {

using namespace gaugeart;

constexpr int kWidth = 820;
constexpr int kHeight = 400;
constexpr Rgb kPanel{62, 66, 70};
constexpr Rgb kLegend{214, 214, 206};

// Where panel.cfg places each gauge: x of the left edge and width of each
// instrument's bay, centred under the legends.
struct Bay {
    double x, width;
    const char* legend;
};
constexpr Bay kBays[] = {
    {20, 180, "ALTITUDE"}, {220, 180, "ATTITUDE"}, {420, 180, "HEADING"}, {620, 180, "FLAPS"}};
constexpr double kBayTop = 110;
constexpr double kBayHeight = 182;

void draw_panel(Canvas& canvas) {
    cairo_t* cr = canvas.context();
    cairo_save(cr);
    // Painted metal lit from above: a little lighter at the top edge.
    cairo_pattern_t* light = cairo_pattern_create_linear(0, 0, 0, kHeight);
    add_colour_stop(light, 0, {78, 82, 86});
    add_colour_stop(light, 0.15, kPanel);
    add_colour_stop(light, 1, {52, 55, 58});
    cairo_set_source(cr, light);
    cairo_paint(cr);
    cairo_pattern_destroy(light);
    cairo_restore(cr);
    // A recessed strip for the compass and a bay behind each round gauge.
    canvas.fill_rect(330, 14, 160, 72, {40, 43, 46});
    for (const Bay& bay : kBays) {
        canvas.fill_rect(bay.x - 4, kBayTop - 4, bay.width + 8, kBayHeight + 8, {46, 49, 52});
    }
    canvas.fill_rect(0, 0, kWidth, 3, {96, 100, 104});
    canvas.fill_rect(0, kHeight - 3, kWidth, 3, {34, 36, 38});
}

void draw_legends(Canvas& canvas) {
    const Font bold = b612_bold();
    for (const Bay& bay : kBays) {
        draw_text(canvas, bold, 15, bay.legend, {bay.x + bay.width / 2, kBayTop + kBayHeight + 26},
                  kLegend);
    }
    draw_text(canvas, bold, 13, "COMPASS", {410, 98}, kLegend);
    draw_text(canvas, b612_regular(), 11, "SAMPLE PANEL  -  gauge-host", {410, kHeight - 22},
              {150, 154, 150});
}

void draw_screws(Canvas& canvas) {
    const Point corners[] = {{16, 16},
                             {kWidth - 16.0, 16},
                             {16, kHeight - 16.0},
                             {kWidth - 16.0, kHeight - 16.0},
                             {kWidth / 2.0 - 120, 50},
                             {kWidth / 2.0 + 120, 50}};
    double slot = 20;
    for (Point p : corners) draw_screw(canvas, p, 8, slot += 37);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: example-panel-art <out.bmp>\n");
        return 1;
    }
    try {
        Canvas canvas(kWidth, kHeight);
        canvas.fill(kPanel);
        draw_panel(canvas);
        draw_screws(canvas);
        draw_legends(canvas);
        write_bmp(quantise(canvas.to_rgb(), {.pinned = {kPanel, kLegend}}), argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "example-panel-art: error: %s\n", e.what());
        return 1;
    }
    return 0;
}
