/*
 * Checks how the first-person and the orbiting camera turn scripted input into position and
 * direction. A fixture test sets cursor, held buttons and wheel through frame(), which passes them
 * to the game's Input, and then calls the camera's update() with flags that choose moving, turning
 * or zooming. The input keeps its state between frames, so the order of frame() and update()
 * matters. Expected values rest on the defaults: 0.004 radians a pixel, 10 units a step for the
 * first-person camera and 0.04 per unit of distance for the orbiting one.
 */
#include "expect_math.h"

#include "support/game_fakes.h"

#include <base/cameracontroller.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

using base::CameraBase;
using base::FPSCamera;
using base::OrbitCamera;

namespace {

constexpr float pi = kPi;

void expectVec(const vec3& v, const vec3& e, float eps = 1e-4f) {
    expectNear(v, e, eps);
}

// A game on a fake window whose input the tests script frame by frame. Action i is bound to
// mouse button i + 1, so a set of held actions is a set of held buttons.
class ControllerTest : public testing::Test {
protected:
    FakeWindow window{800, 600};
    FakeClock clock;
    base::Game* game = nullptr;
    base::Input* input = nullptr;
    // The buttons held in the last frame, which frame() compares with the new set so that only
    // changes become events.
    std::set<int> heldActions;

    void SetUp() override {
        game = base::Game::create(&window, &clock, 60);
        input = base::Game::getInput();
        ASSERT_NE(input, nullptr);
        for (int a = 0; a < 8; ++a) input->bindMouseButton(static_cast<unsigned>(a), a);
        // Two updates with the cursor at rest in the middle make (400, 300) the point from which
        // the first frame's motion is measured.
        window.cursor = Point(400, 300);
        input->update();
        input->update();
    }
    void TearDown() override { delete game; }

    // Begins a frame with the cursor at (x, y) (y from the bottom), the given actions held and
    // the wheel turned.
    void frame(std::set<int> held, int x, int y, float wheel = 0) {
        // The fake window counts y from the top, the tests from the bottom: in a 600-pixel window
        // y = 550 becomes 50.
        window.cursor = Point(x, window.getHeight() - y);
        // The update opens the frame and the events follow it, so the presses and the wheel belong
        // to the frame the camera reads next.
        input->update();
        for (int a : heldActions) {
            if (!held.count(a)) input->mouseEvent(a + 1, false);
        }
        for (int a : held) {
            if (!heldActions.count(a)) input->mouseEvent(a + 1, true);
        }
        heldActions = held;
        if (wheel != 0) input->wheelEvent(wheel);
    }
    void frame(std::set<int> held = {}) {
        // The position read back counts y from the bottom, as frame() expects, so passing it on
        // gives a frame without motion.
        const Point p = input->getMouse().getPosition();
        frame(std::move(held), p.x, p.y);
    }
};

// The camera looks along this.
vec3 looking(const base::Camera& c) {
    return -c.getDirection();
}

} // namespace

TEST_F(ControllerTest, FPSMovesAlongItsAxes) {
    FPSCamera cam(90, 0, 1, 100);
    EXPECT_NEAR(cam.getAspect(), 800.0f / 600, 1e-6f) << "aspect 0 takes the window's";
    frame({CameraBase::FORWARD});
    cam.update(CameraBase::MOVE);
    expectVec(cam.getPosition(), vec3(0, 0, -10));
    expectVec(cam.getVelocity(), vec3());
    cam.update(0); // no movement flag: nothing moves
    expectVec(cam.getPosition(), vec3(0, 0, -10));

    // With smoothing the velocity builds up and carries over.
    FPSCamera smooth(90, 1, 1, 100);
    smooth.setSmoothing(0.5f, 1);
    smooth.update(CameraBase::MOVE);
    expectVec(smooth.getPosition(), vec3(0, 0, -5));
    smooth.update(CameraBase::MOVE);
    // The first step moves half of 10. The second moves half of 10 plus half of the earlier 5, so
    // 7.5, which makes 12.5 in all.
    expectVec(smooth.getPosition(), vec3(0, 0, -12.5f));
}

