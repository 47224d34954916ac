/*
 * Checks a camera's matrices, axes, frustum tests and conversions between window and world against
 * values worked out by hand. Projection tests read matrix elements or push points through the
 * matrix with toClip, while view tests compare the right, up and back axes. Matrices are
 * column-major, so elements 12 to 14 hold the translation. getDirection returns the axis that
 * points backwards, so a camera looks along its negative. Frustum planes are a snapshot: they take
 * in a new projection or position when updateFrustum runs, so the culling tests call it after
 * setting up the camera.
 */
#include "expect_math.h"
#include "support/capture.h"

#include <base/camera.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using base::Camera;

namespace {

constexpr float pi = kPi;

// Takes loose floats so that expected axes and points fit on one line. Callers widen eps where
// rounding has had more steps to build up.
void expectVec(const vec3& v, float x, float y, float z, float eps = 1e-5f) {
    expectNear(v, vec3(x, y, z), eps);
}

// Clip-space x and y of a point after the projection's divide.
vec3 toClip(const Matrix& p, float x, float y, float z) {
    // w is 1 because the input is a point, so the matrix's translation applies. The divide changes
    // nothing for an orthographic matrix, whose last row leaves w at 1.
    float in[4] = {x, y, z, 1}, out[4];
    transformVec4(out, p.m, in);
    return vec3(out[0] / out[3], out[1] / out[3], out[2] / out[3]);
}

// The dot product of up and back is not tested by itself: the cross product below is perpendicular
// to up by construction, so matching it to getDirection covers that pair as well as the
// handedness.
void expectOrthonormal(const Camera& c) {
    EXPECT_NEAR(c.getRight().length(), 1, 1e-4f);
    EXPECT_NEAR(c.getUp().length(), 1, 1e-4f);
    EXPECT_NEAR(c.getDirection().length(), 1, 1e-4f);
    EXPECT_NEAR(c.getRight().dot(c.getUp()), 0, 1e-4f);
    EXPECT_NEAR(c.getRight().dot(c.getDirection()), 0, 1e-4f);
    // Right-handed: right × up = back.
    const vec3 back = c.getRight().cross(c.getUp());
    expectVec(back, c.getDirection().x, c.getDirection().y, c.getDirection().z, 1e-4f);
}

} // namespace

