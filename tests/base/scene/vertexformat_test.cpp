/*
 * Checks the layout arithmetic of VertexFormat and the CPU side of the hardware buffers, with the
 * GL header used for constants only. Appending puts an attribute at the current end, adding takes
 * an explicit offset, and the stride follows the furthest end of the attributes in the list.
 * Removing and packing then move offsets, and the tests compare the resulting offsets and stride
 * with sums worked out by hand. The buffer test follows data through setData, copyData, addRef and
 * release to show when a buffer frees its data and when it merely lets go of it.
 */
#include <base/hardwarebuffer.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <vector>

using base::HardwareBuffer;
using base::HardwareVertexBuffer;
using base::VertexAttribute;
using base::VertexFormat;

namespace {

// Gathers the offsets in list order, so a whole layout compares as one vector.
std::vector<uint64_t> offsets(const VertexFormat& f) {
    std::vector<uint64_t> out;
    for (int i = 0; i < f.getAttributeCount(); ++i) out.push_back(f.getAttribute(i).offset);
    return out;
}

// The layout most tests start from: 12 + 12 + 8 bytes, so offsets 0, 12 and 24 and a stride of 32.
VertexFormat positionNormalTexCoord() {
    VertexFormat f;
    f.appendAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3);
    f.appendAttribute(VertexAttribute::NORMAL, VertexAttribute::FLOAT3);
    f.appendAttribute(VertexAttribute::TEXCOORD, VertexAttribute::FLOAT2);
    return f;
}

} // namespace

TEST(VertexFormat, FormatTable) {
    // The position of a row is the format code it describes, so rows must stay in code order.
    // Codes 17 and 18 repeat the answers of 16 and 15.
    struct Row {
        int size, components;
        unsigned type;
    };
    const Row rows[] = {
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
    for (int f = 0; f < 19; ++f) {
        EXPECT_EQ(VertexFormat::getFormatSize(f), rows[f].size) << f;
        EXPECT_EQ(VertexFormat::getFormatComponents(f), rows[f].components) << f;
        EXPECT_EQ(VertexFormat::getFormatGLType(f), rows[f].type) << f;
    }
    // 19 is the first code past the table. Codes outside it answer 0, and code 0 does the same.
    for (int bad : {-1, 19, 1000}) {
        EXPECT_EQ(VertexFormat::getFormatSize(bad), 0);
        EXPECT_EQ(VertexFormat::getFormatComponents(bad), 0);
        EXPECT_EQ(VertexFormat::getFormatGLType(bad), 0u);
    }
}

TEST(VertexFormat, OffsetsAndStrides) {
    const VertexFormat f = positionNormalTexCoord();
    EXPECT_EQ(offsets(f), (std::vector<uint64_t>{0, 12, 24}));
    EXPECT_EQ(f.getStride(), 32u);

    VertexFormat g;
    EXPECT_EQ(g.getStride(), 0u);
    g.appendAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3);
    // Position ends at 12, so the explicit offset 16 leaves a gap of 4 bytes; the stride becomes
    // 16 + 4 = 20.
    VertexAttribute& colour = g.addAttribute(VertexAttribute::COLOUR, VertexAttribute::UBYTE4_NORM, 16);
    EXPECT_EQ(colour.offset, 16u);
    EXPECT_EQ(g.getStride(), 20u);
    // A gap-free layout again, in list order.
    EXPECT_EQ(g.packOffsets(), 16u);
    EXPECT_EQ(offsets(g), (std::vector<uint64_t>{0, 12}));
    // An attribute placed before the others still makes the stride the furthest end.
    g.addAttribute(VertexAttribute::CUSTOM, VertexAttribute::FLOAT1, 0, "w");
    // The added float ends at 4, while colour still ends at 12 + 4 = 16.
    EXPECT_EQ(g.getStride(), 16u);
    // Unknown formats count with size 0.
    g.addAttribute(VertexAttribute::CUSTOM, 99, 40);
    EXPECT_EQ(g.getStride(), 40u);
}

TEST(VertexFormat, RemoveAttributes) {
    VertexFormat compact = positionNormalTexCoord();
    // With compacting, the 12 bytes of the normal close up: the texture coordinate moves from 24
    // to 12 and the stride falls from 32 to 20.
    EXPECT_EQ(compact.removeAttributes(VertexAttribute::NORMAL, true), 1);
    EXPECT_EQ(offsets(compact), (std::vector<uint64_t>{0, 12}));
    EXPECT_EQ(compact.getStride(), 20u);

    VertexFormat loose = positionNormalTexCoord();
    // Without compacting the hole stays, so existing vertex data still matches the offsets and the
    // stride.
    EXPECT_EQ(loose.removeAttributes(VertexAttribute::NORMAL, false), 1);
    EXPECT_EQ(offsets(loose), (std::vector<uint64_t>{0, 24}));
    EXPECT_EQ(loose.getStride(), 32u);

    // Only removed attributes standing before an attribute move it.
    VertexFormat two;
    two.appendAttribute(VertexAttribute::TANGENT, VertexAttribute::FLOAT4);
    two.appendAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3);
    two.appendAttribute(VertexAttribute::TANGENT, VertexAttribute::FLOAT4);
    two.appendAttribute(VertexAttribute::COLOUR, VertexAttribute::UBYTE4);
    // Before the call the offsets are 0, 16, 28 and 44. Position has one 16-byte tangent before it
    // and moves to 0; colour has two and moves from 44 to 12.
    EXPECT_EQ(two.removeAttributes(VertexAttribute::TANGENT, true), 2);
    EXPECT_EQ(offsets(two), (std::vector<uint64_t>{0, 12}));
    EXPECT_EQ(two.getStride(), 16u);
    EXPECT_EQ(two.removeAttributes(VertexAttribute::TANGENT, true), 0);
    two.removeAttributes(VertexAttribute::POSITION, true);
    two.removeAttributes(VertexAttribute::COLOUR, true);
    EXPECT_EQ(two.getStride(), 0u);
}

