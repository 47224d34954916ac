/*
 * Runs the game loop against a fake clock and window, so that ticks, sleeps and swaps can be
 * counted exactly. A Recorder component sits in the current state; its update() and draw() note
 * what each frame did and call hooks through which a test advances the clock or quits. run()
 * returns after the frame in which the quit takes effect, and the test then compares the recorded
 * frames, log and counters. Windows, clocks and stack states handed to a game are borrowed, while
 * a state deletes its components, so the game has to be deleted before the locals it uses.
 */
#include "support/capture.h"
#include "support/game_fakes.h"

#include <base/framebuffer.h>
#include <base/gamestate.h>
#include <base/statemanager.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using base::Game;

namespace {

using Log = std::vector<std::string>;

// Counts the steps and sleeps of every frame and records the frame time each step saw.
struct Recorder : base::GameStateComponent {
    struct Frame {
        int steps = 0;
        int sleeps = 0;
        std::vector<float> frameTimes;
    };
    FakeClock& clock;
    // The last entry is the frame still open: the list starts with one empty frame, update() fills
    // it and draw() closes it by appending another, which drawn() leaves out.
    std::vector<Frame> frames{1};
    int sleepsAtLastDraw = 0;
    Log* log = nullptr;
    std::function<void(int)> onUpdate; // with the update's number, from 1
    std::function<void(int)> onDraw;   // with the draw's number, from 1
    int updates = 0;
    std::vector<Point> sizes;

    explicit Recorder(FakeClock& c) : GameStateComponent(0, 0), clock(c) {}
    ~Recorder() override {
        if (log) log->push_back("~component");
    }
    void left() override {
        if (log) log->push_back("left");
    }
    void update() override {
        Frame& f = frames.back();
        if (f.steps++ == 0) f.sleeps = clock.sleeps - sleepsAtLastDraw;
        f.frameTimes.push_back(Game::getFrameTime());
        if (log) log->push_back("update");
        if (onUpdate) onUpdate(++updates);
    }
    void draw() override {
        sleepsAtLastDraw = clock.sleeps;
        if (log) log->push_back("draw");
        const int n = static_cast<int>(frames.size());
        frames.emplace_back();
        if (onDraw) onDraw(n);
    }
    void resized(const Point& size) override { sizes.push_back(size); }
    // The frames that were drawn.
    std::vector<Frame> drawn() const { return {frames.begin(), frames.end() - 1}; }
};

// Logs its own end. With keep false the state is deleted once it is left, so such a state has to
// come from new.
struct LoggedState : base::GameState {
    Log& log;
    LoggedState(Log& l, bool keep) : GameState(keep), log(l) {}
    ~LoggedState() override { log.push_back("~state"); }
};

struct GameLoop : ::testing::Test {
    FakeClock clock;
    FakeWindow window;
    Game* game = nullptr;
    base::GameState state;
    // Owned by state, which deletes its components; the pointer here lets the tests set hooks and
    // read the results.
    Recorder* recorder = new Recorder(clock);

    GameLoop() { state.addComponent(recorder); }
    // The body runs before the members are destroyed, so the game goes before the state, window
    // and clock it points to.
    ~GameLoop() override { delete game; }

    void start(int rate) {
        game = Game::create(&window, &clock, rate);
        game->setState(&state);
    }
};

constexpr float kStep = 1.0f / 60;

} // namespace

TEST_F(GameLoop, FixedStepRunsWholeStepsAndDropsBacklogPastSix) {
    struct Case {
        double firstDraw;     // seconds the first frame's draw takes
        int steps;            // steps of the second frame
        int sleeps;           // sleeps before it
        // The frame time is the measured time and is not cut: after 0.5 s the steps see 0.5
        // although only six of them run.
        float frameTime;      // what its steps see
        int sleepsThirdFrame; // sleeps before the third frame: the backlog left over
    };
    // At 10 MHz and 60 updates a second a step is 166666 ticks and the cap 999996; each sleep
    // here lasts one tick, so sleeps count ticks.
    const Case cases[] = {
        {0.5, 6, 0, 0.5f, 166666},
        {0.05, 3, 0, 0.05f, 166664},
        {0.01, 1, 66666, kStep, 166666},
    };
    // 0.5 s is 5000000 ticks, cut to 999996: six steps, nothing left, so the third frame waits a
    // full 166666. 0.05 s is 500000 ticks: three steps use 499998 and the 2 left shorten the next
    // wait to 166664. 0.01 s is 100000 ticks, less than a step, so the loop first sleeps the
    // missing 66666.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstDraw);
        clock = FakeClock();
        clock.ticksPerSleep = 1;
        auto* r = new Recorder(clock);
        base::GameState s;
        s.addComponent(r);
        r->onDraw = [&](int n) {
            if (n == 1) clock.advance(c.firstDraw);
            if (n == 3) Game::quit();
        };
        game = Game::create(&window, &clock, 60);
        game->setState(&s);
        game->run();
        // The state is local to this pass, so the game goes first; the null keeps the fixture from
        // deleting it again.
        delete game;
        game = nullptr;

        const auto frames = r->drawn();
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].steps, 1);
        EXPECT_EQ(frames[0].sleeps, 166666);
        EXPECT_EQ(frames[0].frameTimes, std::vector<float>{kStep});
        EXPECT_EQ(frames[1].steps, c.steps);
        EXPECT_EQ(frames[1].sleeps, c.sleeps);
        for (float t : frames[1].frameTimes) EXPECT_NEAR(t, c.frameTime, 1e-6);
        EXPECT_EQ(frames[2].sleeps, c.sleepsThirdFrame);
    }
}

