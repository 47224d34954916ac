// A patch's place in the quadtree (split, merge, neighbours, level of detail, queries) and its
// vertex grid, strip indices, edge stitching and region updates.

#include <game/patch.h>

#include <game/landscape.h>

#include <base/camera.h>
#include <base/geometry.h>
#include <base/print.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace {

// The two children along each side, k = 0 at position side and k = 1 at side + 4.
constexpr int sideChildren[8] = {0, 1, 0, 2, 2, 3, 1, 3};

// Floats 0 to 2 of a vertex are its position, 3 to 5 its normal, 6 to 8 the normal it morphs
// towards and 9 the height it morphs towards. Code that steps by a literal 10 depends on the same
// layout.
constexpr int F = PatchGeometry::floatsPerVertex;

// The six directions around a vertex, in grid steps, for its normal.
constexpr int ring[6][2] = {{0, -1}, {1, -1}, {1, 0}, {0, 1}, {-1, 1}, {-1, 0}};

// Rounds i to the nearest multiple of c, with a tie going down: for c = 4, 5 and 6 give 4 and 7
// gives 8.
int snapDown(int i, int c) {
    const int half = c / 2;
    return i % c > half ? c * (i / c + 1) : c * (i / c);
}

int snapUp(int i, int c) {
    // With c = 1 the half is 0, so the test below would fail for each i and return i + 1. For
    // larger c a tie goes up: with c = 4, 5 gives 4 and 6 gives 8.
    if (c == 1) return i;
    const int half = c / 2;
    return i % c < half ? c * (i / c) : c * (i / c + 1);
}

} // namespace

Patch::Patch(Landscape* landscape) : m_landscape(landscape) {
    const vec3& o = landscape->m_origin;
    const float s = landscape->m_size;
    // Bit 0 of a corner or child number means high x and bit 1 means high z. The XOR arithmetic on
    // indices elsewhere relies on this numbering.
    m_corners[0] = o;
    m_corners[1] = o + vec3(s, 0, 0);
    m_corners[2] = o + vec3(0, 0, s);
    m_corners[3] = o + vec3(s, 0, s);
}

Patch::Patch(Patch* parent, int i)
    : m_landscape(parent->m_landscape), m_parent(parent), m_depth(parent->m_depth + 1) {
    const vec3* p = parent->m_corners;
    // Child i keeps the parent's corner i. Flipping bit 0 or bit 1 gives the midpoint along x or
    // z, and flipping both gives the centre. For child 0 of a parent 8 wide, the corners lie at
    // (0, 0), (4, 0), (0, 4) and (4, 4) from the parent's origin.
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
    // The entry becomes null instead of being erased, so positions in the list stay put;
    // Landscape::update skips nulls. Links held by neighbours are not cleared here, which is why
    // merge cuts them before it frees the children.
    std::replace(l->m_dirty.begin(), l->m_dirty.end(), this, static_cast<Patch*>(nullptr));
}

int Patch::getIndex() const {
    if (!m_parent) return -1;
    // The search succeeds only once the parent has stored this pointer, so split fills m_children
    // before any child builds its geometry.
    for (int i = 0; i < 4; ++i)
        if (m_parent->m_children[i].get() == this) return i;
    return -1;
}

Patch* Patch::getChild(int side, int k) const {
    // Sides 0 and 1 are low and high x, sides 2 and 3 low and high z. On opposite sides k runs in
    // the same direction, so child k of one patch meets child k of the other.
    return m_children[sideChildren[side + 4 * k]].get();
}

// Links join patches of equal depth in both directions and continue downwards while both are
// split. A missing link therefore means that the neighbour is coarser or that there is none.
void Patch::link(Patch* p, int side) {
    const int opp = opposite(side);
    m_adjacent[side] = p;
    assert(p && !p->m_adjacent[opp]);
    if (!p) return;
    p->m_adjacent[opp] = this;
    // Siblings linked during a split are marked later, by buildIndices. A patch under another
    // parent already has a strip, stitched while this link was missing, so it has to be stitched
    // again.
    if (p->m_parent != m_parent) p->markAllEdgesDirty();
    if (m_split && p->m_split) {
        getChild(side, 0)->link(p->getChild(opp, 0), side);
        getChild(side, 1)->link(p->getChild(opp, 1), side);
    }
}

// Clears both ends of the link, then does the same for the children along this side. Where the
// neighbour was not split, the children hold no link and return at once.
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

