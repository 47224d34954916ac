// The game's own data in the game's window: the graph "Main" of data/compositor.xml draws the
// generated character on a ground, lit, with its shadow from the light's depth map, on the
// first frame and on every frame after. Pixels come from the window, not from a target.

// Before the X headers, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/shaders.h"
#include "support/window_server.h"

#include <base/animation.h>
#include <base/animationbank.h>
#include <base/animationcontroller.h>
#include <base/autovariables.h>
#include <base/camera.h>
#include <base/compositor.h>
#include <base/compositorchain.h>
#include <base/compositorpass.h>
#include <base/drawablemesh.h>
#include <base/framebuffer.h>
#include <base/game.h>
#include <base/gamestate.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/opengl.h>
#include <base/renderqueue.h>
#include <base/resourcefile.h>
#include <base/resources.h>
#include <base/scene.h>
#include <base/scenecomponent.h>
#include <base/shader.h>
#include <base/shadervars.h>
#include <base/skeleton.h>
#include <base/statemanager.h>
#include <base/x11window.h>
#include <base/xml.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace base;

namespace {

const std::string dataDir = std::string(PROJECT_DIR) + "/data";
const Point screen(1280, 1024);

using RGB = std::vector<int>;

int brightness(const RGB& c) {
    return c[0] + c[1] + c[2];
}

// What the X server shows in the window (y from the bottom, as GL has it).
std::vector<RGB> shownPixels(X11Window* window, const std::vector<Point>& probes) {
    std::vector<RGB> out;
    XSync(window->getDisplay(), False);
    XImage* image =
        XGetImage(window->getDisplay(), window->getHandle(), 0, 0, screen.x, screen.y, AllPlanes, ZPixmap);
    if (!image) return out;
    for (const Point& p : probes) {
        const unsigned long v = XGetPixel(image, p.x, screen.y - 1 - p.y);
        out.push_back(RGB{static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff),
                          static_cast<int>(v & 0xff)});
    }
    XDestroyImage(image);
    return out;
}

// Reads the back buffer before the swaps of the frames asked for; in the frame after the last
// of them, what the window shows of it. Then ends the loop.
struct WindowReader : GameStateComponent {
    X11Window* window = nullptr;
    std::vector<Point> probes;
    std::vector<std::vector<RGB>> frames; // the probes' colours of each frame read
    std::vector<RGB> shown;
    std::vector<int> framesToRead;
    int frame = 0;
    WindowReader() : GameStateComponent(0, 10) {}
    void update() override {}
    void draw() override {
        ++frame;
        if (frame > framesToRead.back()) {
            glFinish();
            shown = shownPixels(window, probes);
            getState()->setNextState(nullptr);
            return;
        }
        if (std::find(framesToRead.begin(), framesToRead.end(), frame) == framesToRead.end()) return;
        glReadBuffer(GL_BACK);
        std::vector<RGB> read;
        for (const Point& p : probes) {
            unsigned char c[4] = {};
            glReadPixels(p.x, p.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c);
            read.push_back(RGB{c[0], c[1], c[2]});
        }
        frames.push_back(read);
    }
};

// A 10 x 10 square at y = 0 facing up, with normals and texture coordinates.
Mesh* makeGround() {
    auto* mesh = new Mesh();
    auto* vertices = new HardwareVertexBuffer();
    vertices->getFormat().appendAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3);
    vertices->getFormat().appendAttribute(VertexAttribute::NORMAL, VertexAttribute::FLOAT3);
    vertices->getFormat().appendAttribute(VertexAttribute::TEXCOORD, VertexAttribute::FLOAT2);
    const float corners[4][2] = {{-5, -5}, {-5, 5}, {5, 5}, {5, -5}};
    const int order[6] = {0, 1, 2, 0, 2, 3}; // counter-clockwise seen from above
    std::vector<float> data;
    for (int i : order) {
        const float x = corners[i][0], z = corners[i][1];
        for (float f : {x, 0.0f, z, 0.0f, 1.0f, 0.0f, (x + 5) / 10, (z + 5) / 10}) data.push_back(f);
    }
    vertices->copyData(data.data(), 6, 8 * sizeof(float));
    mesh->setVertexBuffer(vertices);
    return mesh;
}

