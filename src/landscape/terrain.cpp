#include <game/foliagelayer.h>
#include <game/heightmapdrawable.h>
#include <game/landscape.h>
#include <game/terrain.h>
#include <game/tifffile.h>

#include <base/print.h>
#include <base/resources.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

Terrain::Terrain(const char* file, float maxHeight) : Object(script::Value(), nullptr) {
    setName("Terrrain");
    std::unique_ptr<TiffFile> tiff = TiffFile::open(file, TiffFile::READ);
    if (!tiff) {
        base::print("Error: Failed to open terrain %s\n", file ? file : "");
        return;
    }
    const int width = tiff->getWidth(), depth = tiff->getHeight();
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(depth) > maxSamples) {
        base::print("Error: Terrain %s has %d x %d samples, more than the %llu (%d x %d) a terrain holds\n",
                    file, width, depth, static_cast<unsigned long long>(maxSamples), maxSide, maxSide);
        base::print("Error: Failed to open terrain %s\n", file);
        return;
    }
    // Read and converted a band of rows at a time: the samples never all stand beside the
    // heights.
    std::vector<float> heights(static_cast<size_t>(width) * depth);
    const int bandRows = std::max(1, static_cast<int>(bandSamples / static_cast<size_t>(width)));
    std::vector<uint16_t> band(static_cast<size_t>(width) * std::min(bandRows, depth));
    const float scale = maxHeight / 65535.0f;
    for (int z = 0; z < depth; z += bandRows) {
        const int rows = std::min(bandRows, depth - z);
        const int count = width * rows;
        if (tiff->readRect(0, z, width, rows, band.data()) != count) {
            // Open checked that the strips lie in the file; it changed or failed since.
            base::print("Error: Failed to read terrain %s\n", file);
            return;
        }
        float* out = heights.data() + static_cast<size_t>(z) * width;
        for (int i = 0; i < count; ++i) out[i] = static_cast<float>(band[i]) * scale;
    }
    tiff.reset();
    m_spacing = 1.0f;
    m_width = width;
    m_depth = depth;
    m_heights = std::move(heights);

    m_landscape = std::make_unique<Landscape>(m_spacing * static_cast<float>(width), vec3(0, 0, 0));
    m_landscape->setLimits(0, 6, 1048576);
    HeightFunction height;
    height.bind(this, &Terrain::heightCallback);
    m_landscape->setHeightFunction(height);
    m_landscape->setErrorThreshold(4.0f);

    m_drawable = new HeightmapDrawable(m_landscape.get());
    base::Resources* resources = base::Resources::getInstance();
    m_drawable->setMaterial(resources ? resources->materials.get("Default.mat") : nullptr);
    // After the objects, with the grass that hides much of it; it casts no shadow.
    m_drawable->setQueue(GrassLayer::QUEUE);
    addDrawable(m_drawable);
    m_bounds.set(0, 0, 0, m_spacing * static_cast<float>(width), maxHeight,
                 m_spacing * static_cast<float>(depth));
}

BoundingBox Terrain::getWalkArea() const {
    BoundingBox area;
    if (!m_landscape) return area.invalidate();
    const vec3& origin = m_landscape->getOrigin();
    const float size = m_landscape->getSize();
    area.set(std::max(m_bounds.min.x, origin.x), m_bounds.min.y, std::max(m_bounds.min.z, origin.z),
             std::min(m_bounds.max.x, origin.x + size), m_bounds.max.y,
             std::min(m_bounds.max.z, origin.z + size));
    const auto shrink = [](float& low, float& high) {
        if (high - low > 2 * edgeMargin) {
            low += edgeMargin;
            high -= edgeMargin;
        } else {
            low = high = (low + high) * 0.5f;
        }
    };
    shrink(area.min.x, area.max.x);
    shrink(area.min.z, area.max.z);
    return area;
}

Terrain::~Terrain() {
    // The patches free their buffers through the drawable, which the node deletes after.
    m_landscape.reset();
    m_heights.clear();
}

float Terrain::getGridHeight(int x, int z) const {
    if (m_heights.empty()) return 0;
    x = x < 0 ? 0 : x >= m_width ? m_width - 1 : x;
    z = z < 0 ? 0 : z >= m_depth ? m_depth - 1 : z;
    return m_heights[static_cast<size_t>(x) + static_cast<size_t>(z) * m_width];
}

float Terrain::getHeight(const vec3& point) const {
    if (m_heights.empty()) return 0;
    // Beyond the grid every height is an edge's: clamping first keeps the cell index an int.
    const auto grid = [](float v, int size) {
        return v >= -1.0f ? (v <= static_cast<float>(size) ? v : static_cast<float>(size)) : -1.0f;
    };
    const float gx = grid(point.x / m_spacing, m_width), gz = grid(point.z / m_spacing, m_depth);
    const int ix = static_cast<int>(std::floor(gx)), iz = static_cast<int>(std::floor(gz));
    const float fx = gx - static_cast<float>(ix), fz = gz - static_cast<float>(iz);
    if (fx + fz < 1)
        return (1 - fx - fz) * getGridHeight(ix, iz) + fx * getGridHeight(ix + 1, iz) +
               fz * getGridHeight(ix, iz + 1);
    return (fx + fz - 1) * getGridHeight(ix + 1, iz + 1) + (1 - fz) * getGridHeight(ix + 1, iz) +
           (1 - fx) * getGridHeight(ix, iz + 1);
}

bool Terrain::intersectRay(const Ray& ray, float radius, float& t, vec3& normal) {
    (void)radius;
    const vec3& o = ray.origin;
    const vec3& d = ray.direction;
    if (d.x == 0 && d.y < 0 && d.z == 0) {
        const float h = getHeight(o);
        const float distance = (h - o.y) / d.y;
        if (!(distance < t)) return false;
        t = distance;
        const float hx = getHeight(o + vec3(0.2f, 0, 0)), hz = getHeight(o + vec3(0, 0, 0.2f));
        normal = vec3(0, hz - h, 0.2f).cross(vec3(0.2f, hx - h, 0)).normalised();
        return true;
    }
    if (!m_landscape) return false;
    // The first crossing of the segment to 1000 units, as the landscape finds it, counts only
    // nearer than t: the walk stops a little beyond t, and patches further on are never
    // visited. They are walked nearest first, so none of them holds a nearer crossing.
    const vec3 end = o + d * 1000.0f;
    vec3 direction = end - o;
    const float segment = direction.normaliseLength();
    float reach = segment;
    if (t > 0 && t < segment) reach = std::min(segment, t * 1.001f + 1e-3f);
    vec3 n;
    if (!m_landscape->castRay(o, direction, reach, n)) return false;
    const vec3 hit = o + direction * reach;
    const float distance = d.dot(hit - o);
    if (!(distance < t)) return false;
    t = distance;
    normal = n;
    return true;
}
