#pragma once

// Float to int as a cast truncates, with values past the int range clamped and NaN as 0, so
// that fractions of an empty parent or a degenerate transform give no undefined conversion.

#include <climits>
#include <cstdint>

namespace gui {

inline int toInt(double v) {
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

// A 64-bit sum of coordinates back into an int, clamped.
inline int clampInt(int64_t v) {
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// Coordinates read from GUI files stay within this, so that sums of a few of them fit an int.
constexpr long FILE_COORDINATE_LIMIT = 1L << 24;
inline int fileCoordinate(long v) {
    return static_cast<int>(v > FILE_COORDINATE_LIMIT    ? FILE_COORDINATE_LIMIT
                            : v < -FILE_COORDINATE_LIMIT ? -FILE_COORDINATE_LIMIT
                                                         : v);
}

} // namespace gui
