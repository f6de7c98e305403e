#include "host/error.h"

#include <cstdio>

namespace gaugehost {

void fail(const std::string& file, const std::string& what) {
    throw HostError(file.empty() ? what : file + ": " + what);
}

std::string hex32(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

}  // namespace gaugehost
