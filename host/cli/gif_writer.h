// An animated GIF from a run of frames of one size: one global palette of
// at most 256 colours for the whole animation, chosen by the art kit's
// palette code over every frame together, so a flat face keeps one colour
// from frame to frame and nothing is dithered. Loops for ever.
#pragma once

#include <cstdint>
#include <vector>

#include "host/render/frame.h"

namespace gaugehost::cli {

// `delay_cs`: hundredths of a second each frame shows. Throws HostError
// when the frames differ in size or there are none.
std::vector<uint8_t> encode_gif(const std::vector<Frame>& frames, int delay_cs);

}  // namespace gaugehost::cli
