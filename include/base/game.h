#pragma once

// The application object: owns the window, the input and the state manager, and runs the main
// loop, a fixed-step loop or, at an update rate of 0, a free-running one. It sizes the screen
// frame buffer to the window at set-up and on each resize, and passes the window's resize and
// focus changes to the current state.

#include <base/vec.h>

#include <cstdint>
#include <memory>

namespace base {

class GameState;
class Input;
class StateManager;
class Window;

// The loop's time source.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t getTicks() = 0;
    virtual uint64_t getFrequency() = 0;
    virtual void sleep(int milliseconds) = 0;
};

// The monotonic clock as a 10 MHz counter starting at process start.
class MonotonicClock : public Clock {
public:
    uint64_t getTicks() override;
    uint64_t getFrequency() override { return 10000000; }
    void sleep(int milliseconds) override;
    static MonotonicClock& instance();
};

class Game {
public:
    // The one game; a second call warns, sets the update rate and returns the first.
    static Game* create(int width, int height, int bitsPerPixel, bool fullscreen, int updatesPerSecond,
                        int antialiasSamples);
    // The same on a given window and clock, neither owned: the loop without a display.
    static Game* create(Window* window, Clock* clock, int updatesPerSecond);

    Game(int width, int height, int bitsPerPixel, bool fullscreen, int antialiasSamples);
    Game(Window* window, Clock* clock);
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    void setState(GameState* state);
    // Takes effect at the next run.
    void setUpdateRate(int updatesPerSecond) { m_updateRate = updatesPerSecond; }
    // The loop ends once the current state has been left.
    static void quit();
    // Returns when there is neither a current nor a next state.
    void run();
    // Whether run can start: the game was set up and its window is open, with the GL entry
    // points it uses; else prints the "Error:" line of what is missing.
    bool canRun() const;

    StateManager* getStateManager() const { return m_states.get(); }
    static Game* getInstance();
    static Window* getWindow();

    static Point getSize();
    static int getWidth();
    static int getHeight();
    static Input* getInput();
    static float getFrameTime();
    static float getTime();
    static void getFrameTimes(int& frame, int& idle, int& update, int& draw);
    static uint64_t getTicks();
    static uint64_t getTickFrequency();
    static bool isKeyDown(int key);
    static bool wasKeyPressed(int key);
    static int getMouseButtons();
    // The mouse position with y from the bottom of the window; returns the held buttons.
    static int getMouse(int& x, int& y);
    static int getMouse(int* x, int* y);
    static int getMousePressed();
    static Point warpMouse(int x, int y);
    static float getMouseWheel();
    static int getLastKey();
    // The last character sign-extended from 8 bits.
    static uint16_t getLastChar();

private:
    void setUp(Window* window, Clock* clock);
    void runFixed();
    void runFree();
    void pump();
    void windowResized(const Point& size);
    void windowFocusChanged(bool focused);

    std::unique_ptr<StateManager> m_states;
    int m_updateRate = 0;
    int32_t m_frameTicks = 0;
    int32_t m_idleTicks = 0;
    int32_t m_drawTicks = 0;
    int32_t m_stepTicks = 0;
    int32_t m_updateTicks = 0;
    float m_totalTime = 0;
    float m_frameTime = 0;
    Clock* m_clock = nullptr;
    // The window whose delegates this game set; they are cleared with the game.
    Window* m_window = nullptr;
    bool m_ownsPlatform = false;
};

} // namespace base
