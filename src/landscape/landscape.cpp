/*
 * Runs a quadtree of terrain patches and adapts its detail to the camera. The first height
 * function creates the root; until then, queries on the tree find nothing. Each update carries out
 * the splits and merges queued by the previous one, lets the tree measure itself and refill the
 * queues, and then restitches the edges that changed. Culling, height, ray and region calls pass
 * down from the root, while patches reach back to the queues, dirty list, selection and callbacks
 * held here.
 */
#include <game/landscape.h>

#include <base/camera.h>

#include <algorithm>
#include <cfloat>
#include <utility>

Landscape::Landscape(float size, const vec3& origin) : m_origin(origin), m_size(size) {
    m_heightFunction.bind(&Landscape::zeroHeight);
}

Landscape::~Landscape() {
    // Patch destructors use the destroy callback, the selection and the dirty list, so the tree
    // must go while those members still exist.
    m_root.reset();
}

void Landscape::setHeightFunction(const HeightFunction& function) {
    m_heightFunction = function;
    // A later function only replaces the source: patches already built keep their samples until
    // updateRegion reads them again. Callbacks belong before the first call, because building the
    // root's indices already invokes create.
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
    // A split returns one for itself plus the neighbour splits it forced. The loop stops once the
    // total reaches 10, so the last split can overshoot.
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
    // t enters as the segment's length, which limits the search, and comes back as the distance to
    // the hit.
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
    // N strip indices make N - 2 triangles, counting the flat ones that join rows: a 3 by 3 grid
    // has 16 indices and counts 14, of which 8 have area.
    for (const PatchGeometry* g : m_visible) stats.triangles += static_cast<int>(g->indexCount) - 2;
    stats.splitQueue = static_cast<uint32_t>(m_splitQueue.size());
    stats.mergeQueue = static_cast<uint32_t>(m_mergeQueue.size());
}

bool Landscape::selectPatch(const vec3& origin, const vec3& direction) {
    float t = FLT_MAX;
    vec3 normal;
    Patch* p = m_root ? m_root->castRay(origin, 0, direction.normalised(), t, normal) : nullptr;
    if (!p) return false;
    // A miss keeps the earlier selection.
    m_selected = p;
    return true;
}

PatchGeometry* Landscape::getSelectedGeometry() {
    return m_selected ? m_selected->getGeometry() : nullptr;
}

void Landscape::printSelectedPatch() {
    if (m_selected) m_selected->print();
}
