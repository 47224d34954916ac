/*
 * Passes that draw into a frame buffer: clearing it, flushing a range of render queues, drawing a
 * full-viewport quad with a material, or copying one texture. Each execute works through the
 * RenderState of the queue it is given, so target, scheme, camera and override settings carry from
 * pass to pass unless a pass puts them back. Scene and quad passes built from a material name hold
 * only that name until resolveMaterial looks it up, so that call has to come before execute. The
 * quad and copy passes share one vertex array, remade when the GL context generation changes.
 */
#include <base/compositorbuffers.h>
#include <base/compositorpass.h>
#include <base/framebuffer.h>
#include <base/hardwarebuffer.h>
#include <base/material.h>
#include <base/opengl.h>
#include <base/renderqueue.h>
#include <base/scene.h>
#include <base/shader.h>

#include <cstring>

namespace base {

namespace {

std::unique_ptr<char[]> copyName(const char* name) {
    if (!name) return nullptr;
    const size_t n = strlen(name) + 1;
    std::unique_ptr<char[]> copy(new char[n]);
    memcpy(copy.get(), name, n);
    return copy;
}

// Flags combine, so COLOUR | DEPTH gives both buffer bits. With none of the three set the mask is
// 0 and glClear touches nothing.
unsigned clearMask(int flags) {
    unsigned mask = 0;
    if (flags & CompositorPassClear::COLOUR) mask |= GL_COLOR_BUFFER_BIT;
    if (flags & CompositorPassClear::DEPTH) mask |= GL_DEPTH_BUFFER_BIT;
    if (flags & CompositorPassClear::STENCIL) mask |= GL_STENCIL_BUFFER_BIT;
    return mask;
}

// Needs an exact match: on an 800x600 target, 0,0,800,600 covers it, while 0,0,400,600 or any
// offset counts as partial.
bool coversTarget(const Rect& v, const FrameBuffer* target) {
    return v.x == 0 && v.y == 0 && v.width == target->getWidth() && v.height == target->getHeight();
}

} // namespace

// Clear

CompositorPassClear::CompositorPassClear(int flags, uint32_t colour, float depth)
    : m_red(static_cast<float>((colour >> 16) & 0xff) / 255.0f),
      m_green(static_cast<float>((colour >> 8) & 0xff) / 255.0f),
      m_blue(static_cast<float>(colour & 0xff) / 255.0f),
      m_alpha(static_cast<float>((colour >> 24) & 0xff) / 255.0f), m_depth(depth), m_mask(clearMask(flags)) {}

// A null colour gives zero in all four channels, alpha included.
CompositorPassClear::CompositorPassClear(int flags, const Colour* colour, float depth)
    : m_red(colour ? colour->r : 0), m_green(colour ? colour->g : 0), m_blue(colour ? colour->b : 0),
      m_alpha(colour ? colour->a : 0), m_depth(depth), m_mask(clearMask(flags)) {}

void CompositorPassClear::execute(FrameBuffer* target, const Rect& viewport, RenderQueue* queue, Camera*,
                                  Scene*) {
    RenderState& state = queue->getState();
    state.setTarget(target, viewport);
    // The last material's masks would hold back the clear; its scheme binds afresh next time.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(~0u);
    state.resetScheme();
    const bool partial = !coversTarget(viewport, target);
    if (partial) {
        // glClear ignores the viewport but obeys the scissor box, so without this a partial
        // viewport would wipe the whole target.
        glEnable(GL_SCISSOR_TEST);
        glScissor(viewport.x, viewport.y, viewport.width, viewport.height);
    }
    glClearColor(m_red, m_green, m_blue, m_alpha);
    glClearDepth(m_depth);
    glClear(m_mask);
    // Left enabled, the scissor box would also clip the draws of later passes.
    if (partial) glDisable(GL_SCISSOR_TEST);
}

// Scene

CompositorPassScene::CompositorPassScene(uint8_t queue, const char* technique)
    : CompositorPassScene(queue, queue, static_cast<const char*>(nullptr), technique) {}

// The cast picks the overload taking a material name; a bare nullptr would fit the Material
// pointer overload equally well and not compile.
CompositorPassScene::CompositorPassScene(uint8_t first, uint8_t last, const char* technique)
    : CompositorPassScene(first, last, static_cast<const char*>(nullptr), technique) {}

CompositorPassScene::CompositorPassScene(uint8_t first, uint8_t last, const char* materialName,
                                         const char* technique)
    : m_first(first), m_last(last), m_materialName(copyName(materialName)),
      m_technique(getSchemeId(technique)) {}

CompositorPassScene::CompositorPassScene(uint8_t first, uint8_t last, Material* material,
                                         const char* technique)
    : m_first(first), m_last(last), m_technique(getSchemeId(technique)), m_material(material) {}

// Passing null drops the stored name, since copyName returns null for it.
void CompositorPassScene::setCamera(const char* name) {
    m_cameraName = copyName(name);
}

void CompositorPassScene::execute(FrameBuffer* target, const Rect& viewport, RenderQueue* queue,
                                  Camera* camera, Scene* scene) {
    RenderState& state = queue->getState();
    state.setTarget(target, viewport);
    state.setSchemeId(static_cast<int>(m_technique));
    state.setCamera(camera);
    // Without a scene the queue is not emptied, so whatever was already collected in it gets
    // drawn.
    if (scene) {
        queue->clear();
        scene->collect(*queue);
    }
    // The override is saved and put back around the flush so that it does not leak into later
    // passes. With no material of its own, this pass draws under whichever override is already
    // set.
    Material* previous = state.getMaterialOverride();
    if (m_material) state.setMaterialOverride(m_material);
    queue->flush(m_first, m_last);
    state.setMaterialOverride(previous);
}

// A material already set or found is kept. A lookup that gave null is tried again on the next
// call.
void CompositorPassScene::resolveMaterial(CompositorResourceSource& source) {
    if (m_materialName && !m_material) m_material = source.getMaterial(m_materialName.get());
}

// Quad

CompositorPassQuad::CompositorPassQuad(const char* materialName, const char* technique)
    : m_materialName(copyName(materialName)), m_technique(getSchemeId(technique)) {}

CompositorPassQuad::CompositorPassQuad(Material* material, const char* technique)
    : m_technique(getSchemeId(technique)), m_material(material) {}

CompositorPassQuad::~CompositorPassQuad() {
    releaseMaterial();
}

// Deletes the material only when this pass owns it; a shared one is just forgotten.
void CompositorPassQuad::releaseMaterial() {
    if (m_owned) delete m_material;
    m_material = nullptr;
    m_owned = false;
}

void CompositorPassQuad::setMaterial(Material* material, const char* technique, bool owned) {
    // Handing back the material already held must not release it, or m_material would point at a
    // deleted object.
    if (material != m_material) releaseMaterial();
    m_material = material;
    m_technique = getSchemeId(technique);
    m_owned = owned;
}

// Falls back to scheme 0 when the material has none for this technique. The result can be null, so
// callers check it.
MaterialScheme* CompositorPassQuad::getScheme() const {
    if (!m_material) return nullptr;
    MaterialScheme* scheme = m_material->getSchemeById(static_cast<int>(m_technique));
    return scheme ? scheme : m_material->getScheme(0);
}

// Swaps a shared material for a clone owned by this pass, so texture changes do not show up
// wherever else the original is used. Does nothing if the material is already owned or absent.
void CompositorPassQuad::makeMaterialPrivate() {
    if (m_owned || !m_material) return;
    m_material = m_material->clone();
    m_owned = true;
}

// Returns the source texture when drawing this quad would amount to a plain copy, otherwise null.
// That takes the linked copy shader, no blending, depth test or wireframe, all four colour
// channels written (mask 15), and exactly one texture slot in use.
const Texture* CompositorPassQuad::getCopiedTexture() const {
    const MaterialScheme* scheme = getScheme();
    if (!m_copyShader || !scheme || scheme->getShader() != m_copyShader || !scheme->isShaderLinked())
        return nullptr;
    const MaterialState& s = scheme->getState();
    // Only front culling rules a copy out: the quad's corners run counter-clockwise, which GL
    // treats as front-facing by default, so back culling still draws it.
    if (scheme->getBlend().enabled || s.depth != MaterialState::DISABLED ||
        s.cull == MaterialState::CULL_FRONT || s.wireframe || s.colourMask != 15)
        return nullptr;
    const Texture* copied = nullptr;
    for (int i = 0; i < scheme->getTextureCount(); ++i) {
        const MaterialScheme::TextureSlot* slot = scheme->getTextureSlotInfo(i);
        if (!slot->useCount) continue;
        // An empty slot leaves whatever the unit held.
        if (!slot->texture || copied) return nullptr;
        copied = slot->texture;
    }
    return copied;
}

void CompositorPassQuad::setTexture(const char* sampler, Texture* texture, bool compile) {
    if (!texture || !sampler) return;
    TextureBinding& binding = m_textures[sampler];
    binding.file.clear();
    binding.texture = texture;
    // Must come before getScheme, which returns a scheme of the current material; fetched earlier,
    // it would belong to the shared original.
    if (m_material && !m_owned) makeMaterialPrivate();
    MaterialScheme* scheme = getScheme();
    if (!scheme) return;
    scheme->setTexture(sampler, texture);
    if (compile) scheme->compile();
}

// Only records the file; resolveMaterial loads it later, and the cleared texture pointer is what
// marks it as still to load. A null file is stored as empty, which resolveMaterial skips.
void CompositorPassQuad::setTextureFile(const char* sampler, const char* file) {
    if (!sampler) return;
    TextureBinding& binding = m_textures[sampler];
    binding.file = file ? file : "";
    binding.texture = nullptr;
}

void CompositorPassQuad::resolveMaterial(CompositorResourceSource& source) {
    if (m_materialName && !m_material) m_material = source.getMaterial(m_materialName.get());
    // With no textures to replace, the shared material is used as it is and no clone is made.
    if (m_textures.empty()) return;
    makeMaterialPrivate();
    MaterialScheme* scheme = getScheme();
    for (auto& entry : m_textures) {
        TextureBinding& binding = entry.value;
        // A file loaded by an earlier call is not fetched again, while one that failed is still
        // null and gets another try.
        if (binding.texture || binding.file.empty()) continue;
        binding.texture = source.getTexture(binding.file.c_str());
        if (binding.texture && scheme) scheme->setTexture(entry.key, binding.texture);
    }
    if (scheme) scheme->compile();
}

unsigned CompositorPassQuad::getQuadVertexArray() {
    // Made once for each GL context, kept for the program's life.
    static unsigned vertexArray = 0;
    static unsigned madeIn = 0;
    // Vertex array names belong to their context, so a number kept from an earlier generation is
    // not usable now.
    if (vertexArray && madeIn == getGLContextGeneration()) return vertexArray;
    // Four floats per corner, x, y, u, v, making a 16-byte stride with u, v at byte 8. Clip corner
    // -1,-1 gets texture coordinate 0,0 and corner 1,1 gets 1,1.
    static const float vertices[16] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    // Zeroed first so that a failed creation returns 0 and is tried again on the next call.
    vertexArray = 0;
    madeIn = getGLContextGeneration();
    glGenVertexArrays(1, &vertexArray);
    if (!vertexArray) return 0;
    glBindVertexArray(vertexArray);
    unsigned buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    checkGLErrors();
    return vertexArray;
}

// The caller must already have bound a shader and set the target. The vertex array stays bound
// afterwards.
void CompositorPassQuad::drawQuad() {
    glBindVertexArray(getQuadVertexArray());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void CompositorPassQuad::execute(FrameBuffer* target, const Rect& viewport, RenderQueue* queue, Camera*,
                                 Scene*) {
    const unsigned vertexArray = getQuadVertexArray();
    RenderState& state = queue->getState();
    state.setSchemeId(static_cast<int>(m_technique));
    state.bindMaterial(m_material);
    Shader* shader = Shader::getCurrent();
    // Checked before setTarget, so a quad that cannot be drawn leaves the current target alone.
    if (!shader || !shader->isLinked() || !vertexArray) return;
    state.setTarget(target, viewport);
    drawQuad();
}

// Copy

namespace {

Shader* copyShader() {
    // Made once for each GL context and kept for the program's life: one of an earlier
    // context is left alone, its program went with that context.
    static Shader* shader = nullptr;
    static unsigned madeIn = 0;
    if (shader && madeIn == getGLContextGeneration()) return shader;
    madeIn = getGLContextGeneration();
    // Positions are already in clip space, so no camera matrix is involved. The sampler name has
    // to match the one the copy pass gives to setTexture.
    shader =
        Shader::createInternal("#version 130\n"
                               "in vec4 vertex;\n"
                               "in vec2 texCoord;\n"
                               "out vec2 uv;\n"
                               "void main() { uv = texCoord; gl_Position = vec4(vertex.xy, 0.0, 1.0); }\n",
                               "#version 130\n"
                               "uniform sampler2D source;\n"
                               "in vec2 uv;\n"
                               "out vec4 fragment;\n"
                               "void main() { fragment = texture(source, uv); }\n");
    return shader;
}

} // namespace

// A null source is stored as an empty string, so m_source is never null when execute passes it on.
CompositorPassCopy::CompositorPassCopy(const char* source, int subscript)
    : m_source(copyName(source ? source : "")), m_subscript(subscript) {}

CompositorPassCopy::~CompositorPassCopy() = default;

void CompositorPassCopy::execute(FrameBuffer* target, const Rect& viewport, RenderQueue* queue, Camera*,
                                 Scene*) {
    Texture* placeholder = CompositorBufferRegistry::get().getTexture(m_source.get(), m_subscript);
    // Without a GL texture behind the name there is nothing to copy, and the target is left
    // untouched.
    if (!placeholder->id) return;
    // Built on the first run that has a texture and reused after that. Depth testing and culling
    // are off so that neither can reject the quad.
    if (!m_material) {
        m_material = std::make_unique<Material>();
        MaterialScheme* scheme = m_material->addScheme();
        scheme->setShader(copyShader());
        scheme->setTexture("source", placeholder);
        MaterialState& s = scheme->getState();
        s.cull = MaterialState::CULL_NONE;
        s.depth = MaterialState::DISABLED;
        s.depthWrite = false;
        scheme->compile();
    }
    RenderState& state = queue->getState();
    Material* previous = state.getMaterialOverride();
    // An active override could take the place of the copy material, and another scheme id could
    // select something other than its single scheme, 0.
    state.setMaterialOverride(nullptr);
    const int schemeId = state.getSchemeId();
    state.setSchemeId(0);
    state.bindMaterial(m_material.get());
    // Both settings go back right after the bind, ahead of the early return below, so every way
    // out leaves them as they were.
    state.setMaterialOverride(previous);
    state.setSchemeId(schemeId);
    Shader* shader = Shader::getCurrent();
    if (!shader || !shader->isLinked()) return;
    state.setTarget(target, viewport);
    CompositorPassQuad::drawQuad();
}

} // namespace base
