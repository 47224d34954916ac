#include <game/landscape.h>

#include <base/camera.h>
#include <base/geometry.h>
#include <base/print.h>

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace {

// The two children along each side, k = 0 at position side and k = 1 at side + 4.
constexpr int sideChildren[8] = {0, 1, 0, 2, 2, 3, 1, 3};

} // namespace

Patch::Patch(Landscape* landscape) : m_landscape(landscape) {
    const vec3& o = landscape->m_origin;
    const float s = landscape->m_size;
    m_corners[0] = o;
    m_corners[1] = o + vec3(s, 0, 0);
    m_corners[2] = o + vec3(0, 0, s);
    m_corners[3] = o + vec3(s, 0, s);
}

Patch::Patch(Patch* parent, int i)
    : m_landscape(parent->m_landscape), m_parent(parent), m_depth(parent->m_depth + 1) {
    const vec3* p = parent->m_corners;
    m_corners[i] = p[i];
    m_corners[i ^ 1] = (p[i] + p[i ^ 1]) * 0.5f;
    m_corners[i ^ 2] = (p[i] + p[i ^ 2]) * 0.5f;
    m_corners[i ^ 3] = (p[0] + p[1] + p[2] + p[3]) * 0.25f;
    for (uint8_t& d : m_edgeDepth) d = static_cast<uint8_t>(m_depth);
}

Patch::~Patch() {
    for (auto& child : m_children) child.reset();
    Landscape* l = m_landscape;
    if (l->m_destroyGeometry) l->m_destroyGeometry(&m_geometry);
    if (l->m_selected == this) l->m_selected = nullptr;
    std::replace(l->m_dirty.begin(), l->m_dirty.end(), this, static_cast<Patch*>(nullptr));
}

int Patch::getIndex() const {
    if (!m_parent) return -1;
    for (int i = 0; i < 4; ++i)
        if (m_parent->m_children[i].get() == this) return i;
    return -1;
}

Patch* Patch::getChild(int side, int k) const {
    return m_children[sideChildren[side + 4 * k]].get();
}

void Patch::link(Patch* p, int side) {
    const int opp = opposite(side);
    m_adjacent[side] = p;
    assert(p && !p->m_adjacent[opp]);
    if (!p) return;
    p->m_adjacent[opp] = this;
    if (p->m_parent != m_parent) p->markAllEdgesDirty();
    if (m_split && p->m_split) {
        getChild(side, 0)->link(p->getChild(opp, 0), side);
        getChild(side, 1)->link(p->getChild(opp, 1), side);
    }
}

void Patch::unlink(int side) {
    Patch* p = m_adjacent[side];
    if (!p) return;
    m_adjacent[side] = nullptr;
    p->m_adjacent[opposite(side)] = nullptr;
    if (m_split) {
        getChild(side, 0)->unlink(side);
        getChild(side, 1)->unlink(side);
    }
}

void Patch::updateEdgeDepths() {
    if (!m_split) {
        for (uint8_t& d : m_edgeDepth) d = static_cast<uint8_t>(m_depth);
        return;
    }
    for (int s = 0; s < 4; ++s)
        m_edgeDepth[s] = std::max(getChild(s, 0)->m_edgeDepth[s], getChild(s, 1)->m_edgeDepth[s]);
}

int Patch::split() {
    if (m_split) return 0;
    m_split = true;
    for (int i = 0; i < 4; ++i) m_children[i] = std::make_unique<Patch>(this, i);
    m_children[0]->link(m_children[1].get(), 1);
    m_children[0]->link(m_children[2].get(), 3);
    m_children[3]->link(m_children[1].get(), 2);
    m_children[3]->link(m_children[2].get(), 0);
    for (int s = 0; s < 4; ++s) {
        Patch* n = m_adjacent[s];
        if (!n || !n->m_split) continue;
        const int opp = opposite(s);
        getChild(s, 0)->link(n->getChild(opp, 0), s);
        getChild(s, 1)->link(n->getChild(opp, 1), s);
    }
    for (Patch* p = this; p; p = p->m_parent) {
        p->updateEdgeDepths();
        if (p != this) p->m_bounds.include(m_bounds);
    }
    const int forced = balanceNeighbours();
    for (auto& child : m_children) {
        child->buildGeometry();
        child->buildIndices();
    }
    // Finer samples can reach past the box of the coarse ones: the ancestors' boxes take the
    // children's, so that culling a parent never hides a child.
    for (auto& child : m_children)
        for (Patch* p = this; p; p = p->m_parent) p->m_bounds.include(child->m_bounds);
    return forced + 1;
}

