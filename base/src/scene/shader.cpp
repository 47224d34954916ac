#include <base/opengl.h>
#include <base/print.h>
#include <base/shader.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace base {

namespace {

const GLenum stageTypes[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER, GL_TESS_CONTROL_SHADER,
                             GL_TESS_EVALUATION_SHADER};
const char* const stageDefines[] = {"#define VERTEX_SHADER\n", "#define FRAGMENT_SHADER\n",
                                    "#define GEOMETRY_SHADER\n"};
// Exactly as long as "#version", 8 characters, so overwriting one with the other shifts no marker
// position.
const char* const VERSION_COMMENT = "//  --  ";

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// Position of the first "#version" with only blanks before it on its line, or npos.
size_t findVersion(const std::string& s) {
    for (size_t at = s.find("#version"); at != std::string::npos; at = s.find("#version", at + 8)) {
        size_t i = at;
        while (i > 0 && blank(s[i - 1])) --i;
        if (i == 0 || s[i - 1] == '\n') return at;
    }
    return std::string::npos;
}

struct Marker {
    size_t pos;
    int stage;
    int line;
};

std::vector<Marker> findMarkers(const std::string& s) {
    static const struct {
        const char* word;
        int stage;
    } words[] = {{"vertex_shader", 0}, {"fragment_shader", 1}, {"geometry_shader", 2}};
    std::vector<Marker> markers;
    int line = 0;
    size_t counted = 0; // line breaks are counted up to here
    for (size_t at = s.find("#pragma"); at != std::string::npos; at = s.find("#pragma", at)) {
        size_t word = at + 7;
        if (word >= s.size() || !blank(s[word])) {
            at = word;
            continue;
        }
        while (word < s.size() && blank(s[word])) ++word;
        for (const auto& w : words) {
            if (s.compare(word, strlen(w.word), w.word) == 0) {
                for (; counted < at; ++counted) line += s[counted] == '\n';
                markers.push_back({at, w.stage, line});
                break;
            }
        }
        at = word;
    }
    return markers;
}

void freeObjects(unsigned& shader) {
    if (shader) glDeleteShader(shader);
    shader = 0;
}

} // namespace

// Extracts the text for one stage and reports the version number separately. Returns false when
// there is neither a version line nor a stage marker; compile() then hands the raw source to GL.
// Text before the first marker is shared, and a stage without a section gets just that.
bool ShaderPart::preprocess(int stage, const char* source, int& version, std::string& text) {
    version = 0;
    text.clear();
    if (!source) return false;
    std::string s = source;
    const size_t versionAt = findVersion(s);
    if (versionAt != std::string::npos) {
        size_t number = versionAt + 8;
        while (number < s.size() && blank(s[number])) ++number;
        version = atoi(s.c_str() + number);
    }
    const std::vector<Marker> markers = findMarkers(s);
    if (versionAt == std::string::npos && markers.empty()) return false;
    // The file's own version line becomes a comment: the header carries the version.
    if (versionAt != std::string::npos) s.replace(versionAt, 8, VERSION_COMMENT);
    if (markers.empty()) {
        text = std::move(s);
        return true;
    }
    text.assign(s, 0, markers[0].pos);
    for (size_t i = 0; i < markers.size(); ++i) {
        if (markers[i].stage != stage) continue;
        const size_t begin = markers[i].pos + 7;
        const size_t end = i + 1 < markers.size() ? markers[i + 1].pos : s.size();
        text += "#line " + std::to_string(markers[i].line) + "\n//";
        text.append(s, begin, end - begin);
    }
    return true;
}

// Puts the version first, as GLSL requires, then the defines, then the stage's own define. Version
// 150 and the define "LIGHTS=4" give the vertex stage "#version 150", "#define LIGHTS 4" and
// "#define VERTEX_SHADER". An empty result signals a stage outside 0 to 2.
std::string ShaderPart::buildHeader(int stage, int version, const std::vector<std::string>& defines) {
    if (stage < 0 || stage > 2) return std::string();
    std::string header;
    if (version > 0) header = "#version " + std::to_string(version) + "\n";
    for (const std::string& d : defines) {
        std::string line = d;
        for (char& c : line)
            if (c == '=') c = ' ';
        header += "#define " + line + "\n";
    }
    return header + stageDefines[stage];
}

ShaderPart::ShaderPart(int stage, const char* source, const char* defines) : m_stage(stage) {
    if (source) setSource(source);
    if (defines) setDefines(defines);
}

