// A frame as PNG bytes in memory, for sending rather than writing to a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/render/frame.h"

namespace gaugehost {

// Each pixel scale x scale times (1 to 16), 8 bits a channel, deflated
// by zlib. With `coverage` (one byte per frame pixel, as
// GaugeRenderer::coverage gives it: the frame's colours premultiplied by it),
// the PNG carries it as alpha, the colours divided back out; without, it is
// opaque RGB. Throws HostError on an empty frame or a coverage of the wrong
// size.
std::string encode_png(const Frame& frame, uint32_t scale,
                       const std::vector<uint8_t>& coverage = {});

}  // namespace gaugehost
