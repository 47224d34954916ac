/*
 * Pins down the arithmetic of axis-aligned boxes, rays and the random number generator with small
 * values worked out by hand. The box tests turn on validity: a box whose minimum exceeds its
 * maximum on some axis counts as empty and adds nothing when included in another. The ray tests
 * rest on the direction being normalised on construction, which makes distances along it world
 * units. The generator tests fix exact sequences for given seeds, so a change to its formula shows
 * at once.
 */
#include <base/bounds.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(BoundingBox, DefaultHoldsTheOrigin) {
    BoundingBox box;
    EXPECT_TRUE(box.isValid());
    EXPECT_EQ(box.min, vec3());
    EXPECT_EQ(box.max, vec3());
    // The origin is already inside, so the box stretches from it: x and z grow upwards, y
    // downwards.
    box.include(vec3(1, -2, 3));
    EXPECT_EQ(box.min, vec3(0, -2, 0));
    EXPECT_EQ(box.max, vec3(1, 0, 3));
}

TEST(BoundingBox, EmptyBoxAccumulatesPoints) {
    BoundingBox box;
    EXPECT_EQ(&box.invalidate(), &box);
    EXPECT_FALSE(box.isValid());
    // The minimum lies 2e37 above the maximum on each axis, so the first point included becomes
    // both.
    EXPECT_EQ(box.size(), vec3(-2e37f, -2e37f, -2e37f));
    box.include(vec3(1, 2, 3));
    EXPECT_TRUE(box.isValid());
    EXPECT_EQ(box.min, vec3(1, 2, 3));
    EXPECT_EQ(box.max, vec3(1, 2, 3));
    box.include(vec3(-1, 5, 3));
    EXPECT_EQ(box.min, vec3(-1, 2, 3));
    EXPECT_EQ(box.max, vec3(1, 5, 3));
}

