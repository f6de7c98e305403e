// Artwork of the heading selector: the face (0x00FF), the SEL knob (0x2000),
// the single-line pointer (0x1500) and the double-line pointer (0x1000).
//
// The pointers pivot at face pixel (152, 152), the rose is centred at
// (155, 150); the knob element covers the knob painted on the face, one
// pixel up and left of it. The pointers are drawn as they lie at a heading
// of 90: pointing right, towards E.
#include <numbers>
#include <vector>

#include "art/canvas.h"
#include "art/field.h"
#include "art/lettering.h"
#include "art/palette.h"
#include "art/parts.h"
#include "art/tool/artwork_registry.h"

namespace {

using namespace gaugeart;

constexpr Rgb kDial{24, 16, 8};
constexpr Rgb kWhite{255, 255, 255};

// ---- Knob ------------------------------------------------------------------

constexpr int kKnobSize = 56;
constexpr Point kKnobCentre = centre_of(28, 28);  // the knob's pivot
constexpr double kKnobRadius = 25.5;
constexpr int kKnobTeeth = 36;
constexpr int kKnobPaletteBlends = 56;  // small, so the face can pin all of them
constexpr Rgb kKnobLettering{236, 236, 236};

void draw_knurled_rim(Canvas& layer) {
    cairo_t* cr = layer.context();
    cairo_save(cr);
    cairo_new_path(cr);
    for (int i = 0; i < 2 * kKnobTeeth; ++i) {
        const double radius = i % 2 == 0 ? kKnobRadius : kKnobRadius - 1.6;
        const Point p = polar(kKnobCentre, i * 180.0 / kKnobTeeth, radius);
        if (i == 0)
            cairo_move_to(cr, p.x, p.y);
        else
            cairo_line_to(cr, p.x, p.y);
    }
    cairo_close_path(cr);
    // Shaded by radius alone: the host turns this bitmap, so a light from
    // one side would turn with the knob. The teeth catch light at their tips.
    cairo_pattern_t* lit = cairo_pattern_create_radial(
        kKnobCentre.x, kKnobCentre.y, kKnobRadius - 5, kKnobCentre.x, kKnobCentre.y, kKnobRadius);
    add_colour_stop(lit, 0, {46, 46, 46});
    add_colour_stop(lit, 1, {86, 86, 86});
    cairo_set_source(cr, lit);
    cairo_fill(cr);
    cairo_pattern_destroy(lit);
    cairo_restore(cr);
    // Grooves between the teeth, so the rim reads as knurled at this size.
    for (int i = 0; i < kKnobTeeth; ++i) {
        layer.radial_bar(kKnobCentre, (i + 0.5) * 360.0 / kKnobTeeth, kKnobRadius - 4.5,
                         kKnobRadius - 1.2, 0.9, {22, 22, 22});
    }
}

void draw_knob_cap(Canvas& layer) {
    cairo_t* cr = layer.context();
    layer.fill_circle(kKnobCentre, 20.5, {20, 20, 20});
    cairo_save(cr);
    // A centred dome, for the same reason: its highlight stays put as it turns.
    cairo_pattern_t* dome = cairo_pattern_create_radial(kKnobCentre.x, kKnobCentre.y, 2,
                                                        kKnobCentre.x, kKnobCentre.y, 20);
    add_colour_stop(dome, 0, {84, 84, 84});
    add_colour_stop(dome, 0.7, {48, 48, 48});
    add_colour_stop(dome, 1, {36, 36, 36});
    cairo_set_source(cr, dome);
    cairo_new_path(cr);
    cairo_arc(cr, kKnobCentre.x, kKnobCentre.y, 19.3, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    cairo_pattern_destroy(dome);
    cairo_restore(cr);
}

RgbImage draw_knob_picture(const Font& bold) {
    Canvas layer(kKnobSize, kKnobSize);
    draw_knurled_rim(layer);
    draw_knob_cap(layer);
    draw_text(layer, bold, 13, "SEL", kKnobCentre, kKnobLettering);
    return key_on_field(layer, kPureBlack);
}

// ---- Face ------------------------------------------------------------------

constexpr int kFaceWidth = 307;
constexpr int kFaceHeight = 311;
constexpr Point kRoseCentre = centre_of(155, 150);
constexpr double kBezelOuter = 147;
constexpr double kDialRadius = 136;
constexpr double kTickOuter = 128;
constexpr double kLongTickInner = 113;
constexpr double kShortTickInner = 121;
constexpr double kNumeralRadius = 103;
constexpr int kKnobLeft = 9;
constexpr int kKnobTop = 247;

void draw_bezel(Canvas& layer) {
    // Black-looking, but never pure black: the host would key it out.
    draw_lit_ring(layer, kRoseCentre, kDialRadius - 0.5, kBezelOuter, {40, 40, 40}, {9, 9, 9});
    layer.stroke_circle(kRoseCentre, kBezelOuter - 0.7, 1.4, {58, 58, 58});
    layer.stroke_circle(kRoseCentre, kDialRadius + 0.6, 1.2, {12, 12, 12});
}

void draw_screws(Canvas& layer) {
    // Upper left, upper right, lower right: the knob takes the lower left.
    draw_screw(layer, {17, 17}, 10, 40);
    draw_screw(layer, {kFaceWidth - 17.0, 17}, 10, 118);
    draw_screw(layer, {kFaceWidth - 17.0, kFaceHeight - 17.0}, 10, 65);
}

void draw_rose(Canvas& layer, const Font& bold) {
    for (int heading = 0; heading < 360; heading += 2) {
        const bool long_tick = heading % 10 == 0;
        layer.radial_bar(kRoseCentre, heading, long_tick ? kLongTickInner : kShortTickInner,
                         kTickOuter, long_tick ? 2.2 : 1.4, kWhite);
    }
    // Read from the centre, like a compass card: each label's top faces out.
    const char* const labels[] = {"N", "3", "6", "E", "12", "15", "S", "21", "24", "W", "30", "33"};
    for (int i = 0; i < 12; ++i) {
        const double heading = i * 30.0;
        const bool cardinal = i % 3 == 0;
        draw_text(layer, bold, cardinal ? 19 : 16, labels[i],
                  polar(kRoseCentre, heading, kNumeralRadius), kWhite, heading);
    }
    draw_text(layer, bold, 13, "HEADING", {kRoseCentre.x, kRoseCentre.y - 46}, kWhite);
    draw_text(layer, bold, 13, "SELECTOR", {kRoseCentre.x, kRoseCentre.y - 28}, kWhite);
}

RgbImage draw_face_picture(const Font& bold, const RgbImage& knob) {
    Canvas layer(kFaceWidth, kFaceHeight);
    draw_screws(layer);
    draw_bezel(layer);
    layer.fill_circle(kRoseCentre, kDialRadius, kDial);
    draw_rose(layer, bold);
    RgbImage face = key_on_field(layer, kPureBlack);
    paste_keyed(face, knob, kKnobLeft, kKnobTop);
    return face;
}

// ---- Pointers --------------------------------------------------------------

constexpr int kPointerWidth = 201;
constexpr Rgb kRodEdge{176, 176, 176};
constexpr Rgb kRodCore{214, 214, 214};
constexpr Rgb kLineEdge{140, 140, 140};

// Pointer edges are blended with the dial they turn over, not with black,
// and cut where less than half covered, so no dark rim shows round them.
RgbImage key_pointer(const Canvas& layer) { return key_on_field(layer, kDial, 0.5); }

RgbImage draw_single_pointer() {
    Canvas layer(kPointerWidth, 8);
    // The rod runs the full width, under the arrowhead too, so rows 2 to 5
    // stay solid to the last column.
    layer.fill_rect(0, 2, kPointerWidth, 4, kRodEdge);
    layer.fill_rect(0, 3, kPointerWidth, 2, kRodCore);
    layer.fill_polygon({{176, 0}, {201, 3}, {201, 5}, {176, 8}}, kWhite);
    return key_pointer(layer);
}

// One line of the double-line pointer with its half-arrowhead, as a closed
// outline: the line keeps its four rows to the last column, and the barb
// stands proud on the outer side from column kBarbStart, running out at the
// tip. The barbs take every row the bitmap has beyond the lines: four above
// the upper line (rows 0 to 3), two below the lower one (rows 32 and 33), so
// the head reads as a head, and not as the plain tail, at panel size.
constexpr double kBarbStart = 180;

std::vector<Point> double_line_outline(bool down) {
    if (!down) return {{0, 4}, {kBarbStart, 4}, {kBarbStart, 0}, {201, 4}, {201, 8}, {0, 8}};
    return {{0, 32}, {kBarbStart, 32}, {kBarbStart, 34}, {201, 32}, {201, 28}, {0, 28}};
}

void draw_edged_line(Canvas& layer, const std::vector<Point>& outline) {
    cairo_t* cr = layer.context();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, outline.front().x, outline.front().y);
    for (size_t i = 1; i < outline.size(); ++i) cairo_line_to(cr, outline[i].x, outline[i].y);
    cairo_close_path(cr);
    set_source(cr, kWhite);
    cairo_fill_preserve(cr);
    // A stroke of 2 clipped to the shape leaves a 1-pixel grey edge inside it.
    cairo_clip_preserve(cr);
    set_source(cr, kLineEdge);
    cairo_set_line_width(cr, 2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr);
    cairo_restore(cr);
}

RgbImage draw_double_pointer() {
    Canvas layer(kPointerWidth, 34);
    draw_edged_line(layer, double_line_outline(false));
    draw_edged_line(layer, double_line_outline(true));
    return key_pointer(layer);
}

// ---- Palettes --------------------------------------------------------------

// The face pins every colour of the knob picture painted on it, so the painted
// knob is the knob bitmap's own colours, pixel for pixel.
std::vector<Rgb> face_pins(const Bitmap8& knob) {
    std::vector<Rgb> pins{kPureBlack, kDial, kWhite};
    std::vector<bool> used(knob.palette.size(), false);
    for (const uint8_t index : knob.pixels) used[index] = true;
    for (size_t i = 0; i < knob.palette.size(); ++i) {
        if (!used[i]) continue;
        bool known = false;
        for (const Rgb& pin : pins) known = known || pin == knob.palette[i];
        if (!known) pins.push_back(knob.palette[i]);
    }
    return pins;
}

std::vector<ArtworkBitmap> draw_heading_selector_artwork() {
    const Font bold = b612_bold();
    const Bitmap8 knob = quantise(draw_knob_picture(bold), {.pinned = {kPureBlack, kKnobLettering},
                                                            .max_blends = kKnobPaletteBlends});
    const Bitmap8 face =
        quantise(draw_face_picture(bold, expand(knob)), {.pinned = face_pins(knob)});
    return {{0x00FF, face},
            {0x2000, knob},
            {0x1500,
             quantise(draw_single_pointer(), {.pinned = {kPureBlack, kWhite, kRodCore, kRodEdge}})},
            {0x1000, quantise(draw_double_pointer(), {.pinned = {kPureBlack, kWhite, kLineEdge}})}};
}

const ArtworkRegistration registration("heading_selector", draw_heading_selector_artwork);

}  // namespace
