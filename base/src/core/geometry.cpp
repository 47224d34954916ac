/*
 * Tests rays, lines and segments against simple shapes, finds closest points on triangles and
 * segments, and checks two rotated boxes for overlap. The functions keep no state: results come
 * back through reference parameters, and the bool tells whether there was a hit. Overloads that
 * return a point wrap one that yields t or the corner weights, so a change to the core test
 * reaches both. Sphere and capsule tests need a direction of length one, while the box, triangle
 * and plane tests measure t in multiples of the direction's length.
 */
#include <base/geometry.h>

#include <cmath>
#include <utility>

namespace {

inline float clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// Thresholds below which a length or component counts as zero.
inline bool small(float v) {
    return std::fabs(static_cast<double>(v)) < 0.001;
}

// Signed volumes of the line through p along d against the triangle: the unnormalised
// weights of a, b and c. False when the line misses (a zero does not count as a sign).
bool lineTriangleWeights(const vec3& p, const vec3& d, const vec3& a, const vec3& b, const vec3& c, float& u,
                         float& v, float& w) {
    // With the corners taken relative to p, the volumes share a sign when the line passes through
    // the triangle, whichever way its corners are wound.
    vec3 pa = a - p, pb = b - p, pc = c - p;
    u = d.dot(pc.cross(pb));
    v = d.dot(pa.cross(pc));
    w = d.dot(pb.cross(pa));
    // The sum is zero when d is zero, when it runs parallel to the triangle's plane or when the
    // triangle has no area. Callers divide by the sum, so it has to be refused here.
    if (u + v + w == 0) return false;
    bool positive = u > 0 || v > 0 || w > 0;
    bool negative = u < 0 || v < 0 || w < 0;
    return !(positive && negative);
}

// The z component of the 3D cross product; zero means the vectors are parallel or one of them has
// no length.
inline float cross2(const vec2& a, const vec2& b) {
    return a.x * b.y - a.y * b.x;
}

} // namespace

bool intersectRaySphere(const vec3& origin, const vec3& direction, const vec3& centre, float radius,
                        float& t) {
    // Solves t*t + 2*b*t + k = 0, which lacks a leading coefficient because direction has length
    // one. Origin (0,0,-5), direction (0,0,1) and a radius of 1 around (0,0,0) give k = 24, b =
    // -5, disc = 1 and t = 4.
    vec3 m = origin - centre;
    float k = m.dot(m) - radius * radius;
    float b = m.dot(direction);
    if (k > 0 && b > 0) return false; // outside and moving away
    float disc = b * b - k;
    if (disc < 0) return false;
    t = -b - std::sqrt(disc);
    if (t < 0) t = 0; // origin inside
    return true;
}

bool intersectRaySphere(const vec3& origin, const vec3& direction, const vec3& centre, float radius,
                        vec3& point) {
    float t;
    if (!intersectRaySphere(origin, direction, centre, radius, t)) return false;
    point = origin + direction * t;
    return true;
}

bool intersectRayBox(const vec3& origin, const vec3& direction, const vec3& centre, const vec3& halfSize,
                     float& t) {
    // Starting tNear at 0 keeps the test to the forward half of the line. An origin inside the box
    // yields t = 0, and a box behind has a negative tFar and fails the last check in the loop.
    float tNear = 0, tFar = 1e30f;
    for (int i = 0; i < 3; ++i) {
        float o = origin[i], d = direction[i], c = centre[i], h = halfSize[i];
        if (small(d)) {
            // Parallel to the slab: a point on its face counts as inside.
            if (h < std::fabs(o - c)) return false;
            continue;
        }
        float inv = 1 / d;
        float t1 = (c - h - o) * inv;
        float t2 = (c + h - o) * inv;
        // A negative component reaches the far face first. From 5 with d = -1 towards a slab from
        // -1 to 1, t1 = 6 and t2 = 4, so they are exchanged.
        if (t1 > t2) std::swap(t1, t2);
        if (t1 > tNear) tNear = t1;
        if (t2 < tFar) tFar = t2;
        if (tNear > tFar) return false;
    }
    t = tNear;
    return true;
}

