// Picking on a real GL context: scenes of overlapping squares seen through a camera whose view
// and projection are the identity, so that a square's z is its depth.
#include "editor_support.h"
#include "support/shaders.h"

#include <base/autovariables.h>
#include <base/camera.h>
#include <base/drawablemesh.h>
#include <base/framebuffer.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/scene.h>
#include <base/shader.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A square about a node: its place in the parent's space, its half side and its material.
struct Square {
    // A smaller z is nearer. With the identity camera x and y run from -1 to 1 across the window,
    // so on 64 pixels an x of 0.5 is pixel 48.
    float x = 0, y = 0, z = 0;
    float half = 1;       // 1 covers the whole window
    int parent = -1;      // index of an earlier square whose node holds this one; -1 the root's child
    bool hidden = false;  // the node is hidden
    bool noDepth = false; // its material writes no depth
    bool onRoot = false;  // drawn by the scene root itself
};

// n whole-window squares, nearer with every index, except that `nearest` is nearer than all.
std::vector<Square> stack(int n, int nearest) {
    // For 300 squares z falls by 0.005 each, from 0.9 to about -0.595, so -0.95 is in front of
    // them all. The index nearest must be below n.
    std::vector<Square> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        out[static_cast<size_t>(i)].z = 0.9f - 1.5f * static_cast<float>(i) / static_cast<float>(n);
    out[static_cast<size_t>(nearest)].z = -0.95f;
    return out;
}

// n whole-window squares at one depth.
std::vector<Square> level(int n) {
    // A default square has z 0 and half side 1, so only the order of drawing can decide between
    // them.
    return std::vector<Square>(static_cast<size_t>(n));
}

