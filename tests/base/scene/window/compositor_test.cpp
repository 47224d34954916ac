// Compositor passes and compiled chains drawing into frame buffers, read back pixel by pixel.

#include "support/capture.h"
#include "support/gl_context.h"
#include "support/shaders.h"

#include <base/autovariables.h>
#include <base/camera.h>
#include <base/compositor.h>
#include <base/compositorbuffers.h>
#include <base/compositorchain.h>
#include <base/compositorpass.h>
#include <base/drawablemesh.h>
#include <base/framebuffer.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/renderqueue.h>
#include <base/scene.h>
#include <base/scenecomponent.h>
#include <base/shader.h>

#include <memory>
#include <string>
#include <vector>

using base::Compositor;
using base::CompositorBufferRegistry;
using base::CompositorChain;
using base::CompositorGraph;
using base::CompositorPassClear;
using base::CompositorPassCopy;
using base::CompositorPassQuad;
using base::CompositorPassScene;
using base::FrameBuffer;
using base::Material;
using base::MaterialScheme;
using base::MaterialState;
using base::Shader;
using base::Texture;

namespace {

// The red channel (a depth texture's depth) as grey.
const char* const redFragment =
    "#version 130\n"
    "uniform sampler2D src;\n"
    "in vec2 uv;\n"
    "out vec4 fragment;\n"
    "void main() { float d = texture(src, uv).r; fragment = vec4(d, d, d, 1.0); }\n";

// Widens the channels to int, so a pixel compares with a plain list of red, green, blue and alpha.
std::vector<int> pixelAt(int x, int y) {
    unsigned char p[4];
    GLTest::readPixel(x, y, p);
    return std::vector<int>(p, p + 4);
}

// Reads from the frame buffer bound at the time, which needs a depth attachment. The start value
// -1 lies outside the depth range of 0 to 1, so a read that fails cannot pass for a depth.
float depthAt(int x, int y) {
    float d = -1;
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
    return d;
}

// Fixture that owns what the tests build. The helpers return plain pointers into vectors of
// unique_ptr, so those pointers stay valid while the vectors grow and the tests delete nothing
// themselves.
class CompositorGL : public GLTest {
protected:
    std::vector<std::unique_ptr<Shader>> shaders;
    std::vector<std::unique_ptr<Material>> materials;
    std::vector<std::unique_ptr<Compositor>> compositors;
    std::vector<std::unique_ptr<FrameBuffer>> frameBuffers;
    std::vector<std::unique_ptr<base::Mesh>> meshes;
    std::vector<std::unique_ptr<Texture>> textures;
    base::RenderQueue queue;
    // Refers into the queue, so it has to be declared after it: members are initialised in the
    // order of declaration.
    base::RenderState& state = queue.getState();
    base::Camera camera; // identity view and projection

    // The render state is finished first, before the frame buffers and textures it may still have
    // bound are destroyed. The base fixture comes last, so the GL objects are gone before it tears
    // down.
    void TearDown() override {
        state.finish();
        for (auto& fb : frameBuffers) fb->destroy();
        for (auto& t : textures) t->destroy();
        GLTest::TearDown();
    }

