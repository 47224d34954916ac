#include <editor/assetbrowser.h>
#include <editor/compositoreditor.h>
#include <editor/layoutviewer.h>
#include <editor/sceneeditor.h>

#include <base/autovariables.h>
#include <base/camera.h>
#include <base/drawable.h>
#include <base/framebuffer.h>
#include <base/game.h>
#include <base/input.h>
#include <base/material.h>
#include <base/opengl.h>
#include <base/print.h>
#include <base/renderstate.h>
#include <base/scene.h>
#include <base/scenecomponent.h>
#include <base/window.h>

#include <gui/guicomponent.h>
#include <gui/textbox.h>

#include <array>
#include <utility>

namespace editor {

SceneEditor::SceneEditor() : GameStateComponent(-50, 80, 0) {}

SceneEditor::SceneEditor(base::CompositorChainPtr* slot, base::Scene* scene) : SceneEditor() {
    m_compositorSlot = slot;
    m_scene = scene;
    if (slot && *slot) m_camera = (*slot)->getCamera("default");
}

SceneEditor::SceneEditor(base::Input* input, base::Window* window) : SceneEditor() {
    m_input = input;
    m_window = window;
}

SceneEditor::~SceneEditor() {
    m_components.clear();
    if (m_pickBuffer) m_pickBuffer->destroy();
    m_pickBuffer.reset();
    m_root.reset();
}

Point SceneEditor::getWindowSize() const {
    if (m_window) return m_window->getSize();
    return base::Game::getWindow() ? base::Game::getSize() : Point();
}

base::Input* SceneEditor::getInput() const {
    return m_input ? m_input : base::Game::getInput();
}

base::SceneNode* SceneEditor::getSceneRoot() const {
    return m_scene ? m_scene->getRoot() : nullptr;
}

base::CompositorChain* SceneEditor::getCompiledCompositor() const {
    return m_compositorSlot ? m_compositorSlot->get() : nullptr;
}

void SceneEditor::setCompiledCompositor(base::CompositorChain* chain) {
    if (chain && m_compositorSlot) m_compositorSlot->reset(chain);
}

void SceneEditor::toggle(EditorComponent* component) {
    component->setVisible(!component->isVisible());
    if (component->isVisible()) {
        component->shown();
        component->refresh();
    }
}

// Switching

void SceneEditor::setActive(bool on) {
    if (on == m_active) return;
    m_active = on;
    if (on) {
        if (!m_root) createGUI();
        m_root->getRootWidget()->setFocus();
        for (auto& c : m_components) {
            if (!c->isVisible()) continue;
            c->shown();
            c->refresh();
        }
    } else {
        for (auto& c : m_components) c->editorClosed();
    }
}

void SceneEditor::createGUI() {
    m_root = std::make_unique<gui::Root>(getWindowSize());
    base::print("------ EDITOR ------\n");
    if (base::GameState* state = getState()) {
        if (auto* scene = state->getComponent<base::SceneComponent>()) {
            m_compositorSlot = &scene->getCompositor();
            m_camera = *m_compositorSlot ? (*m_compositorSlot)->getCamera("default") : nullptr;
            m_scene = scene->getScene();
        }
    }
    m_root->load("data/editor/editor.xml", nullptr, gui::Root::LOAD_ALL);
    createComponent<LayoutViewer>("layout.xml", nullptr, "scenebtn");
    createComponent<CompositorEditor>("compositor.xml", nullptr, "compositorbtn");
    createComponent<AssetBrowser>("assets.xml", "assetbrowser", "browserbtn");
    base::print("--------------------\n");
}

// Frame

void SceneEditor::update() {
    base::Input* input = getInput();
    if (!input) return;
    if (m_toggleKey && input->wasKeyPressed(m_toggleKey)) setActive(!m_active);
    if (!m_active) return;

    // Every click and key of the step in order; keys the console holds are not the editor's.
    base::GUIComponent::feedStep(*m_root, *input, getWindowSize().y, 1, true, !testStateFlags(KEYBOARD_TAKEN),
                                 static_cast<int>(input->getMouse().wheel));
    m_root->update();
    for (auto& c : m_components) c->update();

    int flags = OVERLAY_ACTIVE;
    if (m_root->getHoveredWidget()) flags |= POINTER_OVER_GUI;
    if (m_root->isWheelHandled()) flags |= WHEEL_TAKEN;
    if (gui::Widget::cast<gui::Textbox>(m_root->getFocusedWidget())) flags |= KEYBOARD_TAKEN;
    setStateFlags(flags);
}

void SceneEditor::draw() {
    if (m_active && m_root) m_root->draw(Point());
}

void SceneEditor::resized(const Point& size) {
    if (m_root) m_root->resize(size);
}

// Picking

SceneEditor::PickResult SceneEditor::pick(const Point& pixel) {
    if (!m_scene || !m_camera) return {};
    const Point size = getWindowSize();
    // Outside the target the read gives nothing defined.
    if (pixel.x < 0 || pixel.y < 0 || pixel.x >= size.x || pixel.y >= size.y) return {};
    if (!m_pickBuffer || m_pickBuffer->getWidth() != size.x || m_pickBuffer->getHeight() != size.y) {
        if (m_pickBuffer) m_pickBuffer->destroy();
        m_pickBuffer =
            std::make_unique<base::FrameBuffer>(size.x, size.y, base::Texture::NONE, base::Texture::D24S8);
    }

    base::RenderState state;
    state.setTarget(m_pickBuffer.get());
    glReadBuffer(GL_NONE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_STENCIL_TEST);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    state.setCamera(m_camera);
    base::AutoVariableSource* autos = state.getAutoVariables();

    using Entry = std::pair<base::SceneNode*, base::Drawable*>;
    std::array<Entry, 255> batch{};
    size_t count = 0;
    base::SceneNode* best = nullptr;
    GLuint bestDepth = (1u << 24) - 1;

    auto resolve = [&] {
        GLuint value = 0;
        glReadPixels(pixel.x, pixel.y, 1, 1, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, &value);
        const GLuint s = value & 0xFF, z = value >> 8;
        if (s != 0 && s <= count && z <= bestDepth) {
            best = batch[s - 1].first;
            bestDepth = z;
        }
        count = 0;
        glStencilMask(0xFF);
        glClear(GL_STENCIL_BUFFER_BIT);
    };

    std::vector<std::pair<base::SceneNode*, size_t>> stack;
    stack.emplace_back(m_scene->getRoot(), 0);
    while (!stack.empty()) {
        auto& [parent, index] = stack.back();
        base::SceneNode* child = parent->getChild(index);
        if (!child) {
            stack.pop_back();
            continue;
        }
        ++index;
        if (!child->isVisible()) continue;
        for (base::Drawable* d : child->getDrawables()) {
            base::Material* material = d->getMaterial();
            base::MaterialScheme* scheme = material ? material->getScheme(0) : nullptr;
            if (!scheme || !scheme->getState().depthWrite) continue;
            batch[count++] = Entry(child, d);
            glStencilFunc(GL_ALWAYS, static_cast<GLint>(count), 0xFF);
            autos->setModelMatrix(*d->getTransformMatrix());
            autos->setCustomData(static_cast<const float*>(d->getCustomData()));
            d->draw(state);
            if (count == batch.size()) resolve();
        }
        if (child->getChildCount()) stack.emplace_back(child, 0);
    }
    resolve();
    glDisable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    state.finish();
    return PickResult{best};
}

} // namespace editor
