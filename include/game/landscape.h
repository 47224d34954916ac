#pragma once

// A continuous level-of-detail surface over a height function: a quadtree of patches of n × n
// vertices on one square of the ground plane (x–z, height y). Leaves split when their
// geometric error on screen passes a threshold in pixels and merge back when their parent's
// falls below it; neighbouring leaves stay within three levels, and finer edges are stitched
// to a coarser neighbour's vertex spacing. The landscape keeps each patch's CPU arrays and
// reports their creation, change and destruction through three delegates. The patches
// themselves are in patch.h.

#include <game/patch.h>

#include <base/delegate.h>
#include <base/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace base {
class Camera;
}

using HeightFunction = Delegate<float(const vec3&)>;

struct LandscapeStats {
    uint32_t patches = 0;
    uint32_t visible = 0;
    int triangles = 0;
    uint32_t splitQueue = 0;
    uint32_t mergeQueue = 0;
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
    // The square covered: from the origin, size along x and z.
    const vec3& getOrigin() const { return m_origin; }
    float getSize() const { return m_size; }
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
