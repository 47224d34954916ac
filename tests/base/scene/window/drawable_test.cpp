// Test-only queries come straight from the GL library.
#define GL_GLEXT_PROTOTYPES
#include "support/capture.h"
#include "support/gl_context.h"
#include "support/shaders.h"

#include <base/autovariables.h>
#include <base/camera.h>
#include <base/drawablemesh.h>
#include <base/framebuffer.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/renderqueue.h>
#include <base/scene.h>
#include <base/shader.h>
#include <base/skeleton.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using base::DrawableMesh;
using base::FrameBuffer;
using base::HardwareBuffer;
using base::HardwareVertexBuffer;
using base::Material;
using base::MaterialScheme;
using base::Mesh;
using base::RenderQueue;
using base::RenderState;
using base::Shader;
using base::ShaderPart;
using base::Texture;
using A = base::VertexAttribute;

namespace {

// Draws small meshes through a render queue and reads back pixels, GL state and recorded boxes to
// check drawables, scheme choice and what the render state skips when nothing changed. The
// fixture's helpers build shaders, materials and meshes and own them until the test ends; a test
// joins them in a DrawableMesh and calls draw(). The render state keeps its target, camera and
// bound scheme between draws, and several tests depend on that. clear() wipes the target where
// leftover pixels would confuse the next check.
const char* const instancedVertex =
    "#version 130\n"
    "in vec3 vertex;\n"
    "in vec2 offset;\n"
    "uniform mat4 transform;\n"
    "void main() { gl_Position = transform * vec4(vertex.xy + offset, vertex.z, 1.0); }\n";
// One weight and one integer index per vertex. The array's 120 matrices are filled exactly by the
// larger case of the skinned quad test.
const char* const skinnedVertex =
    "#version 130\n"
    "in vec3 vertex;\n"
    "in float weights;\n"
    "in int indices;\n"
    "uniform mat4 skin[120];\n"
    "uniform mat4 transform;\n"
    "void main() {\n"
    "  gl_Position = transform * (weights * (skin[indices] * vec4(vertex, 1.0)));\n"
    "}\n";
// Four weights as lit.glsl blends them (SKIN=4): the position's w becomes their sum.
const char* const fourWeightsVertex =
    "#version 130\n"
    "in vec4 vertex;\n"
    "in vec4 weights;\n"
    "in ivec4 indices;\n"
    "uniform mat4 skin[64];\n"
    "uniform mat4 transform;\n"
    "void main() {\n"
    "  mat4 m = skin[indices.x] * weights.x + skin[indices.y] * weights.y + skin[indices.z] * weights.z +\n"
    "           skin[indices.w] * weights.w;\n"
    "  gl_Position = transform * (m * vertex);\n"
    "}\n";
// Reads an undeclared name, so compilation fails and the shader stays unlinked.
const char* const brokenFragment = "#version 130\n"
                                   "out vec4 fragment;\n"
                                   "void main() { fragment = undefinedThing; }\n";

// Holds four values because a query such as GL_VIEWPORT writes four; a state with more would
// overrun the array. Slots GL does not write stay -1.
GLint getInt(GLenum name, int index = 0) {
    GLint v[4] = {-1, -1, -1, -1};
    glGetIntegerv(name, v);
    return v[index];
}

std::vector<int> pixelAt(int x, int y) {
    unsigned char p[4];
    GLTest::readPixel(x, y, p);
    return std::vector<int>(p, p + 4);
}

const std::vector<int> clearColour{0, 0, 255, 255};
const std::vector<int> green{0, 255, 0, 255};
const std::vector<int> red{255, 0, 0, 255};

// Draws into a 32 x 32 frame buffer through a render queue, seen through a camera whose
// view and projection are the identity.
class DrawGL : public GLTest {
protected:
    // Owning pointers keep the raw pointers handed out by the helpers valid while the vectors
    // grow. Members are destroyed in reverse order, so materials go before the shaders they use,
    // and shaders before their parts.
    std::vector<std::unique_ptr<ShaderPart>> parts;
    std::vector<std::unique_ptr<Shader>> shaders;
    std::vector<std::unique_ptr<Mesh>> meshes;
    std::vector<std::unique_ptr<Material>> materials;
    std::unique_ptr<FrameBuffer> target;
    RenderQueue queue;
    // Refers to the queue's own state, so it must be declared after the queue. What a test sets
    // here is what flush() draws with.
    RenderState& state = queue.getState();
    base::Camera camera;

