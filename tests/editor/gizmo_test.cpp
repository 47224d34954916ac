// The gizmo's hit tests and drags through a perspective camera, and its handles drawn on a
// real GL context with pixels read back.
#include "editor_support.h"
#include "support/capture.h"

#include <editor/gizmo.h>

#include <base/camera.h>
#include <base/framebuffer.h>
#include <base/renderstate.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

constexpr int W = 640, H = 480;

// Looks at the origin from eye; 60 degrees of view over W x H.
base::Camera cameraAt(const vec3& eye) {
    base::Camera c(60, static_cast<float>(W) / H, 0.1f, 100);
    c.lookAt(eye, vec3(), vec3(0, 1, 0));
    c.updateFrustum();
    return c;
}

// Rounds to the nearest whole pixel, as a MouseRay takes integer positions, so tests that compare
// with the cursor later must allow for it.
editor::MouseRay rayAt(const base::Camera& c, float x, float y) {
    return editor::MouseRay(&c, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), W, H);
}

editor::MouseRay rayAt(const base::Camera& c, const vec3& window) {
    return rayAt(c, window.x, window.y);
}

vec3 project(const base::Camera& c, const vec3& p) {
    return c.project(p, Point(W, H));
}

class GizmoMath : public EditorGL {
protected:
    // Ten units from the gizmo's starting place at the origin, which makes the handles 0.2 * 10 =
    // 2 long; the world points in the tests below are chosen for that size.
    base::Camera camera = cameraAt(vec3(0, 0, 10));
    editor::Gizmo gizmo;
};

TEST_F(GizmoMath, TheSizeFollowsTheViewDepth) {
    for (float d : {5.f, 10.f, 20.f}) {
        gizmo.updateSize(cameraAt(vec3(0, 0, d)));
        EXPECT_FLOAT_EQ(gizmo.getSize(), 0.2f * d);
    }
    gizmo.setPosition(vec3(0, 0, -10));
    gizmo.updateSize(camera);
    EXPECT_FLOAT_EQ(gizmo.getSize(), 4) << "twice as far, twice as long";
}

TEST_F(GizmoMath, FindsTheHandleUnderTheMouse) {
    struct Case {
        const char* what;
        int mode;
        float frameAngle; // about y
        vec3 world;       // the point under the mouse
        Point offset;     // pixels added to its projection
        int expected;
    };
    // A quarter of pi, 45 degrees. Turned so about y, the x axis points right and away from the
    // camera and the z axis right and towards it, so they overlap on the screen and only depth
    // tells them apart.
    const float r = 0.78539816f;
    // The size is 2 at this distance.
    const Case cases[] = {
        {"the middle of the x arrow", 0, 0, {1, 0, 0}, {0, 0}, 1},
        {"the middle of the y arrow", 0, 0, {0, 1, 0}, {0, 0}, 2},
        {"the tip of the x arrow", 0, 0, {2, 0, 0}, {0, 0}, 1},
        {"5 pixels off the x arrow", 0, 0, {1, 0, 0}, {0, 5}, 1},
        {"7 pixels off the x arrow", 0, 0, {1, 0, 0}, {0, 7}, 0},
        {"past the tip", 0, 0, {2, 0, 0}, {8, 0}, 0},
        {"the centre: equal depths go to x", 0, 0, {0, 0, 0}, {0, 0}, 1},
        {"x and z overlap: the nearer z wins", 0, r, {0.5f, 0, 0.5f}, {0, 0}, 3},
        {"scale mode tests the same axes", 2, 0, {0, 1, 0}, {0, 0}, 2},
        {"the node's ring facing the camera", 1, 0, {1.8f, 0, 0}, {0, 0}, 3},
        {"the outer camera ring", 1, 0, {1.4142f, 1.4142f, 0}, {0, 0}, 4},
        {"the inner camera ring", 1, 0, {0, -0.2f, 0}, {0, 0}, 5},
        {"inside the rings", 1, 0, {0, 1, 0}, {0, 0}, 0},
    };
    // One gizmo serves all cases, so mode, frame and size are set anew each time.
    for (const Case& c : cases) {
        gizmo.setMode(c.mode);
        gizmo.setFrame(Quaternion(vec3(0, 1, 0), c.frameAngle));
        gizmo.updateSize(camera);
        const vec3 p = project(camera, c.world);
        float parameter = 0, depth = 0;
        const editor::MouseRay ray =
            rayAt(camera, p.x + static_cast<float>(c.offset.x), p.y + static_cast<float>(c.offset.y));
        // The limit 36 acts as a squared pixel distance: 5 pixels off gives 25 and hits, 7 gives
        // 49 and misses. In rotate mode at size 2 the radii are 1.8 for the node's ring, 2 for the
        // outer ring and 0.2 for the inner one.
        EXPECT_EQ(gizmo.findHandle(ray, 36, parameter, depth), c.expected) << c.what;
        EXPECT_FALSE(std::isnan(parameter)) << c.what;
    }
}