ShaderPart::ShaderPart(const ShaderPart& o)
    : m_stage(o.m_stage), m_dirty(true), m_source(o.m_source), m_defines(o.m_defines) {}

// Takes over the GL object. The other part's handle is zeroed so that its destructor does not
// delete what now belongs here.
ShaderPart::ShaderPart(ShaderPart&& o) noexcept
    : m_stage(o.m_stage), m_shader(o.m_shader), m_compiled(o.m_compiled), m_dirty(o.m_dirty),
      m_source(std::move(o.m_source)), m_defines(std::move(o.m_defines)) {
    o.m_shader = 0;
    o.m_source.reset();
    o.m_defines.clear();
}

ShaderPart& ShaderPart::operator=(const ShaderPart& o) {
    if (this == &o) return *this;
    freeObjects(m_shader);
    m_compiled = 0;
    m_stage = o.m_stage;
    m_source = o.m_source;
    m_defines = o.m_defines;
    m_dirty = o.m_dirty;
    return *this;
}

ShaderPart::~ShaderPart() {
    freeObjects(m_shader);
}

void ShaderPart::setSource(const char* text) {
    m_source.reset();
    if (text) m_source = std::make_shared<const std::string>(text);
    m_dirty = true;
}

// Splits the list at commas and semicolons, skipping leading spaces and empty entries: "A=1, B;;C"
// gives "A=1", "B" and "C". Null or an empty string clears the old list.
void ShaderPart::setDefines(const char* list) {
    m_defines.clear();
    m_dirty = true;
    if (!list) return;
    const char* p = list;
    while (*p) {
        while (*p == ' ') ++p;
        const char* end = p + strcspn(p, ",;");
        if (end > p) m_defines.emplace_back(p, end);
        p = *end ? end + 1 : end;
    }
}

// Matches the whole name, not just a prefix: "FOG" finds "FOG" and "FOG=2" but not "FOGGY".
// Returns -1 for null or no match.
int ShaderPart::findDefine(const char* name) const {
    if (!name) return -1;
    const size_t n = strlen(name);
    for (size_t i = 0; i < m_defines.size(); ++i) {
        const std::string& d = m_defines[i];
        if (d.compare(0, n, name) != 0) continue;
        if (d.size() == n || d[n] == '\t' || d[n] == ' ' || d[n] == '=') return static_cast<int>(i);
    }
    return -1;
}

void ShaderPart::removeDefine(const char* name) {
    const int i = findDefine(name);
    if (i < 0) return;
    m_defines[i] = std::move(m_defines.back());
    m_defines.pop_back();
    m_dirty = true;
}

void ShaderPart::addDefine(const char* text) {
    if (!text) return;
    removeDefine(text);
    m_defines.emplace_back(text);
    m_dirty = true;
}

// Both flags are reset up front, so a failed attempt leaves the part clean but not compiled, and
// link() does not try it again until a change marks it dirty.
bool ShaderPart::compile() {
    m_compiled = 0;
    m_dirty = false;
    if (!m_source) return false;
    int version = 0;
    std::string text;
    const bool preprocessed = preprocess(m_stage, m_source->c_str(), version, text);
    const std::string header = buildHeader(m_stage, version, m_defines);
    // Rejects a stage without a header before it is used as an index into stageTypes.
    if (header.empty()) return false;
    // The object is reused on later compiles, so programs it is attached to keep a valid handle.
    if (!m_shader) m_shader = glCreateShader(stageTypes[m_stage]);
    if (!m_shader) return false;
    const char* strings[2] = {header.c_str(), preprocessed ? text.c_str() : m_source->c_str()};
    glShaderSource(m_shader, 2, strings, nullptr);
    glCompileShader(m_shader);
    glGetShaderiv(m_shader, GL_COMPILE_STATUS, &m_compiled);
    checkGLErrors();
    return m_compiled != 0;
}

int ShaderPart::getLog(char* buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    if (!m_shader) {
        snprintf(buffer, size, "Error: program not created\n");
        // snprintf returns the length the full message would have had, so the text really stored
        // is measured instead: with size 10 that is 9.
        return static_cast<int>(strlen(buffer));
    }
    GLsizei length = 0;
    buffer[0] = 0;
    glGetShaderInfoLog(m_shader, size, &length, buffer);
    checkGLErrors();
    return length;
}

Shader* Shader::s_current = nullptr;
Shader Shader::s_none;

