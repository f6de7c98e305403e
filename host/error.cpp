/*
 * Throws host errors with the file name in front and formats the hex numbers in messages.
 */
#include "host/error.h"

#include <cstdio>

namespace gaugehost {

void fail(const std::string& file, const std::string& what, FaultKind fault) {
    throw HostError(file.empty() ? what : file + ": " + what, fault);
}

std::string hex32(uint64_t value, int digits, HexCase letters) {
    // Sixteen digits, "0x" and the terminator take 19 bytes; a padded width up to 21 fits.
    char text[24];
    std::snprintf(text, sizeof text, letters == HexCase::kUpper ? "0x%0*llX" : "0x%0*llx", digits,
                  static_cast<unsigned long long>(value));
    return text;
}

}  // namespace gaugehost
