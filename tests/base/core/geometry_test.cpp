/*
 * Checks ray, line, segment, triangle, capsule and box queries against answers worked out by hand,
 * and two closest-distance queries against brute-force sampling. The table tests loop over named
 * cases, call a query with its output preset to a value that a right answer would replace, then
 * compare the return flag and the outputs. Where a query has one form that gives a parameter and
 * another that gives a point, both are held to the same geometry. The fixtures mix edge hits,
 * starts inside the shape, parallel input and shapes of no size, because these decide which branch
 * a query takes.
 */
#include "expect_math.h"

#include <base/geometry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// One row for the sphere, box, capsule and oriented box tables. The directions of the hitting rows
// have unit length, so t is also the distance travelled. In a row with hit false, t is a filler
// that the loops don't compare.
struct RayCase {
    const char* name;
    vec3 origin, direction;
    bool hit;
    float t;
};

// The sphere has radius 1 about the origin. The oblique row passes 0.6 from the centre, so half
// the chord is sqrt(1 - 0.36) = 0.8 and the entry lies at 5 - 0.8 = 4.2. A tangent ray counts as a
// hit, and a start inside the sphere gives t = 0 rather than the exit distance.
TEST(IntersectRaySphere, HitsAndMisses) {
    const RayCase cases[] = {
        {"from outside", vec3(0, 0, -5), vec3(0, 0, 1), true, 4},
        {"from the centre", vec3(0, 0, 0), vec3(0, 0, 1), true, 0},
        {"from inside, moving outward", vec3(0.5f, 0, 0.5f), vec3(1, 0, 0), true, 0},
        {"moving away", vec3(0, 0, 5), vec3(0, 0, 1), false, 0},
        {"passing beside", vec3(0, 2, -5), vec3(0, 0, 1), false, 0},
        {"grazing", vec3(0, 1, -5), vec3(0, 0, 1), true, 5},
        {"oblique", vec3(-5, 0.6f, 0), vec3(1, 0, 0), true, 4.2f},
    };
    for (const RayCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows expect t = 0, so the preset must not be 0, or a query that left t unwritten
        // would still pass.
        float t = -1;
        EXPECT_EQ(intersectRaySphere(c.origin, c.direction, vec3(), 1, t), c.hit);
        if (c.hit) {
            EXPECT_NEAR(t, c.t, 1e-5f);
        }
        // The point form must agree with the parameter form: the point is origin + direction * t,
        // which for a start inside the sphere is the origin of the ray itself.
        vec3 point;
        EXPECT_EQ(intersectRaySphere(c.origin, c.direction, vec3(), 1, point), c.hit);
        if (c.hit) {
            expectNear(point, c.origin + c.direction * c.t);
        }
    }
    float t;
    // A centre away from the origin and a radius other than 1 show that both arguments are used:
    // the ray falls from y = 10 to the top of the sphere at y = 2, so t = 8.
    ASSERT_TRUE(intersectRaySphere(vec3(10, 10, 0), vec3(0, -1, 0), vec3(10, 0, 0), 2, t));
    EXPECT_NEAR(t, 8, 1e-5f);
}

