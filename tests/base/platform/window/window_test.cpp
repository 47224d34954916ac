// The game's window on the X server: context, real input events, close, resize, cursor.

// Before the X headers, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/window_server.h"

#include <base/framebuffer.h>
#include <base/game.h>
#include <base/gamestate.h>
#include <base/input.h>
#include <base/opengl.h>
#include <base/statemanager.h>
#include <base/x11window.h>

#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using base::Game;

namespace {

// Records what the state passes on to its components, and lets a test run code inside a game step
// through onUpdate.
struct Watcher : base::GameStateComponent {
    std::vector<Point> sizes;
    std::vector<bool> focus;
    std::function<void()> onUpdate;
    // Counter owned by the test; it has to outlive the watcher, whose destructor increments it.
    int* destroyed = nullptr;
    Watcher() : GameStateComponent(0, 0) {}
    ~Watcher() override {
        if (destroyed) ++*destroyed;
    }
    void update() override {
        if (onUpdate) onUpdate();
    }
    void draw() override {}
    void resized(const Point& size) override { sizes.push_back(size); }
    void focusChanged(bool f) override { focus.push_back(f); }
};

// Opens a real game window on a private X server for each test and gives it the keyboard focus.
// Tests inject input or requests at the server and then pump the window until the effect arrives,
// since the X server answers asynchronously.
struct GameWindow : ::testing::Test {
    Game* game = nullptr;
    base::X11Window* window = nullptr;
    Display* display = nullptr;
    std::string createOutput;

    void SetUp() override {
        // Comes first, since creating the game opens a window on the server.
        window_test::usePrivateServer();
        test::captureOutput();
        game = Game::create(1280, 1024, 32, false, 60, 0);
        // Kept so that a test can look for errors reported during creation, and shown if the
        // window fails to open.
        createOutput = test::capturedOutput();
        window = static_cast<base::X11Window*>(Game::getWindow());
        ASSERT_TRUE(window->isOpen()) << createOutput;
        window_test::keepGLDriversLoaded();
        display = window->getDisplay();
        // Injected keys go to the window with the focus. XSync waits until the server has handled
        // the request, so a key sent next cannot overtake it.
        XSetInputFocus(display, window->getHandle(), RevertToParent, CurrentTime);
        XSync(display, False);
    }
    // Runs even when an assertion in SetUp fails; a game still null is harmless to delete.
    void TearDown() override { delete game; }

    // Pumps the window into the input until the condition holds after a pump.
    bool pumpUntil(const std::function<bool(base::Input&)>& condition, int milliseconds = 3000) {
        base::Input& input = *Game::getInput();
        // Counts the sleeps, not the clock, so slow pumps stretch the real wait. The default 3000
        // allows 600 pumps.
        for (int waited = 0; waited < milliseconds; waited += 5) {
            // update comes before the events: it ends the presses, releases and wheel steps of the
            // last pump, so the condition sees just those of this one.
            input.update();
            window->processEvents(input);
            if (condition(input)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    unsigned keycode(KeySym sym) { return XKeysymToKeycode(display, sym); }
    void key(KeySym sym, bool down) {
        // XTest makes the server act as if the key had moved on a keyboard, so the event takes the
        // usual path. Xlib buffers requests, and without the flush this one could stay in the
        // client.
        XTestFakeKeyEvent(display, keycode(sym), down, CurrentTime);
        XFlush(display);
    }
    void button(unsigned b, bool down) {
        XTestFakeButtonEvent(display, b, down, CurrentTime);
        XFlush(display);
    }
    // The manager's update follows setState so that the state is in force before a test starts
    // pumping.
    void makeCurrent(base::GameState& state) {
        game->setState(&state);
        game->getStateManager()->update();
    }
};

} // namespace

TEST_F(GameWindow, OpensWithACompatibilityContextAndEveryEntryPoint) {
    // Errors during set-up are printed, not returned, so the captured text is searched for them.
    EXPECT_EQ(createOutput.find("OpenGL Error"), std::string::npos) << createOutput;
    EXPECT_NE(createOutput.find("SETUP OPENGL EXTENSIONS\n"), std::string::npos);
    EXPECT_EQ(Game::getSize(), Point(1280, 1024));
    EXPECT_EQ(base::FrameBuffer::getScreen().getWidth(), 1280);
    ::Window root;
    int x, y;
    unsigned width, height, border, depth;
    // Asks the server for the real size, independent of what the game has stored.
    XGetGeometry(display, window->getHandle(), &root, &x, &y, &width, &height, &border, &depth);
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 1024u);
    EXPECT_NE(glXGetCurrentContext(), nullptr);

    int major = 0, minor = 0, profile = 0, flags = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    // Version 3.2 is the first with context profiles; 4.6 would give 46 here.
    EXPECT_GE(major * 10 + minor, 32);
    EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
    // A forward-compatible context drops deprecated functions, which the compatibility profile is
    // there to keep.
    EXPECT_FALSE(flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT);

    int loaded = 0;
// Expanded once for each entry in the list of entry points: a null pointer fails under its own
// name. The total also notices a change in the length of the list, so adding an entry means
// changing the number below.
#define COUNT_LOADED(type, name, version)                                                                    \
    EXPECT_NE(base_##name, nullptr) << #name;                                                                \
    loaded += base_##name != nullptr;
    BASE_GL_ENTRY_POINTS(COUNT_LOADED)
#undef COUNT_LOADED
    EXPECT_EQ(loaded, 68);

    // Set-up state: byte-aligned pixel rows, depth less-or-equal, back faces culled.
    int unpack = 0, pack = 0, depthFunc = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    EXPECT_EQ(unpack, 1);
    EXPECT_EQ(pack, 1);
    EXPECT_EQ(depthFunc, GL_LEQUAL);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));

