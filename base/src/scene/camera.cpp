/*
 * Keeps a camera's position, orientation and projection settings, and derives from them the view
 * matrix, the projection matrix and six clip planes. The projection setters store their values and
 * end in updateProjection(), which picks a matrix builder by m_kind. Matrices are stored by
 * columns, and the camera looks along its own negative z axis. The test functions read m_planes,
 * which updateFrustum() fills, so that has to run after a move or a projection change and before
 * culling.
 */
#include <base/camera.h>
#include <base/print.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace base {

Camera::Camera() = default;

// Kind, near and far keep the values the class gives them. A zero height yields an aspect of 1
// instead of a division by zero.
Camera::Camera(int width, int height) {
    m_left = 0;
    m_right = static_cast<float>(width);
    m_bottom = 0;
    m_top = static_cast<float>(height);
    m_aspect = height ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    updateProjection();
}

Camera::Camera(float fov, float aspect, float near, float far) {
    setProjection(PERSPECTIVE, 0, 0, 0, 0, near, far, fov, aspect);
}

Camera::Camera(float left, float right, float bottom, float top, float near, float far) {
    setProjection(FRUSTUM, left, right, top, bottom, near, far, 0, 0);
}

// Inverse of the camera's placement without a general inversion: the axes become the rows, and the
// translation is minus the position measured along each axis. This holds only while the axes are
// perpendicular and of unit length.
Matrix Camera::getViewMatrix() const {
    Matrix v;
    const vec3& x = getRight();
    const vec3& y = getUp();
    const vec3& z = getDirection();
    for (int c = 0; c < 3; ++c) {
        v.m[4 * c] = x[c];
        v.m[4 * c + 1] = y[c];
        v.m[4 * c + 2] = z[c];
        v.m[4 * c + 3] = 0;
    }
    v.m[12] = -x.dot(m_position);
    v.m[13] = -y.dot(m_position);
    v.m[14] = -z.dot(m_position);
    v.m[15] = 1;
    return v;
}

void Camera::setProjection(int kind, float left, float right, float top, float bottom, float near, float far,
                           float fov, float aspect) {
    m_kind = kind;
    m_left = left;
    m_right = right;
    m_top = top;
    m_bottom = bottom;
    m_near = near;
    m_far = far;
    m_fov = fov;
    m_aspect = aspect;
    updateProjection();
}

void Camera::setOrthographic(float width, float height, float near, float far) {
    // y up keeps the winding that back-face culling relies on. The orthographic formula puts
    // the plane z = far at depth 0, so the larger z (behind, towards the camera) goes there.
    setProjection(ORTHOGRAPHIC, -width / 2, width / 2, height / 2, -height / 2, std::min(near, far),
                  std::max(near, far), 0, 0);
}

// Pixel coordinates with y running down: top is 0 and bottom is height, so y = 0 maps to 1 and y =
// height to -1.
void Camera::setOrthographicScreen(int width, int height) {
    setProjection(ORTHOGRAPHIC, 0, static_cast<float>(width), 0, static_cast<float>(height), -1, 1, 0, 0);
}

void Camera::setPerspective(float fov, float aspect, float near, float far) {
    setProjection(PERSPECTIVE, 0, 0, 0, 0, near, far, fov, aspect);
}

void Camera::setFrustum(float left, float right, float bottom, float top, float near, float far) {
    setProjection(FRUSTUM, left, right, top, bottom, near, far, 0, 0);
}

void Camera::setClipPlanes(float near, float far) {
    m_near = near;
    m_far = far;
    updateProjection();
}

void Camera::setFieldOfView(float fov) {
    m_fov = fov;
    updateProjection();
}

void Camera::setAspect(float aspect) {
    m_aspect = aspect;
    updateProjection();
}

// fov is the full vertical angle in degrees: 90 gives f = 1, and an aspect of 2 then makes m[0]
// 0.5. With near 1 and far 3, m[10] is -2 and m[14] is -3, so z = -1 lands on depth -1 and z = -3
// on 3 / 3 = 1.
void Camera::makePerspective(Matrix& out, float fov, float aspect, float near, float far) {
    if (aspect == 0) base::print("Error: Invalid camera aspect ratio\n");
    const float f = 1.0f / std::tan(fov * 0.017453292f * 0.5f);
    for (float& e : out.m) e = 0;
    out.m[0] = f / aspect;
    out.m[5] = f;
    out.m[10] = (near + far) / (near - far);
    out.m[11] = -1;
    out.m[14] = 2 * far * near / (near - far);
}

