// A patch's vertex grid, strip indices, edge stitching and region updates.

#include <game/landscape.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int F = PatchGeometry::floatsPerVertex;

// The six directions around a vertex, in grid steps, for its normal.
constexpr int ring[6][2] = {{0, -1}, {1, -1}, {1, 0}, {0, 1}, {-1, 1}, {-1, 0}};

int snapDown(int i, int c) {
    const int half = c / 2;
    return i % c > half ? c * (i / c + 1) : c * (i / c);
}

int snapUp(int i, int c) {
    if (c == 1) return i;
    const int half = c / 2;
    return i % c < half ? c * (i / c) : c * (i / c + 1);
}

} // namespace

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
                const float nh = ni >= 0 && ni < n && nj >= 0 && nj < n
                                     ? v[(nj * n + ni) * F + 1]
                                     : heightAt(p[0] + d[r].x, p[2] + d[r].z);
                d[r].y = nh - p[1];
            }
            vec3 s;
            for (int r = 0; r < 6; ++r) s += d[r].cross(d[(r + 1) % 6]);
            if (!s.isZero()) s.normalise();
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
    if (m_dirtyEdges == 0) m_landscape->m_dirty.push_back(this);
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
    return m_parent ? m_parent->getLevelsToNeighbour(side) + 1 : -16777215;
}

void Patch::stitchEdge(int side) {
    const int n = static_cast<int>(m_landscape->m_gridSize);
    if (m_geometry.indices.size() != static_cast<size_t>(((n + 2) * (n - 1) - 2) * 2)) return;
    const int d = getLevelsToNeighbour(side);
    // Balance keeps d within a few levels; the cap only keeps the shift defined.
    const int c = d > 0 ? 1 << std::min(d, 16) : 1;
    const int w = 2 * n + 4;
    uint16_t* idx = m_geometry.indices.data();
    const auto put = [&](int position, int value) { idx[position] = static_cast<uint16_t>(value); };
    for (int i = 1; i <= n - 2; ++i) {
        switch (side) {
        case 0: {
            const int value = n * snapDown(i, c);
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
        if (lowX && lowZ) m_children[0]->updateRegion(box, normals);
        if (highX && lowZ) m_children[1]->updateRegion(box, normals);
        if (lowX && highZ) m_children[2]->updateRegion(box, normals);
        if (highX && highZ) m_children[3]->updateRegion(box, normals);
    }
    const vec3 step = (m_corners[3] - m_corners[0]) / static_cast<float>(n - 1);
    const auto index = [&](float value, float origin, float s, bool up) {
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
    m_error = static_cast<float>(0.3 * static_cast<double>(step.x));
    if (m_split)
        for (auto& child : m_children) m_error = std::max(m_error, child->m_error);
    for (int k = 0; k < n * n; ++k) m_error = std::max(m_error, std::fabs(v[k * F + 9] - v[k * F + 1]));
    if (m_landscape->m_updateGeometry) m_landscape->m_updateGeometry(&m_geometry);
}