// Holds one scene, mesh and shader that the tests fill with squares through build, and turns the
// picked node back into a square's index through pickIndex.
class Pick : public EditorGL {
protected:
    void SetUp() override {
        EditorGL::SetUp();
        if (HasFatalFailure()) return;
        // The window and the screen frame buffer are told the same size; the resize test has to
        // change both as well.
        window->setSize(64, 64);
        base::FrameBuffer::setScreenSize(64, 64);
        e = std::make_unique<editor::SceneEditor>(input.get(), window.get());
        e->setScene(&scene, &camera);

        for (auto [stage, source] : {std::pair{base::ShaderPart::VERTEX, plainVertex},
                                     std::pair{base::ShaderPart::FRAGMENT, tintFragment}}) {
            parts.push_back(std::make_unique<base::ShaderPart>(stage, source));
            shader.addPart(parts.back().get());
        }
        // GL applies attribute bindings when a program is linked, so this comes before the
        // materials are compiled.
        shader.bindAttribute("vertex", 0);
        // The two materials differ only in depth writing: index 0 writes depth and index 1 does
        // not. build chooses between them by noDepth.
        for (int i = 0; i < 2; ++i) {
            base::MaterialScheme* s = materials[i].addScheme();
            s->setShader(&shader);
            s->getVars().setVec4("tint", 1, 1, 1, 1);
            s->getVars().setAuto("transform", base::AutoVariableSource::MODELVIEWPROJECTION_MATRIX);
            s->getState().depthWrite = i == 0;
            s->getState().cull = base::MaterialState::CULL_NONE;
            ASSERT_NE(s->compile(), 0);
        }
        auto* vertices = new base::HardwareVertexBuffer();
        vertices->getFormat().appendAttribute(base::VertexAttribute::POSITION, base::VertexAttribute::FLOAT3);
        // The corners run from -1 to 1, so a node's scale is the half side of its square.
        const float xyz[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
        // Four vertices of three floats each, 12 bytes apart.
        vertices->copyData(xyz, 4, 12);
        mesh.setVertexBuffer(vertices);
        auto* indices = new base::HardwareBuffer(base::HardwareBuffer::INDEX16);
        const uint16_t tris[] = {0, 1, 2, 0, 2, 3};
        indices->copyData(tris, sizeof tris);
        mesh.setIndexBuffer(indices);
    }
    void TearDown() override {
        // The editor was given pointers to the scene and camera, so it goes before the scene is
        // emptied.
        e.reset();
        clearScene();
        // The screen size is static state shared between tests, so it is put back.
        base::FrameBuffer::setScreenSize(0, 0);
        EditorGL::TearDown();
    }

    void clearScene() {
        while (scene.getRoot()->getChildCount()) delete scene.getRoot()->getChild(0);
        // The root outlives its children, so drawables put on it by onRoot squares must be taken
        // off by hand. This has to happen before the drawables are freed on the next line.
        for (auto& d : drawables) scene.getRoot()->removeDrawable(d.get());
        drawables.clear();
        nodes.clear();
    }
    // Builds the squares; node i holds square i (the root for a root square).
    void build(const std::vector<Square>& squares) {
        clearScene();
        for (const Square& q : squares) {
            // A parent is looked up among the nodes built so far, which is why it must be an
            // earlier square.
            base::SceneNode* parent = q.parent >= 0 ? nodes[static_cast<size_t>(q.parent)] : scene.getRoot();
            // A root square takes the root node as it is, so its place, size and hidden flag are
            // ignored.
            base::SceneNode* node =
                q.onRoot ? scene.getRoot() : parent->createChild(nullptr, vec3(q.x, q.y, q.z));
            if (!q.onRoot) {
                node->setScale(q.half);
                node->setVisible(!q.hidden);
            }
            drawables.push_back(std::make_unique<base::DrawableMesh>(&mesh, &materials[q.noDepth ? 1 : 0]));
            node->addDrawable(drawables.back().get());
            // The root is stored too, which keeps node and square indices equal and lets pickIndex
            // notice if the root were picked.
            nodes.push_back(node);
        }
        // The nodes have just been placed and scaled, so the scene is updated before anything
        // picks in it.
        scene.update();
    }
    // The index of the picked square, -1 for none.
    int pickIndex(const Point& pixel) {
        const editor::SceneEditor::PickResult r = e->pick(pixel);
        for (size_t i = 0; i < nodes.size(); ++i)
            if (r.node == nodes[i]) return static_cast<int>(i);
        // A valid pick of a node that build did not make gives -2, so it cannot pass for an
        // expected miss.
        return r.isValid() ? -2 : -1;
    }

    std::unique_ptr<editor::SceneEditor> e;
    base::Scene scene;
    base::Camera camera;
    base::Shader shader;
    std::vector<std::unique_ptr<base::ShaderPart>> parts;
    base::Material materials[2];
    base::Mesh mesh;
    std::vector<std::unique_ptr<base::DrawableMesh>> drawables;
    std::vector<base::SceneNode*> nodes;
};

TEST_F(Pick, FindsTheNearestPickableNodeAtThePixel) {
    struct Case {
        const char* what;
        std::vector<Square> squares;
        Point pixel;
        int expected;
    };
    // The 300-square rows put the nearest on both sides of the boundaries their names give: 16 and
    // 17 for a group, 254 and 255 for a batch. With level(256), square 255 is alone in the second
    // batch and must still win the tie. Pixel rows count from the bottom: the upper square covers
    // y 0.25 to 0.75, rows 40 to 56, so row 48 finds it.
    const Case cases[] = {
        {"the nearest of overlapping squares", {{0, 0, 0.5f}, {0, 0, -0.5f}, {0, 0, 0.2f}}, {32, 32}, 1},
        {"a later square at the same depth", {{0, 0, 0}, {0, 0, 0}}, {32, 32}, 1},
        {"300 squares, the nearest first", stack(300, 0), {10, 50}, 0},
        {"300 squares, the nearest ends a group", stack(300, 16), {10, 50}, 16},
        {"300 squares, the nearest opens a group", stack(300, 17), {10, 50}, 17},
        {"300 squares, the nearest in a group's middle", stack(300, 40), {10, 50}, 40},
        {"300 squares, the nearest ends the first batch", stack(300, 254), {10, 50}, 254},
        {"300 squares, the nearest opens the second batch", stack(300, 255), {10, 50}, 255},
        {"300 squares, the nearest in the second batch", stack(300, 256), {10, 50}, 256},
        {"300 squares, the nearest last", stack(300, 299), {10, 50}, 299},
        {"equal depth across batches: the later batch", level(256), {32, 32}, 255},
        {"equal depth in one batch: the last", level(40), {32, 32}, 39},
        {"equal depth: the last of a second batch", level(300), {32, 32}, 299},
        {"a hidden parent hides its visible child",
         {{0, 0, 0.5f}, {0, 0, -0.5f, 1, -1, true}, {0, 0, -0.3f, 1, 1}},
         {32, 32},
         0},
        {"a child of a visible parent", {{0, 0, 0.5f}, {0, 0, -0.5f}, {0, 0, -0.3f, 1, 1}}, {32, 32}, 2},
        {"a square that writes no depth", {{0, 0, 0.5f}, {0, 0, -0.5f, 1, -1, false, true}}, {32, 32}, 0},
        {"a square of the scene root", {{0, 0, 0.5f}, {0, 0, 0, 1, -1, false, false, true}}, {32, 32}, 0},
        {"a pixel nothing covers", {{0.5f, 0.5f, 0, 0.25f}}, {16, 16}, -1},
        {"a square in the top half", {{0, 0.5f, 0, 0.25f}, {0, -0.5f, 0, 0.25f}}, {32, 48}, 0},
        {"a square in the bottom half", {{0, 0.5f, 0, 0.25f}, {0, -0.5f, 0, 0.25f}}, {32, 16}, 1},
        {"left of the window", {{}}, {-1, 10}, -1},
        {"right of the window", {{}}, {64, 10}, -1},
        {"below the window", {{}}, {10, -1}, -1},
        {"above the window", {{}}, {10, 64}, -1},
        {"far outside", {{}}, {100000, -100000}, -1},
    };
    for (const Case& c : cases) {
        // The same editor serves all cases, so anything a pick leaves behind would show in the
        // next one.
        build(c.squares);
        EXPECT_EQ(pickIndex(c.pixel), c.expected) << c.what;
        EXPECT_EQ(takeGLErrors(), "") << c.what;
    }
}

TEST_F(Pick, APointOutsideTheWindowDrawsNothing) {
    build({{}});
    // Valid pixels run from 0 to 63 on both axes, and each of these points is outside on one axis
    // only.
    for (const Point& p : {Point(-1, 0), Point(0, 64), Point(64, 63)}) {
        EXPECT_FALSE(e->pick(p).isValid());
        // This relies on the editor being new in each test, with no earlier pick inside the
        // window.
        EXPECT_EQ(e->getPickBuffer(), nullptr) << "no target made, nothing drawn or read";
    }
}

TEST_F(Pick, LeavesTheStencilTestOffAndTheScreenBound) {
    build({{}});
    // The pick has to find the square first, so that the state checked below is what a complete
    // pick leaves.
    ASSERT_EQ(pickIndex(Point(5, 5)), 0);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(base::FrameBuffer::getCurrent(), &base::FrameBuffer::getScreen());
    GLint depthMask = 0, stencilMask = 0;
    glGetIntegerv(GL_DEPTH_WRITEMASK, &depthMask);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
    // GL clears obey the write masks, so a mask left off would spoil later clears of depth or
    // stencil.
    EXPECT_EQ(depthMask, GL_TRUE);
    // Only the low eight bits are compared, those of an 8-bit stencil buffer.
    EXPECT_EQ(stencilMask & 0xFF, 0xFF);
}

TEST_F(Pick, AResizeBetweenPicksRemakesTheTarget) {
    build({{0.5f, 0, 0, 0.5f}, {-0.5f, 0, 0, 0.5f}});
    // The first square covers the right half of the window, x 32 to 64, and the second the left
    // half, both in rows 16 to 48.
    EXPECT_EQ(pickIndex(Point(48, 32)), 0);
    const base::FrameBuffer* first = e->getPickBuffer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getWidth(), 64);
    EXPECT_EQ(pickIndex(Point(16, 32)), 1);
    EXPECT_EQ(e->getPickBuffer(), first) << "kept while the size stays";

    // At the new size the halves meet at x 64 and the squares cover rows 8 to 24, so (96, 16) and
    // (32, 16) hit one each.
    window->setSize(128, 32);
    base::FrameBuffer::setScreenSize(128, 32);
    EXPECT_EQ(pickIndex(Point(96, 16)), 0);
    EXPECT_EQ(pickIndex(Point(32, 16)), 1);
    // Row 40 was inside the old height of 64, so a bounds check against the old size would let it
    // through.
    EXPECT_EQ(pickIndex(Point(100, 40)), -1) << "outside the new height";
    ASSERT_NE(e->getPickBuffer(), nullptr);
    // The size is checked rather than the pointer: the old target may be gone, and a new one could
    // reuse its address.
    EXPECT_EQ(e->getPickBuffer()->getWidth(), 128);
    EXPECT_EQ(e->getPickBuffer()->getHeight(), 32);
    EXPECT_EQ(takeGLErrors(), "");
}

} // namespace
