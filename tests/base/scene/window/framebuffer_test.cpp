// Test-only queries come straight from the GL library.
#define GL_GLEXT_PROTOTYPES
#include "support/capture.h"
#include "support/gl_context.h"

#include <base/framebuffer.h>
#include <base/shader.h>

#include <string>
#include <vector>

using base::FrameBuffer;
using base::Texture;

namespace {

// Asks about the frame buffer bound to GL_FRAMEBUFFER, so the one under test has to be bound
// first. The -1 stays when GL rejects the query, and it matches no enum or object name expected
// here.
GLint attachmentParameter(GLenum attachment, GLenum name) {
    GLint v = -1;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, name, &v);
    return v;
}

// The GL_DRAW_BUFFERi enums are consecutive, so adding i selects the output. The answer belongs to
// the draw frame buffer bound at the time of the call.
GLint drawBuffer(int i) {
    GLint v = -1;
    glGetIntegerv(GL_DRAW_BUFFER0 + i, &v);
    return v;
}

// Widening the bytes to int makes a failed comparison print plain numbers instead of characters.
std::vector<int> pixelAt(int x, int y) {
    unsigned char p[4];
    GLTest::readPixel(x, y, p);
    return std::vector<int>(p, p + 4);
}

} // namespace

using FrameBufferGL = GLTest;

TEST_F(FrameBufferGL, ColourAndDepthClearToExactValues) {
    struct Case {
        Texture::Format depth;
        int kind;
    };
    for (const Case& c :
         {Case{Texture::D24, FrameBuffer::TEXTURE}, Case{Texture::D24S8, FrameBuffer::RENDER_BUFFER},
          Case{Texture::D16, FrameBuffer::RENDER_BUFFER}, Case{Texture::D32, FrameBuffer::TEXTURE}}) {
        SCOPED_TRACE(Texture::getFormatName(c.depth));
        FrameBuffer fb(8, 4);
        // NONE leaves the format to addColour, which is expected to settle on RGBA8, as checked
        // below.
        ASSERT_NE(fb.addColour(Texture::NONE), 0u);
        ASSERT_NE(fb.addDepth(c.depth, c.kind), 0u);
        EXPECT_TRUE(fb.bind());
        EXPECT_TRUE(fb.isComplete());
        EXPECT_EQ(fb.getColour(0).texture.format, Texture::RGBA8);
        // A format with stencil is asked for at the combined point. GL answers there only if depth
        // and stencil hold the same object, so attaching D24S8 as depth alone would leave -1 and
        // fail the comparison.
        const GLenum point = c.depth == Texture::D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        EXPECT_EQ(attachmentParameter(point, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE),
                  c.kind == FrameBuffer::TEXTURE ? GL_TEXTURE : GL_RENDERBUFFER);
        // 128 / 255 lands exactly on byte 128 in an RGBA8 target, so the colour needs no
        // tolerance.
        glClearColor(1, 0, 128 / 255.0f, 128 / 255.0f);
        glClearDepth(0.25);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // (7, 3) is the far corner of the 8 x 4 target, which a viewport-independent clear reaches
        // only if the attachment has its full size.
        EXPECT_EQ(pixelAt(7, 3), (std::vector<int>{255, 0, 128, 128}));
        float depth = 0;
        glReadPixels(2, 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        // The tolerance covers the coarsest format: in D16, 0.25 * 65535 = 16383.75 is stored as
        // 16384 and reads back as about 0.250004.
        EXPECT_NEAR(depth, 0.25f, 1e-4f);
        FrameBuffer::getScreen().bind();
        fb.destroy();
    }
}

TEST_F(FrameBufferGL, FormatConstructorAndSizes) {
    FrameBuffer fb(16, 8, Texture::RG16F, Texture::D24);
    EXPECT_EQ(FrameBuffer::getCurrent(), &FrameBuffer::getScreen()); // the previous one is bound again
    fb.bind();
    EXPECT_TRUE(fb.isComplete());
    EXPECT_EQ(fb.getColourCount(), 1);
    EXPECT_EQ(fb.getColour(0).texture.width, 16);
    EXPECT_EQ(fb.getDepth().texture.format, Texture::D24);
    GLint viewport[4];
    // Binding a frame buffer must also set the viewport to its size, or drawing would keep the
    // extent of the previous target.
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 16);
    EXPECT_EQ(viewport[3], 8);

    // Attachment 0 sets the size; a gap in the indices is kept.
    Texture small = Texture::create2D(4, 2, Texture::RGBA8, nullptr);
    // Index 1 stays empty. The count is the highest used index plus one, so 2 gives 3, and the
    // width still comes from attachment 0.
    fb.attachColour(2, small);
    EXPECT_EQ(fb.getColourCount(), 3);
    EXPECT_EQ(fb.getWidth(), 16);
    fb.attachColour(0, small);
    EXPECT_EQ(fb.getWidth(), 4);
    EXPECT_EQ(fb.getHeight(), 2);
    // addColour appends after the highest used index rather than filling the gap: with 0 and 2 in
    // use it takes 3, which brings the count to the limit of 4.
    const unsigned added = fb.addColour(Texture::R8);
    EXPECT_EQ(fb.getColour(3).object, added);
    EXPECT_EQ(fb.getColourCount(), 4);
    test::captureOutput();
    // Refused although index 1 is still free, because the limit goes by the count. The result 0
    // means that no object was created.
    EXPECT_EQ(fb.addColour(Texture::R8), 0u);
    EXPECT_EQ(test::capturedOutput(), "Error: Frame buffer already has 4 colour attachments\n");
    fb.bind();
    EXPECT_EQ(drawBuffer(3), GL_COLOR_ATTACHMENT3);
    FrameBuffer::getScreen().bind();
    fb.destroy();
    EXPECT_TRUE(glIsTexture(small.id)); // attached, not created: kept
    small.destroy();

    // With a size of zero, attach creates nothing for any of these formats, and the frame buffer
    // stays without attachments.
    FrameBuffer empty(0, 0);
    empty.attach(Texture::NONE);
    empty.attach(Texture::RGBA8);
    empty.attach(Texture::D16);
    EXPECT_EQ(empty.getColourCount(), 0);
    EXPECT_EQ(empty.getDepth().kind, FrameBuffer::NO_ATTACHMENT);
    empty.destroy();
}

