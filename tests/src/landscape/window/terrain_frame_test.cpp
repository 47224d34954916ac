// What a player sees of the ground: the game's window on a private X server draws
// data/terrain.tif through data/'s "Main" graph, lit by its normals, the level of detail
// finer near the camera; pixels are read from the window's back buffer before the swap.

// Before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/game_window.h"

#include <base/camera.h>
#include <base/compositor.h>
#include <base/game.h>
#include <base/gamestate.h>
#include <base/opengl.h>
#include <base/resources.h>
#include <base/scene.h>
#include <base/scenecomponent.h>
#include <base/statemanager.h>
#include <base/x11window.h>
#include <game/landscape.h>
#include <game/terrain.h>

#include <memory>
#include <string>
#include <vector>

using base::Game;

namespace {

// Drawn after the scene: the back buffer of the last frame and the landscape's figures.
struct Reader : base::GameStateComponent {
    int frames = 0;
    int framesToRun = 12; // the tree grows by ten splits a frame
    std::vector<unsigned char> pixels;
    Landscape* landscape = nullptr;
    LandscapeStats first, last;
    Reader() : GameStateComponent(90, 100) {}
    void update() override {}
    void draw() override {
        ++frames;
        if (frames == 1) landscape->getStats(first);
        if (frames < framesToRun) return;
        landscape->getStats(last);
        window_test::readBackBuffer(pixels, 1280, 1024);
        getState()->setNextState(nullptr);
    }
    // Pixel at (x, y) from the window's top left.
    const unsigned char* at(int x, int y) const { return window_test::pixelAt(pixels, 1280, 1024, x, y); }
};

TEST(GameWindow, TerrainLitWithDetailNearTheCamera) {
    std::string out;
    Game* game = window_test::openGame(1280, 1024, out);
    ASSERT_TRUE(Game::getWindow() && Game::getWindow()->isOpen()) << out;

    test::captureOutput();
    auto resources = window_test::loadShippedResources();
    base::Scene scene;
    auto* terrain = new Terrain(PROJECT_DIR "/data/terrain.tif", 300);
    scene.addNode(terrain);
    // Over the start area towards the hills, the horizon in the upper half of the window.
    vec3 eye(115, 0, 128);
    eye.y = terrain->getHeight(eye) + 6;
    base::Camera camera(60, 1.25f, 0.5f, 1000);
    camera.lookAt(eye, vec3(190, 30, 200), vec3(0, 1, 0));
    base::GameState state;
    state.addComponent(new base::SceneComponent(&scene, &camera, resources->graphs.get("Main")));
    state.addComponent(new window_test::ClearWindow);
    auto* reader = new Reader;
    reader->landscape = terrain->getLandscape();
    state.addComponent(reader);
    ASSERT_TRUE(reader->landscape);
    game->setState(&state);
    game->run();
    out = test::capturedOutput();
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;

    ASSERT_EQ(reader->pixels.size(), 1280u * 1024 * 4);
    EXPECT_GT(reader->last.patches, reader->first.patches + 100);
    EXPECT_GT(reader->last.visible, 20u);
    // The sky above, the clear colour of the scene pass.
    const unsigned char* sky = reader->at(640, 40);
    EXPECT_EQ(std::vector<int>(sky, sky + 3), (std::vector<int>{96, 128, 160}));
    // The lower half is ground, mostly grass-green, in more than one shade of light.
    int ground = 0, green = 0, shades = 0, previous = -1;
    for (int y = 600; y < 1024; y += 16)
        for (int x = 20; x < 1280; x += 40) {
            const unsigned char* p = reader->at(x, y);
            const bool clear = p[0] == 96 && p[1] == 128 && p[2] == 160;
            ground += !clear;
            green += p[1] > p[0] && p[1] > p[2];
            if (p[1] != previous) ++shades;
            previous = p[1];
        }
    const int probes = ((1024 - 600 + 15) / 16) * ((1280 - 20 + 39) / 40);
    EXPECT_EQ(ground, probes);
    EXPECT_GT(green, probes / 2);
    EXPECT_GT(shades, probes / 4);

    game->setState(nullptr);
    game->getStateManager()->update();
    delete game;
}

} // namespace