TEST(BoundingBox, IncludeBox) {
    BoundingBox empty;
    empty.invalidate();
    struct Case {
        const char* name;
        BoundingBox other;
        vec3 min, max;
    };
    BoundingBox far;
    far.set(5, 5, 5, 6, 7, 8);
    BoundingBox flat;
    // No thickness on y and z, yet still valid, so it must count.
    flat.set(-1, 0, 0, 0, 0, 0);
    BoundingBox inverted; // invalid on one axis only
    // Only y is reversed, -9 against -10. The whole box has to be ignored, or x and z would widen
    // to -9 and 9.
    inverted.set(-9, -9, -9, 9, -10, 9);
    const Case cases[] = {
        {"empty", empty, vec3(1, 1, 1), vec3(2, 2, 2)},
        {"invalid on y", inverted, vec3(1, 1, 1), vec3(2, 2, 2)},
        {"default", BoundingBox(), vec3(0, 0, 0), vec3(2, 2, 2)},
        {"disjoint", far, vec3(1, 1, 1), vec3(6, 7, 8)},
        {"flat", flat, vec3(-1, 0, 0), vec3(2, 2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoundingBox box;
        box.set(1, 1, 1, 2, 2, 2).include(c.other);
        EXPECT_EQ(box.min, c.min);
        EXPECT_EQ(box.max, c.max);
    }
    // An empty box into an empty box stays empty.
    BoundingBox e2 = empty;
    e2.include(empty);
    EXPECT_FALSE(e2.isValid());
}

TEST(BoundingBox, SizeAndCentre) {
    BoundingBox box;
    box.set(-1, 0, 2, 3, 4, 2);
    EXPECT_EQ(box.centre(), vec3(1, 2, 2));
    // Equal minimum and maximum on z give a size of 0 and leave the box valid.
    EXPECT_EQ(box.size(), vec3(4, 4, 0));
    EXPECT_TRUE(box.isValid());
}

TEST(Ray, StoresTheDirectionNormalised) {
    Ray ray(vec3(1, 2, 3), vec3(0, 0, 5));
    EXPECT_EQ(ray.origin, vec3(1, 2, 3));
    EXPECT_EQ(ray.direction, vec3(0, 0, 1));
    Ray still(vec3(1, 2, 3), vec3());
    // A zero vector has no length to divide by; it must stay zero.
    EXPECT_EQ(still.direction, vec3());
    Ray diagonal(vec3(), vec3(3, 0, -4));
    // The length of (3, 0, -4) is 5, giving 3 / 5 and -4 / 5.
    EXPECT_FLOAT_EQ(diagonal.direction.x, 0.6f);
    EXPECT_FLOAT_EQ(diagonal.direction.z, -0.8f);
}

// Distances are in world units because the direction is stored normalised.
TEST(Ray, PointAtGoesAlongTheNormalisedDirection) {
    struct Case {
        vec3 origin, direction;
        float t;
        vec3 expect;
    };
    // In the fourth case (0, -2, 0) becomes (0, -1, 0), and -3 times that added to y = 1 gives 4.
    const Case cases[] = {
        {vec3(1, 2, 3), vec3(0, 0, 5), 2, vec3(1, 2, 5)},    // not 3 + 5 * 2
        {vec3(1, 2, 3), vec3(0, 0, 5), 0, vec3(1, 2, 3)},    // the origin
        {vec3(0, 0, 0), vec3(3, 0, -4), 10, vec3(6, 0, -8)}, // a diagonal
        {vec3(0, 1, 0), vec3(0, -2, 0), -3, vec3(0, 4, 0)},  // behind the origin
        {vec3(7, 8, 9), vec3(), 100, vec3(7, 8, 9)},         // no direction: stays
    };
    for (const Case& c : cases) {
        const vec3 p = Ray(c.origin, c.direction).pointAt(c.t);
        EXPECT_NEAR(p.x, c.expect.x, 1e-5f);
        EXPECT_NEAR(p.y, c.expect.y, 1e-5f);
        EXPECT_NEAR(p.z, c.expect.z, 1e-5f);
    }
}

TEST(RNG, SequenceFromSeedZero) {
    RNG rng(0);
    // The values follow x * 1103515245 + 12345 modulo 2^31, so seed 0 yields the increment itself.
    EXPECT_EQ(rng.next(), 12345);
    EXPECT_EQ(rng.next(), 1406932606);
    EXPECT_EQ(rng.next(), 654583775);
}

TEST(RNG, StateWrapsForAnySeed) {
    // The state passes through values above 2^31 and negative seeds; the wrap is modular.
    RNG negative(-1);
    // -1103515245 + 12345 = -1103502900, and adding 2^31 gives 1043980748.
    EXPECT_EQ(negative.next(), 1043980748);
    EXPECT_EQ(negative.next(), 288979989);
    EXPECT_EQ(negative.next(), 646343466);

    RNG a(987654321), b(987654321);
    for (int i = 0; i < 10000; ++i) {
        int v = a.next();
        ASSERT_GE(v, 0);
        // Equal seeds must give equal sequences, with no value negative.
        ASSERT_EQ(v, b.next());
    }
}

TEST(RNG, FloatsAndRanges) {
    RNG rng(0);
    // Dividing by 2^31 is exact for a number this small, so plain equality holds.
    EXPECT_EQ(rng.nextFloat(), 12345.0f / 2147483648.0f);
    // This seed makes the first value 2147483647, which rounds to exactly 1.0 as a float.
    RNG top(-1916945634);
    EXPECT_EQ(top.nextFloat(), 1.0f);
    RangeT twoToFive;
    twoToFive.set(2, 5);
    RNG topRange(-1916945634);
    // 2 + 1.0 * (5 - 2) = 5: the upper end can occur, so callers must not treat it as excluded.
    EXPECT_EQ(topRange.range(twoToFive), 5.0f); // the range's top itself

    RangeT r;
    r.set(-3, 3);
    RNG spread(42);
    // Started at the opposite ends, so that the values drawn replace them.
    float lo = 3, hi = -3;
    for (int i = 0; i < 10000; ++i) {
        float f = spread.range(r);
        ASSERT_GE(f, -3.0f);
        ASSERT_LE(f, 3.0f);
        lo = std::min(lo, f);
        hi = std::max(hi, f);
    }
    // The seed is fixed, so reaching within 0.1 of both ends is repeatable and not a matter of
    // luck.
    EXPECT_LT(lo, -2.9f);
    EXPECT_GT(hi, 2.9f);
    // A range of a single value returns it whatever number is drawn.
    EXPECT_EQ(RNG(7).range(RangeT(4)), 4.0f);
}

// Bit 0 of the corner's number takes the maximum on x, bit 1 on y, bit 2 on z.
TEST(BoundingBox, CornersByNumber) {
    BoundingBox box;
    box.set(-1, -2, -3, 4, 5, 6);
    // Number 5 is binary 101: maximum x, minimum y, maximum z, which is (4, -2, 6).
    const vec3 corners[8] = {{-1, -2, -3}, {4, -2, -3}, {-1, 5, -3}, {4, 5, -3},
                             {-1, -2, 6},  {4, -2, 6},  {-1, 5, 6},  {4, 5, 6}};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(box.corner(k), corners[k]) << k;
        // The free function must number the corners just as the method does.
        EXPECT_EQ(boxCorner(box.min, box.max, k), corners[k]) << k;
    }
}

} // namespace
