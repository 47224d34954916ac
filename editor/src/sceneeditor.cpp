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
#include <vector>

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

// Picking: the drawables are drawn into a depth-stencil target at the pixel alone, each group
// under a stencil identifier, and the pixel is read back.

// The stencil's bits, which the identifiers fill and each clear empties, and the largest of
// the target's 24-bit depth values.
constexpr GLuint STENCIL_BITS = 8, ALL_STENCIL = (1u << STENCIL_BITS) - 1;
constexpr GLuint FAR_DEPTH = (1u << 24) - 1;
// The stencil's value where no drawable with an identifier was drawn.
constexpr GLuint NO_IDENTIFIER = 0;

using Pickable = std::pair<base::SceneNode*, base::Drawable*>;

// The drawables below the root (not those on the root itself) whose material's first scheme
// writes depth, in the order of a walk of the visible subtrees, parents before children.
std::vector<Pickable> pickableDrawables(base::SceneNode& root) {
    std::vector<Pickable> drawables;
    std::vector<std::pair<base::SceneNode*, size_t>> stack;
    stack.emplace_back(&root, 0);
    while (!stack.empty()) {
        auto& [parent, index] = stack.back();
        base::SceneNode* child = parent->getChild(index);
        if (!child) {
            stack.pop_back();
            continue;
        }
        ++index;
        if (!child->isVisible()) continue;
        for (base::Drawable* drawable : child->getDrawables()) {
            base::Material* material = drawable->getMaterial();
            base::MaterialScheme* scheme = material ? material->getScheme(0) : nullptr;
            if (scheme && scheme->getState().depthWrite) drawables.emplace_back(child, drawable);
        }
        if (child->getChildCount()) stack.emplace_back(child, 0);
    }
    return drawables;
}

// The bound target cleared and drawn at the pixel alone (the driver then bins, shades and
// clears nothing else of it), each drawable that passes its depth test there writing the
// stencil's reference.
void beginPixelPass(const Point& pixel) {
    glReadBuffer(GL_NONE);
    glEnable(GL_SCISSOR_TEST);
    glScissor(pixel.x, pixel.y, 1, 1);
    glDepthMask(GL_TRUE);
    glStencilMask(ALL_STENCIL);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_STENCIL_TEST);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
}

void endPixelPass() {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 0, ALL_STENCIL);
}

// Draws the pickable drawables under identifiers and reads them back at the pixel.
//
// Batches of 255 drawables, each resolved by one read: the identifier at the pixel names the
// last drawable of the batch that passed its depth test there, and of two batches the later
// one wins at equal or nearer depth, the depth buffer staying filled across batches. A new
// stencil reference costs the driver far more than a draw, so the first pass gives one
// identifier to each group of drawables; a second pass draws the winning group's members
// under identifiers of their own, after everything before it again, so that the depth buffer
// holds what it held when the group was drawn.
class PixelPass {
public:
    PixelPass(base::RenderState& state, const Point& pixel, const std::vector<Pickable>& drawables)
        : m_state(state), m_autos(state.getAutoVariables()), m_pixel(pixel), m_drawables(drawables) {}

    // The first drawable of the group that wins at the pixel; the count of drawables when none.
    size_t winningGroup() const {
        size_t winner = m_drawables.size();
        GLuint bestDepth = FAR_DEPTH;
        for (size_t start = 0; start < m_drawables.size(); start += BATCH) {
            const size_t end = std::min(start + BATCH, m_drawables.size());
            for (size_t i = start; i < end; ++i) {
                if ((i - start) % GROUP == 0) identify((i - start) / GROUP + 1);
                draw(i);
            }
            const Sample sample = read();
            const size_t groups = (end - start + GROUP - 1) / GROUP;
            if (sample.stencil != NO_IDENTIFIER && sample.stencil <= groups && sample.depth <= bestDepth) {
                winner = start + (sample.stencil - 1) * GROUP;
                bestDepth = sample.depth;
            }
        }
        return winner;
    }

    // The node of the member that wins at the pixel in the group starting at winner, or null.
    base::SceneNode* memberAt(size_t winner) const {
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        identify(NO_IDENTIFIER);
        for (size_t i = 0; i < winner; ++i) draw(i);
        const size_t end = std::min({winner + GROUP, m_drawables.size(), (winner / BATCH + 1) * BATCH});
        for (size_t i = winner; i < end; ++i) {
            identify(i - winner + 1);
            draw(i);
        }
        const Sample sample = read();
        if (sample.stencil == NO_IDENTIFIER || sample.stencil > end - winner) return nullptr;
        return m_drawables[winner + sample.stencil - 1].first;
    }

private:
    static constexpr size_t BATCH = ALL_STENCIL, GROUP = 17; // 255 = 15 groups of 17

    struct Sample {
        GLuint stencil, depth;
    };

    void draw(size_t i) const {
        base::Drawable* drawable = m_drawables[i].second;
        m_autos->setModelMatrix(*drawable->getTransformMatrix());
        m_autos->setCustomData(static_cast<const float*>(drawable->getCustomData()));
        drawable->draw(m_state);
    }

    static void identify(size_t id) { glStencilFunc(GL_ALWAYS, static_cast<GLint>(id), ALL_STENCIL); }

    // The stencil and depth at the pixel, and the stencil cleared for the next batch.
    Sample read() const {
        GLuint value = 0;
        glReadPixels(m_pixel.x, m_pixel.y, 1, 1, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, &value);
        glStencilMask(ALL_STENCIL);
        glClear(GL_STENCIL_BUFFER_BIT);
        return {value & ALL_STENCIL, value >> STENCIL_BITS};
    }

    base::RenderState& m_state;
    base::AutoVariableSource* m_autos;
    Point m_pixel;
    const std::vector<Pickable>& m_drawables;
};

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
    beginPixelPass(pixel);
    state.setCamera(m_camera);
    const std::vector<Pickable> drawables = pickableDrawables(*m_scene->getRoot());
    const PixelPass pass(state, pixel, drawables);
    const size_t winner = pass.winningGroup();
    base::SceneNode* best = winner < drawables.size() ? pass.memberAt(winner) : nullptr;
    endPixelPass();
    state.finish();
    return PickResult{best};
}

} // namespace editor