bool intersectRayBox(const vec3& origin, const vec3& direction, const vec3& centre, const vec3& halfSize,
                     vec3& point) {
    float t;
    if (!intersectRayBox(origin, direction, centre, halfSize, t)) return false;
    point = origin + direction * t;
    return true;
}

bool intersectRayTriangle(const vec3& origin, const vec3& direction, const vec3& a, const vec3& b,
                          const vec3& c, float& t) {
    float u, v, w;
    if (!lineTriangleWeights(origin, direction, a, b, c, u, v, w)) return false;
    // The weighted mean of the corners is the point where the line crosses the plane; its
    // projection on direction then gives t, negative for a triangle behind the origin.
    vec3 q = (a * u + b * v + c * w) / (u + v + w);
    t = (q - origin).dot(direction) / direction.dot(direction);
    return t >= 0;
}

// Sorts p into the zone of a corner, an edge or the face by the signs of dot products, and reports
// it in region: 0 for the face, 1, 2 and 3 for a, b and c, 4 for ab, 5 for bc and 6 for ac. The
// corner and edge tests return early, so the later ones rely on the earlier ones having failed.
vec3 closestPointOnTriangle(const vec3& p, const vec3& a, const vec3& b, const vec3& c, int& region) {
    vec3 ab = b - a, ac = c - a;
    vec3 ap = p - a;
    float d1 = ab.dot(ap), d2 = ac.dot(ap);
    if (d1 <= 0 && d2 <= 0) {
        region = 1;
        return a;
    }
    vec3 bp = p - b;
    float d3 = ab.dot(bp), d4 = ac.dot(bp);
    if (d3 >= 0 && d4 <= d3) {
        region = 2;
        return b;
    }
    // vc, vb and va are the unnormalised weights of c, b and a for p's projection; one that is not
    // positive puts p on the outer side of the opposite edge. For a = (0,0,0), b = (1,0,0), c =
    // (0,1,0) and p = (0.5,-1,0), d1 = 0.5, d3 = -0.5 and vc = -1, so the answer is (0.5,0,0).
    float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        region = 4;
        return a + ab * (d1 / (d1 - d3));
    }
    vec3 cp = p - c;
    float d5 = ab.dot(cp), d6 = ac.dot(cp);
    if (d6 >= 0 && d5 <= d6) {
        region = 3;
        return c;
    }
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        region = 6;
        return a + ac * (d2 / (d2 - d6));
    }
    float va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        region = 5;
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    }
    region = 0;
    float n = 1 / (va + vb + vc);
    return a + ab * (vb * n) + ac * (vc * n);
}

vec3 closestPointOnSegment(const vec3& p, const vec3& a, const vec3& b) {
    vec3 ab = b - a;
    // The unclamped value is where p projects on the line, 0 at a and 1 at b; clamping moves
    // points beyond an end onto that end.
    float s = clamp01((p - a).dot(ab) / ab.dot(ab));
    return a + ab * s;
}

// Returns the squared distance and leaves in s and t the positions of the closest points, from 0
// at p1 and p2 to 1 at q1 and q2.
float segmentDistance2(const vec3& p1, const vec3& q1, const vec3& p2, const vec3& q2, float& s, float& t) {
    vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
    float A = d1.dot(d1), E = d2.dot(d2), F = d2.dot(r);
    // A and E are squared lengths, so a segment shorter than about 0.03 is handled as a point.
    if (small(A) && small(E)) {
        s = t = 0;
        return r.dot(r);
    }
    if (small(A)) {
        s = 0;
        t = clamp01(F / E);
    } else {
        float C = d1.dot(r);
        if (small(E)) {
            t = 0;
            s = clamp01(-C / A);
        } else {
            float B = d1.dot(d2);
            float denom = A * E - B * B;
            // Parallel segments have no single closest pair, so s starts at 0 and the steps below
            // still find a valid t.
            s = denom != 0 ? clamp01((B * F - C * E) / denom) : 0;
            t = (B * s + F) / E;
            // Once t is clamped, the earlier s no longer fits, so p2 or q2 is projected on the
            // first segment again. With (0,0,0)-(2,0,0) and (1,1,0)-(1,3,0), t comes out as -0.5,
            // becomes 0, and s = 2 / 4 = 0.5.
            if (t < 0) {
                t = 0;
                s = clamp01(-C / A);
            } else if (t > 1) {
                t = 1;
                s = clamp01((B - C) / A);
            }
        }
    }
    vec3 diff = (p1 + d1 * s) - (p2 + d2 * t);
    return diff.dot(diff);
}