TEST(IntersectRayBox, HitsAndMisses) {
    // Gives the diagonal directions unit length. From (-3, -3) to the edge at (-1, -1) is 2 on
    // each axis, so t is the distance 2 * sqrt(2).
    const float s = std::sqrt(0.5f);
    const RayCase cases[] = {
        {"along z", vec3(0, 0, -5), vec3(0, 0, 1), true, 4},
        {"along -x", vec3(5, 0.5f, 0.5f), vec3(-1, 0, 0), true, 4},
        {"on the face", vec3(-5, 1, 0), vec3(1, 0, 0), true, 4},
        {"just outside the face", vec3(-5, 1.01f, 0), vec3(1, 0, 0), false, 0},
        {"from inside", vec3(0.5f, 0, 0), vec3(0, 1, 0), true, 0},
        {"pointing away", vec3(0, 0, -5), vec3(0, 0, -1), false, 0},
        {"diagonal into the edge", vec3(-3, -3, 0), vec3(s, s, 0), true, 2 * std::sqrt(2.0f)},
        {"diagonal past the corner", vec3(-3, -1.5f, 0), vec3(s, -s, 0), false, 0},
        // Direction components under 0.001 count as parallel.
        {"nearly parallel", vec3(-5, 1.0001f, 0), vec3(1, 0.0009f, 0), false, 0},
    };
    // The box spans -1 to 1 on each axis. A ray running exactly in the plane of a face hits, while
    // one 0.01 outside it misses.
    for (const RayCase& c : cases) {
        SCOPED_TRACE(c.name);
        float t = -1;
        EXPECT_EQ(intersectRayBox(c.origin, c.direction, vec3(), vec3(1, 1, 1), t), c.hit);
        if (c.hit) {
            EXPECT_NEAR(t, c.t, 1e-5f);
        }
        vec3 point;
        EXPECT_EQ(intersectRayBox(c.origin, c.direction, vec3(), vec3(1, 1, 1), point), c.hit);
        if (c.hit) {
            expectNear(point, c.origin + c.direction * c.t);
        }
    }
    float t;
    // The second vector holds half extents: the box about y = 10 reaches down 3 to y = 7, which is
    // the expected t. Full sizes would put the face at 8.5.
    ASSERT_TRUE(intersectRayBox(vec3(0, 0, 0), vec3(0, 1, 0), vec3(0, 10, 0), vec3(2, 3, 2), t));
    EXPECT_NEAR(t, 7, 1e-5f);
}

// The triangle is hit from both sides and in both vertex orders, so nothing is culled by facing.
// Edges and vertices belong to it.
TEST(IntersectRayTriangle, BothWindingsAndEdges) {
    const vec3 a(-1, -1, 0), b(1, -1, 0), c(0, 1, 0);
    // Same fields as RayCase, but here t is compared for a row with hit false as well: a triangle
    // behind the origin returns false and still reports t = -2.
    struct Case {
        const char* name;
        vec3 origin, direction;
        bool hit;
        // Measured in lengths of direction, which need not be a unit vector: a plane 2 away with a
        // direction of length 4 gives 0.5.
        float t;
    };
    const Case cases[] = {
        {"front", vec3(0, 0, -2), vec3(0, 0, 1), true, 2},
        {"back", vec3(0, 0, 2), vec3(0, 0, -1), true, 2},
        {"behind the origin", vec3(0, 0, 2), vec3(0, 0, 1), false, -2},
        {"long direction", vec3(0, 0, -2), vec3(0, 0, 4), true, 0.5f},
        {"through an edge", vec3(0, -1, -2), vec3(0, 0, 1), true, 2},
        {"through a vertex", vec3(0, 1, -2), vec3(0, 0, 1), true, 2},
        {"oblique", vec3(-2, 0, -2), vec3(1, 0, 1), true, 2},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // No row expects 99, so a query that doesn't write t fails. It is set again before the
        // second call, or the first winding's result could pass for the second's.
        float t = 99;
        EXPECT_EQ(intersectRayTriangle(cs.origin, cs.direction, a, b, c, t), cs.hit);
        EXPECT_NEAR(t, cs.t, 1e-5f);
        t = 99;
        EXPECT_EQ(intersectRayTriangle(cs.origin, cs.direction, a, c, b, t), cs.hit);
        EXPECT_NEAR(t, cs.t, 1e-5f);
    }
    // Here the line of the ray misses the triangle or lies in its plane, so there is no t to
    // expect and only the return value is checked.
    const Case misses[] = {
        {"beside", vec3(2, 0, -2), vec3(0, 0, 1), false, 0},
        {"beyond a vertex", vec3(0, 1.01f, -2), vec3(0, 0, 1), false, 0},
        {"in the plane", vec3(-5, 0, 0), vec3(1, 0, 0), false, 0},
    };
    for (const Case& cs : misses) {
        SCOPED_TRACE(cs.name);
        float t = 99;
        EXPECT_FALSE(intersectRayTriangle(cs.origin, cs.direction, a, b, c, t));
        EXPECT_FALSE(intersectRayTriangle(cs.origin, cs.direction, c, b, a, t));
    }
}

