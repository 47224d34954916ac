#pragma once

// The game's own window in a test: the game opened on a private X server, data/'s graphs,
// a component that clears the window first, and the back buffer's pixels.

#include "support/capture.h"
#include "support/window_server.h"

#include <base/game.h>
#include <base/gamestate.h>
#include <base/opengl.h>
#include <base/resources.h>
#include <base/x11window.h>

#include <memory>
#include <string>
#include <vector>

namespace window_test {

// Opens the game's window on a private server; what the game printed goes to `printed`.
// Check the window before going on: it stays closed without a server.
inline base::Game* openGame(int width, int height, std::string& printed) {
    usePrivateServer();
    test::captureOutput();
    base::Game* game = base::Game::create(width, height, 32, false, 60, 0);
    printed = test::capturedOutput();
    if (base::Game::getWindow() && base::Game::getWindow()->isOpen()) keepGLDriversLoaded();
    return game;
}

// A bare window with its GL context current on a private server; null when it cannot open.
inline std::unique_ptr<base::X11Window> openWindow(int width, int height) {
    usePrivateServer();
    auto window = std::make_unique<base::X11Window>(width, height, false, 32, 24, 0);
    if (!window->create() || !window->makeCurrent()) return nullptr;
    keepGLDriversLoaded();
    return window;
}

#ifdef PROJECT_DIR
// The resources with data/'s search path and its compositor graphs.
inline std::unique_ptr<base::Resources> loadShippedResources() {
    auto resources = std::make_unique<base::Resources>();
    resources->addPath(PROJECT_DIR "/data");
    resources->loadResourceFile(PROJECT_DIR "/data/compositor.xml");
    return resources;
}
#endif

// Clears the window before anything draws: the shipped graph draws its last pass onto the
// window without clearing it first.
struct ClearWindow : base::GameStateComponent {
    ClearWindow() : GameStateComponent(91, -100) {}
    void update() override {}
    void draw() override {
        glClearColor(0, 0, 0, 1);
        glClearDepth(1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
};

// The back buffer of the frame being drawn, RGBA rows bottom first.
inline void readBackBuffer(std::vector<unsigned char>& out, int width, int height) {
    out.assign(static_cast<size_t>(width) * height * 4, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
}

// The pixel at (x, y) from the window's top left of what readBackBuffer read.
inline const unsigned char* pixelAt(const std::vector<unsigned char>& pixels, int width, int height, int x,
                                    int y) {
    return &pixels[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
}

} // namespace window_test
