#pragma once

#include <memory>
#include <string>
#include <vector>

namespace base {

// One GLSL stage: source text (shared between copies), defines and its GL shader object.
class ShaderPart {
public:
    enum Stage { VERTEX, FRAGMENT, GEOMETRY, TESS_CONTROL, TESS_EVALUATION };

    ShaderPart(int stage, const char* source = nullptr, const char* defines = nullptr);
    ShaderPart(const ShaderPart& other);
    ShaderPart(ShaderPart&& other) noexcept;
    ShaderPart& operator=(const ShaderPart& other);
    ~ShaderPart();

    void setSource(const char* text);
    // Defines separated by ',' or ';', each NAME or NAME=VALUE.
    void setDefines(const char* list);
    int findDefine(const char* name) const;
    bool hasDefine(const char* name) const { return findDefine(name) >= 0; }
    void removeDefine(const char* name);
    void addDefine(const char* text);

    bool compile();
    int getLog(char* buffer, int size) const;

    int getStage() const { return m_stage; }
    unsigned getShader() const { return m_shader; }
    bool isCompiled() const { return m_compiled != 0; }
    bool isDirty() const { return m_dirty; }
    const char* getSource() const { return m_source ? m_source->c_str() : nullptr; }
    const std::vector<std::string>& getDefines() const { return m_defines; }

    // The text compiled for a stage: false when the source has neither a version line nor
    // stage markers and so compiles as it is. version is 0 without a version line.
    static bool preprocess(int stage, const char* source, int& version, std::string& text);
    // The header put before the text: version, defines and the stage's own define; empty for a
    // stage without one.
    static std::string buildHeader(int stage, int version, const std::vector<std::string>& defines);

private:
    int m_stage;
    unsigned m_shader = 0;
    int m_compiled = 0;
    bool m_dirty = false;
    std::shared_ptr<const std::string> m_source;
    std::vector<std::string> m_defines;
};

// A GL program made of parts, which it does not own.
class Shader {
public:
    struct Uniform {
        char name[32];
        int type;
        int size;
    };

    Shader() = default;
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;
    ~Shader();

    // Exchanges parts, program and link state with the other shader; neither stays the
    // current one.
    void swap(Shader& other);

    void addPart(ShaderPart* part);
    void setDefines(const char* list);
    const std::vector<ShaderPart*>& getParts() const { return m_parts; }

    bool link();
    void bind();
    bool isLinked() const { return m_linked && m_program; }
    bool needsLink() const;
    unsigned getProgram() const { return m_program; }
    int getLog(char* buffer, int size) const;
    int collectLog(char* buffer, int size) const;

    void bindAttribute(const char* name, int location);
    void bindFragmentOutput(const char* name, int index);
    int getAttributeLocation(const char* name) const;
    int getUniformLocation(const char* name) const;
    std::vector<Uniform> getUniforms() const;

    void setUniform1i(int location, int count, const int* data) const;
    void setUniform2i(int location, int count, const int* data) const;
    void setUniform3i(int location, int count, const int* data) const;
    void setUniform4i(int location, int count, const int* data) const;
    void setUniform1f(int location, int count, const float* data) const;
    void setUniform2f(int location, int count, const float* data) const;
    void setUniform3f(int location, int count, const float* data) const;
    void setUniform4f(int location, int count, const float* data) const;
    void setUniformMatrix2(int location, int count, const float* data) const;
    void setUniformMatrix3(int location, int count, const float* data) const;
    void setUniformMatrix4(int location, int count, const float* data) const;
    void setUniformMatrix3x4(int location, int count, const float* data) const;

    static void enableAttribute(int location);
    static void disableAttribute(int location);
    // mode 0 float, 1 normalised, 2 integer
    static void setAttributePointer(int location, int components, unsigned glType, int stride, int mode,
                                    const void* pointer);

    // A vertex and fragment shader with the engine's attribute bindings, linked; it owns its
    // parts. Null when a source is null.
    static Shader* createInternal(const char* vertexSource, const char* fragmentSource);

    static Shader* getCurrent() { return s_current; }
    static Shader& getNone() { return s_none; }

private:
    std::vector<ShaderPart*> m_parts;
    std::vector<std::unique_ptr<ShaderPart>> m_ownParts; // the parts of an internal shader
    unsigned m_program = 0;
    int m_linked = 0;
    bool m_dirty = false;

    static Shader* s_current;
    static Shader s_none;
};

} // namespace base
