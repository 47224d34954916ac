#pragma once

// A view (position and orthonormal orientation) with an orthographic, perspective or
// angle-based frustum projection; frustum planes for culling, projection to and from window
// coordinates, and picking rays. The camera looks down its negative z axis; the field of
// view is in degrees, all other angles in radians.

#include <base/bounds.h>
#include <base/matrix.h>
#include <base/vec.h>

namespace base {

class Camera {
public:
    enum Kind { ORTHOGRAPHIC = 0, PERSPECTIVE = 1, FRUSTUM = 2 };
    // Culling masks: bit (2 << i) selects plane i.
    static constexpr int ALL_PLANES = 126;

    // Orthographic -1..1 on every axis; the projection is left at identity.
    Camera();
    // Orthographic pixel grid 0..width, 0..height with y up.
    Camera(int width, int height);
    Camera(float fov, float aspect, float near, float far);
    // Frustum from the angles of its sides.
    Camera(float left, float right, float bottom, float top, float near, float far);
    Camera(const Camera&) = default;
    Camera& operator=(const Camera&) = default;
    virtual ~Camera() = default;

    virtual Matrix getViewMatrix() const;

    // Projection setters; each rebuilds the projection and leaves view and planes alone.
    // Takes top before bottom (the static builders below take bottom before top).
    void setProjection(int kind, float left, float right, float top, float bottom, float near, float far,
                       float fov, float aspect);
    // A centred box, y up. near and far are the view-space z of its two faces in either order
    // (10 and -10: 10 either side of the camera); depth grows away from the camera.
    void setOrthographic(float width, float height, float near, float far);
    // Pixel grid with y down.
    void setOrthographicScreen(int width, int height);
    void setPerspective(float fov, float aspect, float near, float far);
    void setFrustum(float left, float right, float bottom, float top, float near, float far);
    void setClipPlanes(float near, float far);
    void setFieldOfView(float fov);
    void setAspect(float aspect);

    void setPosition(const vec3& p) { m_position = p; }
    void lookAt(const vec3& eye, const vec3& target, const vec3& up);
    // Turns about the camera's own axis 0, 1 or 2. A positive angle about x turns up
    // towards the front; about y and z it turns the other way round.
    void rotateLocal(int axis, float angle);
    void setPitchYawRoll(float pitch, float yaw, float roll);
    void setTransform(const vec3& position, const Quaternion& orientation);
    void setTransform(const Matrix& m);

    const vec3& getPosition() const { return m_position; }
    const vec3& getRight() const { return column(0); }
    const vec3& getUp() const { return column(1); }
    // The back axis: q is in front of the camera when getDirection() · (q − position) < 0.
    const vec3& getDirection() const { return column(2); }
    const Matrix& getOrientation() const { return m_orientation; }
    const Matrix& getProjectionMatrix() const { return m_projection; }
    const Matrix& getViewProjectionMatrix() const { return m_viewProjection; }

    int getKind() const { return m_kind; }
    float getFieldOfView() const { return m_fov; }
    float getAspect() const { return m_aspect; }
    // Extents (orthographic) or side angles (frustum).
    void getExtents(float& left, float& right, float& bottom, float& top) const {
        left = m_left;
        right = m_right;
        bottom = m_bottom;
        top = m_top;
    }
    float getNear() const { return m_near; }
    float getFar() const { return m_far; }

    void updateProjection();
    // bias · projection · view: takes a world point to its shadow map texel (x, y in 0..1) and
    // its depth (0..1) as seen by this camera.
    Matrix getShadowMatrix() const;
    // Rebuilds the view-projection and the six world-space planes from the current view.
    void updateFrustum();
    const float* getPlanes() const { return m_planes[0]; }
    const float* getPlane(int i) const { return i >= 0 && i < 6 ? m_planes[i] : nullptr; }

    // 0 outside; 1 inside; above 1 the mask of planes still straddled. A mask below 2 is
    // returned as it is.
    int testPoint(const vec3& p, int mask = ALL_PLANES) const;
    int testSphere(const vec3& centre, float radius, int mask = ALL_PLANES) const;
    int testBox(const BoundingBox& box, int mask = ALL_PLANES) const;

    // Window coordinates (pixels from the bottom left, depth 0 to 1); (0, 0, 0) for a point
    // at eye-space depth 0.
    vec3 project(const vec3& world, const Point& screen) const;
    // (0, 0, 0) when the view-projection cannot be inverted.
    vec3 unproject(const vec3& window, const Point& screen) const;
    // From the position through a window point (y from the bottom) on the far plane.
    Ray getPickRay(const Point& mouse, const Point& screen) const;

    static void makePerspective(Matrix& out, float fov, float aspect, float near, float far);
    // Bottom before top; the plane z = near lands on depth 1 and z = far on depth 0.
    static void makeOrthographic(Matrix& out, float left, float right, float bottom, float top, float near,
                                 float far);
    static void makeFrustum(Matrix& out, float left, float right, float bottom, float top, float near,
                            float far);

protected:
    int m_kind = ORTHOGRAPHIC;
    float m_fov = 90;
    float m_aspect = 1;
    float m_left = -1, m_right = 1, m_bottom = -1, m_top = 1;
    float m_near = -1, m_far = 1;
    vec3 m_position;
    Matrix m_orientation;
    Matrix m_projection;
    Matrix m_viewProjection;
    float m_planes[6][4] = {};

private:
    const vec3& column(int c) const { return *reinterpret_cast<const vec3*>(m_orientation.m + 4 * c); }
    void setColumn(int c, const vec3& v) {
        m_orientation.m[4 * c] = v.x;
        m_orientation.m[4 * c + 1] = v.y;
        m_orientation.m[4 * c + 2] = v.z;
    }
};

} // namespace base
