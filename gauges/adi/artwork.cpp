// Artwork of the attitude director indicator: the face (0x1000), the ball
// (0x2000), the ball's window mask (0x2003) and the bank pointer (0x1200).
//
// Face, ball and mask are all 256 x 256 and lie over one another pixel for
// pixel when the ball is level. The ball's window is the disc x 28..227,
// y 28..227 of the mask, less a hole shaped like the face's aircraft symbol,
// so the symbol drawn on the face stays in sight over the moving ball. The
// bank scale is painted on the mask, around the window; the bank pointer
// turns about the symbol's ring, just inside it.
//
// Everything whose place the records or the window depend on is set pixel
// by pixel; only the symbol's struts and the ladder's digits are drawn
// antialiased.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "art/canvas.h"
#include "art/lettering.h"
#include "art/palette.h"
#include "art/tool/artwork_registry.h"

namespace {

using namespace gaugeart;

constexpr int kSize = 256;

// ---- Colours -----------------------------------------------------------------

constexpr Rgb kWindow{1, 1, 1};  // the mask's window
constexpr Rgb kFaceDisc{16, 16, 16};
constexpr Rgb kSymbolWhite{238, 238, 238};  // fixed pointer, aircraft symbol, bank pointer
constexpr Rgb kBankScale{230, 131, 82};
constexpr Rgb kSky{130, 130, 130};
constexpr Rgb kHorizon{231, 231, 231};  // also the centre line and the ground's marks
constexpr Rgb kGround{8, 8, 8};
constexpr Rgb kSkyMark{24, 24, 24};  // the sky's marks and the centre line's edges

// ---- Geometry ----------------------------------------------------------------

// Distance of a pixel's centre from a point given in pixel edges (Cairo's
// coordinates: pixel (x, y) covers [x, x + 1) x [y, y + 1)).
double centre_distance(int x, int y, double cx, double cy) {
    return std::hypot(x + 0.5 - cx, y + 0.5 - cy);
}

// The face's disc spans x 18..236, y 20..238; the window x 28..227, y 28..227.
bool on_face_disc(int x, int y) { return centre_distance(x, y, 127.5, 129.5) < 109.5; }
bool in_window_disc(int x, int y) { return centre_distance(x, y, 128.0, 128.0) < 100.0; }

// ---- Face --------------------------------------------------------------------

// The fixed pointer at the top of the disc: rows from, to and its width,
// centred on columns 127 and 128.
struct PointerStep {
    int first_row, last_row, width;
};
constexpr std::array<PointerStep, 5> kTopPointer{{
    {47, 50, 2},
    {51, 56, 4},
    {57, 62, 6},
    {63, 68, 8},
    {69, 72, 10},
}};

// The aircraft symbol, symmetric about column 127: two wing bars, rows
// 127..133 with round ends, x 58..104 and 150..196; a ring x 122..132,
// rows 127..136, open only at (127, 132); and a V strut under each bar.
constexpr double kSymbolAxis = 127.5;  // mirror line, in pixel edges
constexpr double kBarMidRow = 130.5;
constexpr double kBarRadius = 3.5;
constexpr double kBarLeftEnd = 58 + kBarRadius, kBarInnerEnd = 105 - kBarRadius;

double mirrored(double x) { return 2 * kSymbolAxis - x; }

bool on_wing_bar(int x, int y) {
    const double px = std::min(x + 0.5, mirrored(x + 0.5));  // fold onto the left bar
    const double along = std::clamp(px, kBarLeftEnd, kBarInnerEnd);
    return std::hypot(px - along, y + 0.5 - kBarMidRow) < kBarRadius;
}

bool on_ring(int x, int y) {
    if (x == 127 && y == 132) return false;
    const double dx = (x + 0.5 - kSymbolAxis) / 5.5, dy = (y + 0.5 - 132.0) / 5.0;
    return dx * dx + dy * dy < 1.0;
}

// The left strut, from under the bar down to row 150 and up to the ring;
// the right one is its mirror image.
constexpr std::array<Point, 3> kStrut{{{95.0, 133.0}, {110.0, 149.9}, {122.6, 135.4}}};
constexpr double kStrutWidth = 2.2;

void draw_struts(Canvas& face) {
    cairo_t* cr = face.context();
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, kSize, 151);  // nothing below row 150
    cairo_clip(cr);
    cairo_set_line_width(cr, kStrutWidth);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    set_source(cr, kSymbolWhite);
    for (bool right : {false, true}) {
        cairo_new_path(cr);
        for (size_t i = 0; i < kStrut.size(); ++i) {
            const double x = right ? mirrored(kStrut[i].x) : kStrut[i].x;
            if (i == 0)
                cairo_move_to(cr, x, kStrut[i].y);
            else
                cairo_line_to(cr, x, kStrut[i].y);
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

RgbImage face_picture() {
    Canvas canvas(kSize, kSize);
    canvas.fill(kPureBlack);
    draw_struts(canvas);
    RgbImage face = canvas.to_rgb();
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            Rgb& pixel = face.at(x, y);
            if (!on_face_disc(x, y)) {
                pixel = kPureBlack;
                continue;
            }
            // The struts were drawn over black; lay them over the disc.
            const double coverage = pixel.r / double(kSymbolWhite.r);
            auto blend = [&](uint8_t ink, uint8_t disc) {
                return static_cast<uint8_t>(std::lround(disc + coverage * (ink - disc)));
            };
            pixel = {blend(kSymbolWhite.r, kFaceDisc.r), blend(kSymbolWhite.g, kFaceDisc.g),
                     blend(kSymbolWhite.b, kFaceDisc.b)};
            if (on_wing_bar(x, y) || on_ring(x, y)) pixel = kSymbolWhite;
        }
    }
    // The ring's one open pixel stays open, whatever the struts left there.
    face.at(127, 132) = kFaceDisc;
    for (const PointerStep& step : kTopPointer) {
        for (int y = step.first_row; y <= step.last_row; ++y) {
            for (int x = 128 - step.width / 2; x < 128 + step.width / 2; ++x)
                face.at(x, y) = kSymbolWhite;
        }
    }
    return face;
}

// ---- Ball --------------------------------------------------------------------

// Rows: sky 0..127, horizon 128..129, ground 130..255. The ladder's marks
// lie 2.8 pixels per unit from row 128, one every 2.5 units (7 rows), two
// rows each; the 10, 20, 30 and 40 marks start on rows 100, 72, 44, 16 above
// the horizon and 156, 184, 212, 240 below it.
constexpr int kHorizonRow = 128;
constexpr int kGroundRow = 130;
constexpr int kMarkStep = 7;
constexpr int kMarksEachWay = 16;  // 2.5 .. 40 units
constexpr double kLabelSize = 10.5;
constexpr int kLabelGap = 3;  // between a long mark's end and its label's ink

// Columns a mark covers on its left, counted from the centre line's left
// column 127; the right half is the mirror image (column c <-> 255 - c).
int mark_reach(int step) {
    if (step % 4 == 0) return 11;  // every 10 units
    if (step % 2 == 0) return 6;   // odd multiples of 5
    return 3;                      // odd multiples of 2.5
}

void draw_ladder_labels(Canvas& canvas, const Font& font) {
    for (int step = 4; step <= kMarksEachWay; step += 4) {
        const std::string label = std::to_string(step / 4 * 10);
        const InkSize ink = measure_text(font, kLabelSize, label);
        const double left_centre = 127 - mark_reach(step) - kLabelGap - ink.width / 2;
        for (int sign : {-1, 1}) {
            const int top_row = kHorizonRow + sign * kMarkStep * step;
            // Dark in the sky, white on the ground. Never pure black: the
            // ball's black is keyed out, and the face's fixed pointer would
            // show through a digit turned over it.
            const Rgb ink_colour = sign < 0 ? kSkyMark : kHorizon;
            for (double x : {left_centre, 256 - left_centre})
                draw_text(canvas, font, kLabelSize, label, {x, top_row + 1.0}, ink_colour);
        }
    }
}

void set_mirrored(RgbImage& ball, int x, int y, Rgb colour) {
    ball.at(x, y) = colour;
    ball.at(255 - x, y) = colour;
}

RgbImage ball_picture() {
    Canvas canvas(kSize, kSize);
    canvas.fill_rect(0, 0, kSize, kHorizonRow, kSky);
    canvas.fill_rect(0, kHorizonRow, kSize, kGroundRow - kHorizonRow, kHorizon);
    canvas.fill_rect(0, kGroundRow, kSize, kSize - kGroundRow, kGround);
    draw_ladder_labels(canvas, b612_bold());
    RgbImage ball = canvas.to_rgb();

    for (int step = 1; step <= kMarksEachWay; ++step) {
        const int reach = mark_reach(step);
        for (int sign : {-1, 1}) {
            const int top_row = kHorizonRow + sign * kMarkStep * step;
            const Rgb colour = sign < 0 ? kSkyMark : kHorizon;
            for (int y = top_row; y <= top_row + 1; ++y) {
                for (int x = 127 - reach; x < 127; ++x) set_mirrored(ball, x, y, colour);
            }
        }
    }
    // The arrowhead at the top of the centre line, rows 1..11.
    for (int y = 1; y <= 11; ++y) {
        for (int x = 126 - (y + 1) / 2; x <= 126; ++x) set_mirrored(ball, x, y, kSkyMark);
    }
    // The V at its bottom, rows 244..254, meeting the line at row 254.
    for (int y = 244; y <= 254; ++y) {
        const int x = 127 - (254 - y);
        set_mirrored(ball, x, y, kHorizon);
        set_mirrored(ball, x - 1, y, kHorizon);
    }
    // The centre line, edged in the sky; row 0 carries only its two dark pixels.
    for (int y = 1; y < kSize; ++y) {
        set_mirrored(ball, 127, y, kHorizon);
        if (y < kHorizonRow) set_mirrored(ball, 126, y, kSkyMark);
    }
    for (int x = 0; x < kSize; ++x) ball.at(x, 0) = kSky;
    set_mirrored(ball, 127, 0, kSkyMark);
    return ball;
}

// ---- Window mask ---------------------------------------------------------------

// Marks of the bank scale, about the window's centre (128, 128) in pixel
// edges, in degrees either side of the top, from radius 100 outwards.
struct ScaleMark {
    double angle_deg, outer_radius;
};
constexpr std::array<ScaleMark, 4> kScaleMarks{{{10, 116}, {20, 116}, {30, 121}, {60, 121}}};
constexpr double kScaleMarkHalfWidth = 1.5;
constexpr double kWedgeInner = 101, kWedgeOuter = 121, kWedgeHalfBase = 7;

bool on_scale_mark(int x, int y) {
    const double dx = x + 0.5 - 128.0, dy = y + 0.5 - 128.0;
    for (const ScaleMark& mark : kScaleMarks) {
        for (int side : {-1, 1}) {
            const double a = side * mark.angle_deg * std::numbers::pi / 180.0;
            const double along = dx * std::sin(a) - dy * std::cos(a);
            const double across = dx * std::cos(a) + dy * std::sin(a);
            if (along >= 99 && along <= mark.outer_radius &&
                std::abs(across) <= kScaleMarkHalfWidth)
                return true;
        }
    }
    return false;
}

bool on_wedge(int x, int y) {
    const double across = x + 0.5 - 128.0, along = 128.0 - (y + 0.5);
    if (along < kWedgeInner || along > kWedgeOuter) return false;
    return std::abs(across) <= (along - kWedgeInner) * kWedgeHalfBase / (kWedgeOuter - kWedgeInner);
}

bool on_level_square(int x, int y) {
    return y >= 127 && y <= 133 && ((x >= 22 && x <= 27) || (x >= 228 && x <= 233));
}

// The hole: every pixel of the face's symbol and its neighbours, within
// x 57..195, rows 127..150.
bool in_symbol_hole(const RgbImage& face, int x, int y) {
    if (x < 57 || x > 195 || y < 127 || y > 150) return false;
    for (int ny = y - 1; ny <= y + 1; ++ny) {
        for (int nx = x - 1; nx <= x + 1; ++nx) {
            if (ny >= 120 && !(face.at(nx, ny) == kFaceDisc)) return true;
        }
    }
    return false;
}

RgbImage mask_picture(const RgbImage& face) {
    RgbImage mask(kSize, kSize, kPureBlack);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            Rgb& pixel = mask.at(x, y);
            if (in_window_disc(x, y)) {
                pixel = in_symbol_hole(face, x, y) ? kPureBlack : kWindow;
            } else if (on_wedge(x, y) || on_level_square(x, y) ||
                       (on_scale_mark(x, y) && centre_distance(x, y, 128, 128) >= 100)) {
                pixel = kBankScale;
            }
        }
    }
    return mask;
}

