/*
 * Fits a FoliageSystem to a Terrain: it tells which cells lie around a point, where the ground is
 * and which way it faces, and how dense the growth is there. loadLayers builds the grass layers
 * from XML and shares one memory budget among them. For that it relies on getMostCells, whose
 * bound has to stay in step with what getCellsInRange can return. The methods that query m_terrain
 * use it without a null check.
 */
#include <game/object.h>
#include <game/terrain.h>
#include <game/terrainfoliage.h>

#include <base/image.h>
#include <base/print.h>
#include <base/xml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

TerrainFoliage::TerrainFoliage(Terrain* terrain, int threads) : FoliageSystem(threads), m_terrain(terrain) {}

// The workers have to finish inside this body: after it m_terrain is gone and virtual calls
// resolve to FoliageSystem.
TerrainFoliage::~TerrainFoliage() {
    stopWorkers();
}

// Appends to out without clearing it, and returns its whole size, earlier entries included. With
// cells of 16, a range of 64 and x = 100, the keys run from floor(36 / 16) = 2 up to but not
// including ceil(164 / 16) = 11, so 9 along that axis. The limits round down, so a partial cell at
// the far edge is left out.
int TerrainFoliage::getCellsInRange(const vec3& point, float cellSize, float range, std::vector<Point>& out) {
    const BoundingBox& bounds = m_terrain->getBounds();
    // Clamped as floats first, so that a far point or a huge range stays within the terrain.
    const float limitX = std::floor(bounds.max.x / cellSize), limitZ = std::floor(bounds.max.z / cellSize);
    // A negative limit counts as 0, which makes both ends 0 and yields no cells.
    auto clamp = [](float v, float hi) { return std::max(0.0f, std::min(v, std::max(hi, 0.0f))); };
    const int minX = static_cast<int>(clamp(std::floor((point.x - range) / cellSize), limitX));
    const int minZ = static_cast<int>(clamp(std::floor((point.z - range) / cellSize), limitZ));
    const int maxX = static_cast<int>(clamp(std::ceil((point.x + range) / cellSize), limitX));
    const int maxZ = static_cast<int>(clamp(std::ceil((point.z + range) / cellSize), limitZ));
    for (int x = minX; x < maxX; ++x)
        for (int z = minZ; z < maxZ; ++z) out.emplace_back(x, z);
    return static_cast<int>(out.size());
}

// The y of point is ignored; the result is the caller's own ground, returned by reference.
vec3& TerrainFoliage::getHeight(const vec3& point, vec3& ground, float& height) {
    height = m_terrain->getHeight(point);
    ground = vec3(point.x, height, point.z);
    return ground;
}

// Forward differences over 0.2 units, the same as Terrain::intersectRay uses for a vertical ray.
// The cross product is (-0.2 dx, 0.04, -0.2 dz) before scaling, so it points up; swapping the
// operands would turn it down. A rise of 0.2 along x gives about (-0.71, 0.71, 0).
vec3& TerrainFoliage::getNormal(const vec3& point, vec3& normal) {
    const float h0 = m_terrain->getHeight(point);
    const float hx = m_terrain->getHeight(point + vec3(0.2f, 0, 0));
    const float hz = m_terrain->getHeight(point + vec3(0, 0, 0.2f));
    normal = vec3(0, hz - h0, 0.2f).cross(vec3(0.2f, hx - h0, 0)).normalised();
    return normal;
}

// Inverts the base class's value: 0.25 there becomes 0.75 here.
float TerrainFoliage::getDensity(const DensityMap& map, const GroundRect& rect, const vec3& point) {
    return 1 - FoliageSystem::getDensity(map, rect, point);
}

// Returns null on failure, else a new map that loadLayers holds in a Ref.
DensityMap* TerrainFoliage::createDensityMap(const char* file) {
    struct stat info {};
    if (stat(file, &info) != 0) {
        base::print("Error: Density map %s not found\n", file);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        base::print("Error: Density map %s is a directory\n", file);
        return nullptr;
    }
    // A pipe, a device or a socket: the reader takes regular files only.
    if (!S_ISREG(info.st_mode)) {
        base::print("Error: Density map %s is not a readable file\n", file);
        return nullptr;
    }
    const base::Image image = base::Image::loadPNG(file);
    if (!image.getData() || image.getWidth() < 1 || image.getHeight() < 1) return nullptr;
    // Grey, grey and alpha, RGB or RGBA: the first byte of each pixel.
    const int bytes = image.getBitsPerPixel() / 8;
    // The remainder is tested too, since 12 bits would otherwise pass as 1 byte.
    if (bytes < 1 || bytes > 4 || image.getBitsPerPixel() % 8 != 0) {
        base::print("Error: Density map %s has %d bits per pixel\n", file, image.getBitsPerPixel());
        return nullptr;
    }
    return new DensityMap(image.getWidth(), image.getHeight(), image.getData(), bytes);
}

