#pragma once

// Editor tests on the shared GL context, run from the project folder so that the editor finds
// "data/editor/": a stand-in window, an input fed by hand and a state run by a state manager.

#include "support/capture.h"
#include "support/game_fakes.h"
#include "support/gl_context.h"

#include <editor/sceneeditor.h>

#include <base/gamestate.h>
#include <base/input.h>
#include <base/statemanager.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

class EditorGL : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(chdir(PROJECT_DIR), 0);
        base::Input::initKeyTables();
        window = std::make_unique<FakeWindow>(640, 480);
        input = std::make_unique<base::Input>(nullptr);
        state = std::make_unique<base::GameState>();
        manager.setNext(state.get());
    }
    void TearDown() override {
        state.reset(); // deletes the editor
        input.reset();
        window.reset();
        GLTest::TearDown();
    }

    // A new editor on the test's input and window, listed in the state.
    editor::SceneEditor* makeEditor() {
        auto* e = new editor::SceneEditor(input.get(), window.get());
        state->addComponent(e);
        return e;
    }
    // One step: the manager clears the flag word and updates the state's components; the
    // input is then made ready for the next step.
    void step() {
        manager.update();
        input->update();
        input->getMouse().wheel = 0;
    }
    // A press of the key whose scan code is given, seen by the next step.
    void press(int scanCode) {
        input->keyEvent(scanCode, true);
        input->keyEvent(scanCode, false);
    }
    // The pointer at a GUI position (y from the top of the window).
    void pointAt(int x, int y, int held = 0) {
        input->getMouse().x = x;
        input->getMouse().y = window->getSize().y - y;
        input->getMouse().held = held;
    }
    // A left click at a GUI position over three steps.
    void click(int x, int y) {
        pointAt(x, y, 0);
        step();
        pointAt(x, y, 1);
        step();
        pointAt(x, y, 0);
        step();
    }
    // Switches the editor on, returning what it printed.
    static std::string activate(editor::SceneEditor& e) {
        test::captureOutput();
        e.setActive(true);
        return test::capturedOutput();
    }

    std::unique_ptr<FakeWindow> window;
    std::unique_ptr<base::Input> input;
    base::StateManager manager;
    std::unique_ptr<base::GameState> state;
};