TEST_F(FrameBufferGL, MessagesForMisuse) {
    FrameBuffer fb(4, 4);
    Texture colour = Texture::create2D(4, 4, Texture::RGBA8, nullptr);
    // The action is a plain function pointer, so its lambdas can't capture anything; the frame
    // buffer and texture come in as arguments. An empty message means that the call is refused
    // silently.
    struct Case {
        const char* name;
        void (*action)(FrameBuffer&, const Texture&);
        const char* message;
    };
    const Case cases[] = {
        {"colour as depth", [](FrameBuffer& f, const Texture& t) { f.attachDepth(t); },
         "Texture is not a depth format\n"},
        {"unknown depth kind",
         [](FrameBuffer& f, const Texture&) { EXPECT_EQ(f.addDepth(Texture::D16, 5), 0u); },
         "Error attaching depth renderbuffer\n"},
        {"colour format as depth",
         [](FrameBuffer& f, const Texture&) { EXPECT_EQ(f.addDepth(Texture::RGBA8, 1), 0u); }, ""},
        {"empty texture", [](FrameBuffer& f, const Texture&) { f.attachColour(0, Texture()); }, ""},
    };
    for (const Case& c : cases) {
        // Capturing starts anew for each case, so the text compared belongs to that action alone.
        test::captureOutput();
        c.action(fb, colour);
        EXPECT_EQ(test::capturedOutput(), c.message) << c.name;
    }
    // All the cases share one frame buffer, so this shows that none of the refused calls left an
    // attachment behind.
    EXPECT_EQ(fb.getColourCount(), 0);
    EXPECT_EQ(fb.getDepth().kind, FrameBuffer::NO_ATTACHMENT);

    // A second depth attachment warns and replaces the first.
    fb.attach(Texture::D16);
    const unsigned first = fb.getDepth().object;
    test::captureOutput();
    fb.attach(Texture::D16);
    EXPECT_EQ(test::capturedOutput(), "Warning: Framebuffer already has a depth attachment\n");
    // GL may hand out a deleted name again, so differing names are certain only if the new object
    // is generated while the first still exists.
    EXPECT_NE(fb.getDepth().object, first);
    fb.bind();
    EXPECT_EQ(attachmentParameter(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME),
              GLint(fb.getDepth().object));
    FrameBuffer::getScreen().bind();
    fb.destroy();
    // The replaced object must be gone too, although the frame buffer no longer refers to it when
    // destroy runs.
    EXPECT_FALSE(glIsTexture(first));

    test::captureOutput();
    fb.attachColour(0, colour);
    // The colour texture would also fail the depth format check, but the missing frame buffer is
    // reported first, and only that.
    fb.attachDepth(colour);
    EXPECT_EQ(test::capturedOutput(), "Invalid framebuffer\nInvalid framebuffer\n");
    colour.destroy();
}

