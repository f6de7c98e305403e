// Artwork of the strip compass: the frame (0x1000), the heading strip
// (0x2000) and the strip's window mask (0x2003).
//
// The window is the whole 75 x 30 gauge; its lubber line covers columns 36
// to 38, centred on column 37. The host puts the window's left edge over
// strip column 1.6 * (360 - heading), so the strip is laid out backwards:
// headings fall from left to right, N at both ends of the travel.
//
// Positions below are column indices, as the tick centres are quoted: a mark
// centred at column c has the mean of its ink's column indices at c, which
// in Cairo's coordinates (pixel i covers [i, i + 1)) is the point c + 0.5.
#include <cmath>
#include <string>

#include "art/art_error.h"
#include "art/canvas.h"
#include "art/lettering.h"
#include "art/palette.h"
#include "art/tool/artwork_registry.h"

namespace {

using namespace gaugeart;

constexpr Rgb kField{8, 8, 8};
constexpr Rgb kWhite{255, 255, 255};
// The upper part of the lubber line: a light grey bar with a lighter core.
constexpr Rgb kLubberEdge{176, 176, 176};
constexpr Rgb kLubberCore{212, 212, 212};
constexpr Rgb kWindow{1, 1, 1};  // where a window mask shows the strip

constexpr int kWindowWidth = 75;
constexpr int kHeight = 30;
constexpr int kStripWidth = 651;

// ---- Frame and mask --------------------------------------------------------

constexpr int kLubberLeft = 36;      // columns 36 to 38
constexpr int kLubberWhiteRow = 17;  // grey above, white from here to the bottom

// The frame and the mask are one picture on two fields, so the lubber line
// stays pixel for pixel the same over the moving strip.
Bitmap8 draw_window_picture(Rgb field) {
    RgbImage picture(kWindowWidth, kHeight, field);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = kLubberLeft; x < kLubberLeft + 3; ++x) {
            const bool core = x == kLubberLeft + 1;
            picture.at(x, y) = y >= kLubberWhiteRow ? kWhite : core ? kLubberCore : kLubberEdge;
        }
    }
    return quantise(picture,
                    {.pinned = {field, kLubberEdge, kLubberCore, kWhite}, .max_blends = 0});
}

// ---- Strip -----------------------------------------------------------------

// 81 ticks, one per 5 degrees from heading 20 at the left edge down past N
// to heading 340 at the right. They stand 7.9868 pixels apart rather than
// exactly 8: that pitch puts the first tick at 5.6 and the ticks under the
// five cardinal labels at 37.6, 181.4, 325.1, 468.9 and 612.6, each within
// 0.05 of where the layout quotes it, and every tick within a pixel of the
// 1.6 pixels per degree by which the host moves the strip.
constexpr int kTicks = 81;
constexpr double kFirstTick = 5.645;
constexpr double kTickPitch = 7.98682;
constexpr int kNorthTick = 4;  // the left N
constexpr int kTicksPerLabel = 6;

double tick_centre(int tick) { return kFirstTick + tick * kTickPitch; }

// Every tick is 2 pixels wide with antialiased edges: the narrowest ink
// that can stand at a fractional centre and still read as a solid mark.
// Wherever its centre falls, it covers one column fully and splits one more
// column's worth between its neighbours (0.5 / 1 / 0.5 at worst), and the
// ink's mean column is the tick's centre exactly.
constexpr double kTickWidth = 2.0;
constexpr double kLongTickTop = 19;   // long ticks rows 19 to 29
constexpr double kShortTickTop = 24;  // short ticks rows 24 to 29

// Labels over every third long tick: N, 33, 30, W, ... 3, N, and past the
// right edge the next one, 33, of which the first two columns show.
constexpr double kLabelSize = 21;     // em in pixels: 15.75-pixel figures
constexpr double kLabelMiddle = 9.0;  // of the ink box, rows 1 to 16
const char* const kLabels[] = {"N",  "33", "30", "W", "24", "21", "S",
                               "15", "12", "E",  "6", "3",  "N",  "33"};
constexpr int kLabelCount = sizeof kLabels / sizeof kLabels[0];
constexpr int kCutLabelFirstColumn = kStripWidth - 2;

void draw_ticks(Canvas& layer) {
    for (int tick = 0; tick < kTicks; ++tick) {
        const bool long_tick = (tick - kNorthTick) % 2 == 0;
        const double top = long_tick ? kLongTickTop : kShortTickTop;
        const double left = tick_centre(tick) + 0.5 - kTickWidth / 2;
        layer.fill_rect(left, top, kTickWidth, kHeight - top, kWhite);
    }
}

void draw_labels(Canvas& layer, const Font& bold) {
    for (int i = 0; i < kLabelCount; ++i) {
        const double centre = tick_centre(kNorthTick + i * kTicksPerLabel) + 0.5;
        draw_text(layer, bold, kLabelSize, kLabels[i], {centre, kLabelMiddle}, kWhite);
    }
    // The label cut by the right edge must show exactly its first two
    // columns: its ink begins inside column 649.
    const double centre = tick_centre(kNorthTick + (kLabelCount - 1) * kTicksPerLabel) + 0.5;
    const double left = centre - measure_text(bold, kLabelSize, kLabels[kLabelCount - 1]).width / 2;
    if (!(left >= kCutLabelFirstColumn && left < kCutLabelFirstColumn + 0.5)) {
        throw ArtError("compass strip: the label cut by the right edge begins at x " +
                       std::to_string(left) + ", not in the first half of column " +
                       std::to_string(kCutLabelFirstColumn));
    }
}

Bitmap8 draw_strip() {
    const Font bold = b612_bold();
    Canvas layer(kStripWidth, kHeight);
    layer.fill(kField);
    draw_ticks(layer);
    draw_labels(layer, bold);
    // Every blend lies between the field and white, so none is pure black.
    return quantise(layer.to_rgb(), {.pinned = {kField, kWhite}});
}

std::vector<ArtworkBitmap> draw_compass_artwork() {
    return {{0x1000, draw_window_picture(kField)},
            {0x2000, draw_strip()},
            {0x2003, draw_window_picture(kWindow)}};
}

const ArtworkRegistration registration("compass", draw_compass_artwork);

}  // namespace
