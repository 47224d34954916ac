#include <game/foliagelayer.h>
#include <game/foliagesystem.h>

#include <base/drawablemesh.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/matrix.h>
#include <base/mesh.h>

#include <algorithm>
#include <cmath>
#include <cstring>

DensityMap::DensityMap(int width, int height, const unsigned char* source, int stride) {
    set(width, height, source, stride);
}

void DensityMap::set(int width, int height, const unsigned char* source, int stride) {
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    if (m_width == 0 || m_height == 0) m_width = m_height = 0;
    m_bytes.assign(static_cast<size_t>(m_width) * m_height, 0);
    if (!source) return;
    const size_t step = static_cast<size_t>(std::max(stride, 1));
    for (size_t i = 0; i < m_bytes.size(); ++i) m_bytes[i] = source[i * step];
}

float DensityMap::sample(float u, float v) const {
    if (m_bytes.empty()) return 0;
    // Clamped so that the far texel pair stays inside; a map one texel wide repeats it.
    auto clampAxis = [](float t, int size) {
        if (size < 2 || !(t > 0)) return 0.0f;
        const float last = static_cast<float>(size - 1);
        return t >= last ? last - 0.0001f : t;
    };
    const float x = clampAxis(static_cast<float>(m_width - 1) * u, m_width);
    const float y = clampAxis(static_cast<float>(m_height - 1) * v, m_height);
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
    const int ix1 = std::min(ix + 1, m_width - 1), iy1 = std::min(iy + 1, m_height - 1);
    auto b = [&](int i, int j) { return static_cast<float>(m_bytes[static_cast<size_t>(j) * m_width + i]); };
    const float value =
        (1 - fy) * ((1 - fx) * b(ix, iy) + fx * b(ix1, iy)) + fy * ((1 - fx) * b(ix, iy1) + fx * b(ix1, iy1));
    return value / 255.0f;
}

void DensityMap::release() {
    // A counted object ends itself at its last release, as base::Ref's default rule has it:
    // the holders (base::Ref, or grab and drop) own the map, no one pointer.
    if (--m_references <= 0) delete this;
}

void DensityMap::drop(DensityMap*& map) {
    if (map) map->release();
    map = nullptr;
}

FoliageLayer::FoliageLayer(float cellSize, float range) : m_cellSize(cellSize), m_range(range) {
    m_heightRange.set(-1e8f, 1e8f);
    m_slopeRange.set(-1e8f, 1e8f);
}

FoliageLayer::~FoliageLayer() {
    releaseAllCells();
}

void FoliageLayer::setDensityMap(DensityMap* map) {
    m_densityMap.reset(map);
}

void FoliageLayer::setMaterial(base::Material* material) {
    m_material = material;
    std::unique_ptr<base::Material> upper;
    if (const base::MaterialScheme* scheme = material ? material->findScheme("upper") : nullptr) {
        upper = std::make_unique<base::Material>();
        upper->addSchemeCopy(scheme, "");
        for (int i = 0; i < material->getSchemeCount(); ++i) {
            const base::MaterialScheme* other = material->getScheme(i);
            if (other != scheme && other->getNameId() != 0) upper->addSchemeCopy(other);
        }
    }
    for (auto& [key, cell] : m_cells)
        if (cell->upperDrawable) cell->upperDrawable->setMaterial(upper.get());
    m_upperMaterial = std::move(upper);
    for (auto& [key, cell] : m_cells) {
        if (!cell->drawable) continue;
        cell->drawable->setMaterial(material);
        splitCell(cell.get());
    }
}

void FoliageLayer::splitCell(FoliageCell* cell) {
    if (cell->upperIndices <= 0 || !m_upperMaterial) {
        hide(cell->upperDrawable.get());
        cell->upperDrawable.reset();
        cell->drawable->setIndexRange(0, -1);
        return;
    }
    cell->drawable->setIndexRange(cell->upperIndices, -1);
    if (cell->upperDrawable) return;
    cell->upperDrawable = std::make_unique<base::DrawableMesh>(cell->mesh, m_upperMaterial.get(), 0);
    cell->upperDrawable->setIndexRange(0, cell->upperIndices);
    addDrawable(cell->upperDrawable.get());
    cell->upperDrawable->setBoundsKept(true);
    cell->upperDrawable->updateBounds();
}