    test::captureOutput();
    EXPECT_TRUE(base::initialiseExtensions()); // loaded already: silent
    EXPECT_EQ(test::capturedOutput(), "");
}

TEST_F(GameWindow, GLErrorCheckNamesTheFileAndLine) {
    // No capability has this value, so GL records an invalid enum for the check to find.
    glEnable(0xFFFF);
    test::captureOutput();
    // The check has to stay on the very next line, or the number expected here no longer matches
    // the one reported.
    const int line = __LINE__ + 1;
    checkGLErrors();
    EXPECT_EQ(test::capturedOutput(),
              "OpenGL Error Invalid Enum: tests/base/platform/window/window_test.cpp:" +
                  std::to_string(line) + "\n");
}

// Presses and releases one key at a time and follows it through code, character and bound action.
TEST_F(GameWindow, KeyPressesReachTheInputByScanCode) {
    struct Case {
        KeySym sym;
        int code;
        char character;
    };
    // The codes are the game's own, not X keycodes: w is 23, its place in the alphabet. Keys
    // without text give character 0, and the keypad Enter gives 10, a newline.
    const Case cases[] = {{XK_w, 23, 'w'}, {XK_Up, 84, 0}, {XK_KP_Enter, 91, 10}, {XK_Escape, 59, 0}};
    base::Input& input = *Game::getInput();
    input.bindKey(0, 23);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        key(c.sym, true);
        // Read inside the condition, in the same pump as the press. It starts at -1 because 0 is a
        // valid answer.
        char typed = -1;
        EXPECT_TRUE(pumpUntil([&](base::Input& in) {
            typed = in.getLastChar();
            return in.wasKeyPressed(c.code);
        }));
        EXPECT_EQ(typed, c.character);
        EXPECT_TRUE(input.isKeyDown(c.code));
        // Action 0 is bound to code 23, so it is down for w and for no other case.
        EXPECT_EQ(input.isDown(0), c.code == 23);
        key(c.sym, false);
        EXPECT_TRUE(pumpUntil([&](base::Input& in) { return in.wasKeyReleased(c.code); }));
        EXPECT_FALSE(input.isKeyDown(c.code));
    }
}

TEST_F(GameWindow, HeldKeyRepeatsWithoutReleases) {
    Bool detectable = False;
    // By default X reports a held key as pairs of release and press. In detectable mode repeats
    // come as presses alone, and the window must have asked for that on this connection.
    XkbGetDetectableAutoRepeat(display, &detectable);
    EXPECT_TRUE(detectable);
    // The first repeat comes after 100 ms and the next ones 20 ms apart, so the 600 ms below have
    // room for many.
    XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 100, 20);
    key(XK_a, true);
    int presses = 0, releases = 0;
    // The condition returns false on purpose: the pump then runs its full time and serves as a
    // counter.
    pumpUntil(
        [&](base::Input& in) {
            presses += in.wasKeyPressed(1);
            releases += in.wasKeyReleased(1);
            return false;
        },
        600);
    // The one real release has to arrive after all the repeats.
    key(XK_a, false);
    EXPECT_GT(presses, 1);
    EXPECT_EQ(releases, 0);
    EXPECT_TRUE(pumpUntil([](base::Input& in) { return in.wasKeyReleased(1); }));
}

