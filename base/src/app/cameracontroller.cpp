/*
 * Moves a camera from keys and mouse, either flying freely or orbiting a target. CameraBase holds
 * the settings and helpers both share; its update(flags) fetches the game's input and window size
 * and passes them to the fuller update. There, input adds to a move and a turn velocity, the
 * velocities are applied to the pose, and a share of them is taken away again so that motion fades
 * out. Velocities count per update call, not per second, so speed follows the update rate.
 */
#include <base/cameracontroller.h>
#include <base/game.h>
#include <base/input.h>

#include <cmath>

namespace base {

namespace {

constexpr float PI = 3.14159265f;

float clampf(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

float windowAspect() {
    if (!Game::getWindow()) return 1.0f;
    // A height of zero, or no window, gives a square aspect instead of a division by zero.
    const int h = Game::getHeight();
    return h > 0 ? static_cast<float>(Game::getWidth()) / static_cast<float>(h) : 1.0f;
}

} // namespace

// Shared parts

CameraBase::CameraBase(float fov, float aspect, float near, float far)
    : Camera(fov, aspect == 0 ? windowAspect() : aspect, near, far) {}

void CameraBase::setSpeed(float move, float rotate) {
    m_moveSpeed = move;
    m_rotateSpeed = rotate;
}

// Both are shares from 0 to 1, used twice: to scale new input and to fade the velocity. With speed
// 1 and smoothing 0.5, a held key in free flight gives steps of 0.5, 0.75, 0.875 and so on towards
// 1. At 1 the full step is made at once and nothing lingers.
void CameraBase::setSmoothing(float move, float rotate) {
    m_moveSmoothing = move;
    m_rotateSmoothing = rotate;
}

void CameraBase::setUpVector(const vec3& up) {
    m_upVector = up;
    // A zero vector switches the fixed up direction off: the cameras then turn about their own
    // axes, without pitch limits. It must not be normalised.
    m_fixedUp = up.length() > 0;
    if (m_fixedUp) m_upVector.normalise();
}

void CameraBase::setPitchLimits(float min, float max) {
    m_pitchMin = min;
    m_pitchMax = max;
}

void CameraBase::setActions(int forward, int back, int left, int right, int up, int down, int rotate,
                            int drag) {
    // The order must match the slot constants that index m_actions. A negative action leaves its
    // slot unbound.
    const int a[ACTION_COUNT] = {forward, back, left, right, up, down, rotate, drag};
    for (int i = 0; i < ACTION_COUNT; ++i) m_actions[i] = a[i];
}

bool CameraBase::held(const Input& input, int slot) const {
    return m_actions[slot] >= 0 && input.isDown(static_cast<unsigned>(m_actions[slot]));
}

bool CameraBase::pressed(const Input& input, int slot) const {
    return m_actions[slot] >= 0 && input.isPressed(static_cast<unsigned>(m_actions[slot]));
}

// In camera axes, where forward is -z. Opposite keys do not cancel: the later test wins, so
// forward and back together give z = 1. The result is not normalised.
vec3 CameraBase::movementInput(const Input& input) const {
    vec3 v;
    if (held(input, FORWARD)) v.z = -1;
    if (held(input, BACK)) v.z = 1;
    if (held(input, LEFT)) v.x = -1;
    if (held(input, RIGHT)) v.x = 1;
    if (held(input, UP)) v.y = 1;
    if (held(input, DOWN)) v.y = -1;
    return v;
}

bool CameraBase::mayTurn(const Input& input, int flags) const {
    // With no rotate button bound the mouse turns the camera freely; otherwise the button must be
    // held.
    return m_mouseLook && (flags & ROTATE) && (m_actions[ROTATE_BUTTON] < 0 || held(input, ROTATE_BUTTON));
}

// To be called after the velocities have been applied, as it removes the share that counts as
// used.
void CameraBase::decayTurning() {
    if (m_rotateSmoothing < 1) {
        m_yawVelocity -= m_rotateSmoothing * m_yawVelocity;
        m_pitchVelocity -= m_rotateSmoothing * m_pitchVelocity;
    } else {
        m_yawVelocity = m_pitchVelocity = 0;
    }
}

void CameraBase::update(int flags) {
    Input* input = Game::getInput();
    if (!input || !Game::getWindow()) return;
    update(*input, Game::getSize(), flags);
}

void CameraBase::grabCursor(Input& input, const Point& viewport) const {
    const Mouse& mouse = input.getMouse();
    // Recentred only after a movement, so the cursor does not run into the edge of the window
    // during a long turn.
    if (m_grabMouse && (mouse.dx || mouse.dy)) input.warpMouse(viewport.x / 2, viewport.y / 2);
}

// Free flight

FPSCamera::FPSCamera(float fov, float aspect, float near, float far) : CameraBase(fov, aspect, near, far) {
    setUpVector(vec3(0, 1, 0));
}

void FPSCamera::update(Input& in, const Point& viewport, int flags) {
    Input* input = &in;
    if (flags & MOVE) {
        m_velocity += movementInput(*input) * (m_moveSpeed * m_moveSmoothing);
        // The velocity is kept in camera axes and rotated here, so a glide that is fading out
        // bends with the view.
        m_position += m_orientation.rotate(m_velocity);
        if (m_moveSmoothing < 1)
            m_velocity -= m_velocity * m_moveSmoothing;
        else
            m_velocity = vec3();
    }
    if (!mayTurn(*input, flags)) return;

    const Mouse& mouse = input->getMouse();
    const float k = m_rotateSpeed * m_rotateSmoothing;
    m_yawVelocity -= static_cast<float>(mouse.dx) * k;
    m_pitchVelocity -= static_cast<float>(mouse.dy) * k;
    if (std::fabs(m_yawVelocity) > 1e-5f) rotateLocal(1, m_yawVelocity);
    if (std::fabs(m_pitchVelocity) > 1e-5f) rotateLocal(0, m_pitchVelocity);
    decayTurning();

    if (m_fixedUp) {
        // Remove the roll and keep the pitch within its limits.
        const vec3& U = m_upVector;
        // The level backward direction: right (1,0,0) and up (0,1,0) give (0,0,1). The view's
        // pitch is measured against it.
        const vec3 N = getRight().cross(U);
        const vec3 back = getDirection();
        float c = back.dot(N);
        // Rounding can push c just past 1 or -1, where acos would give NaN.
        float angle = c > 1 ? 0 : (c < -1 ? PI : std::acos(c));
        // acos has no sign. A backward vector that points up means the camera looks down, which
        // counts as negative pitch.
        if (back.dot(U) > 0) angle = -angle;
        vec3 B = back;
        if (angle < m_pitchMin || angle > m_pitchMax) {
            const float a = angle < m_pitchMin ? m_pitchMin : m_pitchMax;
            B = N * std::cos(a) - U * std::sin(a);
            // Must be updated with B, as its sign picks the up vector. With an upper limit of 1.5
            // and an angle of 1.6, c goes from about -0.03 to 0.07, so the view stays upright
            // instead of flipping.
            c = N.dot(B);
        }
        lookAt(m_position, m_position - B, c > 0 ? U : -U);
    }
    grabCursor(*input, viewport);
}

// Orbiting

OrbitCamera::OrbitCamera(float fov, float aspect, float near, float far)
    : CameraBase(fov, aspect, near, far) {
    setUpVector(vec3(0, 1, 0));
    // The clipping range doubles as the first distance limits, until others are set.
    setDistanceLimits(near, far);
    // Multiplied by the distance in update: 10 units from the target, a held key settles at 0.4
    // units per update.
    m_moveSpeed = 0.04f;
}

void OrbitCamera::setTarget(const vec3& target) {
    // Moves the camera by the same offset, which keeps distance and view direction; it has to come
    // before m_target is overwritten.
    m_position += target - m_target;
    m_target = target;
}

void OrbitCamera::setAngles(float yaw, float pitch, float distance) {
    pitch = clampf(pitch, m_pitchMin, m_pitchMax);
    const float turns = (pitch + PI) / (2 * PI);
    const float fraction = turns - std::floor(turns);
    // Past straight up or down the camera is upside down and needs the opposite up vector. Pitch 0
    // gives a fraction of 0.5 and the sign 1; pitch 2 gives about 0.82 and the sign -1.
    const float s = (fraction < 0.25f || fraction > 0.75f) ? -1.0f : 1.0f;
    const vec3 eye =
        m_target +
        vec3(std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)) * distance;
    lookAt(eye, m_target, m_upVector * s);
}

void OrbitCamera::setDistanceLimits(float min, float max) {
    m_minDistance = min;
    m_maxDistance = max;
    const float dist = m_target.distance(m_position);
    if (dist < min)
        m_position = m_target + getDirection() * min;
    else if (dist > max)
        m_position = m_target + getDirection() * max;
}

// The plane holds the points p with normal.dot(p) == d. A zero normal turns dragging off.
void OrbitCamera::setDragPlane(float d, const vec3& normal) {
    m_dragPlaneD = d;
    m_dragPlaneNormal = normal;
}

void OrbitCamera::update(Input& in, const Point& viewport, int flags) {
    Input* input = &in;
    const Mouse& mouse = input->getMouse();
    float dist = m_target.distance(m_position);

    const int notches = static_cast<int>(mouse.wheel);
    if ((flags & ZOOM) && notches != 0) {
        // Starts from the distance the running zoom is heading for, so quick notches add up. From
        // 10 with a step of 0.1, two notches in give 9 and then 8.1, leaving -1.9 pending.
        float wanted = dist + m_pendingZoom;
        const float factor = notches > 0 ? 1 - m_zoomStep : 1 + m_zoomStep;
        for (int i = 0; i < std::abs(notches); ++i) wanted *= factor;
        wanted = clampf(wanted, m_minDistance, m_maxDistance);
        m_pendingZoom = wanted - dist;
    }
    if (m_pendingZoom != 0) {
        const float l = dist + m_zoomSmoothing * m_pendingZoom;
        m_position = m_target + getDirection() * l;
        const float rest = dist + m_pendingZoom - l;
        m_pendingZoom = std::fabs(rest) < 0.001f ? 0 : rest;
        // The drag of the velocity and the new eye position below are both scaled by the distance,
        // so they need the zoomed one.
        dist = l;
    }

    if (flags & MOVE) {
        const vec3& U = m_upVector;
        // Right and backward are taken at right angles to the up vector, so a tilted view still
        // moves level. The vector named in below hides the Input parameter in this block.
        const vec3 rh = U.cross(getDirection()).normalised();
        const vec3 bh = rh.cross(U);
        const vec3 in = movementInput(*input);
        m_velocity += (rh * in.x + U * in.y + bh * in.z) * (m_moveSpeed * m_moveSmoothing * dist);
    }
    // Outside the MOVE test, so a glide runs out even when moving is switched off. Target and
    // camera shift together, which keeps the distance.
    m_target += m_velocity;
    m_position += m_velocity;
    if (m_moveSmoothing < 1)
        m_velocity -= m_velocity * m_moveSmoothing;
    else
        m_velocity = vec3();

    bool dragging = false;
    if (m_mouseLook && !m_dragPlaneNormal.isZero()) {
        const vec3& n = m_dragPlaneNormal;
        if ((flags & ROTATE) && pressed(*input, DRAG_BUTTON)) {
            const Ray ray = getPickRay(mouse.getPosition(), viewport);
            const float rn = ray.direction.dot(n);
            // A ray almost parallel to the plane would hit it very far away, and a small mouse
            // movement would then throw the camera a long way.
            if (std::fabs(rn) > 0.1f) {
                const float t = (m_dragPlaneD - n.dot(m_position)) / rn;
                if (t > 0) {
                    m_dragAnchor = m_position + ray.direction * t;
                    // Keeps the update that grabs the plane from also turning the camera.
                    flags &= ~ROTATE;
                }
            }
        } else if (held(*input, DRAG_BUTTON) && !m_dragAnchor.isZero()) {
            dragging = true;
            const Ray ray = getPickRay(mouse.getPosition(), viewport);
            const float rn = ray.direction.dot(n);
            const float t = rn != 0 ? (m_dragPlaneD - n.dot(m_position)) / rn : -1;
            if (t > 0) {
                // Shifts the camera so that the anchor lies under the cursor again. With the plane
                // y = 0, a camera at height 10 and a ray direction with y = -0.5, t is 20.
                const vec3 delta = m_dragAnchor - (m_position + ray.direction * t);
                m_position += delta;
                m_target += delta;
                // Blends the drag into the velocity, so the camera glides on after the button is
                // released.
                m_velocity = m_velocity * (1 - m_moveSmoothing) + delta * m_moveSmoothing;
            }
        } else {
            m_dragAnchor = vec3();
        }
    }

    if (!dragging && mayTurn(*input, flags)) {
        const float k = m_rotateSpeed * m_rotateSmoothing;
        m_yawVelocity += static_cast<float>(mouse.dx) * k;
        m_pitchVelocity += static_cast<float>(mouse.dy) * k;
        grabCursor(*input, viewport);
    }

    if (m_yawVelocity == 0 && m_pitchVelocity == 0) return;

    if (m_fixedUp) {
        const vec3& back = getDirection();
        float yaw = std::atan2(back.x, back.z) + m_yawVelocity;
        float pitch = std::asin(clampf(back.y, -1, 1));
        // asin covers only the upright half. When upside down, a half turn of yaw with PI - pitch
        // describes the same direction: 0.52 becomes 2.62, and adding the turn can then carry the
        // camera over the pole smoothly.
        if (getUp().y < 0) {
            yaw += PI;
            pitch = PI - pitch;
        }
        pitch = clampf(pitch + m_pitchVelocity, m_pitchMin, m_pitchMax);
        // Wrapped only after the clamp, so limits beyond PI still work; 3.3 becomes about -2.98,
        // which the next line treats as upside down.
        if (pitch > PI) pitch -= 2 * PI;
        const float s = (pitch > -PI / 2 && pitch < PI / 2) ? 1.0f : -1.0f;
        const vec3 eye =
            m_target +
            vec3(std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)) * dist;
        lookAt(eye, m_target, m_upVector * s);
    } else {
        if (std::fabs(m_yawVelocity) > 1e-5f) rotateLocal(1, m_yawVelocity);
        if (std::fabs(m_pitchVelocity) > 1e-5f) rotateLocal(0, m_pitchVelocity);
        // The turn changed only the view, so the camera is put back at its distance behind the
        // target.
        m_position = m_target + getDirection() * dist;
    }
    decayTurning();
}

} // namespace base
