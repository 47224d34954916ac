// The main road: a game state with a scene component draws its scene through a compiled
// compositor graph into the game's window, and rebuilds its targets when the window resizes.

// Before the X headers, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/game_window.h"
#include "support/shaders.h"

#include <base/autovariables.h>
#include <base/camera.h>
#include <base/compositor.h>
#include <base/compositorbuffers.h>
#include <base/compositorchain.h>
#include <base/compositorpass.h>
#include <base/debuggeometry.h>
#include <base/drawablemesh.h>
#include <base/framebuffer.h>
#include <base/game.h>
#include <base/gamestate.h>
#include <base/hardwarebuffer.h>
#include <base/input.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/opengl.h>
#include <base/scene.h>
#include <base/scenecomponent.h>
#include <base/shader.h>
#include <base/statemanager.h>
#include <base/x11window.h>

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using base::Compositor;
using base::CompositorGraph;
using base::Game;
using base::MaterialState;
using base::Texture;

namespace {

using RGB = std::vector<int>;

// Drawn after the scene component: reads the back buffer before the swap, and ends the loop
// after a few frames.
struct BackBufferReader : base::GameStateComponent {
    // Window pixels to read, counted from the bottom left as glReadPixels() has them.
    std::vector<Point> probes;
    std::vector<RGB> pixels;
    // Each size passed to resized(). The fixture's resize() empties this list and then waits for
    // the next entry.
    std::vector<Point> sizes;
    int frames = 0;
    // The third draw() asks for a null state, which ends Game::run(). The count is not reset, so a
    // later draw() asks again.
    int framesToRun = 3;
    BackBufferReader() : GameStateComponent(0, 10) {}
    void update() override {}
    void draw() override {
        ++frames;
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Only the last frame's colours survive, in the order of the probes.
        pixels.clear();
        for (const Point& p : probes) {
            unsigned char c[4] = {};
            glReadPixels(p.x, p.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c);
            // Alpha is read but dropped, so the comparisons concern colour alone.
            pixels.push_back(RGB{c[0], c[1], c[2]});
        }
        if (frames >= framesToRun) getState()->setNextState(nullptr);
    }
    void resized(const Point& size) override { sizes.push_back(size); }
};

// The same colour as 0xFF402010 in buildGraph(): 0x40, 0x20 and 0x10 are 64, 32 and 16. The two
// must change together.
const RGB clearColour{64, 32, 16};
const RGB green{0, 255, 0};
const RGB magenta{255, 0, 255};

struct SceneWindow : ::testing::Test {
    Game* game = nullptr;
    base::X11Window* window = nullptr;
    std::vector<std::unique_ptr<base::Shader>> shaders;
    std::vector<std::unique_ptr<base::Material>> materials;
    std::vector<std::unique_ptr<Compositor>> compositors;
    std::unique_ptr<base::Mesh> mesh;
    std::unique_ptr<base::DrawableMesh> triangle;
    base::Scene scene;
    // 90 degrees: at z = -2 the window shows x within ±2.5 and y within ±2.
    base::Camera camera{90, 1.25f, 0.1f, 100};
    CompositorGraph graph;
    base::GameState state;
    base::SceneComponent* component = nullptr;
    BackBufferReader* reader = nullptr;

    // The window opens first, because creating shaders and buffers needs a current GL context.
    void SetUp() override {
        std::string out;
        game = window_test::openGame(1280, 1024, out);
        window = static_cast<base::X11Window*>(Game::getWindow());
        ASSERT_TRUE(window->isOpen()) << out;

        mesh = std::make_unique<base::Mesh>();
        auto* vertices = new base::HardwareVertexBuffer();
        vertices->getFormat().appendAttribute(base::VertexAttribute::POSITION, base::VertexAttribute::FLOAT3);
        // One unit at this depth covers 1280 / 5 = 256 pixels, so the triangle is 256 pixels wide
        // and high around the window's centre at (640, 512).
        const float xyz[9] = {-0.5f, -0.5f, -2, 0.5f, -0.5f, -2, 0, 0.5f, -2};
        // Three vertices of 12 bytes each, three floats to a position.
        vertices->copyData(xyz, 3, 12);
        mesh->setVertexBuffer(vertices);
        base::Material* tint = material(plainVertex, tintFragment, nullptr);
        tint->getScheme(0)->getVars().setVec4("tint", 0, 1, 0, 1);
        tint->getScheme(0)->getVars().setAuto("transform",
                                              base::AutoVariableSource::MODELVIEWPROJECTION_MATRIX);
        // Compiled a second time, since material() compiled the scheme before these variables were
        // set.
        tint->getScheme(0)->compile();
        triangle = std::make_unique<base::DrawableMesh>(mesh.get(), tint);
        scene.addNode(new base::SceneNode("triangle"))->addDrawable(triangle.get());
    }
    // Runs even when an assertion in SetUp() has failed. The state manager is first moved off the
    // fixture's state, so that it no longer runs the components when they are removed.
    void TearDown() override {
        if (game) {
            game->setState(nullptr);
            game->getStateManager()->update();
        }
        state.removeComponent(reader);
        state.removeComponent(component);
        delete game;
    }

