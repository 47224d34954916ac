/*
 * Feeds a Mesh small hand-made vertex, index and skin buffers and checks what it derives from
 * them: attribute offsets, counts, positions, bounds and skin groups. The helpers build buffers on
 * the heap that nobody references yet; a mesh takes a reference when a buffer is set and gives it
 * up when the buffer is replaced or the mesh goes. An indexed read runs from the index buffer to a
 * vertex number and from there through the vertex format to the floats, and a step that leads
 * outside the data yields null.
 */
#include <base/hardwarebuffer.h>
#include <base/mesh.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using base::HardwareBuffer;
using base::HardwareVertexBuffer;
using base::Mesh;
using base::VertexAttribute;

namespace {

const uint64_t none = Mesh::NO_ATTRIBUTE;

// A heap vertex buffer of positions only (three floats each).
HardwareVertexBuffer* positions(const std::vector<vec3>& points) {
    // The buffer starts with no reference, so the mesh it is set on becomes its first holder.
    auto* b = new HardwareVertexBuffer;
    b->getFormat().appendAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3);
    b->copyData(points.data(), points.size(), sizeof(vec3));
    return b;
}

// A heap index buffer of the given type holding the values.
HardwareBuffer* indices(int type, const std::vector<uint32_t>& values) {
    // Indexed by the buffer type, which must therefore be 0, 1 or 2; other types have no entry
    // here.
    static const int sizes[] = {1, 2, 4};
    auto* b = new HardwareBuffer(type);
    std::vector<unsigned char> bytes(values.size() * sizes[type]);
    for (size_t i = 0; i < values.size(); ++i) {
        // Values too wide for the type lose their upper bits: 300 would be stored as 44 in an
        // 8-bit buffer. Callers pass values that fit.
        uint8_t v8 = static_cast<uint8_t>(values[i]);
        uint16_t v16 = static_cast<uint16_t>(values[i]);
        // Copying from a variable of the index's own width keeps the right bytes on machines of
        // either byte order.
        const void* src = type == 0   ? static_cast<const void*>(&v8)
                          : type == 1 ? static_cast<const void*>(&v16)
                                      : &values[i];
        std::memcpy(&bytes[i * sizes[type]], src, sizes[type]);
    }
    b->copyData(bytes.data(), bytes.size());
    return b;
}

// Reads three floats without a null check, so a pointer that may be null has to be tested first.
vec3 at(const float* p) {
    return vec3(p[0], p[1], p[2]);
}

} // namespace

// A mesh without buffers answers each query with zero or null instead of failing, and its box is a
// point at the origin until updateBounds runs.
TEST(Mesh, NewMesh) {
    Mesh m;
    EXPECT_EQ(m.getRefCount(), 0);
    EXPECT_EQ(m.getPrimitive(), Mesh::TRIANGLES);
    EXPECT_EQ(m.getBounds().min, vec3());
    EXPECT_EQ(m.getBounds().max, vec3());
    EXPECT_EQ(m.getVertexBuffer(), nullptr);
    EXPECT_EQ(m.getSkinBuffer(), nullptr);
    EXPECT_EQ(m.getIndexBuffer(), nullptr);
    EXPECT_EQ(m.getVertexCount(), 0);
    EXPECT_EQ(m.getIndexCount(), 0);
    EXPECT_EQ(m.getSkinGroupCount(), 0);
    EXPECT_EQ(m.getWeightsPerVertex(), 0);
    EXPECT_EQ(m.getPosition(0), nullptr);
    EXPECT_EQ(m.getIndexedNormal(0), nullptr);
    m.setPrimitive(Mesh::LINE_STRIP);
    // Compares with the bare number, so reordering the primitive constants shows up here.
    EXPECT_EQ(m.getPrimitive(), 5);
}

