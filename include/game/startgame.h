#pragma once

namespace script {
class Value;
}
class Level;

// Everything the program does before its main loop: the game with its window and the six
// input actions, the console's font, the GUI root and its file, the resources, the sound
// system with its bank and the music on sound object 0, the model readers, and the first
// level with the components that run beside it, made the game's next state. scriptRoot
// becomes an object and must outlive the game.
Level* startGame(script::Value& scriptRoot);
