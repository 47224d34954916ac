// What the user sees: the gizmo on the scene root, in queue 10, drawn through data/'s "Main"
// graph into the game's own window on a private X server; pixels are read from the back
// buffer before the swap.

// Before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/game_window.h"

#include <editor/gizmo.h>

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

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using base::Game;

namespace {

constexpr int W = 1280, H = 1024;

// Drawn last: the whole back buffer of the fourth frame, rows from the bottom.
struct Reader : base::GameStateComponent {
    int frames = 0;
    std::vector<unsigned char> pixels;
    Reader() : GameStateComponent(90, 100) {}
    void update() override {}
    void draw() override {
        if (++frames < 4) return;
        window_test::readBackBuffer(pixels, W, H);
        getState()->setNextState(nullptr);
    }
    // Whether a pixel within 2 of the window point (y from the bottom) has the colour.
    bool near(const vec3& p, int r, int g, int b) const {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int x = static_cast<int>(p.x) + dx, y = static_cast<int>(p.y) + dy;
                if (x < 0 || y < 0 || x >= W || y >= H) continue;
                const unsigned char* px = &pixels[(static_cast<size_t>(y) * W + x) * 4];
                if (std::abs(px[0] - r) <= 3 && std::abs(px[1] - g) <= 3 && std::abs(px[2] - b) <= 3)
                    return true;
            }
        return false;
    }
};

TEST(GizmoWindow, TheMainGraphDrawsTheAxesInTheirColours) {
    std::string out;
    Game* game = window_test::openGame(W, H, out);
    ASSERT_TRUE(Game::getWindow() && Game::getWindow()->isOpen()) << out;

    test::captureOutput();
    auto resources = window_test::loadShippedResources();
    base::Scene scene;
    auto gizmo = std::make_unique<editor::Gizmo>();
    scene.getRoot()->addDrawable(gizmo.get());
    base::Camera camera(60, static_cast<float>(W) / H, 0.1f, 100);
    camera.lookAt(vec3(6, 5, 8), vec3(), vec3(0, 1, 0));
    base::GameState state;
    state.addComponent(new base::SceneComponent(&scene, &camera, resources->graphs.get("Main")));
    state.addComponent(new window_test::ClearWindow);
    auto* reader = new Reader;
    state.addComponent(reader);
    game->setState(&state);
    game->run();
    out = test::capturedOutput();
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    EXPECT_EQ(out.find("Gizmo material error"), std::string::npos) << out;

    ASSERT_EQ(reader->pixels.size(), static_cast<size_t>(W) * H * 4);
    EXPECT_EQ(gizmo->getQueue(), 10);
    const float size = gizmo->getSize();
    ASSERT_GT(size, 0);
    const vec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
        const vec3 p = camera.project(axes[k] * (size * 0.5f), Point(W, H));
        EXPECT_TRUE(reader->near(p, k == 0 ? 179 : 0, k == 1 ? 179 : 0, k == 2 ? 179 : 0))
            << "axis " << k + 1;
    }
    EXPECT_TRUE(reader->near(vec3(20, 20, 0), 96, 128, 160)) << "the sky elsewhere";

    scene.getRoot()->removeDrawable(gizmo.get());
    game->setState(nullptr);
    game->getStateManager()->update();
    delete game;
}

} // namespace