TEST_F(GameLoop, ProgressFileHoldsTheStepsAndFramesAfterEachFrame) {
    // What a test of the whole program waits on: after each drawn frame, the steps run and the
    // frames drawn so far.
    const std::string path = testing::TempDir() + "progress.txt";
    setenv("ENGINE_PROGRESS_FILE", path.c_str(), 1);
    std::vector<std::pair<long long, long long>> seen;
    // Gives -1, -1 while the file is missing or does not hold two numbers.
    auto readBack = [&] {
        long long steps = -1, frames = -1;
        if (FILE* f = fopen(path.c_str(), "r")) {
            if (fscanf(f, "%lld %lld", &steps, &frames) != 2) steps = frames = -1;
            fclose(f);
        }
        return std::make_pair(steps, frames);
    };
    recorder->onDraw = [&](int n) {
        seen.push_back(readBack()); // the frame before this one
        if (n == 1) clock.advance(0.05);
        if (n == 3) Game::quit();
    };
    start(60);
    game->run();
    unsetenv("ENGINE_PROGRESS_FILE");
    seen.push_back(readBack());
    // Frame 1 runs one step, frame 2 the three of its 50 ms, frame 3 one, and so does the frame
    // whose step leaves the state.
    const std::vector<std::pair<long long, long long>> expected{{-1, -1}, {1, 1}, {4, 2}, {6, 4}};
    // The totals {5, 3} do not show up: they are written after draw 3, and in the fourth frame the
    // state is already left, so its draw hook does not read them.
    EXPECT_EQ(seen, expected);
    remove(path.c_str());
}

TEST_F(GameLoop, FirstFrameSleepsUntilAWholeStepIsDue) {
    recorder->onDraw = [](int) { Game::quit(); };
    start(60);
    game->run();
    // 1 ms sleeps: 17 of them make the first 166666-tick step.
    EXPECT_EQ(recorder->drawn().size(), 1u);
    // A sleep is 10000 ticks: 16 give 160000, short of 166666, and 17 give 170000.
    EXPECT_EQ(recorder->frames[0].sleeps, 17);
    EXPECT_EQ(recorder->frames[0].frameTimes, std::vector<float>{kStep});
    EXPECT_FLOAT_EQ(Game::getTime(), 2 * kStep); // the quitting step counts too
}

TEST_F(GameLoop, QuitMessageDuringAStepEndsTheLoopAfterThatFrame) {
    Log log;
    auto* discardable = new LoggedState(log, false);
    auto* r = new Recorder(clock);
    r->log = &log;
    discardable->addComponent(r);
    r->onDraw = [&](int n) {
        if (n == 1) clock.advance(0.05); // the second frame runs three steps
    };
    // A nonzero result from the third pump is the quit message. The pump runs once a step, so this
    // is the second step of frame 2.
    window.onPump = [](int n, base::Input&) { return n == 3 ? 256 : 0; };
    game = Game::create(&window, &clock, 60);
    game->setState(discardable);
    game->run();
    // Only one update of frame 2 is logged and its draw not at all, because the state was left and
    // deleted in between. From here on r and discardable are gone and must not be used.
    EXPECT_EQ(log, (Log{"update", "draw", "update", "left", "~state", "~component"}));
    // One pump for frame 1 and three for frame 2: the steps already due still pump after the quit.
    EXPECT_EQ(window.pumps, 4);
    EXPECT_EQ(window.swaps, 2);
    EXPECT_EQ(game->getStateManager()->getCurrent(), nullptr);
}

