// Test-only queries come straight from the GL library.
#define GL_GLEXT_PROTOTYPES
#include "support/capture.h"
#include "support/gl_context.h"

#include <base/autovariables.h>
#include <base/camera.h>
#include <base/material.h>
#include <base/resources.h>
#include <base/shader.h>
#include <base/texture.h>

#include <string>
#include <vector>

using base::AutoVariableSource;
using base::Material;
using base::MaterialScheme;
using base::MaterialState;
using base::Resources;
using base::Shader;
using base::ShaderVars;
using base::Texture;

namespace {

const std::string shaderDir = std::string(TEST_DATA_DIR) + "/shaders";

// For states with a single value only: GL writes as many values as the state has, and more than
// one would overrun v.
GLint getInt(GLenum name) {
    GLint v = -1;
    glGetIntegerv(name, &v);
    return v;
}

// Four slots are enough for the largest state asked for here, the viewport. Index 0 of the polygon
// mode is the front face.
GLint getInt(GLenum name, int index) {
    GLint v[4] = {-1, -1, -1, -1};
    glGetIntegerv(name, v);
    return v[index];
}

float getFloat(GLenum name) {
    GLfloat v = -1;
    glGetFloatv(name, &v);
    return v;
}

// What a scheme's bind is expected to leave behind.
struct Expected {
    bool blend;
    // Compared only while blending is on; likewise the cull mode, depth function and offset count
    // only when their feature is enabled, so the zeros in such rows have no meaning.
    GLint src, dst, srcAlpha, dstAlpha;
    bool cull;
    GLint cullMode;
    bool depthTest;
    GLint depthFunc;
    bool depthWrite;
    // In the order red, green, blue, alpha, as GL returns the colour mask.
    bool mask[4];
    bool offsetFill, offsetLine;
    float offset;
    GLint polygonMode;
};

// Reads the state back from GL instead of asking the material, so it checks what bind really set.
// Values of a disabled feature are skipped because they have no effect on drawing.
void expectState(const Expected& e) {
    EXPECT_EQ(glIsEnabled(GL_BLEND) != 0, e.blend);
    if (e.blend) {
        EXPECT_EQ(getInt(GL_BLEND_SRC_RGB), e.src);
        EXPECT_EQ(getInt(GL_BLEND_DST_RGB), e.dst);
        EXPECT_EQ(getInt(GL_BLEND_SRC_ALPHA), e.srcAlpha);
        EXPECT_EQ(getInt(GL_BLEND_DST_ALPHA), e.dstAlpha);
    }
    EXPECT_EQ(glIsEnabled(GL_CULL_FACE) != 0, e.cull);
    if (e.cull) {
        EXPECT_EQ(getInt(GL_CULL_FACE_MODE), e.cullMode);
    }
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST) != 0, e.depthTest);
    if (e.depthTest) {
        EXPECT_EQ(getInt(GL_DEPTH_FUNC), e.depthFunc);
    }
    EXPECT_EQ(getInt(GL_DEPTH_WRITEMASK) != 0, e.depthWrite);
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mask[i] != 0, e.mask[i]) << "channel " << i;
    EXPECT_EQ(glIsEnabled(GL_POLYGON_OFFSET_FILL) != 0, e.offsetFill);
    EXPECT_EQ(glIsEnabled(GL_POLYGON_OFFSET_LINE) != 0, e.offsetLine);
    if (e.offsetFill || e.offsetLine) {
        // An exact comparison is fine because the offsets used, 2.5 and -1, are represented
        // exactly as floats.
        EXPECT_EQ(getFloat(GL_POLYGON_OFFSET_FACTOR), e.offset);
        EXPECT_EQ(getFloat(GL_POLYGON_OFFSET_UNITS), 1.0f);
    }
    EXPECT_EQ(getInt(GL_POLYGON_MODE, 0), e.polygonMode);
}

