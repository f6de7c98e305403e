// Artwork of the altimeter: the dial (0x1000), the thousands and
// ten-thousands drums (0x1100, 0x1200) with their window masks (0x1103,
// 0x1203), the pointer (0x1300), the barometric strip (0x1400) with its mask
// (0x1403) and the altitude marker (0x1500).
//
// Both needles turn about dial pixel (134, 136). The strips are laid out for
// the host's value-to-travel map: a strip's reading is the row under its
// window's centre line, and the windows' centre lines lie on the index line
// between rows 135 and 136 (y 136.0 in drawing coordinates), where the two
// index triangles point. Strips and masks are opaque and hold no pure
// black: the host draws every pixel of them.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "art/art_error.h"
#include "art/canvas.h"
#include "art/field.h"
#include "art/lettering.h"
#include "art/palette.h"
#include "art/parts.h"
#include "art/tool/artwork_registry.h"

namespace {

using namespace gaugeart;

constexpr Rgb kFace{24, 24, 24};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kDrumDigit{235, 235, 235};
constexpr Rgb kBaroStripGround{16, 16, 16};
constexpr Rgb kBaroMark{235, 235, 235};
constexpr Rgb kWindow{1, 1, 1};  // where a mask lets its strip show
constexpr Rgb kOrange{240, 132, 36};
constexpr Rgb kOrangeOutline{168, 78, 14};
constexpr Rgb kFrame{96, 96, 96};

// y of the index line, in drawing coordinates: the boundary of rows 135 and 136.
constexpr double kIndexLine = 136.0;

// ---- Lettering helpers -----------------------------------------------------

// The font size at which the digits' ink is `ink_height` pixels tall.
double size_for_digit_height(const Font& font, double ink_height) {
    constexpr double kProbe = 100;
    return kProbe * ink_height / measure_text(font, kProbe, "0123456789").height;
}

// Text with its ink centred at `centre`, squeezed across by `x_scale` so a
// label keeps its height where the strip is narrow.
void draw_narrow_text(Canvas& canvas, const Font& font, double size, const std::string& text,
                      Point centre, Rgb colour, double x_scale) {
    cairo_t* cr = canvas.context();
    cairo_save(cr);
    cairo_translate(cr, centre.x, centre.y);
    cairo_scale(cr, x_scale, 1.0);
    draw_text(canvas, font, size, text, {0, 0}, colour);
    cairo_restore(cr);
}

// The host draws a strip's and a mask's every pixel, so pure black there
// would show as a hole rather than vanish.
void require_no_pure_black(const RgbImage& image, const char* what) {
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y) == kPureBlack) {
                throw ArtError(std::string(what) + ": pixel (" + std::to_string(x) + ", " +
                               std::to_string(y) + ") is pure black");
            }
        }
    }
}

// ---- Dial ------------------------------------------------------------------

constexpr int kDialWidth = 272;
constexpr int kDialHeight = 274;
constexpr Point kDialCentre = centre_of(134, 136);
constexpr double kFaceRadius = 124;
constexpr double kBezelOuter = 133.5;
constexpr double kTickOuter = 119;
constexpr double kTickInner = 110;
constexpr double kLongTickInner = 106;
constexpr double kNumeralRadius = 93;
constexpr int kTicks = 50;

// Knob centres: the middle of each knob's two mouse halves.
constexpr Point kBaroKnob{31, 242};
constexpr Point kMarkerKnob{237, 242};
constexpr double kKnobRadius = 27;

struct WindowBox {
    int x, y, width, height;
};
// The strips' windows, as the elements place them.
constexpr WindowBox kBaroWindow{46, 126, 59, 20};
constexpr WindowBox kTenThousandsWindow{152, 123, 25, 28};
constexpr WindowBox kThousandsWindow{178, 113, 24, 46};

void draw_bezel(Canvas& layer) {
    // Dark greys lit from the upper left; never pure black, which the host keys out.
    draw_lit_ring(layer, kDialCentre, kFaceRadius - 0.5, kBezelOuter, {86, 86, 86}, {22, 22, 22});
    layer.stroke_circle(kDialCentre, kBezelOuter - 0.6, 1.2, {110, 110, 110});
    layer.stroke_circle(kDialCentre, kFaceRadius + 0.5, 1.0, {12, 12, 12});
}

