#pragma once

// Foliage grown in square cells around a focus point: the system that owns the layers,
// answers their ground questions and generates cell geometry on worker threads; the layers
// that keep the cells in range and turn ready cells into drawables; the density maps that
// thin them out; and the terrain's foliage, read from the map file.

#include <base/bounds.h>
#include <base/scene.h>
#include <base/thread.h>
#include <base/vec.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace base {
class DrawableMesh;
class HardwareVertexBuffer;
class Material;
class Mesh;
class XMLElement;
} // namespace base

class FoliageLayer;
class Terrain;

// Cell states: queued, being generated on a worker, data stored, drawable made.
enum FoliageCellState { CELL_QUEUED, CELL_GENERATING, CELL_READY, CELL_BUILT };

struct FoliageCell {
    base::DrawableMesh* drawable = nullptr; // owned; null until built
    base::Mesh* mesh = nullptr;             // owned through the layer's releaseCell
    base::HardwareVertexBuffer* instances = nullptr;
    uint64_t instanceCount = 0;
    // Written with release by whoever stores the data, read with acquire before the data.
    std::atomic<int> state{CELL_QUEUED};
    bool touched = false;
};

struct FoliageCellData {
    base::Mesh* mesh = nullptr;
    base::HardwareVertexBuffer* instances = nullptr;
    uint64_t instanceCount = 0;
};

struct FoliageJob {
    FoliageLayer* layer = nullptr;
    Point key;
    FoliageCell* cell = nullptr;
};

// Ground rectangle in x and z.
struct GroundRect {
    vec2 min, max;
};

// An 8-bit map sampled bilinearly over [0, 1] x [0, 1]; reference counted through grab/drop.
class DensityMap {
public:
    // Byte i × stride of the source becomes byte i; a null source gives zeros.
    DensityMap(int width, int height, const unsigned char* source, int stride);
    void set(int width, int height, const unsigned char* source, int stride);
    // 0 to 1. A map narrower than two pixels repeats its last column (or row); an empty map
    // gives 0.
    float sample(float u, float v) const;
    void grab() { ++m_references; }
    // One reference less; at zero or below the map is deleted. The pointer is cleared.
    static void drop(DensityMap*& map);

    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<unsigned char> m_bytes;
    int m_references = 0;
};

class FoliageSystem : public base::SceneNode {
public:
    // Starts that many workers; with 0 each update generates one cell itself.
    explicit FoliageSystem(int threads);
    // Stops and joins the workers before the layers, and what they read, go away.
    ~FoliageSystem() override;

    // Generates one cell without workers, then updates every layer. Main thread.
    virtual void update(const vec3& focus);
    // The system owns the layer (as a child node) from then on.
    virtual void addLayer(FoliageLayer* layer);
    // Detaches the layer and gives it back to the caller.
    virtual void removeLayer(FoliageLayer* layer);
    // Appends the keys of the cells around the point, x outer; returns the list's size.
    virtual int getCellsInRange(const vec3& point, float cellSize, float range, std::vector<Point>& out);
    virtual void getCellCorners(const Point& key, float cellSize, vec3 corners[4], vec3& up);
    virtual vec3& getHeight(const vec3& point, vec3& ground, float& height) = 0;
    virtual vec3& getNormal(const vec3& point, vec3& normal) = 0;
    virtual float getDensity(const DensityMap& map, const GroundRect& rect, const vec3& point);
    virtual int getCellSeed(const Point& key, float cellSize);

    void queueJob(FoliageLayer* layer, const Point& key, FoliageCell* cell);
    // Whether the cell may be freed now: false while a worker generates it.
    bool cancelJob(FoliageCell* cell);

    int getThreadCount() const { return m_threadCount; }
    size_t getLayerCount() const { return m_layers.size(); }
    FoliageLayer* getLayer(size_t i) const { return i < m_layers.size() ? m_layers[i] : nullptr; }
    size_t getJobCount();
    // The queued jobs, oldest first.
    std::vector<FoliageJob> getJobs();

protected:
    // Stops and joins the workers; a derived system calls it first in its destructor, since
    // the workers call its ground functions.
    void stopWorkers();

private:
    void workerMain(int index);
    // Takes the newest job and marks its cell as being generated; false when there is none.
    bool takeJob(FoliageJob& job);
    static void runJob(const FoliageJob& job);

    std::vector<FoliageLayer*> m_layers; // child nodes, deleted by the destructor
    std::unique_ptr<base::Thread[]> m_threads;
    base::Mutex m_jobLock;
    int m_threadCount = 0;
    std::atomic<bool> m_running{true};
    std::vector<FoliageJob> m_jobs;
};

// One kind of foliage spread over the ground in cells of a fixed size.
class FoliageLayer : public base::SceneNode {
public:
    // Points one cell may hold: four vertices each under 16-bit indices.
    static constexpr int MAX_POINTS = 16384;

    struct GroundPoint {
        vec3 position;
        vec3 normal;
    };

    FoliageLayer(float cellSize, float range);
    // Frees every cell (the workers have stopped by then) and drops the density map.
    ~FoliageLayer() override;

    // Keeps the cells in range of the focus: queues new ones, builds ready ones, frees the rest.
    virtual void update(const vec3& focus);
    // On a worker: the cell's geometry, CPU side only.
    virtual FoliageCellData generateCell(const Point& key) = 0;
    virtual void releaseCell(FoliageCell* cell) { (void)cell; }