TEST_F(GameWindow, ButtonsAndWheelReachTheInput) {
    // The server sends a button event to the window under the pointer, so the pointer has to be
    // inside first.
    ASSERT_TRUE(window->setCursorPosition(200, 300));
    XSync(display, False);
    base::Input& input = *Game::getInput();
    struct Case {
        unsigned button;
        int mask;
    };
    // Button n sets bit n - 1: 1, 2 and 3 give the masks 1, 2 and 4.
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{3, 4}}) {
        SCOPED_TRACE(c.button);
        button(c.button, true);
        EXPECT_TRUE(pumpUntil([&](base::Input& in) { return in.getMouse().pressed == c.mask; }));
        EXPECT_EQ(input.getMouse().held, c.mask);
        button(c.button, false);
        EXPECT_TRUE(pumpUntil([&](base::Input& in) { return in.getMouse().released == c.mask; }));
        EXPECT_EQ(input.getMouse().held, 0);
    }
    // X has no wheel event: a notch is a press and release of button 4 or 5. The pair must count
    // as one step, up being positive.
    for (const auto& [b, notches] : {std::pair{4u, 1.0f}, std::pair{5u, -1.0f}}) {
        button(b, true);
        button(b, false);
        const float expected = notches; // a lambda of clang 14 cannot capture a structured binding
        EXPECT_TRUE(pumpUntil([&](base::Input& in) { return in.getMouse().wheel == expected; }));
    }
    // X counts y from the top and the input from the bottom: 1024 - 300 = 724.
    EXPECT_EQ(input.getMouse().getPosition(), Point(200, 1024 - 300));
}

TEST_F(GameWindow, WarpAndQueryAgree) {
    ASSERT_TRUE(window->setCursorPosition(123, 456));
    EXPECT_EQ(window->getCursorPosition(), Point(123, 456));
    base::Input& input = *Game::getInput();
    // Makes x = 123 the starting point from which the next motion is measured.
    input.update();
    window->setCursorPosition(130, 456); // the user moves 7 pixels right
    // Takes y from the bottom and returns the window's y from the top: 200 becomes 824. The 7
    // pixels from 123 to 130 must be picked up here, before the jump back to 100 hides them.
    EXPECT_EQ(Game::warpMouse(100, 200), Point(100, 1024 - 200));
    input.update();
    EXPECT_EQ(input.getMouse().getPosition(), Point(100, 200));
    EXPECT_EQ(input.getMouse().dx, 7); // the motion before the warp, not the jump
}

TEST_F(GameWindow, CloseEndsRunAndDeletesADiscardableState) {
    int destroyed = 0;
    // Built with false, the state is the manager's to delete, and the state in turn deletes its
    // components. The watcher's counter shows both.
    auto* state = new base::GameState(false);
    auto* watcher = new Watcher();
    watcher->destroyed = &destroyed;
    state->addComponent(watcher);
    int steps = 0;
    watcher->onUpdate = [&] {
        // Sends the request once, in the third step; steps after that do nothing more.
        if (++steps != 3) return;
        // What a window manager sends when the user closes the window.
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = window->getHandle();
        e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        // Format 32 means the data are read as longs; the first one names the protocol.
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        // With no event mask the event goes to the client that created the window, which is the
        // game itself.
        XSendEvent(display, window->getHandle(), False, NoEventMask, &e);
        XFlush(display);
    };
    game->setState(state);
    test::captureOutput();
    game->run();
    const std::string output = test::capturedOutput();
    EXPECT_EQ(output.find("OpenGL Error"), std::string::npos) << output;
    // Exactly one: neither leaked nor deleted twice.
    EXPECT_EQ(destroyed, 1);
    EXPECT_GE(steps, 3);
    EXPECT_EQ(game->getStateManager()->getCurrent(), nullptr);
}