TEST(Mesh, AttributeOffsets) {
    struct Attr {
        int semantic, format;
    };
    struct Case {
        const char* name;
        std::vector<Attr> layout;
        uint64_t position, normal, tangent;
    };
    // Offsets count floats, not bytes. In "texcoord first" the texcoord takes floats 0 and 1, the
    // position 2 to 4, the tangent 5 to 8, and so the normal starts at 9. With two positions the
    // first one wins.
    const Case cases[] = {
        {"position, normal",
         {{VertexAttribute::POSITION, VertexAttribute::FLOAT3},
          {VertexAttribute::NORMAL, VertexAttribute::FLOAT3}},
         0,
         3,
         none},
        {"texcoord first",
         {{VertexAttribute::TEXCOORD, VertexAttribute::FLOAT2},
          {VertexAttribute::POSITION, VertexAttribute::FLOAT3},
          {VertexAttribute::TANGENT, VertexAttribute::FLOAT4},
          {VertexAttribute::NORMAL, VertexAttribute::FLOAT3}},
         2,
         9,
         5},
        {"first of two positions",
         {{VertexAttribute::POSITION, VertexAttribute::FLOAT3},
          {VertexAttribute::POSITION, VertexAttribute::FLOAT3}},
         0,
         none,
         none},
        {"normal only", {{VertexAttribute::NORMAL, VertexAttribute::FLOAT3}}, none, 0, none},
        {"empty", {}, none, none, none},
    };
    for (const Case& c : cases) {
        auto* b = new HardwareVertexBuffer;
        // The buffer gets a format but no data, so the offsets have to come from the layout alone.
        for (const Attr& a : c.layout) b->getFormat().appendAttribute(a.semantic, a.format);
        Mesh m;
        m.setVertexBuffer(b);
        EXPECT_EQ(m.getPositionOffset(), c.position) << c.name;
        EXPECT_EQ(m.getNormalOffset(), c.normal) << c.name;
        EXPECT_EQ(m.getTangentOffset(), c.tangent) << c.name;
    }
}

TEST(Mesh, IndexCounts) {
    struct Case {
        int type;
        size_t bytes;
        int count;
    };
    // The count is the byte size divided by the index width: 600 bytes make 600, 300 or 150
    // indices. A type that is none of the three has no width and counts as zero.
    const Case cases[] = {{HardwareBuffer::INDEX8, 600, 600},
                          {HardwareBuffer::INDEX16, 600, 300},
                          {HardwareBuffer::INDEX32, 600, 150},
                          {HardwareBuffer::INDEX16, 0, 0},
                          {7, 600, 0}};
    for (const Case& c : cases) {
        Mesh m;
        auto* b = new HardwareBuffer(c.type);
        // Just the size matters for the count, so no source data is given.
        b->copyData(nullptr, c.bytes);
        m.setIndexBuffer(b);
        EXPECT_EQ(m.getIndexCount(), c.count) << c.type << " " << c.bytes;
    }
    Mesh m;
    m.setIndexBuffer(nullptr);
    EXPECT_EQ(m.getIndexCount(), 0);
}

TEST(Mesh, IndexedPositions) {
    // The size is chosen so that vertex 70000 exists, which a 16-bit index can't reach. Each point
    // has its own x, so reading the wrong vertex shows.
    std::vector<vec3> points(70001);
    for (size_t i = 0; i < points.size(); ++i) points[i].set(float(i), -float(i), 1);
    struct Case {
        int type;
        std::vector<uint32_t> values;
    };
    // 200, 255 and 65535 would turn negative if read as signed. The 32-bit values would wrap if
    // cut to 16 bits: 70000 to 4464 and 65536 to 0.
    const Case cases[] = {
        {HardwareBuffer::INDEX8, {0, 200, 255}},
        {HardwareBuffer::INDEX16, {3, 65535, 7}},
        {HardwareBuffer::INDEX32, {70000, 0, 65536}},
    };
    for (const Case& c : cases) {
        Mesh m;
        m.setVertexBuffer(positions(points));
        m.setIndexBuffer(indices(c.type, c.values));
        ASSERT_EQ(m.getIndexCount(), 3);
        for (int i = 0; i < 3; ++i) {
            const float* p = m.getIndexedPosition(i);
            ASSERT_NE(p, nullptr) << c.type << " " << i;
            EXPECT_EQ(at(p), points[c.values[i]]) << c.type << " " << i;
        }
        // The valid range is 0 to count - 1; both neighbours of it give null.
        EXPECT_EQ(m.getIndexedPosition(3), nullptr);
        EXPECT_EQ(m.getIndexedPosition(-1), nullptr);
        // No normals in this layout.
        EXPECT_EQ(m.getIndexedNormal(0), nullptr);
    }
}

