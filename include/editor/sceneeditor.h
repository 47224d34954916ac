#pragma once

// The in-game editor: a game-state component that a key switches on and off. While on, it
// feeds its own GUI root the frame's input, draws it over the game and drives the editor
// windows; it finds the scene, camera and compiled compositor through the state's scene
// component, and picks the scene node under a window pixel by drawing the scene with stencil
// identifiers into a depth-stencil frame buffer of its own.

#include <editor/editorcomponent.h>

#include <base/compositorchain.h>
#include <base/gamestate.h>
#include <base/input.h>
#include <base/print.h>
#include <base/vec.h>

#include <gui/button.h>
#include <gui/root.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace base {
class Camera;
class FrameBuffer;
class Scene;
class SceneNode;
class Window;
} // namespace base

namespace editor {

class SceneEditor : public base::GameStateComponent {
public:
    struct PickResult {
        base::SceneNode* node = nullptr;
        bool isValid() const { return node != nullptr; }
    };

    // Reads the game's input and window.
    SceneEditor();
    // Takes the scene and the slot's chain's "default" camera.
    SceneEditor(base::CompositorChainPtr* compositorSlot, base::Scene* scene);
    // On a given input and window, neither owned.
    SceneEditor(base::Input* input, base::Window* window);
    ~SceneEditor() override;

    void setActive(bool on);
    bool isActive() const { return m_active; }
    // 0 disables the toggle.
    void setToggleKey(int key) { m_toggleKey = key; }
    int getToggleKey() const { return m_toggleKey; }

    void update() override;
    void draw() override;
    void resized(const Point& size) override;

    base::SceneNode* getSceneRoot() const;
    base::Camera* getCamera() const { return m_camera; }
    base::CompositorChain* getCompiledCompositor() const;
    // Replaces (and deletes) the chain in the slot; nothing without a chain or a slot.
    void setCompiledCompositor(base::CompositorChain* chain);
    void setScene(base::Scene* scene, base::Camera* camera) {
        m_scene = scene;
        m_camera = camera;
    }
    void setCompositorSlot(base::CompositorChainPtr* slot) { m_compositorSlot = slot; }

    // The nearest pickable node at a window pixel, y from the bottom.
    PickResult pick(const Point& pixel);

    gui::Root* getRoot() const { return m_root.get(); }
    // The input and window size the editor reads.
    base::Input* getInput() const;
    Point getWindowSize() const;
    const base::FrameBuffer* getPickBuffer() const { return m_pickBuffer.get(); }
    const std::vector<std::unique_ptr<EditorComponent>>& getComponents() const { return m_components; }

    // Loads "data/editor/<file>" (flags 15), takes the widget of that name when one is given,
    // builds a T on it and binds the named button to show and hide it. Null without a widget.
    template <class T>
    T* createComponent(const char* file, const char* widgetName, const char* buttonName);

private:
    void createGUI();
    static void toggle(EditorComponent* component);

    static constexpr const char* GUI_FILE = "data/editor/editor.xml";

    bool m_active = false;
    bool m_usable = true; // false once the GUI file failed to load
    int m_toggleKey = base::Key::F12;
    std::unique_ptr<gui::Root> m_root;
    base::CompositorChainPtr* m_compositorSlot = nullptr; // not owned
    base::Camera* m_camera = nullptr;                     // not owned
    base::Scene* m_scene = nullptr;                       // not owned
    std::unique_ptr<base::FrameBuffer> m_pickBuffer;
    std::vector<std::unique_ptr<EditorComponent>> m_components;
    base::Input* m_input = nullptr;   // not owned; null: the game's
    base::Window* m_window = nullptr; // not owned; null: the game's
};

template <class T>
T* SceneEditor::createComponent(const char* file, const char* widgetName, const char* buttonName) {
    if (!m_root) return nullptr;
    gui::Widget* window = nullptr;
    if (file) {
        char path[32];
        snprintf(path, sizeof path, "data/editor/%s", file);
        window = m_root->load(path, nullptr,
                              gui::Root::LOAD_WIDGETS | gui::Root::LOAD_TEMPLATES | gui::Root::LOAD_SKINS |
                                  gui::Root::LOAD_ICONS);
    }
    if (widgetName) window = m_root->getWidget<gui::Widget>(widgetName);
    if (!window) {
        base::print("Error: Missing widget for editor component %s\n", widgetName ? widgetName
                                                                       : file     ? file
                                                                                  : "");
        return nullptr;
    }
    T* component = new T(window);
    static_cast<EditorComponent*>(component)->m_editor = this;
    m_components.emplace_back(component);
    if (buttonName) {
        if (gui::Button* button = m_root->getWidget<gui::Button>(buttonName))
            button->eventPressed.bind([component](gui::Button*) { toggle(component); });
    }
    window->setVisible(false);
    return component;
}

} // namespace editor