size_t TerrainFoliage::getMostCells(float cellSize, float range) const {
    // Along each axis getCellsInRange gives at most ceil(2 range / cellSize) + 1 keys, and
    // never more than the terrain holds.
    const BoundingBox& bounds = m_terrain->getBounds();
    // The extra cell is for a window that does not start on a cell border: range 64 with cells of
    // 16 gives 8 + 1 = 9.
    const float square = std::ceil(2 * std::max(range, 0.0f) / cellSize) + 1;
    auto axis = [&](float size) {
        // The minimum is taken as floats, so a huge range is cut to the terrain before the
        // conversion.
        return static_cast<size_t>(std::min(square, std::max(std::floor(size / cellSize), 0.0f)));
    };
    return axis(bounds.max.x) * axis(bounds.max.z);
}

namespace {

constexpr size_t MB = size_t(1) << 20;

bool isGrass(const base::XMLElement& e) {
    return e.getKind() == base::XMLElement::ELEMENT && strcmp(e.getAttribute("type", ""), "grass") == 0;
}

} // namespace

// Layers draw on the budget in document order, so an earlier one can leave less for those after
// it.
void TerrainFoliage::loadLayers(const base::XMLElement& foliage) {
    const BoundingBox& bounds = m_terrain->getBounds();
    GroundRect rect;
    rect.min = vec2(bounds.min.x, bounds.min.z);
    rect.max = vec2(bounds.max.x, bounds.max.z);
    // Held while the layers take theirs.
    const base::Ref<DensityMap> map(createDensityMap("data/map_terrain_map1.png"));

    // Counted ahead only so that the warning can give the total.
    int layers = 0;
    for (const base::XMLElement& e : foliage) layers += isGrass(e);
    size_t budget = CELL_BUDGET;
    int made = 0;
    for (const base::XMLElement& e : foliage) {
        if (!isGrass(e)) continue;
        if (made == MAX_LOADED_LAYERS) {
            base::print(
                "Warning: Foliage has %d layers, more than the %d a map may have; layer \"%s\" and those "
                "after it are left out\n",
                layers, MAX_LOADED_LAYERS, e.getAttribute("name", ""));
            break;
        }
        ++made;
        const int range = e.getInt("range", 64);
        auto* layer = new GrassLayer(16, static_cast<float>(std::min(range, MAX_LOADED_RANGE)));
        layer->setMaterial(
            Object::getMaterial(e.getChild("sprite").getAttribute("file", ""), 0, "grass.mat"));
        layer->setDensityRect(rect);
        addLayer(layer);
        // Named before the checks below, whose warnings print the name.
        layer->setName(e.getAttribute("name", ""));
        // Every cell within the range is generated and kept, drawn or not.
        if (range > MAX_LOADED_RANGE)
            base::print("Warning: Foliage range %d of layer \"%s\" is above %d; using %d\n", range,
                        layer->getName(), MAX_LOADED_RANGE, MAX_LOADED_RANGE);
        float density = e.getFloat("density", 4);
        // Written as a negation so that NaN is replaced as well.
        if (!(density <= MAX_LOADED_DENSITY)) {
            base::print("Warning: Foliage density %g of layer \"%s\" is above %g; using %g\n", density,
                        layer->getName(), MAX_LOADED_DENSITY, MAX_LOADED_DENSITY);
            density = MAX_LOADED_DENSITY;
        }
        layer->setDensity(density);
        if (const base::XMLElement& c = e.getChild("height"); c.isValid())
            layer->setHeightRange(c.getFloat("min", 0), c.getFloat("max", 1000));
        if (const base::XMLElement& c = e.getChild("scale"); c.isValid())
            layer->setScaleRange(c.getFloat("min", 1), c.getFloat("max", 1));
        if (const base::XMLElement& c = e.getChild("slope"); c.isValid())
            layer->setSlopeRange(c.getFloat("min", 0), c.getFloat("max", 1));
        layer->setDensityMap(map.get());

        const size_t cells = getMostCells(layer->getCellSize(), layer->getRange());
        const size_t cellBytes = layer->getMostCellBytes();
        size_t kept = cells;
        // Dividing the budget avoids an overflow in cells * cellBytes, and the first test avoids a
        // division by zero. With 1000 bytes left and 30 per cell, 81 cells are cut to 33.
        if (cellBytes > 0 && cells > budget / cellBytes) {
            kept = budget / cellBytes;
            base::print(
                "Warning: Foliage layer \"%s\" may take %zu MB in its %zu cells, more than the %zu MB "
                "left of the %zu MB for foliage; keeping its %zu nearest cells\n",
                layer->getName(), (cells * cellBytes + MB - 1) / MB, cells, budget / MB, CELL_BUDGET / MB,
                kept);
        }
        // Cannot wrap below zero, as kept * cellBytes is at most the budget; in that example 10
        // bytes remain, and a next layer needing 30 per cell would keep none.
        budget -= kept * cellBytes;
        layer->setCellLimit(kept);
    }
}
