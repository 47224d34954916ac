/*
 * Scatters foliage over the ground in square cells kept around a focus point.
 * FoliageLayer::update() asks the system which cells are in range, queues a job for each new one,
 * turns finished data into drawables and frees the cells left behind. The data comes from a
 * subclass's generateCell(): GrassLayer bakes blade cards into a mesh for the cell, while
 * FoliageInstanceLayer fills a buffer of placements for one shared mesh. A cell's atomic state
 * passes it between threads, so its data may be read only once the state has reached CELL_READY.
 */
#include <game/foliagelayer.h>
#include <game/foliagesystem.h>

#include <base/drawablemesh.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/matrix.h>
#include <base/mesh.h>
#include <base/opengl.h>
#include <base/texture.h>

#include <algorithm>
#include <cmath>
#include <cstring>

DensityMap::DensityMap(int width, int height, const unsigned char* source, int stride) {
    set(width, height, source, stride);
}

// Keeps one byte a texel, taken from every stride-th byte of the source: with a stride of 4, bytes
// 0, 4, 8 and so on. A null source gives a map of zeros. If either size is not positive the map is
// empty, and sample() returns 0 for it.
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
        // Written as a negated test so that NaN also ends at 0 and never reaches the cast to int.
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

// Gives up the caller's reference and clears its pointer, so dropping the same pointer twice
// releases once.
void DensityMap::drop(DensityMap*& map) {
    if (map) map->release();
    map = nullptr;
}

FoliageLayer::FoliageLayer(float cellSize, float range) : m_cellSize(cellSize), m_range(range) {
    m_heightRange.set(-1e8f, 1e8f);
    m_slopeRange.set(-1e8f, 1e8f);
}

// By now the subclass part is gone and its releaseCell() can no longer be reached. Each subclass
// therefore empties m_cells in its own destructor, and this call finds nothing left; a new
// subclass must do the same.
FoliageLayer::~FoliageLayer() {
    releaseAllCells();
}

void FoliageLayer::setDensityMap(DensityMap* map) {
    m_densityMap.reset(map);
}

// If the material has a scheme "upper", a second material is made that starts with a copy of it,
// and the upper part of each cell is drawn with that one. Cells already built are switched over in
// place, without generating them again.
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
    // The drawables hold a bare pointer to the upper material, so they get the new one before the
    // assignment below destroys the old. If there is no new one they get null here, and
    // splitCell() then removes them.
    for (auto& [key, cell] : m_cells)
        if (cell->upperDrawable) cell->upperDrawable->setMaterial(upper.get());
    m_upperMaterial = std::move(upper);
    for (auto& [key, cell] : m_cells) {
        if (!cell->drawable) continue;
        cell->drawable->setMaterial(material);
        splitCell(cell.get());
    }
}

// Draws one mesh through two drawables by dividing its indices: the first upperIndices go to the
// upper drawable, the rest to the main one. For 10 blades upperIndices is 60, so the main drawable
// starts at index 60. Without an upper part or an upper material the main drawable covers the
// whole mesh again. The cell must already have its main drawable.
void FoliageLayer::splitCell(FoliageCell* cell) {
    if (cell->upperIndices <= 0 || !m_upperMaterial) {
        hide(cell->upperDrawable.get());
        cell->upperDrawable.reset();
        cell->drawable->setIndexRange(0, -1);
        return;
    }
    cell->drawable->setIndexRange(cell->upperIndices, -1);
    // An upper drawable that exists already has its index range, and setMaterial() has given it
    // the current material.
    if (cell->upperDrawable) return;
    cell->upperDrawable = std::make_unique<base::DrawableMesh>(cell->mesh, m_upperMaterial.get(), getQueue());
    cell->upperDrawable->setIndexRange(0, cell->upperIndices);
    addDrawable(cell->upperDrawable.get());
    cell->upperDrawable->setBoundsKept(true);
    cell->upperDrawable->updateBounds();
}

// Does nothing for a null drawable or one already taken out, so callers need not keep track of
// what is shown.
void FoliageLayer::hide(base::DrawableMesh* drawable) {
    if (drawable && hasDrawable(drawable)) removeDrawable(drawable);
}