float closestPointsOfSegments(const vec3& p1, const vec3& q1, const vec3& p2, const vec3& q2, vec3& c1,
                              vec3& c2) {
    float s, t;
    float dist2 = segmentDistance2(p1, q1, p2, q2, s, t);
    c1 = p1 + (q1 - p1) * s;
    c2 = p2 + (q2 - p2) * t;
    return dist2;
}

// The plane holds the points x with normal.dot(x) == k. The normal may have another length than
// one if k is scaled with it. For a normal of (0,1,0), k = 2, origin height 5 and direction
// (0,-1,0), t = (2 - 5) / -1 = 3.
bool intersectRayPlane(const vec3& origin, const vec3& direction, const vec3& normal, float k, float& t) {
    float nd = normal.dot(direction);
    if (nd == 0) return false;
    t = (k - normal.dot(origin)) / nd;
    return t >= 0;
}

bool intersectRayPlane(const vec3& origin, const vec3& direction, const vec3& normal, float k, vec3& point) {
    // The point is written even without a hit. A parallel ray leaves t at 0 and so gives the
    // origin, and a plane behind gives the crossing behind.
    float t = 0;
    bool hit = intersectRayPlane(origin, direction, normal, k, t);
    point = origin + direction * t;
    return hit;
}

bool intersectRayCapsule(const vec3& origin, const vec3& direction, const vec3& a, const vec3& b,
                         float radius, float& t) {
    vec3 axis = b - a;
    float length = axis.normaliseLength();
    if (length == 0) return intersectRaySphere(origin, direction, a, radius, t);

    // The ray and the offset from a, without their components along the axis.
    vec3 m = origin - a;
    vec3 dp = direction - axis * direction.dot(axis);
    vec3 mp = m - axis * m.dot(axis);
    // For a direction of length one this is the squared sine of the angle to the axis, so rays
    // within about 1.8 degrees of it take the parallel branch and avoid dividing by a tiny A.
    float A = dp.dot(dp);
    float C = mp.dot(mp) - radius * radius;
    if (small(A)) {
        // Parallel to the axis: inside the cylinder the ray meets an end sphere first,
        // unless its origin lies between the ends.
        if (C > 0) return false;
        float s = m.dot(axis);
        if (s >= 0 && s <= length) {
            t = 0;
            return true;
        }
        return intersectRaySphere(origin, direction, s < 0 ? a : b, radius, t);
    }
    float B = mp.dot(dp);
    if (C > 0 && B > 0) return false; // outside the cylinder and moving away
    float disc = B * B - A * C;
    if (disc < 0) return false;
    float hit = (-B - std::sqrt(disc)) / A;
    if (hit < 0) hit = 0;
    // The cylinder was solved as if endless, so the hit is placed along the axis. Past an end, the
    // first contact can be with that end's sphere alone, since the sphere fills the cylinder's
    // cross section there.
    float s = (m + direction * hit).dot(axis);
    if (s < 0) return intersectRaySphere(origin, direction, a, radius, t);
    if (s > length) return intersectRaySphere(origin, direction, b, radius, t);
    t = hit;
    return true;
}

// Takes the endless line through p and q, so hits beyond either point count. On success u, v and w
// add up to 1 and belong to a, b and c.
bool intersectLineTriangle(const vec3& p, const vec3& q, const vec3& a, const vec3& b, const vec3& c,
                           float& u, float& v, float& w) {
    if (!lineTriangleWeights(p, q - p, a, b, c, u, v, w)) return false;
    float n = 1 / (u + v + w);
    u *= n;
    v *= n;
    w *= n;
    return true;
}

bool intersectLineTriangle(const vec3& p, const vec3& q, const vec3& a, const vec3& b, const vec3& c,
                           vec3& point) {
    float u, v, w;
    if (!intersectLineTriangle(p, q, a, b, c, u, v, w)) return false;
    point = a * u + b * v + c * w;
    return true;
}