// The region code follows the order of the vertex arguments: 0 is the face, 1 to 3 the first to
// third vertex, 4 the edge from first to second, 5 from second to third and 6 from first to third.
// Passing a, c, b therefore swaps 2 with 3 and 4 with 6, while 0, 1 and 5 stay.
TEST(ClosestPointOnTriangle, AllRegionsBothWindings) {
    const vec3 a(0, 0, 0), b(4, 0, 0), c(0, 4, 0);
    struct Case {
        const char* name;
        vec3 p, closest;
        int region;         // with vertices a, b, c
        int reversedRegion; // with vertices a, c, b
    };
    const Case cases[] = {
        {"face", vec3(1, 1, 5), vec3(1, 1, 0), 0, 0},     {"vertex a", vec3(-1, -1, 2), a, 1, 1},
        {"vertex b", vec3(6, -1, -1), b, 2, 3},           {"vertex c", vec3(-1, 6, 0), c, 3, 2},
        {"edge ab", vec3(2, -3, 1), vec3(2, 0, 0), 4, 6}, {"edge bc", vec3(3, 3, 2), vec3(2, 2, 0), 5, 5},
        {"edge ac", vec3(-3, 2, 0), vec3(0, 2, 0), 6, 4},
    };
    // The point must not depend on the winding, only the region code does. For example (3, 3, 2)
    // drops onto the edge x + y = 4 at (2, 2, 0) in both orders.
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        int region = -1;
        expectNear(closestPointOnTriangle(cs.p, a, b, c, region), cs.closest);
        EXPECT_EQ(region, cs.region);
        region = -1;
        expectNear(closestPointOnTriangle(cs.p, a, c, b, region), cs.closest);
        EXPECT_EQ(region, cs.reversedRegion);
    }
}

// Compares the result with a grid of points on random triangles: none may be nearer to p than the
// returned point, beyond a small allowance for rounding.
TEST(ClosestPointOnTriangle, NoSampledPointIsCloser) {
    std::mt19937 engine(7);
    std::uniform_real_distribution<float> coord(-3, 3);
    auto randomPoint = [&] { return vec3(coord(engine), coord(engine), coord(engine)); };
    for (int n = 0; n < 100; ++n) {
        // Doubling p spreads it over -6 to 6 while the triangles stay within -3 to 3, so that
        // points well outside a triangle come up too.
        vec3 a = randomPoint(), b = randomPoint(), c = randomPoint(), p = randomPoint() * 2;
        int region;
        vec3 q = closestPointOnTriangle(p, a, b, c, region);
        ASSERT_GE(region, 0);
        ASSERT_LE(region, 6);
        float best = p.distance2(q);
        const int steps = 40;
        for (int i = 0; i <= steps; ++i) {
            // Keeping i + j within steps keeps u + v at 1 or less, so the samples stay on the
            // triangle, with its edges and vertices included.
            for (int j = 0; i + j <= steps; ++j) {
                float u = static_cast<float>(i) / steps, v = static_cast<float>(j) / steps;
                vec3 sample = a + (b - a) * u + (c - a) * v;
                ASSERT_LE(best, p.distance2(sample) + 1e-3f) << n;
            }
        }
    }
}

// The three points project to 0.25, -0.5 and 2.25 along the segment; the last two are clamped to 0
// and 1, which gives the ends themselves.
TEST(ClosestPointOnSegment, ClampsToTheEnds) {
    const vec3 a(0, 0, 0), b(4, 0, 0);
    expectNear(closestPointOnSegment(vec3(1, 3, 0), a, b), vec3(1, 0, 0));
    expectNear(closestPointOnSegment(vec3(-2, 1, 1), a, b), a);
    expectNear(closestPointOnSegment(vec3(9, -1, 0), a, b), b);
}

