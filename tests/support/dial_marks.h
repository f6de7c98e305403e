// Finding a dial's painted marks in its bitmap: walk a circle about the dial
// centre and report where runs of mark-coloured pixels lie, as compass
// directions. Scale checks then compare these with the marks the gauge's
// needle or strip is laid out for.
#pragma once

#include <functional>
#include <vector>

#include "host/pe/pe_image.h"

namespace testdials {

// Directions (degrees clockwise from straight up, in [0, 360)) of the
// centres of the runs of pixels for which `is_mark` holds along the circle
// of `radius` about (cx, cy), in bitmap pixel coordinates (pixel (x, y)
// covers x .. x + 1). The circle is sampled every 0.05 degrees; a run that
// spans 0 is reported once.
std::vector<double> marks_around(const gaugehost::DibBitmap& bitmap, double cx, double cy,
                                 double radius, const std::function<bool(gaugehost::Rgb)>& is_mark);

// Light enough to be a white mark on a dark face.
inline bool is_light(gaugehost::Rgb c) { return c.r + c.g + c.b > 3 * 128; }

}  // namespace testdials
