#pragma once

// One node of the landscape's quadtree: its place in the tree and its neighbours, its level of
// detail, and its vertex grid with strip indices stitched to coarser neighbours.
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

using GeometryCallback = Delegate<void(PatchGeometry*)>;

class Patch {
public:
    explicit Patch(Landscape* landscape);
    Patch(Patch* parent, int index);
    ~Patch();
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    static int opposite(int side) { return side ^ 1; }

    // Quadtree.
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

    // Geometry.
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
