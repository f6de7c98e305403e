// Kestrav_altimeter: a round altimeter of 272 x 274 pixels. One altitude
// (74) shows three ways: the long pointer turns once per 1,000 feet, the
// thousands drum rolls, the ten-thousands drum steps. The BARO window
// scrolls the barometric setting (76), held to 28.1 .. 31.5, and the orange
// marker rides the rim for a second altitude (109) on the pointer's scale.
// The knobs' halves name key events the host sends itself: the gauge has no
// mouse functions.

#include "framework/gauge_math.h"
#include "framework/gauge_records.h"
#include "framework/gauge_routines.h"

namespace {

constexpr int32_t kAltitudeToken = 74;
constexpr int32_t kBaroSettingToken = 76;
constexpr int32_t kAltitudeMarkerToken = 109;

constexpr uint32_t kBaroLeftEvent = 0x1015C;
constexpr uint32_t kBaroRightEvent = 0x1015B;
constexpr uint32_t kMarkerLeftEvent = 0x10165;
constexpr uint32_t kMarkerRightEvent = 0x10164;

constexpr double kBaroLowest = 28.1;
constexpr double kBaroHighest = 31.5;

// ---- Callbacks -------------------------------------------------------------
// The comparisons are strict and written out one by one: a value that is no
// number fails every comparison, so each callback tests for it by name
// (v != v) where it must not slip through.

// The feet within the current thousand, 0 to just under 1000: one turn of
// the dial per 1,000 feet. Negative altitudes show 0, an infinite one 1000.
// Kept out of line: the pointer and the marker share one copy.
[[gnu::noinline]] double hundreds_on_dial(double altitude) {
    const double q = altitude / 1000.0;
    const double f = q - whole_part(q);
    const double r = f * 1000.0;
    if (r > 1000.0) return 1000.0;
    if (r < 0.0 || r != r) return 0.0;
    return r;
}

double GAUGE_STDCALL PointerHundreds(SimVar* var) { return hundreds_on_dial(var->value); }

double GAUGE_STDCALL MarkerHundreds(SimVar* var) { return hundreds_on_dial(var->value); }

// The ten-thousands digit, 0 (the hatched cell) to 9; it stays at 9 from
// 99,990 feet up rather than wrapping to 0.
double GAUGE_STDCALL TenThousandsDigit(SimVar* var) {
    double q = var->value / 10000.0;
    if (q < 0.0 || q != q) {
        q = 0.0;
    } else if (q > 9.999) {
        q = 9.0;
    }
    return whole_part(q);
}

// 2 plus the thousands digit with its fraction: 2.0 shows 0 on the drum,
// 11.0 shows 9, and towards 12 the strip's last 0 rolls in.
double GAUGE_STDCALL ThousandsRoll(SimVar* var) {
    const double q = var->value / 10000.0;
    const double f = q - whole_part(q);
    const double r = f * 10.0 + 2.0;
    if (r < 2.0 || r != r) return 2.0;
    if (r > 12.0) return 12.0;
    return r;
}

// Holds the setting to the strip's labels and writes the held value back,
// but only when it had to hold it: a setting in range is left untouched.
double GAUGE_STDCALL BaroSettingClamp(SimVar* var) {
    if (var->value < kBaroLowest || var->value != var->value) {
        var->value = kBaroLowest;
    } else if (var->value > kBaroHighest) {
        var->value = kBaroHighest;
    }
    return var->value;
}

// ---- Records ---------------------------------------------------------------

// The pointer and both drums.
constinit const FailureRecord altimeter_failures[] = {
    {.failure_key = 7, .failure_action = 3},
    {.failure_key = 3, .failure_action = 1},
    kFailureListEnd,
};

// The marker and the barometric window.
constinit const FailureRecord empty_failures[] = {
    kFailureListEnd,
};

// Dial positions 36 degrees apart clockwise from the top, 118 to 120 pixels
// from the dial centre (134, 136). The last row lies two pixels left of the
// first, so 1000 stands just short of a full turn and the table rises all
// the way round. Each needle has its own copy: the host owns its rows'
// host_words.
struct HundredsScale {
    NonlinearityPoint rows[11];
};
constexpr HundredsScale kHundredsScale = {{
    {.point = {134, 16}, .value = 0.0},
    {.point = {203, 39}, .value = 100.0},
    {.point = {247, 98}, .value = 200.0},
    {.point = {247, 173}, .value = 300.0},
    {.point = {203, 232}, .value = 400.0},
    {.point = {134, 254}, .value = 500.0},
    {.point = {65, 232}, .value = 600.0},
    {.point = {21, 173}, .value = 700.0},
    {.point = {20, 98}, .value = 800.0},
    {.point = {65, 39}, .value = 900.0},
    {.point = {132, 16}, .value = 1000.0},
}};

constinit HundredsScale pointer_scale = kHundredsScale;
constinit HundredsScale marker_scale = kHundredsScale;

// The chain is dial -> baro_window -> thousands_drum -> ten_thousands_drum
// -> altitude_marker -> altitude_pointer; each record comes after the one
// it names.

// 6: the long pointer, 116 x 23, drawn pointing right; its hub's centre is
// the pivot and its tip the far end.
constinit NeedleElement altitude_pointer = {
    .header = element_header({
        .element_type = kNeedle,
        .resource_id = 0x1300,
        .position = {134, 136},  // the dial centre
        .offset = {10, 11},
        .gauge = &gauge_header,
        .failures = altimeter_failures,
        .image_flags = kImageFlag01 | kImageFlag02 | kImageFlag04,
    }),
    .source = {.token = kAltitudeToken},
    .callback = PointerHundreds,
    .aux_point = {115, 11},  // the tip
    .nonlinearity = pointer_scale.rows,
    .nonlinearity_count = 11,
};
constinit ElementHeader* after_marker[] = {&altitude_pointer.header, nullptr};

// 5: the orange marker, 13 x 19, its pivot 109 pixels left of its bitmap:
// the triangle lies 109 to 121 pixels out, over the tick ring.
constinit NeedleElement altitude_marker = {
    .header = element_header({
        .element_type = kNeedle,
        .resource_id = 0x1500,
        .position = {134, 136},
        .offset = {-109, 9},
        .gauge = &gauge_header,
        .next_elements = after_marker,
        .failures = empty_failures,
        .image_flags = kImageFlag01 | kImageFlag02 | kImageFlag04,
    }),
    .source = {.token = kAltitudeMarkerToken},
    .callback = MarkerHundreds,
    .aux_point = {12, 9},  // the middle of the triangle's outer edge
    .nonlinearity = marker_scale.rows,
    .nonlinearity_count = 11,
};
constinit ElementHeader* after_ten_thousands[] = {&altitude_marker.header, nullptr};

// A drum or scale sliding vertically behind its window; the x axis is still.
constexpr MovingImageElement vertical_strip(uint32_t resource_id, PixelPoint window,
                                            const FailureRecord* failures, ElementHeader** next,
                                            const StripAxis& y) {
    return moving_image(element_header({
                            .element_type = kMovingImage,
                            .resource_id = resource_id,
                            .position = window,  // the window's top-left corner
                            .gauge = &gauge_header,
                            .next_elements = next,
                            .failures = failures,
                            .image_flags = kImageFlag02 | kImageFlag04,
                        }),
                        kStillAxis, y);
}

// 4: the ten-thousands drum, 25 x 320 behind 25 x 28: a cell per 32.44
// pixels of travel against cells 32 apart, each within 3 of the centre line.
constinit MovingImageElement ten_thousands_drum = vertical_strip(
    0x1200, {152, 123}, altimeter_failures, after_ten_thousands,
    {.token = kAltitudeToken, .callback = TenThousandsDigit, .min = 0.0, .max = 9.0});
constinit ElementHeader* after_thousands[] = {&ten_thousands_drum.header, nullptr};

// 3: the thousands drum, 25 x 382 behind 24 x 46. Its bounds are 1.05 and
// 11.85, not its callback's 2 and 12: they line the twelve cells up with
// the window's centre line as the travel of 336 pixels maps them.
constinit MovingImageElement thousands_drum =
    vertical_strip(0x1100, {178, 113}, altimeter_failures, after_thousands,
                   {.token = kAltitudeToken, .callback = ThousandsRoll, .min = 1.05, .max = 11.85});
constinit ElementHeader* after_baro[] = {&thousands_drum.header, nullptr};

// 2: the barometric strip, 59 x 700 behind 59 x 20: 200 pixels per inch,
// so each 0.1 is one 20-pixel label.
constinit MovingImageElement baro_window =
    vertical_strip(0x1400, {46, 126}, empty_failures, after_baro,
                   {.token = kBaroSettingToken,
                    .callback = BaroSettingClamp,
                    .min = kBaroLowest,
                    .max = kBaroHighest});
constinit ElementHeader* after_dial[] = {&baro_window.header, nullptr};

// 1: the dial, 272 x 274; it carries no failure.
constinit StaticImageElement altimeter_dial = {
    .header = element_header({
        .element_type = kStaticImage,
        .resource_id = 0x1000,
        .position = {0, 0},
        .gauge = &gauge_header,
        .next_elements = after_dial,
        .image_flags = kImageFlag01 | kImageFlag04,
    }),
};

constinit ElementHeader* const altimeter_elements[] = {&altimeter_dial.header};

}  // namespace