    // Attachments are added while the frame buffer is bound, and the screen is bound again before
    // returning. A test that reads pixels must therefore see that its target is bound first.
    FrameBuffer* frameBuffer(int w, int h, bool depth = false) {
        frameBuffers.push_back(std::make_unique<FrameBuffer>(w, h));
        FrameBuffer* fb = frameBuffers.back().get();
        fb->bind();
        fb->addColour(Texture::RGBA8);
        if (depth) fb->addDepth(Texture::D24, FrameBuffer::TEXTURE);
        EXPECT_TRUE(fb->isComplete());
        FrameBuffer::getScreen().bind();
        return fb;
    }
    // Four equal texels, so filtering and the exact sampling position cannot change the colour
    // read back.
    Texture* colourTexture(unsigned char r, unsigned char g, unsigned char b) {
        const unsigned char pixels[16] = {r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255};
        textures.push_back(std::make_unique<Texture>(Texture::create2D(2, 2, Texture::RGBA8, pixels)));
        return textures.back().get();
    }
    // Does not check that the shader linked; one test passes a broken source on purpose.
    Shader* shader(const char* vertex, const char* fragment) {
        shaders.emplace_back(Shader::createInternal(vertex, fragment));
        return shaders.back().get();
    }
    // A quad material sampling "src" from the texture, drawn without depth.
    Material* quadMaterial(const char* fragment, Texture* texture) {
        materials.push_back(std::make_unique<Material>());
        MaterialScheme* s = materials.back()->addScheme();
        s->setShader(shader(quadVertex, fragment));
        // Null leaves "src" without a texture, for passes that set one of their own.
        if (texture) s->setTexture("src", texture);
        s->getState().cull = MaterialState::CULL_NONE;
        s->getState().depth = MaterialState::DISABLED;
        // Compiled last, once the shader, texture and state are in place.
        s->compile();
        return materials.back().get();
    }
    // A flat colour placed by the camera's transform. The depth state keeps its default, unlike
    // that of the quad material, so the depth cleared beforehand matters to what is drawn.
    Material* tintMaterial(float r, float g, float b) {
        materials.push_back(std::make_unique<Material>());
        MaterialScheme* s = materials.back()->addScheme();
        s->setShader(shader(plainVertex, tintFragment));
        s->getVars().setVec4("tint", r, g, b, 1);
        s->getVars().setAuto("transform", base::AutoVariableSource::MODELVIEWPROJECTION_MATRIX);
        s->getState().cull = MaterialState::CULL_NONE;
        s->compile();
        return materials.back().get();
    }
    // A triangle at depth 0 with corners at half the clip range. Under the identity camera a 16x16
    // target shows it from x 4 to 12 and y 4 to 12 with the tip on top, so pixel (8, 6) is inside
    // and (0, 15) outside; the tests sample these two.
    base::Mesh* triangle() {
        meshes.push_back(std::make_unique<base::Mesh>());
        auto* vertices = new base::HardwareVertexBuffer();
        vertices->getFormat().appendAttribute(base::VertexAttribute::POSITION, base::VertexAttribute::FLOAT3);
        const float xyz[9] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0, 0.5f, 0};
        // Three vertices of 12 bytes. They are copied, since the array ends with this function.
        vertices->copyData(xyz, 3, 12);
        meshes.back()->setVertexBuffer(vertices);
        return meshes.back().get();
    }
    // The same name may be asked for more than once in a test; a separate compositor is made for
    // each call.
    Compositor* compositor(const char* name) {
        compositors.push_back(std::make_unique<Compositor>(name));
        return compositors.back().get();
    }
    // Compiles with the output captured and returns what was printed, so "" means a compile
    // without complaint. Success goes to ok, and previous is the chain whose frame buffers may be
    // taken over.
    std::string compile(CompositorChain& chain, int w, int h, bool& ok, CompositorChain* previous = nullptr) {
        test::captureOutput();
        ok = chain.compile(w, h, previous);
        return test::capturedOutput();
    }
};

} // namespace

