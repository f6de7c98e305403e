// An animated GIF from a run of frames of one size: one global palette of
// at most 256 colours for the whole animation, chosen by the art kit's
// palette code over every frame together, so a flat face keeps one colour
// from frame to frame and nothing is dithered. Loops for ever.
//
// The frames are asked for twice, one at a time: once to count their
// colours, once to write them; so an animation of any length holds one
// frame (and the one before it) at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/render/frame.h"

namespace gaugehost::cli {

// Distinct colours the frames may hold together (not counting none): past
// it the palette's count would outgrow any sensible memory.
inline constexpr size_t kMaxGifColours = size_t{1} << 20;

// `count` frames, frame_at(0) .. frame_at(count - 1), each shown for
// `delay_cs` hundredths of a second; frame_at should give the same frame
// both times it is asked (a colour it did not give the first time is drawn
// as the nearest in the palette). Throws HostError when the frames differ in
// size, there are none, or they hold over kMaxGifColours colours.
std::vector<uint8_t> encode_gif(size_t count, int delay_cs,
                                const std::function<Frame(size_t)>& frame_at);

}  // namespace gaugehost::cli