    void SetUp() override {
        GLTest::SetUp();
        target = std::make_unique<FrameBuffer>(32, 32);
        ASSERT_NE(target->addColour(Texture::RGBA8), 0u);
        ASSERT_NE(target->addDepth(Texture::D24, FrameBuffer::RENDER_BUFFER), 0u);
        state.setTarget(target.get());
        ASSERT_TRUE(target->isComplete());
        state.setCamera(&camera);
        clear();
    }
    void TearDown() override {
        // finish() leaves blending on, as the last test checks, so the default material state is
        // applied and blending turned off afterwards for the next test.
        state.finish();
        base::MaterialState().apply();
        glDisable(GL_BLEND);
        GLTest::TearDown();
    }

    void clear() {
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    Shader* shader(const char* vertex, const char* fragment) {
        auto s = std::make_unique<Shader>();
        for (auto [stage, source] :
             {std::pair{ShaderPart::VERTEX, vertex}, std::pair{ShaderPart::FRAGMENT, fragment}}) {
            parts.push_back(std::make_unique<ShaderPart>(stage, source));
            s->addPart(parts.back().get());
        }
        const char* const names[] = {"vertex", "normal",  "tangent", "texCoord",
                                     "colour", "indices", "weights"};
        // Fixes locations 0 to 6 by position in the list: vertex is 0, weights is 6. GL applies
        // such bindings at link time, so this has to precede link(). Names outside the list, such
        // as "offset", get their location from the linker.
        for (int i = 0; i < 7; ++i) s->bindAttribute(names[i], i);
        shaders.push_back(std::move(s));
        return shaders.back().get();
    }

    // A material of one unnamed scheme drawing in one colour.
    Material* material(Shader* s, const std::vector<int>& colour) {
        materials.push_back(std::make_unique<Material>());
        addScheme(materials.back().get(), nullptr, s, colour);
        return materials.back().get();
    }
    // Gives the scheme its colour and its automatic transform, then links the shader if needed and
    // compiles the scheme last, once its variables are complete. Colour bytes are divided by 255
    // so that an RGBA8 target gives the same bytes back: 128 / 255 is stored as 128.
    MaterialScheme* addScheme(Material* m, const char* name, Shader* s, const std::vector<int>& colour) {
        MaterialScheme* scheme = m->addScheme(name);
        scheme->setShader(s);
        scheme->getVars().setVec4("tint", colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f,
                                  colour[3] / 255.0f);
        scheme->getVars().setAuto("transform", base::AutoVariableSource::MODELVIEWPROJECTION_MATRIX);
        if (s->needsLink()) s->link();
        // Uniform locations exist only after linking. A shader without a skin array reports -1 and
        // gets no skin matrices.
        if (s->isLinked() && s->getUniformLocation("skin") >= 0)
            scheme->getVars().setAuto("skin", base::AutoVariableSource::SKIN_MATRICES);
        scheme->compile();
        return scheme;
    }

    // Takes x, y, z triples, so the vertex count is a third of the floats and the stride is 12
    // bytes. Index data is given in bytes, two for each index. With an empty index list no index
    // buffer is set at all.
    Mesh* mesh(const std::vector<float>& xyz, const std::vector<uint16_t>& indices = {}, int primitive = 0) {
        meshes.push_back(std::make_unique<Mesh>());
        Mesh* m = meshes.back().get();
        auto* vertices = new HardwareVertexBuffer();
        vertices->getFormat().appendAttribute(A::POSITION, A::FLOAT3);
        vertices->copyData(xyz.data(), xyz.size() / 3, 12);
        m->setVertexBuffer(vertices);
        if (!indices.empty()) {
            auto* ib = new HardwareBuffer(HardwareBuffer::INDEX16);
            ib->copyData(indices.data(), indices.size() * 2);
            m->setIndexBuffer(ib);
        }
        m->setPrimitive(primitive);
        return m;
    }
    // A square of side 0.2 about the origin, as two indexed triangles.
    Mesh* square() {
        return mesh({-0.1f, -0.1f, 0, 0.1f, -0.1f, 0, 0.1f, 0.1f, 0, -0.1f, 0.1f, 0}, {0, 1, 2, 0, 2, 3});
    }

    // Empties the queue first so that nothing but this drawable is drawn. The target is not
    // cleared; callers do that themselves.
    void draw(base::Drawable& d) {
        queue.clear();
        queue.add(&d, 0);
        queue.flush(0, 0);
    }
};

// NDC x, y of a pixel centre of the 32 x 32 target.
constexpr int px(float ndc) {
    // Maps -1..1 to 0..32 and drops the fraction: 0.5 gives 24, -0.5 gives 8 and 0.45 gives 23. An
    // ndc of 1 gives 32, which is already outside the target.
    return static_cast<int>((ndc + 1) * 16);
}

} // namespace

TEST_F(DrawGL, SceneNodeDrawsItsMeshesWithItsWorldMatrix) {
    struct Case {
        const char* what;
        int primitive;
        std::vector<float> xyz;
    };
    const Case cases[] = {
        {"triangle", Mesh::TRIANGLES, {-0.25f, -0.25f, 0, 0.25f, -0.25f, 0, 0, 0.25f, 0}},
        {"quad", Mesh::QUADS, {-0.2f, -0.2f, 0, 0.2f, -0.2f, 0, 0.2f, 0.2f, 0, -0.2f, 0.2f, 0}},
    };
    Material* m = material(shader(plainVertex, tintFragment), green);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        base::Scene scene;
        DrawableMesh d(mesh(c.xyz, {}, c.primitive), m);
        base::SceneNode* node = scene.addNode(new base::SceneNode("mesh"));
        node->setPosition(vec3(0.5f, 0.5f, 0));
        node->addDrawable(&d);
        scene.update();
        queue.clear();
        scene.collect(queue);
        test::captureOutput();
        queue.flush(0, 255);
        EXPECT_EQ(test::capturedOutput(), "") << "no GL errors";
        // Pixel 24, 23 lies inside both shapes once moved: the triangle then spans y from 0.25 to
        // 0.75 and the quad from 0.3 to 0.7. Neither reaches the origin.
        EXPECT_EQ(pixelAt(px(0.5f), px(0.45f)), green) << "its centre";
        EXPECT_EQ(pixelAt(16, 16), clearColour) << "the origin: the node moved it";
        EXPECT_EQ(pixelAt(0, 0), clearColour) << "a corner";
        // The drawable is declared after the scene and so is destroyed first; the node must let go
        // of it before that.
        node->removeDrawable(&d);
    }
}

