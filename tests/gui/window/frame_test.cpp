// A game state with a GUI and no scene, run by the game's own loop in its window: each frame
// starts from a cleared window, so translucent panels and text do not pile up.

// Before the X headers, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/window_server.h"

#include <gui/guicomponent.h>
#include <gui/root.h>

#include <base/game.h>
#include <base/gamestate.h>
#include <base/opengl.h>
#include <base/statemanager.h>
#include <base/x11window.h>

#include <string>
#include <vector>

namespace {

constexpr int W = 1280, H = 1024;

// Reads a block of the back buffer before the swaps of frames 1 and 10, then ends the loop.
struct FrameReader : base::GameStateComponent {
    std::vector<std::vector<unsigned char>> frames;
    int frame = 0;
    FrameReader() : GameStateComponent(0, 100) {}
    void update() override {}
    void draw() override {
        ++frame;
        if (frame == 1 || frame == 10) {
            std::vector<unsigned char> block(200 * 60 * 4);
            glReadBuffer(GL_BACK);
            glReadPixels(100, H - 160, 200, 60, GL_RGBA, GL_UNSIGNED_BYTE, block.data());
            frames.push_back(block);
        }
        if (frame == 10) getState()->setNextState(nullptr);
    }
};

TEST(GuiOnlyFrame, TheTenthFrameShowsWhatTheFirstShowed) {
    window_test::usePrivateServer();
    test::captureOutput();
    base::Game* game = base::Game::create(W, H, 32, false, 60, 0);
    std::string out = test::capturedOutput();
    ASSERT_TRUE(base::Game::getWindow()->isOpen()) << out;
    window_test::keepGLDriversLoaded();
    {
        auto* root = new gui::Root(W, H);
        test::captureOutput();
        root->load(TEST_DATA_DIR "/../../data/gui.xml");
        // A translucent panel with a caption over nothing else.
        root->loadString("<gui><widget class='Widget' skin='panel' rect='80 80 400 120'><widget "
                         "class='Label' skin='label' rect='20 20 300 40' caption='Hello'/></widget></gui>");
        out = test::capturedOutput();
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        base::GameState state;
        auto* reader = new FrameReader();
        state.addComponent(new base::GUIComponent(root, 1));
        state.addComponent(reader);
        game->setState(&state);
        game->run();
        ASSERT_EQ(reader->frames.size(), 2u);
        EXPECT_TRUE(reader->frames[0] == reader->frames[1]);
        // The panel is there over the window's clear colour (0, 0, 26).
        const unsigned char* p = reader->frames[0].data() + (30 * 200 + 100) * 4;
        EXPECT_GT(p[0] + p[1], 0);
        game->setState(nullptr);
        game->getStateManager()->update();
    }
    delete game;
}

} // namespace