TEST_F(CompositorGL, ClearPassColourWordAndPartialViewport) {
    FrameBuffer* fb = frameBuffer(16, 16, true);
    // 3 asks for colour and depth together. The colour word is alpha, red, green, blue from the
    // top byte down, so 0x80FF0000 reads back as red 255 with alpha 128.
    CompositorPassClear full(3, 0x80FF0000u, 0.5f);
    full.execute(fb, Rect(0, 0, 16, 16), &queue, nullptr, nullptr);
    EXPECT_EQ(pixelAt(8, 8), (std::vector<int>{255, 0, 0, 128}));
    EXPECT_NEAR(depthAt(8, 8), 0.5f, 1e-3f);

    CompositorPassClear part(1, 0xFF00FF00u, 1.0f);
    // The viewport covers pixels 4 to 7 on both axes, so (5, 5) is inside it while (2, 2) and (9,
    // 9) are not.
    part.execute(fb, Rect(4, 4, 4, 4), &queue, nullptr, nullptr);
    // GL clears ignore the viewport and obey the scissor box, so a partial clear needs the scissor
    // test. Left on, it would cut down whatever is drawn next.
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(pixelAt(5, 5), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(pixelAt(2, 2), (std::vector<int>{255, 0, 0, 128}));
    EXPECT_EQ(pixelAt(9, 9), (std::vector<int>{255, 0, 0, 128}));
    EXPECT_NEAR(depthAt(5, 5), 0.5f, 1e-3f); // colour only
    EXPECT_EQ(takeGLErrors(), "");
}

// A material that writes no depth and no colour left its masks behind: a clear still clears.
TEST_F(CompositorGL, ClearAfterAMaterialWithoutDepthWritesClearsDepthAndColour) {
    FrameBuffer* fb = frameBuffer(8, 8, true);
    // Black and depth 0.25 are on record first, so blue and depth 1 can come from the second clear
    // alone.
    CompositorPassClear(3, 0xFF000000u, 0.25f).execute(fb, Rect(0, 0, 8, 8), &queue, nullptr, nullptr);
    Material* m = tintMaterial(1, 1, 1);
    m->getScheme(0)->getState().depthWrite = false;
    m->getScheme(0)->getState().colourMask = 0;
    // Binding puts the closed depth and colour masks into GL, where they would hold back a later
    // clear as well.
    state.bindMaterial(m);
    EXPECT_EQ(state.getScheme(), m->getScheme(0));
    CompositorPassClear(3, 0xFF0000FFu, 1.0f).execute(fb, Rect(0, 0, 8, 8), &queue, nullptr, nullptr);
    EXPECT_NEAR(depthAt(3, 3), 1.0f, 1e-3f);
    EXPECT_EQ(pixelAt(3, 3), (std::vector<int>{0, 0, 255, 255}));
    // The scheme binds afresh, masks included.
    EXPECT_EQ(state.getScheme(), nullptr);
    // Binding the same material again must set the masks again. If the state still took the scheme
    // for bound, it could skip that work and leave depth writes on.
    state.bindMaterial(m);
    // Starts true, so false has to come from GL.
    GLboolean depthMask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_FALSE(depthMask);
}

TEST_F(CompositorGL, ScenePassEmptiesQueuesDrawsItsRangeAndItsOwnMaterial) {
    FrameBuffer* fb = frameBuffer(16, 16, true);
    base::Scene scene;
    // The 4 is the queue the drawable goes into, which the ranges below include or leave out.
    base::DrawableMesh d(triangle(), tintMaterial(0, 1, 0), 4);
    scene.getRoot()->addDrawable(&d);
    base::DrawableMesh stale(triangle(), tintMaterial(1, 1, 1), 4);
    // A queue range, an optional material that replaces the drawable's own, and the colour
    // expected inside the triangle.
    struct Case {
        const char* what;
        int first, last;
        Material* own;
        std::vector<int> centre;
    };
    // A range whose first queue lies after its last draws nothing. The range 4 to 4 holds one
    // queue, and there the red material takes the place of the drawable's green.
    const Case cases[] = {
        {"range holds the queue", 0, 255, nullptr, {0, 255, 0, 255}},
        {"range 5 to 3", 5, 3, nullptr, {0, 0, 0, 255}},
        {"range without the queue", 5, 9, nullptr, {0, 0, 0, 255}},
        {"own material", 4, 4, tintMaterial(1, 0, 0), {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Black under every case, so a pass that draws nothing shows as black and not as the
        // previous case's triangle.
        CompositorPassClear(3, 0xFF000000u, 1.0f).execute(fb, Rect(0, 0, 16, 16), &queue, nullptr, nullptr);
        queue.add(&stale, 4); // left over from before: emptied by the pass
        CompositorPassScene pass(static_cast<uint8_t>(c.first), static_cast<uint8_t>(c.last), c.own, nullptr);
        pass.execute(fb, Rect(0, 0, 16, 16), &queue, &camera, &scene);
        EXPECT_EQ(pixelAt(8, 6), c.centre);
        EXPECT_EQ(pixelAt(0, 15), (std::vector<int>{0, 0, 0, 255}));
        // One entry is the scene's own drawable; two would mean the stale one had survived. It is
        // collected even when the range skips queue 4, so the range limits the drawing and not the
        // collecting.
        EXPECT_EQ(queue.getQueue(4).size(), 1u);
        // The pass's own material must not stay in force for whatever is drawn afterwards.
        EXPECT_EQ(state.getMaterialOverride(), nullptr);
    }
    EXPECT_EQ(takeGLErrors(), "");
}

TEST_F(CompositorGL, QuadPassesOnOneMaterialKeepTheirOwnTextures) {
    // Has no texture of its own, so the colours below can come from nothing but the passes.
    Material* shared = quadMaterial(sampleFragment, nullptr);
    CompositorPassQuad red(shared, nullptr);
    CompositorPassQuad green(shared, nullptr);
    // Setting a texture on a pass gives it a copy of the material to write to. Writing to the
    // shared one would make both passes show whichever texture was set last.
    red.setTexture("src", colourTexture(255, 0, 0), true);
    green.setTexture("src", colourTexture(0, 255, 0), true);
    EXPECT_TRUE(red.ownsMaterial());
    EXPECT_NE(red.getMaterial(), shared);
    EXPECT_NE(green.getMaterial(), red.getMaterial());
    EXPECT_EQ(shared->getScheme(0)->getTextureBySampler("src"), nullptr);
    FrameBuffer* fb = frameBuffer(8, 8);
    red.execute(fb, Rect(0, 0, 8, 8), &queue, nullptr, nullptr);
    EXPECT_EQ(pixelAt(4, 4), (std::vector<int>{255, 0, 0, 255}));
    green.execute(fb, Rect(0, 0, 8, 8), &queue, nullptr, nullptr);
    EXPECT_EQ(pixelAt(4, 4), (std::vector<int>{0, 255, 0, 255}));
    // Red once more after green: the other pass's draw must not have changed what this one
    // samples.
    red.execute(fb, Rect(0, 0, 8, 8), &queue, nullptr, nullptr);
    EXPECT_EQ(pixelAt(1, 6), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(takeGLErrors(), "");
}

TEST_F(CompositorGL, QuadPassSchemeOfItsTechniqueAndUnlinkedShader) {
    Material* m = quadMaterial(sampleFragment, nullptr);
    MaterialScheme* blur = m->addScheme("blur");
    // Both schemes use one shader, so they differ by name and textures only.
    blur->setShader(m->getScheme(0)->getShader());
    CompositorPassQuad withBlur(m, "blur");
    EXPECT_EQ(withBlur.getScheme(), blur);
    // An unknown technique falls back to the first scheme.
    CompositorPassQuad other(m, "no such scheme");
    EXPECT_EQ(other.getScheme(), m->getScheme(0));
    // The pass moves to its own copy of the material here, so its scheme has to be found again by
    // name inside the copy. The texture goes into "blur" alone and the copy's first scheme stays
    // without one.
    withBlur.setTexture("src", colourTexture(1, 2, 3), true);
    EXPECT_EQ(withBlur.getScheme()->getName(), std::string("blur"));
    EXPECT_NE(withBlur.getScheme()->getTextureBySampler("src"), nullptr);
    EXPECT_EQ(withBlur.getMaterial()->getScheme(0)->getTextureBySampler("src"), nullptr);

    // A shader that does not link: the material is bound, nothing drawn.
    materials.push_back(std::make_unique<Material>());
    Material* broken = materials.back().get();
    test::captureOutput();
    // Calls a function that does not exist, so the shader cannot build. The log this prints is
    // captured and dropped.
    broken->addScheme()->setShader(shader(quadVertex, "#version 130\nvoid main() { nothing(); }\n"));
    test::capturedOutput();
    FrameBuffer* fb = frameBuffer(8, 8);
    // Blue ground: if the quad drew anything, it would show.
    CompositorPassClear(1, 0xFF0000FFu, 1).execute(fb, Rect(0, 0, 8, 8), &queue, nullptr, nullptr);
    CompositorPassQuad quad(broken, nullptr);
    quad.execute(fb, Rect(0, 0, 8, 8), &queue, nullptr, nullptr);
    EXPECT_EQ(state.getScheme(), broken->getScheme(0));
    EXPECT_EQ(pixelAt(4, 4), (std::vector<int>{0, 0, 255, 255}));
}

TEST_F(CompositorGL, RegistryFillsFromFrameBufferAttachments) {
    // Built by hand, because the helper adds a single colour attachment and this test needs two.
    frameBuffers.push_back(std::make_unique<FrameBuffer>(8, 8));
    FrameBuffer* fb = frameBuffers.back().get();
    fb->bind();
    fb->addColour(Texture::RGBA8);
    fb->addColour(Texture::RGBA8);
    fb->addDepth(Texture::D24, FrameBuffer::TEXTURE);
    FrameBuffer::getScreen().bind();
    // One registry serves the whole program, so the test uses a buffer name of its own and resets
    // it at the end.
    CompositorBufferRegistry& r = CompositorBufferRegistry::get();
    Texture* p0 = r.getTexture("gl glow", 0);
    Texture* p1 = r.getTexture("gl glow", 1);
    Texture* p3 = r.getTexture("gl glow", 3);
    // Subscript -1 stands for the depth attachment; 0 and up are the colour attachments.
    Texture* pd = r.getTexture("gl glow", -1);
    Texture* p9 = r.getTexture("gl glow", 9);
    // A marker on a subscript the frame buffer has nothing for. It must come through the fill
    // unchanged, while subscript 3 reads 0.
    p9->id = 1234;
    r.fillFromFrameBuffer(r.indexOf("gl glow"), fb);
    // The registry's textures take over the GL names of the attachments, so a material that holds
    // such a pointer samples the frame buffer directly.
    EXPECT_EQ(p0->id, fb->getColour(0).object);
    EXPECT_EQ(p1->id, fb->getColour(1).object);
    EXPECT_EQ(pd->id, fb->getDepth().object);
    EXPECT_EQ(pd->format, Texture::D24);
    EXPECT_EQ(p3->id, 0u);
    EXPECT_EQ(p9->id, 1234u);
    EXPECT_NE(p0->id, 0u);
    EXPECT_EQ(p0->width, 8);
    // The textures are destroyed in TearDown but the registry lives on, so the entry must not keep
    // their ids.
    r.reset(r.indexOf("gl glow"));
}

// A clears red and depth 0.25 into its buffer; B draws its input over the chain's target.
TEST_F(CompositorGL, ProducerBufferReachesTheConsumerWholeAndAsDepth) {
    CompositorBufferRegistry& r = CompositorBufferRegistry::get();
    // 0 samples the producer's colour, -1 its depth.
    for (int subscript : {0, -1}) {
        SCOPED_TRACE(subscript);
        Compositor* a = compositor("A");
        Compositor* b = compositor("B");
        a->addBuffer("gl scene", 32, 32, Texture::RGBA8, Texture::D24);
        a->addOutput("out", "gl scene");
        a->addPass("gl scene", new CompositorPassClear(3, 0xFFFF0000u, 0.25f));
        b->addInput("in", "gl in");
        b->addOutput("final");
        // The material holds the registry's texture for "gl in" before a frame buffer exists. The
        // running chain fills that entry in, so the pass need not know which buffer stands behind
        // its input.
        b->addPass("final", new CompositorPassQuad(quadMaterial(subscript ? redFragment : sampleFragment,
                                                                r.getTexture("gl in", subscript)),
                                                   nullptr));
        CompositorGraph graph;
        // B feeds the chain's output and A's "out" feeds B's "in", so A has to run first although
        // it is linked second.
        graph.link(b, Compositor::getOutput());
        graph.link(a, b, "out", "in");
        CompositorChain chain(&graph);
        bool ok = false;
        EXPECT_EQ(compile(chain, 64, 64, ok), "");
        ASSERT_TRUE(ok);
        // A's buffer is the one frame buffer needed, as B draws straight into the target.
        ASSERT_EQ(chain.getFrameBuffers().size(), 1u);
        FrameBuffer* target = frameBuffer(16, 16);
        chain.executeInto(target, nullptr, &queue);
        target->bind();
        if (subscript == 0) {
            EXPECT_EQ(pixelAt(8, 8), (std::vector<int>{255, 0, 0, 255}));
        } else {
            EXPECT_NEAR(pixelAt(8, 8)[0], 64, 1); // 0.25 of 255
        }
        EXPECT_EQ(chain.getTarget("A", "gl scene"), chain.getFrameBuffers()[0].get());
        // Null means two things here: B's output goes to the chain's target and has no buffer of
        // its own, and there is no compositor C.
        EXPECT_EQ(chain.getTarget("B", "final"), nullptr);
        EXPECT_EQ(chain.getTarget("C", "final"), nullptr);
        // Clearing the chain empties what it filled before deleting the textures.
        EXPECT_NE(r.getTexture("gl in", subscript)->id, 0u);
        chain.clear();
        EXPECT_EQ(r.getTexture("gl in", subscript)->id, 0u);
        EXPECT_FALSE(chain.isCompiled());
        EXPECT_EQ(chain.getTarget("A", "gl scene"), nullptr);
    }
    EXPECT_EQ(takeGLErrors(), "");
}

TEST_F(CompositorGL, RelativeBuffersTakeTruncatedFactorsOfTheCompileSize) {
    Compositor* a = compositor("A");
    // Sized as a share of the compile size: 1280x1024 gives 640x512.
    a->addRelativeBuffer("gl half", 0.5f, 0.5f, Texture::RGBA8, Texture::D24);
    a->addOutput("out");
    a->addPass("gl half", new CompositorPassClear(3, 0xFF00FF00u, 1.0f));
    a->addPass("out", new CompositorPassClear(3, 0xFF000000u, 1.0f));
    CompositorGraph graph;
    graph.link(a, Compositor::getOutput());
    CompositorChain chain(&graph);
    bool ok = false;
    EXPECT_EQ(compile(chain, 1280, 1024, ok), "");
    ASSERT_TRUE(ok);
    FrameBuffer* half = chain.getTarget("A", "gl half");
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->getWidth(), 640);
    EXPECT_EQ(half->getHeight(), 512);
    // GL is asked too, since the frame buffer's width and height do not prove the size of the
    // texture behind it.
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, half->getColour(0).object);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 512);
    // The depth texture samples nearest.
    GLint filter = 0;
    glBindTexture(GL_TEXTURE_2D, half->getDepth().object);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST);

    // Compiling again: the same steps into new frame buffers.
    const std::vector<base::CompositorChain::Step> steps = chain.getSteps();
    // Half of 1001 is 500.5, which is cut to 500 and not rounded up.
    EXPECT_EQ(compile(chain, 1001, 1001, ok), "");
    ASSERT_TRUE(ok);
    ASSERT_EQ(chain.getSteps().size(), steps.size());
    // The plan depends on the graph and not on the size, so the same pass pointers come back in
    // the same order.
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(chain.getSteps()[i].pass, steps[i].pass);
    EXPECT_EQ(chain.getTarget("A", "gl half")->getWidth(), 500);
    EXPECT_EQ(takeGLErrors(), "");
}