TEST_F(DrawGL, InstancesMoveByAPerInstanceCustomAttribute) {
    Material* m = material(shader(instancedVertex, tintFragment), green);
    Mesh* sq = square();
    DrawableMesh d(sq, m);
    auto* offsets = new HardwareVertexBuffer();
    // The final 1 makes the attribute advance once per instance instead of once per vertex, so all
    // four corners of a square share one offset.
    offsets->getFormat().appendAttribute(A::CUSTOM, A::FLOAT2, "offset", 1);
    const float xy[4] = {-0.5f, 0, 0.5f, 0};
    offsets->copyData(xy, 2, 8);
    d.setInstanceBuffer(offsets);
    EXPECT_EQ(offsets->getRefCount(), 1);
    d.setInstanceBuffer(offsets);
    EXPECT_EQ(offsets->getRefCount(), 1) << "the same buffer again takes no reference";
    EXPECT_EQ(d.getInstanceBuffer(), offsets);

    struct Case {
        int count;
        bool second;
    };
    // Two instances land at x -0.5 and 0.5, one at -0.5 alone. A count of 0 still draws the mesh
    // once, with the first offset.
    for (const Case& c : {Case{2, true}, Case{1, false}, Case{0, false}}) {
        SCOPED_TRACE("instance count " + std::to_string(c.count));
        clear();
        d.setInstanceCount(c.count);
        draw(d);
        EXPECT_EQ(pixelAt(px(-0.5f), 16), green);
        EXPECT_EQ(pixelAt(px(0.5f), 16), c.second ? green : clearColour);
        EXPECT_EQ(pixelAt(16, 16), clearColour);
    }

    // Custom attributes need the material's shader to know them.
    auto* unknown = new HardwareVertexBuffer();
    unknown->getFormat().appendAttribute(A::CUSTOM, A::FLOAT2, "nothere", 1);
    unknown->getFormat().addAttribute(A::CUSTOM, A::FLOAT2, 0, "vertex", 1); // location 0 is the vertex's
    unknown->copyData(xy, 2, 8);
    test::captureOutput();
    DrawableMesh withoutMaterial(sq);
    withoutMaterial.setInstanceBuffer(unknown);
    DrawableMesh e(sq, m);
    e.setInstanceBuffer(unknown);
    // Each drawable reports both custom attributes. The first has no material to look names up in.
    // The second has one, but "nothere" is not in its shader, and "vertex" is turned down although
    // the shader has it, because it sits at location 0.
    EXPECT_EQ(test::capturedOutput(),
              "Error: Custom shader attributes can't be bound before material is set.\n"
              "Error: Custom shader attributes can't be bound before material is set.\n"
              "Error: Custom shader attribute 'nothere' not found.\n"
              "Error: Custom shader attribute 'vertex' not found.\n");
    // Failed lookups do not stop the drawables from keeping the buffer: both hold a reference.
    EXPECT_EQ(unknown->getRefCount(), 2);
}

