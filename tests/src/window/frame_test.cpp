// What a player sees: the game's own window on a private X server draws the rock through the
// "Main" compositor graph of data/, lit, with a floating "Ouch" over it; pixels are read from
// the window's back buffer before the swap.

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
#include <game/floatingtext.h>
#include <game/modelextensions.h>
#include <game/object.h>
#include <gui/guicomponent.h>
#include <gui/label.h>
#include <gui/root.h>

#include <memory>
#include <string>
#include <vector>

using base::Game;

namespace {

// Drawn after the GUI: the whole back buffer of the last frame, and the first label's place.
struct Reader : base::GameStateComponent {
    int frames = 0;
    int framesToRun = 4;
    bool added = false;
    std::vector<unsigned char> pixels;
    Rect label;
    Reader() : GameStateComponent(90, 100) {}
    void update() override {
        if (frames == 1 && !added) {
            FloatingText::add("Ouch", 0xFF8000, vec3(0, 0.7f, 0));
            added = true;
        }
    }
    void draw() override {
        ++frames;
        if (frames < framesToRun) return;
        if (FloatingText* text = FloatingText::getInstance();
            text && text->getContainer()->getChildCount() > 0) {
            const gui::Widget* l = text->getContainer()->getChild(0);
            label = Rect(l->getPosition().x, l->getPosition().y, l->getSize().x, l->getSize().y);
        }
        window_test::readBackBuffer(pixels, 1280, 1024);
        getState()->setNextState(nullptr);
    }
    // Pixel at (x, y) from the window's top left.
    const unsigned char* at(int x, int y) const { return window_test::pixelAt(pixels, 1280, 1024, x, y); }
};

bool isOrange(const unsigned char* p) {
    return p[0] > 190 && p[1] > 70 && p[1] < 180 && p[2] < 90;
}

TEST(GameWindow, RockLitUnderItsFloatingText) {
    std::string out;
    Game* game = window_test::openGame(1280, 1024, out);
    ASSERT_TRUE(Game::getWindow() && Game::getWindow()->isOpen()) << out;

    test::captureOutput();
    auto resources = window_test::loadShippedResources();
    registerModelExtensions();
    base::Scene scene;
    auto* rock = new StaticObject("rock.xml");
    scene.addNode(rock);
    base::Camera camera(60, 1.25f, 0.1f, 100);
    camera.lookAt(vec3(0, 1.2f, 2.6f), vec3(0, 0.3f, 0), vec3(0, 1, 0));
    auto* root = new gui::Root(1280, 1024);
    root->load(PROJECT_DIR "/data/gui.xml");
    base::GameState state;
    state.addComponent(new base::GUIComponent(root, 1));
    state.addComponent(new base::SceneComponent(&scene, &camera, resources->graphs.get("Main")));
    // Texts age by the measured frame time each step, and the first frames are slow (shaders,
    // fonts): a long life keeps the text opaque for the frames read here.
    state.addComponent(new FloatingText(1000, 0.4f));
    state.addComponent(new window_test::ClearWindow);
    auto* reader = new Reader;
    state.addComponent(reader);
    game->setState(&state);
    game->run();
    out = test::capturedOutput();
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;

    ASSERT_EQ(reader->pixels.size(), 1280u * 1024 * 4);
    // The rock fills the middle of the window, lit: brighter than its shadowed ambient, and
    // not the sky's clear colour.
    const unsigned char* middle = reader->at(640, 420);
    EXPECT_FALSE(middle[0] == 96 && middle[1] == 128 && middle[2] == 160);
    EXPECT_GT(middle[0] + middle[1] + middle[2], 3 * 70)
        << int(middle[0]) << " " << int(middle[1]) << " " << int(middle[2]);
    const unsigned char* sky = reader->at(20, 20);
    EXPECT_EQ(sky[0], 96);
    EXPECT_EQ(sky[1], 128);
    EXPECT_EQ(sky[2], 160);
    // Its upper faces catch more light than the lower ones.
    int top = 0, bottom = 0;
    for (int x = 600; x < 680; x += 4) {
        top += reader->at(x, 420)[0];
        bottom += reader->at(x, 630)[0];
    }
    EXPECT_GT(top, bottom);

    // The text stands over the rock: orange pixels inside its label, none outside.
    const Rect& l = reader->label;
    ASSERT_GT(l.width, 0);
    EXPECT_NEAR(l.x, 640, 8);
    EXPECT_LT(l.y, 420);
    int inside = 0, outside = 0;
    for (int y = 0; y < 1024; ++y) {
        for (int x = 0; x < 1280; ++x) {
            if (!isOrange(reader->at(x, y))) continue;
            const bool in = x >= l.x && x < l.x + l.width && y >= l.y && y < l.y + l.height;
            (in ? inside : outside) += 1;
        }
    }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);

    game->setState(nullptr);
    game->getStateManager()->update();
    delete game;
}

} // namespace