// t is 0 at p and 1 at q and may lie outside that range. Equal p and q are already refused by the
// zero sum, so the division is not reached.
bool intersectLineTriangle(const vec3& p, const vec3& q, const vec3& a, const vec3& b, const vec3& c,
                           float& t) {
    vec3 point;
    if (!intersectLineTriangle(p, q, a, b, c, point)) return false;
    vec3 pq = q - p;
    t = (point - p).dot(pq) / pq.dot(pq);
    return true;
}

bool intersectSegments2D(const vec2& a1, const vec2& a2, const vec2& b1, const vec2& b2, float& s, float& t) {
    vec2 da = a2 - a1, db = b2 - b1, r = b1 - a1;
    float denom = cross2(da, db);
    if (denom == 0) return false;
    // Crossing a1 + da * s = b1 + db * t with db removes t, and with da removes s. The diagonals
    // (0,0)-(2,2) and (0,2)-(2,0) give denom = -8 and s = t = -4 / -8 = 0.5. Shared end points
    // count as hits, parallel segments do not, even when they overlap.
    s = cross2(r, db) / denom;
    t = cross2(r, da) / denom;
    return s >= 0 && s <= 1 && t >= 0 && t <= 1;
}

bool intersectSegments2D(const vec2& a1, const vec2& a2, const vec2& b1, const vec2& b2, vec2& point) {
    float s, t;
    if (!intersectSegments2D(a1, a2, b1, b2, s, t)) return false;
    point = a1 + (a2 - a1) * s;
    return true;
}

bool intersectRayOrientedBox(const vec3& origin, const vec3& direction, const vec3& centre,
                             const vec3& halfSize, const Quaternion& orientation, float& t) {
    // The conjugate undoes a rotation of unit length. Turning the ray into the box's frame keeps
    // lengths, so t holds for the original ray as well.
    Quaternion toBox = orientation.conjugated();
    return intersectRayBox(toBox * (origin - centre), toBox * direction, vec3(), halfSize, t);
}

bool overlapOrientedBoxes(const vec3& centreA, const vec3& halfA, const Quaternion& orientationA,
                          const vec3& centreB, const vec3& halfB, const Quaternion& orientationB) {
    // Everything in A's frame: R's column j is B's axis j, T the offset of B's centre.
    Quaternion toA = orientationA.conjugated();
    Quaternion relative = toA * orientationB;
    const vec3 axes[3] = {relative.xAxis(), relative.yAxis(), relative.zAxis()};
    float R[3][3], AbsR[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Element i, j is the dot product of A's axis i and B's axis j, which lets the tests
            // below work with table lookups.
            R[i][j] = axes[j][i];
            AbsR[i][j] = std::fabs(R[i][j]);
        }
    }
    vec3 T = toA * (centreB - centreA);
    const float* a = halfA;
    const float* b = halfB;

    // A's face normals.
    for (int i = 0; i < 3; ++i) {
        float ra = a[i];
        float rb = b[0] * AbsR[i][0] + b[1] * AbsR[i][1] + b[2] * AbsR[i][2];
        // The boxes are apart if the distance between centres along an axis exceeds the sum of
        // their reaches. Unrotated boxes with half size 1 are apart at 2.5 and overlap at exactly
        // 2, because touching counts.
        if (std::fabs(T[i]) > ra + rb) return false;
    }
    // B's face normals.
    for (int j = 0; j < 3; ++j) {
        float ra = a[0] * AbsR[0][j] + a[1] * AbsR[1][j] + a[2] * AbsR[2][j];
        float rb = b[j];
        float dist = T[0] * R[0][j] + T[1] * R[1][j] + T[2] * R[2][j];
        if (std::fabs(dist) > ra + rb) return false;
    }
    // Cross products of edge i of A with edge j of B.
    for (int i = 0; i < 3; ++i) {
        // In A's frame the product of axis i with another vector has no component along i, so the
        // other two indices are enough for the reaches and the distance.
        int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
        for (int j = 0; j < 3; ++j) {
            int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            float ra = a[i1] * AbsR[i2][j] + a[i2] * AbsR[i1][j];
            float rb = b[j1] * AbsR[i][j2] + b[j2] * AbsR[i][j1];
            float dist = T[i2] * R[i1][j] - T[i1] * R[i2][j];
            if (std::fabs(dist) > ra + rb) return false;
        }
    }
    return true;
}
