// The console in the game's own window on a private X server, driven by real key presses:
// the console key opens the band, a typed line sets a variable, later components see the
// keyboard taken while the band is down, and the band is read back from the window.

// Before the X headers, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include "console_support.h"
#include "support/capture.h"
#include "support/game_window.h"

#include <console/consolecomponent.h>
#include <gui/font.h>

#include <base/game.h>
#include <base/gamestate.h>
#include <base/input.h>
#include <base/opengl.h>
#include <base/statemanager.h>
#include <base/x11window.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using base::Game;

namespace {

using RGB = std::array<int, 3>;

// Clears the window before anything draws.
struct Clear : base::GameStateComponent {
    Clear() : GameStateComponent(0, -100) {}
    void update() override {}
    void draw() override {
        glClearColor(200 / 255.0f, 100 / 255.0f, 50 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
};

// After the console in update order: every key that went down in a step, with the flags then.
struct KeyWatcher : base::GameStateComponent {
    struct Seen {
        int key;
        int flags;
    };
    std::vector<Seen> seen;
    std::vector<int> flags; // of each step
    KeyWatcher() : GameStateComponent(0, 0) {}
    void update() override {
        flags.push_back(getState()->getFlags());
        for (int key = 1; key < 128; ++key) {
            if (Game::wasKeyPressed(key)) seen.push_back({key, getState()->getFlags()});
        }
    }
    void draw() override {}
};

// Drawn after the console: reads the probed pixels of the back buffer (y from the top).
struct Reader : base::GameStateComponent {
    std::vector<Point> probes;
    std::vector<RGB> pixels;
    Reader() : GameStateComponent(0, 100) {}
    void update() override {}
    void draw() override {
        glReadBuffer(GL_BACK);
        pixels.clear();
        for (const Point& p : probes) {
            unsigned char c[4] = {};
            glReadPixels(p.x, Game::getHeight() - 1 - p.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, c);
            pixels.push_back(RGB{c[0], c[1], c[2]});
        }
    }
};

struct ConsoleWindow : ::testing::Test {
    Game* game = nullptr;
    base::X11Window* window = nullptr;
    Display* display = nullptr;
    gui::Font font;
    script::Value root;
    base::GameState state;
    base::ConsoleComponent* console = nullptr;
    KeyWatcher* watcher = nullptr;
    Reader* reader = nullptr;
    Clear* clear = nullptr;

    void SetUp() override {
        std::string out;
        game = window_test::openGame(1280, 1024, out);
        window = static_cast<base::X11Window*>(Game::getWindow());
        ASSERT_TRUE(window->isOpen()) << out;
        display = window->getDisplay();
        XSetInputFocus(display, window->getHandle(), RevertToParent, CurrentTime);
        XSync(display, False);
        base::setDefaultGLState();

        consoletest::BlockFont loader;
        ASSERT_TRUE(loader.load(&font, 16));
        root.setType(script::Value::Object);
        console = new base::ConsoleComponent(root, &font);
        watcher = new KeyWatcher();
        reader = new Reader();
        clear = new Clear();
        for (base::GameStateComponent* c :
             std::initializer_list<base::GameStateComponent*>{console, watcher, reader, clear})
            state.addComponent(c);
        game->setState(&state);
    }
    void TearDown() override {
        if (game) {
            game->setState(nullptr);
            game->getStateManager()->update();
        }
        for (base::GameStateComponent* c :
             std::initializer_list<base::GameStateComponent*>{console, watcher, reader, clear})
            if (c) state.removeComponent(c);
        for (const gui::Font::SizeEntry& e : font.getSizes()) glDeleteTextures(1, &e.texture);
        delete game;
    }

    // One step of the main loop: events, update, draw, swap.
    void step() {
        base::Input& input = *Game::getInput();
        input.update();
        window->processEvents(input);
        game->getStateManager()->update();
        game->getStateManager()->draw();
        window->swapBuffers();
    }
    // Steps until the condition holds after one.
    bool stepUntil(const std::function<bool()>& condition, int milliseconds = 3000) {
        for (int waited = 0; waited < milliseconds; waited += 2) {
            step();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // A real press and release of the key with that symbol, engine code code; returns the
    // flags of the step that saw it go down.
    int tap(KeySym sym, int code) {
        const size_t before = watcher->seen.size();
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), True, CurrentTime);
        XFlush(display);
        int flags = -1;
        EXPECT_TRUE(stepUntil([&] {
            for (size_t i = before; i < watcher->seen.size(); ++i) {
                if (watcher->seen[i].key == code) {
                    flags = watcher->seen[i].flags;
                    return true;
                }
            }
            return false;
        })) << "key "
            << code;
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), False, CurrentTime);
        XFlush(display);
        EXPECT_TRUE(stepUntil([&] { return !Game::isKeyDown(code); }));
        return flags;
    }
    std::vector<RGB> read(const std::vector<Point>& points) {
        reader->probes = points;
        step();
        return reader->pixels;
    }
};

bool near(const RGB& a, const RGB& b) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > 1) return false;
    }
    return true;
}

} // namespace