TEST_F(GameWindow, ResizeMinimiseAndRestoreReachTheComponents) {
    base::GameState state;
    auto* watcher = new Watcher();
    state.addComponent(watcher);
    makeCurrent(state);
    struct Case {
        std::function<void()> act;
        Point size;
    };
    // The order matters. Unmapping reports 0x0, and mapping again must bring back the 800x600 set
    // by the first step, not the size at creation.
    const Case cases[] = {
        {[&] { window->setSize(800, 600); }, Point(800, 600)},
        {[&] { XUnmapWindow(display, window->getHandle()); }, Point(0, 0)},
        {[&] { XMapWindow(display, window->getHandle()); }, Point(800, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.x << "x" << c.size.y);
        watcher->sizes.clear();
        c.act();
        XFlush(display);
        EXPECT_TRUE(pumpUntil([&](base::Input&) { return !watcher->sizes.empty(); }));
        // The size must be reported once per change, with no repeats in the same pump.
        ASSERT_EQ(watcher->sizes.size(), 1u);
        EXPECT_EQ(watcher->sizes[0], c.size);
        EXPECT_EQ(Game::getSize(), c.size);
        EXPECT_EQ(base::FrameBuffer::getScreen().getHeight(), c.size.y);
    }
    // The state lives on the stack, so the manager has to let go of it before the test returns.
    game->setState(nullptr);
    game->getStateManager()->update();
}

TEST_F(GameWindow, FocusChangesReachTheComponents) {
    base::GameState state;
    auto* watcher = new Watcher();
    state.addComponent(watcher);
    makeCurrent(state);
    // Focus events from SetUp may still be on their way. They are pumped through and cleared, or
    // they would be counted as changes made below.
    pumpUntil([](base::Input&) { return false; }, 100); // settle the focus given in set-up
    watcher->focus.clear();
    // Giving the focus to the root window takes it from the game without needing a second window.
    XSetInputFocus(display, DefaultRootWindow(display), RevertToNone, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(pumpUntil([&](base::Input&) { return !watcher->focus.empty(); }));
    EXPECT_FALSE(window->hasFocus());
    XSetInputFocus(display, window->getHandle(), RevertToParent, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(pumpUntil([&](base::Input&) { return watcher->focus.size() == 2; }));
    EXPECT_EQ(watcher->focus, (std::vector<bool>{false, true}));
    game->setState(nullptr);
    game->getStateManager()->update();
}

TEST_F(GameWindow, CursorsBuiltFromPixelsAndHidden) {
    // XFixes returns the cursor shown at the moment, so the pointer has to be over the window for
    // its cursor to be the one read.
    ASSERT_TRUE(window->setCursorPosition(640, 512));
    // Opaque red, a see-through pixel, opaque green, opaque blue.
    const unsigned char pixels[16] = {0x80, 255, 0, 0, 0x7F, 255, 255, 255, 0xFF, 0, 255, 0, 0x80, 0, 0, 255};
    // Stores a 2x2 image as cursor 7 with its hot spot at x = 1, y = 0.
    window->createCursor(7, pixels, 2, 2, 1, 0);
    window->setCursor(7);
    XSync(display, False);
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->xhot, 1);
    // The bytes are alpha, red, green, blue, and alpha becomes all or nothing: 0x80 turns into
    // 0xFF, while 0x7F gives an empty pixel whose white is dropped.
    const unsigned long expected[4] = {0xFFFF0000, 0, 0xFF00FF00, 0xFF0000FF};
    // XFixes stores a pixel in an unsigned long, which can have 64 bits; the lower 32 hold the
    // colour.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(image->pixels[i] & 0xFFFFFFFFu, expected[i]) << i;
    XFree(image);

    // Cursor 0 hides the pointer: the server still has an image, but the alpha in its top byte
    // must be 0 throughout.
    window->setCursor(0);
    XSync(display, False);
    image = XFixesGetCursorImage(display);
    ASSERT_NE(image, nullptr);
    bool invisible = true;
    for (int i = 0; i < image->width * image->height; ++i) invisible = invisible && !(image->pixels[i] >> 24);
    EXPECT_TRUE(invisible);
    XFree(image);

    // Nothing is compared here; the calls just have to return, also for numbers without a cursor
    // made by this test.
    for (int type : {1, 3, 5, 11, 40, -2}) window->setCursor(type);
    test::captureOutput();
    // One bad argument per call: the number, the pixels, then the width. Each is refused with a
    // message and no cursor is made.
    window->createCursor(32, pixels, 2, 2, 0, 0);
    window->createCursor(1, nullptr, 2, 2, 0, 0);
    window->createCursor(1, pixels, 0, 2, 0, 0);
    const std::string output = test::capturedOutput();
    EXPECT_EQ(output, "Error: Cannot create cursor 32 of 2x2 pixels\n"
                      "Error: Cannot create cursor 1 of 2x2 pixels\n"
                      "Error: Cannot create cursor 1 of 0x2 pixels\n");
}

TEST(Desktop, SizeAndModesOfTheScreen) {
    window_test::usePrivateServer();
    EXPECT_EQ(base::Window::getDesktopSize(), Point(1280, 1024));
    const auto& modes = base::Window::getDisplayModes();
    bool found = false;
    // The list may hold other modes too; the current one has to be among them.
    for (const Point& m : modes) found = found || m == Point(1280, 1024);
    EXPECT_TRUE(found);
}

TEST(Desktop, FullscreenInAModeTheScreenLacksFallsBackToAWindow) {
    window_test::usePrivateServer();
    // The private server has no 1000x700 mode. create must still succeed, and report itself as
    // windowed afterwards.
    base::X11Window window(1000, 700, true, 32, 24, 0);
    test::captureOutput();
    EXPECT_TRUE(window.create());
    window_test::keepGLDriversLoaded();
    const std::string output = test::capturedOutput();
    EXPECT_NE(output.find("Unable to change to fullscreen.\n"), std::string::npos) << output;
    EXPECT_FALSE(window.isFullscreen());
    EXPECT_TRUE(window.isOpen());
    EXPECT_TRUE(window.makeCurrent());
    window.destroy();
    EXPECT_FALSE(window.isOpen());
}

// A window on its own takes the server's new size and sizes nothing else; a game on it hears
// of the change and sizes the screen frame buffer, until the game is gone.
TEST(BorrowedWindow, ResizeWithoutAndWithAGame) {
    window_test::usePrivateServer();
    base::X11Window window(640, 480, false, 32, 24, 0);
    ASSERT_TRUE(window.create());
    window_test::keepGLDriversLoaded();
    ASSERT_TRUE(window.makeCurrent());
    Display* display = window.getDisplay();
    // A size that no window here has, so it shows whether anything else has set the screen frame
    // buffer.
    base::FrameBuffer::setScreenSize(64, 64);
    base::Input input(&window);
    // As the user or the window manager would: the window hears of it from the server.
    auto resizeTo = [&](int width, int height) {
        XResizeWindow(display, window.getHandle(), static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        XFlush(display);
        // Stops at the wanted size or after the time limit and returns the size reached, so a
        // failure shows the real one.
        for (int waited = 0; waited < 3000 && window.getSize() != Point(width, height); waited += 5) {
            input.update();
            window.processEvents(input);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return window.getSize();
    };

    EXPECT_EQ(resizeTo(500, 400), Point(500, 400));
    EXPECT_EQ(base::FrameBuffer::getScreen().getWidth(), 64);

    Game* game = Game::create(&window, &base::MonotonicClock::instance(), 60);
    // The game takes over the window's present size at creation, without waiting for an event.
    EXPECT_EQ(base::FrameBuffer::getScreen().getWidth(), 500);
    base::GameState state;
    auto* watcher = new Watcher();
    state.addComponent(watcher);
    game->setState(&state);
    game->getStateManager()->update();
    EXPECT_EQ(resizeTo(700, 300), Point(700, 300));
    EXPECT_EQ(watcher->sizes, std::vector<Point>{Point(700, 300)});
    EXPECT_EQ(base::FrameBuffer::getScreen().getWidth(), 700);
    EXPECT_EQ(base::FrameBuffer::getScreen().getHeight(), 300);
    game->setState(nullptr);
    game->getStateManager()->update();
    // The game does not own this window: it stays open, and the test destroys it at the end.
    delete game;

    EXPECT_EQ(resizeTo(320, 200), Point(320, 200));
    // Still 700 from the time of the game, although the window is 320 wide now.
    EXPECT_EQ(base::FrameBuffer::getScreen().getWidth(), 700);
    window.destroy();
}