void FoliageLayer::hide(base::DrawableMesh* drawable) {
    if (drawable && hasDrawable(drawable)) removeDrawable(drawable);
}

void FoliageLayer::dropDrawables(FoliageCell* cell) {
    for (std::unique_ptr<base::DrawableMesh>* d : {&cell->drawable, &cell->upperDrawable}) {
        hide(d->get());
        d->reset();
    }
}

void FoliageLayer::storeCell(FoliageCell& cell, FoliageCellData data) const {
    cell.mesh = data.mesh;
    if (ownsMeshes()) cell.ownMesh.reset(data.mesh);
    cell.instances = std::move(data.instances);
    cell.instanceCount = data.instanceCount;
    cell.upperIndices = data.upperIndices;
}

FoliageCell* FoliageLayer::getCell(const Point& key) const {
    auto it = m_cells.find(key);
    return it == m_cells.end() ? nullptr : it->second.get();
}

void FoliageLayer::buildCell(FoliageCell* cell) {
    cell->state.store(CELL_BUILT, std::memory_order_relaxed);
    if (!cell->mesh) return;
    if (auto* vertices = cell->mesh->getVertexBuffer()) vertices->create();
    if (auto* indices = cell->mesh->getIndexBuffer()) indices->create();
    cell->drawable = std::make_unique<base::DrawableMesh>(cell->mesh, m_material, 0);
    if (cell->instances) {
        cell->instances->create();
        cell->drawable->setInstanceBuffer(cell->instances.get());
        cell->drawable->setInstanceCount(static_cast<int>(cell->instanceCount));
    }
    addDrawable(cell->drawable.get());
    // The queues skip a cell outside the view (or the light's box) by its box.
    cell->drawable->setBoundsKept(true);
    cell->drawable->updateBounds();
    splitCell(cell);
}

void FoliageLayer::update(const vec3& focus) {
    if (!m_system) return;
    for (auto& [key, cell] : m_cells) cell->touched = false;
    const vec3 local = getDerivedTransform().untransform(focus);
    std::vector<Point> keys;
    m_system->getCellsInRange(local, m_cellSize, m_range, keys);
    for (const Point& key : keys) {
        std::unique_ptr<FoliageCell>& slot = m_cells[key];
        if (!slot) {
            slot = std::make_unique<FoliageCell>();
            m_system->queueJob(this, key, slot.get());
        }
        FoliageCell* cell = slot.get();
        cell->touched = true;
        if (cell->state.load(std::memory_order_acquire) == CELL_READY) buildCell(cell);
    }
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        FoliageCell* cell = it->second.get();
        if (cell->touched) {
            // The layer's node may have moved.
            if (cell->drawable) cell->drawable->updateBounds();
            if (cell->upperDrawable) cell->upperDrawable->updateBounds();
            ++it;
            continue;
        }
        hide(cell->drawable.get());
        hide(cell->upperDrawable.get());
        if (freeCell(cell)) {
            it = m_cells.erase(it);
        } else {
            ++it;
        }
    }
}

bool FoliageLayer::freeCell(FoliageCell* cell) {
    if (m_system && !m_system->cancelJob(cell)) return false;
    dropDrawables(cell);
    releaseCell(cell);
    return true;
}

void FoliageLayer::releaseAllCells() {
    for (auto& [key, cell] : m_cells) {
        // A layer removed from a running system may still have a job on a worker.
        while (!freeCell(cell.get())) base::Thread::sleep(1);
    }
    m_cells.clear();
}

float FoliageLayer::sampleDensity(const DensityMap& map, const vec3& point) {
    return m_system ? m_system->getDensity(map, m_densityRect, point) : 0.0f;
}

void FoliageLayer::regenerateCells() {
    if (!m_system) return;
    for (auto& [key, cell] : m_cells) {
        // A cell being generated gets its data anyway; one still queued has none.
        const int state = cell->state.load(std::memory_order_acquire);
        if (state != CELL_READY && state != CELL_BUILT) continue;
        dropDrawables(cell.get());
        releaseCell(cell.get());
        cell->state.store(CELL_QUEUED, std::memory_order_release);
        m_system->queueJob(this, key, cell.get());
    }
}