TEST_F(GameLoop, FreeRunningUpdatesAndDrawsOncePerPassWithMeasuredTime) {
    const double work[] = {0.01, 0.02, 0.03};
    recorder->onUpdate = [&](int n) {
        if (n <= 3) clock.advance(work[n - 1]);
    };
    recorder->onDraw = [](int n) {
        if (n == 3) Game::quit();
    };
    start(0);
    game->run();
    const auto frames = recorder->drawn();
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) EXPECT_EQ(f.steps, 1);
    // Each update sees the time from the start of the last pass to its own: none at first, then
    // the 0.01 s and 0.02 s spent in updates 1 and 2.
    EXPECT_FLOAT_EQ(frames[0].frameTimes[0], 0);
    EXPECT_NEAR(frames[1].frameTimes[0], 0.01, 1e-6);
    EXPECT_NEAR(frames[2].frameTimes[0], 0.02, 1e-6);
    EXPECT_NEAR(Game::getTime(), 0.06, 1e-6); // the quitting pass measured the third update
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(window.swaps, 4);
}

TEST_F(GameLoop, TickCountsOfTheLastFrame) {
    clock.ticksPerSleep = 1;
    std::vector<int> seen;
    recorder->onUpdate = [&](int n) {
        // Read in the second update, when frame 1 is complete and the wait for frame 2 is over.
        // The clock moves on only after the reading, so update 2 adds nothing to the numbers.
        if (n == 2) {
            int frame, idle, update, draw;
            Game::getFrameTimes(frame, idle, update, draw);
            seen = {frame, idle, update, draw};
        }
        clock.now += 1000;
    };
    recorder->onDraw = [&](int n) {
        clock.now += 2000;
        if (n == 2) Game::quit();
    };
    start(60);
    game->run();
    // Frame 1: 1000 ticks of update, 2000 of draw; frame 2 then waits 166666 - 3000 ticks.
    EXPECT_EQ(seen, (std::vector<int>{3000, 163666, 1000, 2000}));
}

TEST_F(GameLoop, CounterSlowerThanTheRateStillStepsOneTickAtATime) {
    // 30 ticks a second at 60 steps a second is 0 ticks a step in whole numbers, so the step has
    // to be held at 1 tick. The 100 ticks of the first draw are then cut to six steps.
    clock.frequency = 30;
    clock.ticksPerSleep = 1;
    recorder->onDraw = [&](int n) {
        if (n == 1) clock.now += 100;
        if (n == 3) Game::quit();
    };
    start(60);
    game->run();
    const auto frames = recorder->drawn();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].steps, 6);
}

TEST_F(GameLoop, SecondCreateReturnsTheGameWithTheNewRate) {
    start(60);
    test::captureOutput();
    // No second game is made: the new rate of 0 goes to the existing one, which the run without
    // sleeps below confirms.
    Game* again = Game::create(&window, &clock, 0);
    EXPECT_EQ(test::capturedOutput(), "Warning: A game instance already exists.\n");
    EXPECT_EQ(again, game);
    recorder->onDraw = [](int) { Game::quit(); };
    game->run();
    EXPECT_EQ(clock.sleeps, 0); // free-running
}

TEST_F(GameLoop, SecondConstructionIsEmptyAndRefusesToRun) {
    start(60);
    test::captureOutput();
    {
        // Destroyed at the end of the block. That must leave the first game registered, which
        // getInstance() checks below.
        Game second(&window, &clock);
        second.run();
    }
    EXPECT_EQ(test::capturedOutput(), "Warning: Cant have more than one Game instance\n"
                                      "Error: This game object was never set up and cannot run\n");
    EXPECT_EQ(Game::getInstance(), game);
    EXPECT_EQ(window.pumps, 0);
}

TEST_F(GameLoop, RunWithoutAWorkingWindowReportsAndReturns) {
    struct Case {
        bool open, gl;
        const char* message;
    };
    const Case cases[] = {
        {false, false, "Error: The game window is not open\n"},
        {true, true, "Error: The OpenGL context or its entry points are missing\n"},
    };
    start(60);
    for (const Case& c : cases) {
        window.open = c.open;
        window.gl = c.gl;
        test::captureOutput();
        game->run();
        EXPECT_EQ(test::capturedOutput(), c.message);
    }
    EXPECT_EQ(window.pumps, 0);
    EXPECT_EQ(recorder->updates, 0);
}