class MaterialGL : public GLTest {
protected:
    void TearDown() override {
        Shader::getNone().bind();
        // A default state resets culling, depth, colour mask, offset and polygon mode. Blending is
        // set on the scheme, not on its state, so it is switched off separately.
        MaterialState().apply();
        glDisable(GL_BLEND);
        GLTest::TearDown();
    }
};

} // namespace

// Schemes bound one after another: each leaves exactly its own state, whatever came before.
TEST_F(MaterialGL, BindLeavesTheSchemesState) {
    struct Case {
        const char* what;
        void (*set)(MaterialScheme&);
        Expected expected;
    };
    const Case cases[] = {
        {"defaults",
         [](MaterialScheme&) {},
         {false, 0, 0, 0, 0, true, GL_BACK, true, GL_LEQUAL, true, {1, 1, 1, 1}, false, false, 0, GL_FILL}},
        {"alpha blend, front culling, wireframe with offset",
         [](MaterialScheme& s) {
             // A single mode applies its factors to both colour and alpha.
             s.setBlendMode(1);
             s.getState().cull = 2;
             s.getState().depth = MaterialState::GREATER;
             s.getState().wireframe = true;
             // With wireframe on, the offset has to be enabled for lines; the fill offset would
             // have no effect on them. The filled row further down expects the opposite.
             s.getState().offset = 2.5f;
             s.getState().colourMask = MaterialState::RED | MaterialState::ALPHA;
         },
         {true,
          GL_SRC_ALPHA,
          GL_ONE_MINUS_SRC_ALPHA,
          GL_SRC_ALPHA,
          GL_ONE_MINUS_SRC_ALPHA,
          true,
          GL_FRONT,
          true,
          GL_GREATER,
          true,
          {1, 0, 0, 1},
          false,
          true,
          2.5f,
          GL_LINE}},
        {"separate blend, no culling, depth off, filled offset",
         [](MaterialScheme& s) {
             // The first mode sets the colour factors and the second the alpha factors, here alpha
             // blending for colour and GL_ONE, GL_ONE for alpha.
             s.setBlendModes(1, 2);
             s.getState().cull = 0;
             s.getState().depth = MaterialState::DISABLED;
             s.getState().depthWrite = false;
             s.getState().offset = -1;
         },
         {true,
          GL_SRC_ALPHA,
          GL_ONE_MINUS_SRC_ALPHA,
          GL_ONE,
          GL_ONE,
          false,
          0,
          false,
          0,
          false,
          {1, 1, 1, 1},
          true,
          false,
          -1,
          GL_FILL}},
        {"multiply, always, no colour",
         [](MaterialScheme& s) {
             s.setBlendMode(3);
             s.getState().depth = MaterialState::ALWAYS;
             s.getState().colourMask = 0;
         },
         {true,
          GL_DST_COLOR,
          GL_ZERO,
          GL_DST_COLOR,
          GL_ZERO,
          true,
          GL_BACK,
          true,
          GL_ALWAYS,
          true,
          {0, 0, 0, 0},
          false,
          false,
          0,
          GL_FILL}},
        {"unknown cull and depth leave theirs alone",
         [](MaterialScheme& s) {
             // Neither value is known, so bind keeps the GL state it finds. The expected GL_BACK
             // and GL_ALWAYS come from the row before, which makes the order of these two rows
             // matter.
             s.getState().cull = 7;
             s.getState().depth = 9;
         },
         {false, 0, 0, 0, 0, true, GL_BACK, true, GL_ALWAYS, true, {1, 1, 1, 1}, false, false, 0, GL_FILL}},
    };
    Material m;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a fresh scheme, so what carries over from one to the next is GL state, not
        // material settings.
        MaterialScheme* s = m.addScheme();
        c.set(*s);
        EXPECT_EQ(s->compile(), 1);
        // No automatic variables are in use, so no source is passed. Without a shader, compile
        // still succeeds and the bound program is 0.
        s->bind(nullptr);
        EXPECT_EQ(getInt(GL_CURRENT_PROGRAM), 0);
        expectState(c.expected);
    }
}