    // The fixture owns the shader and the material. The returned pointer outlives growth of the
    // vectors, as they hold pointers and not the objects.
    base::Material* material(const char* vertex, const char* fragment, Texture* texture) {
        shaders.emplace_back(base::Shader::createInternal(vertex, fragment));
        materials.push_back(std::make_unique<base::Material>());
        base::MaterialScheme* s = materials.back()->addScheme();
        s->setShader(shaders.back().get());
        if (texture) s->setTexture("src", texture);
        // With culling off, the winding of the triangle and of the quad does not matter.
        s->getState().cull = MaterialState::CULL_NONE;
        s->compile();
        return materials.back().get();
    }
    Compositor* compositor(const char* name) {
        compositors.push_back(std::make_unique<Compositor>(name));
        return compositors.back().get();
    }

    // Scene into A's buffer, a quad of it into B's, a copy of that onto the screen.
    void buildGraph(bool relative) {
        base::CompositorBufferRegistry& registry = base::CompositorBufferRegistry::get();
        Compositor* a = compositor("A");
        // A relative size of 1 by 1 follows the window, 1280x1024 at first and 800x600 after the
        // resize. The other branch keeps the starting size for good.
        if (relative)
            a->addRelativeBuffer("road scene", 1, 1, Texture::RGBA8, Texture::D24);
        else
            a->addBuffer("road scene", 1280, 1024, Texture::RGBA8, Texture::D24);
        a->addOutput("out", "road scene");
        // Passes on a target run in the order they are added, so the clear has to come before the
        // scene.
        a->addPass("road scene", new base::CompositorPassClear(3, 0xFF402010u, 1));
        // The cast selects the overload that takes a name. No camera is named here, and the chain
        // holds the component's camera as "default".
        a->addPass("road scene", new base::CompositorPassScene(0, 255, static_cast<const char*>(nullptr)));
        Compositor* b = compositor("B");
        b->addInput("in", "road in");
        b->addBuffer("road post", 1280, 1024, Texture::RGBA8, 0);
        b->addOutput("out", "road post");
        // The texture is requested by its registry name while no chain, and so no target, has been
        // built from this graph yet.
        base::Material* post = material(quadVertex, sampleFragment, registry.getTexture("road in", 0));
        // The quad has to cover each pixel of a buffer that is made without depth.
        post->getScheme(0)->getState().depth = MaterialState::DISABLED;
        b->addPass("road post", new base::CompositorPassQuad(post, nullptr));
        Compositor* c = compositor("C");
        c->addInput("in", "road final");
        c->addOutput("out");
        // "road final" is C's own name for its input, which the links below connect to B's output.
        c->addPass("out", new base::CompositorPassCopy("road final", 0));
        // The links decide the path A, B, C, screen; C can be linked to the output before anything
        // feeds it.
        graph.link(c, Compositor::getOutput());
        graph.link(a, b, "out", "in");
        graph.link(b, c, "out", "in");
    }

    // Call after buildGraph(): the tests expect a compiled chain as soon as this returns.
    // Constructing the component must print nothing.
    void start() {
        test::captureOutput();
        component = new base::SceneComponent(&scene, &camera, &graph);
        EXPECT_EQ(test::capturedOutput(), "");
        reader = new BackBufferReader();
        state.addComponent(component);
        state.addComponent(reader);
    }

