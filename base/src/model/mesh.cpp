/*
 * Holds a mesh's vertex, skin and index buffers by reference count, along with its skin group
 * names, and gives access to single vertices. The buffers are shared between meshes, so each
 * setter and constructor must keep the counts balanced. Setting the vertex buffer also caches
 * where positions and normals lie in it, and the vertex getters and bounds rely on those cached
 * offsets. Indexed getters first turn an index position into a vertex number, then go through the
 * same checked access.
 */
#include <base/hardwarebuffer.h>
#include <base/mesh.h>
#include <base/opengl.h>

#include <cstring>

namespace base {

namespace {

template <class B>
B* takeRef(B* buffer) {
    if (buffer) buffer->addRef();
    return buffer;
}

template <class B>
void dropRef(B*& buffer) {
    // The buffer's release only counts down; whoever brings it to 0 must delete it, as here.
    if (buffer && buffer->release() <= 0) delete buffer;
    buffer = nullptr;
}

std::unique_ptr<char[]> copyName(const char* name) {
    if (!name) return nullptr;
    size_t n = std::strlen(name) + 1;
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), name, n);
    return copy;
}

// Bytes per index, 0 for an unknown index type.
int indexSize(const HardwareBuffer* b) {
    switch (b->getIndexType()) {
    case GL_UNSIGNED_BYTE: return 1;
    case GL_UNSIGNED_SHORT: return 2;
    case GL_UNSIGNED_INT: return 4;
    default: return 0;
    }
}

// An explicit vertex size takes precedence over the stride of the format; the latter is used when
// the size is 0.
size_t vertexStride(const HardwareVertexBuffer* b) {
    return b->getVertexSize() ? b->getVertexSize() : b->getFormat().getStride();
}

} // namespace

// The copy shares the buffers, taking a reference to each, but gets its own copies of the skin
// group names.
Mesh::Mesh(const Mesh& m)
    : m_primitive(m.m_primitive), m_vertexBuffer(takeRef(m.m_vertexBuffer)),
      m_skinBuffer(takeRef(m.m_skinBuffer)), m_indexBuffer(takeRef(m.m_indexBuffer)),
      m_positionOffset(m.m_positionOffset), m_normalOffset(m.m_normalOffset),
      m_tangentOffset(m.m_tangentOffset) {
    initSkin(m.m_skinGroupCount, m.m_weightsPerVertex);
    for (int i = 0; i < m_skinGroupCount; ++i) setSkinGroup(i, m.getSkinGroup(i));
}

// Takes over the references without changing the counts, so the source's pointers must be nulled
// or its destructor would drop them a second time. Its offsets and group count are reset to match
// its empty state.
Mesh::Mesh(Mesh&& m) noexcept
    : m_primitive(m.m_primitive), m_vertexBuffer(m.m_vertexBuffer), m_skinBuffer(m.m_skinBuffer),
      m_indexBuffer(m.m_indexBuffer), m_positionOffset(m.m_positionOffset), m_normalOffset(m.m_normalOffset),
      m_tangentOffset(m.m_tangentOffset), m_skinGroupCount(m.m_skinGroupCount),
      m_weightsPerVertex(m.m_weightsPerVertex), m_skinGroups(std::move(m.m_skinGroups)) {
    m.m_vertexBuffer = nullptr;
    m.m_skinBuffer = nullptr;
    m.m_indexBuffer = nullptr;
    m.updateOffsets();
    m.m_skinGroupCount = 0;
    m.m_weightsPerVertex = 0;
    m.m_skinGroups.clear();
}

Mesh::~Mesh() {
    dropRef(m_vertexBuffer);
    dropRef(m_skinBuffer);
    dropRef(m_indexBuffer);
}

// Deletes the mesh when the last reference goes, so the caller must not touch it after a return of
// 0.
int Mesh::release() {
    if (--m_count == 0) {
        delete this;
        return 0;
    }
    return m_count;
}

void Mesh::updateOffsets() {
    m_positionOffset = m_normalOffset = m_tangentOffset = NO_ATTRIBUTE;
    if (!m_vertexBuffer) return;
    const VertexFormat& f = m_vertexBuffer->getFormat();
    auto offset = [&](int semantic) {
        const VertexAttribute& a = f.findAttribute(semantic);
        // Offsets are kept in units of four bytes: a normal at byte 12 is stored as 3, and
        // attribute() multiplies it back. An attribute without a format counts as absent.
        return a.format ? a.offset / 4 : NO_ATTRIBUTE;
    };
    m_positionOffset = offset(VertexAttribute::POSITION);
    m_normalOffset = offset(VertexAttribute::NORMAL);
    m_tangentOffset = offset(VertexAttribute::TANGENT);
}