TEST(Mesh, AccessorsStayInsideTheBuffers) {
    Mesh m;
    m.setVertexBuffer(positions({{1, 2, 3}, {4, 5, 6}}));
    // Two checks apply to an indexed read: the place in the index buffer and the vertex it names.
    // Here all four places exist, but 2 and 60000 name no vertex of the two.
    m.setIndexBuffer(indices(HardwareBuffer::INDEX16, {1, 2, 0, 60000}));
    EXPECT_EQ(at(m.getPosition(1)), vec3(4, 5, 6));
    EXPECT_EQ(m.getPosition(2), nullptr);
    EXPECT_EQ(m.getPosition(-1), nullptr);
    EXPECT_EQ(at(m.getIndexedPosition(0)), vec3(4, 5, 6));
    EXPECT_EQ(m.getIndexedPosition(1), nullptr); // names vertex 2 of 2
    EXPECT_EQ(m.getIndexedPosition(3), nullptr);

    // A vertex count larger than the data: positions past the data are refused.
    static float data[6] = {};
    auto* lying = new HardwareVertexBuffer;
    lying->getFormat().appendAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3);
    // The first call sets the count and the 12-byte stride; the second changes the size but leaves
    // both standing. 24 bytes then hold vertices 0 and 1, although the count still says 10.
    lying->setData(data, 10, 12, false);      // 10 vertices
    lying->setData(data, sizeof data, false); // over 24 bytes
    Mesh bad;
    bad.setVertexBuffer(lying);
    EXPECT_EQ(bad.getVertexCount(), 10);
    EXPECT_NE(bad.getPosition(1), nullptr);
    EXPECT_EQ(bad.getPosition(2), nullptr);
    bad.updateBounds();
    // The box must come from the two vertices that are there. All their floats are zero, so
    // anything else in it was read from past the data.
    EXPECT_EQ(bad.getBounds().max, vec3(0, 0, 0));
}

TEST(Mesh, Bounds) {
    struct Case {
        const char* name;
        std::vector<vec3> points;
        bool hasPosition;
        vec3 min, max;
    };
    // An empty box is inverted, with min above max, so the first point added to it sets both
    // corners. The cases without usable positions have to end in this state.
    const vec3 big(1e37f, 1e37f, 1e37f);
    const Case cases[] = {
        {"two vertices", {{1, 2, 3}, {-1, 5, 0}}, true, {-1, 2, 0}, {1, 5, 3}},
        {"one vertex", {{7, -8, 9}}, true, {7, -8, 9}, {7, -8, 9}},
        {"no vertices", {}, true, big, -big},
        {"no position attribute", {{1, 2, 3}}, false, big, -big},
    };
    for (const Case& c : cases) {
        auto* b = new HardwareVertexBuffer;
        // The last case stores the same floats as normals. Bounds that simply took the first three
        // floats of a vertex would wrongly give a box at (1, 2, 3).
        b->getFormat().appendAttribute(c.hasPosition ? VertexAttribute::POSITION : VertexAttribute::NORMAL,
                                       VertexAttribute::FLOAT3);
        b->copyData(c.points.data(), c.points.size(), sizeof(vec3));
        Mesh m;
        m.setVertexBuffer(b);
        const BoundingBox& box = m.updateBounds();
        // The result is the mesh's own box and not a copy, so it changes with the next update.
        EXPECT_EQ(&box, &m.getBounds());
        EXPECT_EQ(box.min, c.min) << c.name;
        EXPECT_EQ(box.max, c.max) << c.name;
        if (!c.hasPosition) {
            EXPECT_EQ(m.getPosition(0), nullptr);
            EXPECT_EQ(m.getIndexedPosition(0), nullptr);
            EXPECT_NE(m.getNormal(0), nullptr);
        }
    }
    // Without a vertex buffer.
    Mesh m;
    EXPECT_EQ(m.updateBounds().min, big);
}

TEST(Mesh, PositionsAndNormalsInterleaved) {
    // position, normal, texcoord: 32 bytes per vertex.
    const float data[] = {1, 2, 3, 0, 1, 0, 0.5f, 0.5f, 4, 5, 6, 1, 0, 0, 1, 1};
    // The stride of 32 bytes is 8 floats, so vertex 1 starts at data[8] and its normal, 3 floats
    // further on, at data[11].
    auto* b = new HardwareVertexBuffer;
    b->getFormat().appendAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3);
    b->getFormat().appendAttribute(VertexAttribute::NORMAL, VertexAttribute::FLOAT3);
    b->getFormat().appendAttribute(VertexAttribute::TEXCOORD, VertexAttribute::FLOAT2);
    b->copyData(data, 2, 32);
    Mesh m;
    m.setVertexBuffer(b);
    EXPECT_EQ(at(m.getPosition(1)), vec3(4, 5, 6));
    EXPECT_EQ(at(m.getNormal(1)), vec3(1, 0, 0));
    EXPECT_EQ(at(m.getIndexedNormal(0)), vec3(0, 1, 0)); // no index buffer: in order
    m.updateBounds();
    EXPECT_EQ(m.getBounds().max, vec3(4, 5, 6));
}

