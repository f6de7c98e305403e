// The mouse list drawn over a gauge's picture, so a panel builder sees what
// is clickable: each child outlined, children with cursor 1 in cyan and
// cursor 2 in magenta (a knob's two halves), other children yellow, parent
// boxes dashed white. Lines are one pixel of the frame wide.
#pragma once

#include "host/mouse/mouse_list.h"
#include "host/render/frame.h"

namespace gaugehost::cli {

// `factor`: frame pixels per gauge pixel (the --scale or --width factor).
void draw_mouse_areas(Frame& frame, const MouseTree& mouse, double factor);

}  // namespace gaugehost::cli