TEST_F(DrawGL, UnlinkedShaderDrawsNothing) {
    test::captureOutput();
    Material* m = material(shader(plainVertex, brokenFragment), green);
    // Reads the captured text and drops it, so the expected compile errors do not reach the test's
    // output.
    test::capturedOutput();
    EXPECT_FALSE(m->getScheme(0)->isShaderLinked());
    DrawableMesh d(square(), m);
    draw(d);
    EXPECT_EQ(pixelAt(16, 16), clearColour);
    EXPECT_EQ(getInt(GL_CURRENT_PROGRAM), 0);

    // A null mesh is accepted, and drawing it creates no vertex array.
    DrawableMesh empty(nullptr, m);
    draw(empty); // no mesh, no vertex array: nothing
    EXPECT_EQ(empty.getVertexArray(), 0u);
}

TEST_F(DrawGL, SkinnedQuadFollowsItsBoneAndKeepsItsBindPoseWithout) {
    Shader* s = shader(skinnedVertex, tintFragment);
    Material* m = material(s, green);
    ASSERT_TRUE(m->getScheme(0)->isShaderLinked());
    for (int groups : {1, 120}) {
        SCOPED_TRACE(std::to_string(groups) + " skin groups");
        Mesh* sq = square();
        auto* skin = new HardwareVertexBuffer();
        skin->getFormat().appendAttribute(A::WEIGHTS, A::FLOAT1);
        skin->getFormat().appendAttribute(A::INDICES, A::UBYTE1);
        // Each vertex takes 5 bytes: a 4-byte float weight, then a 1-byte group index. The zero
        // fill leaves the index pointing at group 0.
        std::vector<unsigned char> data(4 * 5, 0);
        for (int v = 0; v < 4; ++v) {
            const float one = 1;
            // Copied as bytes because the weight of vertex 1 starts at byte 5, which is not
            // aligned for a float.
            memcpy(&data[5 * v], &one, 4);
        }
        skin->copyData(data.data(), 4, 5);
        sq->setSkinBuffer(skin);
        sq->initSkin(groups, 1);
        sq->setSkinGroup(0, "bone");

        DrawableMesh d(sq, m);
        draw(d);
        EXPECT_EQ(pixelAt(16, 16), green) << "bind pose: identity per skin group";

        base::Skeleton skeleton;
        skeleton.addBone(nullptr, "bone");
        // The bind pose is captured before the bone moves, so the skin matrix holds the
        // difference, a shift of 0.5 in x. Captured afterwards, the move would cancel out and the
        // square would stay at the origin.
        skeleton.captureBindPose();
        skeleton.getBone(0)->setPosition(vec3(0.5f, 0, 0));
        skeleton.updateMatrices();
        test::captureOutput();
        d.setSkeleton(&skeleton);
        // With 120 groups and one bone, 119 groups match nothing, and their messages are dropped
        // here.
        test::capturedOutput(); // groups without bones are reported
        clear();
        draw(d);
        EXPECT_EQ(pixelAt(16, 16), clearColour);
        EXPECT_EQ(pixelAt(px(0.5f), 16), green) << "moved with the bone";

        // Taking the skeleton away brings back the identity matrices, not the last pose.
        d.setSkeleton(nullptr);
        clear();
        draw(d);
        EXPECT_EQ(pixelAt(16, 16), green);
    }
}

