// Resource, material and model files with real shaders and textures: the game's data, the
// shader element's forms and material files on disk.

#include "support/capture.h"
#include "support/gl_context.h"

#include <base/animation.h>
#include <base/camera.h>
#include <base/compositor.h>
#include <base/compositorchain.h>
#include <base/compositorpass.h>
#include <base/drawablemesh.h>
#include <base/framebuffer.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/renderqueue.h>
#include <base/renderstate.h>
#include <base/resourcefile.h>
#include <base/resources.h>
#include <base/shader.h>
#include <base/shadervars.h>
#include <base/skeleton.h>
#include <base/texture.h>
#include <base/xml.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

using namespace base;

namespace {

const std::string dataDir = std::string(PROJECT_DIR) + "/data";
const std::string shaderDir = std::string(TEST_DATA_DIR) + "/shaders";

// Returns what was printed while f ran. An ASSERT inside a lambda leaves only that lambda, so the
// callers store results in outer variables and assert on them after the capture has ended.
std::string capture(const std::function<void()>& f) {
    test::captureOutput();
    f();
    return test::capturedOutput();
}

// Gives each test a fresh Resources and an empty scratch folder. The process id in the folder's
// name keeps test processes that run at the same time out of each other's files.
class ResourceFilesGL : public GLTest {
protected:
    std::filesystem::path dir;
    std::unique_ptr<Resources> resources;