TEST_F(GameLoop, StaticAccessorsReadTheWindowInputAndClock) {
    window.cursor = Point(10, 24);
    window.onPump = [&](int n, base::Input& input) {
        if (n == 1) {
            input.keyEvent(42, true); // left Shift
            // Shift is pressed first, so this key gives the shifted character. keyEvent takes 42
            // and 4 where the accessors answer to 115 and 30.
            input.keyEvent(4, true);  // 3: the pound sign
            input.mouseEvent(1, true);
            input.wheelEvent(2);
        }
        // Resized in the second pump, after update 1 has read the width, which is why seen.width
        // is still 1280.
        if (n == 2) window.resized(Point(800, 600)); // the state is current by now
        return 0;
    };
    struct Seen {
        bool shiftDown, threePressed;
        int lastKey, buttons, pressed, x, y, width;
        unsigned lastChar;
        float wheel;
    } seen{};
    recorder->onUpdate = [&](int n) {
        if (n == 2) Game::quit();
        if (n != 1) return;
        int x = 0, y = 0;
        const int held = Game::getMouse(x, y);
        seen = {Game::isKeyDown(115),
                Game::wasKeyPressed(30),
                Game::getLastKey(),
                held,
                Game::getMousePressed(),
                x,
                y,
                Game::getWidth(),
                Game::getLastChar(),
                Game::getMouseWheel()};
    };
    start(60);
    EXPECT_EQ(Game::getTickFrequency(), 10000000u);
    EXPECT_EQ(Game::getTicks(), clock.now);
    EXPECT_EQ(Game::getSize().x, 1280);
    EXPECT_NE(Game::getInput(), nullptr);
    game->run();
    EXPECT_TRUE(seen.shiftDown);
    EXPECT_TRUE(seen.threePressed);
    EXPECT_EQ(seen.lastKey, 30);
    // 0xA3 as a signed 8-bit value is -93, and -93 in 16 bits is 0xFFA3.
    EXPECT_EQ(seen.lastChar, 0xFFA3u); // 163 sign-extended
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_EQ(seen.pressed, 1);
    EXPECT_FLOAT_EQ(seen.wheel, 2);
    EXPECT_EQ(seen.width, 1280);
    EXPECT_EQ(seen.x, 10);
    EXPECT_EQ(seen.y, 1024 - 24);
    EXPECT_EQ(Game::getHeight(), 600);
    EXPECT_EQ(base::FrameBuffer::getScreen().getHeight(), 600);
    ASSERT_EQ(recorder->sizes.size(), 1u);
    EXPECT_EQ(recorder->sizes[0].y, 600);
}

TEST(GameWithoutDisplay, ReportsTheWindowAndRefusesToRun) {
    const char* display = getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    base::GameState state;
    test::captureOutput();
    // create() returns a game even though its window could not be opened; run() is what refuses.
    Game* game = Game::create(1280, 1024, 32, false, 60, 0);
    game->setState(&state);
    game->run();
    EXPECT_EQ(test::capturedOutput(), "Failed to create window [cannot open the display]\n"
                                      "Error: The game window is not open\n");
    delete game;
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

// The window tells whoever listens of its size; a game listens while it lives and sizes the
// screen frame buffer, a window on its own sizes nothing.
TEST(GameWindowDelegates, ResizeAndFocusWithAndWithoutAGame) {
    FakeClock clock;
    FakeWindow window(640, 480);
    // 64 by 64 matches no window size used here, so a change of the screen would show.
    base::FrameBuffer::setScreenSize(64, 64);
    window.resized(Point(320, 240));
    window.focusChanged(false);
    EXPECT_EQ(window.getSize(), Point(320, 240));
    EXPECT_FALSE(window.hasFocus());
    EXPECT_EQ(base::FrameBuffer::getScreen().getWidth(), 64) << "no game: the screen keeps its size";

    Game* game = Game::create(&window, &clock, 60);
    EXPECT_EQ(base::FrameBuffer::getScreen().getWidth(), 320) << "sized once at set-up";
    base::GameState state;
    Recorder* recorder = new Recorder(clock);
    state.addComponent(recorder);
    struct Focus : base::GameStateComponent {
        std::vector<bool> seen;
        Focus() : GameStateComponent(0, 0) {}
        void update() override {}
        void draw() override {}
        void focusChanged(bool f) override { seen.push_back(f); }
    };
    Focus* focus = new Focus();
    state.addComponent(focus);
    game->setState(&state);
    // setState takes effect at the manager's update, which a test without run() has to call
    // itself.
    game->getStateManager()->update();
    window.resized(Point(800, 600));
    window.focusChanged(true);
    EXPECT_EQ(recorder->sizes, std::vector<Point>{Point(800, 600)});
    EXPECT_EQ(focus->seen, std::vector<bool>{true});
    EXPECT_EQ(base::FrameBuffer::getScreen().getWidth(), 800);
    EXPECT_EQ(base::FrameBuffer::getScreen().getHeight(), 600);
    game->setState(nullptr);
    game->getStateManager()->update();
    delete game;

    // The borrowed window outlives the game and no longer reaches it.
    EXPECT_FALSE(window.resizeDelegate.isValid());
    EXPECT_FALSE(window.focusDelegate.isValid());
    window.resized(Point(100, 50));
    window.focusChanged(false);
    EXPECT_EQ(window.getSize(), Point(100, 50));
    EXPECT_EQ(base::FrameBuffer::getScreen().getWidth(), 800);
}