int Patch::balanceNeighbours() {
    const int limit = m_depth - static_cast<int>(m_landscape->m_maxDepthDifference) + 1;
    int total = 0;
    for (int s = 0; s < 4; ++s) {
        for (;;) {
            Patch* r = nullptr;
            for (const Patch* p = this; p && !r; p = p->m_parent) r = p->m_adjacent[s];
            if (!r || r->m_depth >= limit) break;
            const int n = r->split();
            if (n == 0) break;
            total += n;
        }
    }
    return total;
}

int Patch::merge() {
    if (!m_split) return 0;
    for (auto& child : m_children)
        if (child->m_split) return 0;
    const unsigned maxDifference = m_landscape->m_maxDepthDifference;
    for (int s = 0; s < 4; ++s) {
        const Patch* q = m_adjacent[s];
        if (q && q->m_edgeDepth[opposite(s)] >= m_depth + maxDifference) return 0;
    }
    for (int s = 0; s < 4; ++s) {
        Patch* q = m_adjacent[s];
        if (!q || !q->m_split) continue;
        const int opp = opposite(s);
        q->getChild(opp, 0)->m_adjacent[opp] = nullptr;
        q->getChild(opp, 1)->m_adjacent[opp] = nullptr;
    }
    for (auto& child : m_children) child.reset();
    m_split = false;
    for (Patch* p = this; p; p = p->m_parent) p->updateEdgeDepths();
    m_lod = 1.0f;
    markAllEdgesDirty();
    return 1;
}

float Patch::getScreenError(const base::Camera& camera) const {
    const float distance = camera.getPosition().distance(m_bounds.centre());
    const float p5 = camera.getProjectionMatrix().m[5];
    const float s = static_cast<float>(static_cast<double>(p5 / distance) * 0.5 * 768.0);
    return m_error * s;
}

void Patch::updateLod(const base::Camera& camera) {
    Landscape* l = m_landscape;
    const float threshold = l->m_errorThreshold;
    if (m_split) {
        int mergeable = 0;
        for (auto& child : m_children) {
            child->updateLod(camera);
            if (!child->m_split && child->m_lod <= 0) ++mergeable;
        }
        if (mergeable == 4 && threshold > getScreenError(camera) &&
            static_cast<unsigned>(m_depth) > l->m_minDepth)
            l->m_mergeQueue.push_back(this);
        return;
    }
    const float e = getScreenError(camera);
    float pe = m_parent ? m_parent->getScreenError(camera) : e;
    if (e >= pe) pe = static_cast<float>(1.001 * static_cast<double>(e));
    float lod = e == pe ? 1.0f : (threshold - pe) / (e - pe);
    if (static_cast<unsigned>(m_depth) < l->m_minDepth) lod = 1.0f;
    if (lod >= 1.0f && static_cast<unsigned>(m_depth) < l->m_maxDepth) l->m_splitQueue.push_back(this);
    m_lod = lod;
    m_geometry.morph = 1.0f - lod;
}

void Patch::collectVisible(const base::Camera& camera, int mask, std::vector<PatchGeometry*>& out) {
    const int m = camera.testBox(m_bounds, mask);
    if (m == 0) return;
    if (m_split) {
        for (auto& child : m_children) child->collectVisible(camera, m, out);
    } else {
        out.push_back(&m_geometry);
    }
}

