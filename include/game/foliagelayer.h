#pragma once

// The foliage layers: each keeps the cells in range of the focus, has their geometry generated
// and turns ready cells into drawables; and the density maps that thin them out.

#include <base/bounds.h>
#include <base/drawablemesh.h>
#include <base/hardwarebuffer.h>
#include <base/mesh.h>
#include <base/ref.h>
#include <base/scene.h>
#include <base/vec.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace base {
class Material;
class Texture;
} // namespace base

class FoliageSystem;

// Cell states: queued, being generated on a worker, data stored, drawable made.
enum FoliageCellState { CELL_QUEUED, CELL_GENERATING, CELL_READY, CELL_BUILT };

struct FoliageCell {
    std::unique_ptr<base::DrawableMesh> drawable; // null until built
    // A grass cell's upper parts, drawn with the material's "upper" scheme; null without one.
    std::unique_ptr<base::DrawableMesh> upperDrawable;
    base::Mesh* mesh = nullptr; // drawn; ownMesh when the layer made it
    std::unique_ptr<base::Mesh> ownMesh;
    base::Ref<base::HardwareVertexBuffer> instances;
    uint64_t instanceCount = 0;
    int upperIndices = 0; // see FoliageCellData
    // Written with release by whoever stores the data, read with acquire before the data.
    std::atomic<int> state{CELL_QUEUED};
    bool touched = false;
};

// What a layer generated: a mesh the receiver owns when the layer's ownsMeshes() says so (a
// grass layer's), else the layer's shared one; the cell's instance buffer.
struct FoliageCellData {
    base::Mesh* mesh = nullptr;
    base::Ref<base::HardwareVertexBuffer> instances;
    uint64_t instanceCount = 0;
    // The first indices of a grass mesh, drawn with the material's "upper" scheme (the blades'
    // upper parts, which take nothing of the ground) where it has one.
    int upperIndices = 0;
};

// Ground rectangle in x and z.
struct GroundRect {
    vec2 min, max;
};

// An 8-bit map sampled bilinearly over [0, 1] x [0, 1]; counted, held through base::Ref (or
// grab and drop), deleted with its last reference.
class DensityMap {
public:
    // Byte i × stride of the source becomes byte i; a null source gives zeros.
    DensityMap(int width, int height, const unsigned char* source, int stride);
    void set(int width, int height, const unsigned char* source, int stride);
    // 0 to 1. A map narrower than two pixels repeats its last column (or row); an empty map
    // gives 0.
    float sample(float u, float v) const;
    void addRef() { ++m_references; }
    // One reference less; at zero or below the map is deleted.
    void release();
    void grab() { addRef(); }
    // release() on a map that may be null; the pointer is cleared.
    static void drop(DensityMap*& map);

    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<unsigned char> m_bytes;
    int m_references = 0;
};

// One kind of foliage spread over the ground in cells of a fixed size.
class FoliageLayer : public base::SceneNode {
public:
    // Points one cell may hold.
    static constexpr int MAX_POINTS = 16384;
    // No bound on the cells kept.
    static constexpr size_t NO_CELL_LIMIT = static_cast<size_t>(-1);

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
    // Whether the meshes generateCell returns are the receiver's to own.
    virtual bool ownsMeshes() const { return false; }
    // The render queue of the cells' drawables.
    virtual int getQueue() const { return 0; }
    // Puts generated data into the cell, taking the mesh into the cell's ownership when owned.
    void storeCell(FoliageCell& cell, FoliageCellData data) const;

    void setSystem(FoliageSystem* system) { m_system = system; }
    FoliageSystem* getSystem() const { return m_system; }
    void setRange(float range) { m_range = range; }
    void setDensity(float density) { m_density = density; }
    void setHeightRange(float min, float max) { m_heightRange.set(min, max); }
    void setSlopeRange(float min, float max) { m_slopeRange.set(min, max); }
    void setScaleRange(float min, float max) { m_scaleRange.set(min, max); }
    void setDensityRect(const GroundRect& rect) { m_densityRect = rect; }
    // At most that many cells are kept: of those in range, the nearest to the focus.
    void setCellLimit(size_t limit) { m_cellLimit = limit; }
    // Drops the old map and grabs the new one.
    void setDensityMap(DensityMap* map);
    // Also given to the drawable of every built cell. A material with an "upper" scheme also
    // gives a material of that scheme (and the others but the default) for the upper parts.
    virtual void setMaterial(base::Material* material);

    float getCellSize() const { return m_cellSize; }
    float getRange() const { return m_range; }
    float getDensity() const { return m_density; }
    const RangeT& getHeightRange() const { return m_heightRange; }
    const RangeT& getSlopeRange() const { return m_slopeRange; }
    const RangeT& getScaleRange() const { return m_scaleRange; }
    const GroundRect& getDensityRect() const { return m_densityRect; }
    DensityMap* getDensityMap() const { return m_densityMap.get(); }
    base::Material* getMaterial() const { return m_material; }
    size_t getCellCount() const { return m_cells.size(); }
    size_t getCellLimit() const { return m_cellLimit; }
    // The most points generatePoints gives a cell at the layer's density.
    int getMostPoints() const;
    // The most bytes one cell's data and its GL copies may take; 0 when the kind of layer
    // does not know.
    virtual size_t getMostCellBytes() const { return 0; }
    // The bytes the cells hold: the data of the cells that have it, and its GL copies.
    size_t getCellBytes() const;
    // Null when the layer has no cell of that key.
    FoliageCell* getCell(const Point& key) const;

