/*
 * Converts between quaternions and 4x4 matrices, interpolates rotations, and multiplies, inverts
 * and applies matrices, including the mapping between object and window coordinates. Matrices are
 * stored column by column, with element r, c at index 4 * c + r, and translation in elements 12 to
 * 14. The array functions collect their result in local storage before writing it, so the output
 * may be one of the inputs. unproject builds on multiplyMatrix, invertMatrix and transformVec4, in
 * that order.
 */
#include <base/matrix.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Element of row r, column c.
inline float at(const Matrix& m, int r, int c) {
    return m.m[4 * c + r];
}

} // namespace

// Expects a pure rotation in the upper 3x3 part, without scale.
Quaternion& Quaternion::fromMatrix(const Matrix& m) {
    float trace = at(m, 0, 0) + at(m, 1, 1) + at(m, 2, 2);
    if (trace > 0) {
        // For a rotation 1 + trace equals 4*w*w, so s is 2*w. The identity has trace 3, which
        // gives s = 2 and w = 1.
        float s = std::sqrt(1 + trace);
        w = 0.5f * s;
        s = 0.5f / s;
        x = (at(m, 2, 1) - at(m, 1, 2)) * s;
        y = (at(m, 0, 2) - at(m, 2, 0)) * s;
        z = (at(m, 1, 0) - at(m, 0, 1)) * s;
        return *this;
    }
    // Largest diagonal element; ties keep the lower index.
    static const int next[3] = {1, 2, 0};
    int i = at(m, 1, 1) > at(m, 0, 0) ? 1 : 0;
    if (at(m, 2, 2) > at(m, i, i)) i = 2;
    int j = next[i];
    int k = next[j];
    float v[3];
    // Starting from the largest diagonal element keeps the root, and so the divisor below, well
    // away from zero. A half turn about x has the diagonal 1, -1, -1, which gives s = 2, x = 1 and
    // w = 0.
    float s = std::sqrt(at(m, i, i) - at(m, j, j) - at(m, k, k) + 1);
    v[i] = 0.5f * s;
    s = 0.5f / s;
    v[j] = (at(m, j, i) + at(m, i, j)) * s;
    v[k] = (at(m, k, i) + at(m, i, k)) * s;
    w = (at(m, k, j) - at(m, j, k)) * s;
    x = v[0];
    y = v[1];
    z = v[2];
    return *this;
}

Quaternion Quaternion::fromTwoVectors(const vec3& from, const vec3& to) {
    vec3 a = from.normalised();
    vec3 b = to.normalised();
    vec3 c = a.cross(b);
    float d = a.dot(b);
    // Near a half turn the cross product vanishes and s below tends to zero, so the axis has to be
    // chosen separately.
    if (d < -0.9999f) {
        // Opposite directions: a half turn about an axis perpendicular to a.
        if (std::fabs(a.z) > 0.700706f) {
            float len = std::sqrt(a.z * a.z + a.y * a.y);
            return Quaternion(0, 0, -a.z / len, a.y / len);
        }
        float len = std::sqrt(a.y * a.y + a.x * a.x);
        return Quaternion(0, -a.y / len, a.x / len, 0);
    }
    // s is twice the cosine of half the angle, and the length of c is the sine of the full angle,
    // so c / s has the sine of half the angle as its length. At 90 degrees s = 1.414 and w =
    // 0.707.
    float s = std::sqrt(2 * (1 + d));
    return Quaternion(0.5f * s, c.x / s, c.y / s, c.z / s);
}

void Quaternion::toMatrix(Matrix& out) const {
    // Dividing by the squared length makes a quaternion of another nonzero length give the same
    // rotation.
    float f = 2 / length2();
    float xs = x * f, ys = y * f, zs = z * f;
    float* m = out.m;
    m[0] = 1 - (y * ys + z * zs);
    m[1] = x * ys + w * zs;
    m[2] = x * zs - w * ys;
    m[4] = x * ys - w * zs;
    m[5] = 1 - (x * xs + z * zs);
    m[6] = y * zs + w * xs;
    m[8] = x * zs + w * ys;
    m[9] = y * zs - w * xs;
    m[10] = 1 - (x * xs + y * ys);
    m[3] = m[7] = m[11] = 0;
    m[12] = m[13] = m[14] = 0;
    m[15] = 1;
}

// a goes in unchanged as the middle axis, so it should have length one, and b must not be parallel
// to it. b only fixes the plane that x is perpendicular to.
Matrix makeBasis(const vec3& a, const vec3& b) {
    vec3 x = a.cross(b).normalised();
    vec3 z = x.cross(a).normalised();
    Matrix m;
    m.set(x, a, z, vec3());
    return m;
}

Quaternion slerp(const Quaternion& q1, const Quaternion& q2, float t) {
    float d = q1.dot(q2);
    if (d <= -1 || d >= 1) return q1;
    // A quaternion and its negative are the same rotation, so q2 is flipped when that gives the
    // shorter way: d = -0.5 leads to 60 degrees instead of 120.
    float h = d < 0 ? -1.0f : 1.0f;
    float a = std::acos(d * h);
    if (a == 0) return q1;
    float sa = std::sin(a);
    float k1 = std::sin((1 - t) * a) / sa;
    float k2 = h * std::sin(t * a) / sa;
    return Quaternion(k1 * q1.w + k2 * q2.w, k1 * q1.x + k2 * q2.x, k1 * q1.y + k2 * q2.y,
                      k1 * q1.z + k2 * q2.z);
}

