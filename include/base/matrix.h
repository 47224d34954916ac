#pragma once

// 4x4 matrices (column-major, applied to column vectors) and rotation quaternions.

#include <base/bounds.h>
#include <base/vec.h>

#include <cmath>
#include <cstring>

struct Matrix {
    // Element index = 4·column + row; 12, 13, 14 hold the translation.
    float m[16];

    Matrix() { setIdentity(); }

    Matrix& setIdentity() {
        for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        return *this;
    }
    Matrix& setTranslation(const vec3& p) {
        m[12] = p.x;
        m[13] = p.y;
        m[14] = p.z;
        return *this;
    }
    Matrix& set(const vec3& xAxis, const vec3& yAxis, const vec3& zAxis, const vec3& position) {
        setColumn(0, xAxis, 0);
        setColumn(1, yAxis, 0);
        setColumn(2, zAxis, 0);
        setColumn(3, position, 1);
        return *this;
    }
    // Scales the 3x3 part only.
    Matrix& scale(float s) {
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) m[4 * c + r] *= s;
        return *this;
    }

    operator float*() { return m; }
    operator const float*() const { return m; }

    Matrix operator*(const Matrix& b) const {
        // A local array: the compiler cannot assume the return slot is apart from the operands.
        float r[16];
        for (int c = 0; c < 4; ++c) {
            for (int row = 0; row < 4; ++row) {
                r[4 * c + row] = m[row] * b.m[4 * c] + m[4 + row] * b.m[4 * c + 1] +
                                 m[8 + row] * b.m[4 * c + 2] + m[12 + row] * b.m[4 * c + 3];
            }
        }
        Matrix out;
        std::memcpy(out.m, r, sizeof r);
        return out;
    }
    // Whether the projective row is (0, 0, 0, 1), so that operator*(vec3) is exact.
    bool isAffine() const { return m[3] == 0 && m[7] == 0 && m[11] == 0 && m[15] == 1; }
    // R·p + t; the projective row is ignored.
    vec3 operator*(const vec3& p) const { return rotate(p) + vec3(m[12], m[13], m[14]); }
    vec3 rotate(const vec3& d) const {
        return vec3(m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
                    m[2] * d.x + m[6] * d.y + m[10] * d.z);
    }
    // Rᵀ·d.
    vec3 unrotate(const vec3& d) const {
        return vec3(m[0] * d.x + m[1] * d.y + m[2] * d.z, m[4] * d.x + m[5] * d.y + m[6] * d.z,
                    m[8] * d.x + m[9] * d.y + m[10] * d.z);
    }
    // Rᵀ·(p − t): exact inverse of a rigid transform.
    vec3 untransform(const vec3& p) const { return unrotate(p - vec3(m[12], m[13], m[14])); }

private:
    void setColumn(int c, const vec3& v, float w) {
        m[4 * c] = v.x;
        m[4 * c + 1] = v.y;
        m[4 * c + 2] = v.z;
        m[4 * c + 3] = w;
    }
};

// Rotation quaternion (w, x, y, z), scalar first. The product a·b rotates by b, then by a.
struct Quaternion {
    float w = 1, x = 0, y = 0, z = 0;

    Quaternion() = default;
    Quaternion(float w, float x, float y, float z) : w(w), x(x), y(y), z(z) {}
    Quaternion(const vec3& axis, float angle) { fromAxis(axis, angle); }
    explicit Quaternion(const Matrix& m) { fromMatrix(m); }

    Quaternion& set(float nw, float nx, float ny, float nz) {
        w = nw;
        x = nx;
        y = ny;
        z = nz;
        return *this;
    }
    // The axis need not be of unit length; a zero axis gives (cos(angle/2), 0, 0, 0).
    Quaternion& fromAxis(const vec3& axis, float angle) {
        w = std::cos(angle * 0.5f);
        float s = std::sin(angle * 0.5f);
        float len = axis.length();
        if (len != 0) s /= len;
        x = axis.x * s;
        y = axis.y * s;
        z = axis.z * s;
        return *this;
    }
    // Rotation of the upper 3x3 part; a scaled matrix gives a scaled quaternion.
    Quaternion& fromMatrix(const Matrix& m);
    // Shortest-arc rotation taking the direction of a to the direction of b.
    static Quaternion fromTwoVectors(const vec3& a, const vec3& b);