float Patch::getHeight(float x, float z, vec3* normal) const {
    if (m_split) {
        const vec3& c = m_children[0]->m_corners[3];
        return m_children[(x >= c.x ? 1 : 0) + (z >= c.z ? 2 : 0)]->getHeight(x, z, normal);
    }
    const int n = static_cast<int>(m_landscape->m_gridSize);
    const float gx = static_cast<float>(n - 1) * (x - m_corners[0].x) / (m_corners[3].x - m_corners[0].x);
    const float gz = static_cast<float>(n - 1) * (z - m_corners[0].z) / (m_corners[3].z - m_corners[0].z);
    // Written so that a NaN coordinate is outside as well.
    if (!(gx >= 0 && gx <= static_cast<float>(n) && gz >= 0 && gz <= static_cast<float>(n))) return 0;
    int ix = static_cast<int>(std::floor(gx)), iz = static_cast<int>(std::floor(gz));
    float fx = gx - static_cast<float>(ix), fz = gz - static_cast<float>(iz);
    if (ix >= n - 1) {
        ix = n - 2;
        fx = 1;
    }
    if (iz >= n - 1) {
        iz = n - 2;
        fz = 1;
    }
    int a = ix + iz * n;
    if (fx + fz > 1) {
        a = ix + 1 + (iz + 1) * n;
        const float t = fx;
        fx = 1 - fz;
        fz = 1 - t;
    }
    const int b = ix + 1 + iz * n, c = ix + (iz + 1) * n;
    const std::vector<float>& v = m_geometry.vertices;
    const size_t count = v.size() / PatchGeometry::floatsPerVertex;
    if (static_cast<size_t>(std::max(a, std::max(b, c))) >= count) {
        base::print("Error: Index out of bounds\n");
        assert(false);
        return 0;
    }
    const float wa = 1 - fx - fz;
    const float* va = &v[a * 10];
    const float* vb = &v[b * 10];
    const float* vc = &v[c * 10];
    if (normal) {
        for (int k = 0; k < 3; ++k) (*normal)[k] = wa * va[3 + k] + fx * vb[3 + k] + fz * vc[3 + k];
    }
    return wa * va[1] + fx * vb[1] + fz * vc[1];
}

Patch* Patch::castRay(const vec3& origin, float radius, const vec3& direction, float& t, vec3& normal) {
    if (m_split) {
        Patch* found = nullptr;
        for (int i = 0; i < 4; ++i) {
            int c = i;
            if (direction.x <= 0) c ^= 1;
            if (direction.z < 0) c ^= 2;
            if (Patch* hit = m_children[c]->castRay(origin, radius, direction, t, normal)) {
                found = hit;
                if (radius <= 0) return found;
            }
        }
        return found;
    }
    float tmin = 0, tmax = t;
    for (int k = 0; k < 3; ++k) {
        const float lo = m_bounds.min[k] - radius, hi = m_bounds.max[k] + radius;
        if (direction[k] == 0) {
            if (origin[k] < lo || origin[k] > hi) return nullptr;
            continue;
        }
        float t1 = (lo - origin[k]) / direction[k], t2 = (hi - origin[k]) / direction[k];
        if (t1 > t2) std::swap(t1, t2);
        tmin = std::max(tmin, t1);
        tmax = std::min(tmax, t2);
        if (tmin > tmax || tmin > t) return nullptr;
    }
    const bool hit = radius <= 0 ? intersectTriangles(origin, direction, t, normal)
                                 : sweepSphere(origin, radius, direction, t, normal);
    return hit ? this : nullptr;
}

bool Patch::getTriangle(int i, float morph, vec3& a, vec3& b, vec3& c) const {
    const std::vector<uint16_t>& idx = m_geometry.indices;
    const uint16_t i0 = idx[i], i1 = idx[i + 1], i2 = idx[i + 2];
    if (i0 == i1 || i1 == i2 || i0 == i2) return false;
    const auto corner = [&](uint16_t k) {
        const float* v = &m_geometry.vertices[k * 10];
        return vec3(v[0], v[1] * morph + v[9] * (1 - morph), v[2]);
    };
    a = corner(i0);
    b = corner(i % 2 == 0 ? i1 : i2);
    c = corner(i % 2 == 0 ? i2 : i1);
    return true;
}

