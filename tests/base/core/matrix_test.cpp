/*
 * Checks matrix, quaternion, inverse and projection functions against values worked by hand and
 * against each other. Matrices are 16 floats in column order: elements 0-2, 4-6 and 8-10 are the
 * x, y and z axes, 12-14 the translation. Quaternions are in the order w, x, y, z. Random supplies
 * repeatable inputs for tests that compare two routes to one result, such as a quaternion and its
 * matrix. Camera holds the matrices and viewport for the projection tests.
 */
#include "expect_math.h"

#include <base/matrix.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

// Each test builds its own Random, so its inputs do not depend on other tests. The distribution's
// values may differ between standard libraries, so the tolerances must hold for other numbers too.
struct Random {
    std::mt19937 engine{12345};
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine); }
    // Keeps points whose length is between 0.1 and 1. Dropping the cube's corners keeps the
    // directions evenly spread, and dropping the middle avoids normalising a vector close to zero.
    vec3 direction() {
        vec3 v;
        do v.set(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
        while (v.length2() < 0.01f || v.length2() > 1);
        return v.normalised();
    }
    Quaternion rotation() { return Quaternion(direction(), uniform(-kPi, kPi)); }
};

Matrix rotationMatrix(const Quaternion& q) {
    Matrix m;
    q.toMatrix(m);
    return m;
}

TEST(Matrix, DefaultIsIdentity) {
    Matrix m;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(static_cast<const float*>(m), identity, sizeof identity), 0);
    m.m[3] = 5;
    m.m[12] = 6;
    EXPECT_EQ(std::memcmp(static_cast<const float*>(m.setIdentity()), identity, sizeof identity), 0);
}

TEST(Matrix, SetThenTransformAndUntransform) {
    Random random;
    for (int i = 0; i < 20; ++i) {
        Matrix r = rotationMatrix(random.rotation());
        vec3 x(r.m[0], r.m[1], r.m[2]), y(r.m[4], r.m[5], r.m[6]), z(r.m[8], r.m[9], r.m[10]);
        vec3 p(random.uniform(-10, 10), random.uniform(-10, 10), random.uniform(-10, 10));
        vec3 v(random.uniform(-10, 10), random.uniform(-10, 10), random.uniform(-10, 10));
        Matrix m;
        m.m[3] = m.m[7] = m.m[11] = 9; // overwritten by set
        m.set(x, y, z, p);
        EXPECT_EQ(m.m[3], 0);
        EXPECT_EQ(m.m[7], 0);
        EXPECT_EQ(m.m[11], 0);
        EXPECT_EQ(m.m[15], 1);
        vec3 transformed = m * v;
        expectNear(transformed, x * v.x + y * v.y + z * v.z + p, 1e-4f);
        expectNear(m.untransform(transformed), v, 1e-4f);
        expectNear(m.unrotate(m.rotate(v)), v, 1e-4f);
    }
}

TEST(Matrix, ScaleAndTranslationTouchOnlyTheirElements) {
    Matrix m;
    for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(i + 1);
    // Only the axis elements double: element 4 goes from 5 to 10, while element 3 stays 4 and the
    // translation 13, 14, 15 is not scaled.
    m.scale(2);
    const float scaled[16] = {2, 4, 6, 4, 10, 12, 14, 8, 18, 20, 22, 12, 13, 14, 15, 16};
    expectMatrixNear(m, scaled, 0);
    m.setTranslation(vec3(-1, -2, -3));
    EXPECT_EQ(m.m[12], -1);
    EXPECT_EQ(m.m[13], -2);
    EXPECT_EQ(m.m[14], -3);
    EXPECT_EQ(m.m[15], 16);
}

