// Angles in degrees, as the host handles them everywhere (needle directions,
// sprite turns, headings): one wrap and one conversion to radians.
#pragma once

#include <cmath>
#include <numbers>

namespace gaugehost {

inline constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
inline constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// The same direction in [0, 360). A small negative angle, which fmod leaves
// negative and adding 360 rounds up to exactly 360, gives 0.
inline double wrap_degrees(double degrees) {
    double d = std::fmod(degrees, 360.0);
    if (d < 0) d += 360.0;
    return d >= 360.0 ? d - 360.0 : d;
}

}  // namespace gaugehost
