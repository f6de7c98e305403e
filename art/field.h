// Turning a picture drawn on a transparent canvas into one on the pure black
// field that the host keys out.
//
// The host treats exactly (0, 0, 0) as see-through and everything else as
// solid. An antialiased edge against the field would leave a rim of dark,
// solid pixels around every shape, so the edge is cut at a coverage
// threshold: pixels less covered than that become field, the others are
// blended with a matte colour, normally what the shape will lie over
// (the dial under a pointer). A drawn pixel is never allowed to come out as
// pure black; it is lifted to kKeyFloor instead.
#pragma once

#include "art/canvas.h"
#include "art/image.h"

namespace gaugeart {

// What a covered pixel becomes if its blend would be pure black. Not (1, 1, 1),
// which marks the window of a window mask.
inline constexpr Rgb kKeyFloor{2, 2, 2};

// `keep_coverage` in (0, 1]: the least alpha, as a fraction of 255, that a
// pixel needs to stay part of the picture.
RgbImage key_on_field(const Canvas& layer, Rgb matte, double keep_coverage = 0.5);

}  // namespace gaugeart