class ShippedFrame : public ::testing::Test {
protected:
    Game* game = nullptr;
    X11Window* window = nullptr;
    std::unique_ptr<Resources> resources;

    void SetUp() override {
        window_test::usePrivateServer();
        test::captureOutput();
        game = Game::create(screen.x, screen.y, 32, false, 60, 0);
        const std::string out = test::capturedOutput();
        window = static_cast<X11Window*>(Game::getWindow());
        ASSERT_TRUE(window->isOpen()) << out;
        window_test::keepGLDriversLoaded();
        resources = std::make_unique<Resources>();
    }
    void TearDown() override {
        if (game) {
            game->setState(nullptr);
            game->getStateManager()->update();
        }
        resources.reset();
        delete game;
    }

    // Starts capturing the output, then reads the shipped compositor file and the given
    // resource document.
    void readShipped(const char* more = nullptr) {
        test::captureOutput();
        resources->addPath(dataDir.c_str());
        EXPECT_TRUE(resources->loadResourceFile((dataDir + "/compositor.xml").c_str()));
        if (more) {
            const ResourceReaderScope scope(resources.get());
            const XMLDocument document = XMLDocument::parse(more);
            readResourceFile(&document, nullptr);
        }
    }
};

} // namespace

TEST_F(ShippedFrame, MainDrawsTheLitCharacterAndItsShadowIntoTheWindow) {
    readShipped();
    CompositorGraph* graph = resources->graphs.get("Main");
    Model* model = resources->models.get("character.xml");
    Material* body = model ? resources->materials.get(model->getMaterialName(0)) : nullptr;
    Material* plain = resources->materials.get("object.mat");
    ShaderVars* constants = resources->shaderVars.getIfLoaded("constants");
    std::string out = test::capturedOutput();
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    ASSERT_TRUE(graph);
    ASSERT_TRUE(model);
    ASSERT_TRUE(body);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(constants);

    AnimationBank bank("root", vec3(0, -1, 0));
    for (int i = 0; i < model->getAnimationCount(); ++i)
        bank.add(AnimationID(model->getAnimation(i)->getName()), model->getAnimation(i), -1, 1, false);
    AnimationController controller;
    controller.setModel(model, &bank, true);
    controller.setBaseAnimation(AnimationID("idle"));
    controller.update(1.0f / 60);

    Scene scene;
    DrawableMesh character(model->getMesh(0), body);
    character.setSkeleton(controller.getSkeleton());
    std::unique_ptr<Mesh> groundMesh(makeGround());
    DrawableMesh ground(groundMesh.get(), plain);
    scene.addNode(new SceneNode("character"))->addDrawable(&character);
    scene.addNode(new SceneNode("ground"))->addDrawable(&ground);

    // From above and in front; the light comes from where the shaders light from.
    Camera camera(45, static_cast<float>(screen.x) / static_cast<float>(screen.y), 0.5f, 100);
    camera.lookAt(vec3(0, 8, 4), vec3(0, 0.5f, 0), vec3(0, 1, 0));
    const vec3 light = vec3(0.4f, 1.0f, 0.3f).normalise();
    Camera shadow;
    shadow.setOrthographic(30, 30, 10, -10);
    shadow.lookAt(light, vec3(0, 0, 0), vec3(0, 1, 0));
    constants->setMatrix("shadowMatrix", shadow.getShadowMatrix());

    test::captureOutput();
    auto* component = new SceneComponent(&scene, &camera, graph);
    out = test::capturedOutput();
    EXPECT_EQ(out, "");
    ASSERT_FALSE(CompositorChain::isDefault(component->getCompositor().get()));
    component->getCompositor()->setCamera("shadow", &shadow);

    // The top of the hair; ground the torso (height 1.2) shades, away from the light; lit
    // ground beside the character; the sky above the horizon of the ground.
    const vec3 hair(0, 1.84f, 0), shaded = vec3(0, 1.2f, 0) - light * (1.2f / light.y), lit(1.5f, 0, 0.8f);
    auto pixel = [&](const vec3& p) {
        const vec3 w = camera.project(p, screen);
        return Point(static_cast<int>(w.x), static_cast<int>(w.y));
    };
    auto* reader = new WindowReader();
    reader->window = window;
    reader->probes = {pixel(hair), pixel(shaded), pixel(lit), Point(640, 1020)};
    reader->framesToRead = {1, 3};
    GameState state;
    state.addComponent(component);
    state.addComponent(reader);
    game->setState(&state);
    test::captureOutput();
    game->run();
    out = test::capturedOutput();
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;

    ASSERT_EQ(reader->frames.size(), 2u);
    const RGB sky{0x60, 0x80, 0xa0};
    for (const std::vector<RGB>& f : {reader->frames[0], reader->frames[1], reader->shown}) {
        ASSERT_EQ(f.size(), 4u);
        const RGB &h = f[0], &s = f[1], &g = f[2];
        SCOPED_TRACE(testing::Message()
                     << "hair " << h[0] << " " << h[1] << " " << h[2] << ", shadow " << s[0] << " " << s[1]
                     << " " << s[2] << ", ground " << g[0] << " " << g[1] << " " << g[2]);
        EXPECT_EQ(f[3], sky);
        // White ground under the light, grey in the shadow, the brown hair.
        EXPECT_GT(brightness(g), 3 * 200);
        EXPECT_EQ(g[0], g[2]);
        EXPECT_LT(brightness(s), brightness(g) * 3 / 4);
        EXPECT_GT(brightness(s), 3 * 60);
        EXPECT_GT(h[0], h[2] + 30);
    }
}

