#pragma once

// A continuous level-of-detail surface over a height function: a quadtree of patches of n × n
// vertices on one square of the ground plane (x–z, height y). Leaves split when their
// geometric error on screen passes a threshold in pixels and merge back when their parent's
// falls below it; neighbouring leaves stay within three levels, and finer edges are stitched
// to a coarser neighbour's vertex spacing. The landscape keeps each patch's CPU arrays and
// reports their creation, change and destruction through three delegates.
//
// Sides of a patch: 0 minimum x, 1 maximum x, 2 minimum z, 3 maximum z. Corners: 0 minimum,
// 1 +x, 2 +z, 3 +x+z. Child i covers the quarter holding corner i.

#include <base/bounds.h>
#include <base/delegate.h>
#include <base/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace base {
class Camera;
}

class Landscape;

// A patch's arrays as the renderer sees them. Vertices are 10 floats: position, normal, the
// normal and the height the vertex takes at the coarser level.
struct PatchGeometry {
    static constexpr int floatsPerVertex = 10;
    uint64_t vertexCount = 0;
    uint64_t indexCount = 0;
    std::vector<float> vertices;
    std::vector<uint16_t> indices; // one triangle strip
    BoundingBox* bounds = nullptr;
    float morph = 0;          // 1 − the patch's lod at the last evaluation
    void* userData = nullptr; // the renderer's, not owned here
};

using HeightFunction = Delegate<float(const vec3&)>;
using GeometryCallback = Delegate<void(PatchGeometry*)>;

struct LandscapeStats {
    uint32_t patches = 0;
    uint32_t visible = 0;
    int triangles = 0;
    uint32_t splitQueue = 0;
    uint32_t mergeQueue = 0;
};

class Patch {
public:
    explicit Patch(Landscape* landscape);
    Patch(Patch* parent, int index);
    ~Patch();
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    static int opposite(int side) { return side ^ 1; }

    // Quadtree (landscape.cpp).
    int split();
    int merge();
    int balanceNeighbours();
    void link(Patch* p, int side);
    void unlink(int side);
    void updateEdgeDepths();
    void updateLod(const base::Camera& camera);
    float getScreenError(const base::Camera& camera) const;
    void collectVisible(const base::Camera& camera, int mask, std::vector<PatchGeometry*>& out);
    float getHeight(float x, float z, vec3* normal) const;
    Patch* castRay(const vec3& origin, float radius, const vec3& direction, float& t, vec3& normal);
    bool intersectTriangles(const vec3& origin, const vec3& direction, float& t, vec3& normal) const;
    bool sweepSphere(const vec3& origin, float radius, const vec3& direction, float& t, vec3& normal) const;
    bool getTriangle(int i, float morph, vec3& a, vec3& b, vec3& c) const;
    void forEach(const GeometryCallback& callback);
    int countPatches() const;
    void print() const;

    // Geometry (patch.cpp).
    void buildGeometry();
    void buildIndices();
    void markEdgeDirty(int side);
    void markAllEdgesDirty();
    void updateStitching();
    void stitchEdge(int side);
    int getLevelsToNeighbour(int side) const;
    void updateRegion(const BoundingBox& box, bool normals);

    // The k-th (0 or 1) of the two children along a side.
    Patch* getChild(int side, int k) const;
    Patch* getChild(int i) const { return m_children[i].get(); }
    PatchGeometry* getGeometry() { return &m_geometry; }
    const PatchGeometry* getGeometry() const { return &m_geometry; }
    Patch* getParent() const { return m_parent; }
    Patch* getAdjacent(int side) const { return m_adjacent[side]; }
    int getDepth() const { return m_depth; }
    bool isSplit() const { return m_split; }
    float getLod() const { return m_lod; }
    float getError() const { return m_error; }
    const vec3& getCorner(int i) const { return m_corners[i]; }
    const BoundingBox& getBounds() const { return m_bounds; }
    int getEdgeDepth(int side) const { return m_edgeDepth[side]; }
    unsigned getDirtyEdges() const { return m_dirtyEdges; }
    // This patch's index among its parent's children; -1 for the root.
    int getIndex() const;

private:
    void computeNormals(int i0, int j0, int i1, int j1);
    void computeMorphTargets(int i0, int j0, int i1, int j1, bool ownWhenNone);
    float heightAt(float x, float z) const;

