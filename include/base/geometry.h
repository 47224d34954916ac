#pragma once

// Intersection tests and closest points. A ray is origin + t·direction with t >= 0; the
// sphere and box tests expect a unit direction so that t is a distance. Results come back
// through out-parameters; the boolean result says whether there is a hit.

#include <base/matrix.h>
#include <base/vec.h>

// t is the distance to the entry point, 0 when the origin is inside the sphere.
bool intersectRaySphere(const vec3& origin, const vec3& direction, const vec3& centre, float radius,
                        float& t);
bool intersectRaySphere(const vec3& origin, const vec3& direction, const vec3& centre, float radius,
                        vec3& point);

// Axis-aligned box given by its centre and half sizes; t is 0 when the origin is inside.
bool intersectRayBox(const vec3& origin, const vec3& direction, const vec3& centre, const vec3& halfSize,
                     float& t);
bool intersectRayBox(const vec3& origin, const vec3& direction, const vec3& centre, const vec3& halfSize,
                     vec3& point);

// Either winding. t is in units of the direction's length and is written also when the hit
// lies behind the origin (the result is then false).
bool intersectRayTriangle(const vec3& origin, const vec3& direction, const vec3& a, const vec3& b,
                          const vec3& c, float& t);

// The point of the triangle closest to p. region: 0 inside the face, 1 vertex a, 2 vertex b,
// 3 vertex c, 4 edge ab, 5 edge bc, 6 edge ac.
vec3 closestPointOnTriangle(const vec3& p, const vec3& a, const vec3& b, const vec3& c, int& region);

vec3 closestPointOnSegment(const vec3& p, const vec3& a, const vec3& b);

// Squared distance between the segments p1q1 and p2q2, with the parameters of the closest
// points on each (s on the first, t on the second).
float segmentDistance2(const vec3& p1, const vec3& q1, const vec3& p2, const vec3& q2, float& s, float& t);
float closestPointsOfSegments(const vec3& p1, const vec3& q1, const vec3& p2, const vec3& q2, vec3& c1,
                              vec3& c2);

// The plane n·x = k. False when the ray is parallel to it or the hit lies behind the origin.
bool intersectRayPlane(const vec3& origin, const vec3& direction, const vec3& normal, float k, float& t);
bool intersectRayPlane(const vec3& origin, const vec3& direction, const vec3& normal, float k, vec3& point);

// Capsule swept by a sphere of the radius along the segment ab.
bool intersectRayCapsule(const vec3& origin, const vec3& direction, const vec3& a, const vec3& b,
                         float radius, float& t);

// The infinite line through p and q. Weights u, v, w of a, b, c sum to 1; t is the parameter
// along q − p.
bool intersectLineTriangle(const vec3& p, const vec3& q, const vec3& a, const vec3& b, const vec3& c,
                           float& u, float& v, float& w);
bool intersectLineTriangle(const vec3& p, const vec3& q, const vec3& a, const vec3& b, const vec3& c,
                           vec3& point);
bool intersectLineTriangle(const vec3& p, const vec3& q, const vec3& a, const vec3& b, const vec3& c,
                           float& t);

// s on a1a2 and t on b1b2; false when parallel or either parameter is outside [0, 1].
bool intersectSegments2D(const vec2& a1, const vec2& a2, const vec2& b1, const vec2& b2, float& s, float& t);
bool intersectSegments2D(const vec2& a1, const vec2& a2, const vec2& b1, const vec2& b2, vec2& point);

bool intersectRayOrientedBox(const vec3& origin, const vec3& direction, const vec3& centre,
                             const vec3& halfSize, const Quaternion& orientation, float& t);

// Separating-axis test of two oriented boxes.
bool overlapOrientedBoxes(const vec3& centreA, const vec3& halfA, const Quaternion& orientationA,
                          const vec3& centreB, const vec3& halfB, const Quaternion& orientationB);
