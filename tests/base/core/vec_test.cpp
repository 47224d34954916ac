/*
 * Checks the arithmetic of vectors, points, rectangles, ranges and transforms, and the helper that
 * removes a pointer from a list. Many tests run a table of inputs and expected results through one
 * operation. The cases lean towards the edges: zero vectors, NaN, halves, the far sides of
 * rectangles, crossed bounds and lists without a match. Results that float can represent exactly
 * are compared exactly, and a tolerance is used where roots or divisions round. The tests share no
 * state.
 */
#include "expect_math.h"

#include <base/list.h>
#include <base/vec.h>
#include <gui/transform.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace {

TEST(Vec3, NormaliseKeepsZeroAndScalesOthers) {
    struct Case {
        vec3 in;
        vec3 normalised;
        float length;
    };
    // (3, 0, 4) has length sqrt(9 + 16) = 5 and becomes (0.6, 0, 0.8). The zero vector stays zero,
    // where dividing by its length would give NaN. The square of 1e-10 is about 1e-20, still
    // within float's range, so the tiny vector is scaled and not taken for zero.
    const Case cases[] = {
        {vec3(0, 0, 0), vec3(0, 0, 0), 0},
        {vec3(3, 0, 4), vec3(0.6f, 0, 0.8f), 5},
        {vec3(0, -2, 0), vec3(0, -1, 0), 2},
        {vec3(0, 0, 1e-10f), vec3(0, 0, 1), 1e-10f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << ' ' << c.in.y << ' ' << c.in.z);
        expectNear(c.in.normalised(), c.normalised, 1e-6f);
        vec3 v = c.in;
        // The function works in place and returns the vector itself, not a copy.
        EXPECT_EQ(&v.normalise(), &v);
        expectNear(v, c.normalised, 1e-6f);
        v = c.in;
        // The returned value is the length from before the scaling.
        EXPECT_FLOAT_EQ(v.normaliseLength(), c.length);
        expectNear(v, c.normalised, 1e-6f);
    }
}

TEST(Vec3, ProductsAndLengths) {
    EXPECT_EQ(vec3(1, 0, 0).cross(vec3(0, 1, 0)), vec3(0, 0, 1));
    EXPECT_EQ(vec3(0, 1, 0).cross(vec3(1, 0, 0)), vec3(0, 0, -1));
    // By components: 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3.
    EXPECT_EQ(vec3(1, 2, 3).cross(vec3(4, 5, 6)), vec3(-3, 6, -3));
    EXPECT_EQ(vec3(1, 2, 3).dot(vec3(4, -5, 6)), 12);
    EXPECT_EQ(vec3(1, 2, 2).length(), 3);
    // This is the squared distance, 1 + 4 + 9 = 14; distance() takes the root, as in sqrt(0 + 9 +
    // 16) = 5 below.
    EXPECT_EQ(vec3(1, 2, 3).distance2(vec3(2, 4, 6)), 14);
    EXPECT_EQ(vec3(1, 1, 1).distance(vec3(1, 4, 5)), 5);
    EXPECT_EQ(vec3(1, 2, 3) * vec3(2, 3, 4), vec3(2, 6, 12));
    EXPECT_EQ(vec3(2, 6, 12) / vec3(2, 3, 4), vec3(1, 2, 3));
    EXPECT_EQ(vec3(1, 2, 3) + 1.0f, vec3(2, 3, 4));
    EXPECT_EQ(-vec3(1, -2, 3), vec3(-1, 2, -3));
}

TEST(Vec3, CompoundAssignmentReturnsTheVector) {
    // The chain runs (2, 3, 4), then (4, 6, 8), then (4, 4, 4). If an operator returned a copy,
    // the later steps would miss v and leave it at (2, 3, 4).
    vec3 v(1, 2, 3);
    ((v += vec3(1, 1, 1)) *= 2) -= vec3(0, 2, 4);
    EXPECT_EQ(v, vec3(4, 4, 4));
    EXPECT_EQ((v /= 4), vec3(1, 1, 1));
    EXPECT_EQ(v.set(7, 8, 9), vec3(7, 8, 9));
}

