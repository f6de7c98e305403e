// One colour as the host handles it everywhere: a bitmap's palette entry, a
// pixel of a drawn frame. 8 bits a channel, no alpha.
#pragma once

#include <cstdint>

namespace gaugehost {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

}  // namespace gaugehost
