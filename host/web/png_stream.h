// A frame as PNG bytes in memory, for sending rather than writing to a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/render/frame.h"

namespace gaugehost {

// A channel premultiplied by its coverage, as straight alpha holds it.
inline uint8_t unpremultiplied(uint8_t channel, uint8_t coverage) {
    if (coverage == 255) return channel;
    if (coverage == 0) return 0;
    const uint32_t straight = (uint32_t{channel} * 255 + coverage / 2) / coverage;
    return uint8_t(straight < 255 ? straight : 255);
}

// Each pixel scale x scale times (1 to 16), 8 bits a channel, deflated
// by zlib. With `coverage` (one byte per frame pixel, as
// GaugeRenderer::coverage gives it: the frame's colours premultiplied by it),
// the PNG carries it as alpha, the colours divided back out; without, it is
// opaque RGB. Throws HostError on an empty frame or a coverage of the wrong
// size.
std::string encode_png(const Frame& frame, uint32_t scale,
                       const std::vector<uint8_t>& coverage = {});

}  // namespace gaugehost