// A draws a triangle into a fixed buffer and clears one of half the compile size; B shows the
// first. A recompile keeps the frame buffers that still fit and draws the same pixels.
TEST_F(CompositorGL, RecompilesKeepTheFrameBuffersThatStillFit) {
    CompositorBufferRegistry& r = CompositorBufferRegistry::get();
    Compositor* a = compositor("A");
    Compositor* b = compositor("B");
    // A fixed size, so this buffer fits at any compile size, while the relative one below has to
    // follow the size.
    a->addBuffer("gl kept", 32, 32, Texture::RGBA8, Texture::D24);
    a->addRelativeBuffer("gl half", 0.5f, 0.5f, Texture::RGBA8, 0);
    a->addOutput("out", "gl kept");
    a->addPass("gl kept", new CompositorPassClear(3, 0xFF0000FFu, 1.0f));
    // The cast gives the null pointer a type and so selects the constructor taking a string.
    a->addPass("gl kept", new CompositorPassScene(0, 255, static_cast<const char*>(nullptr)));
    // No pass reads this buffer. It is here to be one that stops fitting when the size changes.
    a->addPass("gl half", new CompositorPassClear(1, 0xFF00FF00u, 1.0f));
    b->addInput("in", "gl in");
    b->addOutput("final");
    b->addPass("final",
               new CompositorPassQuad(quadMaterial(sampleFragment, r.getTexture("gl in", 0)), nullptr));
    CompositorGraph graph;
    graph.link(b, Compositor::getOutput());
    graph.link(a, b, "out", "in");
    base::Scene scene;
    base::DrawableMesh d(triangle(), tintMaterial(1, 1, 0), 4);
    scene.getRoot()->addDrawable(&d);
    FrameBuffer* target = frameBuffer(16, 16);
    // Runs a chain into the same target and returns the whole image, so two chains compare pixel
    // by pixel.
    auto draw = [&](CompositorChain& chain) {
        chain.executeInto(target, &scene, &queue);
        target->bind();
        std::vector<unsigned char> pixels(16 * 16 * 4);
        glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    };

    auto one = std::make_unique<CompositorChain>(&graph);
    one->setDefaultCamera(&camera);
    bool ok = false;
    EXPECT_EQ(compile(*one, 64, 64, ok), "");
    ASSERT_TRUE(ok);
    ASSERT_EQ(one->getFrameBuffers().size(), 2u);
    FrameBuffer* kept = one->getTarget("A", "gl kept");
    ASSERT_NE(kept, nullptr);
    // The GL names are noted along with the pointer, to tell a frame buffer that was kept from one
    // remade with the same size.
    const unsigned keptColour = kept->getColour(0).object;
    const unsigned keptDepth = kept->getDepth().object;
    const std::vector<unsigned char> before = draw(*one);
    EXPECT_EQ(pixelAt(8, 6), (std::vector<int>{255, 255, 0, 255}));
    EXPECT_EQ(pixelAt(0, 15), (std::vector<int>{0, 0, 255, 255}));

    // A compile size and the width the relative buffer must have at it: half of 128 is 64, half of
    // 96 is 48.
    struct Case {
        const char* what;
        int size;
        int half;
    };
    const Case cases[] = {
        {"another chain at twice the size", 128, 64},
        {"the same chain at that size again", 128, 64},
        {"the same chain at another size", 96, 48},
    };
    auto two = std::make_unique<CompositorChain>(&graph);
    // Compiling takes over frame buffers, not cameras, so the scene pass needs these copied.
    two->copyCameras(*one);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // True in the first round only. The lender is destroyed at the end of that round, so later
        // rounds pass null and the chain reuses its own frame buffers.
        const bool fromOne = one != nullptr;
        EXPECT_EQ(compile(*two, c.size, c.size, ok, one.get()), "");
        ASSERT_TRUE(ok);
        if (fromOne) {
            // The lender is left cleared, its cameras kept.
            EXPECT_FALSE(one->isCompiled());
            EXPECT_TRUE(one->getFrameBuffers().empty());
            EXPECT_TRUE(one->getSteps().empty());
            EXPECT_EQ(one->getCamera("default"), &camera);
            // The lender goes before the checks below, so a frame buffer it still owned would be
            // gone by the time they use it.
            one.reset();
        }
        ASSERT_EQ(two->getFrameBuffers().size(), 2u);
        EXPECT_EQ(two->getTarget("A", "gl kept"), kept);
        EXPECT_EQ(kept->getColour(0).object, keptColour);
        EXPECT_EQ(kept->getDepth().object, keptDepth);
        FrameBuffer* half = two->getTarget("A", "gl half");
        ASSERT_NE(half, nullptr);
        EXPECT_EQ(half->getWidth(), c.half);
        GLint w = 0;
        glBindTexture(GL_TEXTURE_2D, half->getColour(0).object);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        EXPECT_EQ(w, c.half);
        // Taken over or remade, the buffers must give the picture the first chain drew.
        EXPECT_EQ(draw(*two), before);
    }

    // A graph that fails to plan takes nothing from the running chain.
    CompositorGraph broken;
    // Added but linked to nothing, so planning fails for want of a way to the output.
    broken.addCompositor(a);
    CompositorChain three(&broken);
    EXPECT_EQ(compile(three, 96, 96, ok, two.get()), "Error: Compositor chain not linked to output\n");
    EXPECT_FALSE(ok);
    // The failure has to come before anything is taken over; the running chain still has its two
    // frame buffers and draws as before.
    EXPECT_TRUE(two->isCompiled());
    ASSERT_EQ(two->getFrameBuffers().size(), 2u);
    EXPECT_EQ(two->getTarget("A", "gl kept"), kept);
    EXPECT_EQ(draw(*two), before);
    // Nor from the shared default chain.
    CompositorChain four(&graph);
    // The default chain is shared by others, so it must stay whole even when it is named as the
    // lender.
    EXPECT_EQ(compile(four, 64, 64, ok, CompositorChain::getDefault()), "");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(CompositorChain::getDefault()->isCompiled());
    EXPECT_FALSE(CompositorChain::getDefault()->getSteps().empty());
    EXPECT_EQ(takeGLErrors(), "");
}

