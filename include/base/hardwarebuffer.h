#pragma once

#include <base/ref.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace base {

// One attribute of a vertex layout.
struct VertexAttribute {
    enum Semantic { POSITION, NORMAL, TEXCOORD, COLOUR, TANGENT, INDICES, WEIGHTS, CUSTOM };
    enum Format {
        FLOAT1 = 1,
        FLOAT2,
        FLOAT3,
        FLOAT4,
        SHORT1,
        SHORT2,
        SHORT3,
        SHORT4,
        INT1,
        INT2,
        INT3,
        INT4,
        UBYTE1,
        UBYTE2,
        UBYTE3,
        UBYTE4,
        UBYTE4_NORM, // bound normalised
        UBYTE3_NORM, // bound normalised
    };

    uint64_t offset = 0;
    int semantic = 0;
    int format = 0;             // 0: no attribute
    const char* name = nullptr; // custom attributes; not copied
    int divisor = 0;            // instancing divisor; 0 per vertex
};

// A vertex layout: attributes with their offsets, and the stride.
class VertexFormat {
public:
    VertexAttribute& addAttribute(int semantic, int format, uint64_t offset, const char* name = nullptr,
                                  int divisor = 0);
    VertexAttribute& appendAttribute(int semantic, int format, const char* name = nullptr, int divisor = 0);
    int getAttributeCount() const { return static_cast<int>(m_attributes.size()); }
    uint32_t getStride() const { return m_stride; }
    // Out of range: an empty attribute (format 0).
    VertexAttribute& getAttribute(int i);
    const VertexAttribute& getAttribute(int i) const;
    const VertexAttribute& findAttribute(int semantic, int n = 0) const;
    int countAttributes(int semantic) const;
    int removeAttributes(int semantic, bool compact);
    uint32_t packOffsets();

    bool operator==(const VertexFormat& o) const;
    bool operator!=(const VertexFormat& o) const { return !(*this == o); }

    static int getFormatSize(int format);
    static int getFormatComponents(int format);
    static unsigned getFormatGLType(int format);

private:
    void updateStride();
    std::vector<VertexAttribute> m_attributes;
    uint32_t m_stride = 0;
};

// A reference-counted GL buffer object with the CPU copy that is uploaded to it. Without a GL
// buffer it works as a client-side array.
class HardwareBuffer {
public:
    enum IndexType { INDEX8, INDEX16, INDEX32 };

    explicit HardwareBuffer(int indexType); // an index buffer
    HardwareBuffer(int usage, bool flag);   // no target yet
    virtual ~HardwareBuffer() = default;    // vertex buffers are deleted through either type
    HardwareBuffer(const HardwareBuffer&) = delete;
    HardwareBuffer& operator=(const HardwareBuffer&) = delete;

    HardwareBuffer* addRef();
    // At 0 the GL buffer and owned data are freed; the object itself stays.
    int release();
    int getRefCount() const { return m_refCount; }

    bool isCreated() const { return m_id != NONE; }
    void create();
    void upload();
    // Binds the buffer to its target and returns null, or without a GL buffer binds 0 and
    // returns the CPU data.
    void* bind();
    void deleteBuffer();
    unsigned getIndexType() const;

    void freeData();
    void setData(const void* data, size_t size, bool owns);
    void setData(const uint16_t* indices, size_t count, bool owns);
    void copyData(const void* data, size_t size);

    unsigned getID() const { return m_id; }
    unsigned getTarget() const { return m_target; }
    int getUsage() const { return m_usage; }
    size_t getSize() const { return m_size; }
    void* getData() const { return m_data; }
    bool ownsData() const { return m_ownsData; }

    static constexpr unsigned NONE = ~0u;

protected:
    HardwareBuffer(unsigned target, int usage);

    int m_refCount = 0;
    unsigned m_id = NONE;
    unsigned m_target = 0;
    int m_usage = 0;
    uint64_t m_size = 0;
    unsigned char* m_data = nullptr;
    bool m_ownsData = false;
    int8_t m_indexType = 0;
};

// A holder gives up its reference and deletes the buffer when none is left.
template <>
struct RefTraits<HardwareBuffer> {
    static void addRef(HardwareBuffer* buffer) { buffer->addRef(); }
    static void release(HardwareBuffer* buffer) {
        if (buffer->release() <= 0) delete buffer;
    }
};

// A vertex buffer: a hardware buffer with its vertex layout and vertex count.
class HardwareVertexBuffer : public HardwareBuffer {
public:
    explicit HardwareVertexBuffer(int usage = 0);

    using HardwareBuffer::copyData;
    using HardwareBuffer::setData;
    void setData(const void* data, size_t vertexCount, size_t vertexSize, bool owns);
    void copyData(const void* data, size_t vertexCount, size_t vertexSize);
    size_t getCount() const { return m_vertexCount; }
    size_t getVertexSize() const { return m_vertexSize; }
    VertexFormat& getFormat() { return m_format; }
    const VertexFormat& getFormat() const { return m_format; }

private:
    VertexFormat m_format;
    uint64_t m_vertexCount = 0;
    uint64_t m_vertexSize = 0;
};

template <>
struct RefTraits<HardwareVertexBuffer> : RefTraits<HardwareBuffer> {};

} // namespace base