// Each drawable leaves the layer before it is destroyed, or the layer would keep a pointer to a
// dead object.
void FoliageLayer::dropDrawables(FoliageCell* cell) {
    for (std::unique_ptr<base::DrawableMesh>* d : {&cell->drawable, &cell->upperDrawable}) {
        hide(d->get());
        d->reset();
    }
}

// Only moves the data in; the state is left to the caller. cell.mesh is the pointer used for
// drawing in either case, and ownMesh is set as well when the layer owns its meshes, so that the
// mesh is deleted with the cell's data.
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
    // The caller's acquire load has already made the data visible, so relaxed order is enough. A
    // cell without a mesh is marked too; otherwise update() would come back to it each time.
    cell->state.store(CELL_BUILT, std::memory_order_relaxed);
    if (!cell->mesh) return;
    // The buffers are created here and not in generateCell(), which may run on a worker.
    if (auto* vertices = cell->mesh->getVertexBuffer()) vertices->create();
    if (auto* indices = cell->mesh->getIndexBuffer()) indices->create();
    cell->drawable = std::make_unique<base::DrawableMesh>(cell->mesh, m_material, getQueue());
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
    // Mark and sweep: cells named by the system below are touched again, and those left untouched
    // are freed in the last loop.
    for (auto& [key, cell] : m_cells) cell->touched = false;
    // Cells are laid out in the layer's own space, so the focus is brought there before the range
    // is measured.
    const vec3 local = getDerivedTransform().untransform(focus);
    std::vector<Point> keys;
    m_system->getCellsInRange(local, m_cellSize, m_range, keys);
    if (keys.size() > m_cellLimit) keepNearest(local, keys);
    for (const Point& key : keys) {
        std::unique_ptr<FoliageCell>& slot = m_cells[key];
        if (!slot) {
            slot = std::make_unique<FoliageCell>();
            // The job keeps a bare pointer to the cell. Each cell is allocated by itself, so
            // changes to the map do not move it, and it must not be destroyed before cancelJob()
            // agrees.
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
        // A cell whose job cannot be cancelled yet stays in the map, hidden, and is tried again at
        // the next update. If it comes back into range first, its data is used after all.
        if (freeCell(cell)) {
            it = m_cells.erase(it);
        } else {
            ++it;
        }
    }
}

// Cuts the keys to m_cellLimit and leaves the remaining ones in their old order. There must be
// more keys than the limit, which update() checks before the call.
void FoliageLayer::keepNearest(const vec3& point, std::vector<Point>& keys) const {
    // Squared distance from the point to each cell's centre; ties go to the earlier key.
    std::vector<std::pair<float, size_t>> order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        // A key counts cells, and its y runs along world z: with cells of 10, key (2, 0) has its
        // centre at x = 25, z = 5.
        const float dx = (static_cast<float>(keys[i].x) + 0.5f) * m_cellSize - point.x;
        const float dz = (static_cast<float>(keys[i].y) + 0.5f) * m_cellSize - point.z;
        order[i] = {dx * dx + dz * dz, i};
    }
    const auto kept = order.begin() + static_cast<std::ptrdiff_t>(m_cellLimit);
    // This only partitions: the nearest m_cellLimit pairs end up before kept in no particular
    // order, which is cheaper than a full sort. The flags then let the keys be packed in their own
    // order.
    std::nth_element(order.begin(), kept, order.end());
    std::vector<bool> keep(keys.size(), false);
    for (auto it = order.begin(); it != kept; ++it) keep[it->second] = true;
    size_t n = 0;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keep[i]) keys[n++] = keys[i];
    keys.resize(n);
}

// An upper bound for one cell, found without drawing a random number: cells of 10 with a density
// of 0.255 give 25.5, so 26. A result below 1 or NaN gives 0, and MAX_POINTS caps the rest.
int FoliageLayer::getMostPoints() const {
    // As generatePoints counts: a fraction may become one more point.
    const float count = std::ceil(m_cellSize * (m_density * m_cellSize));
    if (!(count >= 1)) return 0;
    return static_cast<int>(std::min(count, static_cast<float>(MAX_POINTS)));
}

