// The program: the game's window and main loop, its input actions, GUI, resources, sounds and
// model readers, and the first level with the components that run beside it.

#include <game/startgame.h>

#include <audio/audio.h>
#include <base/game.h>
#include <base/print.h>
#include <script/value.h>

#include <cstdio>
#include <memory>

void audio::log(const char* message) {
    base::print("Audio: %s\n", message);
}

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    script::Value scriptRoot;
    // The game that startGame created is this function's to end, before what it started with.
    const StartedGame started = startGame(scriptRoot);
    const std::unique_ptr<base::Game> game(base::Game::getInstance());
    // Without its window the game made no level, and startGame printed why.
    if (!started.level) return 1;
    game->run();
    return 0;
}