namespace {

// The shipped scene and final compositors again with one thing each changed, and the graphs
// that put them in place of the shipped ones.
const char* const copyVariants = R"(<resources>
    <compositor name="scene-float">
        <input name="shadowmap"/>
        <buffer name="scenecolour" size="1.0" format="RGBA16F" depth="D24"/>
        <pass type="clear" target="scenecolour" value="#ff6080a0"/>
        <pass type="scene" target="scenecolour" first="0" last="255" camera="default"/>
        <output name="image" buffer="scenecolour"/>
    </compositor>
    <compositor name="scene-flat">
        <input name="shadowmap"/>
        <buffer name="scenecolour" size="1.0" format="RGBA8"/>
        <pass type="clear" target="scenecolour" value="#ff6080a0"/>
        <pass type="scene" target="scenecolour" first="0" last="255" camera="default"/>
        <output name="image" buffer="scenecolour"/>
    </compositor>
    <compositor name="scene-kept-depth">
        <input name="shadowmap"/>
        <buffer name="scenecolour" size="1.0" format="RGBA8" depth="D24"/>
        <pass type="clear" target="scenecolour" value="#ff6080a0" depth="0"/>
        <pass type="scene" target="scenecolour" first="0" last="255" camera="default"/>
        <output name="image" buffer="scenecolour"/>
    </compositor>
    <compositor name="final-blended">
        <input name="image"/>
        <pass type="quad" target="screen" shader="copy.frag">
            <state cull="none" depth="disabled" depthWrite="0"/><blend mode="alpha"/>
            <texture name="image" buffer="image"/>
        </pass>
        <output name="screen"/>
    </compositor>
    <compositor name="final-defines">
        <input name="image"/>
        <pass type="quad" target="screen" shader="copy.frag" defines="UNUSED">
            <state cull="none" depth="disabled" depthWrite="0"/>
            <texture name="image" buffer="image"/>
        </pass>
        <output name="screen"/>
    </compositor>
    <compositor name="peek">
        <input name="image"/>
        <buffer name="peeked" size="1.0" format="RGBA8"/>
        <pass type="quad" target="peeked" shader="copy.frag">
            <state cull="none" depth="disabled" depthWrite="0"/>
            <texture name="image" buffer="image"/>
        </pass>
        <output name="peeked"/>
    </compositor>
    <compositor name="final-after-peek">
        <input name="image"/>
        <input name="peeked"/>
        <pass type="quad" target="screen" shader="copy.frag">
            <state cull="none" depth="disabled" depthWrite="0"/>
            <texture name="image" buffer="image"/>
        </pass>
        <output name="screen"/>
    </compositor>
    <graph name="float"><link a="shadow" b="scene-float" key="shadowmap"/>
        <link a="scene-float" b="final" key="image"/><link a="final" b="out"/></graph>
    <graph name="flat"><link a="shadow" b="scene-flat" key="shadowmap"/>
        <link a="scene-flat" b="final" key="image"/><link a="final" b="out"/></graph>
    <graph name="kept-depth"><link a="shadow" b="scene-kept-depth" key="shadowmap"/>
        <link a="scene-kept-depth" b="final" key="image"/><link a="final" b="out"/></graph>
    <graph name="blended"><link a="shadow" b="scene" key="shadowmap"/>
        <link a="scene" b="final-blended" key="image"/><link a="final-blended" b="out"/></graph>
    <graph name="defines"><link a="shadow" b="scene" key="shadowmap"/>
        <link a="scene" b="final-defines" key="image"/><link a="final-defines" b="out"/></graph>
    <graph name="peeked"><link a="shadow" b="scene" key="shadowmap"/>
        <link a="scene" b="peek" key="image"/><link a="scene" b="final-after-peek" key="image"/>
        <link a="peek" b="final-after-peek" key="peeked"/><link a="final-after-peek" b="out"/></graph>
</resources>)";