    // Candidate points of the cell after the filters; returns how many were added.
    int generatePoints(const Point& key, std::vector<GroundPoint>& out, vec3& up);
    int scatter(const Point& key, int count, const vec3 corners[4], const vec3& up,
                std::vector<GroundPoint>& out);
    // Gives up the cell's drawable and data; false (and nothing done) while its job runs. The
    // cell itself is its map entry's to delete.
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
    base::Ref<DensityMap> m_densityMap;
    std::map<Point, std::unique_ptr<FoliageCell>> m_cells;
    size_t m_cellLimit = NO_CELL_LIMIT;

private:
    // Keeps the limit's count of the keys, those whose cells lie nearest the point, in order.
    void keepNearest(const vec3& point, std::vector<Point>& keys) const;
    void buildCell(FoliageCell* cell);
    // Gives the cell's upper parts a drawable of their own where both the cell and the
    // material have them; else the cell's one drawable draws the whole mesh.
    void splitCell(FoliageCell* cell);
    // Takes a drawable off the node if it is on it.
    void hide(base::DrawableMesh* drawable);
    // Takes the cell's drawables off the node and ends them.
    void dropDrawables(FoliageCell* cell);

    std::unique_ptr<base::Material> m_upperMaterial;
};

// Grass: one bent, textured card per point, cut where its texture coordinate t is UPPER_T into
// an upper part (t from 0 at its top) and a lower part down to the ground (t = 1), each part a
// quad of its own four vertices trimmed to the sprite's cover: eight vertices a point, the
// upper parts' indices first.
class GrassLayer : public FoliageLayer {
public:
    // The part of the sprite where a sample can pass grass.glsl's alpha test (alpha at least
    // one half) at some mip level: above t = top, and beyond a part's s range, every sample
    // is discarded, so the cards leave that out. The texture coordinates of what is left are
    // those of the whole card.
    struct SpriteCover {
        float top = 0;
        float upperLeft = 0, upperRight = 1; // s range of the upper parts
        float lowerLeft = 0, lowerRight = 1; // of the lower parts
        bool operator==(const SpriteCover&) const = default;
    };
    // One mip level's alpha, row 0 at t = 0.
    struct AlphaLevel {
        int width = 0, height = 0;
        std::vector<unsigned char> alpha;
    };

    // A point's card: its vertices (position, normal, texture coordinate) and 32-bit indices.
    static constexpr size_t VERTICES_PER_POINT = 8;
    static constexpr size_t FLOATS_PER_VERTEX = 8;
    static constexpr size_t INDICES_PER_POINT = 12;
    static constexpr size_t BYTES_PER_POINT =
        VERTICES_PER_POINT * FLOATS_PER_VERTEX * sizeof(float) + INDICES_PER_POINT * sizeof(uint32_t);

    GrassLayer(float cellSize, float range);
    ~GrassLayer() override;

    FoliageCellData generateCell(const Point& key) override;
    void releaseCell(FoliageCell* cell) override;
    bool ownsMeshes() const override { return true; }
    // Each byte twice: the mesh's buffers and their GL copies.
    size_t getMostCellBytes() const override {
        return 2 * BYTES_PER_POINT * static_cast<size_t>(getMostPoints());
    }
    // Grass casts no shadow: its cells go to a queue the shadow pass of data/compositor.xml
    // (queues 0 to 8) leaves out. The terrain shares it, so that the scene pass draws the
    // objects first, then the grass (near first), then the ground it hides.
    static constexpr int QUEUE = 9;
    int getQueue() const override { return QUEUE; }
    // Also reads the cover of the material's "diffusemap" (the whole card without one), and
    // has a mipmapped sprite minified from its nearest level (GL_LINEAR_MIPMAP_NEAREST): half
    // the texel fetches of blending two levels, for every grass fragment. The cover holds for
    // that too, as it is found at each level alone.
    void setMaterial(base::Material* material) override;

    void setSpriteSize(float width, float height) { m_spriteSize = vec2(width, height); }
    // Where grass.glsl begins to blend a blade into the ground beneath it.
    static constexpr float UPPER_T = 0.55f;
    // Scales each blade by min + (max − min) × the map's value at it.
    void setScaleMap(DensityMap* map, float min, float max);
    // Cells made with another cover are made again.
    void setCover(const SpriteCover& cover);
    SpriteCover getCover() const;

    // The cover of a sprite's mip levels (level 0 first) under bilinear filtering with
    // repeat wrap; a sample within 1/64 texel of an edge, which the far edge's texels reach
    // there at below half weight, is left out. No level: the whole card.
    static SpriteCover findCover(const std::vector<AlphaLevel>& levels);
    // The alpha of every mip level of a 2D texture, read back from GL; none for another kind.
    static std::vector<AlphaLevel> readAlpha(const base::Texture& texture);

private:
    // The sprite's minifying filter; the binding of GL_TEXTURE_2D is kept.
    static void sampleNearestLevel(const base::Texture& sprite);

    vec2 m_spriteSize{1, 1};
    base::Ref<DensityMap> m_scaleMap;
    RangeT m_scaleMapRange{0.0f};
    mutable std::mutex m_coverLock; // the workers read the cover
    SpriteCover m_cover;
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