TEST(Matrix, ProductComposesTransforms) {
    Random random;
    Matrix a = rotationMatrix(random.rotation()), b = rotationMatrix(random.rotation());
    a.setTranslation(vec3(1, 2, 3));
    b.setTranslation(vec3(-4, 0, 5));
    b.scale(1.5f);
    vec3 p(0.5f, -2, 7);
    expectNear((a * b) * p, a * (b * p), 1e-4f);

    // Element (r, c) = sum over k of A(r, k)·B(k, c), with a projective row in play.
    float x[16], y[16];
    // Small whole numbers keep the sums exact, so EXPECT_EQ can be used: element (0, 0) is 0·(-1)
    // + 4·0 + 8·1 + 12·(-1) = -4. Row 3 of x is 3, 7, 11, 15, so a product that assumes 0, 0, 0, 1
    // there fails.
    for (int i = 0; i < 16; ++i) {
        x[i] = static_cast<float>(i);
        y[i] = static_cast<float>(i % 3 - 1);
    }
    Matrix mx, my;
    std::memcpy(mx.m, x, sizeof x);
    std::memcpy(my.m, y, sizeof y);
    Matrix product = mx * my;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += x[4 * k + r] * y[4 * c + k];
            EXPECT_EQ(product.m[4 * c + r], sum) << r << ',' << c;
        }
    }
    float raw[16];
    multiplyMatrix(raw, x, y);
    expectMatrixNear(raw, product, 0);
    // The output may alias an input.
    multiplyMatrix(x, x, y);
    expectMatrixNear(x, product, 0);
}

TEST(Matrix, TransformVec4UsesAllFourRows) {
    float m[16];
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i);
    float v[4] = {1, 2, 3, 4};
    float out[4];
    transformVec4(out, m, v);
    // Row r: m[r] + 2·m[4 + r] + 3·m[8 + r] + 4·m[12 + r].
    for (int r = 0; r < 4; ++r) EXPECT_EQ(out[r], r + 2 * (4 + r) + 3 * (8 + r) + 4 * (12 + r));
    // In place: writing v[0] before the other rows have read it would spoil rows 1 to 3, which the
    // comparison with out would show.
    transformVec4(v, m, v);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(v[r], out[r]);
}

TEST(Matrix, MakeBasis) {
    // The result fits x along a × b and z along x × y. In the second case (0, 0, 2) × (3, 0, 1) =
    // (0, 6, 0), which becomes the unit x (0, 1, 0).
    Matrix m = makeBasis(vec3(0, 1, 0), vec3(0, 0, 1));
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatrixNear(m, expected, 1e-6f);
    // b need not be perpendicular; x and z come out unit length, y stays a.
    Matrix n = makeBasis(vec3(0, 0, 2), vec3(3, 0, 1));
    expectNear(vec3(n.m[0], n.m[1], n.m[2]), vec3(0, 1, 0));
    expectNear(vec3(n.m[4], n.m[5], n.m[6]), vec3(0, 0, 2));
    expectNear(vec3(n.m[8], n.m[9], n.m[10]), vec3(1, 0, 0));
}

TEST(Quaternion, ToMatrixOfIdentityWritesEveryElement) {
    Matrix m;
    // A value no rotation matrix holds, so an element that toMatrix skips stays visible.
    for (float& e : m.m) e = 42;
    Quaternion().toMatrix(m);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatrixNear(m, identity, 0);
}

TEST(Quaternion, FromAxis) {
    struct Case {
        vec3 axis;
        float angle;
        Quaternion expected;
    };
    const float h = std::sqrt(0.5f);
    // A turn about the unit axis u is (cos(angle/2), sin(angle/2)·u), so kPi / 3 about -y has y =
    // -sin(kPi / 6) = -0.5. A zero axis leaves the vector part zero and w about 0.878, so that
    // result is not unit length.
    const Case cases[] = {
        {vec3(0, 0, 1), kPi / 2, Quaternion(h, 0, 0, h)},
        {vec3(0, 0, 5), kPi / 2, Quaternion(h, 0, 0, h)}, // the axis need not be unit length
        {vec3(1, 0, 0), kPi, Quaternion(0, 1, 0, 0)},
        {vec3(0, -1, 0), kPi / 3, Quaternion(std::cos(kPi / 6), 0, -0.5f, 0)},
        {vec3(0, 0, 0), 1.0f, Quaternion(std::cos(0.5f), 0, 0, 0)},
    };
    for (const Case& c : cases) {
        expectNear(Quaternion(c.axis, c.angle), c.expected);
        // Starts from other values so that a component fromAxis fails to write shows. It returns
        // the object itself, so calls can be chained.
        Quaternion q(2, 2, 2, 2);
        EXPECT_EQ(&q.fromAxis(c.axis, c.angle), &q);
        expectNear(q, c.expected);
    }
    expectNear(Quaternion(vec3(0, 0, 1), kPi / 2) * vec3(1, 0, 0), vec3(0, 1, 0));
}