// Keeps, for each side, the depth of the deepest leaf touching it. A split patch reads its
// children's values, so updates must run from the changed patch up to the root, as split and merge
// do.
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
    // Set before the children are linked and the neighbours balanced, because a neighbour that
    // splits in the meantime checks this flag to link its children to the ones here.
    m_split = true;
    for (int i = 0; i < 4; ++i) m_children[i] = std::make_unique<Patch>(this, i);
    m_children[0]->link(m_children[1].get(), 1);
    m_children[0]->link(m_children[2].get(), 3);
    m_children[3]->link(m_children[1].get(), 2);
    m_children[3]->link(m_children[2].get(), 0);
    for (int s = 0; s < 4; ++s) {
        // Only a neighbour that is already split has children to link. If it splits later, its own
        // pass through this loop makes the links.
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
        // Vertices come first because buildIndices ends with the create callback, which receives
        // the finished geometry. The children copy samples from this patch, whose own grid stays
        // in place after the split.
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
    // The new children lie at m_depth + 1, so a neighbour must be at least this deep. With m_depth
    // 5 and an allowed difference of 2 the limit is 4: a neighbour at depth 3 gets split, leaving
    // 6 beside 4.
    const int limit = m_depth - static_cast<int>(m_landscape->m_maxDepthDifference) + 1;
    int total = 0;
    for (int s = 0; s < 4; ++s) {
        for (;;) {
            Patch* r = nullptr;
            // Climbs to the closest ancestor that has a link on this side; what it finds is the
            // leaf bordering this patch there. Each split brings that leaf one level deeper, so
            // the search repeats until the limit is met or the landscape ends.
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
        // Becoming a leaf here must not leave too large a step beside a finer edge. At depth 3
        // with a difference of 2, a neighbour edge of depth 5 refuses the merge and one of depth 4
        // allows it. A side without a link borders nothing finer, so it needs no test.
        if (q && q->m_edgeDepth[opposite(s)] >= m_depth + maxDifference) return 0;
    }
    for (int s = 0; s < 4; ++s) {
        Patch* q = m_adjacent[s];
        if (!q || !q->m_split) continue;
        const int opp = opposite(s);
        // These links point at children about to be freed, so they must be cut first.
        q->getChild(opp, 0)->m_adjacent[opp] = nullptr;
        q->getChild(opp, 1)->m_adjacent[opp] = nullptr;
    }
    for (auto& child : m_children) child.reset();
    m_split = false;
    // The patch's own vertices and indices were kept while it was split, so a merge rebuilds
    // nothing and only the edge depths up to the root need refreshing.
    for (Patch* p = this; p; p = p->m_parent) p->updateEdgeDepths();
    m_lod = 1.0f;
    // Comes after m_split is cleared, so that the marks land on this patch and not on children
    // that are gone. The facing edges of linked neighbours are marked along with it.
    markAllEdgesDirty();
    return 1;
}

float Patch::getScreenError(const base::Camera& camera) const {
    const float distance = camera.getPosition().distance(m_bounds.centre());
    const float p5 = camera.getProjectionMatrix().m[5];
    // Error shrinks with the distance to the box's centre. With m[5] = 1 and distance 100 the
    // factor is 3.84, so an m_error of 2 gives 7.68.
    const float s = static_cast<float>(static_cast<double>(p5 / distance) * 0.5 * 768.0);
    return m_error * s;
}

// Only queues work and leaves the tree's shape alone, so the walk over the children stays valid.
// Landscape::update carries the queues out at its next call.
void Patch::updateLod(const base::Camera& camera) {
    Landscape* l = m_landscape;
    const float threshold = l->m_errorThreshold;
    if (m_split) {
        int mergeable = 0;
        for (auto& child : m_children) {
            child->updateLod(camera);
            if (!child->m_split && child->m_lod <= 0) ++mergeable;
        }
        // The four children must be leaves that have fully morphed to the parent's shape (lod at
        // or below 0), so replacing them causes no visible jump.
        if (mergeable == 4 && threshold > getScreenError(camera) &&
            static_cast<unsigned>(m_depth) > l->m_minDepth)
            l->m_mergeQueue.push_back(this);
        return;
    }
    const float e = getScreenError(camera);
    float pe = m_parent ? m_parent->getScreenError(camera) : e;
    // Keeps the parent's error above this one, so the division below has a negative divisor. The
    // root always lands here, since it is given its own error as the parent's.
    if (e >= pe) pe = static_cast<float>(1.001 * static_cast<double>(e));
    // Runs from 0, where the parent's error equals the threshold, to 1, where this patch's does.
    // With threshold 4, errors 2 and 6 (parent) give 0.5; 5 and 9 give 1.25, which asks for a
    // split; 1 and 3 give -0.5, which allows a merge.
    float lod = e == pe ? 1.0f : (threshold - pe) / (e - pe);
    if (static_cast<unsigned>(m_depth) < l->m_minDepth) lod = 1.0f;
    if (lod >= 1.0f && static_cast<unsigned>(m_depth) < l->m_maxDepth) l->m_splitQueue.push_back(this);
    m_lod = lod;
    m_geometry.morph = 1.0f - lod;
}

void Patch::collectVisible(const base::Camera& camera, int mask, std::vector<PatchGeometry*>& out) {
    // The result becomes the children's mask, and 0 drops the whole subtree. That is only right
    // while each box encloses those of its descendants.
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
    // A point on the far edge would fall in cell n - 1, which has no vertices beyond it, so it is
    // moved to the end of the last cell.
    if (ix >= n - 1) {
        ix = n - 2;
        fx = 1;
    }
    if (iz >= n - 1) {
        iz = n - 2;
        fz = 1;
    }
    int a = ix + iz * n;
    // The cell is cut by the diagonal from b to c. Beyond it, the opposite corner becomes a and
    // the weights are mirrored: fx 0.75 and fz 0.5 become weights 0.25 for a, 0.5 for b and 0.25
    // for c, which again add up to the same point.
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

// t is both the limit and the result: only hits within it count, and each one lowers it for the
// patches tried next. The box is grown by radius, so one test serves rays and spheres.
Patch* Patch::castRay(const vec3& origin, float radius, const vec3& direction, float& t, vec3& normal) {
    // A box holds its children's: a path that misses it misses every patch below.
    float tmin = 0, tmax = t;
    for (int k = 0; k < 3; ++k) {
        const float lo = m_bounds.min[k] - radius, hi = m_bounds.max[k] + radius;
        // A path parallel to this pair of sides cannot cross them, and dividing by zero is
        // avoided: it must already start between them.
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
    if (m_split) {
        Patch* found = nullptr;
        for (int i = 0; i < 4; ++i) {
            // Visits the quadrants from near to far along the direction. With x negative and z
            // positive the order is 1, 0, 3, 2.
            int c = i;
            if (direction.x <= 0) c ^= 1;
            if (direction.z < 0) c ^= 2;
            if (Patch* hit = m_children[c]->castRay(origin, radius, direction, t, normal)) {
                found = hit;
                // For a ray, the first quadrant hit holds the nearest hit. A sphere can overlap
                // several quadrants at once, so the remaining ones are tried as well, with the
                // reduced t.
                if (radius <= 0) return found;
            }
        }
        return found;
    }
    const bool hit = radius <= 0 ? intersectTriangles(origin, direction, t, normal)
                                 : sweepSphere(origin, radius, direction, t, normal);
    return hit ? this : nullptr;
}

bool Patch::getTriangle(int i, float morph, vec3& a, vec3& b, vec3& c) const {
    const std::vector<uint16_t>& idx = m_geometry.indices;
    const uint16_t i0 = idx[i], i1 = idx[i + 1], i2 = idx[i + 2];
    // Repeated indices come from row joins and from stitched edges, and they make triangles
    // without area.
    if (i0 == i1 || i1 == i2 || i0 == i2) return false;
    const auto corner = [&](uint16_t k) {
        const float* v = &m_geometry.vertices[k * 10];
        // Here morph weighs the patch's own height: 1 gives the full shape and 0 the morph target.
        // It is the reverse of m_geometry.morph, because callers pass the clamped m_lod.
        return vec3(v[0], v[1] * morph + v[9] * (1 - morph), v[2]);
    };
    a = corner(i0);
    // Strip triangles alternate in winding. Swapping two corners at odd positions makes the cross
    // product of the edges point up on level ground for each of them.
    b = corner(i % 2 == 0 ? i1 : i2);
    c = corner(i % 2 == 0 ? i2 : i1);
    return true;
}

bool Patch::intersectTriangles(const vec3& origin, const vec3& direction, float& t, vec3& normal) const {
    const float morph = std::clamp(m_lod, 0.0f, 1.0f);
    bool hit = false;
    const std::vector<uint16_t>& idx = m_geometry.indices;
    const float* vertices = m_geometry.vertices.data();
    // The ground-plane box of the ray up to t, grown far beyond rounding: a triangle whose
    // corners all lie beyond one of its sides cannot be met nearer than t. Each vertex gets a
    // bit for each side it lies beyond.
    const size_t vertexCount = m_geometry.vertices.size() / F;
    const size_t n = m_landscape->m_gridSize;
    std::array<uint8_t, 1024> beyond;
    // The codes live in fixed arrays, so a patch with more than 1024 vertices goes uncoded and has
    // each of its triangles tested.
    const bool coded = vertexCount <= beyond.size() && n <= 64;
    const auto reach = [&] {
        if (!coded) return;
        float x0 = -INFINITY, x1 = INFINITY, z0 = -INFINITY, z1 = INFINITY;
        if (std::isfinite(t)) {
            const float margin =
                1e-3f * (1 + std::fabs(t)) +
                1e-4f * std::max({std::fabs(origin.x), std::fabs(origin.y), std::fabs(origin.z)});
            const float xa = origin.x, xb = origin.x + direction.x * t;
            const float za = origin.z, zb = origin.z + direction.z * t;
            x0 = std::min(xa, xb) - margin;
            x1 = std::max(xa, xb) + margin;
            z0 = std::min(za, zb) - margin;
            z1 = std::max(za, zb) + margin;
        }
        const auto sides = [&](float x, float z) {
            return static_cast<uint8_t>((x < x0) | (x > x1) << 1 | (z < z0) << 2 | (z > z1) << 3);
        };
        if (vertexCount != n * n) {
            for (size_t k = 0; k < vertexCount; ++k) beyond[k] = sides(vertices[k * F], vertices[k * F + 2]);
            return;
        }
        // The grid's columns share their x and its rows their z: the first row and column tell.
        std::array<uint8_t, 64> column, row;
        // Passing the box's own limit for the other axis, plus the mask, leaves only the x bits in
        // a column and the z bits in a row. This takes 2n evaluations where n * n would be needed.
        for (size_t i = 0; i < n; ++i) {
            column[i] = sides(vertices[i * F], z0) & 3;
            row[i] = sides(x0, vertices[i * n * F + 2]) & 12;
        }
        for (size_t j = 0; j < n; ++j)
            for (size_t i = 0; i < n; ++i) beyond[j * n + i] = column[i] | row[j];
    };
    reach();
    const int count = static_cast<int>(idx.size()) - 2;
    for (int i = 0; i < count; ++i) {
        // A common bit means that all three corners lie beyond the same side. Codes 1, 1 and 5
        // share bit 1 and are skipped; 1, 2 and 4 share none and are tested.
        if (coded && (beyond[idx[i]] & beyond[idx[i + 1]] & beyond[idx[i + 2]])) continue;
        vec3 a, b, c;
        if (!getTriangle(i, morph, a, b, c)) continue;
        float d;
        if (intersectRayTriangle(origin, direction, a, b, c, d) && d >= 0 && d < t) {
            normal = (b - a).cross(c - a).normalised();
            t = d;
            hit = true;
            // The hit shortened t, so the box shrinks and more of the remaining triangles drop
            // out.
            reach();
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
        // A face whose normal points along the motion is met from behind and does not count.
        if (nrm.dot(direction) > 0) continue;
        nrm.normalise();
        // p is the point of the sphere that touches the triangle's plane first. With the plane at
        // y = 0, a centre at y = 5, radius 1 and motion straight down, p starts at y = 4 and s is
        // 4.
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
        // The sphere passed the face's plane outside the triangle, so it may still touch an edge
        // or corner. Casting back from the closest point q to the sphere at its start gives the
        // distance it travels before reaching q.
        if (intersectRaySphere(q, -direction, origin, radius, s2) && s2 >= 0 && s2 <= t) {
            t = s2;
            normal = (origin + direction * s2) - q;
            hit = true;
        }
    }
    return hit;
}

void Patch::forEach(const GeometryCallback& callback) {
    // Split patches are reported too, after their children, because they keep their geometry.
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
    // Builds the path from the root down, one child number per level: "03" is child 3 of the
    // root's child 0, and the root's path is empty.
    for (const Patch* p = this; p->m_parent; p = p->m_parent)
        path.insert(path.begin(), static_cast<char>('0' + p->getIndex()));
    // The root has no parent error: it shows its own.
    const float parentError = m_parent ? m_parent->m_error : m_error;
    base::print("Patch %s [%d] lod:%g error:%g,%g\n", path.c_str(), m_depth, static_cast<double>(m_lod),
                static_cast<double>(m_error), static_cast<double>(parentError));
}

float Patch::heightAt(float x, float z) const {
    return m_landscape->m_heightFunction(vec3(x, 0, z));
}

void Patch::buildGeometry() {
    const int n = static_cast<int>(m_landscape->m_gridSize);
    const vec3 step = (m_corners[3] - m_corners[0]) / static_cast<float>(n - 1);
    std::vector<float>& v = m_geometry.vertices;
    v.assign(static_cast<size_t>(n) * n * F, 0.0f);
    m_error = static_cast<float>(0.1 * static_cast<double>(step.x));
    const int k = getIndex();
    const int h = n / 2;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            float* p = &v[(j * n + i) * F];
            const float x = m_corners[0].x + step.x * static_cast<float>(i);
            const float z = m_corners[0].z + step.z * static_cast<float>(j);
            float height;
            if (k >= 0 && i % 2 == 0 && j % 2 == 0) {
                // Shared with the parent's grid: the parent's height, whatever the function says now.
                const int pi = i / 2 + (k & 1 ? h : 0), pj = j / 2 + (k & 2 ? h : 0);
                height = m_parent->m_geometry.vertices[(pj * n + pi) * F + 1];
            } else {
                height = heightAt(x, z);
            }
            p[0] = x;
            p[1] = height;
            p[2] = z;
            p[9] = height;
            if (i == 0 && j == 0)
                m_bounds.set(x, height, z, x, height, z);
            else
                m_bounds.include(vec3(x, height, z));
        }
    }
    computeNormals(0, 0, n - 1, n - 1);
    // Must follow the normals, which it averages.
    computeMorphTargets(0, 0, n - 1, n - 1, false);
    m_geometry.vertexCount = static_cast<uint64_t>(n) * n;
    m_geometry.bounds = &m_bounds;
}

void Patch::computeNormals(int i0, int j0, int i1, int j1) {
    const int n = static_cast<int>(m_landscape->m_gridSize);
    const vec3 step = (m_corners[3] - m_corners[0]) / static_cast<float>(n - 1);
    std::vector<float>& v = m_geometry.vertices;
    for (int j = j0; j <= j1; ++j) {
        for (int i = i0; i <= i1; ++i) {
            float* p = &v[(j * n + i) * F];
            vec3 d[6];
            for (int r = 0; r < 6; ++r) {
                const int ni = i + ring[r][0], nj = j + ring[r][1];
                d[r] =
                    vec3(static_cast<float>(ring[r][0]) * step.x, 0, static_cast<float>(ring[r][1]) * step.z);
                // Past the grid's edge the height function stands in for the missing vertex, so
                // border normals also take in the ground outside the patch.
                const float nh = ni >= 0 && ni < n && nj >= 0 && nj < n
                                     ? v[(nj * n + ni) * F + 1]
                                     : heightAt(p[0] + d[r].x, p[2] + d[r].z);
                d[r].y = nh - p[1];
            }
            vec3 s;
            for (int r = 0; r < 6; ++r) s += d[r].cross(d[(r + 1) % 6]);
            if (!s.isZero()) s.normalise();
            // The ring is ordered so that its cross products point down; on level ground their sum
            // has a negative y. Negating it turns the normal upwards.
            p[3] = -s.x;
            p[4] = -s.y;
            p[5] = -s.z;
        }
    }
}

void Patch::computeMorphTargets(int i0, int j0, int i1, int j1, bool ownWhenNone) {
    const int n = static_cast<int>(m_landscape->m_gridSize);
    std::vector<float>& v = m_geometry.vertices;
    for (int j = j0; j <= j1; ++j) {
        for (int i = i0; i <= i1; ++i) {
            float* p = &v[(j * n + i) * F];
            int ai, aj, bi, bj;
            if (i % 2 && j % 2) {
                ai = i - 1, aj = j - 1, bi = i + 1, bj = j + 1;
            } else if (i % 2) {
                ai = i - 1, aj = j, bi = i + 1, bj = j;
            } else if (j % 2) {
                ai = i, aj = j - 1, bi = i, bj = j + 1;
            } else {
                // Vertices with even i and j also belong to the parent's grid, so they have
                // nothing to morph to but themselves.
                p[6] = p[3];
                p[7] = p[4];
                p[8] = p[5];
                if (ownWhenNone) p[9] = p[1];
                continue;
            }
            const float* a = &v[(aj * n + ai) * F];
            const float* b = &v[(bj * n + bi) * F];
            const vec3 mn = (vec3(a[3], a[4], a[5]) + vec3(b[3], b[4], b[5])).normalised();
            p[6] = mn.x;
            p[7] = mn.y;
            p[8] = mn.z;
            p[9] = (a[1] + b[1]) * 0.5f;
            // The error is the largest gap between a height and its target: neighbours at 2 and 4
            // give a target of 3, so an own height of 3.5 counts 0.5. It only grows here, so
            // callers set the starting value.
            m_error = std::max(std::fabs(p[9] - p[1]), m_error);
        }
    }
}

void Patch::buildIndices() {
    const int n = static_cast<int>(m_landscape->m_gridSize);
    std::vector<uint16_t>& idx = m_geometry.indices;
    idx.clear();
    idx.reserve(static_cast<size_t>(((n + 2) * (n - 1) - 2) * 2));
    for (int r = 0; r < n - 1; ++r) {
        if (r > 0) {
            // Four extra indices join two rows through flat triangles. With n = 3 the strip reads
            // 0 3 1 4 2 5, then 5 5 3 3, then 3 6 4 7 5 8. Each row begins at an even position,
            // which getTriangle's winding needs, and stitchEdge relies on this exact layout.
            const uint16_t last = idx.back();
            idx.push_back(last);
            idx.push_back(last);
            idx.push_back(static_cast<uint16_t>(r * n));
            idx.push_back(static_cast<uint16_t>(r * n));
        }
        for (int c = 0; c < n; ++c) {
            idx.push_back(static_cast<uint16_t>(r * n + c));
            idx.push_back(static_cast<uint16_t>((r + 1) * n + c));
        }
    }
    m_geometry.indexCount = idx.size();
    if (m_landscape->m_createGeometry) m_landscape->m_createGeometry(&m_geometry);
    markAllEdgesDirty();
}

void Patch::markEdgeDirty(int side) {
    if (m_split) {
        getChild(side, 0)->markEdgeDirty(side);
        getChild(side, 1)->markEdgeDirty(side);
        return;
    }
    // No bits set means that the patch is not in the list yet, so it is added once however many of
    // its edges change.
    if (m_dirtyEdges == 0) m_landscape->m_dirty.push_back(this);
    // The neighbour marks this edge in return; finding the bit already set ends the exchange.
    if (m_dirtyEdges & (1u << side)) return;
    m_dirtyEdges = static_cast<uint8_t>(m_dirtyEdges | 1u << side);
    if (m_adjacent[side]) m_adjacent[side]->markEdgeDirty(opposite(side));
}

void Patch::markAllEdgesDirty() {
    if (m_split) {
        for (auto& child : m_children) child->markAllEdgesDirty();
        return;
    }
    for (int s = 0; s < 4; ++s) markEdgeDirty(s);
}

void Patch::updateStitching() {
    const unsigned dirty = m_dirtyEdges;
    for (int s = 0; s < 4; ++s)
        if (dirty & (1u << s)) stitchEdge(s);
    if (dirty && m_landscape->m_updateGeometry) m_landscape->m_updateGeometry(&m_geometry);
    m_dirtyEdges = 0;
}

int Patch::getLevelsToNeighbour(int side) const {
    if (m_adjacent[side]) return 0;
    // Counts the levels up to an ancestor that has a neighbour. If even the root has none, the
    // large negative start keeps the sum below zero at any depth, and stitchEdge leaves the outer
    // edge plain.
    return m_parent ? m_parent->getLevelsToNeighbour(side) + 1 : -16777215;
}

void Patch::stitchEdge(int side) {
    const int n = static_cast<int>(m_landscape->m_gridSize);
    // The positions below are computed for a complete strip, so indices of any other size are left
    // alone.
    if (m_geometry.indices.size() != static_cast<size_t>(((n + 2) * (n - 1) - 2) * 2)) return;
    const int d = getLevelsToNeighbour(side);
    // Balance keeps d within a few levels; the cap only keeps the shift defined.
    const int c = d > 0 ? 1 << std::min(d, 16) : 1;
    const int w = 2 * n + 4;
    uint16_t* idx = m_geometry.indices.data();
    const auto put = [&](int position, int value) { idx[position] = static_cast<uint16_t>(value); };
    // Moves the edge's vertices onto those the coarser neighbour uses, which closes the gap. With
    // n = 5 and c = 4, side 2 turns 1 and 2 into 0 and 3 into 4. Corners never move, and values
    // are computed afresh from i, so a pass with c = 1 restores the plain edge.
    for (int i = 1; i <= n - 2; ++i) {
        switch (side) {
        case 0: {
            const int value = n * snapDown(i, c);
            // A vertex on this side occurs four times: at the start of its own row, twice in the
            // join before it and once in the row above. With n = 3 and i = 1 these are positions
            // 10, 9, 8 and 1.
            put(i * w, value);
            put(i * w - 1, value);
            put(i * w - 2, value);
            put((i - 1) * w + 1, value);
            break;
        }
        case 1: {
            const int value = n * snapUp(i, c) + n - 1;
            put((i + 1) * w - 6, value);
            put(i * w - 5, value);
            put(i * w - 4, value);
            put(i * w - 3, value);
            break;
        }
        case 2: put(2 * i, snapDown(i, c)); break;
        default: put((n - 2) * w + 2 * i + 1, n * (n - 1) + snapUp(i, c)); break;
        }
    }
}

void Patch::updateRegion(const BoundingBox& box, bool normals) {
    const int n = static_cast<int>(m_landscape->m_gridSize);
    if (m_split) {
        const vec3 c = m_children[0]->m_corners[3];
        const bool lowX = box.min.x <= c.x, highX = box.max.x >= c.x;
        const bool lowZ = box.min.z <= c.z, highZ = box.max.z >= c.z;
        // The comparisons include the centre line, so a box touching it updates the children on
        // both sides. Children go first because the error below takes theirs in.
        if (lowX && lowZ) m_children[0]->updateRegion(box, normals);
        if (highX && lowZ) m_children[1]->updateRegion(box, normals);
        if (lowX && highZ) m_children[2]->updateRegion(box, normals);
        if (highX && highZ) m_children[3]->updateRegion(box, normals);
    }
    const vec3 step = (m_corners[3] - m_corners[0]) / static_cast<float>(n - 1);
    const auto index = [&](float value, float origin, float s, bool up) {
        // Rounding the low end up and the high end down selects only samples inside the box. With
        // origin 0 and step 2, a box from 3 to 9 gives indices 2 to 4. One from 3 to 3.5 gives 2
        // to 1, an empty range.
        const float g = (value - origin) / s;
        const float r = up ? std::ceil(g) : std::floor(g);
        // A NaN or far-away value clamps like any other.
        return r >= static_cast<float>(n - 1) ? n - 1 : r > 0 ? static_cast<int>(r) : 0;
    };
    const int i0 = index(box.min.x, m_corners[0].x, step.x, true);
    const int j0 = index(box.min.z, m_corners[0].z, step.z, true);
    const int i1 = index(box.max.x, m_corners[0].x, step.x, false);
    const int j1 = index(box.max.z, m_corners[0].z, step.z, false);
    std::vector<float>& v = m_geometry.vertices;
    for (int j = j0; j <= j1; ++j) {
        for (int i = i0; i <= i1; ++i) {
            float* p = &v[(j * n + i) * F];
            const float h = heightAt(p[0], p[2]);
            p[1] = p[9] = h;
            m_bounds.include(vec3(p[0], h, p[2]));
        }
    }
    if (i0 <= i1 && j0 <= j1) {
        if (normals) computeNormals(i0, j0, i1, j1);
        computeMorphTargets(i0, j0, i1, j1, true);
    }
    // The error starts over because the morph step can only raise it. The whole grid is then
    // scanned, since vertices outside the box still count, and a split patch never reports less
    // than its children.
    m_error = static_cast<float>(0.3 * static_cast<double>(step.x));
    if (m_split)
        for (auto& child : m_children) m_error = std::max(m_error, child->m_error);
    for (int k = 0; k < n * n; ++k) m_error = std::max(m_error, std::fabs(v[k * F + 9] - v[k * F + 1]));
    if (m_landscape->m_updateGeometry) m_landscape->m_updateGeometry(&m_geometry);
}