    Quaternion& normalise() {
        float len = length();
        if (len != 0) {
            w /= len;
            x /= len;
            y /= len;
            z /= len;
        } else {
            set(1, 0, 0, 0);
        }
        return *this;
    }
    // Negates w only: the same rotation as the conjugate.
    Quaternion& invert() {
        w = -w;
        return *this;
    }
    Quaternion conjugated() const { return Quaternion(w, -x, -y, -z); }

    float dot(const Quaternion& q) const { return w * q.w + x * q.x + y * q.y + z * q.z; }
    float length2() const { return dot(*this); }
    float length() const { return std::sqrt(length2()); }
    // Angle between the two 4D vectors.
    float getAngle(const Quaternion& q) const {
        float c = dot(q) / std::sqrt(length2() * q.length2());
        if (c <= -1) return 3.1415927f;
        if (c > 1) return 0;
        return std::acos(c);
    }

    // Columns of the rotation matrix (unit quaternions).
    vec3 xAxis() const {
        return vec3(1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * w * z, 2 * x * z - 2 * w * y);
    }
    vec3 yAxis() const {
        return vec3(2 * x * y - 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * w * x);
    }
    vec3 zAxis() const {
        return vec3(2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, 1 - 2 * x * x - 2 * y * y);
    }

    // Writes the whole matrix; right also for quaternions that are not of unit length.
    void toMatrix(Matrix& out) const;

    Quaternion operator*(const Quaternion& q) const {
        return Quaternion(w * q.w - x * q.x - y * q.y - z * q.z, w * q.x + x * q.w + y * q.z - z * q.y,
                          w * q.y + y * q.w + z * q.x - x * q.z, w * q.z + z * q.w + x * q.y - y * q.x);
    }
    Quaternion& operator*=(const Quaternion& q) { return *this = *this * q; }
    // Rotates v (exact for unit quaternions).
    vec3 operator*(const vec3& v) const {
        vec3 u(x, y, z);
        vec3 uv = u.cross(v);
        return v + uv * (2 * w) + u.cross(uv) * 2;
    }
    bool operator!=(const Quaternion& q) const { return w != q.w || x != q.x || y != q.y || z != q.z; }

    float& operator[](int i) { return (&w)[i]; }
    const float& operator[](int i) const { return (&w)[i]; }
    operator float*() { return &w; }
    operator const float*() const { return &w; }
};

// Columns x = normalised(a × b), y = a, z = normalised(x × a), at the origin.
Matrix makeBasis(const vec3& a, const vec3& b);
// The box that holds the box's eight corners under the matrix (affine: the last row is not
// divided by).
inline BoundingBox transformed(const Matrix& m, const BoundingBox& box) {
    BoundingBox s;
    s.invalidate();
    for (int k = 0; k < 8; ++k) s.include(m * box.corner(k));
    return s;
}
// Along the shorter arc; the result is not normalised.
Quaternion slerp(const Quaternion& q1, const Quaternion& q2, float t);

// Spherical blend of the keyframes and pose layers: no sign flip and no clamp of the dot
// product; linear weights when the angle is small or undefined; not normalised.
Quaternion blendRotation(const Quaternion& a, const Quaternion& b, float t);

// Raw column-major 4x4 routines. out may be the same array as an input.
void multiplyMatrix(float* out, const float* a, const float* b);
void transformVec4(float* out, const float* m, const float* v);
// General inverse; false when m is singular, out then left unchanged.
bool invertMatrix(const float* m, float* out);
// Object point to window coordinates (viewport x, y, width, height; depth 0 to 1).
// False when the point's eye-space z is 0, out then left unchanged.
bool project(float x, float y, float z, const float* modelview, const float* projection, const int* viewport,
             vec3& out);
// Window coordinates and depth back to an object point; false when projection·modelview is
// singular or the result's w is 0.
bool unproject(float winX, float winY, float winZ, const float* modelview, const float* projection,
               const int* viewport, vec3& out);