TEST_F(ControllerTest, OppositeDirectionsTogether) {
    struct Case {
        std::set<int> held;
        vec3 moved;
    };
    // Opposite directions do not cancel: back, right and down win over their partners. Directions
    // on different axes add up without being scaled to unit length, as (-1, 1, 0) shows.
    const Case cases[] = {
        {{CameraBase::FORWARD, CameraBase::BACK}, {0, 0, 1}},
        {{CameraBase::LEFT, CameraBase::RIGHT}, {1, 0, 0}},
        {{CameraBase::UP, CameraBase::DOWN}, {0, -1, 0}},
        {{CameraBase::LEFT, CameraBase::UP}, {-1, 1, 0}},
    };
    for (const Case& c : cases) {
        FPSCamera cam(90, 1, 1, 100);
        cam.setSpeed(1, 0.004f);
        cam.setActions(0, 1, 2, 3, 4, 5, -1, -1);
        frame(c.held);
        cam.update(CameraBase::MOVE);
        expectVec(cam.getPosition(), c.moved);
    }
    // Unbound directions do nothing.
    FPSCamera cam(90, 1, 1, 100);
    frame({CameraBase::UP, CameraBase::DOWN});
    cam.update(CameraBase::MOVE);
    expectVec(cam.getPosition(), vec3());
}

TEST_F(ControllerTest, FPSMouseLookKeepsUpAndPitchLimits) {
    FPSCamera cam(90, 1, 1, 100);
    frame({}, 500, 300); // 100 pixels to the right
    cam.update(CameraBase::ROTATE);
    const vec3 l = looking(cam);
    EXPECT_NEAR(std::atan2(l.x, -l.z), 0.4f, 1e-4f) << "turned right";
    expectVec(cam.getUp(), vec3(0, 1, 0));

    cam.setPitchLimits(-0.5f, 0.5f);
    frame({}, 500, 550); // one radian upwards
    cam.update(CameraBase::ROTATE);
    EXPECT_NEAR(std::asin(looking(cam).y), 0.5f, 1e-4f) << "looks up, held at the limit";
    EXPECT_NEAR(cam.getRight().y, 0, 1e-5f) << "no roll";
    EXPECT_GT(cam.getUp().y, 0);
    // From y = 550 down to 50 is 500 pixels, or 2 radians: 0.5 - 2 = -1.5, held at the lower
    // limit.
    frame({}, 500, 50);
    cam.update(CameraBase::ROTATE);
    EXPECT_NEAR(std::asin(looking(cam).y), -0.5f, 1e-4f);

    // Turning needs mouse look, the flag and, when bound, the rotate action.
    const struct {
        bool mouseLook;
        int flags;
        int rotateAction;
        std::set<int> held;
        bool turns;
    } cases[] = {
        {false, CameraBase::ROTATE, -1, {}, false},
        {true, CameraBase::MOVE, -1, {}, false},
        {true, CameraBase::ROTATE, 6, {}, false},
        {true, CameraBase::ROTATE, 6, {6}, true},
    };
    for (const auto& c : cases) {
        FPSCamera f(90, 1, 1, 100);
        f.setMouseLook(c.mouseLook);
        f.setActions(0, 1, 2, 3, -1, -1, c.rotateAction, -1);
        frame(c.held, 400, 300);
        // Only this second frame moves, by 50 pixels or 0.2 radians, with the button already down.
        // A camera that turns has looking(f).x near sin(0.2) = 0.199, one that does not has 0.
        frame(c.held, 450, 300);
        f.update(c.flags);
        EXPECT_EQ(looking(f).x > 0.1f, c.turns);
    }
}

TEST_F(ControllerTest, GrabbedMouseReturnsToTheMiddle) {
    FPSCamera cam(90, 1, 1, 100);
    cam.setGrabMouse(true);
    frame({}, 10, 20);
    cam.update(CameraBase::ROTATE);
    EXPECT_EQ(window.cursor, Point(400, 300));
    frame({}, 400, 300); // no motion this frame: the cursor is left where it is
    // The cursor is moved without an input update, so the input still reports no motion. A camera
    // that centred the cursor regardless would bring it back to (400, 300).
    window.cursor = Point(5, 5);
    cam.update(CameraBase::ROTATE);
    EXPECT_EQ(window.cursor, Point(5, 5));
}