TEST(Vec3, EqualityIsExactAndNaNNeverEqual) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(vec3(1, 2, 3) == vec3(1, 2, 3));
    // The last value is about two float steps above 3, where a step is roughly 2.4e-7, so even a
    // small tolerance would call the vectors equal.
    EXPECT_TRUE(vec3(1, 2, 3) != vec3(1, 2, 3.0000005f));
    vec3 n(nan, 0, 0);
    EXPECT_FALSE(n == n);
    EXPECT_TRUE(n != n);
    // Negative zero compares equal to zero. 1e-38 does not, although its square underflows to 0,
    // so a check by squared length would fail the next line.
    EXPECT_TRUE(vec3(-0.0f, 0, 0).isZero());
    EXPECT_FALSE(vec3(0, 0, 1e-38f).isZero());
}

TEST(Vec3, PointerIsContiguousXYZ) {
    vec3 v(1, 2, 3);
    // The pointer leads to the fields themselves, so writing index 2 changes z. The size check
    // below rules out padding, which would matter to code that reads an array of vectors as plain
    // floats.
    float* p = v;
    p[2] = 7;
    EXPECT_EQ(v.z, 7);
    const vec3& cv = v;
    const float* cp = cv;
    EXPECT_EQ(cp[1], 2);
    static_assert(sizeof(vec3) == 3 * sizeof(float));
}

TEST(Vec3, ProjectionsAndLifting) {
    vec3 v(1, 2, 3);
    EXPECT_EQ(v.xy().x, 1);
    EXPECT_EQ(v.xy().y, 2);
    EXPECT_EQ(v.xz().x, 1);
    EXPECT_EQ(v.xz().y, 3);
    // xz() stores z in the second field, and toXZ() puts it back with the given height: (1, 3) and
    // 2 give (1, 2, 3).
    EXPECT_EQ(v.xz().toXZ(v.y), v);
}

TEST(Vec2, Arithmetic) {
    vec2 a(3, 4), b(1, 2);
    EXPECT_EQ((a + b).x, 4);
    EXPECT_EQ((a - b).y, 2);
    EXPECT_EQ((a * 2).x, 6);
    EXPECT_EQ((a / b).y, 2);
    EXPECT_EQ(a.dot(b), 11);
    EXPECT_EQ(a.length2(), 25);
    EXPECT_EQ(b.distance2(a), 8);
    EXPECT_EQ(a.set(5, 6).x, 5);
}

TEST(FreeFunctions, CeilFloorLerp) {
    // The negative component shows the direction: -1.2 goes up to -1 here and down to -2 with
    // floor.
    EXPECT_EQ(ceil(vec3(1.2f, -1.2f, 3)), vec3(2, -1, 3));
    EXPECT_EQ(floor(vec3(1.2f, -1.2f, 3)), vec3(1, -2, 3));
    // By components: 0 + 4*0.25 = 1, 10 + 10*0.25 = 12.5 and -2 + 4*0.25 = -1. Weights of 0 and 1
    // must give the end vectors exactly.
    EXPECT_EQ(lerp(vec3(0, 10, -2), vec3(4, 20, 2), 0.25f), vec3(1, 12.5f, -1));
    EXPECT_EQ(lerp(vec3(1, 2, 3), vec3(5, 6, 7), 0), vec3(1, 2, 3));
    EXPECT_EQ(lerp(vec3(1, 2, 3), vec3(5, 6, 7), 1), vec3(5, 6, 7));
}