TEST(Mesh, SkinGroups) {
    Mesh m;
    // Makes the groups without names; each reads as null until setSkinGroup names it.
    m.initSkin(2, 4);
    EXPECT_EQ(m.getSkinGroupCount(), 2);
    EXPECT_EQ(m.getWeightsPerVertex(), 4);
    EXPECT_EQ(m.getSkinGroup(0), nullptr);
    m.setSkinGroup(0, "root");
    m.setSkinGroup(1, "spine");
    // Naming a group again replaces the name. The two calls after it lie outside 0 to 1 and have
    // no effect.
    m.setSkinGroup(1, "chest");
    m.setSkinGroup(2, "past the end");
    m.setSkinGroup(-1, "before the start");
    EXPECT_STREQ(m.getSkinGroup(0), "root");
    EXPECT_STREQ(m.getSkinGroup(1), "chest");
    EXPECT_EQ(m.getSkinGroup(-1), nullptr);
    EXPECT_EQ(m.getSkinGroup(2), nullptr);
    // A second call drops the earlier groups and their names, and a negative count is taken as
    // zero.
    m.initSkin(-3, 1);
    EXPECT_EQ(m.getSkinGroupCount(), 0);
    EXPECT_EQ(m.getSkinGroup(0), nullptr);
}

TEST(Mesh, ReferenceCounts) {
    // A new mesh has a count of zero, so whoever makes it has to call addRef before release can
    // balance it. release returns the count that remains; once that is zero the pointer is dead.
    Mesh* m = new Mesh;
    EXPECT_EQ(m->addRef(), m);
    m->addRef();
    EXPECT_EQ(m->release(), 1);
    EXPECT_EQ(m->getRefCount(), 1);
    EXPECT_EQ(m->release(), 0); // destroyed; the sanitizer build checks nothing leaks
}

TEST(Mesh, BuffersAreShared) {
    HardwareVertexBuffer* vb = positions({{1, 2, 3}});
    vb->addRef(); // held by the test as well
    auto* skin = new HardwareVertexBuffer;
    HardwareBuffer* ib = indices(HardwareBuffer::INDEX16, {0, 0, 0});
    {
        Mesh m;
        m.setVertexBuffer(vb);
        m.setSkinBuffer(skin);
        m.setIndexBuffer(ib);
        m.initSkin(1, 1);
        m.setSkinGroup(0, "root");
        // One reference from the test and one from the mesh; the skin buffer has the mesh alone.
        EXPECT_EQ(vb->getRefCount(), 2);
        EXPECT_EQ(skin->getRefCount(), 1);

        // A copy shares the buffers and adds a reference to each, but starts its own count at
        // zero, since nobody holds the copy yet.
        Mesh copy(m);
        EXPECT_EQ(copy.getVertexBuffer(), vb);
        EXPECT_EQ(copy.getSkinBuffer(), skin);
        EXPECT_EQ(copy.getIndexBuffer(), ib);
        EXPECT_EQ(vb->getRefCount(), 3);
        EXPECT_EQ(ib->getRefCount(), 2);
        EXPECT_EQ(copy.getRefCount(), 0);
        EXPECT_EQ(copy.getPositionOffset(), 0u);
        EXPECT_STREQ(copy.getSkinGroup(0), "root");
        EXPECT_EQ(copy.getBounds().max, vec3());

        // A move hands the references over, so the count stays at three: the test, m and moved.
        // The source is left without buffers and must answer null.
        Mesh moved(std::move(copy));
        EXPECT_EQ(moved.getVertexBuffer(), vb);
        EXPECT_EQ(copy.getVertexBuffer(), nullptr);
        EXPECT_EQ(copy.getIndexBuffer(), nullptr);
        EXPECT_EQ(copy.getPosition(0), nullptr);
        EXPECT_EQ(vb->getRefCount(), 3);
        EXPECT_STREQ(moved.getSkinGroup(0), "root");
        EXPECT_EQ(at(moved.getIndexedPosition(2)), vec3(1, 2, 3));

        // Replacing a buffer gives up the old one.
        HardwareVertexBuffer* other = positions({{0, 0, 0}});
        moved.setVertexBuffer(other);
        EXPECT_EQ(vb->getRefCount(), 2);
        EXPECT_EQ(other->getRefCount(), 1);
        // The mesh holds the sole reference at this point. Giving up the old buffer before taking
        // the new one would bring the count to zero on the way.
        moved.setVertexBuffer(other); // the same buffer again survives
        EXPECT_EQ(other->getRefCount(), 1);
        EXPECT_EQ(at(moved.getPosition(0)), vec3(0, 0, 0));
    }
    // The meshes are gone; the test's reference keeps the vertex buffer.
    EXPECT_EQ(vb->getRefCount(), 1);
    EXPECT_EQ(at(static_cast<float*>(vb->getData())), vec3(1, 2, 3));
    vb->release();
    delete vb;
}
