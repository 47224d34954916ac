/*
 * Connects a GUI tree to the game loop: each update replays the step's input events into the root,
 * updates it and then marks which input the GUI has used. Window coordinates are flipped
 * vertically and multiplied by the inverse scale on the way in, and the same factor sizes the root
 * when the window changes. State flags set earlier by others decide whether pointer, keys and
 * wheel are passed on at all.
 */
#include <gui/guicomponent.h>
#include <gui/root.h>
#include <gui/textbox.h>

#include <base/game.h>
#include <base/input.h>
#include <base/window.h>

namespace base {

GUIComponent::GUIComponent(gui::Root* r, float scale)
    : GUIComponent(r, scale, Game::getInput(), Game::getWindow()) {}

GUIComponent::GUIComponent(gui::Root* r, float scale, Input* input, Window* window)
    : GameStateComponent(-20, 60, 1), root(r), inverseScale(1.f / scale), m_input(input), m_window(window) {
    // Sizes the root at once, so that it matches the window before the first resize arrives.
    if (m_window) resized(m_window->getSize());
}

GUIComponent::~GUIComponent() = default;

int GUIComponent::translateModifiers(int mask) {
    int out = 0;
    if (mask & Input::Shift) out |= gui::KEY_SHIFT;
    if (mask & Input::Ctrl) out |= gui::KEY_CTRL;
    if (mask & Input::Alt) out |= gui::KEY_ALT;
    return out;
}

bool GUIComponent::feedStep(gui::Root& root, const Input& input, int height, float inverseScale, bool pointer,
                            bool keys, int wheel) {
    // The window counts y from the bottom and the root from the top: with height 600 and inverse
    // scale 0.5, y 500 becomes 50.
    auto toRoot = [&](const Point& p) {
        return Point(static_cast<int>(static_cast<float>(p.x) * inverseScale),
                     static_cast<int>(static_cast<float>(height - p.y) * inverseScale));
    };
    auto textFocus = [&] { return gui::Widget::cast<gui::Textbox>(root.getFocusedWidget()) != nullptr; };
    bool text = false;
    for (const InputEvent& e : input.getEvents()) {
        root.setModifiers(translateModifiers(e.modifiers));
        if (e.isButton()) {
            if (!pointer) continue;
            // First to the place of the change with the buttons held before it, so that the
            // widget there is the one pressed or released.
            const Point at = toRoot(e.position);
            root.mouseEvent(at, static_cast<unsigned>(e.buttonsBefore()), 0);
            root.mouseEvent(at, static_cast<unsigned>(e.buttons), 0);
        } else if (e.type == InputEvent::KEY_DOWN && keys) {
            // Focus is checked before the key is delivered, so a key that makes a text box give up
            // focus still counts as typed into it.
            text = text || textFocus();
            root.keyEvent(e.code, static_cast<uint16_t>(static_cast<unsigned char>(e.character)));
        }
    }
    // The events left the modifiers of their own moments behind; the present ones are restored for
    // the final mouse update.
    root.setModifiers(translateModifiers(input.getModifiers()));
    const Mouse& mouse = input.getMouse();
    if (pointer)
        root.mouseEvent(toRoot(mouse.getPosition()), static_cast<unsigned>(mouse.held), wheel);
    else
        root.mouseEvent(Point(-1, -1), 0, wheel);
    return text || textFocus();
}

void GUIComponent::update() {
    if (!root || !m_input) return;
    const int wheel = testStateFlags(WHEEL_TAKEN) ? 0 : static_cast<int>(m_input->getMouse().wheel);
    const int height = m_window ? m_window->getSize().y : 0;
    const bool textFocus = feedStep(*root, *m_input, height, inverseScale, !testStateFlags(POINTER_OVER_GUI),
                                    !testStateFlags(KEYBOARD_TAKEN), wheel);
    root->update();
    // Flags are set only after the input has been fed, since the choice of what to feed depends on
    // their earlier values.
    if (root->getHoveredWidget()) setStateFlags(POINTER_OVER_GUI);
    if (root->isWheelHandled()) setStateFlags(WHEEL_TAKEN);
    if (textFocus) setStateFlags(KEYBOARD_TAKEN);
}

void GUIComponent::draw() {
    if (root && m_window) root->draw(m_window->getSize());
}

void GUIComponent::resized(const Point& size) {
    if (root)
        root->resize(static_cast<int>(static_cast<float>(size.x) * inverseScale),
                     static_cast<int>(static_cast<float>(size.y) * inverseScale));
}

} // namespace base