TEST(FreeFunctions, ClampTestsTheLowerBoundFirst) {
    struct Case {
        vec2 in;
        float lo, hi;
        float x, y;
    };
    // In the crossed cases lo is 5 and hi is 1. The 3 is below lo and becomes 5 without then being
    // tested against hi; the 9 passes the lower test and becomes 1; the 4 becomes 5.
    const Case cases[] = {
        {vec2(-1, 2), 0, 1, 0, 1},
        {vec2(0.5f, 0.25f), 0, 1, 0.5f, 0.25f},
        {vec2(1, 0), 0, 1, 1, 0},
        // Crossed bounds: a value above hi but below lo takes lo.
        {vec2(3, 0), 5, 1, 5, 5},
        {vec2(9, 4), 5, 1, 1, 5},
    };
    for (const Case& c : cases) {
        vec2 v = c.in;
        clamp(v, c.lo, c.hi);
        EXPECT_EQ(v.x, c.x) << c.in.x;
        EXPECT_EQ(v.y, c.y) << c.in.y;
    }
}

TEST(Point, OrderAndArithmetic) {
    // x decides and y breaks ties. Equal points are not less than each other, as std::set
    // requires; that is how it drops the second Point(1, 5) below.
    EXPECT_TRUE(Point(1, 5) < Point(2, 0));
    EXPECT_TRUE(Point(1, 5) < Point(1, 6));
    EXPECT_FALSE(Point(1, 5) < Point(1, 5));
    EXPECT_FALSE(Point(2, 0) < Point(1, 5));
    std::set<Point> sorted = {Point(2, 0), Point(1, 6), Point(1, 5), Point(1, 5)};
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(*sorted.begin(), Point(1, 5));

    Point p(1, 2);
    p += Point(10, 20);
    p += 3;
    p -= 1;
    // The steps are (11, 22), then (14, 25) as the single number applies to both fields, then (13,
    // 24).
    EXPECT_EQ(p, Point(13, 24));
    EXPECT_EQ(Point(5, 7) - Point(1, 2), Point(4, 5));
    EXPECT_EQ(-Point(5, -7), Point(-5, 7));
    EXPECT_TRUE(Point(1, 2) != Point(1, 3));
    EXPECT_FALSE(Point(1, 2) != Point(1, 2));
}