// Counts only what belongs to the cells: a mesh shared between them is not in ownMesh and adds
// nothing. A buffer that has been created counts at twice its size.
size_t FoliageLayer::getCellBytes() const {
    auto bytes = [](const base::HardwareBuffer* b) {
        return b ? b->getSize() * (b->isCreated() ? 2 : 1) : 0;
    };
    size_t total = 0;
    for (const auto& [key, cell] : m_cells) {
        // A worker may still be storing the data of a cell before it is ready.
        if (cell->state.load(std::memory_order_acquire) < CELL_READY) continue;
        if (const base::Mesh* mesh = cell->ownMesh.get())
            total += bytes(mesh->getVertexBuffer()) + bytes(mesh->getIndexBuffer());
        total += bytes(cell->instances.get());
    }
    return total;
}

// Returns false and changes nothing while the job cannot be cancelled, since a worker may still
// write to the cell. The drawables go before the data because they point to the mesh and the
// instance buffer that releaseCell() gives up.
bool FoliageLayer::freeCell(FoliageCell* cell) {
    if (m_system && !m_system->cancelJob(cell)) return false;
    dropDrawables(cell);
    releaseCell(cell);
    return true;
}

// Blocks the calling thread until cancelJob() has agreed for each cell, so afterwards no job
// refers to a cell of this layer.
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

// Queues the cells that already have data to be made again. They show nothing until update() finds
// the new data ready.
void FoliageLayer::regenerateCells() {
    if (!m_system) return;
    for (auto& [key, cell] : m_cells) {
        // A cell being generated gets its data anyway; one still queued has none.
        const int state = cell->state.load(std::memory_order_acquire);
        if (state != CELL_READY && state != CELL_BUILT) continue;
        dropDrawables(cell.get());
        releaseCell(cell.get());
        // The state is set before the job is queued: a worker may take the job at once, and a
        // later store here would overwrite the state it sets.
        cell->state.store(CELL_QUEUED, std::memory_order_release);
        m_system->queueJob(this, key, cell.get());
    }
}

// Settles the number of points and leaves their places to scatter(). The number is density times
// cell area, with the fraction as the chance of one more: 25.5 gives 26 points if the draw is
// below 0.5 and 25 otherwise. Seeding by the cell's key lets a cell that is freed and entered
// again get the same points.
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

// Returns how many points were added, which may be fewer than count, as a rejected point is not
// replaced. Positions are stored relative to the layer's origin, while the system is asked about
// heights and normals with the origin added.
int FoliageLayer::scatter(const Point& key, int count, const vec3 corners[4], const vec3& up,
                          std::vector<GroundPoint>& out) {
    const bool heightActive = m_heightRange.isValid();
    const bool slopeActive = m_slopeRange.isValid();
    const Matrix& world = getTransform();
    // Only the translation of the transform is used; a rotation or scale has no effect on where
    // points are placed.
    const vec3 origin(world.m[12], world.m[13], world.m[14]);
    RNG rng(m_system->getCellSeed(key, m_cellSize));
    int added = 0;
    for (int i = 0; i < count; ++i) {
        const float u = rng.nextFloat();
        const float v = rng.nextFloat();
        // Corners 0 to 1 and 2 to 3 are two facing edges of the cell. u runs along both and v goes
        // from the first to the second, so u = v = 0.5 is the middle.
        const vec3 a = corners[0] + (corners[1] - corners[0]) * u;
        const vec3 b = corners[2] + (corners[3] - corners[2]) * u;
        const vec3 p = a + (b - a) * v + origin;
        vec3 ground;
        float height = 0;
        m_system->getHeight(p, ground, height);
        if (heightActive && !m_heightRange.contains(height)) continue;
        vec3 normal;
        m_system->getNormal(p, normal);
        // The slope is one minus the cosine of the angle to up, not an angle: 0 on flat ground,
        // 0.5 at 60 degrees, 1 on a vertical wall.
        if (slopeActive && !m_slopeRange.contains(1 - normal.dot(up))) continue;
        ground = ground - origin;
        if (m_densityMap) {
            const float d = sampleDensity(*m_densityMap, ground);
            // The density is the chance of staying: at 0.25 about one point in four is kept. Only
            // points that passed the tests above use up a draw, so changing the height or slope
            // range also shifts the later points of the cell.
            if (!(rng.nextFloat() <= d)) continue;
        }
        out.push_back({ground, normal});
        ++added;
    }
    return added;
}