    void setSystem(FoliageSystem* system) { m_system = system; }
    FoliageSystem* getSystem() const { return m_system; }
    void setRange(float range) { m_range = range; }
    void setDensity(float density) { m_density = density; }
    void setHeightRange(float min, float max) { m_heightRange.set(min, max); }
    void setSlopeRange(float min, float max) { m_slopeRange.set(min, max); }
    void setScaleRange(float min, float max) { m_scaleRange.set(min, max); }
    void setDensityRect(const GroundRect& rect) { m_densityRect = rect; }
    // Drops the old map and grabs the new one.
    void setDensityMap(DensityMap* map);
    // Also given to the drawable of every built cell.
    void setMaterial(base::Material* material);

    float getCellSize() const { return m_cellSize; }
    float getRange() const { return m_range; }
    float getDensity() const { return m_density; }
    const RangeT& getHeightRange() const { return m_heightRange; }
    const RangeT& getSlopeRange() const { return m_slopeRange; }
    const RangeT& getScaleRange() const { return m_scaleRange; }
    const GroundRect& getDensityRect() const { return m_densityRect; }
    DensityMap* getDensityMap() const { return m_densityMap; }
    base::Material* getMaterial() const { return m_material; }
    size_t getCellCount() const { return m_cells.size(); }
    // Null when the layer has no cell of that key.
    FoliageCell* getCell(const Point& key) const;

    // Candidate points of the cell after the filters; returns how many were added.
    int generatePoints(const Point& key, std::vector<GroundPoint>& out, vec3& up);
    int scatter(const Point& key, int count, const vec3 corners[4], const vec3& up,
                std::vector<GroundPoint>& out);
    // False while the cell's job runs.
    bool freeCell(FoliageCell* cell);
    // Waits for the jobs still running on its cells (none once the workers have stopped).
    void releaseAllCells();
    float sampleDensity(const DensityMap& map, const vec3& point);
    // Throws away the data of every cell that has some and queues it again.
    void regenerateCells();

protected:
    FoliageSystem* m_system = nullptr;
    base::Material* m_material = nullptr;
    float m_cellSize;
    float m_range;
    float m_density = 1.0f;
    RangeT m_heightRange; // (-1e8, 1e8) from the constructor
    RangeT m_slopeRange;
    RangeT m_scaleRange{1.0f};
    GroundRect m_densityRect;
    DensityMap* m_densityMap = nullptr; // one reference held
    std::map<Point, std::unique_ptr<FoliageCell>> m_cells;

private:
    void buildCell(FoliageCell* cell);
};

// Grass: one bent, textured quad per point.
class GrassLayer : public FoliageLayer {
public:
    GrassLayer(float cellSize, float range);
    ~GrassLayer() override;

    FoliageCellData generateCell(const Point& key) override;
    void releaseCell(FoliageCell* cell) override;

    void setSpriteSize(float width, float height) { m_spriteSize = vec2(width, height); }
    // Scales each blade by min + (max − min) × the map's value at it.
    void setScaleMap(DensityMap* map, float min, float max);

private:
    vec2 m_spriteSize{1, 1};
    DensityMap* m_scaleMap = nullptr; // one reference held
    RangeT m_scaleMapRange{0.0f};
};

// Per-instance data (position, scale, rotation) for one mesh.
class FoliageInstanceLayer : public FoliageLayer {
public:
    FoliageInstanceLayer(float cellSize, float range);
    ~FoliageInstanceLayer() override;

    FoliageCellData generateCell(const Point& key) override;
    // Gives up the cell's instance buffer; the mesh is shared.
    void releaseCell(FoliageCell* cell) override;

    // Not owned.
    void setMesh(base::Mesh* mesh) { m_mesh = mesh; }
    // 0 upright, 1 along the ground normal, 2 tilted by a random angle, 3 a random blend.
    void setAlignment(int mode, const RangeT& range) {
        m_alignMode = mode;
        m_alignRange = range;
    }

private:
    base::Mesh* m_mesh = nullptr;
    RangeT m_alignRange{0.0f};
    int m_alignMode = 0;
};

// The game's foliage, on the terrain.
class TerrainFoliage : public FoliageSystem {
public:
    // The density a layer may have when loaded: its cells of 16 then hold at most MAX_POINTS.
    static constexpr float MAX_LOADED_DENSITY = FoliageLayer::MAX_POINTS / (16.0f * 16.0f);

    TerrainFoliage(Terrain* terrain, int threads);
    ~TerrainFoliage() override;

    // Keys limited to the terrain's bounds.
    int getCellsInRange(const vec3& point, float cellSize, float range, std::vector<Point>& out) override;
    vec3& getHeight(const vec3& point, vec3& ground, float& height) override;
    vec3& getNormal(const vec3& point, vec3& normal) override;
    // Dark pixels mean dense foliage.
    float getDensity(const DensityMap& map, const GroundRect& rect, const vec3& point) override;

    // One layer per child of the map file's "foliage" element.
    void loadLayers(const base::XMLElement& foliage);
    // The density map of a loaded image: its first byte of every pixel. Null, with an error
    // line, for an image of no pixels or of an unknown pixel size.
    static DensityMap* createDensityMap(const char* file);

private:
    Terrain* m_terrain; // not owned
};

// Moves the node by the offset and returns its updated world matrix.
const Matrix& moveNode(base::SceneNode* node, const vec3& offset);
