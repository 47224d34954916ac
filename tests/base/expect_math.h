#pragma once

// Comparisons of math values with a tolerance, component by component.

#include <base/matrix.h>
#include <base/vec.h>

#include <gtest/gtest.h>

constexpr float kPi = 3.14159265f;

inline void expectNear(const vec3& actual, const vec3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

inline void expectNear(const Quaternion& actual, const Quaternion& expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
}

// q and -q are the same rotation.
inline void expectSameRotation(const Quaternion& actual, const Quaternion& expected,
                               float tolerance = 1e-5f) {
    if (actual.dot(expected) < 0)
        expectNear(actual, Quaternion(-expected.w, -expected.x, -expected.y, -expected.z), tolerance);
    else
        expectNear(actual, expected, tolerance);
}

// Sixteen column-major elements; a Matrix converts to its element array.
inline void expectMatrixNear(const float* actual, const float* expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}