// The box a drawable tells holds every pixel its draw covers (the camera is the identity, so
// world x and y are the target's): plain, under a transform, and skinned by four weights that
// need not sum to one. It comes within a pixel of the drawn ones on each side but where a
// vertex's blend of its first three weights, which it also holds, lies further out.
TEST_F(DrawGL, DrawnBoxHoldsWhatTheDrawCovers) {
    Shader* plainShader = shader(plainVertex, tintFragment);
    // The mesh supplies three floats per position, and GL fills the fourth component of this
    // shader's vec4 with 1. The blended w is therefore exactly the sum of the weights.
    Shader* skinnedShader = shader(fourWeightsVertex, tintFragment);
    Material* plainMaterial = material(plainShader, green);
    Material* skinnedMaterial = material(skinnedShader, green);
    ASSERT_TRUE(plainMaterial->getScheme(0)->isShaderLinked());
    ASSERT_TRUE(skinnedMaterial->getScheme(0)->isShaderLinked());

    // Compares the box with the pixels really drawn. The identity matrix asks for the box in world
    // space, which here equals the target's space. tight also limits how far the box may reach
    // beyond the pixels.
    auto expectHolds = [&](DrawableMesh& d, bool tight) {
        BoundingBox box;
        ASSERT_TRUE(d.getDrawnBox(Matrix(), box));
        clear();
        draw(d);
        int drawn = 0;
        // Starts inverted, so the first green pixel sets all four limits.
        int minX = 32, maxX = -1, minY = 32, maxY = -1;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                if (pixelAt(x, y) != green) continue;
                ++drawn;
                const float cx = (x + 0.5f) / 16 - 1, cy = (y + 0.5f) / 16 - 1;
                EXPECT_TRUE(cx >= box.min.x && cx <= box.max.x && cy >= box.min.y && cy <= box.max.y)
                    << "pixel " << x << ", " << y << " outside the box";
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
        // Without a drawn pixel the containment checks above would pass without testing anything.
        ASSERT_GT(drawn, 0);
        if (!tight) return;
        // minX / 16 - 1 is the left border of the leftmost pixel: column 8 gives -0.5. Coverage is
        // decided at pixel centres, so a straight edge can lie half a pixel off that border and a
        // turned corner further; one and a half pixels allow for both.
        EXPECT_NEAR(box.min.x, minX / 16.0f - 1, 1.5f / 16);
        EXPECT_NEAR(box.max.x, (maxX + 1) / 16.0f - 1, 1.5f / 16);
        EXPECT_NEAR(box.min.y, minY / 16.0f - 1, 1.5f / 16);
        EXPECT_NEAR(box.max.y, (maxY + 1) / 16.0f - 1, 1.5f / 16);
    };

    {
        SCOPED_TRACE("plain, turned and moved");
        DrawableMesh d(square(), plainMaterial);
        Matrix m;
        Quaternion(vec3(0, 0, 1), 0.5f).toMatrix(m);
        m.setTranslation(vec3(-0.4f, 0.3f, 0));
        d.setTransform(&m);
        expectHolds(d, true);
    }

    // Two bones: the first moves right, the second up and turns; each vertex blends both.
    Mesh* sq = square();
    auto* skin = new HardwareVertexBuffer();
    skin->getFormat().appendAttribute(A::WEIGHTS, A::FLOAT4);
    skin->getFormat().appendAttribute(A::INDICES, A::SHORT4);
    // The sums are 1, 0.3, 1.2 and 0.25. The sum ends up in w, so the perspective division turns
    // the blend into an average: vertex 1 moves right by 0.2 * 0.5 / 0.3, about 0.33.
    const float weights[4][4] = {
        {0.5f, 0.5f, 0, 0}, {0.2f, 0.1f, 0, 0}, {0.9f, 0, 0, 0.3f}, {0, 0.25f, 0, 0}};
    const int16_t groups[4][4] = {{0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}};
    // A vertex takes 24 bytes: four float weights in 16, then four 16-bit group indices in 8.
    std::vector<unsigned char> data(4 * 24);
    for (int v = 0; v < 4; ++v) {
        memcpy(&data[24 * v], weights[v], 16);
        memcpy(&data[24 * v + 16], groups[v], 8);
    }
    skin->copyData(data.data(), 4, 24);
    sq->setSkinBuffer(skin);
    sq->initSkin(2, 4);
    sq->setSkinGroup(0, "right");
    sq->setSkinGroup(1, "up");
    base::Skeleton skeleton;
    skeleton.addBone(nullptr, "right");
    skeleton.addBone(nullptr, "up");
    skeleton.captureBindPose();
    skeleton.getBone(0)->setPosition(vec3(0.5f, 0, 0));
    skeleton.getBone(1)->setPosition(vec3(0, 0.4f, 0));
    skeleton.getBone(1)->setOrientation(Quaternion(vec3(0, 0, 1), 1.0f));
    skeleton.updateMatrices();
    {
        SCOPED_TRACE("skinned, bind pose");
        DrawableMesh d(sq, skinnedMaterial);
        // In the bind pose both bones leave the vertex in place, so any blend of them gives the
        // same point and the box can be tight.
        expectHolds(d, true);
    }
    {
        SCOPED_TRACE("skinned, posed and moved");
        DrawableMesh d(sq, skinnedMaterial);
        d.setSkeleton(&skeleton);
        Matrix m;
        m.setTranslation(vec3(-0.3f, -0.2f, 0));
        d.setTransform(&m);
        // Not tight, because of vertex 2. Its first three weights follow the right bone alone, a
        // shift of 0.5, while all four shift it by 0.9 * 0.5 / 1.2 = 0.375 in x. The box holds
        // both points.
        expectHolds(d, false);
    }
    {
        SCOPED_TRACE("instanced: not told");
        DrawableMesh d(square(), plainMaterial);
        d.setInstanceCount(3);
        BoundingBox box;
        EXPECT_FALSE(d.getDrawnBox(Matrix(), box));
    }
}