TEST_F(ControllerTest, OrbitPlacementAndTarget) {
    OrbitCamera cam(90, 1, 0.5f, 200);
    EXPECT_NEAR(cam.getMoveSpeed(), 0.04f, 1e-7f);
    cam.setAngles(0, 0, 5);
    expectVec(cam.getPosition(), vec3(0, 0, 5));
    expectVec(looking(cam), vec3(0, 0, -1));
    expectVec(cam.getUp(), vec3(0, 1, 0));

    cam.setAngles(0, 1, 5);
    // The second angle is the height above the ground plane: at 1 radian and distance 5 the camera
    // stands about 4.21 up and 2.70 back.
    expectVec(cam.getPosition(), vec3(0, 5 * std::sin(1.0f), 5 * std::cos(1.0f)));
    expectVec(looking(cam), (vec3() - cam.getPosition()).normalised());
    EXPECT_GT(cam.getUp().y, 0);

    cam.setAngles(0, 2.5f, 5); // past the pole: the up vector flips to keep the view upright
    EXPECT_LT(cam.getUp().y, 0);
    cam.setPitchLimits(-1, 1);
    cam.setAngles(0, 2.5f, 5);
    expectVec(cam.getPosition(), vec3(0, 5 * std::sin(1.0f), 5 * std::cos(1.0f)));

    const Matrix before = cam.getOrientation();
    const vec3 pos = cam.getPosition();
    cam.setTarget(vec3(1, 0, 0));
    expectVec(cam.getTarget(), vec3(1, 0, 0));
    expectVec(cam.getPosition(), pos + vec3(1, 0, 0));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cam.getOrientation().m[i], before.m[i]);
}

TEST_F(ControllerTest, OrbitDistanceLimits) {
    OrbitCamera cam(90, 1, 0.5f, 200);
    cam.setAngles(0.3f, 0.2f, 1);
    const vec3 dir = looking(cam);
    // Setting the limits also corrects the present distance: 1 becomes 2 while the view direction
    // stays.
    cam.setDistanceLimits(2, 10);
    EXPECT_NEAR(cam.getPosition().distance(cam.getTarget()), 2, 1e-5f);
    expectVec(looking(cam), dir);
    expectVec((cam.getTarget() - cam.getPosition()).normalised(), dir);
    cam.setAngles(0.3f, 0.2f, 50);
    cam.setDistanceLimits(2, 10);
    EXPECT_NEAR(cam.getPosition().distance(cam.getTarget()), 10, 1e-4f);
}

TEST_F(ControllerTest, OrbitWheelZoom) {
    struct Case {
        float start, wheel, max, smoothing;
        float after; // distance after one update
    };
    const Case cases[] = {
        {5, 1, 200, 1, 4},       // away from the user: closer
        {100, -3, 120, 1, 120},  // towards the user, held at the limit
        {5, 2, 200, 1, 3.2f},    // two notches
        {5, 1, 200, 0.5f, 4.5f}, // half of the change per step
        {5, 0.9f, 200, 1, 5},    // less than a notch does nothing
        {1, 5, 200, 1, 0.5f},    // held at the near limit
    };
    // Each whole notch towards the target leaves 0.8 of the distance: two give 5 * 0.64 = 3.2.
    // Five from distance 1 would give about 0.33, which the near limit raises to 0.5. Smoothing
    // then applies its share of the change, so going from 5 to 4 at 0.5 stops at 4.5.
    for (const Case& c : cases) {
        OrbitCamera cam(90, 1, 0.5f, 200);
        cam.setDistanceLimits(0.5f, c.max);
        cam.setZoomSmoothing(c.smoothing);
        cam.setAngles(0.4f, 0.3f, c.start);
        const vec3 dir = looking(cam);
        frame({}, 400, 300, c.wheel);
        cam.update(CameraBase::ZOOM);
        EXPECT_NEAR(cam.getPosition().distance(cam.getTarget()), c.after, 1e-3f) << c.start << " " << c.wheel;
        expectVec(looking(cam), dir);
    }
    // The rest of a smoothed zoom arrives over the next steps.
    OrbitCamera cam(90, 1, 0.5f, 200);
    cam.setZoomSmoothing(0.5f);
    cam.setAngles(0, 0, 5);
    frame({}, 400, 300, 1);
    cam.update(CameraBase::ZOOM);
    EXPECT_NEAR(cam.getPendingZoom(), -0.5f, 1e-5f);
    frame();
    cam.update(CameraBase::ZOOM);
    // Half of the pending -0.5 is applied, 4.5 - 0.25, and half of the -0.25 still left gives
    // 4.125 a step later.
    EXPECT_NEAR(cam.getPosition().distance(cam.getTarget()), 4.25f, 1e-4f);
    frame();
    cam.update(0); // the pending zoom goes on without the flag
    EXPECT_NEAR(cam.getPosition().distance(cam.getTarget()), 4.125f, 1e-4f);
}