namespace {

// A filtered alpha from which a sample may pass grass.glsl's test (one half, less a little for
// the driver's fixed-point filtering), in texel units.
constexpr float COVER_ALPHA = 126.0f;

// The first coordinate in [from, 1] at which the bilinear filter of a profile (a value a
// texel, repeat wrap), piecewise linear between texel centres, reaches COVER_ALPHA; 2 if none.
float firstCovered(const std::vector<float>& profile, float from) {
    const int n = static_cast<int>(profile.size());
    const float size = static_cast<float>(n);
    // k is the texel to the left of each stretch between two centres. -1 stands for the last texel
    // wrapped round, which covers the half texel before the first centre; k = n - 1 does the same
    // at the far end.
    for (int k = -1; k < n; ++k) {
        const float a = (static_cast<float>(k) + 0.5f) / size;
        const float lo = std::max(a, from), hi = std::min((static_cast<float>(k) + 1.5f) / size, 1.0f);
        if (lo > hi) continue;
        const float va = profile[static_cast<size_t>((k + n) % n)],
                    vb = profile[static_cast<size_t>((k + 1) % n)];
        auto at = [&](float x) { return va + (vb - va) * (x - a) * size; };
        if (at(lo) >= COVER_ALPHA) return lo;
        // Here the value is below COVER_ALPHA at lo and not below it at hi, so vb is greater than
        // va and the division is sound. With 4 texels, va = 0 at 0.125 and vb = 252 at 0.375, the
        // crossing is 0.125 + 126 / 1008 = 0.25.
        if (at(hi) >= COVER_ALPHA) return std::clamp(a + (COVER_ALPHA - va) / ((vb - va) * size), lo, hi);
    }
    return 2;
}

// The last such coordinate in [0, to]; -1 if none.
float lastCovered(std::vector<float> profile, float to) {
    // Reversing the copy turns x into 1 - x, so the search from the right becomes one from the
    // left, and its 2 for none becomes -1.
    std::reverse(profile.begin(), profile.end());
    return 1 - firstCovered(profile, 1 - to);
}

// Per column, the largest alpha of the rows a bilinear sample with t in [from, to] reads.
std::vector<float> columnsOf(const GrassLayer::AlphaLevel& level, float from, float to) {
    const int w = level.width, h = level.height;
    // A sample reads the rows whose centres lie on either side of it. With 8 rows, from = 0.5
    // gives 3.5 and so row 3, while to = 1 gives 7.5 and so rows 7 and 8, the latter wrapping to
    // row 0 below.
    int first = static_cast<int>(std::floor(from * static_cast<float>(h) - 0.5f));
    int last = static_cast<int>(std::floor(to * static_cast<float>(h) - 0.5f)) + 1;
    if (last - first >= h) {
        first = 0;
        last = h - 1;
    }
    std::vector<float> columns(static_cast<size_t>(w), 0.0f);
    for (int j = first; j <= last; ++j) {
        const unsigned char* row = level.alpha.data() + static_cast<size_t>((j % h + h) % h) * w;
        for (int i = 0; i < w; ++i)
            columns[static_cast<size_t>(i)] =
                std::max(columns[static_cast<size_t>(i)], static_cast<float>(row[i]));
    }
    return columns;
}

} // namespace

