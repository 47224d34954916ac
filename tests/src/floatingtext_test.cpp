// Floating text in a running loop: a fake window and clock give every step a frame time of
// exactly 1/60 s; the GUI root draws through a real renderer on the shared GL context.

#include "support/game_fakes.h"
#include "support/game_support.h"

#include <base/camera.h>
#include <base/scene.h>
#include <base/scenecomponent.h>
#include <base/statemanager.h>
#include <game/character.h>
#include <game/floatingtext.h>
#include <gui/guicomponent.h>
#include <gui/label.h>
#include <gui/root.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

// Runs after the floating text each step (or before it, with an order below -30): hands the
// step number (from 1) to a check, and ends the loop after the last step.
struct Driver : base::GameStateComponent {
    int step = 0;
    int steps = 0;
    std::function<void(int)> check;
    explicit Driver(int order) : GameStateComponent(order, 0) {}
    void update() override {
        ++step;
        if (check) check(step);
        if (step >= steps) getState()->setNextState(nullptr);
    }
    void draw() override {}
};

class FloatingTextGL : public GLTest {
protected:
    FakeWindow window{1280, 1024};
    FakeClock clock;
    base::Game* game = nullptr;
    base::Scene scene;
    base::Camera camera{60, 1.25f, 0.1f, 100};
    base::GameState* state = nullptr;
    gui::Root* root = nullptr; // the GUI component's
    FloatingText* text = nullptr;
    Driver* driver = nullptr;

    void SetUp() override {
        GLTest::SetUp();
        game = base::Game::create(&window, &clock, 60);
        camera.lookAt(vec3(0, 0, 10), vec3(0, 0, 0), vec3(0, 1, 0));
    }
    void TearDown() override {
        if (game) {
            game->setState(nullptr);
            game->getStateManager()->update();
        }
        delete game;
        GLTest::TearDown();
    }

    // A state with a GUI (from the game's GUI file unless told otherwise), a scene component
    // over the camera and the floating text (duration 3, rise 0.4).
    void build(bool withGUIFile = true, int driverOrder = 100) {
        state = new base::GameState(false);
        root = new gui::Root(1280, 1024);
        if (withGUIFile) {
            const std::string out = capture([&] { root->load(PROJECT_DIR "/data/gui.xml"); });
            EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        }
        state->addComponent(new base::GUIComponent(root, 1, base::Game::getInput(), &window));
        state->addComponent(new base::SceneComponent(&scene, &camera, nullptr));
        text = new FloatingText(3, 0.4f);
        state->addComponent(text);
        driver = new Driver(driverOrder);
        state->addComponent(driver);
        game->setState(state);
    }
    void run(int steps, std::function<void(int)> check) {
        driver->steps = steps;
        driver->check = std::move(check);
        game->run();
    }

    gui::Label* label(int i) const {
        return gui::Widget::cast<gui::Label>(text->getContainer()->getChild(i));
    }
    static int alphaOf(const gui::Widget* w) { return static_cast<int>(w->getColour() >> 24); }
    // Where a text at that point and age should stand.
    Point expected(const vec3& p, float age) const {
        const vec3 w = camera.project(vec3(p.x, p.y + 0.4f * age, p.z), Point(1280, 1024));
        return Point(static_cast<int>(std::floor(w.x)), static_cast<int>(std::floor(1024 - w.y)));
    }
};

TEST_F(FloatingTextGL, RisesFadesAndGoesAtTheDuration) {
    // The driver runs first: what it sees at step n is what n - 1 updates of the text left.
    build(true, -40);
    const vec3 at(1, 0, 0);
    const struct {
        int updates;
        int alpha; // -1: removed
    } table[] = {{1, 255}, {60, 255}, {119, 255}, {150, 127}, {165, 63}, {178, 8}, {181, -1}};
    size_t row = 0;
    int lastY = 1 << 30;
    run(183, [&](int step) {
        // Added before the text's first update of the state: shown from that update on.
        if (step == 1) FloatingText::add("Ouch", 0xFF8000, at);
        if (row >= std::size(table) || step - 1 != table[row].updates) return;
        SCOPED_TRACE(step - 1);
        const auto& r = table[row++];
        if (r.alpha < 0) {
            EXPECT_EQ(text->getTextCount(), 0u);
            EXPECT_EQ(text->getContainer()->getChildCount(), 0u);
            return;
        }
        ASSERT_EQ(text->getTextCount(), 1u);
        gui::Label* l = label(0);
        ASSERT_NE(l, nullptr);
        EXPECT_STREQ(l->getCaption(), "Ouch");
        EXPECT_EQ(l->getColour() & 0xFFFFFFu, 0xFF8000u);
        EXPECT_EQ(l->getAlign(), 15);
        EXPECT_TRUE(l->isVisible());
        EXPECT_NEAR(alphaOf(l), r.alpha, 2);
        const Point p = expected(at, static_cast<float>(r.updates) / 60);
        EXPECT_EQ(l->getPosition().x, p.x);
        EXPECT_NEAR(l->getPosition().y, p.y, 1);
        EXPECT_LT(l->getPosition().y, lastY + 1); // rising: up the screen
        lastY = l->getPosition().y;
    });
    EXPECT_EQ(row, std::size(table));
    EXPECT_LT(lastY, expected(at, 0).y - 10);
}

