// Arithmetic the callbacks need, without libm.
#pragma once

#include <stdint.h>

// Whole part of x, truncated toward zero. Infinities and NaN give 0, which
// is what a drum or digit should show for a value that is no number.
inline double whole_part(double x) {
    if (x - x != 0.0) return 0.0;               // inf - inf and NaN - NaN are NaN
    if (x >= 9.0e15 || x <= -9.0e15) return x;  // past 2^53 every double is whole
    return static_cast<double>(static_cast<int64_t>(x));
}