TEST_F(ControllerTest, OrbitMovesTargetHorizontallyWithDistance) {
    OrbitCamera cam(90, 1, 0.5f, 200);
    cam.setAngles(0, 0.5f, 5);
    const vec3 pos = cam.getPosition();
    frame({CameraBase::FORWARD});
    cam.update(CameraBase::MOVE);
    // 0.04 per unit of distance, along the ground.
    expectVec(cam.getTarget(), vec3(0, 0, -0.2f));
    // The camera moves as far as its target, which keeps distance and angles. At distance 5 a step
    // is 5 * 0.04 = 0.2, and the pitch of 0.5 does not shorten it.
    expectVec(cam.getPosition(), pos + vec3(0, 0, -0.2f));
    frame({CameraBase::RIGHT});
    cam.update(CameraBase::MOVE);
    expectVec(cam.getTarget(), vec3(0.2f, 0, -0.2f));
}

TEST_F(ControllerTest, OrbitMouseTurningCirclesTheTarget) {
    OrbitCamera cam(90, 1, 0.5f, 200);
    cam.setTarget(vec3(1, 2, 3));
    cam.setAngles(0, 0, 5);
    frame({}, 500, 300); // 100 pixels right: yaw grows by 0.4
    cam.update(CameraBase::ROTATE);
    const vec3 offset = cam.getPosition() - cam.getTarget();
    EXPECT_NEAR(offset.length(), 5, 1e-4f);
    // Moving the mouse right carries the camera towards +x, so it now looks towards -x, the
    // opposite of the first-person camera's turn.
    EXPECT_NEAR(std::atan2(offset.x, offset.z), 0.4f, 1e-4f);
    expectVec(looking(cam), -offset.normalised());

    cam.setPitchLimits(-0.3f, 0.3f);
    frame({}, 500, 1300);
    cam.update(CameraBase::ROTATE);
    const vec3 up = cam.getPosition() - cam.getTarget();
    EXPECT_NEAR(std::asin(up.y / up.length()), 0.3f, 1e-4f);
}

TEST_F(ControllerTest, MouseLookOffStillDecaysEarlierTurning) {
    OrbitCamera cam(90, 1, 0.5f, 200);
    cam.setSmoothing(1, 0.5f);
    cam.setAngles(0, 0, 5);
    frame({}, 500, 300);
    cam.update(CameraBase::ROTATE);
    auto yaw = [&] {
        const vec3 o = cam.getPosition() - cam.getTarget();
        return std::atan2(o.x, o.z);
    };
    const float first = yaw();
    EXPECT_NEAR(first, 100 * 0.004f * 0.5f, 1e-5f);
    cam.setMouseLook(false);
    frame({}, 700, 300); // ignored
    cam.update(CameraBase::ROTATE);
    // The first step used 0.2 of the 0.4 radians and kept 0.2; this one uses half of that, 0.1.
    // The 200 pixels moved meanwhile would have added another 0.4.
    EXPECT_NEAR(yaw() - first, first / 2, 1e-5f) << "the half left from before";
}