void Camera::makeOrthographic(Matrix& out, float left, float right, float bottom, float top, float near,
                              float far) {
    for (float& e : out.m) e = 0;
    out.m[0] = 2 / (right - left);
    out.m[5] = 2 / (top - bottom);
    out.m[10] = -2 / (far - near);
    out.m[12] = -(right + left) / (right - left);
    out.m[13] = -(top + bottom) / (top - bottom);
    out.m[14] = (far + near) / (far - near);
    out.m[15] = 1;
}

// The four sides are angles from the view axis in radians, not distances on the near plane.
// Unequal sides shift the centre through m[8] and m[9].
void Camera::makeFrustum(Matrix& out, float left, float right, float bottom, float top, float near,
                         float far) {
    const float tl = std::tan(left), tr = std::tan(right), tb = std::tan(bottom), tt = std::tan(top);
    for (float& e : out.m) e = 0;
    out.m[0] = 2 / (tr - tl);
    out.m[5] = 2 / (tt - tb);
    out.m[8] = (tl + tr) / (tr - tl);
    out.m[9] = (tt + tb) / (tt - tb);
    out.m[11] = -1;
    if (far - near > 0) {
        out.m[10] = -(far + near) / (far - near);
        out.m[14] = -2 * far * near / (far - near);
    } else {
        // Without far above near there is no far limit: depth at distance d is 1 - (far + near) /
        // d. For near 0.5 and far 0, a distance of 5 gives 0.9.
        out.m[10] = -1;
        out.m[14] = -(far + near);
    }
}

Matrix Camera::getShadowMatrix() const {
    Matrix bias;
    // Moves clip coordinates from -1..1 to the 0..1 of a texture lookup. The elements not written
    // here have to be those of an identity matrix, so this depends on Matrix's default
    // constructor.
    bias.m[0] = bias.m[5] = bias.m[10] = 0.5f;
    bias.m[12] = bias.m[13] = bias.m[14] = 0.5f;
    return bias * m_projection * getViewMatrix();
}

void Camera::updateProjection() {
    switch (m_kind) {
    case ORTHOGRAPHIC: makeOrthographic(m_projection, m_left, m_right, m_bottom, m_top, m_near, m_far); break;
    case PERSPECTIVE: makePerspective(m_projection, m_fov, m_aspect, m_near, m_far); break;
    case FRUSTUM: makeFrustum(m_projection, m_left, m_right, m_bottom, m_top, m_near, m_far); break;
    default: break;
    }
}

// A point is inside when -w <= x <= w, and likewise for y and z, so each plane is the fourth row
// of the view-projection matrix plus or minus one of the first three. The order is left, right,
// bottom, top, near, far, with positive distances inside.
void Camera::updateFrustum() {
    m_viewProjection = m_projection * getViewMatrix();
    const float* m = m_viewProjection.m;
    auto row = [m](int i, float* r) {
        for (int k = 0; k < 4; ++k) r[k] = m[4 * k + i];
    };
    float r[4][4];
    for (int i = 0; i < 4; ++i) row(i, r[i]);
    for (int p = 0; p < 6; ++p) {
        const float sign = (p & 1) ? -1.0f : 1.0f;
        const float* axis = r[p / 2];
        float* plane = m_planes[p];
        for (int k = 0; k < 4; ++k) plane[k] = r[3][k] + sign * axis[k];
        const float len = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        // Unit normals let testSphere() compare distances with a radius. A projection without a
        // far limit has a far plane with a zero normal, which keeps its constant distance.
        if (len > 0) {
            for (int k = 0; k < 4; ++k) plane[k] /= len;
        }
    }
}

namespace {

inline float distance(const float* plane, float x, float y, float z) {
    return plane[0] * x + plane[1] * y + plane[2] * z + plane[3];
}

} // namespace

// Bit 2 << i of the mask asks for plane i, so 126 tests all six. A mask of 0 or 1 is already an
// answer, outside or wholly inside, and comes back unchanged.
int Camera::testPoint(const vec3& p, int mask) const {
    if (mask < 2) return mask;
    for (int i = 0; i < 6; ++i) {
        if ((mask & (2 << i)) && distance(m_planes[i], p.x, p.y, p.z) < 0) return 0;
    }
    return 1;
}

