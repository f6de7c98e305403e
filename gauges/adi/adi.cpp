// Zantrel.ADI: the attitude director indicator. A pitch-and-bank ball seen
// through a disc-shaped window whose hole keeps the background's aircraft
// symbol in sight, and a bank pointer over it. Pitch (77) moves the ball up
// and down, held to the reach of its artwork; bank (79) turns the ball one
// way and the pointer the other.

#include "framework/gauge_records.h"
#include "framework/gauge_routines.h"

namespace {

constexpr int32_t kPitchToken = 77;
constexpr int32_t kBankToken = 79;

// The ball has 127 rows above its anchor and 128 below; 43 units at 2.7
// pixels each leaves about 11 of them beyond the anchor at either limit.
constexpr double kPitchLimit = 43.0;

// Holds pitch to -43 .. 43. Anything that is not a number goes to the lower
// limit, so the ball always stands somewhere its artwork covers. Writes
// nothing back.
double GAUGE_STDCALL BallPitchClamp(SimVar* var) {
    const double v = var->value;
    if (v > kPitchLimit) return kPitchLimit;
    if (v < -kPitchLimit || v != v) return -kPitchLimit;
    return v;
}

// Named by all three elements.
constinit const FailureRecord adi_failures[] = {
    {.failure_key = 8},
    kFailureListEnd,
};

// The chain is background -> ball -> bank pointer; each record comes after
// the one it names.

// 3: the bank pointer, 11 x 21, drawn pointing up with its pivot 100 pixels
// below the apex row; it takes the bank in degrees, clockwise.
constinit NeedleElement bank_pointer = {
    .header = element_header({
        .element_type = kNeedle,
        .resource_id = 0x1200,
        .position = {126, 133},  // the middle of the symbol's ring
        .offset = {7, 100},
        .gauge = &gauge_header,
        .failures = adi_failures,
        .image_flags = kImageFlag01 | kImageFlag02 | kImageFlag04,
    }),
    .source = {.token = kBankToken},
    .aux_point = {30, 133},
};
constinit ElementHeader* after_ball[] = {&bank_pointer.header, nullptr};

// 2: the ball, 256 x 256, laid pixel for pixel over its window mask 0x2003
// at (0, 0) when level. It never moves sideways; it turns against the bank.
constinit SpriteElement ball = {
    .header = element_header({
        .element_type = kSprite,
        .resource_id = 0x2000,
        .position = {0, 0},
        .offset = {125, 127},  // turning point, just above the horizon line
        .gauge = &gauge_header,
        .next_elements = after_ball,
        .failures = adi_failures,
        .image_flags = kImageFlag01 | kImageFlag04,
    }),
    .scale_x = 1.0,
    .source_y = {.token = kPitchToken},
    .callback_y = BallPitchClamp,
    .scale_y = 2.7,  // pixels per pitch unit; the ladder itself is drawn at 2.8
    .source_turn = {.token = kBankToken},
    .scale_turn = -1.0,
    .image_factor_x = 0.45f,
    .image_factor_y = 0.45f,
    .aux_word_1 = 74,
    .aux_word_2 = 86,
};
constinit ElementHeader* after_background[] = {&ball.header, nullptr};

// 1: the face, 256 x 256, with the fixed aircraft symbol.
constinit StaticImageElement face = {
    .header = element_header({
        .element_type = kStaticImage,
        .resource_id = 0x1000,
        .position = {0, 0},
        .gauge = &gauge_header,
        .next_elements = after_background,
        .failures = adi_failures,
        .image_flags = kImageFlag01 | kImageFlag04 | kImageFlag10,
    }),
};

// One entry and nothing after it: the routines read entry 0 only.
constinit ElementHeader* const adi_elements[] = {&face.header};

}  // namespace

constinit GaugeHeader gauge_header = gauge_header_for("Zantrel.ADI", adi_elements, 256);

// No clickable area; the whole gauge carries its help text.
constinit const MouseRect gauge_mouse_rects[] = {
    {.rect_type = kMouseParent, .help_id = 0xA004},
    kMouseRectEndOfParent,
    kMouseRectEndOfList,
};

void (*const gauge_after_install)() = nullptr;
