// The x87 unit as the host sees it: the 80-bit extended format as Unicorn
// hands over a register (8 bytes of significand with an explicit integer
// bit, then 2 bytes of sign and exponent, both little-endian), its
// conversions to and from double, and the two stack operations a call
// across the boundary needs: a host function pushing its double result, and
// the host reading the one a guest function left in ST0.
#pragma once

#include <array>
#include <cstdint>

struct uc_struct;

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

// Pushes `value` on the engine's x87 stack as `fld` would: TOP moves down
// and the new top turns valid.
void push_st0(uc_struct* uc, double value);

// ST0 (the register at the top of the stack, not physical register 0) as a
// double; a quiet NaN when the stack is empty.
double read_st0(uc_struct* uc);

}  // namespace gaugehost