    void SetUp() override {
        GLTest::SetUp();
        dir = std::filesystem::temp_directory_path() / ("resfilegl_" + std::to_string(getpid()));
        // A run that was cut short may have left a folder under the same process id; its files
        // must not be found by this test's lookups.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        resources = std::make_unique<Resources>();
    }
    void TearDown() override {
        resources.reset();
        std::filesystem::remove_all(dir);
        GLTest::TearDown();
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // file is complete when a loader opens it.
    void write(const char* name, const std::string& text) const { std::ofstream(dir / name) << text; }
    std::string path(const char* name) const { return (dir / name).string(); }

    // The game's start-up: the data folder, then the compositor file.
    std::string loadData() {
        return capture([&] {
            resources->addPath(dataDir.c_str());
            EXPECT_TRUE(resources->loadResourceFile((dataDir + "/compositor.xml").c_str()));
        });
    }
};

// The bytes are widened to int so that a failed comparison prints numbers rather than characters.
std::vector<int> pixelAt(int x, int y) {
    unsigned char p[4];
    GLTest::readPixel(x, y, p);
    return std::vector<int>(p, p + 4);
}

// The root's travel along (0, -1, 0) per second of the clip.
float speedOf(Animation* clip) {
    // Takes the root's position at frame 0 and at the last frame, turns the fall in y into a
    // positive distance, divides by the length in frames and multiplies by the rate. A clip of 24
    // frames at rate 24 whose root goes from y 0 to -2 gives 2 / 24 * 24 = 2. The clip needs a
    // root keyset and a length above zero.
    const int root = clip->findKeyset("root");
    vec3 first, last;
    clip->samplePosition(root, 0, 0, &first);
    clip->samplePosition(root, static_cast<float>(clip->getLength()), 0, &last);
    return -(last.y - first.y) / static_cast<float>(clip->getLength()) * clip->getRate();
}

} // namespace

// Goes from the loaded definitions to a compiled chain and then to pixels. The early assertions
// guard the pointers that the later steps follow.
TEST_F(ResourceFilesGL, MainGraphCompilesAndShowsTheClearColourThroughTheQuad) {
    EXPECT_EQ(loadData(), "");
    ASSERT_TRUE(resources->shaderVars.getIfLoaded("constants"));
    EXPECT_TRUE(resources->shaderVars.getIfLoaded("constants")->contains("shadowMatrix"));
    CompositorGraph* graph = resources->graphs.get("Main");
    ASSERT_TRUE(graph);
    // Every scene pass names its camera.
    for (const char* name : {"shadow", "scene", "final"}) {
        Compositor* c = resources->compositors.getIfLoaded(name);
        ASSERT_TRUE(c) << name;
        for (int i = 0; i < c->getPassCount(); ++i) {
            // Passes of other kinds give null from the cast and are skipped.
            if (auto* scene = dynamic_cast<CompositorPassScene*>(c->getPass(i))) {
                EXPECT_TRUE(scene->getCameraName());
            }
        }
    }
    Compositor* final = resources->compositors.getIfLoaded("final");
    // The loop above has already asserted that this compositor exists. Its last pass has to be the
    // quad, as that is the one whose shader is checked here.
    auto* quad = dynamic_cast<CompositorPassQuad*>(final->getPass(final->getPassCount() - 1));
    ASSERT_TRUE(quad);
    ASSERT_TRUE(quad->getScheme());
    EXPECT_TRUE(quad->getScheme()->isShaderLinked());

    CompositorChain chain(graph);
    bool compiled = false;
    // The chain is compiled for 1280 by 1024 but executed into a target of 64 by 64, so the two
    // sizes need not agree.
    std::string out = capture([&] { compiled = chain.compile(1280, 1024); });
    EXPECT_TRUE(compiled);
    // Only text with "Error:" in it fails the test. Other output is allowed, and the whole text is
    // shown on a failure.
    EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
    EXPECT_GE(chain.getCameraIndex("default"), 0);
    EXPECT_GE(chain.getCameraIndex("shadow"), 0);

    FrameBuffer target(64, 64);
    target.bind();
    target.addColour(Texture::RGBA8);
    ASSERT_TRUE(target.isComplete());
    RenderQueue queue;
    // Nothing was added to the queue, so the scene passes have no drawables to cover the clear
    // colour. The centre pixel should therefore be 0x60, 0x80, 0xa0, or 96, 128, 160, in the
    // target.
    out = capture([&] { chain.executeInto(&target, nullptr, &queue); });
    EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
    target.bind();
    EXPECT_EQ(pixelAt(32, 32), (std::vector<int>{0x60, 0x80, 0xa0, 0xff}));
    queue.getState().finish();
    chain.clear();
    target.destroy();
    FrameBuffer::getScreen().bind();
    // What the passes left for the tests after this one.
    glViewport(0, 0, 64, 64);
}

// Each material must load without printing anything, so a mere warning fails the test as well as
// an error.
TEST_F(ResourceFilesGL, DataMaterialsCompileSilently) {
    EXPECT_EQ(loadData(), "");
    for (const char* name : {"object.mat", "animated.mat", "animated1.mat"}) {
        SCOPED_TRACE(name);
        Material* m = nullptr;
        EXPECT_EQ(capture([&] { m = resources->materials.get(name); }), "");
        ASSERT_TRUE(m);
        MaterialScheme* main = m->findScheme("default");
        MaterialScheme* shadow = m->findScheme("shadow");
        ASSERT_TRUE(main);
        ASSERT_TRUE(shadow);
        EXPECT_TRUE(main->isShaderLinked());
        EXPECT_TRUE(shadow->isShaderLinked());
        // Compares with the loaded set itself: the scheme has to refer to the same shared object,
        // not to one with equal contents.
        EXPECT_TRUE(main->hasSharedVars(resources->shaderVars.getIfLoaded("constants")));
        // A sampler counts as found when its slot is below the number of textures the scheme
        // holds.
        EXPECT_LT(main->getTextureSlot("diffusemap"), main->getTextureCount());
        EXPECT_LT(main->getTextureSlot("shadowmap"), main->getTextureCount());
    }
}

TEST_F(ResourceFilesGL, TheCharacterLoadsWithItsLayoutBonesAndClips) {
    EXPECT_EQ(loadData(), "");
    Model* model = nullptr;
    const std::string out = capture([&] { model = resources->models.get("character.xml"); });
    // The whole output is compared, so any warning beside the one loading line fails.
    EXPECT_EQ(out, "Loaded " + dataDir + "/character.xml\n");
    ASSERT_TRUE(model);
    ASSERT_EQ(model->getMeshCount(), 1);
    Mesh* mesh = model->getMesh(0);
    // Eight floats of 4 bytes: 3 + 3 + 2 = 8, which makes 32.
    EXPECT_EQ(mesh->getVertexBuffer()->getVertexSize(), 32u); // position, normal, texture coordinate
    // Four float weights take 16 bytes, which leaves 8 for the indices, 2 bytes each.
    EXPECT_EQ(mesh->getSkinBuffer()->getVertexSize(), 24u);   // 4 weights, 4 indices
    EXPECT_EQ(mesh->getWeightsPerVertex(), 4);
    EXPECT_TRUE(mesh->getVertexBuffer()->isCreated());
    EXPECT_TRUE(mesh->getSkinBuffer()->isCreated());
    EXPECT_TRUE(mesh->getIndexBuffer()->isCreated());
    const BoundingBox& b = mesh->getBounds();
    EXPECT_NEAR(b.min.y, 0, 1e-4);
    EXPECT_NEAR(b.max.y, 1.84f, 1e-4);
    EXPECT_GT(b.max.z, 0.5f); // the tool points ahead
    // Weights: non-zero first, summing to one.
    const auto* skin = static_cast<const unsigned char*>(mesh->getSkinBuffer()->getData());
    // Each skin vertex begins with its weights, so vertex v has them at byte 24 * v. They are
    // copied out with memcpy because the buffer is only seen as raw bytes.
    for (int v = 0; v < mesh->getVertexCount(); ++v) {
        float w[4];
        memcpy(w, skin + 24 * v, sizeof w);
        ASSERT_GT(w[0], 0);
        // A weight above zero needs one above zero before it: 0.5, 0.5, 0, 0 passes, while 0.5, 0,
        // 0.5, 0 fails at i = 2. The order of size among the non-zero weights is not checked.
        for (int i = 1; i < 4; ++i)
            if (w[i] > 0) {
                ASSERT_GT(w[i - 1], 0);
            }
        ASSERT_NEAR(w[0] + w[1] + w[2] + w[3], 1, 1e-4);
    }

    Material* material = nullptr;
    EXPECT_EQ(capture([&] { material = resources->materials.get(model->getMaterialName(0)); }), "");
    ASSERT_TRUE(material);
    EXPECT_TRUE(material->getScheme(0)->isShaderLinked());
    EXPECT_TRUE(material->findScheme("shadow"));

    Skeleton* skeleton = model->getSkeleton();
    ASSERT_TRUE(skeleton);
    for (const char* bone : {"root", "foot.L", "foot.R", "tool", "hips", "head"})
        EXPECT_GE(skeleton->getBoneIndex(bone), 0) << bone;
    // The root has to be the first bone, both by index and by name.
    EXPECT_EQ(skeleton->getBone(0), skeleton->getBone("root"));
    // The root's -Y is the model's +Z.
    const Matrix& root = skeleton->getBone("root")->getTransform();
    EXPECT_NEAR(-root.m[4], 0, 1e-5);
    EXPECT_NEAR(-root.m[6], 1, 1e-5);

    for (const char* clip : {"idle", "walk", "run", "Attack", "Flinch", "Die"})
        EXPECT_TRUE(model->findAnimation(clip)) << clip;
    // Speeds are in model units per second, so the walk covers 2 and the run 6, whatever the
    // length or rate of the clip.
    EXPECT_NEAR(speedOf(model->findAnimation("walk")), 2, 0.05);
    EXPECT_NEAR(speedOf(model->findAnimation("run")), 6, 0.1);
    for (const char* loop : {"idle", "walk", "run"})
        EXPECT_NEAR(model->findAnimation(loop)->getLoopMatch(), 1, 1e-3);

    // Feet rise above 0.1 and land in every step; the walk's planted foot stays put in the world.
    for (const char* name : {"walk", "run"}) {
        SCOPED_TRACE(name);
        Animation* clip = model->findAnimation(name);
        // The clips are applied to a copy of the model's skeleton, which is reused for both feet
        // and all frames.
        Skeleton pose(*skeleton);
        for (const char* foot : {"foot.L", "foot.R"}) {
            // The limits start far outside the model, so the first frame replaces both.
            float low = 1e9f, high = -1e9f;
            // The last frame is included, hence the <=.
            for (int f = 0; f <= clip->getLength(); ++f) {
                pose.applyAnimation(clip, static_cast<float>(f));
                // The bone matrices are read only after this call, which has to follow each
                // applyAnimation; without it the transform would not yet show the new frame.
                pose.updateMatrices();
                // Elements 12 to 14 hold the translation, so 13 is the foot's height and 14, used
                // further down, its place along the walk.
                const float y = pose.getBone(foot)->getTransform().m[13];
                low = std::min(low, y);
                high = std::max(high, y);
            }
            EXPECT_GT(high, 0.1f) << foot;
            EXPECT_LT(low, 0.1f) << foot;
        }
    }
    // One pose serves all the samples from here on, with a new frame applied over the last one
    // each time.
    Skeleton pose(*skeleton);
    Animation* walk = model->findAnimation("walk");
    pose.applyAnimation(walk, 2);
    pose.updateMatrices();
    // Frames 2 and 8 both lie inside the stance, away from its ends, so the foot may differ by no
    // more than 0.02 between them even though the root moves on.
    const float z2 = pose.getBone("foot.L")->getTransform().m[14];
    pose.applyAnimation(walk, 8);
    pose.updateMatrices();
    const float z8 = pose.getBone("foot.L")->getTransform().m[14];
    // During the stance (frames 0 to 12 for the left foot) the foot slides back under the
    // body as fast as the root moves on: it stays put on the ground.
    EXPECT_NEAR(z8 - z2, 0, 0.02f);
    // Frames 14 and 20 lie after the stance. In those six frames the foot has to gain more than
    // 0.5 along +Z.
    pose.applyAnimation(walk, 14);
    pose.updateMatrices();
    const float z14 = pose.getBone("foot.L")->getTransform().m[14];
    pose.applyAnimation(walk, 20);
    pose.updateMatrices();
    EXPECT_GT(pose.getBone("foot.L")->getTransform().m[14] - z14, 0.5f); // swinging ahead

    Animation* die = model->findAnimation("Die");
    // The last frame is the pose the body ends in. Hips, head and chest must all be under 0.4, in
    // a model that stands 1.84 high.
    pose.applyAnimation(die, static_cast<float>(die->getLength()));
    pose.updateMatrices();
    for (const char* bone : {"hips", "head", "chest"})
        EXPECT_LT(pose.getBone(bone)->getTransform().m[13], 0.4f) << bone;
}

// Feeds small XML elements straight to readShader and compares the link state, the number of parts
// and the messages.
TEST_F(ResourceFilesGL, ShaderElementsInEveryForm) {
    resources->addPath(shaderDir.c_str());
    // readShader is given only the element, so this scope supplies the resources it reads from. It
    // has to stay alive for all the reads below.
    const ResourceReaderScope scope(resources.get());
    // The parts field counts the parts that the shader ends up with. One file holding both stages
    // gives 2, while a source of an unknown type or with a missing file adds none, so the case
    // with both faults ends at 0. A null out marks text that cannot be compared in full, because
    // the compiler's messages depend on the driver.
    struct Case {
        const char* element;
        bool linked;
        int parts;
        const char* out;
    } cases[] = {
        {R"(<shader file="water.glsl"/>)", true, 2, ""},
        {R"(<shader><source type="vertex" file="quad.vert"/><source type="fragment" file="post.frag"/></shader>)",
         true, 2, ""},
        {R"(<shader name="x"><source type="vertex" file="quad.vert"/></shader>)", false, 1,
         "Incomplete shader x\n"},
        {R"(<shader><source type="pixel" file="post.frag"/><source type="vertex" file="none.vert"/></shader>)",
         false, 0,
         "Error: Invalid resource enum value 'pixel'\nInvalid shader attachment type pixel\n"
         "Error: Shader file not found: none.vert\nIncomplete shader \n"},
        {R"(<shader file="missing.glsl"/>)", false, 0,
         "Error: Shader file not found: missing.glsl\nIncomplete shader missing.glsl\n"},
        {R"(<shader file="broken.frag" name="b"/>)", false, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        const XMLDocument doc = XMLDocument::parse(c.element);
        Shader* shader = nullptr;
        const std::string out = capture([&] { shader = readShader(&doc); });
        // Even the broken forms must return a shader object; failure shows in isLinked and in the
        // output.
        ASSERT_TRUE(shader);
        EXPECT_EQ(shader->isLinked(), c.linked);
        EXPECT_EQ(static_cast<int>(shader->getParts().size()), c.parts);
        // With a null out only the start is fixed: finding the heading at position 0 means that
        // nothing was printed before it.
        if (c.out)
            EXPECT_EQ(out, c.out);
        else
            EXPECT_EQ(out.find("Errors compiling b:\n"), 0u) << out;
    }
    // A held shader is used as it is.
    Shader* held = resources->shaders.get("water.glsl");
    ASSERT_TRUE(held);
    const XMLDocument doc = XMLDocument::parse(R"(<shader name="water.glsl" file="post.frag"/>)");
    EXPECT_EQ(readShader(&doc), held);
    // The count is 1 after both the get and the read, so the two together are not counted twice.
    EXPECT_EQ(resources->shaders.getEntry("water.glsl")->count, 1);
    // Defines reach the parts.
    const XMLDocument defined = XMLDocument::parse(
        R"(<shader file="water.glsl" defines="A,B=2"><source type="vertex" file="quad.vert" defines="C"/></shader>)");
    Shader* withDefines = nullptr;
    capture([&] { withDefines = readShader(&defined); });
    // Two parts come from water.glsl and one from the nested source, 2 + 1 = 3.
    ASSERT_EQ(withDefines->getParts().size(), 3u);
    // "A,B=2" is split at the comma into two defines, and these go to the parts of the element's
    // own file. The nested source, last in the list, has only its own C and does not take over A
    // and B.
    EXPECT_EQ(withDefines->getParts()[0]->getDefines().size(), 2u);
    EXPECT_EQ(withDefines->getParts()[2]->getDefines(), std::vector<std::string>{"C"});
}

// Loads a set, a material that shares it and a second declaration of the set, all through one file
// and its include, then extends that material from a file on disk.
TEST_F(ResourceFilesGL, MaterialFilesWithShadersTexturesSharedSetsAndExtends) {
    // The scratch folder is the only path added below, so the shader has to be copied there to be
    // found.
    std::filesystem::copy(shaderDir + "/variables.glsl", dir / "variables.glsl");
    // The order matters: "look" is declared before the include, so the material in more.xml finds
    // it, and more.xml then declares the same name again after the material has been read.
    write("sets.xml", R"(<r><shared name="look"><variable name="tint" type="vec4" value="1 0 0 1"/></shared>
        <include file="more.xml"/></r>)");
    write("more.xml", R"(<r><material name="plain"><shader file="variables.glsl"/><shared name="look"/>
        <variable name="scale" type="float" value="2"/><texture name="diffuse" file="#00ff00"/>
        <variable name="unused" type="float" value="1"/></material>
        <shared name="look"><variable name="offset" type="vec2" value="0.5 0.5"/></shared></r>)");
    // Extends the material "plain", which must be loaded first. It adds a blend mode, a texture
    // file that does not exist and a second scheme with nothing of its own.
    write("child.mat",
          R"(<material extend="plain"><blend mode="add"/><texture name="diffuse" file="nothing.png"/>
        <scheme name="second"/></material>)");
    resources->addPath(dir.string().c_str());
    std::string out = capture([&] { EXPECT_TRUE(resources->loadResourceFile(path("sets.xml").c_str())); });
    // The own variable the shader lacks warns when the material is read and again when the
    // set it shares is declared anew.
    EXPECT_EQ(out, "Missing shader variable unused\nWarnings compiling material plain\n"
                   "Missing shader variable unused\nWarnings compiling material plain\n");
    Material* plain = resources->materials.getIfLoaded("plain");
    ASSERT_TRUE(plain);
    MaterialScheme* scheme = plain->getScheme(0);
    EXPECT_TRUE(scheme->isShaderLinked());
    ShaderVars* look = resources->shaderVars.getIfLoaded("look");
    ASSERT_TRUE(look);
    // The second declaration has added its variable to the set under the same name. The scheme
    // read before it still shares this very object, as the check after next shows.
    EXPECT_TRUE(look->contains("offset"));
    EXPECT_TRUE(scheme->hasSharedVars(look));
    // A colour written as #00ff00 is held as a texture under that text, and the sampler has to
    // give back the same object.
    Texture* green = resources->textures.getIfLoaded("#00ff00");
    ASSERT_TRUE(green);
    EXPECT_EQ(scheme->getTextureBySampler("diffuse"), green);

    Material* child = nullptr;
    out = capture([&] { child = resources->materials.get("child.mat"); });
    // The missing texture is reported but does not stop the load. The variable "unused" comes over
    // from the base material, so its warnings now carry the child's name.
    EXPECT_EQ(out, "Error: Texture 'nothing.png' not found\nMissing shader variable unused\n"
                   "Warnings compiling material child.mat\nMissing shader variable unused\n"
                   "Warnings compiling material child.mat\n");
    ASSERT_TRUE(child);
    ASSERT_EQ(child->getSchemeCount(), 2);
    // The blend mode given to the child applies to both of its schemes, including the empty second
    // one, and must not leak back into the base's scheme.
    EXPECT_TRUE(child->getScheme(0)->getBlend().enabled);
    EXPECT_FALSE(scheme->getBlend().enabled);
    EXPECT_TRUE(child->getScheme(1)->getBlend().enabled);
    // The shader is shared by pointer with the base rather than built a second time.
    EXPECT_EQ(child->getScheme(0)->getShader(), scheme->getShader());
    EXPECT_TRUE(child->getScheme(1)->hasSharedVars(look));
}

// Every scheme of a material that extends another draws with its own variables, also the
// schemes only copied from the base, whose shader no scheme has drawn with before.
TEST_F(ResourceFilesGL, AnExtendedMaterialDrawsInEveryScheme) {
    write("tinted.glsl", "#version 130\n#pragma vertex_shader\nin vec4 vertex;\nuniform mat4 transform;\n"
                         "void main() { gl_Position = transform * vertex; }\n#pragma fragment_shader\n"
                         "uniform vec4 tint;\nout vec4 buf0;\nvoid main() { buf0 = tint; }\n");
    // The three schemes differ in tint: red for the default, green for "second" and blue for
    // "third". "second" states only its tint and relies on the default for the shader and
    // transform, while "third" states everything itself.
    write("base.mat", R"(<material name="base.mat"><shader file="tinted.glsl"/>
        <variable name="transform" type="auto" value="modelviewprojection_matrix"/>
        <variable name="tint" type="vec4" value="1 0 0 1"/><state cull="none"/>
        <scheme name="second"><variable name="tint" type="vec4" value="0 1 0 1"/></scheme>
        <scheme name="third" material=""><shader file="tinted.glsl"/><state cull="none"/>
            <variable name="transform" type="auto" value="modelviewprojection_matrix"/>
            <variable name="tint" type="vec4" value="0 0 1 1"/></scheme></material>)");
    // Adds nothing to the base, so all three schemes the child ends up with come from it.
    write("child.mat", R"(<material extend="base.mat"/>)");
    resources->addPath(dir.string().c_str());
    Material* child = nullptr;
    EXPECT_EQ(capture([&] { child = resources->materials.get("child.mat"); }), "");
    ASSERT_TRUE(child);
    ASSERT_EQ(child->getSchemeCount(), 3);

    // A triangle over the whole target, placed by the drawable's matrix: without the
    // transform uploaded it collapses to a point.
    Mesh mesh;
    auto* vertices = new HardwareVertexBuffer();
    vertices->getFormat().appendAttribute(VertexAttribute::POSITION, VertexAttribute::FLOAT3);
    // The corners (-1, -1), (3, -1) and (-1, 3) enclose the whole square from -1 to 1: the long
    // edge runs along x + y = 2 and just touches the corner (1, 1).
    const float xyz[9] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
    // Three vertices of 12 bytes each, three floats of 4 bytes.
    vertices->copyData(xyz, 3, 12);
    mesh.setVertexBuffer(vertices);
    DrawableMesh drawable(&mesh, child);
    FrameBuffer target(8, 8);
    target.bind();
    target.addColour(Texture::RGBA8);
    ASSERT_TRUE(target.isComplete());
    RenderQueue queue;
    RenderState& state = queue.getState();
    Camera camera;
    // The order is part of the test. Uniform values stay in a linked program between draws, so
    // drawing the default scheme first could leave a transform behind that hides a missing upload
    // in the others. "third" therefore goes first.
    const struct {
        const char* scheme;
        std::vector<int> colour;
    } cases[] = {{"third", {0, 0, 255, 255}}, {"second", {0, 255, 0, 255}}, {"default", {255, 0, 0, 255}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        target.bind();
        // The clear to transparent black differs from every expected colour, so neither an empty
        // draw nor the previous case's picture can pass.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        state.setTarget(&target);
        // The scheme is chosen on the render state before the flush; the drawable and its material
        // stay the same in all cases.
        state.setSchemeId(getSchemeId(c.scheme));
        state.setCamera(&camera);
        queue.clear();
        queue.add(&drawable, 0);
        queue.flush(0, 0);
        // Bound again so that the pixel is read from the target, whatever the flush left bound.
        target.bind();
        EXPECT_EQ(pixelAt(4, 4), c.colour);
    }
    // The state is finished while the target, camera and drawable it worked with still exist, and
    // the target is destroyed only after that.
    state.finish();
    EXPECT_EQ(takeGLErrors(), "");
    target.destroy();
    FrameBuffer::getScreen().bind();
    glViewport(0, 0, 64, 64);
}

// Reads one document with three kinds of quad pass: one with its own shader, one that borrows a
// scheme of a named material and one whose shader does not compile.
TEST_F(ResourceFilesGL, QuadPassesWithShadersAndMaterials) {
    resources->addPath(shaderDir.c_str());
    const ResourceReaderScope scope(resources.get());
    // The material comes before the compositor that refers to it by name. In the second pass
    // "technique" picks its scheme "blur", and the pass brings textures of its own.
    const XMLDocument doc = XMLDocument::parse(R"(<r>
        <material name="m"><scheme name="blur"/></material>
        <compositor name="c">
            <pass type="quad" target="t" shader="post.frag" defines="H"><variable name="tint" type="vec4" value="1 1 1 1"/></pass>
            <pass type="quad" target="t" material="m" technique="blur"><texture name="src" file="#ff0000"/>
                <texture name="gone" file="missing.png"/></pass>
            <pass type="quad" target="t" shader="broken.frag"/>
        </compositor></r>)");
    const std::string out = capture([&] { readResourceFile(&doc, nullptr); });
    // Both messages are searched for rather than compared in full, as the compiler's text between
    // them depends on the driver. The material built for a pass is reported under the compositor's
    // name, "c".
    EXPECT_NE(out.find("Errors compiling broken.frag:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed to compile material c\n"), std::string::npos) << out;
    // The compositor must be registered despite its broken last pass.
    Compositor* c = resources->compositors.getIfLoaded("c");
    ASSERT_TRUE(c);
    auto* shaded = dynamic_cast<CompositorPassQuad*>(c->getPass(0));
    ASSERT_TRUE(shaded);
    // A pass that names a shader gets a material made for it, which the pass then owns.
    EXPECT_TRUE(shaded->ownsMaterial());
    // The shader is held under a name built from its parts: the vertex file quad.vert, which the
    // pass did not mention, a comma, the fragment file, then a bar and the defines.
    EXPECT_EQ(shaded->getScheme()->getShader(), resources->shaders.getIfLoaded("quad.vert,post.frag|H"));
    EXPECT_TRUE(shaded->getScheme()->isShaderLinked());
    // Despite its name this is the second pass, not a material.
    auto* material = dynamic_cast<CompositorPassQuad*>(c->getPass(1));
    ASSERT_TRUE(material);
    // The technique is kept as a scheme id, so it is compared with the id for the same name.
    EXPECT_EQ(material->getTechnique(), getSchemeId("blur"));
    EXPECT_EQ(material->getScheme()->getTextureBySampler("src"), resources->textures.getIfLoaded("#ff0000"));
}