TEST(Quaternion, RotationAgreesWithItsMatrixAndAxes) {
    Random random;
    for (int i = 0; i < 50; ++i) {
        Quaternion q = random.rotation();
        Matrix m = rotationMatrix(q);
        vec3 v(random.uniform(-5, 5), random.uniform(-5, 5), random.uniform(-5, 5));
        expectNear(q * v, m * v, 1e-4f);
        expectNear(q.xAxis(), vec3(m.m[0], m.m[1], m.m[2]));
        expectNear(q.yAxis(), vec3(m.m[4], m.m[5], m.m[6]));
        expectNear(q.zAxis(), vec3(m.m[8], m.m[9], m.m[10]));
        // The factor 2/length² makes a scaled quaternion give the same rotation.
        Matrix scaled = rotationMatrix(Quaternion(3 * q.w, 3 * q.x, 3 * q.y, 3 * q.z));
        // Tripling makes length² 9; each product of two components also grows by 9, and the factor
        // 2/9 cancels it.
        expectMatrixNear(scaled, m);
    }
}

TEST(Quaternion, ProductRotatesBySecondThenFirst) {
    Random random;
    for (int i = 0; i < 20; ++i) {
        Quaternion a = random.rotation(), b = random.rotation();
        vec3 v = random.direction();
        expectNear((a * b) * v, a * (b * v));
        Quaternion c = a;
        // c *= b puts b on the right, so b becomes the turn applied first.
        EXPECT_EQ(&(c *= b), &c);
        expectNear(c, a * b, 0);
        expectNear(a * a.conjugated(), Quaternion());
    }
    // Quarter turns about x then z: x goes to x, then to y; y goes to z, then stays.
    const float h = std::sqrt(0.5f);
    Quaternion q = Quaternion(h, 0, 0, h) * Quaternion(h, h, 0, 0);
    expectNear(q * vec3(1, 0, 0), vec3(0, 1, 0));
    expectNear(q * vec3(0, 1, 0), vec3(0, 0, 1));
}

TEST(Quaternion, AxisToMatrixToQuaternionRoundTrip) {
    Random random;
    for (int i = 0; i < 200; ++i) {
        // q and -q give the same matrix, so the sign of q cannot be recovered from it and the
        // check must be on the rotation.
        Quaternion q = random.rotation();
        Quaternion back(rotationMatrix(q));
        expectSameRotation(back, q, 2e-5f);
    }
}

