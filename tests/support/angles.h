// Angles as the render tests read them from pictures: degrees, clockwise
// from straight up, screen y growing downwards.
#pragma once

#include <cmath>
#include <numbers>

namespace testangles {

// Any angle folded into [0, 360).
inline double wrap360(double degrees) {
    const double d = std::fmod(degrees, 360.0);
    return d < 0 ? d + 360.0 : d;
}

// Direction of a screen offset: 0 up, 90 right, 180 down.
inline double compass_degrees(double dx, double dy) {
    return wrap360(std::atan2(dx, -dy) * 180.0 / std::numbers::pi);
}

// How far clockwise `to` lies from `from`, in [0, 360).
inline double clockwise_from(double from, double to) { return wrap360(to - from); }

// Signed smallest difference a - b, in (-180, 180].
inline double angle_difference(double a, double b) {
    const double d = clockwise_from(b, a);
    return d > 180.0 ? d - 360.0 : d;
}

}  // namespace testangles
