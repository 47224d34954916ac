#pragma once

#include <memory>

namespace base {
class Resources;
}
namespace gui {
class Font;
}
namespace script {
class Value;
}
class Level;

// What startGame makes that the game's states use for the whole run but the game does not
// own: the resource system and the console's font. The game (base::Game::getInstance(), the
// caller's to end) must end before this goes, while its window's GL context is still there.
struct StartedGame {
    StartedGame();
    StartedGame(StartedGame&&) noexcept;
    StartedGame& operator=(StartedGame&&) noexcept;
    ~StartedGame();

    std::unique_ptr<base::Resources> resources;
    std::unique_ptr<gui::Font> consoleFont; // ended before the resources
    Level* level = nullptr;                 // the first level, owned by the game
};

// Everything the program does before its main loop: the game with its window and the six
// input actions, the console's font, the GUI root and its file, the resources, the sound
// system with its bank and the music on sound object 0, the model readers, and the first
// level with the components that run beside it, made the game's next state. scriptRoot
// becomes an object and must outlive the game. When the game cannot run (Game::canRun), only
// the game is made: the rest is empty.
[[nodiscard]] StartedGame startGame(script::Value& scriptRoot);