TEST_F(GizmoMath, AMoveDragKeepsTheGrabbedPointUnderTheMouse) {
    struct Case {
        const char* what;
        vec3 eye;
        int axis;
        vec3 start; // grabbed at its projection
    };
    const Case cases[] = {
        {"along x seen from the front", {0, 0, 10}, 1, {1, 0, 0}},
        {"along y seen from the front", {0, 0, 10}, 2, {0, 1.5f, 0}},
        {"along z seen from above and aside", {6, 5, 8}, 3, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        const base::Camera cam = cameraAt(c.eye);
        editor::Gizmo g;
        g.updateSize(cam);
        const editor::MouseRay press = rayAt(cam, project(cam, c.start));
        ASSERT_TRUE(g.pick(press)) << c.what;
        EXPECT_EQ(g.getActiveHandle(), c.axis) << c.what;
        // The grab is a fraction of the handle length, not a world distance: pressing at (1, 0, 0)
        // with size 2 gives about 0.5.
        const float grab = g.getGrabParameter();
        // The mouse runs on along the projected axis.
        const vec3 dir(c.axis == 1, c.axis == 2, c.axis == 3);
        // One unit along the axis, projected, gives its direction on the screen; dividing by len
        // below turns that into steps of one pixel, whatever the foreshortening.
        const vec3 a = project(cam, c.start), b = project(cam, c.start + dir);
        const float len = std::hypot(b.x - a.x, b.y - a.y);
        for (float pixels : {30.f, 60.f, -20.f}) {
            const editor::MouseRay move =
                rayAt(cam, a.x + (b.x - a.x) / len * pixels, a.y + (b.y - a.y) / len * pixels);
            EXPECT_TRUE(g.drag(move)) << c.what;
            const vec3 grabbed = g.getPosition() + dir * (grab * g.getSize());
            const vec3 seen = project(cam, grabbed);
            // Compared with the rounded position the ray really carries; the press was rounded as
            // well, so a pixel of difference is allowed.
            EXPECT_NEAR(seen.x, move.mouse.x, 1.0) << c.what << " " << pixels;
            EXPECT_NEAR(seen.y, move.mouse.y, 1.0) << c.what << " " << pixels;
        }
        g.release();
        EXPECT_FALSE(g.isDragging());
    }
}

TEST_F(GizmoMath, ARayAlongTheMoveAxisSkipsTheStep) {
    gizmo.updateSize(camera);
    ASSERT_TRUE(gizmo.pick(rayAt(camera, project(camera, vec3(1, 0, 0)))));
    // The direction is overwritten below because no pixel of this camera gives a ray parallel to
    // the x axis. Parallel lines have no single nearest point, so there is no step to work out.
    editor::MouseRay along = rayAt(camera, 0, 0);
    for (const vec3& d : {vec3(1, 0, 0), vec3(-1, 0, 0)}) {
        along.direction = d;
        EXPECT_FALSE(gizmo.drag(along));
        EXPECT_EQ(gizmo.getPosition(), vec3()) << "no step, no NaN";
    }
}

TEST_F(GizmoMath, TheInnerRingTurnsARadianPerHundredPixels) {
    struct Case {
        Point move;
        vec3 axis;
        float angle;
    };
    const Case cases[] = {
        {{100, 0}, {0, 1, 0}, 1},
        {{-50, 0}, {0, 1, 0}, -0.5f},
        {{0, 100}, {1, 0, 0}, -1},
    };
    for (const Case& c : cases) {
        editor::Gizmo g;
        g.setMode(editor::Gizmo::ROTATE);
        g.updateSize(camera);
        const vec3 p = project(camera, vec3(0.2f, 0, 0));
        ASSERT_TRUE(g.pick(rayAt(camera, p))) << c.angle;
        ASSERT_EQ(g.getActiveHandle(), 5);
        const editor::MouseRay start = rayAt(camera, p);
        // The offsets are added to the rounded press position, so the cursor moves by whole
        // pixels. Sideways moves turn about y, vertical ones about x with the sign reversed: 100
        // gives -1.
        EXPECT_TRUE(g.drag(rayAt(camera, start.mouse.x + static_cast<float>(c.move.x),
                                 start.mouse.y + static_cast<float>(c.move.y))));
        const Quaternion want(c.axis, c.angle);
        const Quaternion& got = g.getOrientation();
        // Compared by component, so the sign counts too: q and -q are the same rotation but would
        // not both pass.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << c.angle << " component " << i;
    }
}

TEST_F(GizmoMath, ARingDragTurnsAboutTheRingAxis) {
    gizmo.setMode(editor::Gizmo::ROTATE);
    gizmo.updateSize(camera);
    // Ring 3 faces the camera: a quarter turn of the mouse about the centre is a quarter turn.
    ASSERT_TRUE(gizmo.pick(rayAt(camera, project(camera, vec3(1.8f, 0, 0)))));
    ASSERT_EQ(gizmo.getActiveHandle(), 3);
    EXPECT_TRUE(gizmo.drag(rayAt(camera, project(camera, vec3(0, 1.8f, 0)))));
    // The turned x axis should lie along y, with either sign. The 0.02 leaves room for the rounded
    // mouse positions; z is held tighter because the turn is about z alone.
    const vec3 x = gizmo.getOrientation() * vec3(1, 0, 0);
    EXPECT_NEAR(x.x, 0, 0.02);
    EXPECT_NEAR(std::fabs(x.y), 1, 0.02);
    EXPECT_NEAR(x.z, 0, 1e-4);
}

TEST_F(GizmoMath, ScaleHandlesHighlightButDoNotDrag) {
    gizmo.setMode(editor::Gizmo::SCALE);
    gizmo.updateSize(camera);
    const vec3 p = project(camera, vec3(1, 0, 0));
    // No pick came before, so drag only tracks the handle under the mouse and returns whether it
    // changed: none to 1 the first time, 1 to 1 the second.
    EXPECT_TRUE(gizmo.drag(rayAt(camera, p))) << "hovering changes the handle";
    EXPECT_EQ(gizmo.getActiveHandle(), 1);
    EXPECT_FALSE(gizmo.drag(rayAt(camera, p))) << "nothing changed";
    ASSERT_TRUE(gizmo.pick(rayAt(camera, p)));
    EXPECT_FALSE(gizmo.drag(rayAt(camera, p.x + 50, p.y)));
    EXPECT_EQ(gizmo.getPosition(), vec3());
    EXPECT_EQ(gizmo.getScale(), vec3(1, 1, 1));
}

TEST_F(GizmoMath, HitTestsMissRatherThanGiveNaN) {
    float parameter = -1, depth = -1;
    // Start, end and mouse coincide, so the distance is zero and it must still miss: a position
    // along a segment of no length is 0 / 0. On a miss parameter keeps its -1.
    const vec3 a(100, 100, 0.5f);
    EXPECT_FALSE(editor::Gizmo::segmentHit(vec2(100, 100), a, a, 36, parameter, depth))
        << "a zero-length segment";
    EXPECT_FALSE(editor::Gizmo::segmentHit(vec2(100, 100), a, a, 1e9f, parameter, depth));
    EXPECT_EQ(parameter, -1);

    // Points on the ring's x axis, where rounding pushes the cosine past 1.
    const editor::MouseRay base = rayAt(camera, 0, 0);
    int checked = 0;
    for (int i = 1; i <= 2000; ++i) {
        editor::MouseRay ray = base;
        const float f = static_cast<float>(i) * 0.00173f;
        ray.origin = vec3(f, 0, 5);
        ray.direction = vec3(0, 0, -1);
        float angle = 0;
        // Turns the ring about its own axis by 0 to 0.6 radians, while f runs from 0.00173 to 3.46
        // along its x axis. The ray meets the plane on that axis, where the angle is 0.
        const Quaternion q(vec3(0, 0, 1), 0.1f * static_cast<float>(i % 7));
        const vec3 x = q.xAxis();
        ray.origin = x * f + vec3(0, 0, 5);
        // The limit of 1e9 accepts points far off the radius 1; the count after the loop proves
        // that none was skipped.
        if (!editor::Gizmo::ringHit(ray, vec3(), q, 1, 1e9f, angle, depth)) continue;
        ++checked;
        ASSERT_FALSE(std::isnan(angle)) << i;
        EXPECT_NEAR(angle, 0, 1e-3) << i;
    }
    EXPECT_EQ(checked, 2000);
}

// Drawing

class GizmoDraw : public EditorGL {
protected:
    void SetUp() override {
        EditorGL::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be asked
        // for here. TearDown then finds target null.
        if (HasFatalFailure()) return;
        target = std::make_unique<base::FrameBuffer>(W, H, base::Texture::RGBA8, base::Texture::D24);
    }
    void TearDown() override {
        state.finish();
        if (target) target->destroy();
        target.reset();
        EditorGL::TearDown();
    }
    // Draws the gizmo on black into the target, left bound for reading; returns what it printed.
    std::string render(editor::Gizmo& g, base::Camera& cam) {
        // The target is bound before the clear, which acts on the bound framebuffer. Capturing
        // starts right before the draw, so only the gizmo's own output is returned.
        state.setTarget(target.get());
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        state.setCamera(&cam);
        test::captureOutput();
        g.draw(state);
        return test::capturedOutput();
    }
    // Whether a pixel within 2 of (x, y) has the colour.
    static bool near(const vec3& p, int r, int g, int b) {
        // The 5 x 5 block, with 3 steps of slack per channel, absorbs the truncation to whole
        // pixels and thin lines that land beside the projected point.
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                unsigned char px[4];
                readPixel(static_cast<int>(p.x) + dx, static_cast<int>(p.y) + dy, px);
                if (std::abs(px[0] - r) <= 3 && std::abs(px[1] - g) <= 3 && std::abs(px[2] - b) <= 3)
                    return true;
            }
        return false;
    }

    base::RenderState state;
    std::unique_ptr<base::FrameBuffer> target;
};