namespace {
// The context generation s_current was bound in: a new context has no program in use.
unsigned s_currentGeneration = 0;
} // namespace

Shader::~Shader() {
    if (s_current == this) s_current = nullptr;
    if (m_program) glDeleteProgram(m_program);
}

// The owned parts move along with the raw pointers to them. s_current is forgotten if either side
// is in use, because bind() compares objects, not programs, and would otherwise skip a needed
// glUseProgram.
void Shader::swap(Shader& other) {
    if (s_current == this || s_current == &other) s_current = nullptr;
    std::swap(m_parts, other.m_parts);
    std::swap(m_ownParts, other.m_ownParts);
    std::swap(m_program, other.m_program);
    std::swap(m_linked, other.m_linked);
    std::swap(m_dirty, other.m_dirty);
}

// Keeps the bare pointer without taking ownership, so the part has to outlive its use here.
void Shader::addPart(ShaderPart* part) {
    m_parts.push_back(part);
    m_dirty = true;
}

void Shader::setDefines(const char* list) {
    for (ShaderPart* p : m_parts) p->setDefines(list);
    m_dirty = true;
}

// The parts' flags count only while the program is linked; after a failed link m_dirty alone
// decides.
bool Shader::needsLink() const {
    if (m_dirty) return true;
    if (!m_linked) return false;
    for (const ShaderPart* p : m_parts)
        if (p->isDirty()) return true;
    return false;
}

bool Shader::link() {
    m_linked = 0;
    m_dirty = false;
    bool ok = true;
    // compile() stands left of && so that each dirty part is compiled even after one has failed,
    // and collectLog() can report all their errors.
    for (ShaderPart* p : m_parts)
        if (p->isDirty()) ok = p->compile() && ok;
    // A part that never compiled has no shader object worth attaching.
    for (const ShaderPart* p : m_parts) ok = ok && p->isCompiled();
    if (!ok) return false;
    if (!m_program) m_program = glCreateProgram();
    if (!m_program) return false;
    checkGLErrors();
    GLuint attached[8];
    GLsizei count = 0;
    glGetAttachedShaders(m_program, 8, &count, attached);
    // A program being relinked still has its parts from last time, and attaching one twice is a GL
    // error, so those already present are skipped.
    for (const ShaderPart* p : m_parts) {
        bool found = false;
        for (GLsizei i = 0; i < count; ++i) found = found || attached[i] == p->getShader();
        if (!found) glAttachShader(m_program, p->getShader());
        checkGLErrors();
    }
    glLinkProgram(m_program);
    checkGLErrors();
    glGetProgramiv(m_program, GL_LINK_STATUS, &m_linked);
    checkGLErrors();
    return m_linked != 0;
}

// Skips the GL call when this shader is already in use in the present context. An unlinked shader
// unbinds instead and records s_none, so the next linked shader does not match s_current and is
// bound for real.
void Shader::bind() {
    if (m_linked) {
        if (s_current == this && s_currentGeneration == getGLContextGeneration()) return;
        glUseProgram(m_program);
        s_current = this;
        s_currentGeneration = getGLContextGeneration();
    } else {
        glUseProgram(0);
        s_current = &s_none;
    }
}

int Shader::getLog(char* buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    if (isLinked()) {
        buffer[0] = 0;
        return 0;
    }
    return collectLog(buffer, size);
}

// Joins the logs of the uncompiled parts and then the program log. used leaves out the terminator,
// so each log overwrites the zero of the one before, and collecting stops once just the
// terminator's byte is left.
int Shader::collectLog(char* buffer, int size) const {
    if (!buffer || size <= 0) return 0;
    int used = 0;
    buffer[0] = 0;
    for (const ShaderPart* p : m_parts) {
        if (p->isCompiled() || used >= size - 1) continue;
        used += p->getLog(buffer + used, size - used);
    }
    if (m_program && used < size - 1) {
        GLsizei length = 0;
        glGetProgramInfoLog(m_program, size - used, &length, buffer + used);
        used += length;
        checkGLErrors();
    }
    if (used > size - 1) used = size - 1;
    buffer[used] = 0;
    return used;
}

// A location takes effect at the next link, so the program is created early if needed and the
// shader marked unlinked. Until link() has run, bind() selects program 0.
void Shader::bindAttribute(const char* name, int location) {
    if (!m_program) m_program = glCreateProgram();
    glBindAttribLocation(m_program, location, name);
    m_linked = 0;
    m_dirty = true;
    checkGLErrors();
}