// The distance is squared; s runs along the first segment and t along the second, both from 0 to
// 1. A segment whose ends coincide reports parameter 0. In the parallel row the pairs from x = 1
// to x = 2 tie, and the table fixes the choice at x = 1, so s = 0.5 and t = 0.
TEST(SegmentDistance, Cases) {
    struct Case {
        const char* name;
        vec3 p1, q1, p2, q2;
        float dist2, s, t;
    };
    const Case cases[] = {
        {"crossing", vec3(-1, 0, 0), vec3(1, 0, 0), vec3(0, -1, 1), vec3(0, 1, 1), 1, 0.5f, 0.5f},
        {"two points", vec3(1, 2, 3), vec3(1, 2, 3), vec3(1, 2, 5), vec3(1, 2, 5), 4, 0, 0},
        {"point and segment", vec3(2, 3, 0), vec3(2, 3, 0), vec3(0, 0, 0), vec3(4, 0, 0), 9, 0, 0.5f},
        {"segment and point", vec3(0, 0, 0), vec3(4, 0, 0), vec3(3, 0, 2), vec3(3, 0, 2), 4, 0.75f, 0},
        {"parallel", vec3(0, 0, 0), vec3(2, 0, 0), vec3(1, 1, 0), vec3(3, 1, 0), 1, 0.5f, 0},
        {"end of the second first", vec3(0, 0, 0), vec3(4, 0, 0), vec3(6, 1, 0), vec3(6, 5, 0), 5, 1, 0},
        {"t clamped below", vec3(0, 0, 0), vec3(0, 0, 4), vec3(1, 0, 6), vec3(1, 0, 9), 5, 1, 0},
        {"t clamped above", vec3(0, 0, 0), vec3(0, 0, 4), vec3(1, 0, -9), vec3(1, 0, -6), 37, 0, 1},
    };
    // When one parameter is clamped the other has to fit the clamped end: in "t clamped above" the
    // nearest points are (0, 0, 0) and (1, 0, -6), so the squared distance is 1 + 36 = 37.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float s = -1, t = -1;
        EXPECT_NEAR(segmentDistance2(c.p1, c.q1, c.p2, c.q2, s, t), c.dist2, 1e-5f);
        EXPECT_NEAR(s, c.s, 1e-5f);
        EXPECT_NEAR(t, c.t, 1e-5f);
        // The form that returns points must give the same squared distance, and its points must be
        // those that s and t name.
        vec3 c1, c2;
        EXPECT_NEAR(closestPointsOfSegments(c.p1, c.q1, c.p2, c.q2, c1, c2), c.dist2, 1e-5f);
        expectNear(c1, c.p1 + (c.q1 - c.p1) * c.s);
        expectNear(c2, c.p2 + (c.q2 - c.p2) * c.t);
    }
}

// Tries 51 by 51 pairs of points on each of 100 random pairs of segments; no pair may be closer
// than the reported squared distance, apart from rounding.
TEST(SegmentDistance, NoSampledPairIsCloser) {
    std::mt19937 engine(3);
    std::uniform_real_distribution<float> coord(-2, 2);
    auto randomPoint = [&] { return vec3(coord(engine), coord(engine), coord(engine)); };
    for (int n = 0; n < 100; ++n) {
        vec3 p1 = randomPoint(), q1 = randomPoint(), p2 = randomPoint(), q2 = randomPoint();
        float s, t;
        float d = segmentDistance2(p1, q1, p2, q2, s, t);
        ASSERT_GE(s, 0);
        ASSERT_LE(s, 1);
        ASSERT_GE(t, 0);
        ASSERT_LE(t, 1);
        const int steps = 50;
        for (int i = 0; i <= steps; ++i) {
            vec3 a = p1 + (q1 - p1) * (static_cast<float>(i) / steps);
            for (int j = 0; j <= steps; ++j) {
                vec3 b = p2 + (q2 - p2) * (static_cast<float>(j) / steps);
                ASSERT_LE(d, a.distance2(b) + 1e-4f) << n;
            }
        }
    }
}

