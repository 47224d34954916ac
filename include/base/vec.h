#pragma once

// Plain value types for positions, directions, screen coordinates, areas, colours and
// intervals. All are copied by value and allocate nothing.

#include <cmath>

struct vec3;

struct vec2 {
    float x = 0, y = 0;

    vec2() = default;
    vec2(float x, float y) : x(x), y(y) {}

    vec2& set(float nx, float ny) {
        x = nx;
        y = ny;
        return *this;
    }

    vec2 operator+(const vec2& v) const { return vec2(x + v.x, y + v.y); }
    vec2 operator-(const vec2& v) const { return vec2(x - v.x, y - v.y); }
    vec2 operator*(float s) const { return vec2(x * s, y * s); }
    vec2 operator/(const vec2& v) const { return vec2(x / v.x, y / v.y); }

    float dot(const vec2& v) const { return x * v.x + y * v.y; }
    float length2() const { return x * x + y * y; }
    float distance2(const vec2& v) const { return (v - *this).length2(); }

    // A ground-plane position lifted to a height.
    vec3 toXZ(float height) const;
};

struct vec3 {
    float x = 0, y = 0, z = 0; // contiguous: &x serves as float[3]

    vec3() = default;
    vec3(float x, float y, float z) : x(x), y(y), z(z) {}

    vec3& set(float nx, float ny, float nz) {
        x = nx;
        y = ny;
        z = nz;
        return *this;
    }

    vec3 operator+(const vec3& v) const { return vec3(x + v.x, y + v.y, z + v.z); }
    vec3 operator-(const vec3& v) const { return vec3(x - v.x, y - v.y, z - v.z); }
    vec3 operator+(float s) const { return vec3(x + s, y + s, z + s); }
    // Without this, v - s would silently become pointer arithmetic through operator float*.
    vec3 operator-(float s) const = delete;
    vec3 operator-() const { return vec3(-x, -y, -z); }
    vec3 operator*(float s) const { return vec3(x * s, y * s, z * s); }
    vec3 operator/(float s) const { return vec3(x / s, y / s, z / s); }
    vec3 operator*(const vec3& v) const { return vec3(x * v.x, y * v.y, z * v.z); }
    vec3 operator/(const vec3& v) const { return vec3(x / v.x, y / v.y, z / v.z); }

