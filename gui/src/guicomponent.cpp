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

void GUIComponent::update() {
    if (!root || !m_input) return;
    const Mouse& mouse = m_input->getMouse();
    root->setModifiers(translateModifiers(m_input->getModifiers()));
    const int wheel = testStateFlags(WHEEL_TAKEN) ? 0 : static_cast<int>(mouse.wheel);
    if (testStateFlags(POINTER_OVER_GUI)) {
        root->mouseEvent(Point(-1, -1), 0, wheel);
    } else {
        const int height = m_window ? m_window->getSize().y : 0;
        const Point at(static_cast<int>(static_cast<float>(mouse.x) * inverseScale),
                       static_cast<int>(static_cast<float>(height - mouse.y) * inverseScale));
        root->mouseEvent(at, static_cast<unsigned>(mouse.held), wheel);
    }
    const bool textFocus = gui::Widget::cast<gui::Textbox>(root->getFocusedWidget()) != nullptr;
    if (m_input->getLastKey() && !testStateFlags(KEYBOARD_TAKEN))
        root->keyEvent(m_input->getLastKey(),
                       static_cast<uint16_t>(static_cast<unsigned char>(m_input->getLastChar())));
    root->update();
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
