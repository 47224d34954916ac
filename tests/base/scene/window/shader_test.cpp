// Test-only queries come straight from the GL library.
#define GL_GLEXT_PROTOTYPES
#include "support/capture.h"
#include "support/gl_context.h"

#include <base/shader.h>

#include <cstring>
#include <memory>
#include <string>

using base::Shader;
using base::ShaderPart;

namespace {

const char* const vertexSource = "#version 130\nin vec4 vertex;\nvoid main() { gl_Position = vertex; }\n";
const char* const fragmentSource =
    "#version 130\nuniform vec4 tint;\nuniform float scale[3];\nuniform ivec2 cell;\nuniform mat4 "
    "transform;\n"
    "out vec4 fragment;\n"
    "void main() { fragment = transform * tint * scale[2] + vec4(cell, 0, 0); }\n";

// The text goes into a std::string up to its first zero byte, so the result outlives the local
// buffer.
std::string logOf(const Shader& s) {
    char log[2048];
    s.getLog(log, sizeof(log));
    return log;
}

// The -1 start value cannot be mistaken for program 0, which is GL's answer when no program is in
// use.
GLint currentProgram() {
    GLint p = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &p);
    return p;
}

} // namespace

using ShaderGL = GLTest;

TEST_F(ShaderGL, SyntaxErrorPrintsItsLogAndLinksToNothing) {
    // Capturing starts before the shader is created, because the message is printed during
    // createInternal.
    test::captureOutput();
    std::unique_ptr<Shader> shader(
        Shader::createInternal(vertexSource, "#version 130\nvoid main() { oops }\n"));
    const std::string out = test::capturedOutput();
    ASSERT_NE(shader, nullptr);
    EXPECT_FALSE(shader->isLinked());
    // rfind with position 0 can only match at the very start, so this checks the prefix and not
    // just that the text occurs.
    EXPECT_EQ(out.rfind("Error: Failed to compile internal shader:\n", 0), 0u) << out;
    EXPECT_NE(out.find("error"), std::string::npos) << out;
    EXPECT_NE(out.find(logOf(*shader)), std::string::npos) << logOf(*shader);
    EXPECT_EQ(out.find("OpenGL Error"), std::string::npos);
    // Binding a shader that failed to link leaves GL on program 0 and makes the none shader the
    // current one.
    shader->bind();
    EXPECT_EQ(currentProgram(), 0);
    EXPECT_EQ(Shader::getCurrent(), &Shader::getNone());
}

TEST_F(ShaderGL, UniformsReadBackWhatWasSet) {
    std::unique_ptr<Shader> shader(Shader::createInternal(vertexSource, fragmentSource));
    ASSERT_TRUE(shader->isLinked()) << logOf(*shader);
    EXPECT_EQ(logOf(*shader), "");
    shader->bind();
    const float tint[4] = {0.25f, 0.5f, 0.75f, 1};
    const float scale[3] = {1, 2, 3};
    const int cell[2] = {7, -3};
    float matrix[16] = {};
    // The values 0 to 15 all differ, so a transposed upload would show: element 1 would read back
    // as 4.
    for (int i = 0; i < 16; ++i) matrix[i] = float(i);
    shader->setUniform4f(shader->getUniformLocation("tint"), 1, tint);
    // The count is in uniform values, not components: 3 for the float array, but 1 for the ivec2
    // although it takes two ints.
    shader->setUniform1f(shader->getUniformLocation("scale"), 3, scale);
    shader->setUniform2i(shader->getUniformLocation("cell"), 1, cell);
    shader->setUniformMatrix4(shader->getUniformLocation("transform"), 1, matrix);
    const GLuint p = shader->getProgram();
    float f[16] = {};
    glGetUniformfv(p, shader->getUniformLocation("tint"), f);
    EXPECT_EQ(0, memcmp(f, tint, sizeof(tint)));
    // GL reads back one array element per location, so the last element is asked for by its own
    // name and gives 3.
    glGetUniformfv(p, shader->getUniformLocation("scale[2]"), f);
    EXPECT_EQ(f[0], 3.0f);
    int i[2] = {};
    glGetUniformiv(p, shader->getUniformLocation("cell"), i);
    EXPECT_EQ(i[0], 7);
    EXPECT_EQ(i[1], -3);
    glGetUniformfv(p, shader->getUniformLocation("transform"), f);
    EXPECT_EQ(0, memcmp(f, matrix, sizeof(matrix)));
    EXPECT_EQ(shader->getUniformLocation("absent"), -1);

    // GL promises no order for active uniforms, so each is matched by name and ticks its own flag.
    // One that is missing or has the wrong type leaves its flag false. The array is listed once,
    // as scale[0] with size 3.
    bool seen[4] = {};
    for (const Shader::Uniform& u : shader->getUniforms()) {
        const std::string name = u.name;
        if (name == "tint") seen[0] = u.type == GL_FLOAT_VEC4 && u.size == 1;
        if (name == "scale[0]") seen[1] = u.type == GL_FLOAT && u.size == 3;
        if (name == "cell") seen[2] = u.type == GL_INT_VEC2;
        if (name == "transform") seen[3] = u.type == GL_FLOAT_MAT4;
    }
    for (bool s : seen) EXPECT_TRUE(s);
    EXPECT_EQ(shader->getAttributeLocation("vertex"), 0);
}

