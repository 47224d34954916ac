#pragma once

// The terrain's foliage, read from the map file.

#include <game/foliagesystem.h>

#include <base/vec.h>

#include <cstddef>
#include <vector>

namespace base {
class XMLElement;
}

class Terrain;

// The game's foliage, on the terrain.
class TerrainFoliage : public FoliageSystem {
public:
    // The density a layer may have when loaded: its cells of 16 then hold at most MAX_POINTS.
    static constexpr float MAX_LOADED_DENSITY = FoliageLayer::MAX_POINTS / (16.0f * 16.0f);
    // The range a layer may have when loaded: the level's camera draws nothing farther away.
    static constexpr int MAX_LOADED_RANGE = 200;
    // The layers a map may have; those after are left out.
    static constexpr int MAX_LOADED_LAYERS = 16;
    // What the cells of all loaded layers together may hold (their data and its GL copies):
    // each layer in turn is given the cells its range may need, nearest first, while they fit.
    static constexpr size_t CELL_BUDGET = size_t(256) << 20;

    TerrainFoliage(Terrain* terrain, int threads);
    ~TerrainFoliage() override;

    // Keys limited to the terrain's bounds.
    int getCellsInRange(const vec3& point, float cellSize, float range, std::vector<Point>& out) override;
    vec3& getHeight(const vec3& point, vec3& ground, float& height) override;
    vec3& getNormal(const vec3& point, vec3& normal) override;
    // Dark pixels mean dense foliage.
    float getDensity(const DensityMap& map, const GroundRect& rect, const vec3& point) override;

    // One layer per child of the map file's "foliage" element, the first MAX_LOADED_LAYERS,
    // their cells within CELL_BUDGET; a warning line for what is left out.
    void loadLayers(const base::XMLElement& foliage);
    // The density map of a loaded image: its first byte of every pixel. Null, with an error
    // line, for a missing file, a directory, a pipe or other file that is not regular, an image
    // of no pixels or of an unknown pixel size.
    static DensityMap* createDensityMap(const char* file);

    // The most cells a layer of that cell size and range may hold on the terrain.
    size_t getMostCells(float cellSize, float range) const;

private:
    Terrain* m_terrain; // not owned
};