// Finds how much of the sprite can show at all: one top edge, and left and right edges for the
// parts above and below UPPER_T. The result is the widest over the mip levels, as a smaller level
// can spread alpha further out. With no levels, or one whose data does not match its size, the
// default cover is returned.
GrassLayer::SpriteCover GrassLayer::findCover(const std::vector<AlphaLevel>& levels) {
    SpriteCover cover;
    for (const AlphaLevel& level : levels)
        if (level.width < 1 || level.height < 1 ||
            level.alpha.size() != static_cast<size_t>(level.width) * level.height)
            return cover;
    if (levels.empty()) return cover;
    // A quarter texel of the largest level around what is found, against rounding.
    const float margin = 0.25f / static_cast<float>(std::max(levels[0].width, levels[0].height));
    float top = 2;
    for (const AlphaLevel& level : levels) {
        std::vector<float> rows(static_cast<size_t>(level.height), 0.0f);
        for (int j = 0; j < level.height; ++j) {
            const unsigned char* row = level.alpha.data() + static_cast<size_t>(j) * level.width;
            rows[static_cast<size_t>(j)] = *std::max_element(row, row + level.width);
        }
        // The search starts a 64th of a texel in, because repeat wrap mixes half of the last row
        // into the sample at 0. With an empty first row and a last row of 255, that would give
        // 127.5 at the edge and pass; here it gives about 123.5 and does not.
        top = std::min(top, firstCovered(rows, 1.0f / (64.0f * static_cast<float>(level.height))));
    }
    if (top > 1) return cover; // nothing passes: left as it is
    cover.top = std::max(0.0f, top - margin);
    const float bands[2][2] = {{cover.top, UPPER_T}, {UPPER_T, 1}};
    float* sides[2][2] = {{&cover.upperLeft, &cover.upperRight}, {&cover.lowerLeft, &cover.lowerRight}};
    for (int b = 0; b < 2; ++b) {
        float left = 2, right = -1;
        for (const AlphaLevel& level : levels) {
            // Each column holds its largest alpha within the band, and no filtered sample can
            // exceed that. The edges may therefore come out wider than needed but do not cut off a
            // visible texel.
            const std::vector<float> columns = columnsOf(level, bands[b][0], bands[b][1]);
            const float edge = 1.0f / (64.0f * static_cast<float>(level.width));
            left = std::min(left, firstCovered(columns, edge));
            right = std::max(right, lastCovered(columns, 1 - edge));
        }
        if (left > right) continue; // the part shows nothing: kept whole
        *sides[b][0] = std::max(0.0f, left - margin);
        *sides[b][1] = std::min(1.0f, right + margin);
    }
    return cover;
}

// Reads the alpha of each mip level back from OpenGL, so the context must be current on the
// calling thread. The previous texture binding and pack alignment are put back before it returns.
std::vector<GrassLayer::AlphaLevel> GrassLayer::readAlpha(const base::Texture& texture) {
    std::vector<AlphaLevel> levels;
    if (!texture.id || texture.type != base::Texture::TEX2D) return levels;
    GLint bound = 0, packBuffer = 0, alignment = 4, baseLevel = 0, maxLevel = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    // With a pack buffer bound, glGetTexImage would take the pointer as an offset into that buffer
    // and not fill the vector.
    if (packBuffer != 0) return levels;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &baseLevel);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    std::vector<unsigned char> rgba;
    // The maximum level is 1000 unless it was set, so the loop usually ends at the first level
    // without a size.
    for (GLint level = baseLevel; level <= maxLevel && level < baseLevel + 16; ++level) {
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
        if (w < 1 || h < 1) break;
        rgba.assign(static_cast<size_t>(w) * h * 4, 0);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        AlphaLevel& out = levels.emplace_back();
        out.width = w;
        out.height = h;
        out.alpha.resize(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < out.alpha.size(); ++i) out.alpha[i] = rgba[i * 4 + 3];
    }
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    // After an error the pixels may not have been written, so nothing is returned and findCover()
    // falls back to its default cover.
    if (glGetError() != GL_NO_ERROR) levels.clear();
    return levels;
}

GrassLayer::GrassLayer(float cellSize, float range) : FoliageLayer(cellSize, range) {}

GrassLayer::~GrassLayer() {
    // The cells go first: their release is this class's.
    releaseAllCells();
}

void GrassLayer::setMaterial(base::Material* material) {
    FoliageLayer::setMaterial(material);
    const base::MaterialScheme* scheme = material ? material->getScheme(0) : nullptr;
    const base::Texture* sprite = scheme ? scheme->getTextureBySampler("diffusemap") : nullptr;
    const std::vector<AlphaLevel> levels = sprite ? readAlpha(*sprite) : std::vector<AlphaLevel>();
    if (levels.size() > 1) sampleNearestLevel(*sprite);
    // Without a sprite the levels are empty and the default cover is set, so edges found for an
    // earlier sprite do not linger.
    setCover(findCover(levels));
}