TEST_F(ShaderGL, BindIsCachedAndRelinkingAttachesOnce) {
    std::unique_ptr<Shader> a(Shader::createInternal(vertexSource, fragmentSource));
    ASSERT_TRUE(a->isLinked());
    a->bind();
    EXPECT_EQ(currentProgram(), GLint(a->getProgram()));
    glUseProgram(0); // behind the cache's back
    a->bind();       // already current: no GL call
    EXPECT_EQ(currentProgram(), 0);
    // Binding the none shader replaces the remembered current shader, so the next bind has to
    // reach GL again.
    Shader::getNone().bind();
    a->bind();
    EXPECT_EQ(currentProgram(), GLint(a->getProgram()));

    EXPECT_FALSE(a->needsLink());
    // Changing a define in one part is enough to mark the program that uses it as needing a link.
    a->getParts()[0]->addDefine("EXTRA");
    EXPECT_TRUE(a->needsLink());
    EXPECT_TRUE(a->link());
    GLsizei count = 0;
    // There is room for 8 names so that surplus shaders would be counted. The right answer is 2,
    // one per stage; a relink that added new objects beside the old ones would give more.
    GLuint attached[8];
    glGetAttachedShaders(a->getProgram(), 8, &count, attached);
    EXPECT_EQ(count, 2);
    glUseProgram(0);
}

TEST_F(ShaderGL, StagesFromOneFileWithDefinesAndOutputs) {
    // One file for both stages; the defines choose the colour; buf1 goes to draw buffer 1.
    const char* source = "#version 130\n"
                         "#pragma vertex_shader\n"
                         "in vec4 vertex;\n"
                         "void main() { gl_Position = vertex; }\n"
                         "#pragma fragment_shader\n"
                         "out vec4 buf0; out vec4 buf1;\n"
                         "void main() { buf0 = vec4(RED, 0, 0, 1); buf1 = vec4(0, 1, 0, 1);\n"
                         "#ifdef VERTEX_SHADER\n broken\n#endif\n}\n";
    // RED is not defined in the source, so the fragment stage compiles only if the define string
    // reaches it. The word broken sits behind VERTEX_SHADER, so it also fails if that name is
    // defined for the wrong stage.
    ShaderPart vs(ShaderPart::VERTEX, source, "RED=0.5");
    ShaderPart fs(ShaderPart::FRAGMENT, source, "RED=0.5");
    // The parts are handed over by address. They are declared before the shader, so they are
    // destroyed after it.
    Shader shader;
    shader.addPart(&vs);
    shader.addPart(&fs);
    // GL applies attribute and output locations at the next link, so these calls must come before
    // link().
    shader.bindAttribute("vertex", 0);
    shader.bindFragmentOutput("buf0", 0);
    shader.bindFragmentOutput("buf1", 1);
    ASSERT_TRUE(shader.link()) << logOf(shader);
    EXPECT_EQ(shader.getAttributeLocation("vertex"), 0);

    // An error in the fragment section is reported at its line of the file.
    ShaderPart bad(ShaderPart::FRAGMENT,
                   "#version 130\n#pragma vertex_shader\nv\n#pragma fragment_shader\nout vec4 f;\n"
                   "void main() { f = nope; }\n");
    EXPECT_FALSE(bad.compile());
    char log[1024];
    bad.getLog(log, sizeof(log));
    EXPECT_NE(std::string(log).find("0:6("), std::string::npos) << log;
}

TEST_F(ShaderGL, StagesWithoutAShaderTypeDoNotCompile) {
    // A stage that cannot be compiled here reports false and keeps shader name 0, so no GL object
    // is left behind.
    ShaderPart tess(ShaderPart::TESS_CONTROL, "void main() {}\n");
    EXPECT_FALSE(tess.compile());
    EXPECT_EQ(tess.getShader(), 0u);
}
