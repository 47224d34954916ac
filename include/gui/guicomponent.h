#pragma once

// The game-state component that feeds a GUI root the step's pointer, wheel, button changes and
// keys, draws it over the scene, resizes it with the window, and tells later components what
// input it took.

#include <base/gamestate.h>
#include <base/vec.h>

#include <memory>

namespace gui {
class Root;
}

namespace base {

class Input;
class Window;

class GUIComponent : public GameStateComponent {
public:
    // Owns the root; window pixels x 1 / scale are GUI units. Reads the game's input and window.
    GUIComponent(gui::Root* root, float scale);
    // The same on a given input and window, neither owned.
    GUIComponent(gui::Root* root, float scale, Input* input, Window* window);
    ~GUIComponent() override;

    gui::Root* getRoot() const { return root.get(); }
    float getInverseScale() const { return inverseScale; }
    // The input's modifier mask (Ctrl 0x200, Shift 0x400, Alt 0x800) as the GUI's (Shift 2,
    // Ctrl 4, Alt 8).
    static int translateModifiers(int inputMask);
    // Hands a root the step's button changes and key presses in their order (each change at its
    // own pointer position), then the pointer, buttons and wheel as the step ends. Positions map
    // from the input's (y from the bottom of a window of the given height) by inverseScale.
    // Without the pointer the root sees (-1, -1) and no buttons; without keys, no key. Returns
    // whether a text box had the focus before a key or at the end.
    static bool feedStep(gui::Root& root, const Input& input, int height, float inverseScale, bool pointer,
                         bool keys, int wheel);

    void update() override;
    void draw() override;
    void resized(const Point& size) override;

private:
    std::unique_ptr<gui::Root> root;
    float inverseScale;
    Input* m_input;   // not owned
    Window* m_window; // not owned
};

} // namespace base