    Landscape* m_landscape;
    BoundingBox m_bounds;
    Patch* m_adjacent[4] = {};
    std::unique_ptr<Patch> m_children[4];
    Patch* m_parent = nullptr;
    int m_depth = 0;
    float m_lod = 0;
    bool m_split = false;
    float m_error = 0;
    vec3 m_corners[4];
    uint8_t m_dirtyEdges = 0;
    uint8_t m_edgeDepth[4] = {};
    PatchGeometry m_geometry;
};

class Landscape {
public:
    Landscape(float size, const vec3& origin);
    ~Landscape();
    Landscape(const Landscape&) = delete;
    Landscape& operator=(const Landscape&) = delete;

    // The first call also builds the root patch; later calls only replace the function.
    void setHeightFunction(const HeightFunction& function);
    void setGeometryCallbacks(const GeometryCallback& create, const GeometryCallback& destroy,
                              const GeometryCallback& update);
    void setLimits(int minDepth, int maxDepth, int limit);
    void setErrorThreshold(float pixels) { m_errorThreshold = pixels; }

    // One level-of-detail step: the splits and merges the last step queued, then a new
    // evaluation and the restitching of changed edges.
    void update(const base::Camera& camera);
    // The leaves in the camera's frustum.
    int collectVisible(const base::Camera& camera);
    const std::vector<PatchGeometry*>& getVisibleGeometry() const { return m_visible; }

    // A ray (radius 0) or a swept sphere; t is the largest distance accepted and the hit's.
    bool castRay(const vec3& origin, float radius, const vec3& direction, float& t, vec3& normal);
    bool castRay(const vec3& origin, const vec3& direction, float& t, vec3& normal) {
        return castRay(origin, 0, direction, t, normal);
    }
    bool intersectSegment(const vec3& start, const vec3& end, vec3& hit, vec3& normal);

    float getHeight(const vec3& point, bool fromFunction);
    float getHeight(float x, float z, bool fromFunction);
    float getHeight(float x, float z, vec3& normal, bool fromFunction);
    void updateRegion(const BoundingBox& box, bool normals);
    void setNeighbour(Landscape* other, int side);
    int forEachPatch(const GeometryCallback& callback);
    void getStats(LandscapeStats& stats);
    bool selectPatch(const vec3& origin, const vec3& direction);
    PatchGeometry* getSelectedGeometry();
    void printSelectedPatch();

    Patch* getRoot() const { return m_root.get(); }
    unsigned getGridSize() const { return m_gridSize; }
    unsigned getMinDepth() const { return m_minDepth; }
    unsigned getMaxDepth() const { return m_maxDepth; }
    unsigned getMaxDepthDifference() const { return m_maxDepthDifference; }
    float getErrorThreshold() const { return m_errorThreshold; }
    size_t getSplitQueueSize() const { return m_splitQueue.size(); }
    size_t getMergeQueueSize() const { return m_mergeQueue.size(); }

    static float zeroHeight(const vec3&) { return 0; }

private:
    friend class Patch;

    vec3 m_origin;
    float m_size;
    HeightFunction m_heightFunction;
    GeometryCallback m_createGeometry;
    GeometryCallback m_destroyGeometry;
    GeometryCallback m_updateGeometry;
    unsigned m_minDepth = 0;
    unsigned m_maxDepth = 32;
    unsigned m_limit = 1000000; // stored only
    unsigned m_gridSize = 9;
    unsigned m_maxDepthDifference = 3;
    float m_errorThreshold = 8.0f;
    std::unique_ptr<Patch> m_root;
    std::vector<PatchGeometry*> m_visible;
    std::vector<Patch*> m_dirty; // entries may be null
    std::vector<Patch*> m_splitQueue;
    std::vector<Patch*> m_mergeQueue;
    Patch* m_selected = nullptr;
};
