// Artwork of the flap indicator: the dial (0x1000) and its needle (0x2000).
//
// The dial's marks sit at the angles the needle's nonlinearity table points
// to, so the angles below must stay those of the marks: UP 358, 10 at 60,
// TO 90, 20 at 121.5, APP 148, 30 at 180, 40 at 210.5, LDG 239.5.
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

#include "art/canvas.h"
#include "art/field.h"
#include "art/lettering.h"
#include "art/palette.h"
#include "art/parts.h"
#include "art/tool/artwork_registry.h"

namespace {

using namespace gaugeart;

constexpr int kDialSize = 302;
constexpr Point kDialCentre = centre_of(152, 152);  // the needle's position
constexpr double kFaceRadius = 137;
constexpr double kBezelRadius = 149;
constexpr double kMarkInner = 105;
constexpr double kMarkOuter = 133;
constexpr double kMarkWidth = 6;
constexpr double kLabelGap = 7;  // between a label's ink and its mark's inner end

constexpr Rgb kFace{24, 33, 33};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kMakerGrey{132, 146, 146};

struct Mark {
    double angle_deg;
    const char* label;
};

constexpr std::array<Mark, 8> kMarks{{{358, "UP"},
                                      {60, "10"},
                                      {90, "TO"},
                                      {121.5, "20"},
                                      {148, "APP"},
                                      {180, "30"},
                                      {210.5, "40"},
                                      {239.5, "LDG"}}};

// Where a label's ink centre goes so that its box stays kLabelGap inside the
// mark's inner end along the mark's own direction.
Point label_centre(const Mark& mark, InkSize ink) {
    const double a = mark.angle_deg * std::numbers::pi / 180.0;
    const double reach =
        ink.width / 2 * std::abs(std::sin(a)) + ink.height / 2 * std::abs(std::cos(a));
    return polar(kDialCentre, mark.angle_deg, kMarkInner - kLabelGap - reach);
}

void draw_bezel(Canvas& layer) {
    // A turned metal ring lit from the upper left, falling in a chamfer to the
    // recessed face, which therefore catches the light on its lower right.
    draw_lit_ring(layer, kDialCentre, 140.5, kBezelRadius, {184, 184, 184}, {74, 74, 74});
    draw_lit_ring(layer, kDialCentre, kFaceRadius - 0.5, 140.5, {66, 66, 66}, {150, 150, 150});
    layer.stroke_circle(kDialCentre, kBezelRadius - 0.6, 1.2, {104, 104, 104});
}

void draw_screws(Canvas& layer) {
    const double r = 10;
    const double near = 16, far = kDialSize - 16;
    draw_screw(layer, {near, near}, r, 35);
    draw_screw(layer, {far, near}, r, 112);
    draw_screw(layer, {near, far}, r, 74);
    draw_screw(layer, {far, far}, r, 8);
}

void draw_scale(Canvas& layer, const Font& bold) {
    constexpr double kLabelSize = 17;
    for (const Mark& mark : kMarks) {
        layer.radial_bar(kDialCentre, mark.angle_deg, kMarkInner, kMarkOuter, kMarkWidth, kWhite);
        const InkSize ink = measure_text(bold, kLabelSize, mark.label);
        draw_text(layer, bold, kLabelSize, mark.label, label_centre(mark, ink), kWhite);
    }
}

void draw_legends(Canvas& layer, const Font& bold, const Font& regular) {
    draw_text(layer, bold, 19, "FLAPS", {kDialCentre.x, kDialCentre.y - 52}, kWhite);
    draw_text(layer, bold, 15, "DEG.", {kDialCentre.x, kDialCentre.y - 31}, kWhite);
    draw_text(layer, regular, 9, "MODEL FP-2", {kDialCentre.x, kDialCentre.y + 40}, kMakerGrey);
}

Bitmap8 draw_dial() {
    const Font bold = b612_bold();
    const Font regular = b612_regular();
    Canvas layer(kDialSize, kDialSize);
    draw_screws(layer);
    draw_bezel(layer);
    layer.fill_circle(kDialCentre, kFaceRadius, kFace);
    draw_scale(layer, bold);
    draw_legends(layer, bold, regular);
    // Outside the bezel and the screws is the field: pure black, keyed out.
    const RgbImage picture = key_on_field(layer, kPureBlack);
    return quantise(picture, {.pinned = {kPureBlack, kFace, kWhite}});
}

// The needle: a plain bar pointing right, its tip cut by two black corners
// of 30 pixels each, drawn pixel by pixel since it has only three colours.
constexpr int kNeedleWidth = 85;
constexpr int kNeedleHeight = 18;
constexpr Rgb kNeedleUnused{255, 255, 255};  // first palette entry, no pixel uses it
constexpr Rgb kNeedleBar{247, 247, 247};

// Black pixels at the right end of rows 0..8 (and, mirrored, rows 17..9): a
// straight cut from the top edge to the tip between rows 8 and 9.
constexpr std::array<int, 9> kTipCut{6, 6, 5, 4, 3, 3, 2, 1, 0};
static_assert(std::accumulate(kTipCut.begin(), kTipCut.end(), 0) == 30);

Bitmap8 draw_needle() {
    RgbImage needle(kNeedleWidth, kNeedleHeight, kNeedleBar);
    for (int row = 0; row < static_cast<int>(kTipCut.size()); ++row) {
        for (int i = 1; i <= kTipCut[row]; ++i) {
            needle.at(kNeedleWidth - i, row) = kPureBlack;
            needle.at(kNeedleWidth - i, kNeedleHeight - 1 - row) = kPureBlack;
        }
    }
    return quantise(
        needle, {.pinned = {kNeedleUnused, kNeedleBar, kPureBlack}, .entries = 3, .max_blends = 0});
}

std::vector<ArtworkBitmap> draw_flap_artwork() {
    return {{0x1000, draw_dial()}, {0x2000, draw_needle()}};
}

const ArtworkRegistration registration("flaps", draw_flap_artwork);

}  // namespace