// The plane is the set of points whose dot product with up is 1, that is y = 1. From y = 5 with a
// step of -2, t = (1 - 5) / -2 = 2.
TEST(IntersectRayPlane, HitBehindAndParallel) {
    const vec3 up(0, 1, 0);
    float t = 0;
    EXPECT_TRUE(intersectRayPlane(vec3(1, 5, 2), vec3(0, -2, 0), up, 1, t));
    EXPECT_FLOAT_EQ(t, 2);
    EXPECT_FALSE(intersectRayPlane(vec3(1, 5, 2), vec3(0, 1, 0), up, 1, t));
    // A plane behind the origin returns false but still writes the negative parameter, (1 - 5) / 1
    // = -4.
    EXPECT_FLOAT_EQ(t, -4);
    // A parallel ray has no parameter at all, so t must keep the value it had before the call.
    t = 7;
    EXPECT_FALSE(intersectRayPlane(vec3(1, 5, 2), vec3(1, 0, 0), up, 1, t));
    EXPECT_EQ(t, 7);

    vec3 point;
    EXPECT_TRUE(intersectRayPlane(vec3(1, 5, 2), vec3(0, -1, 1), up, 1, point));
    expectNear(point, vec3(1, 1, 6));
    // After a parallel miss the point holds the origin of the ray, not the (1, 1, 6) left by the
    // hit before it.
    EXPECT_FALSE(intersectRayPlane(vec3(1, 5, 2), vec3(1, 0, 0), up, 1, point));
    EXPECT_EQ(point, vec3(1, 5, 2));
}

TEST(IntersectRayCapsule, SidesEndsAndMisses) {
    // Capsule along x from 0 to 4 with radius 1.
    const vec3 a(0, 0, 0), b(4, 0, 0);
    const RayCase cases[] = {
        {"side", vec3(2, 5, 0), vec3(0, -1, 0), true, 4},
        {"beyond b, into its sphere", vec3(4.6f, 5, 0), vec3(0, -1, 0), true, 5 - 0.8f},
        {"beyond a, into its sphere", vec3(-0.6f, 0, -5), vec3(0, 0, 1), true, 5 - 0.8f},
        {"past the end sphere", vec3(5.5f, 5, 0), vec3(0, -1, 0), false, 0},
        {"along the axis into a", vec3(-5, 0, 0), vec3(1, 0, 0), true, 4},
        {"along the axis into b", vec3(9, 0.5f, 0), vec3(-1, 0, 0), true, 5 - std::sqrt(0.75f)},
        {"parallel outside", vec3(-5, 1.5f, 0), vec3(1, 0, 0), false, 0},
        {"inside", vec3(1, 0.5f, 0), vec3(0, 1, 0), true, 0},
        {"moving away", vec3(2, 5, 0), vec3(0, 1, 0), false, 0},
    };
    // The rows beyond an end cross the end sphere 0.6 from its centre, where the surface is 0.8
    // up, hence 5 - 0.8. The row along the axis at y = 0.5 meets the sphere about b sqrt(0.75)
    // before its centre.
    for (const RayCase& c : cases) {
        SCOPED_TRACE(c.name);
        float t = -1;
        EXPECT_EQ(intersectRayCapsule(c.origin, c.direction, a, b, 1, t), c.hit);
        if (c.hit) {
            EXPECT_NEAR(t, c.t, 1e-4f);
        }
    }
    float t;
    // With both ends at a the axis has no length, and the query must still answer: the surface at
    // z = -1 is 4 from the start.
    ASSERT_TRUE(intersectRayCapsule(vec3(0, 0, -5), vec3(0, 0, 1), a, a, 1, t)); // a sphere
    EXPECT_NEAR(t, 4, 1e-5f);
}