    // Resizes the window and pumps until the components heard of it; returns what was printed.
    std::string resize(int width, int height) {
        // Emptied so that the loop below ends on this resize and not on an earlier one.
        reader->sizes.clear();
        test::captureOutput();
        window->setSize(width, height);
        // Xlib buffers requests; this sends the new size to the server at once.
        XFlush(window->getDisplay());
        base::Input& input = *Game::getInput();
        // Gives up after 600 turns of 5 ms, about three seconds, without failing. A resize that
        // never arrives shows up in the callers' checks.
        for (int waited = 0; waited < 3000 && reader->sizes.empty(); waited += 5) {
            input.update();
            window->processEvents(input);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return test::capturedOutput();
    }
};

} // namespace

TEST_F(SceneWindow, DrawsTheSceneThroughThreeCompositorsAndRebuildsOnResize) {
    buildGraph(true);
    start();
    // Kept to show later that the resize rebuilds targets inside the same chain instead of
    // replacing it.
    base::CompositorChain* chain = component->getCompositor().get();
    ASSERT_TRUE(chain->isCompiled());
    EXPECT_FALSE(base::CompositorChain::isDefault(chain));
    EXPECT_EQ(chain->getCamera("default"), &camera);
    ASSERT_NE(chain->getTarget("A", "road scene"), nullptr);
    EXPECT_EQ(chain->getTarget("A", "road scene")->getWidth(), 1280);

    // A box of half width 1.408 at z = -2: its right edge on pixel column 1000.
    DebugLines box(DebugLines::KEEP);
    // 1.408203 * 256 is about 360.5, which puts the right edge at 640 + 360.5 = 1000.5, the middle
    // of column 1000. The half depth of 0 lays the front and back faces on the same lines.
    box.addBox(vec3(1.408203f, 1, 0), vec3(0, 0, -2), 0xFF00FF);
    // The first probe is 32 pixels below the centre, y = -0.125 in the scene and inside the
    // triangle. The other two lie near opposite corners, outside both shapes.
    reader->probes = {Point(640, 480), Point(5, 5), Point(1270, 1015)};
    // Row 600 is at y = 88 / 256, about 0.34, so it crosses the box's upright edge well away from
    // its corners.
    for (int x = 997; x <= 1003; ++x) reader->probes.push_back(Point(x, 600));

    game->setState(&state);
    test::captureOutput();
    game->run();
    const std::string out = test::capturedOutput();
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_EQ(reader->frames, 3);
    ASSERT_EQ(reader->pixels.size(), reader->probes.size());
    EXPECT_EQ(reader->pixels[0], green);
    EXPECT_EQ(reader->pixels[1], clearColour);
    EXPECT_EQ(reader->pixels[2], clearColour);
    int edge = 0;
    // The first three probes were checked above; the rest are the columns across the edge.
    for (size_t i = 3; i < reader->pixels.size(); ++i) {
        if (reader->pixels[i] == magenta)
            ++edge;
        else
            EXPECT_EQ(reader->pixels[i], clearColour) << reader->probes[i].x;
    }
    EXPECT_GE(edge, 1);
    // A second column is tolerated, but a line widened further on its way through the buffers
    // fails.
    EXPECT_LE(edge, 2);

    // Running again: the window resizes and the relative target follows.
    game->setState(&state);
    // Makes the state current without entering the loop, so the components can hear of the resize.
    game->getStateManager()->update();
    const std::string message = resize(800, 600);
    EXPECT_EQ(message, "Window resized to 800x600 - rebuilding compositor targets\n");
    // Exactly one notification is expected for one resize.
    ASSERT_EQ(reader->sizes, std::vector<Point>{Point(800, 600)});
    EXPECT_FLOAT_EQ(camera.getAspect(), 800.0f / 600.0f);
    EXPECT_EQ(component->getCompositor().get(), chain);
    // Looked up again, as a rebuild may put another frame buffer in place of the old one.
    ASSERT_NE(chain->getTarget("A", "road scene"), nullptr);
    EXPECT_EQ(chain->getTarget("A", "road scene")->getWidth(), 800);
    EXPECT_EQ(chain->getTarget("A", "road scene")->getHeight(), 600);
    // B's buffer has a fixed size, so the last copy now scales 1280x1024 down to 800x600.
    EXPECT_EQ(chain->getTarget("B", "road post")->getWidth(), 1280);

    // The same relative spot as before: 640 * 800 / 1280 = 400 and 480 * 600 / 1024 = 281.25.
    reader->probes = {Point(400, 281), Point(3, 3)};
    test::captureOutput();
    // Draws a single frame directly, without the loop.
    game->getStateManager()->draw();
    const std::string drawOut = test::capturedOutput();
    EXPECT_EQ(drawOut.find("Error"), std::string::npos) << drawOut;
    ASSERT_EQ(reader->pixels.size(), 2u);
    EXPECT_EQ(reader->pixels[0], green);
    EXPECT_EQ(reader->pixels[1], clearColour);
}

TEST_F(SceneWindow, FixedBuffersOnlyChangeTheAspectOnResize) {
    buildGraph(false);
    start();
    base::CompositorChain* chain = component->getCompositor().get();
    ASSERT_TRUE(chain->isCompiled());
    // The address is kept: finding the same one after the resize shows that the target was left
    // alone.
    base::FrameBuffer* target = chain->getTarget("A", "road scene");
    ASSERT_NE(target, nullptr);
    game->setState(&state);
    game->getStateManager()->update();
    // The message belongs to rebuilding targets, so with fixed buffers nothing may be printed.
    EXPECT_EQ(resize(800, 600), "");
    EXPECT_FLOAT_EQ(camera.getAspect(), 800.0f / 600.0f);
    EXPECT_EQ(chain->getTarget("A", "road scene"), target);
    EXPECT_EQ(target->getWidth(), 1280);
}
