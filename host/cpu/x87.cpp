/*
 * Converts between double and the 80-bit register format with integer arithmetic, and passes
 * doubles through the emulated x87 stack in that format. extended_to_double sorts out the special
 * encodings first, then normalises and leaves the rounding to shift_right_rounded. push_st0 and
 * read_st0 find the top register from TOP in the status word, and set or test its two bits in the
 * tag word.
 */
#include "host/cpu/x87.h"

#include <unicorn/unicorn.h>

#include <bit>
#include <cstring>

namespace gaugehost {
namespace {

constexpr uint64_t kSignBit = uint64_t{1} << 63;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;
constexpr uint64_t kInfinity = uint64_t{0x7FF} << 52;
constexpr uint64_t kQuietBit = uint64_t{1} << 51;
constexpr uint64_t kDefaultNan = 0xFFF8000000000000;  // the FPU's "real indefinite"
constexpr uint64_t kEmptyStackNan = 0x7FF8000000000000;
constexpr unsigned kTopShift = 11;  // FPSW bits 11-13: TOP, the physical register of ST0
constexpr uint16_t kTopMask = 0x3800;
constexpr unsigned kTagEmpty = 3;  // two tag bits a register
constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;

// m / 2^shift, rounded to nearest, ties to even.
uint64_t shift_right_rounded(uint64_t m, int shift) {
    // The shifts below need 1 to 63: shifting a 64-bit value by 64 is undefined, and 0 would make
    // half shift by -1.
    if (shift == 0) return m;
    if (shift > 64) return 0;  // below half of the last place
    // Half is 2^63 here and the quotient 0 is even, so a tie gives 0 and only more than half gives
    // 1.
    if (shift == 64) return m > kSignBit ? 1 : 0;
    const uint64_t quotient = m >> shift;
    const uint64_t remainder = m & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    if (remainder > half || (remainder == half && (quotient & 1))) return quotient + 1;
    return quotient;
}

}  // namespace

double extended_to_double(const Extended& value) {
    uint64_t significand = 0;
    for (int i = 7; i >= 0; --i) significand = (significand << 8) | value[i];
    const unsigned sign_exponent = value[8] | (unsigned{value[9]} << 8);
    const uint64_t sign = (sign_exponent & 0x8000) ? kSignBit : 0;
    const int biased = static_cast<int>(sign_exponent & 0x7FFF);
    const bool integer_bit = (significand & kIntegerBit) != 0;

    if (biased == 0x7FFF) {
        if (!integer_bit) return std::bit_cast<double>(kDefaultNan);
        const uint64_t fraction = significand & ~kIntegerBit;
        if (fraction == 0) return std::bit_cast<double>(sign | kInfinity);
        // The low 11 payload bits are dropped; the quiet bit keeps the fraction nonzero, or a
        // small payload would turn into infinity.
        return std::bit_cast<double>(sign | kInfinity | kQuietBit | (fraction >> 11));
    }
    if (biased != 0 && !integer_bit) return std::bit_cast<double>(kDefaultNan);
    // Past this point the significand has a set bit, so the normalising shift stays below 64.
    if (significand == 0) return std::bit_cast<double>(sign);

    // Denormals (and pseudo-denormals) share the exponent of the smallest normal.
    int exponent = (biased == 0 ? 1 : biased) - kExtendedBias;  // of bit 63
    const int leading_zeros = std::countl_zero(significand);
    significand <<= leading_zeros;
    exponent -= leading_zeros;

    if (exponent > kDoubleBias) return std::bit_cast<double>(sign | kInfinity);
    if (exponent >= 1 - kDoubleBias) {
        uint64_t rounded = shift_right_rounded(significand, 11);  // 53 bits
        // Rounding up 53 one bits carries to 2^53; halving that and raising the exponent restores
        // the form, and past 1023 the result is infinity.
        if (rounded >> 53) {
            rounded >>= 1;
            ++exponent;
            if (exponent > kDoubleBias) return std::bit_cast<double>(sign | kInfinity);
        }
        const uint64_t field = static_cast<uint64_t>(exponent + kDoubleBias);
        return std::bit_cast<double>(sign | (field << 52) | (rounded & kFractionMask));
    }
    // Subnormal: the result counts units of 2^-1074. Rounding up to 2^52 lands
    // on the smallest normal, whose encoding is exactly that integer.
    const int shift = 11 + (1 - kDoubleBias - exponent);
    // 2^-1074 arrives as bit 63 with shift 63 and gives 1; 2^-1075 has shift 64, a tie, and gives
    // 0.
    return std::bit_cast<double>(sign | shift_right_rounded(significand, shift));
}

Extended double_to_extended(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const unsigned sign = (bits & kSignBit) ? 0x8000 : 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & kFractionMask;
    uint64_t significand = 0;
    unsigned exponent = 0;
    if (biased == 0x7FF) {
        exponent = 0x7FFF;
        // A zero fraction leaves just the integer bit, which is the extended infinity; a NaN keeps
        // its payload, quiet bit included.
        significand = kIntegerBit | (fraction << 11);
    } else if (biased != 0) {
        exponent = static_cast<unsigned>(biased - kDoubleBias + kExtendedBias);
        significand = kIntegerBit | (fraction << 11);
    } else if (fraction != 0) {
        // A double subnormal is a normal extended number.
        const int leading_zeros = std::countl_zero(fraction);
        significand = fraction << leading_zeros;
        // For the smallest subnormal, fraction 1 has 63 leading zeros, so the exponent is -1074 +
        // 16383 = 15309.
        exponent = static_cast<unsigned>(-1074 + 63 - leading_zeros + kExtendedBias);
    }
    Extended out{};
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(significand >> (8 * i));
    const unsigned sign_exponent = sign | exponent;
    out[8] = static_cast<uint8_t>(sign_exponent);
    out[9] = static_cast<uint8_t>(sign_exponent >> 8);
    return out;
}

void push_st0(uc_engine* uc, double value) {
    uint16_t status = 0, tags = 0;
    uc_reg_read(uc, UC_X86_REG_FPSW, &status);
    uc_reg_read(uc, UC_X86_REG_FPTAG, &tags);
    // The stack grows downwards and wraps: TOP 0 becomes 7.
    const unsigned top = ((status >> kTopShift) - 1) & 7;
    status = static_cast<uint16_t>((status & ~kTopMask) | (top << kTopShift));
    // Tags go by physical register, so the shift uses the new TOP, and 00 means valid. With TOP 7,
    // bits 14 and 15 are cleared.
    tags = static_cast<uint16_t>(tags & ~(kTagEmpty << (2 * top)));
    const Extended extended = double_to_extended(value);
    // TOP is written first because ST0 names whichever register TOP selects; the other way round
    // the value would land in the old top.
    uc_reg_write(uc, UC_X86_REG_FPSW, &status);
    uc_reg_write(uc, UC_X86_REG_ST0, extended.data());
    uc_reg_write(uc, UC_X86_REG_FPTAG, &tags);
}

double read_st0(uc_engine* uc) {
    uint16_t status = 0, tags = 0;
    uc_reg_read(uc, UC_X86_REG_FPSW, &status);
    uc_reg_read(uc, UC_X86_REG_FPTAG, &tags);
    const unsigned top = (status >> kTopShift) & 7;
    if (((tags >> (2 * top)) & 3) == kTagEmpty) return std::bit_cast<double>(kEmptyStackNan);
    uint8_t st0[16] = {};
    uc_reg_read(uc, UC_X86_REG_ST0, st0);
    Extended extended;
    std::memcpy(extended.data(), st0, extended.size());
    return extended_to_double(extended);
}

}  // namespace gaugehost