// The weights go with the vertices in argument order: (1, 2, 0) is 0.25 a + 0.25 b + 0.5 c. With b
// and c swapped, v becomes the weight of c, 0.5.
TEST(IntersectLineTriangle, WeightsPointAndParameter) {
    const vec3 a(0, 0, 0), b(4, 0, 0), c(0, 4, 0);
    float u, v, w;
    ASSERT_TRUE(intersectLineTriangle(vec3(1, 2, 3), vec3(1, 2, 5), a, b, c, u, v, w));
    EXPECT_NEAR(u, 0.25f, 1e-6f);
    EXPECT_NEAR(v, 0.25f, 1e-6f);
    EXPECT_NEAR(w, 0.5f, 1e-6f);
    ASSERT_TRUE(intersectLineTriangle(vec3(1, 2, 3), vec3(1, 2, 5), a, c, b, u, v, w));
    EXPECT_NEAR(v, 0.5f, 1e-6f);

    vec3 point;
    ASSERT_TRUE(intersectLineTriangle(vec3(1, 2, 3), vec3(1, 2, 5), a, b, c, point));
    expectNear(point, vec3(1, 2, 0));
    // A line has no direction: the plane lies behind p here, and the parameter is negative.
    float t;
    // The parameter counts steps from the first point to the second: z = 3 + 2t reaches 0 at t =
    // -1.5.
    ASSERT_TRUE(intersectLineTriangle(vec3(1, 2, 3), vec3(1, 2, 5), a, b, c, t));
    EXPECT_NEAR(t, -1.5f, 1e-6f);

    // At (3, 3) the weights would be -0.5, 0.75 and 0.75, so the line passes outside. The next
    // line lies in the triangle's plane and crosses it, yet is refused because it has no single
    // meeting point.
    EXPECT_FALSE(intersectLineTriangle(vec3(3, 3, 1), vec3(3, 3, 2), a, b, c, u, v, w));
    EXPECT_FALSE(intersectLineTriangle(vec3(-1, 1, 0), vec3(5, 1, 0), a, b, c, point));
}

// s is the fraction along the first segment and t along the second: the crossing at (1, 0) is 1 of
// 4 along the first, and 1 of 4 up from y = -1 on the second.
TEST(IntersectSegments2D, CrossingParallelAndApart) {
    float s, t;
    ASSERT_TRUE(intersectSegments2D(vec2(0, 0), vec2(4, 0), vec2(1, -1), vec2(1, 3), s, t));
    EXPECT_FLOAT_EQ(s, 0.25f);
    EXPECT_FLOAT_EQ(t, 0.25f);
    vec2 point;
    ASSERT_TRUE(intersectSegments2D(vec2(0, 0), vec2(4, 4), vec2(0, 4), vec2(4, 0), point));
    EXPECT_FLOAT_EQ(point.x, 2);
    EXPECT_FLOAT_EQ(point.y, 2);
    // Touching at an end counts.
    EXPECT_TRUE(intersectSegments2D(vec2(0, 0), vec2(2, 0), vec2(2, 0), vec2(2, 5), s, t));

    EXPECT_FALSE(intersectSegments2D(vec2(0, 0), vec2(4, 0), vec2(0, 1), vec2(4, 1), s, t));
    EXPECT_FALSE(intersectSegments2D(vec2(0, 0), vec2(4, 0), vec2(5, -1), vec2(5, 1), s, t));
    // When the lines cross beyond an end the call returns false but still writes the parameter,
    // here 5 / 4.
    EXPECT_FLOAT_EQ(s, 1.25f);
    // Now the second segment is the one that falls short: it starts above the first, and its line
    // would meet it at t = -0.5.
    EXPECT_FALSE(intersectSegments2D(vec2(0, 0), vec2(4, 0), vec2(1, 1), vec2(1, 3), point));
}