int FoliageLayer::generatePoints(const Point& key, std::vector<GroundPoint>& out, vec3& up) {
    if (!m_system) return 0;
    float count = m_cellSize * (m_density * m_cellSize);
    RNG rng(m_system->getCellSeed(key, m_cellSize));
    const float x = rng.nextFloat();
    if (x < count - std::floor(count)) count += 1;
    if (!(count >= 1)) return 0;
    // 16-bit indices of four vertices a point.
    count = std::min(count, static_cast<float>(MAX_POINTS));
    vec3 corners[4];
    m_system->getCellCorners(key, m_cellSize, corners, up);
    return scatter(key, static_cast<int>(count), corners, up, out);
}

int FoliageLayer::scatter(const Point& key, int count, const vec3 corners[4], const vec3& up,
                          std::vector<GroundPoint>& out) {
    const bool heightActive = m_heightRange.isValid();
    const bool slopeActive = m_slopeRange.isValid();
    const Matrix& world = getTransform();
    const vec3 origin(world.m[12], world.m[13], world.m[14]);
    RNG rng(m_system->getCellSeed(key, m_cellSize));
    int added = 0;
    for (int i = 0; i < count; ++i) {
        const float u = rng.nextFloat();
        const float v = rng.nextFloat();
        const vec3 a = corners[0] + (corners[1] - corners[0]) * u;
        const vec3 b = corners[2] + (corners[3] - corners[2]) * u;
        const vec3 p = a + (b - a) * v + origin;
        vec3 ground;
        float height = 0;
        m_system->getHeight(p, ground, height);
        if (heightActive && !m_heightRange.contains(height)) continue;
        vec3 normal;
        m_system->getNormal(p, normal);
        if (slopeActive && !m_slopeRange.contains(1 - normal.dot(up))) continue;
        ground = ground - origin;
        if (m_densityMap) {
            const float d = sampleDensity(*m_densityMap, ground);
            if (!(rng.nextFloat() <= d)) continue;
        }
        out.push_back({ground, normal});
        ++added;
    }
    return added;
}

GrassLayer::GrassLayer(float cellSize, float range) : FoliageLayer(cellSize, range) {}

GrassLayer::~GrassLayer() {
    // The cells go first: their release is this class's.
    releaseAllCells();
}

void GrassLayer::setScaleMap(DensityMap* map, float min, float max) {
    m_scaleMap.reset(map);
    m_scaleMapRange.set(min, max);
}

FoliageCellData GrassLayer::generateCell(const Point& key) {
    if (!m_material) return {};
    std::vector<GroundPoint> points;
    vec3 up;
    if (generatePoints(key, points, up) <= 0) return {};
    const size_t n = std::min(points.size(), static_cast<size_t>(MAX_POINTS));

    const Quaternion rotation = Quaternion::fromTwoVectors(vec3(0, 1, 0), up);
    const float halfWidth = m_spriteSize.x / 2;
    const vec3 stem = up * m_spriteSize.y;
    RNG rng(0); // every cell has the same blade sequence

    constexpr size_t stride = 8;
    auto* bytes = new unsigned char[n * 6 * stride * sizeof(float)];
    auto* indexBytes = new unsigned char[n * 12 * sizeof(uint32_t)];
    auto* v = reinterpret_cast<float*>(bytes);
    auto* upper = reinterpret_cast<uint32_t*>(indexBytes);
    uint32_t* lower = upper + n * 6;
    auto put = [&v](const vec3& p, const vec3& nrm, float s, float t) {
        const float vertex[stride] = {p.x, p.y, p.z, nrm.x, nrm.y, nrm.z, s, t};
        memcpy(v, vertex, sizeof vertex);
        v += stride;
    };
    for (size_t k = 0; k < n; ++k) {
        const vec3& p = points[k].position;
        const vec3& nrm = points[k].normal;
        const float angle = static_cast<float>(2 * 3.14159265359 * rng.nextFloat());
        float s = rng.range(m_scaleRange);
        if (m_scaleMap)
            s = (m_scaleMapRange.min + m_scaleMapRange.size() * sampleDensity(*m_scaleMap, p)) * s;
        const vec3 q = rotation * vec3(std::sin(angle) * halfWidth * s, 0, std::cos(angle) * halfWidth * s);
        const vec3 bend(q.z * 0.4f, 0, -q.x * 0.4f);
        const vec3 top = stem * s + bend;
        // The card is flat, so its parts give the same texture coordinates as the whole quad.
        const vec3 cut = top * (1 - UPPER_T);
        put(p - q, nrm, 0, 1);
        put(p - q + cut, nrm, 0, UPPER_T);
        put(p + q + cut, nrm, 1, UPPER_T);
        put(p + q, nrm, 1, 1);
        put(p - q + top, nrm, 0, 0);
        put(p + q + top, nrm, 1, 0);
        const auto base = static_cast<uint32_t>(6 * k);
        const uint32_t top6[6] = {base + 1, base + 4, base + 5, base + 1, base + 5, base + 2};
        const uint32_t low6[6] = {base, base + 1, base + 2, base, base + 2, base + 3};
        memcpy(upper + 6 * k, top6, sizeof top6);
        memcpy(lower + 6 * k, low6, sizeof low6);
    }

    using base::VertexAttribute;
    auto* vertices = new base::HardwareVertexBuffer(0);
    vertices->getFormat().addAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3, 0);
    vertices->getFormat().addAttribute(VertexAttribute::NORMAL, VertexAttribute::FLOAT3, 12);
    vertices->getFormat().addAttribute(VertexAttribute::TEXCOORD, VertexAttribute::FLOAT2, 24);
    vertices->setData(bytes, n * 6, stride * sizeof(float), true);
    auto* indices = new base::HardwareBuffer(base::HardwareBuffer::INDEX32);
    indices->setData(indexBytes, n * 12 * sizeof(uint32_t), true);
    auto* mesh = new base::Mesh;
    mesh->setPrimitive(base::Mesh::TRIANGLES);
    mesh->setVertexBuffer(vertices);
    mesh->setIndexBuffer(indices);
    mesh->updateBounds();
    FoliageCellData data;
    data.mesh = mesh;
    data.upperIndices = static_cast<int>(n * 6);
    return data;
}

