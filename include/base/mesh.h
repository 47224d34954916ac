#pragma once

// Reference-counted geometry: a vertex buffer, an optional skin buffer (per vertex the
// bone weights, then the skin group indices), an optional index buffer and the names of
// the bones the skin groups stand for.

#include <base/bounds.h>
#include <base/hardwarebuffer.h>
#include <base/ref.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace base {

class Mesh {
public:
    enum Primitive { TRIANGLES, QUADS, LINES, POINTS, TRIANGLE_STRIP, LINE_STRIP };
    // Attribute offset of a vertex format without that attribute.
    static constexpr uint64_t NO_ATTRIBUTE = 0xFFFFFFFFu;

    Mesh() = default;
    // Shares the other mesh's buffers, attribute offsets and skin groups; the count starts
    // at 0 and the box is zero.
    Mesh(const Mesh& m);
    // Takes the other mesh's buffers and skin groups, leaving it none.
    Mesh(Mesh&& m) noexcept;
    Mesh& operator=(const Mesh&) = delete;
    // Releases the buffers; buffers are heap objects, and one whose count drops to 0 here
    // is deleted.
    ~Mesh();

    Mesh* addRef() {
        ++m_count;
        return this;
    }
    // Destroys the mesh when the count reaches exactly 0; returns the remaining count.
    int release();
    int getRefCount() const { return m_count; }

    void setPrimitive(int p) { m_primitive = static_cast<uint8_t>(p); }
    int getPrimitive() const { return m_primitive; }

    // Each setter takes a reference on the new buffer and gives up the old one. The vertex
    // buffer also sets the position, normal and tangent offsets from its format.
    void setVertexBuffer(HardwareVertexBuffer* buffer);
    void setSkinBuffer(HardwareVertexBuffer* buffer);
    void setIndexBuffer(HardwareBuffer* buffer);
    HardwareVertexBuffer* getVertexBuffer() const { return m_vertexBuffer.get(); }
    HardwareVertexBuffer* getSkinBuffer() const { return m_skinBuffer.get(); }
    HardwareBuffer* getIndexBuffer() const { return m_indexBuffer.get(); }
    int getVertexCount() const;
    int getIndexCount() const;

    // Offsets in floats within a vertex, NO_ATTRIBUTE when missing.
    uint64_t getPositionOffset() const { return m_positionOffset; }
    uint64_t getNormalOffset() const { return m_normalOffset; }
    uint64_t getTangentOffset() const { return m_tangentOffset; }

    void initSkin(int groupCount, int weightsPerVertex);
    // Ignored for an index outside the groups.
    void setSkinGroup(int index, const char* name);
    // Null for an index outside the groups or a group without a name.
    const char* getSkinGroup(int index) const;
    int getSkinGroupCount() const { return m_skinGroupCount; }
    int getWeightsPerVertex() const { return m_weightsPerVertex; }

    // Three floats in the vertex buffer's CPU data; null for a vertex outside the buffer,
    // without CPU data or without that attribute.
    float* getPosition(int vertex) const;
    float* getNormal(int vertex) const;
    // Through the index buffer (in order without one); null for an index outside it.
    float* getIndexedPosition(int i) const;
    float* getIndexedNormal(int i) const;

    // Recomputes the box from the positions; the empty box without any.
    const BoundingBox& updateBounds();
    BoundingBox& getBounds() { return m_bounds; }
    const BoundingBox& getBounds() const { return m_bounds; }

private:
    float* attribute(int vertex, uint64_t offset) const;
    int vertexAt(int i) const;
    void updateOffsets();

    int m_count = 0;
    uint8_t m_primitive = TRIANGLES;
    BoundingBox m_bounds;
    Ref<HardwareVertexBuffer> m_vertexBuffer;
    Ref<HardwareVertexBuffer> m_skinBuffer;
    Ref<HardwareBuffer> m_indexBuffer;
    uint64_t m_positionOffset = NO_ATTRIBUTE;
    uint64_t m_normalOffset = NO_ATTRIBUTE;
    uint64_t m_tangentOffset = NO_ATTRIBUTE;
    int m_skinGroupCount = 0;
    int m_weightsPerVertex = 0;
    std::vector<std::unique_ptr<char[]>> m_skinGroups;
};

} // namespace base