// Each case lists just the elements that tell its projection apart, as pairs of index and value.
// For near 1 and far 3 the depth terms are -(3 + 1) / (3 - 1) = -2 in element 10 and -2 * 3 * 1 /
// (3 - 1) = -3 in element 14.
TEST(Camera, ProjectionElements) {
    struct Case {
        std::string what;
        Camera camera;
        std::vector<std::pair<int, float>> elements;
    };
    Camera ortho;
    // Near and far are z coordinates in view space here, not distances: z 10 maps to depth -1 and
    // z -10 to depth 1, a slope of -2 / 20 = -0.1.
    ortho.setOrthographic(30, 30, 10, -10);
    // The four sides are angles in radians. tan(pi / 4) is 1, so at near distance 1 the window
    // runs from -1 to 1 and the scale is 2 / 2 = 1.
    Camera frustum(-pi / 4, pi / 4, -pi / 4, pi / 4, 1, 3);
    // The window runs from 0 to 1 on both axes, so the scale doubles to 2 and the offset in
    // elements 8 and 9 becomes (1 + 0) / (1 - 0) = 1.
    Camera offCentre(0, pi / 4, 0, pi / 4, 1, 3);
    // Dividing by far - near would be a division by zero. The expected -1 and -2 * 2 = -4 are the
    // terms of a projection whose far plane is at infinity.
    Camera flat(-pi / 4, pi / 4, -pi / 4, pi / 4, 2, 2); // far - near not positive
    const Case cases[] = {
        {"centred orthographic",
         ortho,
         {{0, 1 / 15.0f}, {5, 1 / 15.0f}, {10, -0.1f}, {12, 0}, {14, 0}, {15, 1}}},
        {"pixel grid", Camera(800, 600), {{0, 2 / 800.0f}, {5, 2 / 600.0f}, {12, -1}, {13, -1}, {14, 0}}},
        {"perspective", Camera(90, 2, 1, 3), {{0, 0.5f}, {5, 1}, {10, -2}, {11, -1}, {14, -3}, {15, 0}}},
        {"frustum", frustum, {{0, 1}, {5, 1}, {8, 0}, {9, 0}, {10, -2}, {11, -1}, {14, -3}, {15, 0}}},
        {"off-centre frustum", offCentre, {{0, 2}, {5, 2}, {8, 1}, {9, 1}}},
        {"frustum without depth", flat, {{10, -1}, {14, -4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto [i, v] : c.elements) EXPECT_NEAR(c.camera.getProjectionMatrix().m[i], v, 1e-5f) << i;
    }
    float l, r, b, t;
    ortho.getExtents(l, r, b, t);
    EXPECT_EQ(l, -15);
    EXPECT_EQ(r, 15);
    EXPECT_EQ(b, -15);
    EXPECT_EQ(t, 15);
    // The sign flips on the way back: these are distances in front of the camera, so the near
    // plane given as z 10 reads as -10.
    EXPECT_EQ(ortho.getNear(), -10);
    EXPECT_EQ(ortho.getFar(), 10);
}

// A shadow camera's box: triangles keep their winding, so back faces are still culled, and
// depth grows away from the camera, so the depth test keeps the surface nearest to it.
TEST(Camera, OrthographicBoxKeepsWindingAndDepthGrowsAway) {
    // Near and far come in both orders, as the first two rows show. Whichever has the greater z is
    // the near face, because the camera looks along -z.
    const struct {
        float width, height, near, far;
        float front, back; // view-space z of a nearer and a farther point inside the box
    } cases[] = {
        {30, 30, 10, -10, 5, -5},
        {30, 30, -10, 10, 9, -9},
        {20, 10, -1, -50, -2, -40},
        {4, 8, 0, -100, -0.5f, -99},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.near << " " << t.far);
        Camera c;
        c.setOrthographic(t.width, t.height, t.near, t.far);
        const Matrix& p = c.getProjectionMatrix();
        // Counter-clockwise seen from the camera stays counter-clockwise on screen.
        const vec3 a = toClip(p, 0, 0, t.front), b = toClip(p, 1, 0, t.front), d = toClip(p, 0, 1, t.front);
        // Twice the signed area of the projected triangle. For the 30 by 30 box both edges are
        // 1/15 long, giving 1/225. A negative result would mean that one axis is mirrored and
        // front faces would be culled.
        EXPECT_GT((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x), 0);
        // Right and up on screen are right and up in view space.
        EXPECT_NEAR(toClip(p, t.width / 2, t.height / 2, t.front).x, 1, 1e-5f);
        EXPECT_NEAR(toClip(p, t.width / 2, t.height / 2, t.front).y, 1, 1e-5f);
        const float nearDepth = toClip(p, 0, 0, t.front).z, farDepth = toClip(p, 0, 0, t.back).z;
        EXPECT_LT(nearDepth, farDepth);
        // The sample points lie strictly inside the box, so their depths must stay clear of both
        // ends of the range.
        EXPECT_GT(nearDepth, -1);
        EXPECT_LT(farDepth, 1);
        // The box's faces are the ends of the depth range.
        EXPECT_NEAR(toClip(p, 0, 0, std::max(t.near, t.far)).z, -1, 1e-5f);
        EXPECT_NEAR(toClip(p, 0, 0, std::min(t.near, t.far)).z, 1, 1e-5f);
    }
}

// The shadow matrix takes world positions straight to 0..1 map coordinates and depth, with view,
// projection and the shift from -1..1 combined. The light sits at y 5 and its box reaches 10 both
// ways, so depth runs from 0 at y 15 to 1 at y -5, and y 0 gives 15 / 20 = 0.75.
TEST(Camera, ShadowMatrixMapsTheBoxOntoTheMap) {
    Camera light;
    light.setOrthographic(20, 20, 10, -10);
    // World y would be parallel to the view here and could not serve as up. With -z as up, world z
    // -10 lands at map y 1 and z 10 at map y 0.
    light.lookAt(vec3(0, 5, 0), vec3(0, 0, 0), vec3(0, 0, -1)); // straight down
    const Matrix s = light.getShadowMatrix();
    auto texel = [&](float x, float y, float z) {
        float in[4] = {x, y, z, 1}, out[4];
        transformVec4(out, s.m, in);
        return vec3(out[0] / out[3], out[1] / out[3], out[2] / out[3]);
    };
    // The point under the light is the map's centre; the box's corners its corners.
    expectVec(texel(0, 0, 0), 0.5f, 0.5f, 0.75f);
    expectVec(texel(10, 0, 10), 1, 0, 0.75f);
    expectVec(texel(-10, 0, -10), 0, 1, 0.75f);
    // Higher is nearer the light.
    EXPECT_LT(texel(0, 2, 0).z, texel(0, 0, 0).z);
    EXPECT_NEAR(texel(0, 15, 0).z, 0, 1e-5f);
    EXPECT_NEAR(texel(0, -5, 0).z, 1, 1e-5f);
}

// The size constructor counts pixels from the bottom left with y upwards, setOrthographicScreen
// from the top left with y downwards. Hence the opposite signs of clip y for the same corners.
TEST(Camera, PixelGridsMapCornersToClipSpace) {
    Camera up(800, 600);
    expectVec(toClip(up.getProjectionMatrix(), 0, 0, 0), -1, -1, 0);
    expectVec(toClip(up.getProjectionMatrix(), 800, 600, 0), 1, 1, 0);
    Camera down;
    down.setOrthographicScreen(640, 480);
    expectVec(toClip(down.getProjectionMatrix(), 0, 0, 0), -1, 1, 0);
    expectVec(toClip(down.getProjectionMatrix(), 640, 480, 0), 1, -1, 0);
}

TEST(Camera, SettersRebuildTheProjection) {
    Camera c(60, 1, 1, 10);
    c.setAspect(2);
    // The result needs both setters: 1 / (tan(45°) * 2) = 0.5. If either had dropped the other's
    // value, element 0 would differ.
    c.setFieldOfView(90);
    EXPECT_NEAR(c.getProjectionMatrix().m[0], 0.5f, 1e-6f);
    c.setClipPlanes(1, 3);
    EXPECT_NEAR(c.getProjectionMatrix().m[14], -3, 1e-6f);
    c.setProjection(9, 0, 0, 0, 0, 0, 0, 0, 0); // unknown kind: projection unchanged
    EXPECT_NEAR(c.getProjectionMatrix().m[14], -3, 1e-6f);
    c.setPerspective(90, 1, 1, 3);
    EXPECT_EQ(c.getKind(), Camera::PERSPECTIVE);
    EXPECT_NEAR(c.getProjectionMatrix().m[0], 1, 1e-6f);

    // Capturing has to start before the call, or the message would not be in the text compared
    // below.
    test::captureOutput();
    c.setAspect(0);
    EXPECT_EQ(test::capturedOutput(), "Error: Invalid camera aspect ratio\n");
    // The bad ratio is reported but still goes into the projection, where dividing by 0 leaves
    // element 0 infinite or NaN.
    EXPECT_FALSE(std::isfinite(c.getProjectionMatrix().m[0]));

    Camera plain;
    // Indices divisible by 5 are the diagonal of a 4x4 matrix, so a default camera starts with the
    // identity projection.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(plain.getProjectionMatrix().m[i], i % 5 == 0 ? 1 : 0);
    // Six planes of four floats, all zero until updateFrustum fills them.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(plain.getPlanes()[i], 0);
}

TEST(Camera, LookAtAndViewMatrix) {
    Camera c;
    c.lookAt(vec3(0, 0, 5), vec3(0, 0, 0), vec3(0, 1, 0));
    // Looking down -z with y up is the camera's rest pose, so the orientation is the identity and
    // the view matrix merely shifts by -5.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(c.getOrientation().m[i], i % 5 == 0 ? 1 : 0, 1e-6f);
    EXPECT_NEAR(c.getViewMatrix().m[14], -5, 1e-6f);
    expectVec(c.getDirection(), 0, 0, 1);
    // The backward axis gives negative products for points in front of the camera: the target 5
    // units ahead yields -5.
    EXPECT_NEAR(c.getDirection().dot(vec3(0, 0, 0) - c.getPosition()), -5, 1e-6f);

    // The view matrix takes the eye to the origin and the target onto -z.
    c.lookAt(vec3(3, 4, 5), vec3(-1, 2, 0), vec3(0, 2, 0));
    expectOrthonormal(c);
    const Matrix v = c.getViewMatrix();
    expectVec(v * vec3(3, 4, 5), 0, 0, 0, 1e-5f);
    const vec3 t = v * vec3(-1, 2, 0);
    EXPECT_NEAR(t.x, 0, 1e-5f);
    EXPECT_NEAR(t.y, 0, 1e-5f);
    // The target should lie straight ahead at its distance from the eye, sqrt(16 + 4 + 25), or
    // about 6.7, along -z.
    EXPECT_LT(t.z, 0);

    // Degenerate inputs stay finite.
    c.lookAt(vec3(1, 1, 1), vec3(1, 1, 1), vec3(0, 0, 0));
    for (float e : c.getOrientation().m) EXPECT_TRUE(std::isfinite(e));
}

// Axes 1 and 2 turn by the right-hand rule, axis 0 the other way: a quarter turn takes up from (0,
// 1, 0) to (0, 0, -1). An axis outside 0..2 leaves the camera as it was.
TEST(Camera, RotateLocal) {
    struct Case {
        int axis;
        float angle;
        vec3 right, up, back;
    };
    const Case cases[] = {
        {1, pi / 2, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {0, pi / 2, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, // up turns towards the front
        {2, pi / 2, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {3, pi / 2, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, // no such axis
        {-1, 1, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axis " << c.axis);
        Camera cam;
        cam.rotateLocal(c.axis, c.angle);
        expectVec(cam.getRight(), c.right.x, c.right.y, c.right.z);
        expectVec(cam.getUp(), c.up.x, c.up.y, c.up.z);
        expectVec(cam.getDirection(), c.back.x, c.back.y, c.back.z);
    }
    Camera many;
    // Rounding errors of a thousand chained turns must not stretch or skew the axes beyond
    // expectOrthonormal's 1e-4.
    for (int i = 0; i < 1000; ++i) many.rotateLocal(i % 3, 0.37f);
    expectOrthonormal(many);
}

TEST(Camera, PitchYawRollAndTransforms) {
    Camera c;
    c.setPosition(vec3(1, 2, 3));
    c.setPitchYawRoll(0, 0, 0); // looks along +z
    expectVec(c.getDirection(), 0, 0, -1);
    // Setting the angles replaces the orientation but must keep the position.
    expectVec(c.getPosition(), 1, 2, 3);
    c.setPitchYawRoll(0, pi / 2, 0); // looks along +x
    expectVec(c.getDirection(), -1, 0, 0);
    c.setPitchYawRoll(0, 0, pi / 2);
    expectVec(c.getUp(), 1, 0, 0);

    Quaternion q(vec3(0, 1, 0), pi / 2);
    // Doubling all four parts keeps the rotation but makes the length 2. Without normalising, the
    // axes would come out scaled.
    c.setTransform(vec3(4, 5, 6), Quaternion(2 * q.w, 2 * q.x, 2 * q.y, 2 * q.z)); // length is ignored
    expectVec(c.getPosition(), 4, 5, 6);
    expectVec(c.getDirection(), 1, 0, 0);
    expectVec(c.getRight(), 0, 0, -1);

    Matrix m;
    Quaternion(vec3(1, 0, 0), pi / 2).toMatrix(m);
    m.setTranslation(vec3(7, 8, 9));
    c.setTransform(m);
    expectVec(c.getPosition(), 7, 8, 9);
    // The matrix turns up towards +z by the right-hand rule, opposite to rotateLocal's axis 0.
    expectVec(c.getUp(), 0, 0, 1);
    // The translation goes to the position and must not stay in the orientation, where it would be
    // applied twice.
    EXPECT_EQ(c.getOrientation().m[12], 0);
    EXPECT_EQ(c.getOrientation().m[15], 1);
}

TEST(Camera, FrustumPlanesAndCulling) {
    // An orthographic box -10..10 on every axis keeps plane distances exact.
    Camera c;
    c.setProjection(Camera::ORTHOGRAPHIC, -10, 10, 10, -10, -10, 10, 0, 0);
    c.updateFrustum();
    // Order is left, right, bottom, top, near, far. Normals point inwards, so a point is inside
    // where x*a + y*b + z*c + d is positive: x -13 against the left plane gives -13 + 10 = -3,
    // outside.
    const float expected[6][4] = {{1, 0, 0, 10},  {-1, 0, 0, 10}, {0, 1, 0, 10},
                                  {0, -1, 0, 10}, {0, 0, -1, 10}, {0, 0, 1, 10}};
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(c.getPlane(i)[k], expected[i][k], 1e-6f) << i << "," << k;
    }
    EXPECT_EQ(c.getPlane(6), nullptr);

    // In a mask, plane i has the bit 2 << i, so 126 selects all six, left is 2 and top is 16. Bit
    // 1 alone means already known to be inside and 0 known to be outside. Results use the same
    // code: 0 outside, 1 fully inside, otherwise the bits of the planes crossed.
    struct Case {
        const char* what;
        vec3 centre;
        float size; // half edge of the box and radius of the sphere
        int mask, point, sphere, box;
    };
    // Exact contact is treated differently by shape. At x -7 with size 3 the sphere's distance
    // equals its radius and counts as inside, while the box's face at distance 0 counts as
    // crossing. At x -13 both touch the plane from outside and are rejected.
    const Case cases[] = {
        {"inside", {0, 0, 0}, 1, 126, 1, 1, 1},
        {"touching left from inside", {-7, 0, 0}, 3, 126, 1, 1, 2},
        {"crossing left", {-9, 0, 0}, 3, 126, 1, 2, 2},
        {"crossing left and top", {-9, 9, 0}, 3, 126, 1, 2 | 16, 2 | 16},
        {"outside left", {-13, 0, 0}, 3, 126, 0, 0, 0},
        {"outside, plane not selected", {-13, 0, 0}, 3, 126 & ~2, 1, 1, 1},
        {"known outside", {0, 0, 0}, 1, 0, 0, 0, 0},
        {"known inside", {-50, 0, 0}, 1, 1, 1, 1, 1},
        {"behind far", {0, 0, -12}, 1, 126, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BoundingBox box;
        box.set(k.centre.x - k.size, k.centre.y - k.size, k.centre.z - k.size, k.centre.x + k.size,
                k.centre.y + k.size, k.centre.z + k.size);
        EXPECT_EQ(c.testPoint(k.centre, k.mask), k.point);
        EXPECT_EQ(c.testSphere(k.centre, k.size, k.mask), k.sphere);
        EXPECT_EQ(c.testBox(box, k.mask), k.box);
    }

    // Planes follow the view only when rebuilt.
    c.setPosition(vec3(100, 0, 0));
    // The camera has moved but its planes still enclose -10..10, so x 100 is outside until the
    // rebuild.
    EXPECT_EQ(c.testPoint(vec3(100, 0, 0)), 0);
    c.updateFrustum();
    EXPECT_EQ(c.testPoint(vec3(100, 0, 0)), 1);
}

TEST(Camera, PerspectiveFrustumCulling) {
    Camera c(90, 1, 1, 100);
    c.lookAt(vec3(0, 0, 0), vec3(0, 0, -1), vec3(0, 1, 0));
    c.updateFrustum();
    BoundingBox box;
    EXPECT_EQ(c.testBox(box.set(-1, -1, -11, 1, 1, -9)), 1);
    // At 90 degrees the left plane is x = z. Around z -10 it passes through x -10, between the
    // box's -12 and -8, and the result is the left plane's bit.
    EXPECT_EQ(c.testBox(box.set(-12, -1, -11, -8, 1, -9)), 2) << "straddles only the left plane";
    EXPECT_EQ(c.testBox(box.set(-1, -1, 5, 1, 1, 6)), 0) << "behind the camera";
    EXPECT_EQ(c.testBox(box.set(-1, -1, -200, 1, 1, -150)), 0) << "beyond the far plane";
    EXPECT_EQ(c.testPoint(vec3(0, 0, -50)), 1);
    // Half a unit ahead is closer than the near plane at 1.
    EXPECT_EQ(c.testPoint(vec3(0, 0, -0.5f)), 0);
}

TEST(Camera, ProjectAndUnprojectRoundTrip) {
    const Point screen(800, 600);
    // 800.0f keeps the ratio a float. Integer division would make it 1.
    Camera c(60, 800.0f / 600, 0.5f, 200);
    c.lookAt(vec3(3, 4, 10), vec3(0, 1, 0), vec3(0, 1, 0));
    const vec3 points[] = {{0, 1, 0}, {2, -1, 3}, {-5, 5, -20}, {3, 4, 9}};
    for (const vec3& p : points) {
        const vec3 w = c.project(p, screen);
        EXPECT_GT(w.z, 0);
        EXPECT_LT(w.z, 1);
        const vec3 back = c.unproject(w, screen);
        // The allowed error grows with distance from the eye, since a perspective depth resolves
        // far points more coarsely.
        expectVec(back, p.x, p.y, p.z, 2e-3f * (1 + p.distance(c.getPosition())));
    }
    // The target lands in the middle of the window.
    const vec3 centre = c.project(vec3(0, 1, 0), screen);
    EXPECT_NEAR(centre.x, 400, 1e-2f);
    EXPECT_NEAR(centre.y, 300, 1e-2f);

    // A point in the eye plane has no window position.
    const vec3 beside = c.getPosition() + c.getRight() * 2;
    expectVec(c.project(beside, screen), 0, 0, 0);

    // A view that cannot be inverted unprojects to the origin.
    Matrix flat;
    // Zero axes make the matrix singular. The translation is set so that a zero result cannot be
    // mistaken for the camera's position.
    for (float& e : flat.m) e = 0;
    flat.m[15] = 1;
    flat.setTranslation(vec3(1, 2, 3));
    c.setTransform(flat);
    expectVec(c.unproject(vec3(10, 10, 0.5f), screen), 0, 0, 0);
}

TEST(Camera, PickRays) {
    const Point screen(800, 600);
    Camera c(90, 800.0f / 600, 1, 100);
    c.lookAt(vec3(0, 0, 5), vec3(0, 0, 0), vec3(0, 1, 0));
    // The ray starts at the eye itself, not on the near plane.
    Ray middle = c.getPickRay(Point(400, 300), screen);
    expectVec(middle.origin, 0, 0, 5);
    expectVec(middle.direction, 0, 0, -1, 1e-4f);

    const Point corners[] = {{0, 0}, {800, 600}, {123, 456}};
    for (const Point& m : corners) {
        Ray r = c.getPickRay(m, screen);
        EXPECT_NEAR(r.direction.length(), 1, 1e-5f);
        // Ten units along the ray is beyond the near plane even in the corners, so projecting that
        // point must give back the pixel the ray was made from. This also ties both functions to
        // the same y direction.
        const vec3 w = c.project(r.origin + r.direction * 10, screen);
        EXPECT_NEAR(w.x, m.x, 0.05f);
        EXPECT_NEAR(w.y, m.y, 0.05f);
    }
}
