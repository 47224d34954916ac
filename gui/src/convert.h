#pragma once

// Float to int as a cast truncates, with values past the int range clamped and NaN as 0, so
// that fractions of an empty parent or a degenerate transform give no undefined conversion.

#include <climits>

namespace gui {

inline int toInt(double v) {
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

} // namespace gui