constinit GaugeHeader gauge_header = gauge_header_for("Kestrav_altimeter", altimeter_elements, 98);

// Each knob is split down the middle: the left half sends the higher event
// of its pair (cursor 2), the right half the lower one (cursor 1). The
// halves meet at columns 31 and 237, which belong to the right halves.
constinit const MouseRect gauge_mouse_rects[] = {
    {.rect_type = kMouseParent, .help_id = 0xA400},
    {.rect_type = kMouseChild,
     .box = {0, 210, 31, 64},
     .cursor = 2,
     .mouse_flags = kMouseClickFlags,
     .event_id = kBaroLeftEvent},
    {.rect_type = kMouseChild,
     .box = {31, 210, 31, 64},
     .cursor = 1,
     .mouse_flags = kMouseClickFlags,
     .event_id = kBaroRightEvent},
    {.rect_type = kMouseChild,
     .box = {206, 210, 31, 64},
     .cursor = 2,
     .mouse_flags = kMouseClickFlags,
     .event_id = kMarkerLeftEvent},
    {.rect_type = kMouseChild,
     .box = {237, 210, 31, 64},
     .cursor = 1,
     .mouse_flags = kMouseClickFlags,
     .event_id = kMarkerRightEvent},
    kMouseRectEndOfParent,
    kMouseRectEndOfList,
};

void (*const gauge_after_install)() = nullptr;