bool Patch::intersectTriangles(const vec3& origin, const vec3& direction, float& t, vec3& normal) const {
    const float morph = std::clamp(m_lod, 0.0f, 1.0f);
    bool hit = false;
    const int count = static_cast<int>(m_geometry.indices.size()) - 2;
    for (int i = 0; i < count; ++i) {
        vec3 a, b, c;
        if (!getTriangle(i, morph, a, b, c)) continue;
        float d;
        if (intersectRayTriangle(origin, direction, a, b, c, d) && d >= 0 && d < t) {
            normal = (b - a).cross(c - a).normalised();
            t = d;
            hit = true;
        }
    }
    return hit;
}

bool Patch::sweepSphere(const vec3& origin, float radius, const vec3& direction, float& t,
                        vec3& normal) const {
    const float morph = std::clamp(m_lod, 0.0f, 1.0f);
    bool hit = false;
    const int count = static_cast<int>(m_geometry.indices.size()) - 2;
    for (int i = 0; i < count; ++i) {
        vec3 a, b, c;
        if (!getTriangle(i, morph, a, b, c)) continue;
        vec3 nrm = (b - a).cross(c - a);
        if (nrm.dot(direction) > 0) continue;
        nrm.normalise();
        vec3 p = origin - nrm * radius;
        const float dd = nrm.dot(direction);
        if (dd == 0) continue;
        const float s = (nrm.dot(a) - nrm.dot(p)) / dd;
        p = p + direction * s;
        int region = 0;
        const vec3 q = closestPointOnTriangle(p, a, b, c, region);
        if (region == 0 && s >= 0 && s <= t) {
            normal = nrm;
            t = s;
            hit = true;
            continue;
        }
        if (region == 0) continue;
        float s2;
        if (intersectRaySphere(q, -direction, origin, radius, s2) && s2 >= 0 && s2 <= t) {
            t = s2;
            normal = (origin + direction * s2) - q;
            hit = true;
        }
    }
    return hit;
}

void Patch::forEach(const GeometryCallback& callback) {
    if (m_split)
        for (auto& child : m_children) child->forEach(callback);
    callback(&m_geometry);
}

int Patch::countPatches() const {
    if (!m_split) return 1;
    int n = 1;
    for (const auto& child : m_children) n += child->countPatches();
    return n;
}

void Patch::print() const {
    std::string path;
    for (const Patch* p = this; p->m_parent; p = p->m_parent)
        path.insert(path.begin(), static_cast<char>('0' + p->getIndex()));
    // The root has no parent error: it shows its own.
    const float parentError = m_parent ? m_parent->m_error : m_error;
    base::print("Patch %s [%d] lod:%g error:%g,%g\n", path.c_str(), m_depth, static_cast<double>(m_lod),
                static_cast<double>(m_error), static_cast<double>(parentError));
}

Landscape::Landscape(float size, const vec3& origin) : m_origin(origin), m_size(size) {
    m_heightFunction.bind(&Landscape::zeroHeight);
}

Landscape::~Landscape() {
    m_root.reset();
}

void Landscape::setHeightFunction(const HeightFunction& function) {
    m_heightFunction = function;
    if (m_root) return;
    m_root = std::make_unique<Patch>(this);
    m_root->buildGeometry();
    m_root->buildIndices();
}

void Landscape::setGeometryCallbacks(const GeometryCallback& create, const GeometryCallback& destroy,
                                     const GeometryCallback& update) {
    m_createGeometry = create;
    m_destroyGeometry = destroy;
    m_updateGeometry = update;
}

void Landscape::setLimits(int minDepth, int maxDepth, int limit) {
    // Depths fit in a byte.
    m_minDepth = static_cast<unsigned>(std::clamp(minDepth, 0, 255));
    m_maxDepth = static_cast<unsigned>(std::clamp(maxDepth, 0, 255));
    m_limit = static_cast<unsigned>(limit);
}

