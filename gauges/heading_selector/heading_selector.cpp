// QUARVEL_HDG_SEL: the heading selector. A fixed compass rose with two
// pointers turning about one pivot: the single-line pointer shows the
// selected heading (107), the double-line pointer the heading (81). The SEL
// knob turns with the selected heading, and its halves step it.

#include "framework/gauge_records.h"
#include "framework/gauge_routines.h"
#include "framework/host_table.h"

namespace {

constexpr int32_t kSelectedHeadingToken = 107;
constexpr int32_t kHeadingToken = 81;
constexpr uint32_t kKnobLeftEvent = 0x10158;
constexpr uint32_t kKnobRightEvent = 0x10157;

// Every bitmap here is drawn as it stands at heading 90 (pointers towards E,
// SEL upright); the host turns it clockwise by the result in degrees, so
// heading h points at h on the rose. Nothing is clamped or wrapped.
double GAUGE_STDCALL HeadingPointerAngle(SimVar* var) { return var->value - 90.0; }

int32_t GAUGE_STDCALL KnobLeftClick(uint32_t, uint32_t) {
    call_host<&HostServices::SendKeyEvent>(kKnobLeftEvent, 0u);
    return 0;
}

int32_t GAUGE_STDCALL KnobRightClick(uint32_t, uint32_t) {
    call_host<&HostServices::SendKeyEvent>(kKnobRightEvent, 0u);
    return 0;
}

// Named by all four elements.
constinit const FailureRecord heading_failures[] = {
    {.failure_key = 1, .failure_action = 2},
    kFailureListEnd,
};

constexpr ElementHeader needle_header(uint32_t resource_id, PixelPoint position, PixelPoint pivot,
                                      ElementHeader** next) {
    return element_header({
        .element_type = kNeedle,
        .resource_id = resource_id,
        .position = position,
        .offset = pivot,
        .gauge = &gauge_header,
        .next_elements = next,
        .failures = heading_failures,
        .image_flags = kImageFlag01 | kImageFlag02,
    });
}

constexpr NeedleElement heading_needle(ElementHeader header, int32_t token) {
    return NeedleElement{
        .header = header,
        .source = {.token = token},
        .callback = HeadingPointerAngle,
        .aux_point = {15, 15},
    };
}

// The chain is background -> knob -> single-line -> double-line pointer;
// each record comes after the one it names.

// 4: the double-line pointer, 201 x 34, pivot midway between its lines.
constinit NeedleElement double_line_pointer =
    heading_needle(needle_header(0x1000, {152, 152}, {100, 17}, nullptr), kHeadingToken);
constinit ElementHeader* after_single_line[] = {&double_line_pointer.header, nullptr};

// 3: the single-line pointer, 201 x 8, pivot the bar's middle.
constinit NeedleElement single_line_pointer = heading_needle(
    needle_header(0x1500, {152, 152}, {100, 4}, after_single_line), kSelectedHeadingToken);
constinit ElementHeader* after_knob[] = {&single_line_pointer.header, nullptr};

// 2: the knob picture, 56 x 56, turning about its centre over the painted knob.
constinit NeedleElement knob =
    heading_needle(needle_header(0x2000, {36, 274}, {28, 28}, after_knob), kSelectedHeadingToken);
constinit ElementHeader* after_background[] = {&knob.header, nullptr};

// 1: the face, 307 x 311.
constinit StaticImageElement face = {
    .header = element_header({
        .element_type = kStaticImage,
        .resource_id = 0x00FF,
        .position = {0, 0},
        .gauge = &gauge_header,
        .next_elements = after_background,
        .failures = heading_failures,
        .image_flags = kImageFlag01,
    }),
};

constinit ElementHeader* const heading_elements[] = {&face.header};

}  // namespace

constinit GaugeHeader gauge_header = gauge_header_for("QUARVEL_HDG_SEL", heading_elements, 100);

// The knob parent groups its two halves, whose boxes are knob-relative:
// face x 2..31 and 33..62, y 242..301; face column 32 belongs to neither.
constinit const MouseRect gauge_mouse_rects[] = {
    {.rect_type = kMouseParent},
    {.rect_type = kMouseParent, .box = {1, 241, 60, 60}, .help_id = 0xA02D},
    {.rect_type = kMouseChild,
     .box = {1, 1, 30, 60},
     .cursor = 1,
     .mouse_flags = kMouseClickFlags,
     .function = KnobLeftClick},
    {.rect_type = kMouseChild,
     .box = {32, 1, 30, 60},
     .cursor = 2,
     .mouse_flags = kMouseClickFlags,
     .function = KnobRightClick},
    kMouseRectEndOfParent,
    kMouseRectEndOfParent,
    kMouseRectEndOfList,
};

void (*const gauge_after_install)() = nullptr;