TEST_F(ConsoleWindow, TheConsoleKeyOpensTheBandAndATypedLineSetsAVariable) {
    namespace Key = base::Key;
    Console& c = console->getConsole();
    step();
    EXPECT_EQ(watcher->flags.back(), 0);
    // The key that opens the band is the game's too: the band is still up in its step.
    EXPECT_EQ(tap(XK_grave, Key::Grave), 0);
    ASSERT_TRUE(stepUntil([&] { return c.getSlide() == 0; }));
    EXPECT_EQ(c.getOffset(), 400);
    EXPECT_EQ(watcher->flags.back(), 33);

    struct Press {
        KeySym sym;
        int code;
    };
    const Press line[] = {{XK_x, Key::X},
                          {XK_space, Key::Space},
                          {XK_equal, Key::Equals},
                          {XK_space, Key::Space},
                          {XK_5, Key::Digit5}};
    for (const Press& p : line) EXPECT_EQ(tap(p.sym, p.code), 33) << p.code;
    EXPECT_EQ(c.getLine(), "x = 5");
    EXPECT_EQ(tap(XK_Return, Key::Enter), 33);
    EXPECT_EQ(root["x"].asInt(), 5);
    EXPECT_EQ(c.getLine(), "");
    step();
    EXPECT_STREQ(c.getOutput().get(0).c_str(), "Set x  to 5");

    // The band over the top 400 rows, the prompt and the line "ab" at y 380, the caret after
    // them, the newest output line above.
    tap(XK_a, Key::A);
    tap(XK_b, Key::B);
    const RGB back{200, 100, 50}, band{140, 70, 35}, white{255, 255, 255};
    const std::vector<Point> probes{{1000, 0}, {1000, 200}, {1000, 399}, {1000, 400}, {1279, 1023},
                                    {4, 385},  {20, 385},   {31, 399},   {32, 390},   {33, 390},
                                    {32, 381}, {4, 365},    {87, 379},   {88, 370}};
    const std::vector<RGB> px = read(probes);
    ASSERT_EQ(px.size(), probes.size());
    for (int i : {0, 1, 2, 9, 10, 13}) EXPECT_TRUE(near(px[i], band)) << probes[i].x << "," << probes[i].y;
    for (int i : {3, 4}) EXPECT_EQ(px[i], back) << probes[i].x << "," << probes[i].y;
    for (int i : {5, 6, 7, 8, 11, 12}) EXPECT_EQ(px[i], white) << probes[i].x << "," << probes[i].y;

    // Shutting: the flags stay until the step in which the band is up again.
    EXPECT_EQ(tap(XK_grave, Key::Grave), 33);
    ASSERT_TRUE(stepUntil([&] { return !c.isVisible(); }));
    EXPECT_EQ(watcher->flags.back(), 0);
    const std::vector<RGB> shut = read({{1000, 0}, {1000, 399}});
    EXPECT_EQ(shut, (std::vector<RGB>{back, back}));
    EXPECT_EQ(watcher->flags.back(), 0);

    // Every key typed into the band came with the keyboard taken; the next one reaches the game.
    EXPECT_EQ(tap(XK_x, Key::X), 0);
    int typed = 0;
    for (const KeyWatcher::Seen& s : watcher->seen) {
        if (s.key == Key::Grave || s.flags == 0) continue;
        EXPECT_EQ(s.flags, 33);
        ++typed;
    }
    EXPECT_EQ(typed, 8);
    EXPECT_EQ(c.getLine(), "ab");
}

TEST_F(ConsoleWindow, LettersTypedAtTwentyFiveASecondArriveWholeAtTwoFramesASecond) {
    // Each frame stalls for half a second while real key presses arrive from another client:
    // every letter reaches the line, in order.
    Console& c = console->getConsole();
    step();
    tap(XK_grave, base::Key::Grave);
    ASSERT_TRUE(stepUntil([&] { return c.getSlide() == 0; }));
    ASSERT_TRUE(c.isVisible());
    const std::string text = "thequickbrownfoxjumpsoverx";
    std::atomic<bool> done{false};
    std::thread typist([&] {
        Display* other = XOpenDisplay(nullptr);
        if (!other) {
            done = true;
            return;
        }
        for (char letter : text) {
            const KeyCode code = XKeysymToKeycode(other, static_cast<KeySym>(letter));
            XTestFakeKeyEvent(other, code, True, CurrentTime);
            XFlush(other);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            XTestFakeKeyEvent(other, code, False, CurrentTime);
            XFlush(other);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XSync(other, False);
        XCloseDisplay(other);
        done = true;
    });
    int frames = 0;
    while (!done && frames < 40) {
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ++frames;
    }
    typist.join();
    // The last letters come in the next steps, as the game's own progress shows them.
    EXPECT_TRUE(stepUntil([&] { return c.getLine().size() >= text.size(); })) << c.getLine();
    EXPECT_EQ(c.getLine(), text);
    EXPECT_GE(frames, 2) << "the letters came faster than the frames: nothing was tested";
}