void draw_scale(Canvas& layer, const Font& bold, const Font& regular) {
    for (int i = 0; i < kTicks; ++i) {
        const bool long_tick = i % 5 == 0;
        layer.radial_bar(kDialCentre, i * 360.0 / kTicks, long_tick ? kLongTickInner : kTickInner,
                         kTickOuter, long_tick ? 3.0 : 1.6, kWhite);
    }
    const double numeral_size = size_for_digit_height(bold, 17);
    for (int n = 0; n < 10; ++n) {
        draw_text(layer, bold, numeral_size, std::to_string(n),
                  polar(kDialCentre, n * 36.0, kNumeralRadius), kWhite);
    }
    // The legend beside the 0: the dial reads in hundreds of feet.
    const Point zero = polar(kDialCentre, 0, kNumeralRadius);
    draw_text(layer, regular, 10, "100", {zero.x - 24, zero.y + 1}, kWhite);
    draw_text(layer, regular, 10, "FEET", {zero.x + 26, zero.y + 1}, kWhite);
}

// A grey frame two pixels wide around each window, the two drums sharing
// the column between them.
void draw_window_frames(Canvas& layer) {
    for (const WindowBox& w : {kBaroWindow, kTenThousandsWindow, kThousandsWindow}) {
        layer.fill_rect(w.x - 2, w.y - 2, w.width + 4, w.height + 4, kFrame);
    }
    for (const WindowBox& w : {kBaroWindow, kTenThousandsWindow, kThousandsWindow}) {
        layer.fill_rect(w.x, w.y, w.width, w.height, kBaroStripGround);
    }
}

// Two white triangles on the index line: one at x 29..41 pointing right at
// the barometric window, one at x 206..218 pointing left at the drums.
void draw_index_triangles(Canvas& layer) {
    // Each ends in a flat tip one column wide and two rows tall, so the tip
    // column (41, 206) is solid white on both rows of the line.
    layer.fill_polygon({{29, kIndexLine - 5},
                        {41, kIndexLine - 1},
                        {42, kIndexLine - 1},
                        {42, kIndexLine + 1},
                        {41, kIndexLine + 1},
                        {29, kIndexLine + 5}},
                       kWhite);
    layer.fill_polygon({{219, kIndexLine - 5},
                        {207, kIndexLine - 1},
                        {206, kIndexLine - 1},
                        {206, kIndexLine + 1},
                        {207, kIndexLine + 1},
                        {219, kIndexLine + 5}},
                       kWhite);
}

