#pragma once

// The GUI's 2D affine map from a widget's local coordinates to the screen, and its inverse.

#include <base/vec.h>

#include <climits>
#include <cmath>

namespace gui {

// floor(0.5 + x) in double precision, so halves go upward (2.5 -> 3, -2.5 -> -2).
// Values outside the int range (and NaN) give INT_MIN.
inline int roundToInt(float x) {
    double r = std::floor(0.5 + static_cast<double>(x));
    if (!(r >= static_cast<double>(INT_MIN) && r <= static_cast<double>(INT_MAX))) return INT_MIN;
    return static_cast<int>(r);
}

// Screen = (a·u + c·v + tx, b·u + d·v + ty) for local (u, v).
struct Transform {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    // Needs a·d − b·c ≠ 0 and d ≠ 0, which offsets and scales satisfy.
    vec2 toLocal(const Point& screen) const {
        float X = static_cast<float>(screen.x) - tx;
        float Y = static_cast<float>(screen.y) - ty;
        float u = (d * X - c * Y) / (a * d - b * c);
        float v = (Y - b * u) / d;
        return vec2(u, v);
    }
    Point toLocalPoint(const Point& screen) const {
        vec2 p = toLocal(screen);
        return Point(roundToInt(p.x), roundToInt(p.y));
    }
};

} // namespace gui
