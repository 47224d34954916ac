// Test-only queries come straight from the GL library.
#define GL_GLEXT_PROTOTYPES
#include "support/capture.h"
#include "support/gl_context.h"

#include <base/camera.h>
#include <base/debuggeometry.h>
#include <base/framebuffer.h>
#include <base/material.h>
#include <base/renderqueue.h>
#include <base/scene.h>

#include <memory>
#include <string>
#include <vector>

using base::FrameBuffer;
using base::Texture;

namespace {

// Draws debug lines and a box into a small off-screen target, then checks single pixels, vertex
// counts and GL state. The fixture registers its scene with the debug manager once in SetUp; a
// test then fills DebugLines objects and calls frame(), which carries pending lines to GL,
// collects the scene and draws it. Upload timing is what the modes differ in, so vertex counts are
// read after a frame. Pixels compare exactly as four bytes, which works because the lines use
// full-strength colours.
std::vector<int> pixelAt(int x, int y) {
    unsigned char p[4];
    GLTest::readPixel(x, y, p);
    return std::vector<int>(p, p + 4);
}

const std::vector<int> black{0, 0, 0, 255};
const std::vector<int> red{255, 0, 0, 255};

// One frame of the scene component: debug flush, update, collect and draw into a 32 x 32
// frame buffer through a camera whose view and projection are the identity.
class DebugGL : public GLTest {
protected:
    DebugGeometryManager manager;
    base::Scene scene;
    base::RenderQueue queue;
    base::Camera camera;
    std::unique_ptr<FrameBuffer> target;

    void SetUp() override {
        GLTest::SetUp();
        target = std::make_unique<FrameBuffer>(32, 32);
        ASSERT_NE(target->addColour(Texture::RGBA8), 0u);
        ASSERT_NE(target->addDepth(Texture::D24, FrameBuffer::RENDER_BUFFER), 0u);
        test::captureOutput();
        // The last argument is false here, which leaves the shared material's depth test at
        // LEQUAL. OnTopDrawsOverEverything passes true and sees it change.
        DebugGeometryManager::addScene(&scene, 10, false);
        EXPECT_EQ(test::capturedOutput(), "") << "the default material compiles";
        ASSERT_NE(manager.getMaterial(), nullptr);
        ASSERT_TRUE(manager.getMaterial()->getScheme(0)->isShaderLinked());
    }
    void TearDown() override {
        queue.getState().finish();
        GLTest::TearDown();
    }

    // The manager is flushed before the scene is collected, so this frame draws what was just
    // added. The target is set before the clear because glClear acts on the bound frame buffer.
    void frame() {
        manager.flush();
        scene.update();
        base::RenderState& state = queue.getState();
        state.setTarget(target.get());
        state.setCamera(&camera);
        glClearColor(0, 0, 0, 1);
        base::clearColourAndDepth();
        queue.clear();
        scene.collect(queue);
        queue.flush(0, 255);
    }
};

} // namespace

TEST_F(DebugGL, BoxDrawsItsEdges) {
    DebugLines lines(DebugLines::KEEP);
    // Pixel i has its centre at (i + 0.5) / 16 - 1, so 8.5 / 16 - 1 = -15/32 and 23.5 / 16 - 1 =
    // 15/32.
    const float h = 15 / 32.0f; // edges through pixel centres 8 and 23
    lines.addBox(vec3(h, h, h), vec3(), 0xFF0000);
    frame();
    EXPECT_EQ(pixelAt(8, 16), red);
    EXPECT_EQ(pixelAt(23, 16), red);
    EXPECT_EQ(pixelAt(16, 8), red);
    EXPECT_EQ(pixelAt(16, 23), red);
    EXPECT_EQ(pixelAt(16, 16), black) << "inside";
    EXPECT_EQ(pixelAt(2, 2), black) << "outside";

    // Hidden with the manager's nodes.
    manager.setVisible(false);
    frame();
    EXPECT_EQ(pixelAt(8, 16), black);
}