void Landscape::update(const base::Camera& camera) {
    if (!m_root) return;
    // Patches in view first, then by their screen error.
    std::vector<std::pair<float, Patch*>> order;
    order.reserve(m_splitQueue.size());
    for (Patch* p : m_splitQueue) {
        const float e = p->getScreenError(camera);
        order.emplace_back(camera.testBox(p->getBounds(), base::Camera::ALL_PLANES) ? e + 100 : e, p);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    int count = 0;
    for (size_t i = 0; i < order.size() && count <= 9; ++i) count += order[i].second->split();
    for (size_t i = 0; i < m_mergeQueue.size() && i <= 9; ++i) m_mergeQueue[i]->merge();
    m_splitQueue.clear();
    m_mergeQueue.clear();
    m_root->updateLod(camera);
    for (size_t i = 0; i < m_dirty.size(); ++i)
        if (m_dirty[i]) m_dirty[i]->updateStitching();
    m_dirty.clear();
}

int Landscape::collectVisible(const base::Camera& camera) {
    m_visible.clear();
    if (m_root) m_root->collectVisible(camera, base::Camera::ALL_PLANES, m_visible);
    return static_cast<int>(m_visible.size());
}

bool Landscape::castRay(const vec3& origin, float radius, const vec3& direction, float& t, vec3& normal) {
    return m_root && m_root->castRay(origin, radius, direction, t, normal);
}

bool Landscape::intersectSegment(const vec3& start, const vec3& end, vec3& hit, vec3& normal) {
    vec3 direction = end - start;
    float t = direction.normaliseLength();
    if (!castRay(start, 0, direction, t, normal)) return false;
    hit = start + direction * t;
    return true;
}

float Landscape::getHeight(const vec3& point, bool fromFunction) {
    if (fromFunction) return m_heightFunction(point);
    return m_root ? m_root->getHeight(point.x, point.z, nullptr) : 0;
}

float Landscape::getHeight(float x, float z, bool fromFunction) {
    if (fromFunction) return m_heightFunction(vec3(x, 0, z));
    return m_root ? m_root->getHeight(x, z, nullptr) : 0;
}

float Landscape::getHeight(float x, float z, vec3& normal, bool fromFunction) {
    if (fromFunction) return m_heightFunction(vec3(x, 0, z));
    return m_root ? m_root->getHeight(x, z, &normal) : 0;
}

void Landscape::updateRegion(const BoundingBox& box, bool normals) {
    if (m_root) m_root->updateRegion(box, normals);
}

void Landscape::setNeighbour(Landscape* other, int side) {
    if (!m_root) return;
    if (other && other->m_root)
        m_root->link(other->m_root.get(), side);
    else if (!other)
        m_root->unlink(side);
}

int Landscape::forEachPatch(const GeometryCallback& callback) {
    if (m_root && callback) m_root->forEach(callback);
    return 1;
}

void Landscape::getStats(LandscapeStats& stats) {
    stats.patches = m_root ? static_cast<uint32_t>(m_root->countPatches()) : 0;
    stats.visible = static_cast<uint32_t>(m_visible.size());
    stats.triangles = 0;
    for (const PatchGeometry* g : m_visible) stats.triangles += static_cast<int>(g->indexCount) - 2;
    stats.splitQueue = static_cast<uint32_t>(m_splitQueue.size());
    stats.mergeQueue = static_cast<uint32_t>(m_mergeQueue.size());
}

bool Landscape::selectPatch(const vec3& origin, const vec3& direction) {
    float t = FLT_MAX;
    vec3 normal;
    Patch* p = m_root ? m_root->castRay(origin, 0, direction.normalised(), t, normal) : nullptr;
    if (!p) return false;
    m_selected = p;
    return true;
}

PatchGeometry* Landscape::getSelectedGeometry() {
    return m_selected ? m_selected->getGeometry() : nullptr;
}

void Landscape::printSelectedPatch() {
    if (m_selected) m_selected->print();
}