TEST_F(ControllerTest, OrbitDragsAlongAPlane) {
    OrbitCamera cam(60, 0, 0.5f, 200);
    cam.setActions(0, 1, 2, 3, -1, -1, -1, CameraBase::DRAG_BUTTON);
    cam.setAngles(0, 1.2f, 10);
    cam.setDragPlane(0, vec3(0, 1, 0));
    const Point screen(800, 600);
    // The point on the ground plane y = 0 under a pixel, found by solving origin.y + t *
    // direction.y = 0. It reads the camera as it is at the call, so calling it again after
    // update() tests the new placement.
    auto hit = [&](int x, int y) {
        const Ray r = cam.getPickRay(Point(x, y), screen);
        const float t = -r.origin.y / r.direction.y;
        return r.origin + r.direction * t;
    };

    frame({CameraBase::DRAG_BUTTON}, 400, 300);
    const Matrix turned = cam.getOrientation();
    cam.update(CameraBase::ROTATE);
    // The first turning update with the drag button down fixes the anchor; a zero anchor stands
    // for no drag.
    const vec3 anchor = cam.getDragAnchor();
    expectVec(anchor, hit(400, 300), 1e-3f);
    EXPECT_FALSE(anchor.isZero());

    const vec3 target = cam.getTarget();
    frame({CameraBase::DRAG_BUTTON}, 450, 250);
    cam.update(CameraBase::ROTATE);
    expectVec(hit(450, 250), anchor, 1e-3f); // the anchor stays under the cursor
    EXPECT_NEAR(cam.getTarget().y, target.y, 1e-4f) << "moved along the plane";
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(cam.getOrientation().m[i], turned.m[i], 1e-6f) << "no turning while dragging";

    frame({}, 450, 250);
    cam.update(CameraBase::ROTATE);
    EXPECT_TRUE(cam.getDragAnchor().isZero()) << "released";

    // A ray nearly along the plane starts nothing; neither does mouse look off.
    OrbitCamera flat(60, 0, 0.5f, 200);
    flat.setActions(0, 1, 2, 3, -1, -1, -1, CameraBase::DRAG_BUTTON);
    // At pitch 0 the middle ray runs level with the ground plane and has no usable point of
    // intersection.
    flat.setAngles(0, 0, 10);
    flat.setDragPlane(0, vec3(0, 1, 0));
    // An empty frame releases the button first, so the next one is a fresh press.
    frame({});
    frame({CameraBase::DRAG_BUTTON}, 400, 300);
    flat.update(CameraBase::ROTATE);
    EXPECT_TRUE(flat.getDragAnchor().isZero());
    cam.setMouseLook(false);
    frame({});
    frame({CameraBase::DRAG_BUTTON}, 400, 300);
    cam.update(CameraBase::ROTATE);
    EXPECT_TRUE(cam.getDragAnchor().isZero());
    // Mouse look is on again, so the missing plane alone keeps the drag from starting.
    cam.setMouseLook(true);
    cam.clearDragPlane();
    frame({});
    frame({CameraBase::DRAG_BUTTON}, 400, 300);
    cam.update(CameraBase::ROTATE);
    EXPECT_TRUE(cam.getDragAnchor().isZero());
}

TEST(ControllerWithoutGame, StepsOnTheGivenInputAndViewport) {
    // The fixture's tests must have deleted their game by now, because the update() that takes
    // only flags depends on a game instance.
    ASSERT_EQ(base::Game::getInstance(), nullptr);
    FakeWindow window{800, 600};
    base::Input input(&window);
    input.bindMouseButton(0, 0); // forward
    window.cursor = Point(400, 300);
    input.update();
    input.update();

    FPSCamera cam(90, 1, 1, 100);
    cam.setGrabMouse(true);
    cam.update(CameraBase::MOVE | CameraBase::ROTATE); // no game: nothing happens
    expectVec(cam.getPosition(), vec3());

    input.update();
    input.mouseEvent(1, true);
    cam.update(input, Point(200, 100), CameraBase::MOVE);
    expectVec(cam.getPosition(), vec3(0, 0, -10));

    window.cursor = Point(10, 20);
    input.update();
    cam.update(input, Point(200, 100), CameraBase::ROTATE);
    // The grab uses the viewport passed in, not the 800 by 600 window: 200 / 2 and 100 / 2.
    EXPECT_EQ(input.getMouse().getPosition(), Point(100, 50)) << "the middle of the given viewport";
}
