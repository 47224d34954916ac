#pragma once

// The level's ground: a 16-bit TIFF heightmap as a grid of heights from the world origin, one
// grid step per unit along x and z, answering height and ray queries and drawn through a
// level-of-detail landscape over the grid.

#include <game/object.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class HeightmapDrawable;
class Landscape;

class Terrain : public Object {
public:
    // The largest heightmap a terrain takes (about 270 MB of heights); a larger one is
    // refused with an error, as if it were missing.
    static constexpr int maxSide = 8193;
    static constexpr uint64_t maxSamples = static_cast<uint64_t>(maxSide) * maxSide;
    // Samples read and converted at once.
    static constexpr size_t bandSamples = 1 << 18;
    // How far inside the drawn ground characters keep: one grid step, so that they stand on
    // the grid's own heights and their bodies never hang over the edge.
    static constexpr float edgeMargin = 1.0f;

    // Without a readable heightmap the terrain is flat at 0, draws nothing and has no bounds.
    Terrain(const char* file, float maxHeight);
    ~Terrain() override;

    // Interpolated over the triangle of the grid cell under (x, z); the edges continue outward.
    float getHeight(const vec3& point) const;
    // Indices clamped into the grid; 0 without one.
    float getGridHeight(int x, int z) const;
    float heightCallback(const vec3& point) { return getHeight(point); }
    // Straight down uses the heights; any other ray the landscape, within 1000 units.
    bool intersectRay(const Ray& ray, float radius, float& t, vec3& normal) override;
    const BoundingBox& getBounds() const { return m_bounds; }
    // Where characters may stand, in x and z: the ground that is drawn (the landscape's square
    // within the bounds) less edgeMargin on each side; on a side shorter than twice the margin,
    // its middle. Empty (not valid) without a heightmap, where the flat ground has no edge.
    BoundingBox getWalkArea() const;

    Landscape* getLandscape() const { return m_landscape.get(); }
    HeightmapDrawable* getDrawable() const { return m_drawable; }
    int getWidth() const { return m_width; }
    int getDepth() const { return m_depth; }

private:
    std::unique_ptr<Landscape> m_landscape;
    std::vector<float> m_heights;
    int m_width = 0;
    int m_depth = 0;
    float m_spacing = 0;
    BoundingBox m_bounds;
    HeightmapDrawable* m_drawable = nullptr; // one of the node's drawables
};