void GrassLayer::releaseCell(FoliageCell* cell) {
    cell->ownMesh.reset();
    cell->mesh = nullptr;
}

FoliageInstanceLayer::FoliageInstanceLayer(float cellSize, float range) : FoliageLayer(cellSize, range) {}

FoliageInstanceLayer::~FoliageInstanceLayer() {
    releaseAllCells();
}

FoliageCellData FoliageInstanceLayer::generateCell(const Point& key) {
    if (!m_mesh || !m_material) return {};
    std::vector<GroundPoint> points;
    vec3 up;
    if (generatePoints(key, points, up) <= 0) return {};

    const Quaternion base = Quaternion::fromTwoVectors(vec3(0, 1, 0), up);
    RNG rng(0);
    constexpr size_t stride = 8;
    auto* bytes = new unsigned char[points.size() * stride * sizeof(float)];
    auto* out = reinterpret_cast<float*>(bytes);
    for (const GroundPoint& point : points) {
        const float a = static_cast<float>(3.14159265359 * rng.nextFloat());
        const Quaternion yaw(std::cos(a), 0, std::sin(a), 0);
        Quaternion rotation = base;
        switch (m_alignMode) {
        case 1: rotation = Quaternion::fromTwoVectors(vec3(0, 1, 0), point.normal); break;
        case 2: rotation = Quaternion().fromAxis(up.cross(point.normal), rng.range(m_alignRange)); break;
        case 3:
            rotation =
                slerp(base, Quaternion::fromTwoVectors(vec3(0, 1, 0), point.normal), rng.range(m_alignRange));
            break;
        default: break;
        }
        rotation *= yaw;
        const float record[stride] = {
            point.position.x, point.position.y, point.position.z, rng.range(m_scaleRange),
            rotation.x,       rotation.y,       rotation.z,       rotation.w};
        memcpy(out, record, sizeof record);
        out += stride;
    }
    using base::VertexAttribute;
    auto* instances = new base::HardwareVertexBuffer(0);
    instances->getFormat().addAttribute(VertexAttribute::CUSTOM, VertexAttribute::FLOAT4, 0, "loc", 1);
    instances->getFormat().addAttribute(VertexAttribute::CUSTOM, VertexAttribute::FLOAT4, 16, "rot", 1);
    instances->setData(bytes, points.size(), stride * sizeof(float), true);
    FoliageCellData data;
    data.mesh = m_mesh;
    data.instances.reset(instances);
    data.instanceCount = points.size();
    return data;
}

void FoliageInstanceLayer::releaseCell(FoliageCell* cell) {
    // The mesh is shared; the instance buffer is the cell's.
    cell->instances.reset();
    cell->mesh = nullptr;
}