// In another space the box is that of the vertices there, not the world box's corners: a square
// turned by an eighth of a turn, seen turned back, keeps its own side.
TEST_F(DrawGL, DrawnBoxInASpaceHoldsTheVerticesThere) {
    DrawableMesh d(square(), material(shader(plainVertex, tintFragment), green));
    Matrix turned, back;
    Quaternion(vec3(0, 0, 1), 0.78539816f).toMatrix(turned);
    turned.setTranslation(vec3(0.3f, 0, 0));
    Quaternion(vec3(0, 0, 1), -0.78539816f).toMatrix(back);
    d.setTransform(&turned);
    BoundingBox world, there;
    ASSERT_TRUE(d.getDrawnBox(Matrix(), world));
    ASSERT_TRUE(d.getDrawnBox(back, there));
    // Turned by 45 degrees, the square is as wide as its diagonal: 0.2 * 1.414, about 0.283.
    EXPECT_NEAR(world.max.x - world.min.x, 0.2f * std::sqrt(2.0f), 1e-5f);
    // Turning the corners of the world box back instead would give a width of 0.4, twice the true
    // side.
    EXPECT_NEAR(there.max.x - there.min.x, 0.2f, 1e-5f);
    EXPECT_NEAR(there.max.y - there.min.y, 0.2f, 1e-5f);
    const vec3 centre = back * vec3(0.3f, 0, 0);
    EXPECT_NEAR(there.centre().x, centre.x, 1e-5f);
    EXPECT_NEAR(there.centre().y, centre.y, 1e-5f);
    Matrix projective;
    // Element 11 is in the bottom row of a column-major matrix, so w now depends on z and straight
    // box limits no longer follow from the vertices alone.
    projective.m[11] = -1;
    EXPECT_FALSE(d.getDrawnBox(projective, there)) << "only affine spaces";
}

// A watched scheme's passes record what they drew until the record is cleared; a drawable
// that cannot tell its box makes the record unknown.
TEST_F(DrawGL, WatchedSchemeRecordsTheBoxesDrawn) {
    // Overrides draw() and nothing else, so it has no box to tell.
    struct Untold : base::Drawable {
        void draw(RenderState&) override {}
    };
    Material* m = material(shader(plainVertex, tintFragment), green);
    DrawableMesh a(square(), m), b(square(), m);
    Matrix moved;
    moved.setTranslation(vec3(0.5f, 0, 0));
    b.setTransform(&moved);
    const int watched = base::getSchemeId("watched test scheme");

    queue.clear();
    queue.add(&a, 0);
    // A different priority from a, which lets a flush draw one of them without the other.
    queue.add(&b, 1);
    state.setSchemeId(watched);
    queue.flush(0, 1);
    EXPECT_EQ(state.getDrawn(watched), nullptr) << "not watched yet";

    state.watchDrawn(watched);
    state.setSchemeId(0);
    queue.flush(0, 1);
    EXPECT_EQ(state.getDrawn(watched), nullptr) << "another scheme's pass";
    state.setSchemeId(watched);
    // Two flushes under the watched scheme add to one record, so the boxes of a and b both end up
    // in it, in drawing order.
    queue.flush(0, 0);
    queue.flush(1, 1);
    const RenderState::DrawnBoxes* drawn = state.getDrawn(watched);
    ASSERT_NE(drawn, nullptr);
    EXPECT_TRUE(drawn->known);
    // The target spans 2 units of NDC over 32 pixels.
    EXPECT_FLOAT_EQ(drawn->pixel.x, 2.0f / 32) << "a pixel of the 32 x 32 target";
    EXPECT_FLOAT_EQ(drawn->pixel.y, 2.0f / 32);
    ASSERT_EQ(drawn->boxes.size(), 2u);
    EXPECT_NEAR(drawn->boxes[0].min.x, -0.1f, 1e-6f);
    EXPECT_NEAR(drawn->boxes[0].min.y, -0.1f, 1e-6f);
    EXPECT_NEAR(drawn->boxes[1].max.x, 0.6f, 1e-6f);
    EXPECT_NEAR(drawn->boxes[1].max.y, 0.1f, 1e-6f);

    state.clearDrawn();
    EXPECT_EQ(state.getDrawn(watched), nullptr);
    queue.flush(0, 0);
    ASSERT_NE(state.getDrawn(watched), nullptr);
    EXPECT_EQ(state.getDrawn(watched)->boxes.size(), 1u);

    Untold untold;
    untold.setMaterial(m);
    queue.add(&untold, 2);
    queue.flush(0, 2);
    ASSERT_NE(state.getDrawn(watched), nullptr);
    EXPECT_FALSE(state.getDrawn(watched)->known);
    state.finish();
    EXPECT_EQ(state.getDrawn(watched), nullptr) << "the frame's end clears it";

    // Boxes in the space of the pass's camera; a pass seen through another makes it unknown.
    state.setTarget(target.get());
    base::Camera turned;
    turned.setOrthographic(2, 2, 1, -1);
    turned.setTransform(moved);
    state.setSchemeId(watched);
    queue.clear();
    queue.add(&a, 0);
    state.setCamera(&turned);
    queue.flush(0, 0);
    ASSERT_NE(state.getDrawn(watched), nullptr);
    EXPECT_TRUE(state.getDrawn(watched)->known);
    const Matrix seen = turned.getProjectionMatrix() * turned.getViewMatrix();
    // Compared bit for bit: the record stores the projection times the view of the camera it was
    // drawn through.
    EXPECT_TRUE(std::equal(seen.m, seen.m + 16, state.getDrawn(watched)->space.m));
    queue.flush(0, 0);
    EXPECT_TRUE(state.getDrawn(watched)->known) << "the same camera";
    // The record is still open and belongs to the other camera's space. A box in this one could
    // not be compared with those already there.
    state.setCamera(&camera);
    queue.flush(0, 0);
    EXPECT_FALSE(state.getDrawn(watched)->known);

    // So does a pass into another viewport.
    state.clearDrawn();
    queue.flush(0, 0);
    EXPECT_TRUE(state.getDrawn(watched)->known);
    // Half the width makes a pixel 2 / 16 wide instead of 2 / 32, which no longer fits the single
    // pixel size of the record.
    state.setTarget(target.get(), Rect(0, 0, 16, 32));
    queue.flush(0, 0);
    EXPECT_FALSE(state.getDrawn(watched)->known);
    state.setSchemeId(0);
}