// Computes a times b, so the result applies b to a vector first and then a.
void multiplyMatrix(float* out, const float* a, const float* b) {
    float r[16];
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            r[4 * c + row] = a[row] * b[4 * c] + a[4 + row] * b[4 * c + 1] + a[8 + row] * b[4 * c + 2] +
                             a[12 + row] * b[4 * c + 3];
        }
    }
    std::memcpy(out, r, sizeof r);
}

void transformVec4(float* out, const float* m, const float* v) {
    float r[4];
    for (int row = 0; row < 4; ++row) {
        r[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    }
    std::memcpy(out, r, sizeof r);
}

// Returns false on a zero pivot and then leaves out untouched. The work is done in double to limit
// rounding errors.
bool invertMatrix(const float* m, float* out) {
    // Gauss-Jordan elimination with partial pivoting on the augmented rows [M | I].
    double rows[4][8];
    // Rows are exchanged by swapping these pointers, not the numbers, so later code must go
    // through r and not through rows.
    double* r[4] = {rows[0], rows[1], rows[2], rows[3]};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r[i][j] = m[4 * j + i];
            r[i][4 + j] = i == j ? 1.0 : 0.0;
        }
    }
    // Bubbles the row with the largest magnitude in column col up to row first.
    auto pivot = [&](int first, int col) {
        for (int i = 3; i > first; --i) {
            if (std::fabs(r[i][col]) > std::fabs(r[i - 1][col])) std::swap(r[i], r[i - 1]);
        }
        return r[first][col] != 0;
    };
    // Subtracts multiples of row p from the rows below it, in columns after col.
    auto eliminate = [&](int p, int col, bool skipZeros) {
        for (int i = p + 1; i < 4; ++i) {
            double f = r[i][col] / r[p][col];
            // The entry in column col itself is left with its old value; nothing below the
            // diagonal is read again.
            for (int j = col + 1; j < 4; ++j) r[i][j] -= f * r[p][j];
            for (int j = 4; j < 8; ++j) {
                if (!skipZeros || r[p][j] != 0) r[i][j] -= f * r[p][j];
            }
        }
    };
    if (!pivot(0, 0)) return false;
    eliminate(0, 0, true);
    if (!pivot(1, 1)) return false;
    eliminate(1, 1, true);
    if (!pivot(2, 2)) return false;
    eliminate(2, 2, false);
    if (r[3][3] == 0) return false;

    // Back substitution.
    for (int p = 3; p >= 0; --p) {
        double s = 1.0 / r[p][p];
        for (int j = 4; j < 8; ++j) r[p][j] *= s;
        // Only the right half is updated, because the left columns still to be read do not change
        // when row p is subtracted.
        for (int i = 0; i < p; ++i) {
            double f = r[i][p];
            for (int j = 4; j < 8; ++j) r[i][j] -= f * r[p][j];
        }
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) out[4 * j + i] = static_cast<float>(r[i][4 + j]);
    }
    return true;
}

bool project(float x, float y, float z, const float* modelview, const float* projection, const int* viewport,
             vec3& out) {
    const float in[4] = {x, y, z, 1};
    float e[4];
    transformVec4(e, modelview, in);
    if (e[2] == 0) return false;
    float clip[3];
    for (int row = 0; row < 3; ++row) {
        clip[row] = projection[row] * e[0] + projection[4 + row] * e[1] + projection[8 + row] * e[2] +
                    projection[12 + row] * e[3];
    }
    // Takes -e[2] as the divisor in place of a fourth clip row, which fits a perspective matrix
    // whose last row is 0, 0, -1, 0.
    double w = -static_cast<double>(e[2]);
    double nx = clip[0] / w, ny = clip[1] / w, nz = clip[2] / w;
    // Maps -1..1 to the viewport: nx = 0 in a viewport 800 wide starting at 0 gives 400. Depth is
    // mapped to 0..1.
    out.x = static_cast<float>((nx * 0.5 + 0.5) * viewport[2] + viewport[0]);
    out.y = static_cast<float>((ny * 0.5 + 0.5) * viewport[3] + viewport[1]);
    out.z = static_cast<float>((nz + 1) * 0.5);
    return true;
}

bool unproject(float winX, float winY, float winZ, const float* modelview, const float* projection,
               const int* viewport, vec3& out) {
    float a[16], inverse[16];
    multiplyMatrix(a, projection, modelview);
    if (!invertMatrix(a, inverse)) return false;
    // Reverses the viewport mapping of project, so winZ is expected in 0..1.
    const float in[4] = {
        static_cast<float>((winX - viewport[0]) / static_cast<double>(viewport[2]) * 2 - 1),
        static_cast<float>((winY - viewport[1]) / static_cast<double>(viewport[3]) * 2 - 1),
        2 * winZ - 1,
        1,
    };
    float o[4];
    transformVec4(o, inverse, in);
    // Dividing by the fourth component undoes the perspective; zero would be a point at infinity.
    if (o[3] == 0) return false;
    float s = 1 / o[3];
    out.set(o[0] * s, o[1] * s, o[2] * s);
    return true;
}

// Differs from slerp in that it does not flip b, so a negative dot product takes the long way
// round.
Quaternion blendRotation(const Quaternion& a, const Quaternion& b, float t) {
    float theta = std::acos(a.dot(b));
    float w0 = 1 - t, w1 = t;
    float s = std::sin(theta);
    // For nearly equal rotations the linear weights stay, as the quotients would lose precision.
    // They also stay if rounding lifts the dot product above 1, since acos then gives NaN and the
    // comparison fails.
    if (s > 0.001f) {
        w0 = std::sin((1 - t) * theta) / s;
        w1 = std::sin(t * theta) / s;
    }
    return Quaternion(a.w * w0 + b.w * w1, a.x * w0 + b.x * w1, a.y * w0 + b.y * w1, a.z * w0 + b.z * w1);
}