void draw_knurled_knob(Canvas& layer, Point centre) {
    cairo_t* cr = layer.context();
    constexpr int kTeeth = 30;
    cairo_save(cr);
    cairo_new_path(cr);
    for (int i = 0; i < 2 * kTeeth; ++i) {
        const double radius = i % 2 == 0 ? kKnobRadius : kKnobRadius - 1.8;
        const Point p = polar(centre, i * 180.0 / kTeeth, radius);
        if (i == 0)
            cairo_move_to(cr, p.x, p.y);
        else
            cairo_line_to(cr, p.x, p.y);
    }
    cairo_close_path(cr);
    cairo_pattern_t* lit =
        cairo_pattern_create_linear(centre.x - 20, centre.y - 20, centre.x + 20, centre.y + 20);
    add_colour_stop(lit, 0, {120, 120, 120});
    add_colour_stop(lit, 1, {36, 36, 36});
    cairo_set_source(cr, lit);
    cairo_fill(cr);
    cairo_pattern_destroy(lit);
    cairo_restore(cr);
    for (int i = 0; i < kTeeth; ++i) {
        layer.radial_bar(centre, (i + 0.5) * 360.0 / kTeeth, kKnobRadius - 4.5, kKnobRadius - 1.0,
                         1.0, {26, 26, 26});
    }
    layer.fill_circle(centre, 21.5, {30, 30, 30});
    cairo_save(cr);
    cairo_pattern_t* dome =
        cairo_pattern_create_radial(centre.x - 7, centre.y - 8, 2, centre.x, centre.y, 21);
    add_colour_stop(dome, 0, {92, 92, 92});
    add_colour_stop(dome, 0.7, {54, 54, 54});
    add_colour_stop(dome, 1, {40, 40, 40});
    cairo_set_source(cr, dome);
    cairo_new_path(cr);
    cairo_arc(cr, centre.x, centre.y, 20.3, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_pattern_destroy(dome);
    cairo_restore(cr);
}

// The marker's own triangle, apex up, on the marker knob's cap.
void draw_knob_triangle(Canvas& layer, Point centre) {
    const std::vector<Point> outer{
        {centre.x, centre.y - 10}, {centre.x + 9, centre.y + 7}, {centre.x - 9, centre.y + 7}};
    const std::vector<Point> inner{{centre.x, centre.y - 6.6},
                                   {centre.x + 6.4, centre.y + 5.4},
                                   {centre.x - 6.4, centre.y + 5.4}};
    layer.fill_polygon(outer, kOrangeOutline);
    layer.fill_polygon(inner, kOrange);
}

Bitmap8 draw_dial() {
    const Font bold = b612_bold();
    const Font regular = b612_regular();
    Canvas layer(kDialWidth, kDialHeight);
    draw_bezel(layer);
    layer.fill_circle(kDialCentre, kFaceRadius, kFace);
    draw_scale(layer, bold, regular);
    draw_window_frames(layer);
    draw_index_triangles(layer);
    draw_knurled_knob(layer, kBaroKnob);
    draw_text(layer, bold, 12, "BARO", kBaroKnob, kWhite);
    draw_knurled_knob(layer, kMarkerKnob);
    draw_knob_triangle(layer, kMarkerKnob);
    // Outside the bezel and the knobs is the field: pure black, keyed out.
    const RgbImage picture = key_on_field(layer, kPureBlack);
    return quantise(picture, {.pinned = {kPureBlack, kFace, kWhite, kOrange, kOrangeOutline}});
}

// ---- Drums -----------------------------------------------------------------

constexpr int kDrumWidth = 25;
constexpr int kDrumCellPitch = 32;
constexpr int kDrumFirstCellRow = 15;  // the first cell's ink centres on this row
// Both drums' digits, side by side in their windows, so one size: the
// tallest that stays whole in the ten-thousands window, which is 28 rows tall
// while its cells stray up to 3 rows from its centre line (11 + 3 = 14).
constexpr double kDrumDigitHeight = 22;

// The centre of the cell's middle row, in drawing coordinates.
double drum_cell_centre(int cell) { return kDrumFirstCellRow + 0.5 + cell * kDrumCellPitch; }

// 9, 0, 1, ... 9, 0 from the top. Its window is 24 wide, so the digits
// centre on the 24 columns that show.
Bitmap8 draw_thousands_strip(const Font& bold) {
    constexpr int kCells = 12;
    Canvas strip(kDrumWidth, 382);
    strip.fill(kFace);
    const double size = size_for_digit_height(bold, kDrumDigitHeight);
    for (int cell = 0; cell < kCells; ++cell) {
        draw_text(strip, bold, size, std::to_string((cell + 9) % 10),
                  {12.0, drum_cell_centre(cell)}, kDrumDigit);
    }
    const RgbImage picture = strip.to_rgb();
    require_no_pure_black(picture, "thousands drum strip");
    return quantise(picture, {.pinned = {kFace, kDrumDigit}});
}

// Diagonal hatching where the drum shows no ten-thousands.
void draw_hatched_cell(Canvas& strip, double centre_y) {
    cairo_t* cr = strip.context();
    cairo_save(cr);
    cairo_rectangle(cr, 3, centre_y - 11.5, kDrumWidth - 6, 23);
    cairo_clip(cr);
    set_source(cr, kDrumDigit);
    cairo_set_line_width(cr, 2.0);
    for (double x = -30; x < kDrumWidth + 30; x += 6) {
        cairo_move_to(cr, x, centre_y + 13);
        cairo_line_to(cr, x + 26, centre_y - 13);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The hatched cell for 0, then 1 to 9.
Bitmap8 draw_ten_thousands_strip(const Font& bold) {
    constexpr int kCells = 10;
    Canvas strip(kDrumWidth, 320);
    strip.fill(kFace);
    const double size = size_for_digit_height(bold, kDrumDigitHeight);
    draw_hatched_cell(strip, drum_cell_centre(0));
    for (int cell = 1; cell < kCells; ++cell) {
        draw_text(strip, bold, size, std::to_string(cell),
                  {kDrumWidth / 2.0, drum_cell_centre(cell)}, kDrumDigit);
    }
    const RgbImage picture = strip.to_rgb();
    require_no_pure_black(picture, "ten-thousands drum strip");
    return quantise(picture, {.pinned = {kFace, kDrumDigit}});
}

// A solid window the size of the window: the whole of it shows the strip.
Bitmap8 draw_solid_mask(int width, int height) {
    return quantise(RgbImage(width, height, kWindow), {.pinned = {kWindow}, .max_blends = 0});
}

// ---- Barometric strip ------------------------------------------------------

constexpr int kBaroWidth = 59;
constexpr int kBaroHeight = 700;
constexpr int kBaroLabels = 35;  // 28.1 .. 31.5
constexpr int kBaroLabelPitch = 20;
constexpr double kBaroLabelHeight = 18;
constexpr int kBaroTickPitch = 4;
constexpr int kBaroLongTick = 11;
constexpr int kBaroShortTick = 6;
constexpr double kBaroLabelCentreX = 35.5;  // midway across what the ticks leave
constexpr double kBaroLabelMaxWidth = 42;

// Label n centres on row 9.5 + 20 n, i.e. y 10 + 20 n, which the window's
// centre line meets at a setting of 28.1 + n / 10 (200 pixels per inch).
double baro_label_centre(int n) { return 10.0 + n * kBaroLabelPitch; }

std::string baro_label(int n) {
    const int tenths = 281 + n;
    char text[8];
    std::snprintf(text, sizeof text, "%d.%d", tenths / 10, tenths % 10);
    return text;
}

Bitmap8 draw_baro_strip(const Font& bold) {
    Canvas strip(kBaroWidth, kBaroHeight);
    strip.fill(kBaroStripGround);
    // Ticks two rows thick every four rows, long on each label's centre line;
    // drawn pixel by pixel so they stay crisp.
    for (int centre = 2; centre < kBaroHeight; centre += kBaroTickPitch) {
        const bool on_label = (centre - 10) % kBaroLabelPitch == 0;
        const int length = on_label ? kBaroLongTick : kBaroShortTick;
        for (int row = centre - 1; row <= centre; ++row) {
            for (int x = 0; x < length; ++x) strip.set_pixel(x, row, kBaroMark);
        }
    }
    const double size = size_for_digit_height(bold, kBaroLabelHeight);
    double x_scale = 1.0;
    for (int n = 0; n < kBaroLabels; ++n) {
        const double width = measure_text(bold, size, baro_label(n)).width;
        if (width * x_scale > kBaroLabelMaxWidth) x_scale = kBaroLabelMaxWidth / width;
    }
    for (int n = 0; n < kBaroLabels; ++n) {
        draw_narrow_text(strip, bold, size, baro_label(n),
                         {kBaroLabelCentreX, baro_label_centre(n)}, kBaroMark, x_scale);
    }
    const RgbImage picture = strip.to_rgb();
    require_no_pure_black(picture, "barometric strip");
    return quantise(picture, {.pinned = {kBaroStripGround, kBaroMark}});
}

// ---- Pointer and marker ----------------------------------------------------

constexpr int kPointerWidth = 116;
constexpr int kPointerHeight = 23;
constexpr Point kPointerHub = centre_of(10, 11);
constexpr Rgb kShaft{228, 228, 228};

// Drawn pointing right. The arrowhead's last column is x 115 and there it
// covers row 11 alone, so the tip is exactly the pixel (115, 11).
Bitmap8 draw_pointer() {
    Canvas layer(kPointerWidth, kPointerHeight);
    const double axis = kPointerHub.y;
    layer.fill_rect(kPointerHub.x, axis - 1.5, 80, 3, kShaft);
    layer.fill_polygon({{86, axis - 5},
                        {113, axis - 0.7},
                        {116, axis - 0.5},
                        {116, axis + 0.5},
                        {113, axis + 0.7},
                        {86, axis + 5}},
                       kShaft);
    layer.fill_circle(kPointerHub, 9.5, {44, 44, 44});
    layer.stroke_circle(kPointerHub, 9.0, 1.0, {104, 104, 104});
    layer.fill_circle(kPointerHub, 2.5, {150, 150, 150});
    // Edges blend with the face the pointer turns over, not with black.
    return quantise(key_on_field(layer, kFace), {.pinned = {kPureBlack, kShaft}});
}

constexpr int kMarkerWidth = 13;
constexpr int kMarkerHeight = 19;

// Drawn for a needle direction to the right of a pivot 109 pixels to its
// left: the apex at (0, 9) points back at the pivot, the base runs along
// column 12.
Bitmap8 draw_marker() {
    Canvas layer(kMarkerWidth, kMarkerHeight);
    const double mid = 9.5;
    layer.fill_polygon({{-1.0, mid}, {13, mid - 9.5}, {13, mid + 9.5}}, kOrangeOutline);
    layer.fill_polygon({{2.2, mid}, {11.6, mid - 6.8}, {11.6, mid + 6.8}}, kOrange);
    return quantise(key_on_field(layer, kFace), {.pinned = {kPureBlack, kOrange, kOrangeOutline}});
}

std::vector<ArtworkBitmap> draw_altimeter_artwork() {
    const Font bold = b612_bold();
    return {{0x1000, draw_dial()},
            {0x1100, draw_thousands_strip(bold)},
            {0x1103, draw_solid_mask(24, 46)},
            {0x1200, draw_ten_thousands_strip(bold)},
            {0x1203, draw_solid_mask(25, 28)},
            {0x1300, draw_pointer()},
            {0x1400, draw_baro_strip(bold)},
            {0x1403, draw_solid_mask(59, 20)},
            {0x1500, draw_marker()}};
}

const ArtworkRegistration registration("altimeter", draw_altimeter_artwork);

}  // namespace