// The bound read frame buffer's pixels, RGBA, bottom row first.
std::vector<unsigned char> pixelsOf(int w, int h) {
    std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

int differingPixels(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int n = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) n += memcmp(&a[i], &b[i], 4) != 0;
    return n;
}

} // namespace

// When the last pass only copies a buffer of the window's size that nothing else reads, the
// chain draws that buffer's passes into the window and leaves the buffer alone; else it
// copies. Either way the window shows what the copy gives: depth-tested and blended triangles
// over the clear colour.
TEST_F(ShippedFrame, TheWindowStandsForTheCopiedBufferOnlyWhereTheCopyIsExact) {
    readShipped(copyVariants);
    std::string out = test::capturedOutput();
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;

    // Far red, nearer green drawn after it, farther yellow hidden where they overlap, and a
    // half transparent blue over them all.
    std::unique_ptr<Shader> shader(Shader::createInternal(plainVertex, tintFragment));
    struct Shape {
        float xyz[9];
        float tint[4];
        uint8_t queue;
    };
    const Shape shapes[] = {
        {{-0.9f, -0.9f, 0.2f, 0.8f, -0.7f, 0.2f, -0.5f, 0.9f, 0.2f}, {1, 0, 0, 1}, 0},
        {{-0.2f, -0.8f, -0.2f, 0.9f, 0.1f, -0.2f, -0.6f, 0.6f, -0.2f}, {0, 1, 0, 1}, 0},
        {{-0.8f, 0.1f, 0.6f, 0.7f, 0.8f, 0.6f, 0.9f, -0.9f, 0.6f}, {1, 1, 0, 1}, 1},
        {{-1, -0.3f, 0, 0.6f, -1, 0, 0.3f, 1, 0}, {0, 0, 1, 0.5f}, 2},
    };
    std::vector<std::unique_ptr<Material>> materials;
    std::vector<std::unique_ptr<Mesh>> meshes;
    std::vector<std::unique_ptr<DrawableMesh>> drawables;
    Scene scene;
    for (const Shape& shape : shapes) {
        materials.push_back(std::make_unique<Material>());
        MaterialScheme* s = materials.back()->addScheme();
        s->setShader(shader.get());
        s->getVars().setVec4("tint", shape.tint[0], shape.tint[1], shape.tint[2], shape.tint[3]);
        s->getVars().setAuto("transform", AutoVariableSource::MODELVIEWPROJECTION_MATRIX);
        s->getState().cull = MaterialState::CULL_NONE;
        if (shape.tint[3] < 1) {
            s->setBlendMode(BlendState::ALPHA);
            s->getState().depthWrite = false;
        }
        ASSERT_EQ(s->compile(), 1);
        auto* vertices = new HardwareVertexBuffer();
        vertices->getFormat().appendAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3);
        vertices->copyData(shape.xyz, 3, 12);
        meshes.push_back(std::make_unique<Mesh>());
        meshes.back()->setVertexBuffer(vertices);
        drawables.push_back(
            std::make_unique<DrawableMesh>(meshes.back().get(), materials.back().get(), shape.queue));
        scene.getRoot()->addDrawable(drawables.back().get());
    }

    FrameBuffer copied(screen.x, screen.y);
    copied.bind();
    copied.addColour(Texture::RGBA8);
    ASSERT_TRUE(copied.isComplete());
    RenderQueue queue;
    Camera camera; // identity view and projection
    const struct {
        const char* graph;
        const char* scene; // the compositor drawing "scenecolour"
        int width;         // of the compile; the height is the window's
        int viewport;      // the width drawn into
        bool direct;
    } cases[] = {
        {"Main", "scene", screen.x, screen.x, true},
        {"Main", "scene", screen.x / 2, screen.x, false},     // the buffer is narrower than the viewport
        {"Main", "scene", screen.x / 2, screen.x / 2, false}, // and the viewport than the window
        {"Main", "scene", screen.x, screen.x / 2, false},     // the viewport is narrower
        {"float", "scene-float", screen.x, screen.x, false},  // it holds more than the window
        {"flat", "scene-flat", screen.x, screen.x, false},    // without depth: the window's would test
        {"kept-depth", "scene-kept-depth", screen.x, screen.x, false}, // its depth is not cleared
        {"blended", "scene", screen.x, screen.x, false},               // the copy blends
        {"defines", "scene", screen.x, screen.x, false},               // not the copy shader as it is
        {"peeked", "scene", screen.x, screen.x, false},                // another pass reads it
    };
    const unsigned char marker[4] = {0, 255, 255, 255};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.graph << " at " << c.width << " into " << c.viewport);
        CompositorGraph* graph = resources->graphs.get(c.graph);
        ASSERT_TRUE(graph);
        CompositorChain chain(graph);
        bool compiled = false;
        test::captureOutput();
        compiled = chain.compile(c.width, screen.y);
        out = test::capturedOutput();
        EXPECT_EQ(out, "");
        ASSERT_TRUE(compiled);
        chain.setCamera("default", &camera);
        chain.setCamera("shadow", &camera);
        FrameBuffer* buffer = chain.getTarget(c.scene, "scenecolour");
        ASSERT_TRUE(buffer);

        // What the copy gives, into a frame buffer of the window's size.
        const Rect viewport(0, 0, c.viewport, screen.y);
        copied.bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        chain.execute(&copied, viewport, &scene, &queue);
        copied.bind();
        const std::vector<unsigned char> expected = pixelsOf(screen.x, screen.y);

        CompositorPassClear(CompositorPassClear::COLOUR, 0xff00ffffu, 1)
            .execute(buffer, Rect(0, 0, buffer->getWidth(), buffer->getHeight()), &queue, nullptr, nullptr);
        FrameBuffer::getScreen().bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        chain.execute(&FrameBuffer::getScreen(), viewport, &scene, &queue);
        queue.getState().finish();
        FrameBuffer::getScreen().bind();
        glReadBuffer(GL_BACK);
        // A copy that scales picks its texels by the rounding of the frame buffer drawn into.
        if (c.width == c.viewport) {
            EXPECT_EQ(differingPixels(pixelsOf(screen.x, screen.y), expected), 0);
        }
        buffer->bind();
        unsigned char held[4] = {};
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, held);
        EXPECT_EQ(memcmp(held, marker, 4) == 0, c.direct) << "the buffer keeps what it held";
        chain.clear();
    }
    copied.destroy();
    FrameBuffer::getScreen().bind();
}