TEST_F(GizmoDraw, DrawsEachAxisInItsColourAndTheHoveredOneLit) {
    base::Camera cam = cameraAt(vec3(6, 5, 8));
    editor::Gizmo g;
    EXPECT_EQ(render(g, cam), "");
    EXPECT_EQ(takeGLErrors(), "");
    // Read only after a draw: the test never calls updateSize, so the draw is what sizes the gizmo
    // for this camera.
    const float size = g.getSize();
    ASSERT_GT(size, 0);
    const vec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
        // Halfway along each arrow; seen from (6, 5, 8) the three axes spread apart. k picks the
        // one channel that is set: red for axis 1, green for 2, blue for 3.
        const vec3 p = project(cam, axes[k] * (size * 0.5f));
        EXPECT_TRUE(near(p, k == 0 ? 179 : 0, k == 1 ? 179 : 0, k == 2 ? 179 : 0)) << "axis " << k + 1;
    }
    unsigned char px[4];
    readPixel(5, 5, px);
    EXPECT_EQ(px[0] + px[1] + px[2], 0) << "nothing away from the handles";

    // Hover over the y arrow.
    g.drag(rayAt(cam, project(cam, vec3(0, size * 0.5f, 0))));
    ASSERT_EQ(g.getActiveHandle(), 2);
    render(g, cam);
    EXPECT_TRUE(near(project(cam, vec3(0, size * 0.5f, 0)), 102, 255, 102)) << "lit";
    EXPECT_TRUE(near(project(cam, vec3(size * 0.5f, 0, 0)), 179, 0, 0)) << "the others stay";
    EXPECT_EQ(takeGLErrors(), "");
}

TEST_F(GizmoDraw, DrawsTheRingsInRotateMode) {
    base::Camera cam = cameraAt(vec3(0, 0, 10));
    editor::Gizmo g;
    g.setMode(editor::Gizmo::ROTATE);
    EXPECT_EQ(render(g, cam), "");
    EXPECT_EQ(takeGLErrors(), "");
    EXPECT_TRUE(near(project(cam, vec3(0, 2, 0)), 255, 255, 255)) << "the outer camera ring";
    EXPECT_TRUE(near(project(cam, vec3(-1.8f * 0.7071f, -1.8f * 0.7071f, 0)), 0, 0, 179)) << "ring 3";
}

} // namespace