TEST_F(DrawGL, BindMaterialPicksTheSchemeOfTheIdElseTheFirst) {
    Shader* s = shader(plainVertex, tintFragment);
    materials.push_back(std::make_unique<Material>());
    Material* m = materials.back().get();
    // Added first, so it is the one chosen when a scheme name is unknown or null.
    MaterialScheme* unnamed = addScheme(m, nullptr, s, green);
    MaterialScheme* shadow = addScheme(m, "shadow", s, red);
    DrawableMesh d(square(), m);
    struct Case {
        const char* scheme;
        MaterialScheme* expected;
        std::vector<int> colour;
    };
    // Returning to "shadow" at the end checks the switch in both directions. The target is not
    // cleared in between, so a case has to paint over the colour before it.
    for (const Case& c : {Case{"shadow", shadow, red}, Case{"no-such-scheme", unnamed, green},
                          Case{nullptr, unnamed, green}, Case{"shadow", shadow, red}}) {
        SCOPED_TRACE(c.scheme ? c.scheme : "(null)");
        state.setScheme(c.scheme);
        draw(d);
        EXPECT_EQ(state.getScheme(), c.expected);
        EXPECT_EQ(pixelAt(16, 16), c.colour);
    }

    // An override replaces every drawable's material.
    Material* blue = material(s, {0, 0, 128, 255});
    state.setMaterialOverride(blue);
    state.setSchemeId(0);
    draw(d);
    EXPECT_EQ(pixelAt(16, 16), (std::vector<int>{0, 0, 128, 255}));
    state.setMaterialOverride(nullptr);
    // A null material unbinds the scheme and its program instead of keeping the last one.
    state.bindMaterial(nullptr);
    EXPECT_EQ(state.getScheme(), nullptr);
    EXPECT_EQ(getInt(GL_CURRENT_PROGRAM), 0) << "the none shader";
}