// This filter reads one level bilinearly, which is the sampling findCover() works out. It is a
// setting of the texture itself, so it also applies wherever else the sprite is drawn.
void GrassLayer::sampleNearestLevel(const base::Texture& sprite) {
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, sprite.id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

void GrassLayer::setCover(const SpriteCover& cover) {
    {
        // Workers read the cover through getCover() while cells are generated. The lock ends
        // before regenerateCells(), so it is not held while jobs are queued, and an unchanged
        // cover returns early and spares the rebuild.
        std::lock_guard<std::mutex> lock(m_coverLock);
        if (cover == m_cover) return;
        m_cover = cover;
    }
    regenerateCells();
}

GrassLayer::SpriteCover GrassLayer::getCover() const {
    std::lock_guard<std::mutex> lock(m_coverLock);
    return m_cover;
}

// Does not regenerate anything: cells that already have data keep their sizes, and the new map
// applies to those generated later.
void GrassLayer::setScaleMap(DensityMap* map, float min, float max) {
    m_scaleMap.reset(map);
    m_scaleMapRange.set(min, max);
}

// Bakes the cell's blades into one mesh, each a flat card of two quads, lower and upper, cut to
// the sprite's cover. No material or no points gives empty data, which buildCell() accepts. The
// mesh passes to the caller along with the data.
FoliageCellData GrassLayer::generateCell(const Point& key) {
    if (!m_material) return {};
    std::vector<GroundPoint> points;
    vec3 up;
    if (generatePoints(key, points, up) <= 0) return {};
    const size_t n = std::min(points.size(), static_cast<size_t>(MAX_POINTS));

    const Quaternion rotation = Quaternion::fromTwoVectors(vec3(0, 1, 0), up);
    const float halfWidth = m_spriteSize.x / 2;
    const vec3 stem = up * m_spriteSize.y;
    // One copy serves the whole cell, so a cover set meanwhile cannot give its blades different
    // edges.
    const SpriteCover cover = getCover();
    RNG rng(0); // every cell has the same blade sequence

    constexpr size_t stride = FLOATS_PER_VERTEX;
    auto* bytes = new unsigned char[n * VERTICES_PER_POINT * stride * sizeof(float)];
    auto* indexBytes = new unsigned char[n * INDICES_PER_POINT * sizeof(uint32_t)];
    auto* v = reinterpret_cast<float*>(bytes);
    auto* upper = reinterpret_cast<uint32_t*>(indexBytes);
    // The indices of all upper quads come first and those of the lower quads follow, so that
    // splitCell() can part them with a single number: for 100 blades the lower ones begin at index
    // 600.
    uint32_t* lower = upper + n * 6;
    for (size_t k = 0; k < n; ++k) {
        const vec3& p = points[k].position;
        const vec3& nrm = points[k].normal;
        const float angle = static_cast<float>(2 * 3.14159265359 * rng.nextFloat());
        float s = rng.range(m_scaleRange);
        // The map scales the random size, it does not replace it: with a range of 0.5 to 1.5, a
        // sample of 0.25 multiplies s by 0.75.
        if (m_scaleMap)
            s = (m_scaleMapRange.min + m_scaleMapRange.size() * sampleDensity(*m_scaleMap, p)) * s;
        const vec3 q = rotation * vec3(std::sin(angle) * halfWidth * s, 0, std::cos(angle) * halfWidth * s);
        // This is q turned a quarter round the y axis at 0.4 of its length, so the top leans out
        // sideways from the line of the blade's foot.
        const vec3 bend(q.z * 0.4f, 0, -q.x * 0.4f);
        const vec3 top = stem * s + bend;
        // The card is flat: a point (s, t) of it lies at p + (2s - 1) q + (1 - t) top.
        auto put = [&](float cs, float ct) {
            const vec3 at = p + q * (2 * cs - 1) + top * (1 - ct);
            const float vertex[stride] = {at.x, at.y, at.z, nrm.x, nrm.y, nrm.z, cs, ct};
            memcpy(v, vertex, sizeof vertex);
            v += stride;
        };
        // Vertices 0 to 3 are the lower quad and 4 to 7 the upper. They share no vertices at
        // UPPER_T, since the two parts may have different left and right edges.
        put(cover.lowerLeft, 1);
        put(cover.lowerLeft, UPPER_T);
        put(cover.lowerRight, UPPER_T);
        put(cover.lowerRight, 1);
        put(cover.upperLeft, UPPER_T);
        put(cover.upperRight, UPPER_T);
        put(cover.upperLeft, cover.top);
        put(cover.upperRight, cover.top);
        const auto base = static_cast<uint32_t>(8 * k);
        // Both quads run bottom left, top left, top right and so wind the same way. Each blade
        // starts 8 vertices after the last: for k = 1 the upper quad uses 12 to 15.
        const uint32_t top6[6] = {base + 4, base + 6, base + 7, base + 4, base + 7, base + 5};
        const uint32_t low6[6] = {base, base + 1, base + 2, base, base + 2, base + 3};
        memcpy(upper + 6 * k, top6, sizeof top6);
        memcpy(lower + 6 * k, low6, sizeof low6);
    }

    using base::VertexAttribute;
    auto* vertices = new base::HardwareVertexBuffer(0);
    // The offsets are in bytes and must follow the order in which put() writes its floats: three
    // of position, three of normal, two of texture coordinates.
    vertices->getFormat().addAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3, 0);
    vertices->getFormat().addAttribute(VertexAttribute::NORMAL, VertexAttribute::FLOAT3, 12);
    vertices->getFormat().addAttribute(VertexAttribute::TEXCOORD, VertexAttribute::FLOAT2, 24);
    vertices->setData(bytes, n * VERTICES_PER_POINT, stride * sizeof(float), true);
    auto* indices = new base::HardwareBuffer(base::HardwareBuffer::INDEX32);
    indices->setData(indexBytes, n * INDICES_PER_POINT * sizeof(uint32_t), true);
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

// cell->mesh points to the mesh that ownMesh deletes, so it is cleared along with it;
// regenerateCells() uses the same cell again.
void GrassLayer::releaseCell(FoliageCell* cell) {
    cell->ownMesh.reset();
    cell->mesh = nullptr;
}

FoliageInstanceLayer::FoliageInstanceLayer(float cellSize, float range) : FoliageLayer(cellSize, range) {}

FoliageInstanceLayer::~FoliageInstanceLayer() {
    releaseAllCells();
}

// Writes one record of 8 floats for each point: position, scale and rotation. The mesh in the data
// is the layer's own, shared by all its cells, and only the instance buffer is new.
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
        // A quaternion holds half the angle, so a from 0 to pi gives a full range of turns: a = pi
        // / 2 turns the mesh by 180 degrees about y.
        const Quaternion yaw(std::cos(a), 0, std::sin(a), 0);
        Quaternion rotation = base;
        // Mode 1 stands the mesh along the ground normal, 2 tilts it from up towards the normal by
        // a random angle, and 3 blends the two by a random fraction; otherwise it stands along the
        // cell's up. Modes 2 and 3 use an extra draw, so changing the mode also changes the scales
        // and later yaws.
        switch (m_alignMode) {
        case 1: rotation = Quaternion::fromTwoVectors(vec3(0, 1, 0), point.normal); break;
        case 2: rotation = Quaternion().fromAxis(up.cross(point.normal), rng.range(m_alignRange)); break;
        case 3:
            rotation =
                slerp(base, Quaternion::fromTwoVectors(vec3(0, 1, 0), point.normal), rng.range(m_alignRange));
            break;
        default: break;
        }
        // Multiplied on the right, the yaw acts first, about the mesh's own y axis, and the tilt
        // follows. The other order would swing the tilt round with the yaw.
        rotation *= yaw;
        const float record[stride] = {
            point.position.x, point.position.y, point.position.z, rng.range(m_scaleRange),
            rotation.x,       rotation.y,       rotation.z,       rotation.w};
        memcpy(out, record, sizeof record);
        out += stride;
    }
    using base::VertexAttribute;
    auto* instances = new base::HardwareVertexBuffer(0);
    // "loc" takes the position with the scale as its fourth value, and "rot" starts 16 bytes in
    // with the rotation, matching the record above.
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