TEST_F(MaterialGL, TexturesGoToTheirUnits) {
    const unsigned char red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
    Texture a = Texture::create2D(1, 1, Texture::RGB8, red);
    Texture b = Texture::create2D(1, 1, Texture::RGB8, blue);
    Material m;
    MaterialScheme* s = m.addScheme();
    // Set by name alone, the texture takes slot 0; the explicit slot 2 below leaves slot 1 empty.
    s->setTexture("diffuse", &a);
    s->setTextureSlot(2, "detail", &b);
    // Unit 3 is made active first, so finding unit 0 active afterwards proves that bind switched
    // to it.
    glActiveTexture(GL_TEXTURE3);
    s->bind(nullptr);
    EXPECT_EQ(getInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0) << "unit 0 is active again";
    // The entry for unit 1 is not compared.
    const GLint expected[3] = {static_cast<GLint>(a.id), 0, static_cast<GLint>(b.id)};
    for (int unit = 0; unit < 3; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        if (unit == 1) continue; // an empty slot leaves the unit alone
        EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), expected[unit]) << "unit " << unit;
    }
    glActiveTexture(GL_TEXTURE0);
    a.destroy();
    b.destroy();
}

class MaterialVariablesGL : public MaterialGL {
protected:
    // Members are destroyed in reverse order, so the resources outlive the material, whose scheme
    // points to a shader obtained from them.
    Resources resources;
    Shader* shader = nullptr;
    Material material;
    MaterialScheme* scheme = nullptr;
    ShaderVars shared;
    base::Camera camera{60, 1, 1, 50};
    AutoVariableSource autos;
    Matrix model;

