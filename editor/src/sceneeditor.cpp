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
#include <gui/window.h>

#include <algorithm>
#include <utility>

namespace editor {

namespace {

// One axis of a window: moved in as far as it sticks out; larger than the screen, it keeps its
// place as far as its least size allows and ends at the screen's edge.
void fitAxis(int& at, int& size, int least, int room) {
    least = std::min(least, room);
    if (size > room) {
        at = std::clamp(at, 0, std::max(room - least, 0));
        size = std::max(room - at, least);
    }
    at = std::clamp(at, 0, std::max(room - size, 0));
}

// The editor windows within the screen, so that their captions, close boxes and size grips
// can be reached.
void keepOnScreen(gui::Widget* top, const Point& screen) {
    for (gui::Widget* w : *top) {
        gui::Window* window = gui::Widget::cast<gui::Window>(w);
        if (!window) continue;
        Rect r = window->getRect();
        const Point least = window->getMinimumSize();
        fitAxis(r.x, r.width, least.x, screen.x);
        fitAxis(r.y, r.height, least.y, screen.y);
        window->setPosition(r.x, r.y);
        window->setSize(r.width, r.height);
    }
}

} // namespace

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
        if (!m_usable) {
            // The GUI file was reported when it failed to load: the editor stays off.
            m_active = false;
            return;
        }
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
    // The tool bar comes last in the file: without it the file is missing or damaged, and the
    // windows would only report each skin and template it lacked.
    m_root->load(GUI_FILE, nullptr, gui::Root::LOAD_ALL);
    for (const char* button : {"scenebtn", "compositorbtn", "browserbtn"})
        if (!m_root->getWidget<gui::Button>(button)) m_usable = false;
    if (!m_usable) {
        base::print("Error: The editor's GUI file %s is missing or damaged: the editor stays off\n",
                    GUI_FILE);
        base::print("--------------------\n");
        return;
    }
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
    if (!m_root) return;
    m_root->resize(size);
    keepOnScreen(m_root->getRootWidget(), size);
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
    // Only the pixel read back is cleared and drawn: the driver then bins, shades and clears
    // nothing else of the target.
    glEnable(GL_SCISSOR_TEST);
    glScissor(pixel.x, pixel.y, 1, 1);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_STENCIL_TEST);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    state.setCamera(m_camera);
    base::AutoVariableSource* autos = state.getAutoVariables();

    // The pickable drawables in the order the walk meets them.
    std::vector<std::pair<base::SceneNode*, base::Drawable*>> list;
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
            if (scheme && scheme->getState().depthWrite) list.emplace_back(child, d);
        }
        if (child->getChildCount()) stack.emplace_back(child, 0);
    }

    const auto draw = [&](size_t i) {
        base::Drawable* d = list[i].second;
        autos->setModelMatrix(*d->getTransformMatrix());
        autos->setCustomData(static_cast<const float*>(d->getCustomData()));
        d->draw(state);
    };
    const auto identifier = [](size_t id) { glStencilFunc(GL_ALWAYS, static_cast<GLint>(id), 0xFF); };
    // The stencil and depth at the pixel, and the stencil cleared for the next batch.
    const auto read = [&](GLuint& s, GLuint& z) {
        GLuint value = 0;
        glReadPixels(pixel.x, pixel.y, 1, 1, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, &value);
        s = value & 0xFF;
        z = value >> 8;
        glStencilMask(0xFF);
        glClear(GL_STENCIL_BUFFER_BIT);
    };

    // Batches of 255 drawables, each resolved by one read: the identifier at the pixel names
    // the last drawable of the batch that passed its depth test there, and of two batches the
    // later one wins at equal or nearer depth, the depth buffer staying filled across batches.
    // A new stencil reference costs the driver far more than a draw, so the first pass gives
    // one identifier to each group of drawables; a second pass draws the winning group's
    // members under identifiers of their own, after everything before it again, so that the
    // depth buffer holds what it held when the group was drawn.
    constexpr size_t BATCH = 255, GROUP = 17; // 255 = 15 groups of 17
    size_t winner = list.size();              // the first drawable of the winning group
    GLuint bestDepth = (1u << 24) - 1;
    for (size_t start = 0; start < list.size(); start += BATCH) {
        const size_t end = std::min(start + BATCH, list.size());
        for (size_t i = start; i < end; ++i) {
            if ((i - start) % GROUP == 0) identifier((i - start) / GROUP + 1);
            draw(i);
        }
        GLuint s, z;
        read(s, z);
        const size_t groups = (end - start + GROUP - 1) / GROUP;
        if (s != 0 && s <= groups && z <= bestDepth) {
            winner = start + (s - 1) * GROUP;
            bestDepth = z;
        }
    }
    base::SceneNode* best = nullptr;
    if (winner < list.size()) {
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        identifier(0);
        for (size_t i = 0; i < winner; ++i) draw(i);
        const size_t end = std::min({winner + GROUP, list.size(), (winner / BATCH + 1) * BATCH});
        for (size_t i = winner; i < end; ++i) {
            identifier(i - winner + 1);
            draw(i);
        }
        GLuint s, z;
        read(s, z);
        if (s != 0 && s <= end - winner) best = list[winner + s - 1].first;
    }
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    state.finish();
    return PickResult{best};
}

} // namespace editor
