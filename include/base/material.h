#pragma once

// Materials: ordered lists of schemes, each one complete way of drawing: GL blend and render
// state, a shader, shader variables (an own set plus shared ones) and textures on units.
// Schemes are named through a process-wide registry of scheme names; the id 0 is the
// unnamed scheme.

#include <base/shadervars.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace base {

class Shader;
class Texture;
class AutoVariableSource;
class Material;

// Scheme names to ids, 1 upwards; 0 for a null or empty name. Names are never removed.
int getSchemeId(const char* name);
// "" for 0 and unknown ids.
const char* getSchemeName(int id);

struct BlendState {
    enum Mode { NONE = 0, ALPHA = 1, ADD = 2, MULTIPLY = 3 };

    bool enabled = false;
    bool separate = false;
    int source = 0, destination = 0;           // GL blend factors; 0 is GL_ZERO
    int alphaSource = 0, alphaDestination = 0; // used when separate

    void setMode(int mode);
    void setModes(int colourMode, int alphaMode);
    void apply() const;
    bool operator==(const BlendState& o) const;
    bool operator!=(const BlendState& o) const { return !(*this == o); }
};

struct MaterialState {
    enum Cull { CULL_NONE = 0, CULL_BACK = 1, CULL_FRONT = 2 };
    enum Depth { ALWAYS, LESS, LEQUAL, GREATER, GEQUAL, EQUAL, DISABLED };
    enum Channel { RED = 1, GREEN = 2, BLUE = 4, ALPHA = 8 };

    int cull = CULL_BACK;
    int depth = LEQUAL;
    bool depthWrite = true;
    uint8_t colourMask = 15;
    bool wireframe = false;
    float offset = 0; // polygon offset factor; 0 for none

    void apply() const;
    bool operator==(const MaterialState& o) const;
    bool operator!=(const MaterialState& o) const { return !(*this == o); }
};

class MaterialScheme {
public:
    struct TextureSlot {
        Texture* texture = nullptr; // not owned; null leaves the unit alone
        int useCount = 0;           // samplers naming this slot
    };
    struct VarSet {
        ShaderVars* vars = nullptr;
        std::vector<int> locations;
        int capacity = 0;
    };

    explicit MaterialScheme(Material* owner);
    // Copies state, shader, name, texture slots and shared sets, and the own variables; the
    // copy of a compiled scheme is compiled.
    MaterialScheme(const MaterialScheme& other, Material* owner);
    MaterialScheme(const MaterialScheme&) = delete;
    MaterialScheme& operator=(const MaterialScheme&) = delete;
    ~MaterialScheme();

    Material* getOwner() const { return m_owner; }

    void setShader(Shader* shader) { m_shader = shader; }
    Shader* getShader() const { return m_shader; }
    bool isShaderLinked() const;

    ShaderVars& getVars() { return m_vars; }
    const ShaderVars& getVars() const { return m_vars; }
    void addSharedVars(ShaderVars* vars);
    bool hasSharedVars(const ShaderVars* vars) const;
    void removeSharedVars(const ShaderVars* vars);
    // Entry 0 is the own set.
    const std::vector<VarSet>& getVarSets() const { return m_varSets; }

    const char* getName() const { return getSchemeName(m_nameId); }
    void setName(const char* name) { m_nameId = getSchemeId(name); }
    int getNameId() const { return m_nameId; }

    BlendState& getBlend() { return m_blend; }
    const BlendState& getBlend() const { return m_blend; }
    MaterialState& getState() { return m_state; }
    const MaterialState& getState() const { return m_state; }
    void setBlendMode(int mode) { m_blend.setMode(mode); }
    void setBlendModes(int colourMode, int alphaMode) { m_blend.setModes(colourMode, alphaMode); }

    int getTextureCount() const { return static_cast<int>(m_textures.size()); }
    Texture* getTexture(int slot) const;
    const TextureSlot* getTextureSlotInfo(int slot) const;
    // The slot a sampler names, or the slot count when no set names it.
    int getTextureSlot(const char* samplerName) const;
    Texture* getTextureBySampler(const char* samplerName) const;
    // Puts the texture in the slot; with a sampler name, points the sampler at it.
    void setTextureSlot(int slot, const char* samplerName, Texture* texture);
    // Reuses the sampler's slot unless other samplers share it; else adds a slot.
    void setTexture(const char* samplerName, Texture* texture);

    // 0 failed (the shader does not link), 1 compiled, 2 compiled with own variables missing
    // in the shader.
    int compile();
    // Binds shader, variables, textures, blend and render state.
    void bind(AutoVariableSource* autoSource);
    void uploadVariables(AutoVariableSource* autoSource, bool autosOnly);
    // Uploads only while this scheme's shader is the current one.
    void updateVariables(AutoVariableSource* autoSource, bool autosOnly);

private:
    // Looks up every set's locations in the linked shader; warns of own variables it lacks.
    int resolveVariables(bool warn);

    BlendState m_blend;
    MaterialState m_state;
    ShaderVars m_vars;
    std::vector<TextureSlot> m_textures;
    std::vector<VarSet> m_varSets;
    Material* m_owner;
    Shader* m_shader = nullptr;
    int m_nameId = 0;
};

class Material {
public:
    Material() = default;
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;
    ~Material();

    int getSchemeCount() const { return static_cast<int>(m_schemes.size()); }
    MaterialScheme* getScheme(int i) const;
    MaterialScheme* getSchemeById(int id) const;
    // A null or empty name looks for the unnamed scheme.
    MaterialScheme* findScheme(const char* name) const;
    MaterialScheme* addScheme(const char* name = nullptr);
    // A null name keeps the copied scheme's name.
    MaterialScheme* addSchemeCopy(const MaterialScheme* scheme, const char* name = nullptr);
    Material* clone() const;
    void removeScheme(MaterialScheme* scheme);
    // On every scheme in which the sampler names an existing slot.
    void setTexture(const char* samplerName, Texture* texture);

private:
    std::vector<std::unique_ptr<MaterialScheme>> m_schemes; // behind stable pointers
};

} // namespace base
