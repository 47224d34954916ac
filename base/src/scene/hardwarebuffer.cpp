/*
 * Describes how attributes lie within a vertex and manages the GL buffers that hold vertex or
 * index data. A format is a list of attributes from which the stride is derived. A buffer keeps a
 * CPU pointer and, after create(), a GL object as well: data set earlier is uploaded by create(),
 * data set later is uploaded at once. bind() works in both states and returns the base address for
 * attribute pointers. Buffers are reference counted, and the last release() gives up the GL object
 * and any owned data.
 */
#include <base/hardwarebuffer.h>
#include <base/opengl.h>

#include <cstring>

namespace base {

namespace {

struct FormatInfo {
    int size;
    int components;
    GLenum type;
};

// Indexed by format number, so the order of the rows must match the format constants. Row 0 also
// answers for numbers out of range, and its zero components make Drawable::bindVertexBuffer() skip
// the attribute.
const FormatInfo attributeFormats[] = {
    {0, 0, 0},
    {4, 1, GL_FLOAT},
    {8, 2, GL_FLOAT},
    {12, 3, GL_FLOAT},
    {16, 4, GL_FLOAT},
    {2, 1, GL_SHORT},
    {4, 2, GL_SHORT},
    {6, 3, GL_SHORT},
    {8, 4, GL_SHORT},
    {4, 1, GL_INT},
    {8, 2, GL_INT},
    {12, 3, GL_INT},
    {16, 4, GL_INT},
    {1, 1, GL_UNSIGNED_BYTE},
    {2, 2, GL_UNSIGNED_BYTE},
    {3, 3, GL_UNSIGNED_BYTE},
    {4, 4, GL_UNSIGNED_BYTE},
    {4, 4, GL_UNSIGNED_BYTE},
    {3, 3, GL_UNSIGNED_BYTE},
};
constexpr int FORMAT_COUNT = sizeof(attributeFormats) / sizeof(attributeFormats[0]);

const FormatInfo& formatInfo(int f) {
    return attributeFormats[f > 0 && f < FORMAT_COUNT ? f : 0];
}

const GLenum usages[] = {GL_STATIC_DRAW,  GL_STATIC_READ, GL_STATIC_COPY, GL_DYNAMIC_DRAW, GL_DYNAMIC_READ,
                         GL_DYNAMIC_COPY, GL_STREAM_DRAW, GL_STREAM_READ, GL_STREAM_COPY};

const VertexAttribute emptyAttribute;

} // namespace

int VertexFormat::getFormatSize(int format) {
    return formatInfo(format).size;
}
int VertexFormat::getFormatComponents(int format) {
    return formatInfo(format).components;
}
unsigned VertexFormat::getFormatGLType(int format) {
    return formatInfo(format).type;
}

// The stride is the furthest end of an attribute, not the sum of the sizes, so list order and gaps
// don't matter. Offsets 0 and 12 with sizes 12 and 8 give 20.
void VertexFormat::updateStride() {
    m_stride = 0;
    for (const VertexAttribute& a : m_attributes) {
        const uint64_t end = a.offset + getFormatSize(a.format);
        if (end > m_stride) m_stride = static_cast<uint32_t>(end);
    }
}

// The returned reference points into the vector, so adding another attribute may invalidate it.
// Changing the offset or format through it does not update the stride.
VertexAttribute& VertexFormat::addAttribute(int semantic, int format, uint64_t offset, const char* name,
                                            int divisor) {
    VertexAttribute a;
    a.offset = offset;
    a.semantic = semantic;
    a.format = format;
    a.name = name;
    a.divisor = divisor;
    m_attributes.push_back(a);
    updateStride();
    return m_attributes.back();
}

// The current stride is the end of the furthest attribute: after a single 12-byte attribute at 0,
// the next one lands at offset 12.
VertexAttribute& VertexFormat::appendAttribute(int semantic, int format, const char* name, int divisor) {
    return addAttribute(semantic, format, m_stride, name, divisor);
}

VertexAttribute& VertexFormat::getAttribute(int i) {
    // Callers may write to what they get; the shared empty one is reset each time.
    static VertexAttribute empty;
    if (i >= 0 && i < getAttributeCount()) return m_attributes[i];
    empty = VertexAttribute();
    return empty;
}

const VertexAttribute& VertexFormat::getAttribute(int i) const {
    return i >= 0 && i < getAttributeCount() ? m_attributes[i] : emptyAttribute;
}

// n counts matches from 0, so n = 1 finds the second attribute with this semantic. It is
// decremented only on a match, because && skips it otherwise.
const VertexAttribute& VertexFormat::findAttribute(int semantic, int n) const {
    for (const VertexAttribute& a : m_attributes)
        if (a.semantic == semantic && n-- == 0) return a;
    return emptyAttribute;
}

int VertexFormat::countAttributes(int semantic) const {
    int count = 0;
    for (const VertexAttribute& a : m_attributes) count += a.semantic == semantic;
    return count;
}

// Compacting closes the holes. With sizes 12, 12 and 8 at offsets 0, 12 and 24, removing the
// middle one moves the last to 12 and the stride drops from 32 to 20. Without it the kept offsets
// stay as they are.
int VertexFormat::removeAttributes(int semantic, bool compact) {
    std::vector<VertexAttribute> kept;
    int removed = 0;
    for (const VertexAttribute& a : m_attributes) {
        if (a.semantic == semantic) {
            ++removed;
            continue;
        }
        VertexAttribute k = a;
        if (compact) {
            // Only removed attributes that stood before this one in the vertex move it.
            uint64_t before = 0;
            for (const VertexAttribute& r : m_attributes)
                if (r.semantic == semantic && r.offset < a.offset) before += getFormatSize(r.format);
            // Where attributes overlap, the removed bytes can exceed the offset, and the unsigned
            // subtraction would wrap.
            k.offset = a.offset >= before ? a.offset - before : 0;
        }
        kept.push_back(k);
    }
    m_attributes = std::move(kept);
    updateStride();
    return removed;
}

// Old offsets are ignored and list order decides: sizes 12, 4 and 8 get offsets 0, 12 and 16, and
// a stride of 24.
uint32_t VertexFormat::packOffsets() {
    uint64_t offset = 0;
    for (VertexAttribute& a : m_attributes) {
        a.offset = offset;
        offset += getFormatSize(a.format);
    }
    m_stride = static_cast<uint32_t>(offset);
    return m_stride;
}

// Order counts, so the same attributes listed differently compare unequal. Names take no part in
// the comparison.
bool VertexFormat::operator==(const VertexFormat& o) const {
    if (m_attributes.size() != o.m_attributes.size()) return false;
    for (size_t i = 0; i < m_attributes.size(); ++i) {
        const VertexAttribute &a = m_attributes[i], &b = o.m_attributes[i];
        if (a.offset != b.offset || a.semantic != b.semantic || a.divisor != b.divisor ||
            a.format != b.format)
            return false;
    }
    return true;
}

HardwareBuffer::HardwareBuffer(unsigned target, int usage) : m_target(target), m_usage(usage) {}

HardwareBuffer::HardwareBuffer(int indexType)
    : m_target(GL_ELEMENT_ARRAY_BUFFER), m_usage(0), m_indexType(static_cast<int8_t>(indexType)) {}

HardwareBuffer::HardwareBuffer(int usage, bool) : m_target(0), m_usage(usage) {}

HardwareBuffer* HardwareBuffer::addRef() {
    ++m_refCount;
    return this;
}

// The object itself is not deleted, only its GL buffer and its data.
int HardwareBuffer::release() {
    if (--m_refCount == 0) {
        deleteBuffer();
        freeData();
    }
    return m_refCount;
}

void HardwareBuffer::create() {
    if (isCreated()) return;
    glGenBuffers(1, &m_id);
    if (m_data) upload();
}

void HardwareBuffer::upload() {
    if (!isCreated()) return;
    glBindBuffer(m_target, m_id);
    // A usage outside 0 to 8 falls back to GL_STATIC_DRAW. A null m_data makes GL reserve the size
    // without filling it.
    glBufferData(m_target, static_cast<GLsizeiptr>(m_size), m_data,
                 usages[m_usage >= 0 && m_usage < 9 ? m_usage : 0]);
    glBindBuffer(m_target, 0);
    checkGLErrors();
}

void* HardwareBuffer::bind() {
    if (isCreated()) {
        glBindBuffer(m_target, m_id);
        return nullptr;
    }
    // With no buffer bound to the target, GL reads attribute pointers as addresses in client
    // memory, which is why the data pointer is returned.
    glBindBuffer(m_target, 0);
    return m_data;
}

void HardwareBuffer::deleteBuffer() {
    if (!isCreated()) return;
    glDeleteBuffers(1, &m_id);
    m_id = NONE;
}

// Index types 0, 1 and 2 are 8, 16 and 32 bits wide; a result of 0 means the buffer has no valid
// index type.
unsigned HardwareBuffer::getIndexType() const {
    static const GLenum types[] = {GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_UNSIGNED_INT};
    return m_indexType >= 0 && m_indexType < 3 ? types[m_indexType] : 0;
}

void HardwareBuffer::freeData() {
    if (m_ownsData) delete[] m_data;
    m_data = nullptr;
    m_ownsData = false;
}

// The old block is released first, so data must not point into a block this buffer owns. With owns
// set, the new one is later freed by delete[]; otherwise the caller must keep it alive while
// create() or bind() may still use it.
void HardwareBuffer::setData(const void* data, size_t size, bool owns) {
    freeData();
    m_data = static_cast<unsigned char*>(const_cast<void*>(data));
    m_size = size;
    m_ownsData = owns;
    upload();
}

void HardwareBuffer::setData(const uint16_t* indices, size_t count, bool owns) {
    // The cast picks the byte-sized overload, without which this call would recurse. Six indices
    // become 12 bytes.
    setData(static_cast<const void*>(indices), count * sizeof(uint16_t), owns);
}

// Null data still reserves the block, with its contents left uninitialised.
void HardwareBuffer::copyData(const void* data, size_t size) {
    freeData();
    m_data = new unsigned char[size];
    m_size = size;
    m_ownsData = true;
    if (data) memcpy(m_data, data, size);
    upload();
}

HardwareVertexBuffer::HardwareVertexBuffer(int usage)
    : HardwareBuffer(static_cast<unsigned>(GL_ARRAY_BUFFER), usage) {}

void HardwareVertexBuffer::setData(const void* data, size_t vertexCount, size_t vertexSize, bool owns) {
    // The base class counts in bytes: 100 vertices of 32 bytes are passed on as 3200.
    HardwareBuffer::setData(data, vertexCount * vertexSize, owns);
    m_vertexCount = vertexCount;
    m_vertexSize = vertexSize;
}

void HardwareVertexBuffer::copyData(const void* data, size_t vertexCount, size_t vertexSize) {
    HardwareBuffer::copyData(data, vertexCount * vertexSize);
    m_vertexCount = vertexCount;
    m_vertexSize = vertexSize;
}

} // namespace base