TEST_F(CompositorGL, CopyPassDrawsItsSourceAndNothingWhileItIsEmpty) {
    CompositorBufferRegistry& r = CompositorBufferRegistry::get();
    // The source is green and the target blue, so the pixel tells whether the copy drew.
    FrameBuffer* source = frameBuffer(8, 8);
    CompositorPassClear(1, 0xFF00FF00u, 1).execute(source, Rect(0, 0, 8, 8), &queue, nullptr, nullptr);
    FrameBuffer* target = frameBuffer(8, 8);
    CompositorPassClear(1, 0xFF0000FFu, 1).execute(target, Rect(0, 0, 8, 8), &queue, nullptr, nullptr);
    CompositorPassCopy copy("gl copy source", 0);
    EXPECT_STREQ(copy.getSource(), "gl copy source");
    copy.execute(target, Rect(0, 0, 8, 8), &queue, nullptr, nullptr);
    target->bind();
    // The registry has nothing under the source's name yet, so the pass leaves the target as it
    // was.
    EXPECT_EQ(pixelAt(4, 4), (std::vector<int>{0, 0, 255, 255}));
    // Filled by hand here, as no chain runs in this test.
    r.fillFromFrameBuffer(r.indexOf("gl copy source"), source);
    copy.execute(target, Rect(0, 0, 8, 8), &queue, nullptr, nullptr);
    EXPECT_EQ(pixelAt(4, 4), (std::vector<int>{0, 255, 0, 255}));
    r.reset(r.indexOf("gl copy source"));
    EXPECT_EQ(takeGLErrors(), "");
}

