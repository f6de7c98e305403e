// Pieces that several instrument faces share.
#pragma once

#include "art/canvas.h"
#include "art/image.h"

namespace gaugeart {

// A slotted, domed screw head lit from the upper left, `radius` pixels, its
// slot turned `slot_angle_deg` from upright. Every colour is a mid or dark
// grey: none of it is pure black, so the host keeps the whole head.
void draw_screw(Canvas& canvas, Point centre, double radius, double slot_angle_deg);

// A flat ring shaded by a linear light from the upper left: `light` at the
// top-left edge, `shade` at the bottom-right.
void draw_lit_ring(Canvas& canvas, Point centre, double inner_radius, double outer_radius,
                   Rgb light, Rgb shade);

}  // namespace gaugeart