TEST(IntersectRayOrientedBox, RotatedBox) {
    // A unit box turned 45 degrees about z reaches sqrt(2) along x and y.
    const Quaternion turned(vec3(0, 0, 1), 3.14159265f / 4);
    // Half the diagonal of the box's square section. At height y the turned surface lies r2 - y
    // from the centre, so a ray at y = 1.2 hits, though it would pass above the same box unturned.
    const float r2 = std::sqrt(2.0f);
    const RayCase cases[] = {
        {"to the corner", vec3(-5, 0, 0), vec3(1, 0, 0), true, 5 - r2},
        {"beside the face", vec3(-5, 1.2f, 0), vec3(1, 0, 0), true, 5 - (r2 - 1.2f)},
        {"beyond the corner", vec3(-5, 1.5f, 0), vec3(1, 0, 0), false, 0},
        {"along z", vec3(1.2f, 0, -5), vec3(0, 0, 1), true, 4},
    };
    for (const RayCase& c : cases) {
        SCOPED_TRACE(c.name);
        float t = -1;
        // Ray and box are moved by the same offset, so the t values of the table still hold while
        // the centre is no longer the origin.
        EXPECT_EQ(intersectRayOrientedBox(c.origin + vec3(10, 20, 30), c.direction, vec3(10, 20, 30),
                                          vec3(1, 1, 1), turned, t),
                  c.hit);
        if (c.hit) {
            EXPECT_NEAR(t, c.t, 1e-5f);
        }
    }
}

// Touching counts as overlap. Along x the turned box reaches sqrt(2), about 1.414, so it meets the
// unit box up to an offset of 2.414: 2.3 overlaps and 2.5 doesn't.
TEST(OverlapOrientedBoxes, FaceAndEdgeSeparation) {
    const vec3 unit(1, 1, 1);
    const Quaternion none;
    const Quaternion turned(vec3(0, 0, 1), 3.14159265f / 4);
    // Turned 30 degrees about x, then 45 about y: at this offset only an edge-edge axis
    // separates the boxes; moved closer they overlap.
    const Quaternion tilted =
        Quaternion(vec3(0, 1, 0), 3.14159265f / 4) * Quaternion(vec3(1, 0, 0), 3.14159265f / 6);
    const vec3 edgeOffset(-2.5f, -0.75f, -2.5f);
    // Describes the second box only; the first is the unit box at the origin, without rotation. In
    // "thin box through" neither box has a corner inside the other, so a test of corners alone
    // would miss the overlap.
    struct Case {
        const char* name;
        vec3 centreB;
        vec3 halfB;
        Quaternion orientationB;
        bool overlap;
    };
    const Case cases[] = {
        {"coincident", vec3(), unit, none, true},
        {"apart along x", vec3(2.1f, 0, 0), unit, none, false},
        {"touching faces", vec3(2, 0, 0), unit, none, true},
        {"turned corner reaches in", vec3(2.3f, 0, 0), unit, turned, true},
        {"turned corner falls short", vec3(2.5f, 0, 0), unit, turned, false},
        {"edges apart", edgeOffset, unit, tilted, false},
        {"edges crossed", edgeOffset * 0.6f, unit, tilted, true},
        {"thin box through", vec3(0, 0, 3), vec3(0.1f, 0.1f, 5), none, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(overlapOrientedBoxes(vec3(), unit, none, c.centreB, c.halfB, c.orientationB), c.overlap);
        // Swapping the boxes must not change the answer, although it swaps whose face axes are
        // tried first.
        EXPECT_EQ(overlapOrientedBoxes(c.centreB, c.halfB, c.orientationB, vec3(), unit, none), c.overlap);
        // Moving and turning both boxes together changes nothing.
        const Quaternion frame(vec3(1, 2, 3), 0.7f);
        // The centre of the second box is turned by frame before the shift, and frame multiplies
        // its orientation from the left, so that the box's own turn is applied first. Another
        // order would change how the boxes lie to each other.
        const vec3 shift(5, -3, 2);
        EXPECT_EQ(overlapOrientedBoxes(shift, unit, frame, shift + frame * c.centreB, c.halfB,
                                       frame * c.orientationB),
                  c.overlap);
    }
}

} // namespace