TEST_F(DebugGL, ModesUploadAcrossFrames) {
    DebugLines perFrame(DebugLines::FRAME), whenAdded(DebugLines::WHEN_ADDED), kept(DebugLines::KEEP),
        manual(DebugLines::MANUAL);
    const float row16 = 1 / 32.0f; // through the centres of row and column 16
    perFrame.addLine(vec3(-1, row16, 0), vec3(1, row16, 0), 0xFF0000);
    perFrame.addLine(vec3(row16, -1, 0), vec3(row16, 1, 0), 0xFF0000);
    whenAdded.addLine(vec3(), vec3(1, 1, 0), 0xFFFFFF);
    manual.addLine(vec3(), vec3(1, 1, 0), 0xFFFFFF);
    struct Frame {
        uint64_t perFrame, whenAdded, kept;
    };
    // Two lines give perFrame 4 vertices, gone after one frame. whenAdded keeps its 2, and kept
    // grows by one line a frame: 2, 4, 6. Its first line has no length but still counts.
    const Frame expected[] = {{4, 2, 2}, {0, 2, 4}, {0, 2, 6}};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        kept.addLine(vec3(), vec3(0, 0, static_cast<float>(f)), 0xFFFFFF);
        frame();
        EXPECT_EQ(perFrame.getDrawable()->getVertexCount(), expected[f].perFrame);
        EXPECT_EQ(whenAdded.getDrawable()->getVertexCount(), expected[f].whenAdded);
        EXPECT_EQ(kept.getDrawable()->getVertexCount(), expected[f].kept);
        EXPECT_EQ(manual.getDrawable()->getVertexCount(), 0u) << "uploaded only on request";
        EXPECT_EQ(pixelAt(4, 16), f == 0 ? red : black) << "a mode 1 line lasts one frame";
    }
    EXPECT_EQ(kept.getVertices().size(), 6u);
    kept.clear();
    EXPECT_EQ(kept.getDrawable()->getVertexCount(), 0u) << "cleared at once";
    // An upload hands the vertices to GL and empties the list on the CPU side, unlike KEEP above,
    // which still held its six.
    manual.upload();
    EXPECT_EQ(manual.getDrawable()->getVertexCount(), 2u);
    EXPECT_TRUE(manual.getVertices().empty());
}

TEST_F(DebugGL, LineWidthIsSetOnlyWhenNotOne) {
    DebugLines thin(DebugLines::KEEP, 1), thick(DebugLines::KEEP, 3);
    thin.addLine(vec3(-1, -15 / 32.0f, 0), vec3(1, -15 / 32.0f, 0), 0xFF0000); // row 8
    // A marker value: neither object asks for 2, so reading it back shows that no one set the
    // width. thick has no lines yet in this frame.
    glLineWidth(2);
    frame();
    float width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 2) << "width 1 leaves it alone";
    thick.addLine(vec3(-1, 17 / 32.0f, 0), vec3(1, 17 / 32.0f, 0), 0xFF0000); // row 24
    frame();
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1) << "reset after a wide object";
    EXPECT_EQ(pixelAt(16, 24 + 1), red) << "three pixels wide";
    EXPECT_EQ(pixelAt(16, 24 - 1), red);
    EXPECT_EQ(pixelAt(16, 8), red);
    EXPECT_EQ(pixelAt(16, 8 + 1), black) << "one pixel wide";
}

TEST_F(DebugGL, DroppedObjectsFreeTheirGLBuffer) {
    auto* lines = new DebugLines(DebugLines::FRAME);
    lines->addLine(vec3(), vec3(1, 0, 0), 0xFF0000);
    frame();
    // Both names are read before the delete, since the drawable may go with its owner. The check
    // comes after one more frame.
    const unsigned buffer = lines->getDrawable()->getBuffer().getID();
    const unsigned vertexArray = lines->getDrawable()->getVertexArray();
    ASSERT_TRUE(glIsBuffer(buffer));
    ASSERT_TRUE(glIsVertexArray(vertexArray));
    delete lines;
    frame();
    EXPECT_FALSE(glIsBuffer(buffer));
    EXPECT_FALSE(glIsVertexArray(vertexArray));
}

TEST_F(DebugGL, OnTopDrawsOverEverything) {
    base::MaterialState& state = DebugGeometryManager::defaultMaterial()->getScheme(0)->getState();
    EXPECT_EQ(state.depth, base::MaterialState::LEQUAL);
    base::Scene other;
    DebugGeometryManager::addScene(&other, 10, true);
    EXPECT_EQ(state.depth, base::MaterialState::ALWAYS);
    EXPECT_EQ(manager.getNodes().size(), 2u);
    // Without this, a later test in the same process would start with ALWAYS and fail the LEQUAL
    // check above.
    state.depth = base::MaterialState::LEQUAL; // the material is shared by the whole program
}