TEST(Rect, ContainsExcludesFarEdges) {
    const Rect r(0, 0, 10, 10);
    struct Case {
        int x, y;
        bool inside;
    };
    // The rectangle covers 0 to 9 on each axis, and 0 + 10 is the first value outside. By the same
    // rule a width of 0 contains nothing, not even its own corner.
    const Case cases[] = {{0, 0, true}, {9, 9, true}, {10, 5, false}, {5, 10, false}, {-1, 5, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(r.contains(c.x, c.y), c.inside) << c.x << ',' << c.y;
        EXPECT_EQ(r.contains(Point(c.x, c.y)), c.inside) << c.x << ',' << c.y;
    }
    EXPECT_FALSE(Rect(3, 3, 0, 5).contains(3, 3));
}

TEST(Rect, IncludeGrowsToCoverThePixel) {
    struct Case {
        Rect r;
        int px, py;
        Rect expected;
    };
    // The far edge must lie one past the pixel, so (5, 5) gives an empty rectangle at the origin a
    // size of 6. For (8, 12) the left edge moves from 10 to 8 and the edges at 11 and 13 give a
    // size of 3 by 3. An empty rectangle still counts with its position: (-3, -2) stretches back
    // to the origin.
    const Case cases[] = {
        {Rect(0, 0, 0, 0), 5, 5, Rect(0, 0, 6, 6)},     {Rect(10, 10, 1, 1), 8, 12, Rect(8, 10, 3, 3)},
        {Rect(0, 0, 0, 0), -3, -2, Rect(-3, -2, 3, 2)}, {Rect(2, 2, 4, 4), 3, 3, Rect(2, 2, 4, 4)},
        {Rect(2, 2, 4, 4), 6, 1, Rect(2, 1, 5, 5)},
    };
    for (const Case& c : cases) {
        Rect r = c.r;
        r.include(c.px, c.py);
        EXPECT_EQ(r.position(), c.expected.position()) << c.px << ',' << c.py;
        EXPECT_EQ(r.size(), c.expected.size()) << c.px << ',' << c.py;
        Rect q = c.r;
        q.include(Point(c.px, c.py));
        EXPECT_EQ(q.position(), r.position());
        EXPECT_EQ(q.size(), r.size());
    }
}

TEST(Rect, IncludeRectSkipsEmptyOnes) {
    Rect r(0, 0, 2, 2);
    // A rectangle with no positive width or height covers no pixel. Taking in its position anyway
    // would stretch r out to 50 or -50.
    r.include(Rect(50, 50, 0, 10));
    r.include(Rect(-50, -50, 10, 0));
    r.include(Rect(50, 50, -1, -1));
    EXPECT_EQ(r.position(), Point(0, 0));
    EXPECT_EQ(r.size(), Point(2, 2));
    // The union runs from 0 to 5 + 2 = 7 across and from -3 to 2 down, which gives 7 by 5.
    r.include(Rect(5, -3, 2, 4));
    EXPECT_EQ(r.position(), Point(0, -3));
    EXPECT_EQ(r.size(), Point(7, 5));
}

TEST(Rect, PositionAndSizeReferToTheFields) {
    Rect r(1, 2, 3, 4);
    // Both accessors must return references into the rectangle; changes to a copy would leave the
    // four fields as they were.
    r.position() += Point(10, 10);
    r.size().set(30, 40);
    EXPECT_EQ(r.x, 11);
    EXPECT_EQ(r.y, 12);
    EXPECT_EQ(r.width, 30);
    EXPECT_EQ(r.height, 40);
}

TEST(RangeT, ClosedIntervalAndValidity) {
    // One value sets both ends. The size is then 0, yet the range contains 2, because both ends
    // belong to it.
    RangeT r(2);
    EXPECT_TRUE(r.contains(2));
    EXPECT_TRUE(r.isValid());
    EXPECT_EQ(r.size(), 0);
    // Crossed ends are stored as given, not swapped: the size is 1 - 3 = -2 and isValid() reports
    // the state.
    r.set(3, 1);
    EXPECT_FALSE(r.isValid());
    EXPECT_EQ(r.size(), -2);
    r.set(1, 3);
    EXPECT_TRUE(r.contains(1));
    EXPECT_TRUE(r.contains(3));
    EXPECT_FALSE(r.contains(3.0001f));
    EXPECT_FALSE(r.contains(0.9999f));
}

TEST(RoundToInt, HalvesGoUpwardInDoublePrecision) {
    struct Case {
        float in;
        int out;
    };
    // The expected values follow floor(x + 0.5): -2.5 gives floor(-2) = -2, and the value just
    // below -0.5 gives -1. For 16777215 the sum in float would round to 16777216, while double
    // keeps the half.
    const Case cases[] = {
        {2.5f, 3},
        {-2.5f, -2},
        {2.4999998f, 2},
        {-0.5f, 0},
        {-0.50000006f, -1},
        // In float, 0.5 + this rounds up to 1; in double it stays below.
        {0.49999997f, 0},
        {16777215.0f, 16777215},
        {-7.0f, -7},
    };
    for (const Case& c : cases) EXPECT_EQ(gui::roundToInt(c.in), c.out) << c.in;
}

TEST(RoundToInt, OutOfRangeGivesIntMin) {
    // Values too large, too small or not a number share this one result, so it is not a clamp: 3e9
    // does not give the largest int. A direct cast of such values to int is undefined in C++.
    EXPECT_EQ(gui::roundToInt(3e9f), INT_MIN);
    EXPECT_EQ(gui::roundToInt(-3e9f), INT_MIN);
    EXPECT_EQ(gui::roundToInt(std::numeric_limits<float>::quiet_NaN()), INT_MIN);
    EXPECT_EQ(gui::roundToInt(std::numeric_limits<float>::infinity()), INT_MIN);
}

TEST(Transform, ToLocalInvertsTheMap) {
    struct Case {
        gui::Transform t;
        float u, v;
    };
    // Each u, v is mapped forward by the test and must come back from toLocal(). In the third case
    // 2*6 + 10 = 22 and 0.5*-8 + 20 = 16.
    const Case cases[] = {
        {{1, 0, 0, 1, 0, 0}, 5, -7},
        {{1, 0, 0, 1, 100, 50}, 3, 4},
        {{2, 0, 0, 0.5f, 10, 20}, 6, -8},
        // Sheared and rotated maps still invert.
        {{1, 0.5f, 0.25f, 2, -3, 7}, 4, 4},
        {{0.8f, 0.6f, -0.6f, 0.8f, 0, 0}, 5, 10},
    };
    for (const Case& c : cases) {
        const gui::Transform& t = c.t;
        float X = t.a * c.u + t.c * c.v + t.tx, Y = t.b * c.u + t.d * c.v + t.ty;
        // toLocal() takes whole pixels, so each case must map to integers; otherwise the cast
        // below would cut off a fraction and the way back could not meet u and v.
        ASSERT_EQ(X, std::round(X));
        ASSERT_EQ(Y, std::round(Y));
        Point screen(static_cast<int>(X), static_cast<int>(Y));
        vec2 local = t.toLocal(screen);
        EXPECT_NEAR(local.x, c.u, 1e-5f);
        EXPECT_NEAR(local.y, c.v, 1e-5f);
    }
}

TEST(Transform, ToLocalPointRoundsHalvesUpward) {
    gui::Transform scaled{2, 0, 0, 2, 0, 0};
    // Undoing the scale gives 2.5 and -2.5, which round to 3 and -2 by the same rule as
    // roundToInt.
    EXPECT_EQ(scaled.toLocalPoint(Point(5, -5)), Point(3, -2));
    EXPECT_EQ(scaled.toLocalPoint(Point(3, 4)), Point(2, 2));
    gui::Transform offset{4, 0, 0, 4, 1, 1};
    EXPECT_EQ(offset.toLocalPoint(Point(2, 0)), Point(0, 0)); // 0.25 and -0.25
    EXPECT_EQ(offset.toLocalPoint(Point(4, 8)), Point(1, 2)); // 0.75 and 1.75
}

TEST(RemoveFromList, SwapsInTheLastElement) {
    int a = 0, b = 0, c = 0, d = 0;
    struct Case {
        std::vector<int*> list;
        int* remove;
        std::vector<int*> expected;
    };
    // The last element fills the gap, so nothing is shifted but the order changes: {a, b, c}
    // without a is {c, b}. A pointer that is not in the list, null included, leaves the list as it
    // was.
    const Case cases[] = {
        {{&a, &b, &c}, &a, {&c, &b}},
        {{&a, &b, &c}, &b, {&a, &c}},
        {{&a, &b, &c}, &c, {&a, &b}},
        {{&a, &b, &c}, &d, {&a, &b, &c}},
        {{&a}, &a, {}},
        {{}, &a, {}},
        {{&a, &b, &c}, nullptr, {&a, &b, &c}},
    };
    for (const Case& cs : cases) {
        std::vector<int*> list = cs.list;
        removeFromList(list, cs.remove);
        EXPECT_EQ(list, cs.expected);
    }
}

TEST(RemoveFromList, MovedElementIsNotExaminedAgain) {
    // Lists hold each pointer once; a duplicate moved into the removed slot stays.
    int a = 0, b = 0;
    std::vector<int*> list = {&a, &b, &a};
    // The last a moves to index 0 and the list shrinks to {a, b}. Looking at that index again
    // would remove the moved pointer too.
    removeFromList(list, &a);
    EXPECT_EQ(list, (std::vector<int*>{&a, &b}));
}

TEST(RemoveFromList, AcceptsDerivedPointers) {
    struct Base {
        virtual ~Base() = default;
    };
    struct Derived : Base {};
    Derived one, two;
    std::vector<Base*> list = {&one, &two};
    // The argument is a Derived pointer and the list holds Base pointers, so the helper must
    // accept a type other than the element type and compare after conversion.
    removeFromList(list, &two);
    EXPECT_EQ(list, (std::vector<Base*>{&one}));
}

} // namespace