void Shader::bindFragmentOutput(const char* name, int index) {
    glBindFragDataLocation(m_program, index, name);
    m_linked = 0;
    checkGLErrors();
}

int Shader::getAttributeLocation(const char* name) const {
    return m_program ? glGetAttribLocation(m_program, name) : 0;
}

int Shader::getUniformLocation(const char* name) const {
    return glGetUniformLocation(m_program, name);
}

std::vector<Shader::Uniform> Shader::getUniforms() const {
    std::vector<Uniform> out;
    if (!m_program) return out;
    GLint count = 0;
    glGetProgramiv(m_program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        Uniform u{};
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(m_program, i, sizeof(u.name), nullptr, &size, &type, u.name);
        u.type = static_cast<int>(type);
        u.size = size;
        out.push_back(u);
    }
    return out;
}

// The setUniform functions write to the program in use, not to this object's program, so bind()
// has to come first. n counts array elements: setUniform3f with n of 2 reads 6 floats. GL ignores
// a location of -1.
void Shader::setUniform1i(int l, int n, const int* d) const {
    glUniform1iv(l, n, d);
}
void Shader::setUniform2i(int l, int n, const int* d) const {
    glUniform2iv(l, n, d);
}
void Shader::setUniform3i(int l, int n, const int* d) const {
    glUniform3iv(l, n, d);
}
void Shader::setUniform4i(int l, int n, const int* d) const {
    glUniform4iv(l, n, d);
}
void Shader::setUniform1f(int l, int n, const float* d) const {
    glUniform1fv(l, n, d);
}
void Shader::setUniform2f(int l, int n, const float* d) const {
    glUniform2fv(l, n, d);
}
void Shader::setUniform3f(int l, int n, const float* d) const {
    glUniform3fv(l, n, d);
}
void Shader::setUniform4f(int l, int n, const float* d) const {
    glUniform4fv(l, n, d);
}
void Shader::setUniformMatrix2(int l, int n, const float* d) const {
    glUniformMatrix2fv(l, n, GL_FALSE, d);
}
void Shader::setUniformMatrix3(int l, int n, const float* d) const {
    glUniformMatrix3fv(l, n, GL_FALSE, d);
}
void Shader::setUniformMatrix4(int l, int n, const float* d) const {
    glUniformMatrix4fv(l, n, GL_FALSE, d);
}
void Shader::setUniformMatrix3x4(int l, int n, const float* d) const {
    glUniformMatrix3x4fv(l, n, GL_FALSE, d);
}

void Shader::enableAttribute(int location) {
    glEnableVertexAttribArray(location);
}
void Shader::disableAttribute(int location) {
    glDisableVertexAttribArray(location);
}

// mode decides how stored numbers reach the shader. An unsigned byte of 255 arrives as 255.0 in
// mode 0, as 1.0 in mode 1 and as the integer 255 in mode 2; other modes change nothing.
void Shader::setAttributePointer(int location, int components, unsigned glType, int stride, int mode,
                                 const void* pointer) {
    switch (mode) {
    case 0: glVertexAttribPointer(location, components, glType, GL_FALSE, stride, pointer); break;
    case 1: glVertexAttribPointer(location, components, glType, GL_TRUE, stride, pointer); break;
    case 2: glVertexAttribIPointer(location, components, glType, stride, pointer); break;
    default: break;
    }
}

// Null is returned just for a missing source. When compiling or linking fails, the log is printed
// and the unlinked shader is still returned, so callers have to check isLinked().
Shader* Shader::createInternal(const char* vertexSource, const char* fragmentSource) {
    if (!vertexSource || !fragmentSource) return nullptr;
    Shader* shader = new Shader();
    for (auto part : {ShaderPart::VERTEX, ShaderPart::FRAGMENT}) {
        auto& owned = shader->m_ownParts.emplace_back(
            std::make_unique<ShaderPart>(part, part == ShaderPart::VERTEX ? vertexSource : fragmentSource));
        shader->addPart(owned.get());
    }
    // The array index is the attribute location, from "vertex" at 0 to "colour" at 4.
    static const char* const attributes[] = {"vertex", "normal", "tangent", "texCoord", "colour"};
    for (int i = 0; i < 5; ++i) shader->bindAttribute(attributes[i], i);
    if (!shader->link()) {
        char log[2048];
        shader->collectLog(log, sizeof(log));
        base::print("Error: Failed to compile internal shader:\n%s\n", log);
    }
    return shader;
}

} // namespace base