TEST_F(DrawGL, SameSchemeAgainSendsOnlyAutomaticVariables) {
    Shader* s = shader(plainVertex, tintFragment);
    Material* m = material(s, green);
    MaterialScheme* scheme = m->getScheme(0);
    // Asks GL for the value the program holds, which can differ from the one set in the scheme's
    // variables until they are sent.
    auto uniform = [&](const char* name, int n) {
        std::vector<float> out(n);
        glGetUniformfv(s->getProgram(), glGetUniformLocation(s->getProgram(), name), out.data());
        return out;
    };
    state.bindScheme(scheme);
    EXPECT_EQ(uniform("tint", 4)[1], 1);
    scheme->getVars().setVec4("tint", 1, 0, 0, 1);
    Matrix moved;
    moved.setTranslation(vec3(0.25f, 0, 0));
    state.getAutoVariables()->setModelMatrix(moved);
    state.bindScheme(scheme);
    EXPECT_EQ(uniform("tint", 4)[1], 1) << "the own variable keeps its old value";
    // Element 12 is the x translation of a column-major matrix.
    EXPECT_EQ(uniform("transform", 16)[12], 0.25f) << "automatic ones are sent";

    // Two drawables of one material in one flush draw with the first's uniforms.
    DrawableMesh a(square(), m), b(square(), m);
    a.getTransformMatrix()->setTranslation(vec3(-0.5f, 0, 0));
    b.getTransformMatrix()->setTranslation(vec3(0.5f, 0, 0));
    // Forgets the bound scheme, so the next bind sends its own variables too. That is how the red
    // tint set earlier reaches the program.
    state.bindScheme(nullptr);
    queue.clear();
    queue.add(&a, 0);
    queue.add(&b, 0);
    queue.flush(0, 0);
    EXPECT_EQ(pixelAt(px(-0.5f), 16), red);
    EXPECT_EQ(pixelAt(px(0.5f), 16), red);
    // This time the scheme stays bound across the flush, so the new green is not sent and both
    // squares stay red.
    scheme->getVars().setVec4("tint", 0, 1, 0, 1);
    clear();
    queue.flush(0, 0);
    EXPECT_EQ(pixelAt(px(-0.5f), 16), red) << "still bound: not sent again";
    EXPECT_EQ(pixelAt(px(0.5f), 16), red);
}

TEST_F(DrawGL, TargetsRebindOnlyOnChange) {
    state.setTarget(target.get());
    // Changes the viewport behind the render state's back as a marker. Binding the target again
    // would set the width to 32, so a width of 1 proves that nothing was bound.
    glViewport(0, 0, 1, 1);
    state.setTarget(target.get());
    EXPECT_EQ(getInt(GL_VIEWPORT, 2), 1) << "current already: not bound again";
    EXPECT_EQ(state.getViewport().width, 32);
    state.setTarget(target.get(), Rect(0, 0, 32, 32));
    EXPECT_EQ(getInt(GL_VIEWPORT, 2), 1) << "the recorded viewport is the same";
    state.setTarget(target.get(), Rect(4, 4, 16, 16));
    EXPECT_EQ(getInt(GL_VIEWPORT, 0), 4);
    EXPECT_EQ(getInt(GL_VIEWPORT, 2), 16);
    EXPECT_EQ(state.getViewport().x, 4);

    // A null target means the screen, and its viewport comes from the size given here.
    FrameBuffer::setScreenSize(64, 64);
    state.setTarget(nullptr);
    EXPECT_EQ(FrameBuffer::getCurrent(), &FrameBuffer::getScreen());
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(getInt(GL_VIEWPORT, 2), 64);
    state.setTarget(nullptr, Rect(0, 0, 8, 8));
    EXPECT_EQ(getInt(GL_VIEWPORT, 2), 8);
}

TEST_F(DrawGL, FinishLeavesTheScreenBoundWithDepthWritesOn) {
    Material* m = material(shader(plainVertex, tintFragment), green);
    // Depth writes and culling are set to the opposite of what finish() must leave behind, so the
    // checks below cannot pass by chance.
    m->getScheme(0)->getState().depthWrite = false;
    m->getScheme(0)->getState().cull = 0;
    DrawableMesh d(square(), m);
    // The material has no scheme of this name and draws with its first, but the id stays set until
    // finish() returns it to 0.
    state.setScheme("shadow");
    draw(d);
    // Confirms that the draw really left depth writes off and a vertex array bound; otherwise the
    // later checks would show nothing.
    EXPECT_EQ(getInt(GL_DEPTH_WRITEMASK), GL_FALSE);
    EXPECT_NE(getInt(GL_VERTEX_ARRAY_BINDING), 0);

    FrameBuffer::setScreenSize(64, 64);
    state.finish();
    EXPECT_EQ(state.getSchemeId(), 0);
    EXPECT_EQ(getInt(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(FrameBuffer::getCurrent(), &FrameBuffer::getScreen());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(getInt(GL_VIEWPORT, i), (std::vector<int>{0, 0, 64, 64})[i]);
    EXPECT_EQ(state.getViewport().width, 64);
    EXPECT_EQ(getInt(GL_DEPTH_WRITEMASK), GL_TRUE);
    EXPECT_EQ(getInt(GL_CURRENT_PROGRAM), 0);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(getInt(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
    EXPECT_EQ(getInt(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(getInt(GL_CULL_FACE_MODE), GL_BACK);
    EXPECT_EQ(getInt(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_EQ(getInt(GL_VERTEX_ARRAY_BINDING), 0);
    EXPECT_EQ(getInt(GL_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(getInt(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0);
}
