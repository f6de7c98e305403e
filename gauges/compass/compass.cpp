// kestrav_compass: the strip compass. A heading scale printed on a long
// strip slides behind a 75 x 30 window whose fixed lubber line, window
// column 37, stands over the heading that variable 83 reports. No knobs.

#include "framework/gauge_records.h"
#include "framework/gauge_routines.h"

namespace {

constexpr int32_t kCompassHeadingToken = 83;

// The strip reads N, 33, 30, W ... 3, N from left to right, so the heading
// runs backwards along it: the window's left edge lies over strip column
// 1.6 * (360 - heading). Both ends are in range (heading 0 shows the right
// N, 360 the left N); a heading outside 0..360, or no number at all, shows
// the left N rather than a position the strip was not drawn for.
double GAUGE_STDCALL CompassStripX(SimVar* var) {
    const double r = 360.0 - var->value;
    if (r < 0.0 || r != r) return 0.0;
    if (r > 360.0) return 0.0;
    return r;
}

// The strip is exactly as tall as its window: the vertical axis has no
// variable and no travel, and this value moves nothing.
double GAUGE_STDCALL CompassStripY(SimVar*) { return 1.0; }

// The strip's alone; the frame carries none.
constinit const FailureRecord strip_failures[] = {
    {.failure_key = 12, .failure_action = 1},
    kFailureListEnd,
};

// The chain is frame -> strip; the strip comes first here only because the
// frame names it.

// 2: the heading strip, 651 x 30, seen through the window mask 0x2003.
constinit MovingImageElement strip = moving_image(
    element_header({
        .element_type = kMovingImage,
        .resource_id = 0x2000,
        .position = {0, 0},  // the window is the whole gauge
        .gauge = &gauge_header,
        .failures = strip_failures,
        .image_flags = kImageFlag01 | kImageFlag02,
    }),
    // 0 puts the strip's left end in the window; 360 its right end, 651 - 75
    // = 576 pixels on, 1.6 per degree.
    {.token = kCompassHeadingToken, .callback = CompassStripX, .min = 0.0, .max = 360.0},
    {.callback = CompassStripY});
constinit ElementHeader* after_frame[] = {&strip.header, nullptr};

// 1: the frame, 75 x 30: the dark field and the lubber line.
constinit StaticImageElement frame = {
    .header = element_header({
        .element_type = kStaticImage,
        .resource_id = 0x1000,
        .position = {0, 0},
        .gauge = &gauge_header,
        .next_elements = after_frame,
        .image_flags = kImageFlag01,
    }),
};

constinit ElementHeader* const compass_elements[] = {&frame.header};

}  // namespace

constinit GaugeHeader gauge_header = gauge_header_for("kestrav_compass", compass_elements, 40);

// Nothing on the gauge is clickable; the top-level parent carries its help text.
constinit const MouseRect gauge_mouse_rects[] = {
    {.rect_type = kMouseParent, .help_id = 0xA50E},
    kMouseRectEndOfParent,
    kMouseRectEndOfList,
};

void (*const gauge_after_install)() = nullptr;
