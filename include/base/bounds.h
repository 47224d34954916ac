#pragma once

// Axis-aligned bounding boxes, rays and a deterministic random number generator.

#include <base/vec.h>

#include <cstdint>

// Corner k of the box from lo to hi: the maximum on x for bit 0, on y for bit 1, on z for bit 2.
inline vec3 boxCorner(const vec3& lo, const vec3& hi, int k) {
    return vec3(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
}

struct BoundingBox {
    // Default: both corners at the origin, a valid box holding the origin.
    vec3 min, max;

    BoundingBox() = default;

    // The empty box from which points are accumulated.
    BoundingBox& invalidate() {
        min.set(1e37f, 1e37f, 1e37f);
        max.set(-1e37f, -1e37f, -1e37f);
        return *this;
    }
    BoundingBox& set(float minX, float minY, float minZ, float maxX, float maxY, float maxZ) {
        min.set(minX, minY, minZ);
        max.set(maxX, maxY, maxZ);
        return *this;
    }
    void include(const vec3& p) {
        if (p.x < min.x) min.x = p.x;
        if (p.x > max.x) max.x = p.x;
        if (p.y < min.y) min.y = p.y;
        if (p.y > max.y) max.y = p.y;
        if (p.z < min.z) min.z = p.z;
        if (p.z > max.z) max.z = p.z;
    }
    // An empty box changes nothing.
    void include(const BoundingBox& b) {
        if (!b.isValid()) return;
        include(b.min);
        include(b.max);
    }
    bool isValid() const { return max.x >= min.x && max.y >= min.y && max.z >= min.z; }
    vec3 size() const { return max - min; }
    vec3 centre() const { return (min + max) * 0.5f; }
    // Corner k (0 to 7), as boxCorner.
    vec3 corner(int k) const { return boxCorner(min, max, k); }
};

struct Ray {
    vec3 origin;
    vec3 direction; // unit length, or zero

    Ray() = default;
    Ray(const vec3& origin, const vec3& direction) : origin(origin), direction(direction.normalised()) {}

    // The point t units along the ray (any t, negative ones behind the origin).
    vec3 pointAt(float t) const { return origin + direction * t; }
};

// Linear congruential generator: the same seed always gives the same sequence.
class RNG {
public:
    RNG(int seed = 0) : m_state(static_cast<uint32_t>(seed)) {}

    // 0 to 2147483647.
    int next() {
        m_state = m_state * 1103515245u + 12345u;
        return static_cast<int>(m_state & 0x7fffffffu);
    }
    // 0 to 1, both included: the top 64 values round to 1.0.
    float nextFloat() { return static_cast<float>(next()) / 2147483648.0f; }
    float range(const RangeT& r) { return r.size() * nextFloat() + r.min; }

private:
    uint32_t m_state;
};
