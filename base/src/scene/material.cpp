/*
 * Holds the render settings of a surface and turns them into OpenGL state. A material owns a list
 * of schemes; each scheme has a shader, texture slots, blend and raster state, and sets of shader
 * variables, its own first and shared ones after. Compiling links the shader and resolves every
 * set to locations; binding makes the shader current, uploads the resolved sets, binds the
 * textures and applies both states. Scheme names become integer ids shared by all materials, so
 * picking a scheme while drawing compares integers only.
 */
#include <base/autovariables.h>
#include <base/material.h>
#include <base/opengl.h>
#include <base/shader.h>
#include <base/texture.h>

#include <algorithm>

namespace base {

namespace {

// Ids count from 1, which leaves 0 for a missing or empty name. The vector points into the map's
// keys, so entries are added and not taken out again.
struct SchemeNames {
    HashMap<int> ids{8};
    std::vector<const char*> names; // the map's own key copies, by id - 1
};

// A function-local static is built on first use, so static objects elsewhere may ask for an id
// during start-up.
SchemeNames& schemeNames() {
    static SchemeNames registry;
    return registry;
}

// Source and destination factors of a blend mode; false for an unknown mode.
bool blendFactors(int mode, int& source, int& destination) {
    // An unknown mode leaves both outputs untouched, so callers set them beforehand.
    switch (mode) {
    case BlendState::ALPHA: source = GL_SRC_ALPHA, destination = GL_ONE_MINUS_SRC_ALPHA; return true;
    case BlendState::ADD: source = GL_ONE, destination = GL_ONE; return true;
    case BlendState::MULTIPLY: source = GL_DST_COLOR, destination = GL_ZERO; return true;
    default: return false;
    }
}

} // namespace

// Looking up an unseen name also registers it: the first name gets 1, the next 2, and asking again
// for the first gives 1.
int getSchemeId(const char* name) {
    if (!name || !*name) return 0;
    SchemeNames& r = schemeNames();
    auto it = r.ids.find(name);
    if (it != r.ids.end()) return it->value;
    const int id = static_cast<int>(r.names.size()) + 1;
    r.ids[name] = id;
    // The pointer must be to the map's key, not to the caller's name, which may be gone by the
    // time getSchemeName reads it.
    r.names.push_back(r.ids.find(name)->key);
    return id;
}

const char* getSchemeName(int id) {
    const SchemeNames& r = schemeNames();
    return id >= 1 && id <= static_cast<int>(r.names.size()) ? r.names[id - 1] : "";
}

// Blend and render state

void BlendState::setMode(int mode) {
    enabled = true;
    separate = false;
    source = destination = alphaSource = alphaDestination = 0;
    if (mode == NONE)
        enabled = false;
    else
        blendFactors(mode, source, destination);
}

// Sets separate factors for colour and alpha. With NONE and ADD, colour gets source alpha and one
// minus source alpha, while alpha gets one and one.
void BlendState::setModes(int colourMode, int alphaMode) {
    source = destination = alphaSource = alphaDestination = 0;
    separate = false;
    enabled = colourMode != NONE || alphaMode != NONE;
    if (!enabled) return;
    separate = true;
    // Mode 0 blends as alpha here, so that a colour mode of 0 with an alpha mode still blends.
    blendFactors(colourMode == NONE ? ALPHA : colourMode, source, destination);
    blendFactors(alphaMode == NONE ? ALPHA : alphaMode, alphaSource, alphaDestination);
}

void BlendState::apply() const {
    if (!enabled) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    if (separate)
        glBlendFuncSeparate(source, destination, alphaSource, alphaDestination);
    else
        glBlendFunc(source, destination);
}

// Two disabled states are equal whatever factors they hold, and the alpha factors count only with
// separate set, as apply passes them to GL only then.
bool BlendState::operator==(const BlendState& o) const {
    if (!enabled || !o.enabled) return enabled == o.enabled;
    if (separate != o.separate || source != o.source || destination != o.destination) return false;
    return !separate || (alphaSource == o.alphaSource && alphaDestination == o.alphaDestination);
}

// Sets every part outright instead of comparing with the state before, except that a cull or depth
// value outside the handled ones leaves that part of GL as it was.
void MaterialState::apply() const {
    switch (cull) {
    case CULL_NONE: glDisable(GL_CULL_FACE); break;
    case CULL_BACK:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
    case CULL_FRONT:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
    default: break;
    }
    // Indexed by the depth value itself, so the order here must follow the enum from ALWAYS to
    // EQUAL.
    static const GLenum depthFunctions[] = {GL_ALWAYS, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL};
    if (depth >= ALWAYS && depth <= EQUAL) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(depthFunctions[depth]);
    } else if (depth == DISABLED) {
        glDisable(GL_DEPTH_TEST);
    }
    // GL writes no depth while the depth test is disabled, whatever this mask says. ALWAYS is
    // therefore the choice that writes depth without rejecting a pixel.
    glDepthMask(depthWrite ? GL_TRUE : GL_FALSE);
    glColorMask((colourMask & RED) ? GL_TRUE : GL_FALSE, (colourMask & GREEN) ? GL_TRUE : GL_FALSE,
                (colourMask & BLUE) ? GL_TRUE : GL_FALSE, (colourMask & ALPHA) ? GL_TRUE : GL_FALSE);
    if (offset != 0) {
        // Only the mode in use is offset; the other is switched off so no earlier one lingers.
        glEnable(wireframe ? GL_POLYGON_OFFSET_LINE : GL_POLYGON_OFFSET_FILL);
        glDisable(wireframe ? GL_POLYGON_OFFSET_FILL : GL_POLYGON_OFFSET_LINE);
        // The offset scales with the polygon's slope; the constant part stays at one unit, so a
        // face seen head-on moves by that unit alone.
        glPolygonOffset(offset, 1.0f);
    } else {
        glDisable(GL_POLYGON_OFFSET_LINE);
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    glPolygonMode(GL_FRONT_AND_BACK, wireframe ? GL_LINE : GL_FILL);
}

bool MaterialState::operator==(const MaterialState& o) const {
    return cull == o.cull && depth == o.depth && depthWrite == o.depthWrite && colourMask == o.colourMask &&
           wireframe == o.wireframe && offset == o.offset;
}

// Schemes

MaterialScheme::MaterialScheme(Material* owner) : m_owner(owner) {
    // Set 0 is the scheme's own variables from here on; the loops over shared sets start at 1
    // because of this.
    m_varSets.push_back(VarSet{&m_vars, {}, 0});
}

MaterialScheme::MaterialScheme(const MaterialScheme& o, Material* owner)
    : m_blend(o.m_blend), m_state(o.m_state), m_textures(o.m_textures), m_owner(owner), m_shader(o.m_shader),
      m_nameId(o.m_nameId) {
    // The own set is made anew: copying the list would leave set 0 pointing at the other scheme's
    // variables. Shared sets are added by pointer, so both schemes see the same values.
    m_varSets.push_back(VarSet{&m_vars, {}, 0});
    for (size_t i = 1; i < o.m_varSets.size(); ++i) addSharedVars(o.m_varSets[i].vars);
    m_vars.copyFrom(o.m_vars);
    // The copy's own variables may sit in another order: a compiled scheme gives a compiled
    // copy, with locations of its own.
    const bool compiled = std::any_of(o.m_varSets.begin(), o.m_varSets.end(),
                                      [](const VarSet& set) { return set.capacity > 0; });
    if (compiled && o.m_shader && o.m_shader->isLinked()) resolveVariables(false);
}

MaterialScheme::~MaterialScheme() = default;

bool MaterialScheme::isShaderLinked() const {
    return m_shader && m_shader->isLinked();
}

// Null and repeated sets are ignored. A new set has capacity 0 and is not uploaded until variables
// are resolved again. Only the pointer is kept, so the variables must outlive their place in the
// list.
void MaterialScheme::addSharedVars(ShaderVars* vars) {
    if (!vars || hasSharedVars(vars)) return;
    m_varSets.push_back(VarSet{vars, {}, 0});
}

bool MaterialScheme::hasSharedVars(const ShaderVars* vars) const {
    for (size_t i = 1; i < m_varSets.size(); ++i) {
        if (m_varSets[i].vars == vars) return true;
    }
    return false;
}

// The search skips set 0, so the scheme's own variables cannot be removed. Erasing keeps the order
// of the other sets, on which lookup and upload depend.
void MaterialScheme::removeSharedVars(const ShaderVars* vars) {
    for (size_t i = 1; i < m_varSets.size(); ++i) {
        if (m_varSets[i].vars == vars) {
            m_varSets.erase(m_varSets.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

Texture* MaterialScheme::getTexture(int slot) const {
    const TextureSlot* s = getTextureSlotInfo(slot);
    return s ? s->texture : nullptr;
}

const MaterialScheme::TextureSlot* MaterialScheme::getTextureSlotInfo(int slot) const {
    return slot >= 0 && slot < getTextureCount() ? &m_textures[slot] : nullptr;
}

// The scheme's own variables win, then the shared set added last. An unknown sampler gives the
// texture count, one past the last slot, which callers use both as a test for absence and as the
// next free slot.
int MaterialScheme::getTextureSlot(const char* samplerName) const {
    if (const int* s = m_vars.getSampler(samplerName)) return *s;
    for (size_t i = m_varSets.size(); i-- > 1;) {
        if (const int* s = m_varSets[i].vars->getSampler(samplerName)) return *s;
    }
    return getTextureCount();
}

// Null means either that no set knows the sampler or that its slot is empty or out of range.
Texture* MaterialScheme::getTextureBySampler(const char* samplerName) const {
    for (const VarSet& set : m_varSets) {
        if (const int* s = set.vars->getSampler(samplerName)) return getTexture(*s);
    }
    return nullptr;
}

// Without a sampler name only the texture changes. Otherwise the sampler is pointed at the slot
// and the use counts follow, a count being the number of samplers given to that slot.
void MaterialScheme::setTextureSlot(int slot, const char* samplerName, Texture* texture) {
    if (slot < 0 || slot > 255) return; // far beyond any GL's texture units
    if (slot >= getTextureCount()) m_textures.resize(slot + 1);
    m_textures[slot].texture = texture;
    if (!samplerName) return;
    // The old slot has to be read before setSampler overwrites it. Moving a sampler from slot 0 to
    // slot 2 takes one from slot 0 and adds one to slot 2; setting the same slot again cancels
    // out.
    const int before = getTextureSlot(samplerName);
    if (before < getTextureCount() && before >= 0 && m_textures[before].useCount > 0)
        --m_textures[before].useCount;
    ++m_textures[slot].useCount;
    m_vars.setSampler(samplerName, slot);
}

// Reuses the sampler's slot unless two or more samplers share it; then a new slot is appended so
// that the others keep their texture. With three slots, an unknown sampler gets slot 3.
void MaterialScheme::setTexture(const char* samplerName, Texture* texture) {
    int slot = getTextureSlot(samplerName);
    if (slot < 0 || slot >= getTextureCount() || m_textures[slot].useCount >= 2) slot = getTextureCount();
    setTextureSlot(slot, samplerName, texture);
}

// Returns 0 when the shader fails to link and 1 when there is no shader to compile; otherwise the
// result comes from resolveVariables.
int MaterialScheme::compile() {
    if (!m_shader) return 1;
    if (m_shader->needsLink()) m_shader->link();
    if (!m_shader->isLinked()) return 0;
    return resolveVariables(true);
}

// Gives 2 when fewer of the scheme's own variables were found than its capacity, else 1. Shared
// sets neither warn nor affect the result, as they may serve other shaders too.
int MaterialScheme::resolveVariables(bool warn) {
    int ownFound = 0;
    for (size_t i = 0; i < m_varSets.size(); ++i) {
        VarSet& set = m_varSets[i];
        const int need = set.vars->getCount();
        if (set.capacity < need) {
            set.locations.assign(need, -1);
            set.capacity = need;
        }
        // Locations left from an earlier shader or variable order must not survive for a variable
        // that is not found this time.
        std::fill_n(set.locations.begin(), need, -1);
        const int found = set.vars->resolve(m_shader, set.locations.data(), set.capacity, warn && i == 0);
        if (i == 0) ownFound = found;
    }
    return ownFound < m_varSets[0].capacity ? 2 : 1;
}

void MaterialScheme::bind(AutoVariableSource* autoSource) {
    if (m_shader)
        m_shader->bind();
    else
        Shader::getNone().bind();
    // Uniforms go to the current program, so nothing is uploaded unless this shader really became
    // current.
    if (m_shader && Shader::getCurrent() == m_shader) uploadVariables(autoSource, false);
    // The slot index is the texture unit, matching the number stored for the sampler. An empty
    // slot leaves its unit's binding alone.
    for (size_t i = 0; i < m_textures.size(); ++i) {
        glActiveTextureARB(GL_TEXTURE0 + static_cast<GLenum>(i));
        if (m_textures[i].texture) m_textures[i].texture->bind();
    }
    // Later texture calls act on the active unit, so it goes back to 0. With a single slot it is 0
    // already.
    if (m_textures.size() >= 2) glActiveTextureARB(GL_TEXTURE0);
    m_blend.apply();
    m_state.apply();
}

void MaterialScheme::uploadVariables(AutoVariableSource* autoSource, bool autosOnly) {
    if (!m_shader) return;
    for (const VarSet& set : m_varSets) {
        // A set added since the last resolve has no locations yet and is passed over.
        if (set.capacity > 0)
            set.vars->upload(m_shader, set.locations.data(), set.capacity, autoSource, autosOnly);
    }
}

void MaterialScheme::updateVariables(AutoVariableSource* autoSource, bool autosOnly) {
    if (m_shader && Shader::getCurrent() == m_shader) uploadVariables(autoSource, autosOnly);
}

// Materials

Material::~Material() = default;

MaterialScheme* Material::getScheme(int i) const {
    return i >= 0 && i < getSchemeCount() ? m_schemes[i].get() : nullptr;
}

// When two schemes have the same id, the one added first is found.
MaterialScheme* Material::getSchemeById(int id) const {
    for (const auto& s : m_schemes) {
        if (s->getNameId() == id) return s.get();
    }
    return nullptr;
}

MaterialScheme* Material::findScheme(const char* name) const {
    return getSchemeById(getSchemeId(name));
}

// The list holds owning pointers, so the returned scheme stays in place when more are added.
MaterialScheme* Material::addScheme(const char* name) {
    MaterialScheme* s = m_schemes.emplace_back(new MaterialScheme(this)).get();
    s->setName(name);
    return s;
}

// With a null name the copy keeps the id of the scheme it came from, which clone relies on.
MaterialScheme* Material::addSchemeCopy(const MaterialScheme* scheme, const char* name) {
    if (!scheme) return nullptr;
    MaterialScheme* s = m_schemes.emplace_back(new MaterialScheme(*scheme, this)).get();
    if (name) s->setName(name);
    return s;
}

// The caller owns the result. Shaders, textures and shared variable sets are shared with this
// material; each scheme's own variables are copied.
Material* Material::clone() const {
    auto* m = new Material;
    for (const auto& s : m_schemes) m->addSchemeCopy(s.get());
    return m;
}

// Erasing destroys the scheme, so pointers to it end here. One that belongs to another material is
// ignored.
void Material::removeScheme(MaterialScheme* scheme) {
    auto it =
        std::find_if(m_schemes.begin(), m_schemes.end(), [&](const auto& s) { return s.get() == scheme; });
    if (it != m_schemes.end()) m_schemes.erase(it);
}

void Material::setTexture(const char* samplerName, Texture* texture) {
    for (const auto& s : m_schemes) {
        // Schemes that do not know the sampler are skipped, as setTexture would otherwise add a
        // slot to them.
        if (s->getTextureSlot(samplerName) < s->getTextureCount()) s->setTexture(samplerName, texture);
    }
}

} // namespace base
