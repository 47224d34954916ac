#pragma once

// A drawable of a mesh, optionally skinned by a skeleton and optionally instanced.

#include <base/drawable.h>

#include <memory>

namespace base {

class HardwareVertexBuffer;
class Mesh;
class Skeleton;

class DrawableMesh : public Drawable {
public:
    // With a mesh, its buffers are bound at once (the material first, for custom attributes).
    // The mesh is not owned and no reference is taken.
    explicit DrawableMesh(Mesh* mesh, Material* material = nullptr, int queue = 0);
    ~DrawableMesh() override;

    // Kept only for a mesh with skin groups, which then follow the skeleton's bones.
    void setSkeleton(Skeleton* skeleton);
    Skeleton* getSkeleton() const { return m_skeleton; }
    // Bone index per skin group; null without skeleton.
    const int* getBoneMap() const { return m_boneMap.get(); }
    Mesh* getMesh() const { return m_mesh; }

    // 0 or 1 draw once, 2 or more draw instanced.
    void setInstanceCount(int count) { m_instanceCount = count; }
    int getInstanceCount() const { return m_instanceCount; }
    // Per-instance attributes; a reference is held on the buffer.
    void setInstanceBuffer(HardwareVertexBuffer* buffer);
    HardwareVertexBuffer* getInstanceBuffer() const { return m_instanceBuffer; }
    // Of a mesh with indices drawn once: count indices from first (a count below 0 to the end).
    void setIndexRange(int first, int count) {
        m_firstIndex = first;
        m_indexCount = count;
    }

    void draw(RenderState& state) override;
    // The mesh's box under the transform.
    void updateBounds() override;
    // Drawn once: the box of the mesh's vertices under the transform, skinned as the shaders
    // skin them. False when instanced or without the vertices here.
    bool getDrawnBox(const Matrix& space, BoundingBox& box) const override;

private:
    void bindMesh();

    Mesh* m_mesh;
    Skeleton* m_skeleton = nullptr;
    std::unique_ptr<int[]> m_boneMap;
    int m_instanceCount = 1;
    HardwareVertexBuffer* m_instanceBuffer = nullptr; // counted reference
    int m_firstIndex = 0;
    int m_indexCount = -1;
};

} // namespace base