// A clear that no step before it draws into or reads from runs before every other step; one
// after a draw into its target stays after it, and the inputs it was the first step of still
// reach the passes after it.
TEST_F(CompositorGL, ClearsRunFirstOnlyWhereNothingBeforeThemTouchesTheirTarget) {
    CompositorBufferRegistry& r = CompositorBufferRegistry::get();
    base::Scene scene;
    // Queue 0, to match the range 0 to 0 of the scene pass below.
    base::DrawableMesh d(triangle(), tintMaterial(1, 1, 0), 0);
    scene.getRoot()->addDrawable(&d);
    const std::vector<int> green{0, 255, 0, 255}, yellow{255, 255, 0, 255}, red{255, 0, 0, 255};
    // The same two passes in either order, with the colours expected inside and outside the
    // triangle.
    struct Case {
        const char* what;
        bool clearFirst;
        std::vector<int> centre, corner;
    };
    const Case cases[] = {
        {"the clear after the draw", false, green, green},
        {"the clear before the draw", true, yellow, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Compositor* a = compositor("A");
        a->addOutput("final");
        base::CompositorPass* clear = new CompositorPassClear(
            CompositorPassClear::COLOUR | CompositorPassClear::DEPTH, 0xFF00FF00u, 1.0f);
        base::CompositorPass* draw = new CompositorPassScene(0, 0, static_cast<const char*>(nullptr));
        // A clear that comes second has to wipe the triangle and leave green in the centre; moved
        // ahead of the draw, it would leave yellow.
        a->addPass("final", c.clearFirst ? clear : draw);
        a->addPass("final", c.clearFirst ? draw : clear);
        CompositorGraph graph;
        graph.link(a, Compositor::getOutput());
        CompositorChain chain(&graph);
        chain.setDefaultCamera(&camera);
        bool ok = false;
        EXPECT_EQ(compile(chain, 16, 16, ok), "");
        ASSERT_TRUE(ok);
        // Needs depth: the triangle lies at 0.5 in window depth, in front of the 1.0 that the
        // clear writes.
        FrameBuffer* target = frameBuffer(16, 16, true);
        chain.executeInto(target, &scene, &queue);
        target->bind();
        EXPECT_EQ(pixelAt(8, 6), c.centre);
        EXPECT_EQ(pixelAt(0, 15), c.corner);
    }

    // The consumer's clear into the chain's target runs before the producer's steps; the
    // producer's buffer still reaches the consumer's copy after it.
    Compositor* producer = compositor("A");
    Compositor* consumer = compositor("B");
    producer->addBuffer("gl produced", 16, 16, Texture::RGBA8, Texture::D24);
    producer->addOutput("out", "gl produced");
    producer->addPass("gl produced", new CompositorPassClear(3, 0xFFFF0000u, 1.0f));
    consumer->addInput("in", "gl in");
    consumer->addOutput("final");
    // The first step that belongs to B's input, and also one that can move to the front. Moving it
    // must not take the filling of "gl in" away from the quad after it.
    consumer->addPass("final", new CompositorPassClear(3, 0xFF0000FFu, 1.0f));
    consumer->addPass(
        "final", new CompositorPassQuad(quadMaterial(sampleFragment, r.getTexture("gl in", 0)), nullptr));
    CompositorGraph graph;
    graph.link(consumer, Compositor::getOutput());
    graph.link(producer, consumer, "out", "in");
    CompositorChain chain(&graph);
    bool ok = false;
    EXPECT_EQ(compile(chain, 16, 16, ok), "");
    ASSERT_TRUE(ok);
    FrameBuffer* target = frameBuffer(16, 16);
    chain.executeInto(target, nullptr, &queue);
    target->bind();
    // Red was produced by A and drawn by B over its own blue. Blue would mean that the clear ran
    // too late or that the input did not arrive.
    EXPECT_EQ(pixelAt(8, 8), red);
    EXPECT_EQ(takeGLErrors(), "");
}

TEST_F(CompositorGL, DefaultChainClearsDarkBlueAndDrawsEveryQueue) {
    CompositorChain* chain = CompositorChain::getDefault();
    // Repeated calls return the same chain, so what a test sets on it carries over to the next
    // user.
    EXPECT_EQ(chain, CompositorChain::getDefault());
    EXPECT_TRUE(chain->isCompiled());
    // It draws straight into the target, so it needs no frame buffers and does not depend on a
    // size.
    EXPECT_TRUE(chain->getFrameBuffers().empty());
    EXPECT_FALSE(chain->getGraph()->hasRelativeBuffers());
    base::Scene scene;
    // A high queue, to show that the default scene pass reaches far beyond the low ones.
    base::DrawableMesh d(triangle(), tintMaterial(1, 1, 0), 200);
    scene.getRoot()->addDrawable(&d);
    chain->setDefaultCamera(&camera);
    FrameBuffer* fb = frameBuffer(16, 16, true);
    chain->executeInto(fb, &scene, &queue);
    fb->bind();
    // The background has alpha 0 as well as dark blue; the triangle's own alpha is 1.
    EXPECT_EQ(pixelAt(0, 0), (std::vector<int>{0, 0, 32, 0}));
    EXPECT_EQ(pixelAt(8, 6), (std::vector<int>{255, 255, 0, 255}));
    // The camera belongs to the fixture and the default chain outlives it, so the pointer is taken
    // back.
    chain->setDefaultCamera(nullptr);
    EXPECT_EQ(takeGLErrors(), "");
}

TEST_F(CompositorGL, SceneComponentsWithoutAWorkingGraphShareTheDefaultChain) {
    base::Scene scene;
    base::Camera first, second;
    CompositorGraph broken; // no output compositor
    Compositor* a = compositor("A");
    a->addOutput("out");
    broken.addCompositor(a);
    test::captureOutput();
    // Given no graph, the component uses the default chain without a message. The graph that fails
    // to compile leads to the same chain and prints both lines, so one capture covers the two.
    auto one = std::make_unique<base::SceneComponent>(&scene, &first, nullptr);
    auto two = std::make_unique<base::SceneComponent>(&scene, &second, &broken);
    const std::string out = test::capturedOutput();
    EXPECT_EQ(out,
              "Error: Compositor chain not linked to output\nError: Failed to compile compositor graph\n");
    EXPECT_EQ(one->getCompositor().get(), CompositorChain::getDefault());
    EXPECT_EQ(two->getCompositor().get(), CompositorChain::getDefault());
    // The chain is shared, so its default camera is that of the component made last.
    EXPECT_EQ(CompositorChain::getDefault()->getCamera("default"), &second);
    EXPECT_EQ(one->getUpdateOrder(), 80);
    EXPECT_EQ(one->getDrawOrder(), 0);
    // Resizing with only fixed buffers: the aspect, nothing printed.
    test::captureOutput();
    // The aspect is 300 / 200 = 1.5, and it is updated although no buffer depends on the window
    // size.
    two->resized(Point(300, 200));
    EXPECT_EQ(test::capturedOutput(), "");
    EXPECT_FLOAT_EQ(second.getAspect(), 1.5f);
    // A minimised window has no area: the aspect stays.
    two->resized(Point(0, 0));
    EXPECT_FLOAT_EQ(second.getAspect(), 1.5f);
    // "frame_time" is 1/60 whatever the rate.
    one->update();
    int components = 0, count = 0;
    const float* value = nullptr;
    base::AutoVariableSource* autos = one->getQueue()->getState().getAutoVariables();
    // Has to be an ASSERT: if the lookup failed, value could still be null when it is read below.
    ASSERT_EQ(
        autos->getVariable(base::AutoVariableSource::variableIndex("frame_time"), components, count, value),
        base::AutoVariableSource::FLOAT);
    EXPECT_FLOAT_EQ(*value, 1.0f / 60);
    // Both components let go of the default chain here, which must stay compiled for later users.
    two.reset();
    one.reset();
    EXPECT_TRUE(CompositorChain::getDefault()->isCompiled());
    // The camera set last is a local of this test, so the chain must not keep pointing at it.
    CompositorChain::getDefault()->setDefaultCamera(nullptr);
}