    void SetUp() override {
        // The base class has to go first, since loading the shader needs the GL context.
        MaterialGL::SetUp();
        resources.addPath(shaderDir.c_str());
        shader = resources.shaders.get("variables.glsl");
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use the shader without checking it again.
        ASSERT_NE(shader, nullptr);
        scheme = material.addScheme();
        scheme->setShader(shader);
        ShaderVars& v = scheme->getVars();
        v.setFloat("scale", 0.5f);
        // Four elements of three components each: weights[0] is 1, 2, 3 and weights[3] is 10, 11,
        // 12.
        const float weights[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        v.setFloats("weights", 3, 4, weights);
        const int steps[3] = {3, -4, 5};
        v.setInts("steps", 3, 1, steps);
        v.setVec4("tint", 0.25f, 0.5f, 0.75f, 1);
        // Only the kind of value is stored here. The matrix itself comes from the source handed to
        // bind or updateVariables.
        v.setAuto("transform", AutoVariableSource::MODELVIEWPROJECTION_MATRIX);
        v.setSampler("diffuse", 3);
        // Held outside the scheme's own variables, so it reaches the shader only through
        // addSharedVars, and it doesn't count when the tests resolve getVars alone.
        shared.setVec2("offset", 0.125f, 0.375f);
        scheme->addSharedVars(&shared);

        camera.lookAt(vec3(1, 2, 6), vec3(0, 0, 0), vec3(0, 1, 0));
        autos.setCamera(&camera);
        // Both the model and the view differ from the identity, so a missing or swapped factor in
        // the product shows up in the comparison.
        Quaternion(vec3(0, 1, 0), 0.5f).toMatrix(model);
        model.setTranslation(vec3(1, 0, -2));
        autos.setModelMatrix(model);
    }

    GLint location(const char* name) const { return glGetUniformLocation(shader->getProgram(), name); }
    // GL writes every component of the uniform, so n must be no smaller than that. For an unknown
    // name the location is -1, the query fails and the -1 values remain.
    std::vector<float> floats(const char* name, int n) const {
        std::vector<float> out(n, -1);
        glGetUniformfv(shader->getProgram(), location(name), out.data());
        return out;
    }
    std::vector<int> ints(const char* name, int n) const {
        std::vector<int> out(n, -1);
        glGetUniformiv(shader->getProgram(), location(name), out.data());
        return out;
    }
};

TEST_F(MaterialVariablesGL, BindUploadsEveryVariable) {
    // compile looks up the uniform locations that bind then uses, so it has to come first.
    ASSERT_EQ(scheme->compile(), 1);
    scheme->bind(&autos);
    EXPECT_EQ(getInt(GL_CURRENT_PROGRAM), static_cast<GLint>(shader->getProgram()));
    EXPECT_EQ(floats("scale", 1), std::vector<float>{0.5f});
    // A query returns one array element. Checking the last one shows that the upload covered all
    // four and not just the first.
    EXPECT_EQ(floats("weights[3]", 3), (std::vector<float>{10, 11, 12})) << "all four elements";
    EXPECT_EQ(floats("weights[0]", 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(ints("steps", 3), (std::vector<int>{3, -4, 5}));
    EXPECT_EQ(floats("tint", 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(ints("diffuse", 1), std::vector<int>{3});
    EXPECT_EQ(floats("offset", 2), (std::vector<float>{0.125f, 0.375f})) << "from the shared set";
    // The product applies the model first, then the view, then the projection; the reverse order
    // would give another matrix.
    const Matrix mvp = camera.getProjectionMatrix() * camera.getViewMatrix() * model;
    const std::vector<float> transform = floats("transform", 16);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(transform[i], mvp.m[i], 1e-5f) << i;

    // The viewport the source read is the context's.
    int components, count;
    const float* viewport;
    autos.getVariable(AutoVariableSource::VIEWPORT_SIZE, components, count, viewport);
    // Elements 2 and 3 of GL_VIEWPORT are width and height; 0 and 1 are the origin.
    EXPECT_EQ(viewport[0], static_cast<float>(getInt(GL_VIEWPORT, 2)));
    EXPECT_EQ(viewport[1], static_cast<float>(getInt(GL_VIEWPORT, 3)));
}

TEST_F(MaterialVariablesGL, UpdateWithAutosOnlySendsOnlyAutomaticVariables) {
    ASSERT_EQ(scheme->compile(), 1);
    scheme->bind(&autos);
    // This changes the stored value only. The uniform stays at 0.5 until an update that isn't
    // limited to automatic variables.
    scheme->getVars().setFloat("scale", 4);
    Matrix moved;
    autos.setModelMatrix(moved);
    scheme->updateVariables(&autos, true);
    EXPECT_EQ(floats("scale", 1), std::vector<float>{0.5f});
    const Matrix mvp = camera.getProjectionMatrix() * camera.getViewMatrix();
    // Element 12 is the x of the transformed origin. The camera looks at the origin, so with an
    // identity model it is about 0, while the earlier model, moved by (1, 0, -2), would put it
    // clearly off centre.
    EXPECT_NEAR(floats("transform", 16)[12], mvp.m[12], 1e-5f);

    // Counted all the same: every variable with a location.
    int locations[8];
    std::fill(std::begin(locations), std::end(locations), -1);
    ShaderVars& v = scheme->getVars();
    // The six are scale, weights, steps, tint, transform and diffuse; offset belongs to the shared
    // set.
    EXPECT_EQ(v.resolve(shader, locations, 8, false), 6);
    EXPECT_EQ(v.upload(shader, locations, 8, &autos, true), 6);

    // Not current: nothing is sent.
    Shader::getNone().bind();
    scheme->updateVariables(&autos, false);
    shader->bind();
    // Still the old value after the shader is bound again, so the update made without it sent
    // nothing. The next update, with the shader current, delivers the 4.
    EXPECT_EQ(floats("scale", 1), std::vector<float>{0.5f});
    scheme->updateVariables(&autos, false);
    EXPECT_EQ(floats("scale", 1), std::vector<float>{4});
}

TEST_F(MaterialVariablesGL, UploadFollowsVariablesRemovedAndAddedAfterAnUpload) {
    ASSERT_EQ(scheme->compile(), 1);
    scheme->bind(&autos);
    ShaderVars& v = scheme->getVars();
    int locations[8];
    v.remove("scale");
    // Locations are cleared before each resolve, so no entry from an earlier set of variables can
    // be used by upload.
    std::fill(std::begin(locations), std::end(locations), -1);
    EXPECT_EQ(v.resolve(shader, locations, 8, false), 5);
    EXPECT_EQ(v.upload(shader, locations, 8, &autos, false), 5);
    v.setFloat("scale", 2);
    std::fill(std::begin(locations), std::end(locations), -1);
    EXPECT_EQ(v.resolve(shader, locations, 8, false), 6);
    // The count returns to six, and the value read below shows that the variable added again is
    // also sent, not merely counted.
    EXPECT_EQ(v.upload(shader, locations, 8, &autos, false), 6);
    EXPECT_EQ(floats("scale", 1), std::vector<float>{2});
}

TEST_F(MaterialVariablesGL, CompileReportsMissingUniforms) {
    scheme->getVars().setFloat("not_in_shader", 1);
    test::captureOutput();
    // 2 means compiled with variables missing, as opposed to 1 for full success and 0 for a shader
    // that doesn't link.
    EXPECT_EQ(scheme->compile(), 2);
    EXPECT_EQ(test::capturedOutput(), "Missing shader variable not_in_shader\n");
    // Shared sets are resolved without warnings.
    shared.setFloat("also_missing", 1);
    scheme->getVars().remove("not_in_shader");
    test::captureOutput();
    EXPECT_EQ(scheme->compile(), 2) << "a removed variable keeps its number and so its slot";
    EXPECT_EQ(test::capturedOutput(), "");

    // A variable added after compiling waits for the next compile.
    scheme->getVars().setFloat("late", 1);
    scheme->bind(&autos);
    // Two slots are too few for the seven variables now in the set, so resolve runs out of room
    // and asks for a recompile.
    int locations[2] = {-1, -1};
    test::captureOutput();
    scheme->getVars().resolve(shader, locations, 2, false);
    EXPECT_NE(test::capturedOutput().find("Material needs recompiling\n"), std::string::npos);
}

TEST_F(MaterialGL, SchemeWhoseShaderFailsStillAppliesItsState) {
    Resources r;
    r.addPath(shaderDir.c_str());
    // The list joins two parts into one shader. get returns an object even though the fragment
    // part doesn't build; the failure appears in compile.
    Shader* broken = r.shaders.get("quad.vert,broken.frag");
    ASSERT_NE(broken, nullptr);
    const unsigned char white[3] = {255, 255, 255};
    Texture t = Texture::create2D(1, 1, Texture::RGB8, white);
    Material m;
    MaterialScheme* s = m.addScheme();
    s->setShader(broken);
    s->getVars().setFloat("tint", 1);
    s->setTexture("image", &t);
    s->setBlendMode(2);
    s->getState().cull = 0;
    test::captureOutput();
    EXPECT_EQ(s->compile(), 0);
    // The log is taken but not compared, as its wording depends on the driver.
    test::capturedOutput();
    EXPECT_FALSE(s->isShaderLinked());
    s->bind(nullptr);
    EXPECT_EQ(getInt(GL_CURRENT_PROGRAM), 0);
    // bind leaves unit 0 active, so this query sees the texture in slot 0. It must be bound even
    // though no program is in use.
    EXPECT_EQ(getInt(GL_TEXTURE_BINDING_2D), static_cast<GLint>(t.id));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(getInt(GL_BLEND_SRC_RGB), GL_ONE);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    t.destroy();
}
