// A frame as PNG bytes in memory, for sending rather than writing to a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/render/frame.h"

namespace gaugehost {

// Each pixel scale x scale times (1 to 16), 8 bits a channel, deflated
// by zlib. With `clear` (one byte per
// frame pixel, or empty), pixels marked 1 are fully transparent and the PNG
// carries alpha; without, it is opaque RGB. Throws HostError on an empty
// frame or a mask of the wrong size.
std::string encode_png(const Frame& frame, uint32_t scale, const std::vector<uint8_t>& clear = {});

}  // namespace gaugehost
