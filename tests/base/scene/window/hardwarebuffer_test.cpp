// Test-only queries come straight from the GL library.
#define GL_GLEXT_PROTOTYPES
#include "support/gl_context.h"

#include <base/framebuffer.h>
#include <base/hardwarebuffer.h>
#include <base/shader.h>

#include <cstdint>
#include <memory>
#include <vector>

using base::HardwareBuffer;
using base::HardwareVertexBuffer;
using base::VertexAttribute;

namespace {

// The -1 can't be taken for a buffer name or for the 0 of an empty binding.
GLint binding(GLenum which) {
    GLint v = -1;
    glGetIntegerv(which, &v);
    return v;
}

// Uploaded byte for byte, so it has to match the format set up in the test: 12 bytes of position
// followed by 4 of colour, 16 in all without padding.
struct Vertex {
    float x, y, z;
    unsigned char rgba[4];
};

// The position is declared as vec4 but fed three floats; GL fills the missing w with 1.
const char* const vs = "#version 130\nin vec4 vertex; in vec4 colour; out vec4 c;\n"
                       "void main() { gl_Position = vertex; c = colour; }\n";
const char* const fs = "#version 130\nin vec4 c; out vec4 fragment;\nvoid main() { fragment = c; }\n";

// Binds the buffer's attributes the way drawables do: location by semantic.
void bindAttributes(HardwareVertexBuffer& buffer) {
    // An offset into the bound buffer, not a pointer: no arithmetic on the null pointer.
    const uintptr_t base = reinterpret_cast<uintptr_t>(buffer.bind());
    const base::VertexFormat& f = buffer.getFormat();
    for (int i = 0; i < f.getAttributeCount(); ++i) {
        const VertexAttribute& a = f.getAttribute(i);
        // Every semantic other than COLOUR ends up at location 0, so this works only for formats
        // with a position and at most one colour.
        const int location = a.semantic == VertexAttribute::COLOUR ? 4 : 0;
        base::Shader::enableAttribute(location);
        // The normalised flag relies on the order of the enum: UBYTE4_NORM and the formats after
        // it are scaled, so that byte 255 reaches the shader as 1.0.
        base::Shader::setAttributePointer(location, base::VertexFormat::getFormatComponents(a.format),
                                          base::VertexFormat::getFormatGLType(a.format), f.getStride(),
                                          a.format >= VertexAttribute::UBYTE4_NORM ? 1 : 0,
                                          reinterpret_cast<const void*>(base + a.offset));
    }
}

} // namespace

using BufferGL = GLTest;

TEST_F(BufferGL, VertexAndIndexBuffersDrawTheirTriangles) {
    std::unique_ptr<base::Shader> shader(base::Shader::createInternal(vs, fs));
    ASSERT_TRUE(shader->isLinked());
    base::FrameBuffer target(16, 16, base::Texture::RGBA8, base::Texture::NONE);
    target.bind();
    // Cleared to transparent black, which differs from both triangle colours, so a triangle that
    // isn't drawn can't pass.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);

    // Lower-left half: red, upper-right half: green through indices.
    const Vertex vertices[] = {{-1, -1, 0, {255, 0, 0, 255}}, {1, -1, 0, {255, 0, 0, 255}},
                               {-1, 1, 0, {255, 0, 0, 255}},  {1, 1, 0, {0, 255, 0, 255}},
                               {1, -1, 0, {0, 255, 0, 255}},  {-1, 1, 0, {0, 255, 0, 255}}};
    HardwareVertexBuffer buffer;
    // Pairs with the release at the end, which must bring the count to 0 and free the GL buffer
    // with it.
    buffer.addRef();
    buffer.getFormat().appendAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3);
    buffer.getFormat().appendAttribute(VertexAttribute::COLOUR, VertexAttribute::UBYTE4_NORM);
    ASSERT_EQ(buffer.getFormat().getStride(), sizeof(Vertex));
    // The data arrives before there is a GL object, so create has to upload it.
    buffer.copyData(vertices, 6, sizeof(Vertex));
    buffer.create();
    const unsigned id = buffer.getID();
    // A second create must keep the existing object instead of generating another and losing the
    // first.
    buffer.create();
    EXPECT_EQ(buffer.getID(), id);
    EXPECT_TRUE(glIsBuffer(id));

    HardwareBuffer indices(HardwareBuffer::INDEX16);
    indices.addRef();
    // These indices pick the last three vertices, the green ones, which the non-indexed draw of
    // vertices 0 to 2 leaves out.
    const uint16_t list[] = {3, 4, 5};
    indices.setData(list, 3, false);
    indices.create();

    // The vertex array records the attribute pointers and the index buffer binding, so it must be
    // bound before either is set. Deleting it drops both.
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    shader->bind();
    bindAttributes(buffer);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // With a GL object bound, the start of the data is offset zero, which is why the draw call
    // below can pass a null pointer.
    EXPECT_EQ(indices.bind(), nullptr);
    glDrawElements(GL_TRIANGLES, 3, indices.getIndexType(), nullptr);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);

    unsigned char pixel[4];
    // The shared edge runs where x + y = 16. Pixel (3, 3) has its centre sum at 7, in the red
    // half; (12, 12) has 25, in the green half.
    readPixel(3, 3, pixel);
    EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{255, 0, 0, 255}));
    readPixel(12, 12, pixel);
    EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{0, 255, 0, 255}));

    // Changes after create are uploaded at once.
    const Vertex moved[] = {{5, 5, 0, {1, 2, 3, 4}}};
    buffer.copyData(moved, 1, sizeof(Vertex));
    // Zeroed first, so a read that fails can't yield the expected 5.
    Vertex readBack{};
    glBindBuffer(GL_ARRAY_BUFFER, buffer.getID());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(readBack), &readBack);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(readBack.x, 5.0f);

    EXPECT_EQ(buffer.release(), 0);
    EXPECT_FALSE(buffer.isCreated());
    EXPECT_FALSE(glIsBuffer(id));
    EXPECT_EQ(indices.release(), 0);
    base::FrameBuffer::getScreen().bind();
    target.destroy();
    // The program is taken out of use before the unique_ptr destroys the shader.
    glUseProgram(0);
}

TEST_F(BufferGL, BufferWithoutGLObjectBindsZeroAndGivesItsData) {
    HardwareVertexBuffer buffer;
    float data[3] = {1, 2, 3};
    // The buffer refers to this array rather than to a copy, so bind below must return the same
    // address.
    buffer.setData(data, 1, sizeof(data), false);
    GLuint other = 0;
    glGenBuffers(1, &other);
    // Another buffer is bound first, so the 0 found later must come from bind. While a buffer
    // stayed bound, GL would read the returned address as an offset into it.
    glBindBuffer(GL_ARRAY_BUFFER, other);
    EXPECT_EQ(buffer.bind(), data);
    EXPECT_EQ(binding(GL_ARRAY_BUFFER_BINDING), 0);
    glDeleteBuffers(1, &other);
    buffer.deleteBuffer(); // nothing to delete
}