TEST_F(FrameBufferGL, DestroyDeletesWhatItCreated) {
    FrameBuffer fb(4, 4);
    const unsigned colour = fb.addColour(Texture::RGBA8);
    const unsigned depth = fb.addDepth(Texture::D24S8, FrameBuffer::RENDER_BUFFER);
    fb.bind();
    EXPECT_TRUE(fb.isComplete());
    // Kept in a local because getID returns 0 once the frame buffer is destroyed.
    const unsigned name = fb.getID();
    fb.destroy();
    EXPECT_FALSE(glIsTexture(colour));
    EXPECT_FALSE(glIsRenderbuffer(depth));
    EXPECT_FALSE(glIsFramebuffer(name));
    EXPECT_EQ(fb.getID(), 0u);
    // The bound one was deleted: GL and the engine are back on the screen.
    EXPECT_EQ(FrameBuffer::getCurrent(), &FrameBuffer::getScreen());
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(FrameBufferGL, ScreenDrawBuffer) {
    FrameBuffer::setScreenSize(64, 64);
    FrameBuffer& screen = FrameBuffer::getScreen();
    EXPECT_EQ(screen.getWidth(), 64);
    screen.bind();
    // GL_FRONT serves as a marker: it differs from the GL_BACK that a reset would set, so the
    // checks can tell whether bind touched the draw buffer.
    glDrawBuffer(GL_FRONT);
    FrameBuffer two(4, 4, Texture::RGBA8, Texture::RGBA8);
    two.bind();
    EXPECT_EQ(drawBuffer(1), GL_COLOR_ATTACHMENT1);
    EXPECT_TRUE(screen.bind());
    EXPECT_EQ(drawBuffer(0), GL_FRONT); // after colour attachments the screen keeps its own
    // The constructor sorts its formats by type, not position: a depth format may come first, and
    // two colour formats, as above, become attachments 0 and 1.
    FrameBuffer depthOnly(4, 4, Texture::D16, Texture::NONE);
    depthOnly.bind();
    EXPECT_TRUE(depthOnly.isComplete());
    // Without a colour attachment the draw buffer must be GL_NONE; older desktop GL calls a frame
    // buffer incomplete if a draw buffer names an empty attachment.
    EXPECT_EQ(drawBuffer(0), GL_NONE);
    screen.bind();
    EXPECT_EQ(drawBuffer(0), GL_BACK);
    glDrawBuffer(GL_FRONT);
    screen.bind(); // after the screen itself
    EXPECT_EQ(drawBuffer(0), GL_BACK);
    two.destroy();
    depthOnly.destroy();
}

TEST_F(FrameBufferGL, FragmentOutputsReachTheirAttachments) {
    // Vertex ids 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3), one triangle that covers the whole
    // viewport without a vertex buffer.
    base::ShaderPart vs(
        base::ShaderPart::VERTEX,
        "#version 130\nvoid main() { gl_Position = vec4(vec2(gl_VertexID & 1, gl_VertexID >> 1) * "
        "4.0 - 1.0, 0, 1); }\n");
    // The outputs are written in the reverse of their declaration order, so only the bound
    // locations say which colour belongs to which attachment.
    base::ShaderPart fs(base::ShaderPart::FRAGMENT,
                        "#version 130\nout vec4 buf0; out vec4 buf1;\n"
                        "void main() { buf1 = vec4(0, 1, 0, 1); buf0 = vec4(1, 0, 0, 1); }\n");
    base::Shader shader;
    shader.addPart(&vs);
    shader.addPart(&fs);
    shader.bindAttribute("vertex", 0);
    // Output locations take effect at link time, so they have to be bound before link is called.
    shader.bindFragmentOutput("buf1", 1);
    shader.bindFragmentOutput("buf0", 0);
    ASSERT_TRUE(shader.link());
    FrameBuffer fb(4, 4, Texture::RGBA8, Texture::RGBA8);
    fb.bind();
    shader.bind();
    drawWithoutBuffers(GL_TRIANGLES, 3);
    // The read buffer selects the attachment that the pixel is read from. It is state of the bound
    // frame buffer, hence the return to attachment 0 before the screen is bound.
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(pixelAt(1, 1), (std::vector<int>{255, 0, 0, 255}));
    glReadBuffer(GL_COLOR_ATTACHMENT1);
    EXPECT_EQ(pixelAt(1, 1), (std::vector<int>{0, 255, 0, 255}));
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    FrameBuffer::getScreen().bind();
    fb.destroy();
    glUseProgram(0);
    base::Shader::getNone().bind();
}