// Returns 0 when outside, otherwise the mask less the planes the sphere is wholly inside of, so
// that things within it can skip those. With mask 6, radius 2 and distances 5 and 1, plane 0 is
// dropped and 4 is returned.
int Camera::testSphere(const vec3& centre, float radius, int mask) const {
    if (mask < 2) return mask;
    for (int i = 0; i < 6; ++i) {
        if (!(mask & (2 << i))) continue;
        const float d = distance(m_planes[i], centre.x, centre.y, centre.z);
        if (d <= -radius) return 0;
        if (d >= radius) mask &= ~(2 << i);
    }
    return mask ? mask : 1;
}

int Camera::testBox(const BoundingBox& box, int mask) const {
    if (mask < 2) return mask;
    for (int i = 0; i < 6; ++i) {
        if (!(mask & (2 << i))) continue;
        const float* p = m_planes[i];
        // The corner farthest along the plane normal decides whether the box is outside; the
        // opposite corner decides whether the plane can be dropped from the mask.
        const float fx = p[0] > 0 ? box.max.x : box.min.x;
        const float fy = p[1] > 0 ? box.max.y : box.min.y;
        const float fz = p[2] > 0 ? box.max.z : box.min.z;
        if (distance(p, fx, fy, fz) <= 0) return 0;
        const float nx = p[0] > 0 ? box.min.x : box.max.x;
        const float ny = p[1] > 0 ? box.min.y : box.max.y;
        const float nz = p[2] > 0 ? box.min.z : box.max.z;
        if (distance(p, nx, ny, nz) > 0) mask &= ~(2 << i);
    }
    return mask ? mask : 1;
}

// The third axis points from target to eye, away from the view direction. eye and target must
// differ, and up must not be parallel to the line between them, or the cross product has no
// direction.
void Camera::lookAt(const vec3& eye, const vec3& target, const vec3& up) {
    m_position = eye;
    vec3 back = (eye - target).normalised();
    vec3 right = up.normalised().cross(back).normalised();
    vec3 newUp = back.cross(right).normalised();
    setColumn(0, right);
    setColumn(1, newUp);
    setColumn(2, back);
}

// The angle is in radians. A positive one turns y towards -z for axis 0, z towards x for axis 1,
// and x towards y for axis 2.
void Camera::rotateLocal(int axis, float angle) {
    if (axis < 0 || axis > 2) return;
    const float c = std::cos(angle), s = std::sin(angle);
    vec3 v;
    switch (axis) {
    case 0: v.set(0, c, -s); break;
    case 1: v.set(s, 0, c); break;
    default: v.set(c, s, 0); break;
    }
    // Taken from the old orientation before any column is overwritten. The cross product then
    // rebuilds the last axis, which keeps the three perpendicular.
    const vec3 n = m_orientation.rotate(v).normalised();
    const vec3 a = column(axis);
    setColumn((axis + 1) % 3, n);
    setColumn((axis + 2) % 3, a.cross(n));
}

// Zero pitch and yaw look along positive z. Roll comes last because lookAt() replaces all three
// axes.
void Camera::setPitchYawRoll(float pitch, float yaw, float roll) {
    const vec3 dir(std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch));
    lookAt(m_position, m_position + dir, vec3(0, 1, 0));
    if (roll != 0) rotateLocal(2, roll);
}

void Camera::setTransform(const vec3& position, const Quaternion& orientation) {
    m_position = position;
    orientation.toMatrix(m_orientation);
}

void Camera::setTransform(const Matrix& m) {
    m_position.set(m.m[12], m.m[13], m.m[14]);
    m_orientation = m;
    m_orientation.m[12] = m_orientation.m[13] = m_orientation.m[14] = 0;
}

vec3 Camera::project(const vec3& world, const Point& screen) const {
    const int viewport[4] = {0, 0, screen.x, screen.y};
    const Matrix view = getViewMatrix();
    vec3 out(0, 0, 0);
    ::project(world.x, world.y, world.z, view.m, m_projection.m, viewport, out);
    return out;
}

vec3 Camera::unproject(const vec3& window, const Point& screen) const {
    const int viewport[4] = {0, 0, screen.x, screen.y};
    const Matrix view = getViewMatrix();
    vec3 out(0, 0, 0);
    if (!::unproject(window.x, window.y, window.z, view.m, m_projection.m, viewport, out)) out.set(0, 0, 0);
    return out;
}

// Window depth 1 is the far plane. The ray starts at the camera position and is given the whole
// difference vector, not a unit direction.
Ray Camera::getPickRay(const Point& mouse, const Point& screen) const {
    const vec3 far = unproject(vec3(static_cast<float>(mouse.x), static_cast<float>(mouse.y), 1), screen);
    return Ray(m_position, far - m_position);
}

} // namespace base
