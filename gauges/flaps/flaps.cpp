// dunmo.flaps: the flap position indicator. One needle over an unevenly
// marked dial; the needle's table maps flap units to the dial's marks, and
// Install tells the simulator once more, at its end, that flaps are shown.

#include "framework/gauge_records.h"
#include "framework/gauge_routines.h"
#include "framework/host_table.h"

namespace {

constexpr int32_t kFlapPositionToken = 329;
constexpr uint32_t kFlapsShownEvent = 0x100E0;
constexpr uint32_t kFlapsShownValue = 8;

// Variable 329 counts 234 per flap unit; the dial reads 0 (UP) .. 70 (LDG).
double GAUGE_STDCALL flap_position(SimVar* var) { return var->value / 234.0; }

void send_flaps_shown() {
    call_host<&HostServices::SendKeyEvent>(kFlapsShownEvent, kFlapsShownValue);
}

// Shared by both elements.
constinit const FailureRecord flap_failures[] = {
    {.failure_key = 1, .failure_action = 2},
    kFailureListEnd,
};

// Rows ascend by value; seen from the dial centre (152, 152) each point lies
// clockwise of the one before: UP, 10, TO, 20, APP, 30, 40, LDG, then 100,
// which has no mark of its own. Writable: the host owns the rows' host_words.
constinit NonlinearityPoint flap_scale[9] = {
    {.point = {147, 14}, .value = 0.0},   {.point = {269, 72}, .value = 10.0},
    {.point = {289, 148}, .value = 20.0}, {.point = {267, 224}, .value = 30.0},
    {.point = {229, 275}, .value = 40.0}, {.point = {153, 292}, .value = 50.0},
    {.point = {77, 273}, .value = 60.0},  {.point = {29, 222}, .value = 70.0},
    {.point = {29, 200}, .value = 100.0},
};

// The chain is background -> needle; the needle comes first here only
// because the background names it.
constinit NeedleElement flap_needle = {
    .header = element_header({
        .element_type = kNeedle,
        .resource_id = 0x2000,
        .position = {152, 152},  // the dial centre
        .offset = {9, 5},        // pivot in the needle bitmap
        .gauge = &gauge_header,
        .failures = flap_failures,
        .image_flags = kImageFlag01 | kImageFlag02,
    }),
    .source = {.token = kFlapPositionToken},
    .callback = flap_position,
    .aux_point = {15, 15},
    .nonlinearity = flap_scale,
    .nonlinearity_count = 9,
    .aux_word = 2,
};

constinit ElementHeader* background_children[] = {&flap_needle.header, nullptr};

constinit StaticImageElement flap_dial = {
    .header = element_header({
        .element_type = kStaticImage,
        .resource_id = 0x1000,
        .position = {0, 0},
        .gauge = &gauge_header,
        .next_elements = background_children,
        .failures = flap_failures,
        .image_flags = kImageFlag01,
    }),
};

constinit ElementHeader* const flap_elements[] = {&flap_dial.header};

}  // namespace

constinit GaugeHeader gauge_header = gauge_header_for("dunmo.flaps", flap_elements, 80);

// One parent the size of nothing, closed at once: the gauge takes no clicks.
constinit const MouseRect gauge_mouse_rects[] = {
    {.rect_type = kMouseParent},
    kMouseRectEndOfParent,
    kMouseRectEndOfList,
};

void (*const gauge_after_install)() = send_flaps_shown;
