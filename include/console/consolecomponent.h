#pragma once

// The console in the main loop: updated every step before the other components, drawn after
// everything else, and kept across state switches. While the band is down it tells the later
// components that the keyboard is taken and an overlay is active.

#include <base/gamestate.h>
#include <console/console.h>

#include <memory>

namespace gui {
class Font;
}

namespace base {

class ConsoleComponent : public GameStateComponent {
public:
    static constexpr int height = 400;
    static constexpr int lines = 32;

    // An object root becomes the console's variables, shared with the caller; any other root
    // leaves the console its own.
    ConsoleComponent(const script::Value& root, const gui::Font* font);
    ~ConsoleComponent() override;

    void update() override;
    void draw() override;

    script::Value& variables() { return m_console->variables(); }
    Console& getConsole() { return *m_console; }

private:
    std::unique_ptr<Console> m_console;
};

} // namespace base
