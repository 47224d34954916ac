#pragma once

// Cameras driven by input once per update step: a free-flying one and one that circles a
// target, zooms with the wheel and can drag the view along a plane. Speeds and smoothing
// are per update step.

#include <base/camera.h>

namespace base {

class Input;

class CameraBase : public Camera {
public:
    // Flags of update.
    enum { MOVE = 1, ROTATE = 2, ZOOM = 4 };
    // Action slots of setActions.
    enum { FORWARD, BACK, LEFT, RIGHT, UP, DOWN, ROTATE_BUTTON, DRAG_BUTTON, ACTION_COUNT };

    // An aspect of 0 takes the window's.
    CameraBase(float fov, float aspect, float near, float far);

    virtual void setMouseLook(bool on) { m_mouseLook = on; }
    virtual void setGrabMouse(bool on) { m_grabMouse = on; }
    // One step on the game's input and window size.
    virtual void update(int flags);
    // One step on the given input, in a viewport of the given size (for the pick ray and
    // the grabbed cursor's middle).
    virtual void update(Input& input, const Point& viewport, int flags) = 0;

    void setSpeed(float move, float rotate);
    // The share of input entering the velocity and of velocity lost per step; 1 or more
    // means no inertia.
    void setSmoothing(float move, float rotate);
    // A non-zero up vector is kept: no roll, and the pitch limits apply.
    void setUpVector(const vec3& up);
    void setPitchLimits(float min, float max);
    // Action numbers; -1 binds nothing.
    void setActions(int forward, int back, int left, int right, int up, int down, int rotate, int drag);

    const vec3& getVelocity() const { return m_velocity; }
    float getMoveSpeed() const { return m_moveSpeed; }
    bool hasFixedUp() const { return m_fixedUp; }
    const vec3& getUpVector() const { return m_upVector; }

protected:
    float m_moveSpeed = 10;
    float m_rotateSpeed = 0.004f;
    float m_moveSmoothing = 1;
    float m_rotateSmoothing = 1;
    bool m_mouseLook = true;
    bool m_grabMouse = false;
    vec3 m_velocity;
    float m_yawVelocity = 0, m_pitchVelocity = 0;
    bool m_fixedUp = false;
    vec3 m_upVector;
    float m_pitchMin = -8, m_pitchMax = 8;
    int m_actions[ACTION_COUNT] = {0, 1, 2, 3, -1, -1, -1, -1};

    bool held(const Input& input, int slot) const;
    bool pressed(const Input& input, int slot) const;
    // Movement keys as (x right, y up, z back), each -1, 0 or 1.
    vec3 movementInput(const Input& input) const;
    bool mayTurn(const Input& input, int flags) const;
    void decayTurning();
    // Puts the cursor back to the middle of the viewport when it moved.
    void grabCursor(Input& input, const Point& viewport) const;
};

class FPSCamera : public CameraBase {
public:
    FPSCamera(float fov, float aspect, float near, float far);
    using CameraBase::update;
    void update(Input& input, const Point& viewport, int flags) override;
};

class OrbitCamera : public CameraBase {
public:
    OrbitCamera(float fov, float aspect, float near, float far);
    using CameraBase::update;
    void update(Input& input, const Point& viewport, int flags) override;

    // Moves the camera with its target.
    void setTarget(const vec3& target);
    const vec3& getTarget() const { return m_target; }
    // Places the camera on the sphere around the target, looking at it.
    void setAngles(float yaw, float pitch, float distance);
    void setDistanceLimits(float min, float max);
    void setZoomStep(float step) { m_zoomStep = step; }
    void setZoomSmoothing(float smoothing) { m_zoomSmoothing = smoothing; }
    float getPendingZoom() const { return m_pendingZoom; }
    // Dragging moves the view along the plane n·x = d; a zero normal switches it off.
    void setDragPlane(float d, const vec3& normal);
    void clearDragPlane() { m_dragPlaneNormal = vec3(); }
    const vec3& getDragAnchor() const { return m_dragAnchor; }

private:
    vec3 m_target;
    float m_minDistance = 0, m_maxDistance = 0;
    float m_zoomStep = 0.2f;
    float m_zoomSmoothing = 1;
    float m_pendingZoom = 0;
    float m_dragPlaneD = 0;
    vec3 m_dragPlaneNormal;
    vec3 m_dragAnchor;
};

} // namespace base