TEST(Quaternion, FromMatrixBranches) {
    struct Case {
        const char* name;
        Quaternion rotation;
    };
    // The trace is 1 + 2·cos(angle), so 3.0 radians gives about -0.98, close to a half turn's -1,
    // and the identity gives 3.
    const float h = std::sqrt(0.5f);
    // Half turns have trace -1 and take the largest-diagonal branch with i = 0, 1, 2; the
    // near-half turns check the off-diagonal terms of that branch.
    const Case cases[] = {
        {"identity", Quaternion()},
        {"half turn about x", Quaternion(0, 1, 0, 0)},
        {"half turn about y", Quaternion(0, 0, 1, 0)},
        {"half turn about z", Quaternion(0, 0, 0, 1)},
        {"half turn about xy", Quaternion(0, h, h, 0)},
        {"near half turn about x", Quaternion(vec3(1, 0.2f, 0.1f), 3.0f)},
        {"near half turn about y", Quaternion(vec3(-0.1f, 1, 0.3f), -3.0f)},
        {"near half turn about z", Quaternion(vec3(0.2f, -0.3f, 1), 3.1f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Quaternion q;
        q.fromMatrix(rotationMatrix(c.rotation));
        expectSameRotation(q, c.rotation);
    }
    // Diagonal (1, -1, -1) gives exactly (0, 1, 0, 0).
    Matrix m;
    m.m[5] = m.m[10] = -1;
    expectNear(Quaternion(m), Quaternion(0, 1, 0, 0), 0);
}

TEST(Quaternion, FromTwoVectors) {
    struct Case {
        vec3 a, b;
        Quaternion expected;
    };
    // Opposite vectors have a zero cross product, which names no axis, so the function has to
    // choose one. The first three cases pin that choice, sign included: x to -x turns about +y, z
    // to -z about -y, y to -y about -x.
    const Case cases[] = {
        {vec3(1, 0, 0), vec3(-1, 0, 0), Quaternion(0, 0, 1, 0)},
        {vec3(0, 0, 1), vec3(0, 0, -1), Quaternion(0, 0, -1, 0)},
        {vec3(0, 3, 0), vec3(0, -2, 0), Quaternion(0, -1, 0, 0)},
        {vec3(2, 0, 0), vec3(2, 0, 0), Quaternion(1, 0, 0, 0)},
        {vec3(1, 0, 0), vec3(0, 5, 0), Quaternion(vec3(0, 0, 1), kPi / 2)},
    };
    for (const Case& c : cases) expectNear(Quaternion::fromTwoVectors(c.a, c.b), c.expected);

    Random random;
    for (int i = 0; i < 50; ++i) {
        vec3 a = random.direction() * 3, b = random.direction() * 0.5f;
        Quaternion q = Quaternion::fromTwoVectors(a, b);
        EXPECT_NEAR(q.length(), 1, 1e-5f);
        expectNear(q * a.normalised(), b.normalised(), 1e-4f);
        // The shortest arc: the rotation axis is perpendicular to both.
        EXPECT_NEAR(vec3(q.x, q.y, q.z).dot(a), 0, 1e-4f);
    }
    // Opposite vectors under either axis rule: a half turn taking a to -a.
    for (vec3 a : {vec3(0.1f, 0.2f, 0.97f), vec3(0.6f, -0.7f, 0.3f), vec3(0, 0.70f, -0.71f)}) {
        Quaternion q = Quaternion::fromTwoVectors(a, -a);
        EXPECT_EQ(q.w, 0);
        expectNear(q * a.normalised(), -a.normalised());
    }
}

TEST(Quaternion, NormaliseInvertAndAngles) {
    Quaternion zero(0, 0, 0, 0);
    expectNear(zero.normalise(), Quaternion(), 0);
    Quaternion q(2, 0, 0, 2);
    q.normalise();
    EXPECT_NEAR(q.length(), 1, 1e-6f);
    expectNear(q, Quaternion(std::sqrt(0.5f), 0, 0, std::sqrt(0.5f)));

    Quaternion r(0.5f, 0.5f, -0.5f, 0.5f);
    expectNear(r.conjugated(), Quaternion(0.5f, -0.5f, 0.5f, -0.5f), 0);
    Quaternion inverted = r;
    // invert negates w and keeps the vector part, which is the conjugate times -1: other
    // components, but the same rotation.
    inverted.invert();
    expectNear(inverted, Quaternion(-0.5f, 0.5f, -0.5f, 0.5f), 0);
    expectNear(inverted * vec3(1, 2, 3), r.conjugated() * vec3(1, 2, 3));

    // getAngle is the angle between the two as 4D vectors, half the turn between them: a half turn
    // gives kPi / 2. Lengths are divided out, as in 2 / (2·√2) for the last case. Sign counts:
    // (-3, 0, 0, 0) is the identity rotation, yet gives pi.
    EXPECT_EQ(Quaternion().getAngle(Quaternion()), 0);
    EXPECT_NEAR(Quaternion().getAngle(Quaternion(0, 1, 0, 0)), kPi / 2, 1e-6f);
    EXPECT_EQ(Quaternion().getAngle(Quaternion(-3, 0, 0, 0)), 3.1415927f);
    EXPECT_NEAR(Quaternion(2, 0, 0, 0).getAngle(Quaternion(1, 0, 0, 1)), kPi / 4, 1e-6f);
}

TEST(Quaternion, ComponentsAndComparison) {
    Quaternion q(1, 2, 3, 4);
    EXPECT_EQ(q[0], 1);
    EXPECT_EQ(q[3], 4);
    q[2] = 7;
    EXPECT_EQ(q.y, 7);
    const float* p = q;
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[2], 7);
    EXPECT_TRUE(q != Quaternion(1, 2, 7, 4.5f));
    EXPECT_FALSE(q != Quaternion(1, 2, 7, 4));
    EXPECT_EQ(q.set(4, 3, 2, 1).w, 4);
    EXPECT_EQ(q.dot(Quaternion(1, 1, 1, 1)), 10);
    EXPECT_EQ(q.length2(), 30);
}

TEST(Slerp, EndsAndMidpoint) {
    Random random;
    for (int i = 0; i < 30; ++i) {
        Quaternion a = random.rotation(), b = random.rotation();
        expectNear(slerp(a, b, 0), a);
        Quaternion end = slerp(a, b, 1);
        // slerp takes the shorter arc: with a negative dot product it heads for -b, the same
        // rotation as b, so the end has all signs flipped.
        if (a.dot(b) < 0)
            expectNear(end, Quaternion(-b.w, -b.x, -b.y, -b.z));
        else
            expectNear(end, b);
        // With equal ends the angle is zero, and the usual weights would divide by its sine, so
        // this case must not turn into NaN.
        expectNear(slerp(a, a, 0.3f), a, 1e-3f);
        // Unit in between and the same angle to both ends at the midpoint.
        Quaternion mid = slerp(a, b, 0.5f);
        EXPECT_NEAR(mid.length(), 1, 1e-4f);
        // Rounding can lift the dot product just above 1, where acos gives NaN, hence the min.
        // When b was flipped, mid lies between a and -b and its dot with b is negative, hence
        // fabs.
        float toA = std::acos(std::min(1.0f, std::fabs(mid.dot(a))));
        float toB = std::acos(std::min(1.0f, std::fabs(mid.dot(b))));
        EXPECT_NEAR(toA, toB, 1e-3f);
    }
    Quaternion quarter = slerp(Quaternion(), Quaternion(vec3(0, 0, 1), kPi / 2), 0.5f);
    expectNear(quarter, Quaternion(vec3(0, 0, 1), kPi / 4));
    // The shorter arc: -q2 is the same rotation, so the path is the same.
    Quaternion negated = slerp(Quaternion(), Quaternion(-std::cos(kPi / 4), 0, 0, -std::sin(kPi / 4)), 0.5f);
    expectNear(negated, Quaternion(vec3(0, 0, 1), kPi / 4));
}

TEST(InvertMatrix, FailuresLeaveOutUnchanged) {
    const float zero[16] = {};
    // Row 3 = 2 · row 0: the elimination leaves that row exactly zero.
    const float rankThree[16] = {1, 0, 3, 2, 2, 1, 1, 4, 3, 5, 0, 6, 4, 2, 1, 8};
    for (const float* m : {zero, rankThree}) {
        float out[16];
        for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(100 + i);
        EXPECT_FALSE(invertMatrix(m, out));
        for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 100 + i);
    }
}

