/*
 * Runs a Console as a game state component, sized to the screen's width when constructed.
 */
#include <console/consolecomponent.h>

#include <base/framebuffer.h>

namespace base {

ConsoleComponent::ConsoleComponent(const script::Value& root, const gui::Font* font)
    : GameStateComponent(-90, 90, 1),
      m_console(std::make_unique<Console>(font, Point(FrameBuffer::getScreen().getWidth(), height), lines)) {
    // Any other root leaves the empty object the Console constructor made.
    if (root.isObject()) m_console->variables() = root;
}

ConsoleComponent::~ConsoleComponent() = default;

void ConsoleComponent::update() {
    m_console->update();
    // Asked after the update, which may have moved the band.
    if (m_console->isVisible()) setStateFlags(KEYBOARD_TAKEN | OVERLAY_ACTIVE);
}

void ConsoleComponent::draw() {
    m_console->draw();
}

} // namespace base
