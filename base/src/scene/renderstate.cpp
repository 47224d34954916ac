/*
 * Tracks the camera, render target, scheme and material override in force while drawing, and skips
 * binds that would change nothing. Materials are reduced to the scheme in force, and the scheme
 * bound last is remembered so that a repeat only refreshes its automatic variables. For watched
 * schemes it also records the boxes drawn, as long as every draw shares one projection. Finishing
 * puts GL and the bindings back to a plain state.
 */
#include <base/autovariables.h>
#include <base/camera.h>
#include <base/drawable.h>
#include <base/framebuffer.h>
#include <base/material.h>
#include <base/opengl.h>
#include <base/renderstate.h>
#include <base/shader.h>

#include <algorithm>

namespace base {

RenderState::RenderState() : m_autoVariables(std::make_unique<AutoVariableSource>()) {}

RenderState::~RenderState() = default;

// A null camera leaves the auto variables with the camera they had.
void RenderState::setCamera(Camera* camera) {
    if (camera) m_autoVariables->setCamera(camera);
    m_camera = camera;
}

void RenderState::setTarget(FrameBuffer* frameBuffer) {
    FrameBuffer* target = frameBuffer ? frameBuffer : &FrameBuffer::getScreen();
    if (FrameBuffer::getCurrent() != target) target->bind();
    m_viewport = Rect(0, 0, target->getWidth(), target->getHeight());
}

void RenderState::setTarget(FrameBuffer* frameBuffer, const Rect& viewport) {
    FrameBuffer* target = frameBuffer ? frameBuffer : &FrameBuffer::getScreen();
    // The viewport is compared as well as the target, since the same target may be drawn to
    // through another rectangle.
    const Rect& v = m_viewport;
    if (FrameBuffer::getCurrent() != target || v.x != viewport.x || v.y != viewport.y ||
        v.width != viewport.width || v.height != viewport.height)
        target->bind(viewport.x, viewport.y, viewport.width, viewport.height);
    m_viewport = viewport;
}

void RenderState::setScheme(const char* name) {
    m_schemeId = base::getSchemeId(name);
}

// Binding the same scheme again uploads only automatic variables, so a change to its textures or
// blend state shows after another scheme, or null, has been bound in between.
void RenderState::bindScheme(MaterialScheme* scheme) {
    if (!scheme)
        Shader::getNone().bind();
    else if (scheme == m_scheme)
        scheme->updateVariables(m_autoVariables.get(), true);
    else
        scheme->bind(m_autoVariables.get());
    m_scheme = scheme;
}

void RenderState::bindMaterial(Material* material) {
    Material* m = m_materialOverride ? m_materialOverride : material;
    if (!m) {
        bindScheme(nullptr);
        return;
    }
    // A material without the scheme in force falls back to its first scheme; with no schemes at
    // all, this binds null.
    MaterialScheme* scheme = m->getSchemeById(m_schemeId);
    bindScheme(scheme ? scheme : m->getScheme(0));
}

void RenderState::DrawnBoxes::add(const Drawable& drawable) {
    BoundingBox box;
    if (!known) return;
    // One drawable without a known box makes the whole record unknown until clearDrawn. An invalid
    // box adds nothing to the list.
    if (!drawable.getDrawnBox(space, box))
        known = false;
    else if (box.isValid())
        boxes.push_back(box);
}

void RenderState::watchDrawn(int schemeId) {
    for (const auto& [id, record] : m_drawn)
        if (id == schemeId) return;
    m_drawn.emplace_back(schemeId, DrawnBoxes());
}

void RenderState::clearDrawn() {
    for (auto& [id, record] : m_drawn) {
        record.drawn = false;
        record.known = true;
        record.space = Matrix();
        record.pixel = vec2();
        record.boxes.clear();
    }
}

// Gives the record to fill for the scheme in force, or null when it is not watched.
RenderState::DrawnBoxes* RenderState::recordDrawn() {
    for (auto& [id, record] : m_drawn) {
        if (id != m_schemeId) continue;
        Matrix space;
        vec2 pixel;
        if (m_camera) {
            const Matrix viewProjection = m_camera->getProjectionMatrix() * m_camera->getViewMatrix();
            if (viewProjection.isAffine() && m_viewport.width > 0 && m_viewport.height > 0) {
                space = viewProjection;
                // Clip space runs from -1 to 1, so a pixel is 2 divided by the size: 0.0025 across
                // a viewport 800 wide.
                pixel = vec2(2.0f / m_viewport.width, 2.0f / m_viewport.height);
            }
        }
        // The first use fixes the space of the record. Boxes from a later, different space could
        // not be compared with it, so the record becomes unknown.
        if (!record.drawn) {
            record.space = space;
            record.pixel = pixel;
        } else if (!std::equal(space.m, space.m + 16, record.space.m) || pixel.x != record.pixel.x ||
                   pixel.y != record.pixel.y) {
            record.known = false;
        }
        record.drawn = true;
        return &record;
    }
    return nullptr;
}

// Null means that the scheme is not watched or that nothing has asked to record it since the last
// clear.
const RenderState::DrawnBoxes* RenderState::getDrawn(int schemeId) const {
    for (const auto& [id, record] : m_drawn)
        if (id == schemeId) return record.drawn ? &record : nullptr;
    return nullptr;
}

void RenderState::finish() {
    clearDrawn();
    m_schemeId = 0;
    bindMaterial(nullptr);
    glDepthMask(GL_TRUE);
    BlendState blend;
    blend.setMode(BlendState::ALPHA);
    blend.apply();
    MaterialState().apply();
    // The vertex array goes first: the element buffer binding belongs to it, so clearing that
    // while one is bound would strip the array of its indices.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    FrameBuffer& screen = FrameBuffer::getScreen();
    screen.bind();
    m_viewport = Rect(0, 0, screen.getWidth(), screen.getHeight());
}

// Clearing obeys the colour and depth masks, so a material state with writes off also holds back
// the clear.
void clearColourAndDepth() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

} // namespace base