TEST(InvertMatrix, ExactCases) {
    struct Case {
        const char* name;
        float m[16];
        float inverse[16];
    };
    // In the last case the scales 2, 4, 8 become 0.5, 0.25, 0.125 and the translation becomes
    // -2/2, -4/4, -8/8. With the tiny pivot kept, 1 - 1e30 rounds to -1e30 in float and the 1 is
    // lost.
    const Case cases[] = {
        {"identity",
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        // A zero in element 0 (and on the whole diagonal) needs the row swaps.
        {"permutation",
         {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0},
         {0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}},
        // A tiny pivot in element 0 ruins the result unless the larger row is swapped up.
        {"tiny pivot",
         {1e-30f, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
         {-1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"translation and scale",
         {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 2, 4, 8, 1},
         {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -1, -1, -1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float out[16];
        // ASSERT leaves the test on failure, since out is not written then and must not be read.
        ASSERT_TRUE(invertMatrix(c.m, out));
        expectMatrixNear(out, c.inverse, 1e-7f);
    }
}

TEST(InvertMatrix, RandomMatricesTimesInverseGiveIdentity) {
    Random random;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int n = 0; n < 200; ++n) {
        // Random entries with a dominant diagonal keep the matrix well conditioned; the
        // diagonal's sign and a row shuffle vary the pivot order.
        Matrix m;
        for (float& e : m.m) e = random.uniform(-1, 1);
        for (int i = 0; i < 4; ++i) m.m[5 * i] += random.uniform(0, 1) < 0.5f ? -4.0f : 4.0f;
        if (n % 2) {
            // Swaps rows 0 and 3, so the large entries leave elements 0 and 15 and the pivots come
            // from other rows.
            for (int c = 0; c < 4; ++c) std::swap(m.m[4 * c], m.m[4 * c + 3]);
        }
        Matrix inverse;
        ASSERT_TRUE(invertMatrix(m, inverse));
        expectMatrixNear(m * inverse, identity, 1e-5f);
        expectMatrixNear(inverse * m, identity, 1e-5f);
    }
}

// An eye at the origin looking along -z. The constructor's aspect repeats the viewport's 640 and
// 480, so they have to change together. With -1 in element 11, clip w is -z, the distance in front
// of the eye.
struct Camera {
    Matrix modelview, projection;
    int viewport[4] = {10, 20, 640, 480};
    float near = 0.5f, far = 100.0f, tanHalf = std::tan(0.5f);

    Camera() {
        float aspect = 640.0f / 480.0f;
        for (float& e : projection.m) e = 0;
        projection.m[0] = 1 / (tanHalf * aspect);
        projection.m[5] = 1 / tanHalf;
        projection.m[10] = (far + near) / (near - far);
        projection.m[11] = -1;
        projection.m[14] = 2 * far * near / (near - far);
    }
};

TEST(Project, KnownPoints) {
    Camera cam;
    struct Case {
        vec3 point;
        vec3 window;
    };
    float right = cam.near * cam.tanHalf * 640.0f / 480.0f;
    float top = cam.far * cam.tanHalf;
    // The centre is 10 + 640/2 = 330 and 20 + 480/2 = 260. The right edge of the view lands on 10
    // + 640 = 650 and the bottom edge on 20, so window y grows upwards. Depth is 0 at near, 1 at
    // far.
    const Case cases[] = {
        {vec3(0, 0, -cam.near), vec3(330, 260, 0)},
        {vec3(0, 0, -cam.far), vec3(330, 260, 1)},
        {vec3(right, 0, -cam.near), vec3(650, 260, 0)},
        {vec3(0, -top, -cam.far), vec3(330, 20, 1)},
    };
    for (const Case& c : cases) {
        vec3 out;
        ASSERT_TRUE(
            project(c.point.x, c.point.y, c.point.z, cam.modelview, cam.projection, cam.viewport, out));
        expectNear(out, c.window, 1e-3f);
    }
}

TEST(Project, EyeSpaceZeroFailsAndLeavesOut) {
    Camera cam;
    // Moves the point's z = 3 to 0 in eye space, so clip w = -z is 0 and there is nothing to
    // divide by.
    cam.modelview.setTranslation(vec3(0, 0, -3));
    vec3 out(7, 8, 9);
    EXPECT_FALSE(project(1, 2, 3, cam.modelview, cam.projection, cam.viewport, out));
    EXPECT_EQ(out, vec3(7, 8, 9));
}

TEST(Project, UnprojectRoundTrip) {
    Random random;
    Camera cam;
    Matrix view = rotationMatrix(random.rotation());
    view.setTranslation(vec3(1, -2, -20));
    cam.modelview = view;
    for (int i = 0; i < 100; ++i) {
        // Points in front of the eye: pick them in eye space and map them back to the object.
        vec3 eye(random.uniform(-5, 5), random.uniform(-5, 5), random.uniform(-30, -2));
        // At z = -2 the view reaches only about 1.09 up and down, so points up to 5 away can lie
        // outside it and project must still accept them.
        vec3 object = view.untransform(eye);
        vec3 window, back;
        ASSERT_TRUE(
            project(object.x, object.y, object.z, cam.modelview, cam.projection, cam.viewport, window));
        ASSERT_TRUE(
            unproject(window.x, window.y, window.z, cam.modelview, cam.projection, cam.viewport, back));
        // The tolerance grows with distance, from 0.006 at z = -2 to 0.062 at z = -30, because
        // window depth changes less and less per unit far from the eye.
        expectNear(back, object, 2e-3f * (1 - eye.z));
    }
    // From the window side: a window point at some depth unprojects and projects back.
    vec3 object, window;
    ASSERT_TRUE(unproject(100, 400, 0.75f, cam.modelview, cam.projection, cam.viewport, object));
    ASSERT_TRUE(project(object.x, object.y, object.z, cam.modelview, cam.projection, cam.viewport, window));
    expectNear(window, vec3(100, 400, 0.75f), 1e-3f);
}

TEST(Project, UnprojectFailures) {
    Camera cam;
    vec3 out(1, 2, 3);
    Matrix singular;
    // Clearing element 5 leaves the y column zero, so the product with the projection has no
    // inverse.
    singular.m[5] = 0;
    EXPECT_FALSE(unproject(5, 5, 0.5f, singular, cam.projection, cam.viewport, out));
    EXPECT_EQ(out, vec3(1, 2, 3));
    // This projection's inverse has the w row (0, 0, 1, 1), so depth 0 (normalised z = -1)
    // unprojects to w = 0.
    Matrix projection;
    projection.m[11] = -1;
    // Depth 1 is normalised z = 1, which gives w = 2 and works with the same matrices. The success
    // writes out, so it is reset before the failing call.
    EXPECT_TRUE(unproject(5, 5, 1, cam.modelview, projection, cam.viewport, out));
    out.set(1, 2, 3);
    EXPECT_FALSE(unproject(5, 5, 0, cam.modelview, projection, cam.viewport, out));
    EXPECT_EQ(out, vec3(1, 2, 3));
}

// The box of a box's corners under a matrix: a turn swaps and moves the extents, a mirror
// swaps a box's ends, a turn by 45 degrees widens it, and every corner of the box lies inside.
TEST(Matrix, TransformedBoxHoldsTheCorners) {
    const float r = std::sqrt(0.5f);
    struct Case {
        const char* name;
        vec3 x, y, z, position;
        vec3 min, max;
    };
    const Case cases[] = {
        {"identity", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {1, 2, 3}},
        {"quarter turn about z, moved", {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, 0, 0}, {8, 0, 0}, {10, 1, 3}},
        {"mirrored and stretched on x", {-2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {-2, 0, 0}, {0, 2, 3}},
        {"eighth turn about z", {r, r, 0}, {-r, r, 0}, {0, 0, 1}, {0, 0, 0}, {-2 * r, 0, 0}, {r, 3 * r, 3}},
    };
    BoundingBox box;
    // Extents 1, 2, 3 differ so that a swapped axis shows. In the eighth turn x becomes r·x - r·y,
    // from -2r to r, and y becomes r·x + r·y, from 0 to 3r.
    box.set(0, 0, 0, 1, 2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m;
        m.set(c.x, c.y, c.z, c.position);
        const BoundingBox t = transformed(m, box);
        expectNear(t.min, c.min);
        expectNear(t.max, c.max);
        for (int k = 0; k < 8; ++k) {
            const vec3 p = m * box.corner(k);
            EXPECT_TRUE(p.x >= t.min.x - 1e-5f && p.y >= t.min.y - 1e-5f && p.z >= t.min.z - 1e-5f &&
                        p.x <= t.max.x + 1e-5f && p.y <= t.max.y + 1e-5f && p.z <= t.max.z + 1e-5f)
                << "corner " << k;
        }
    }
}

} // namespace
