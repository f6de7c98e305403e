// The x87 80-bit extended format as Unicorn hands over a register (8 bytes
// of significand with an explicit integer bit, then 2 bytes of sign and
// exponent, both little-endian), and its conversions to and from double.
#pragma once

#include <array>
#include <cstdint>

namespace gaugehost {

using Extended = std::array<uint8_t, 10>;

// Rounds to nearest, ties to even, as the FPU's `fstp qword` does with all
// exceptions masked: too large gives infinity, too small a subnormal or zero,
// a NaN keeps the top of its payload and becomes quiet, and the encodings
// the FPU refuses (unnormals, pseudo-infinities, pseudo-NaNs) give the
// default NaN.
double extended_to_double(const Extended& value);

// Exact: every double is an extended value.
Extended double_to_extended(double value);

}  // namespace gaugehost