TEST_F(FloatingTextGL, SlowFramesAgeTextsByTheStepsTheyRun) {
    // Every step takes four steps' time, so the loop runs several updates per frame and each
    // frame measures far longer than a step: a text still lives its 3 s of game time.
    build();
    run(200, [&](int step) {
        clock.advance(4.0 / 60);
        if (step == 1) FloatingText::add("Slow", 0xFF8000, vec3(0, 0, 0));
        if (step == 90) {
            ASSERT_EQ(text->getContainer()->getChildCount(), 1);
            EXPECT_EQ(alphaOf(label(0)), 255);
        }
        if (step == 200) {
            EXPECT_EQ(text->getContainer()->getChildCount(), 0);
        }
    });
}

TEST_F(FloatingTextGL, BehindTheCameraHiddenButAgeing) {
    build();
    run(190, [&](int step) {
        if (step == 1) {
            FloatingText::add("front", 0xFFFFFF, vec3(0, 0, 0));
            FloatingText::add("behind", 0xFFFFFF, vec3(0, 0, 20));
        } else if (step == 31) {
            ASSERT_EQ(text->getTextCount(), 2u);
            EXPECT_TRUE(label(0)->isVisible());
            EXPECT_FALSE(label(1)->isVisible());
            camera.lookAt(vec3(0, 0, 10), vec3(0, 0, 30), vec3(0, 1, 0)); // turn round
        } else if (step == 32) {
            EXPECT_FALSE(label(0)->isVisible());
            EXPECT_TRUE(label(1)->isVisible());
            EXPECT_EQ(alphaOf(label(1)), 255);
        } else if (step == 166) {
            EXPECT_NEAR(alphaOf(label(1)), alphaOf(label(0)), 1); // aged alike
            EXPECT_NEAR(alphaOf(label(1)), 63, 2);
        } else if (step == 183) {
            EXPECT_EQ(text->getTextCount(), 0u);
        }
    });
}

TEST_F(FloatingTextGL, ResetDropsTheTextsOnScreen) {
    build();
    run(12, [&](int step) {
        if (step <= 3) FloatingText::add(std::to_string(step).c_str(), 0xFF8000, vec3());
        if (step == 5) {
            EXPECT_EQ(text->getTextCount(), 3u);
            FloatingText::reset();
            EXPECT_EQ(text->getTextCount(), 0u);
            EXPECT_EQ(text->getContainer()->getChildCount(), 0u);
            FloatingText::add("after", 0xFF8000, vec3());
        }
        if (step == 6) {
            ASSERT_EQ(text->getTextCount(), 1u);
            EXPECT_STREQ(label(0)->getCaption(), "after");
            // The container is the first child of the GUI's root widget, across the whole
            // screen and never in the pointer's way.
            EXPECT_EQ(root->getRootWidget()->getChild(0), text->getContainer());
            EXPECT_EQ(text->getContainer()->getSize(), Point(1280, 1024));
            EXPECT_EQ(text->getContainer()->getTangible(), 0);
        }
    });
}

// A character that is hurt says "Ouch" in orange two units above itself; a killing blow
// says nothing.
TEST_F(FloatingTextGL, HurtCharactersSayOuch) {
    build(true, -40);
    Character hurt{script::Value()};
    hurt.setPosition(vec3(1, -2, 0));
    run(4, [&](int step) {
        if (step == 1) {
            EXPECT_FALSE(hurt.damage(10, nullptr));
            EXPECT_TRUE(hurt.damage(40, nullptr));
        }
        if (step != 3) return;
        ASSERT_EQ(text->getTextCount(), 1u);
        gui::Label* l = label(0);
        ASSERT_NE(l, nullptr);
        EXPECT_STREQ(l->getCaption(), "Ouch");
        EXPECT_EQ(l->getColour() & 0xFFFFFFu, 0xFF8000u);
        const Point p = expected(vec3(1, 0, 0), 2 / 60.0f); // two updates old
        EXPECT_EQ(l->getPosition().x, p.x);
        EXPECT_NEAR(l->getPosition().y, p.y, 1);
    });
}

TEST_F(FloatingTextGL, WithoutTheLabelTemplateNothingIsShown) {
    build(false);
    std::string out = capture([&] {
        run(3, [&](int step) {
            FloatingText::add("Ouch", 0xFF8000, vec3());
            if (step == 3) {
                EXPECT_EQ(text->getTextCount(), 0u);
            }
        });
    });
    EXPECT_EQ(out, "Warning: No \"label\" template or skin in the GUI: floating text is not shown\n");
}

TEST_F(FloatingTextGL, AddBeforeTheGUIIsFoundDoesNothing) {
    FloatingText::add("nobody", 0xFF8000, vec3()); // no instance
    build();
    ASSERT_EQ(FloatingText::getInstance(), text);
    FloatingText::add("early", 0xFF8000, vec3()); // the state was not entered yet: no root
    run(2, [&](int step) {
        if (step == 2) {
            EXPECT_EQ(text->getTextCount(), 0u);
        }
    });
}

TEST(FloatingText, InstanceIsTheLastBuiltUntilItGoes) {
    EXPECT_EQ(FloatingText::getInstance(), nullptr);
    {
        FloatingText a(3, 0.4f);
        EXPECT_TRUE(a.isPersistent());
        EXPECT_EQ(a.getUpdateOrder(), -30);
        EXPECT_EQ(a.getDrawOrder(), 0);
        EXPECT_EQ(FloatingText::getInstance(), &a);
        EXPECT_FALSE(a.attach()); // in no state
        FloatingText::reset();
    }
    EXPECT_EQ(FloatingText::getInstance(), nullptr);
}

} // namespace