// ---- Bank pointer ----------------------------------------------------------------

constexpr int kPointerWidth = 11, kPointerHeight = 21;

RgbImage bank_pointer_picture() {
    RgbImage pointer(kPointerWidth, kPointerHeight, kPureBlack);
    for (int y = 0; y < kPointerHeight; ++y) {
        // One pixel at the apex (column 5), the full width from row 17 down.
        const int half = std::min(5, (y + 1) * 5 / 18);
        for (int x = 5 - half; x <= 5 + half; ++x) pointer.at(x, y) = kSymbolWhite;
    }
    return pointer;
}

std::vector<ArtworkBitmap> draw_adi_artwork() {
    const RgbImage face = face_picture();
    return {
        {0x1000, quantise(face, {.pinned = {kPureBlack, kFaceDisc, kSymbolWhite}})},
        {0x2000,
         quantise(ball_picture(), {.pinned = {kSky, kHorizon, kGround, kSkyMark}, .entries = 13})},
        {0x2003, quantise(mask_picture(face),
                          {.pinned = {kPureBlack, kWindow, kBankScale}, .max_blends = 0})},
        {0x1200,
         quantise(bank_pointer_picture(), {.pinned = {kPureBlack, kSymbolWhite}, .max_blends = 0})},
    };
}

const ArtworkRegistration registration("adi", draw_adi_artwork);

}  // namespace