    vec3& operator+=(const vec3& v) {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    vec3& operator-=(const vec3& v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    vec3& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    vec3& operator/=(float s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }

    bool operator==(const vec3& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const vec3& v) const { return !(*this == v); }

    float dot(const vec3& v) const { return x * v.x + y * v.y + z * v.z; }
    vec3 cross(const vec3& v) const { return vec3(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x); }
    float length2() const { return x * x + y * y + z * z; }
    float length() const { return std::sqrt(length2()); }
    float distance2(const vec3& v) const { return (v - *this).length2(); }
    float distance(const vec3& v) const { return (v - *this).length(); }
    bool isZero() const { return x == 0 && y == 0 && z == 0; }

    vec3& normalise() {
        if (!isZero()) *this /= length();
        return *this;
    }
    // Normalises in place and returns the length it had.
    float normaliseLength() {
        float len = length();
        if (len > 0) *this /= len;
        return len;
    }
    vec3 normalised() const { return vec3(*this).normalise(); }

    vec2 xy() const { return vec2(x, y); }
    vec2 xz() const { return vec2(x, z); }

    operator float*() { return &x; }
    operator const float*() const { return &x; }
};

inline vec3 vec2::toXZ(float height) const {
    return vec3(x, height, y);
}

// Integer screen and GUI position; also used for sizes (width, height).
struct Point {
    int x = 0, y = 0;

    Point() = default;
    Point(int x, int y) : x(x), y(y) {}

    Point& set(int nx, int ny) {
        x = nx;
        y = ny;
        return *this;
    }

    Point operator+(const Point& p) const { return Point(x + p.x, y + p.y); }
    Point operator-(const Point& p) const { return Point(x - p.x, y - p.y); }
    Point operator-() const { return Point(-x, -y); }
    Point& operator+=(const Point& p) {
        x += p.x;
        y += p.y;
        return *this;
    }
    Point& operator+=(int n) {
        x += n;
        y += n;
        return *this;
    }
    Point& operator-=(int n) {
        x -= n;
        y -= n;
        return *this;
    }
    bool operator==(const Point& p) const { return x == p.x && y == p.y; }
    bool operator!=(const Point& p) const { return x != p.x || y != p.y; }
    // x first, then y.
    bool operator<(const Point& p) const { return x < p.x || (x == p.x && y < p.y); }
};

// Integer rectangle covering x <= px < x + width and y <= py < y + height.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;

    Rect() = default;
    Rect(int x, int y, int width, int height) : x(x), y(y), width(width), height(height) {}

    // (x, y) and (width, height) are laid out exactly like a Point each.
    Point& position() { return *reinterpret_cast<Point*>(&x); }
    const Point& position() const { return *reinterpret_cast<const Point*>(&x); }
    Point& size() { return *reinterpret_cast<Point*>(&width); }
    const Point& size() const { return *reinterpret_cast<const Point*>(&width); }

    // Far edges in 64 bits, since x + width may pass the int range.
    bool contains(int px, int py) const {
        return px >= x && px < static_cast<long long>(x) + width && py >= y &&
               py < static_cast<long long>(y) + height;
    }
    bool contains(const Point& p) const { return contains(p.x, p.y); }

    // Grows the rectangle to cover the pixel (px, py); its own origin stays covered.
    // Sizes past the int range stop at its end.
    void include(int px, int py) {
        auto fit = [](long long v) { return static_cast<int>(v > 2147483647LL ? 2147483647LL : v); };
        if (px < x) {
            width = fit(static_cast<long long>(width) + x - px);
            x = px;
        }
        if (py < y) {
            height = fit(static_cast<long long>(height) + y - py);
            y = py;
        }
        if (px >= static_cast<long long>(x) + width) width = fit(static_cast<long long>(px) - x + 1);
        if (py >= static_cast<long long>(y) + height) height = fit(static_cast<long long>(py) - y + 1);
    }
    void include(const Point& p) { include(p.x, p.y); }
    // An empty rectangle changes nothing.
    void include(const Rect& r) {
        if (r.width <= 0 || r.height <= 0) return;
        include(r.x, r.y);
        auto last = [](int at, int size) {
            const long long v = static_cast<long long>(at) + size - 1;
            return static_cast<int>(v > 2147483647LL ? 2147483647LL : v);
        };
        include(last(r.x, r.width), last(r.y, r.height));
    }
};

static_assert(sizeof(Point) == 2 * sizeof(int));
static_assert(sizeof(Rect) == 2 * sizeof(Point));

struct Colour {
    float r = 0, g = 0, b = 0, a = 0;

    Colour() = default;
    Colour(float r, float g, float b, float a) : r(r), g(g), b(b), a(a) {}

    static const Colour white; // (1, 1, 1, 1)
};

inline const Colour Colour::white(1, 1, 1, 1);

// Closed interval of floats; valid when max >= min.
struct RangeT {
    float min = 0, max = 0;

    RangeT(float v = 0) : min(v), max(v) {}

    void set(float nmin, float nmax) {
        min = nmin;
        max = nmax;
    }
    float size() const { return max - min; }
    bool isValid() const { return max >= min; }
    bool contains(float v) const { return min <= v && v <= max; }
};

inline vec3 ceil(const vec3& v) {
    return vec3(std::ceil(v.x), std::ceil(v.y), std::ceil(v.z));
}
inline vec3 floor(const vec3& v) {
    return vec3(std::floor(v.x), std::floor(v.y), std::floor(v.z));
}
inline vec3 lerp(const vec3& a, const vec3& b, float t) {
    return a * (1 - t) + b * t;
}

// Clamps x, then y, into [lo, hi]; the lower bound is tested first.
inline void clamp(vec2& v, float lo, float hi) {
    if (lo > v.x)
        v.x = lo;
    else if (hi < v.x)
        v.x = hi;
    if (lo > v.y)
        v.y = lo;
    else if (hi < v.y)
        v.y = hi;
}