TEST(VertexFormat, LookupsAndComparison) {
    VertexFormat f = positionNormalTexCoord();
    f.appendAttribute(VertexAttribute::TEXCOORD, VertexAttribute::FLOAT2, nullptr, 1);
    EXPECT_EQ(f.countAttributes(VertexAttribute::TEXCOORD), 2);
    EXPECT_EQ(f.countAttributes(VertexAttribute::WEIGHTS), 0);
    // The second argument counts among attributes of the same semantic, so 1 means the second
    // texture coordinate, which starts where the first three attributes end.
    EXPECT_EQ(f.findAttribute(VertexAttribute::TEXCOORD, 1).offset, 32u);
    EXPECT_EQ(f.findAttribute(VertexAttribute::TEXCOORD, 1).divisor, 1);
    // A failed lookup returns an attribute with format 0, so callers test the format and need no
    // null check.
    EXPECT_EQ(f.findAttribute(VertexAttribute::TEXCOORD, 2).format, 0);
    EXPECT_EQ(f.findAttribute(VertexAttribute::WEIGHTS).format, 0);
    EXPECT_EQ(f.getAttribute(-1).format, 0);
    // Writing to the shared empty attribute does not leak into later lookups.
    f.getAttribute(10).format = 3;
    EXPECT_EQ(f.getAttribute(10).format, 0);
    const VertexFormat& constant = f;
    // Goes through the const overload, with an index one past the four attributes.
    EXPECT_EQ(constant.getAttribute(4).semantic, 0);

    VertexFormat same = f;
    EXPECT_TRUE(same == f);
    same.getAttribute(0).name = "renamed"; // names are not compared
    EXPECT_TRUE(same == f);
    // The divisor takes part in the comparison, unlike the name.
    same.getAttribute(3).divisor = 0;
    EXPECT_TRUE(same != f);
    VertexFormat shorter = positionNormalTexCoord();
    EXPECT_TRUE(shorter != f);
    // Assignment has to replace a shorter list and its stride.
    shorter = f;
    EXPECT_TRUE(shorter == f);
    EXPECT_EQ(shorter.getStride(), f.getStride());
}

// Buffers without a GL object: no GL call is made.
TEST(HardwareBuffer, CPUDataAndReferences) {
    HardwareBuffer indices(HardwareBuffer::INDEX16);
    EXPECT_EQ(indices.getTarget(), 0x8893u); // GL_ELEMENT_ARRAY_BUFFER
    EXPECT_FALSE(indices.isCreated());
    uint16_t* list = new uint16_t[6]{0, 1, 2, 2, 1, 3};
    // Passing true hands the array over, so the test does not delete it; 6 indices of 2 bytes make
    // 12.
    indices.setData(list, 6, true);
    EXPECT_EQ(indices.getSize(), 12u);
    EXPECT_EQ(indices.getIndexType(), unsigned(GL_UNSIGNED_SHORT));
    EXPECT_EQ(indices.addRef(), &indices);
    // The last release frees the data but leaves the buffer usable, as it must for an object on
    // the stack.
    EXPECT_EQ(indices.release(), 0);
    EXPECT_EQ(indices.getData(), nullptr); // owned data freed

    // Codes 0 to 2 are the index types; 3 is not one and gives 0.
    for (int t : {0, 1, 2, 3}) {
        const unsigned types[] = {GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_UNSIGNED_INT, 0};
        EXPECT_EQ(HardwareBuffer(t).getIndexType(), types[t]);
    }

    float borrowed[8] = {};
    HardwareVertexBuffer vertices(3);
    EXPECT_EQ(vertices.getTarget(), 0x8892u); // GL_ARRAY_BUFFER
    EXPECT_EQ(vertices.getUsage(), 3);
    // Two vertices of 16 bytes span the eight borrowed floats exactly.
    vertices.setData(borrowed, 2, 16, false);
    EXPECT_EQ(vertices.getCount(), 2u);
    EXPECT_EQ(vertices.getVertexSize(), 16u);
    EXPECT_EQ(vertices.getSize(), 32u);
    vertices.addRef();
    vertices.addRef();
    // One reference is left, so the data must still be there; it goes with the second release.
    EXPECT_EQ(vertices.release(), 1);
    EXPECT_EQ(vertices.getData(), borrowed);
    EXPECT_EQ(vertices.release(), 0);
    EXPECT_EQ(vertices.getData(), nullptr); // not freed: not owned

    // Copying leaves the caller's array alone and makes the buffer the owner of its own 32 bytes.
    vertices.copyData(borrowed, 1, 32);
    EXPECT_NE(vertices.getData(), borrowed);
    EXPECT_TRUE(vertices.ownsData());
    vertices.copyData(nullptr, 4, 8); // room for the caller to fill
    EXPECT_EQ(vertices.getSize(), 32u);
    EXPECT_NE(vertices.getData(), nullptr);
    vertices.freeData();
    EXPECT_EQ(vertices.getData(), nullptr);
}
