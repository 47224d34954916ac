// Grass as a player sees it: the game's window on a private X server draws a generated terrain
// with the terrain's foliage through data/'s "Main" graph, its cells generated on a worker.
// The focus starts far from the view, then moves into it: the cells there fill in over the
// following steps and grass covers the ground in front of the camera. Pixels are read from the
// window's back buffer before the swap.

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
#include <base/xml.h>
#include <game/foliage.h>
#include <game/terrain.h>
#include <game/tifffile.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using base::Game;

namespace {

constexpr int W = 1280, H = 1024;

// Moves the focus, counts the built cells near it and reads back the frames.
struct Driver : base::GameStateComponent {
    TerrainFoliage* foliage = nullptr;
    vec3 far{230, 0, 8}, near{128, 0, 100};
    int steps = 0, frames = 0;
    int phase = 0;        // 0 focus far, 1 focus near
    int movedAtStep = -1; // the step the focus moved
    int builtRightAfterMove = -1;
    std::vector<unsigned char> before, after;
    Driver() : GameStateComponent(-10, 100) {}

    // Cells of the layer within the range of the point, and how many of them are built.
    int built(const vec3& point, int* inRange = nullptr) {
        FoliageLayer* layer = foliage->getLayer(0);
        std::vector<Point> keys;
        foliage->getCellsInRange(point, layer->getCellSize(), layer->getRange(), keys);
        int n = 0;
        for (const Point& key : keys) {
            FoliageCell* cell = layer->getCell(key);
            n += cell && cell->state.load() == CELL_BUILT;
        }
        if (inRange) *inRange = static_cast<int>(keys.size());
        return n;
    }
    void update() override {
        ++steps;
        foliage->update(phase == 0 ? far : near);
        if (phase == 1 && builtRightAfterMove < 0) builtRightAfterMove = built(near);
    }
    void read(std::vector<unsigned char>& out) { window_test::readBackBuffer(out, W, H); }
    void draw() override {
        ++frames;
        int total = 0;
        if (phase == 0 && frames > 5 && built(far, &total) == total) {
            read(before);
            phase = 1;
            movedAtStep = steps;
        } else if (phase == 1 && built(near, &total) == total && steps > movedAtStep + 2) {
            read(after);
            getState()->setNextState(nullptr);
        }
        if (frames > 2000) getState()->setNextState(nullptr); // give up
    }
};

TEST(GameWindow, GrassFillsInAroundTheMovedFocus) {
    // The density map is read from data/ below the working directory.
    ASSERT_EQ(chdir(PROJECT_DIR), 0);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("grass_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const int size = 257;
    std::vector<uint16_t> samples(static_cast<size_t>(size) * size);
    for (int z = 0; z < size; ++z)
        for (int x = 0; x < size; ++x)
            samples[static_cast<size_t>(z) * size + x] =
                static_cast<uint16_t>(20000 + 1500 * std::sin(x * 0.08f) * std::cos(z * 0.06f));
    const std::string tif = (dir / "ground.tif").string();
    ASSERT_TRUE(TiffFile::create(tif.c_str(), size, size, 1, 16, TiffFile::WRITE, samples.data(), 0));

    std::string out;
    Game* game = window_test::openGame(W, H, out);
    ASSERT_TRUE(Game::getWindow() && Game::getWindow()->isOpen()) << out;

    test::captureOutput();
    auto resources = window_test::loadShippedResources();
    base::Scene scene;
    auto* terrain = new Terrain(tif.c_str(), 100);
    scene.addNode(terrain);
    auto* foliage = new TerrainFoliage(terrain, 1);
    foliage->setName("Foliage");
    const base::XMLDocument map = base::XMLDocument::parse(R"(<foliage>
        <layer type="grass" name="g" range="40" density="6">
            <sprite file="grass.png"/><scale min=".8" max="1.2"/><slope min="0" max=".3"/>
        </layer></foliage>)");
    foliage->loadLayers(map);
    scene.addNode(foliage);
    ASSERT_EQ(foliage->getLayerCount(), 1u);
    ASSERT_TRUE(foliage->getLayer(0)->getMaterial());
    ASSERT_TRUE(foliage->getLayer(0)->getDensityMap()) << "data/map_terrain_map1.png";

    // Low over the ground, looking along +z at the near focus.
    vec3 eye(128, 0, 82);
    eye.y = terrain->getHeight(eye) + 2.5f;
    vec3 target(128, 0, 100);
    target.y = terrain->getHeight(target);
    base::Camera camera(60, 1.25f, 0.2f, 1000);
    camera.lookAt(eye, target, vec3(0, 1, 0));
    base::GameState state;
    state.addComponent(new base::SceneComponent(&scene, &camera, resources->graphs.get("Main")));
    state.addComponent(new window_test::ClearWindow);
    auto* driver = new Driver;
    driver->foliage = foliage;
    state.addComponent(driver);
    game->setState(&state);
    game->run();
    out = test::capturedOutput();
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;

    ASSERT_EQ(driver->before.size(), static_cast<size_t>(W) * H * 4) << "the far cells never filled in";
    ASSERT_EQ(driver->after.size(), driver->before.size()) << "the near cells never filled in";
    // Right after the move nothing near was built yet: the cells came from the worker later.
    EXPECT_EQ(driver->builtRightAfterMove, 0);
    // The far cells were freed once out of range.
    int total = 0;
    EXPECT_EQ(driver->built(driver->far, &total), 0);

    // The ground below the horizon changed under the grass, and the blades are green.
    int probes = 0, changed = 0, green = 0;
    for (int y = 0; y < H / 2; y += 8)
        for (int x = 0; x < W; x += 8) {
            const size_t i = (static_cast<size_t>(y) * W + x) * 4;
            const unsigned char* a = &driver->before[i];
            const unsigned char* b = &driver->after[i];
            ++probes;
            const int d = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
            if (d > 12) {
                ++changed;
                green += b[1] > b[0] && b[1] > b[2];
            }
        }
    EXPECT_GT(changed, probes / 5) << changed << " of " << probes;
    EXPECT_GT(green, changed * 3 / 4) << green << " of " << changed;

    game->setState(nullptr);
    game->getStateManager()->update();
    delete game;
    std::filesystem::remove_all(dir);
}

} // namespace