void Mesh::setVertexBuffer(HardwareVertexBuffer* buffer) {
    // The new reference is taken before the old one is dropped. If the same buffer is set again
    // with a count of 1, it goes to 2 and back to 1; the other order would delete it.
    takeRef(buffer);
    dropRef(m_vertexBuffer);
    m_vertexBuffer = buffer;
    updateOffsets();
}

void Mesh::setSkinBuffer(HardwareVertexBuffer* buffer) {
    takeRef(buffer);
    dropRef(m_skinBuffer);
    m_skinBuffer = buffer;
}

void Mesh::setIndexBuffer(HardwareBuffer* buffer) {
    takeRef(buffer);
    dropRef(m_indexBuffer);
    m_indexBuffer = buffer;
}

int Mesh::getVertexCount() const {
    return m_vertexBuffer ? static_cast<int>(m_vertexBuffer->getCount()) : 0;
}

int Mesh::getIndexCount() const {
    if (!m_indexBuffer) return 0;
    int size = indexSize(m_indexBuffer);
    // An unknown index type has size 0, which must not be divided by, and counts as no indices. A
    // 12-byte buffer of 16-bit indices holds 6.
    return size ? static_cast<int>(m_indexBuffer->getSize() / size) : 0;
}

void Mesh::initSkin(int groupCount, int weightsPerVertex) {
    if (groupCount < 0) groupCount = 0;
    m_skinGroups.clear();
    m_skinGroups.resize(groupCount);
    m_skinGroupCount = groupCount;
    m_weightsPerVertex = weightsPerVertex;
}

void Mesh::setSkinGroup(int index, const char* name) {
    if (index < 0 || index >= m_skinGroupCount) return;
    m_skinGroups[index] = copyName(name);
}

const char* Mesh::getSkinGroup(int index) const {
    if (index < 0 || index >= m_skinGroupCount) return nullptr;
    return m_skinGroups[index].get();
}

// Returns null unless three whole floats lie inside the buffer's data. With a stride of 32, vertex
// 2 at offset 3 starts at byte 64 + 12 = 76, so the buffer needs at least 88 bytes.
float* Mesh::attribute(int vertex, uint64_t offset) const {
    if (!m_vertexBuffer || offset == NO_ATTRIBUTE || !m_vertexBuffer->getData()) return nullptr;
    if (vertex < 0 || static_cast<size_t>(vertex) >= m_vertexBuffer->getCount()) return nullptr;
    size_t start = static_cast<size_t>(vertex) * vertexStride(m_vertexBuffer) + offset * 4;
    if (start + 3 * sizeof(float) > m_vertexBuffer->getSize()) return nullptr;
    return reinterpret_cast<float*>(static_cast<unsigned char*>(m_vertexBuffer->getData()) + start);
}

float* Mesh::getPosition(int vertex) const {
    return attribute(vertex, m_positionOffset);
}

float* Mesh::getNormal(int vertex) const {
    return attribute(vertex, m_normalOffset);
}

// Without an index buffer, positions are vertex numbers already. Failures give -1, which
// attribute() rejects, so the indexed getters return null.
int Mesh::vertexAt(int i) const {
    if (!m_indexBuffer) return i;
    if (i < 0 || i >= getIndexCount() || !m_indexBuffer->getData()) return -1;
    const unsigned char* data = static_cast<const unsigned char*>(m_indexBuffer->getData());
    switch (indexSize(m_indexBuffer)) {
    case 1: return data[i];
    case 2: {
        uint16_t v;
        std::memcpy(&v, data + 2 * static_cast<size_t>(i), 2);
        return v;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, data + 4 * static_cast<size_t>(i), 4);
        // A 32-bit index above the int range would turn negative in the cast, so it is mapped to
        // -1.
        return v > 0x7FFFFFFFu ? -1 : static_cast<int>(v);
    }
    }
}

float* Mesh::getIndexedPosition(int i) const {
    return getPosition(vertexAt(i));
}

float* Mesh::getIndexedNormal(int i) const {
    return getNormal(vertexAt(i));
}

const BoundingBox& Mesh::updateBounds() {
    m_bounds.invalidate();
    int count = getVertexCount();
    for (int i = 0; i < count; ++i) {
        const float* p = getPosition(i);
        // Later vertices lie further on in the buffer, so once one can't be read the rest can't
        // either. If the first fails, the box stays invalid.
        if (!p) break;
        m_bounds.include(vec3(p[0], p[1], p[2]));
    }
    return m_bounds;
}

} // namespace base
