/*
 * Keeps one Game active at a time and runs its main loop. Creation wires a window, an Input and a
 * StateManager together, and run() then repeats one path: window events go into the Input, the
 * states update, the window is cleared, the states draw and the buffers are swapped. The window
 * and the Input live in file-level variables rather than in the object, so the static getters can
 * reach them and a window made here can outlast its Game. The loop ends once the StateManager
 * holds neither a current nor a next state.
 */
#include <base/framebuffer.h>
#include <base/game.h>
#include <base/input.h>
#include <base/opengl.h>
#include <base/print.h>
#include <base/statemanager.h>
#include <base/window.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace base {
namespace {

Game* s_instance = nullptr;
std::unique_ptr<Window> s_ownWindow; // the game's own window, kept until process exit
Window* s_window = nullptr;          // the own window or a borrowed one
std::unique_ptr<Input> s_input;
bool s_exitHandlerSet = false;

uint64_t monotonicNanoseconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Each frame starts from a cleared window, so that a state whose passes leave the screen
// alone (a GUI without a scene, a final quad with a depth test) never draws over the last one.
void clearWindow() {
    if (!s_window || !s_window->isOpen() || !s_window->usesGL()) return;
    FrameBuffer::getScreen().bind();
    // The scissor test and the write masks limit glClear too, so whatever the last pass left set
    // is undone before clearing.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(~0u);
    glClearColor(0, 0, 0.1f, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// The first call fixes the origin. A function-local static lets other static initialisers ask for
// the time before this file's own variables are set up.
uint64_t processStart() {
    static const uint64_t start = monotonicNanoseconds();
    return start;
}
// Forces the origin to be taken during static initialisation, not at the first clock reading.
[[maybe_unused]] const uint64_t s_processStart = processStart();

// Tick counts are differences of the low 32 bits of two readings.
int32_t ticksBetween(uint64_t from, uint64_t to) {
    // Unsigned subtraction survives a wrap of the low half: from 0xFFFFFFF0 to 0x00000010 gives
    // 32. The result holds up to 2^31 - 1 ticks, about 214 seconds at 100 ns per tick.
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

// For tests that drive the whole program: with ENGINE_PROGRESS_FILE set, the file holds the
// steps run and the frames drawn so far, rewritten after each frame, so that a test waits on
// the game's own progress rather than on the clock.
class ProgressFile {
public:
    ProgressFile() {
        if (const char* path = getenv("ENGINE_PROGRESS_FILE"); path && *path)
            m_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~ProgressFile() {
        if (m_fd >= 0) close(m_fd);
    }
    ProgressFile(const ProgressFile&) = delete;
    ProgressFile& operator=(const ProgressFile&) = delete;
    void frameDrawn(uint64_t steps, uint64_t frames) {
        if (m_fd < 0) return;
        // Twenty digits hold the largest uint64_t, so a line is always 20 + 1 + 20 + 1 = 42
        // characters and fits.
        char line[64];
        // Fixed width: each write covers the one before.
        const int n = snprintf(line, sizeof line, "%20" PRIu64 " %20" PRIu64 "\n", steps, frames);
        // A failed or short write closes the file and ends reporting for this run; the game itself
        // goes on.
        if (n > 0 && pwrite(m_fd, line, static_cast<size_t>(n), 0) != n) {
            close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

// Drops the window pointer first, as it may point at the window destroyed next. Runs before a new
// Game sets up its platform and again at process exit.
void deletePlatform() {
    s_window = nullptr;
    s_ownWindow.reset();
    s_input.reset();
}

} // namespace

uint64_t MonotonicClock::getTicks() {
    // One tick is 100 ns, counted from the process start: one millisecond is 10,000 ticks.
    return (monotonicNanoseconds() - processStart()) / 100;
}

void MonotonicClock::sleep(int milliseconds) {
    // 1500 ms becomes 1 s and 500,000,000 ns, as tv_nsec must stay below one second.
    timespec t{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep writes the time left into t, so the next call
    // waits only for the rest.
    while (nanosleep(&t, &t) != 0) {}
}

MonotonicClock& MonotonicClock::instance() {
    static MonotonicClock clock;
    return clock;
}

Game* Game::create(int width, int height, int bitsPerPixel, bool fullscreen, int updatesPerSecond,
                   int antialiasSamples) {
    if (s_instance) {
        base::print("Warning: A game instance already exists.\n");
    } else {
        // The constructor registers the object in s_instance, which is why the result of new is
        // not kept here.
        new Game(width, height, bitsPerPixel, fullscreen, antialiasSamples);
    }
    // Set after construction because setUp() zeroes the rate. With an existing game only the rate
    // changes; the other arguments are ignored.
    s_instance->m_updateRate = updatesPerSecond;
    return s_instance;
}

Game* Game::create(Window* window, Clock* clock, int updatesPerSecond) {
    if (s_instance) {
        base::print("Warning: A game instance already exists.\n");
    } else {
        new Game(window, clock);
    }
    s_instance->m_updateRate = updatesPerSecond;
    return s_instance;
}

// A second Game returns before setUp() and has no state manager, which canRun() later refuses.
Game::Game(int width, int height, int bitsPerPixel, bool fullscreen, int antialiasSamples) {
    if (s_instance) {
        base::print("Warning: Cant have more than one Game instance\n");
        return;
    }
    s_instance = this;
    // A game made after an earlier one was destroyed replaces that one's window and input.
    deletePlatform();
    Window* window =
        Window::createPlatformWindow(width, height, fullscreen, bitsPerPixel, 24, antialiasSamples);
    s_ownWindow.reset(window);
    s_window = window;
    window->centre();
    // Without a created window there is no context to make current. The game is still set up, and
    // canRun() checks the window when run() is called.
    if (window->create()) {
        window->makeCurrent();
        window->initGL();
    }
    setUp(window, &MonotonicClock::instance());
    // Tells the destructor to leave the window and the input alone.
    m_ownsPlatform = true;
    // Registered once however many games are made, since deletePlatform() frees whatever the
    // variables hold at exit.
    if (!s_exitHandlerSet) {
        s_exitHandlerSet = true;
        atexit(deletePlatform);
    }
}

Game::Game(Window* window, Clock* clock) {
    if (s_instance) {
        base::print("Warning: Cant have more than one Game instance\n");
        return;
    }
    s_instance = this;
    deletePlatform();
    s_window = window;
    setUp(window, clock);
}

// The state manager has to exist before the delegates are bound, because both callbacks use it
// without a check.
void Game::setUp(Window* window, Clock* clock) {
    m_clock = clock;
    m_states = std::make_unique<StateManager>();
    s_input = std::make_unique<Input>(window);
    m_updateRate = 0;
    m_window = window;
    FrameBuffer::setScreenSize(window->getWidth(), window->getHeight());
    window->resizeDelegate.bind(this, &Game::windowResized);
    window->focusDelegate.bind(this, &Game::windowFocusChanged);
}

void Game::windowResized(const Point& size) {
    FrameBuffer::setScreenSize(size.x, size.y);
    m_states->resized(size);
}

void Game::windowFocusChanged(bool focused) {
    m_states->focusChanged(focused);
}

// The delegates go first so that no window event can reach the destroyed state manager. s_instance
// is still set while the states are torn down, so their destructors can use the static getters. A
// Game that was refused at construction leaves the active one's globals untouched.
Game::~Game() {
    // A borrowed window may outlive the game.
    if (m_window) {
        m_window->resizeDelegate.clear();
        m_window->focusDelegate.clear();
    }
    m_states.reset();
    if (s_instance != this) return;
    s_instance = nullptr;
    // A borrowed window stays with its owner; the game's own live until process exit.
    if (!m_ownsPlatform) {
        s_input.reset();
        s_window = nullptr;
    }
}

Game* Game::getInstance() {
    return s_instance;
}
Window* Game::getWindow() {
    return s_window;
}

void Game::setState(GameState* state) {
    if (m_states) m_states->setNext(state);
}

// Only clears the next state; run() returns when its loop condition finds no state left.
void Game::quit() {
    if (s_instance && s_instance->m_states) s_instance->m_states->clearNext();
}

bool Game::canRun() const {
    if (!m_states) {
        base::print("Error: This game object was never set up and cannot run\n");
        return false;
    }
    if (!s_window || !s_window->isOpen()) {
        base::print("Error: The game window is not open\n");
        return false;
    }
    if (s_window->usesGL() && !s_window->isGLReady()) {
        base::print("Error: The OpenGL context or its entry points are missing\n");
        return false;
    }
    return true;
}

// A positive update rate selects fixed steps; zero or less runs one update per frame with measured
// time.
void Game::run() {
    if (!canRun()) {
        base::flushOutput();
        return;
    }
    if (s_window->usesGL()) {
        setDefaultGLState();
        checkGLErrors();
    }
    if (m_updateRate > 0)
        runFixed();
    else
        runFree();
}

// Both loops call this just before the states update, so an update sees the events that have
// arrived so far. A close request acts like quit().
void Game::pump() {
    s_input->update();
    if (s_window->processEvents(*s_input) == Window::CLOSE_REQUESTED) m_states->clearNext();
}

// Collects elapsed ticks and spends them in equal steps, then draws once. At 10,000,000 ticks per
// second and a rate of 60, a step is 166,666 ticks.
void Game::runFixed() {
    const int rate = m_updateRate;
    const uint64_t freq = m_clock->getFrequency();
    // A counter slower than the update rate still needs a step of one tick.
    const uint64_t step = freq / static_cast<uint64_t>(rate) > 0 ? freq / static_cast<uint64_t>(rate) : 1;
    // After a long stall at most six updates run before the next draw; the time beyond that is
    // dropped, so slow updates cannot pile up more and more work.
    const uint64_t cap = 6 * step;
    const float minimum = 1.0f / static_cast<float>(rate);
    m_frameTime = minimum;
    m_totalTime = 0;
    uint64_t accumulator = 0;
    uint64_t last = m_clock->getTicks();
    uint64_t lastSwapEnd = last;
    ProgressFile progress;
    uint64_t steps = 0, frames = 0;
    while (m_states->getCurrent() || m_states->getNext()) {
        const uint64_t now = m_clock->getTicks();
        accumulator += now - last;
        last = now;
        // The elapsed time is already in the accumulator, so sleeping here loses none of it.
        if (accumulator < step) {
            m_clock->sleep(1);
            continue;
        }
        m_idleTicks = ticksBetween(lastSwapEnd, now);
        if (accumulator > cap) accumulator = cap;
        uint64_t stepStart = now;
        while (accumulator >= step) {
            m_stepTicks = static_cast<int32_t>(step);
            accumulator -= step;
            // Game time advances by exactly one step per update, whatever the clock measured.
            m_totalTime += minimum;
            pump();
            m_states->update();
            ++steps;
            const uint64_t t = m_clock->getTicks();
            // Covers the events and the update of one step, so after several steps the value is
            // that of the last one.
            m_updateTicks = ticksBetween(stepStart, t);
            stepStart = t;
        }
        clearWindow();
        m_states->draw();
        s_window->swapBuffers();
        const uint64_t end = m_clock->getTicks();
        lastSwapEnd = end;
        progress.frameDrawn(steps, ++frames);
        // Runs from the start of the first step to the end of the swap and leaves out the waiting
        // before it, which is in m_idleTicks.
        m_frameTicks = ticksBetween(now, end);
        m_drawTicks = ticksBetween(stepStart, end);
        const float measured = static_cast<float>(m_frameTicks) / static_cast<float>(freq);
        // The reported frame time never falls below one step, and updates see the value of the
        // frame before.
        m_frameTime = measured > minimum ? measured : minimum;
    }
}

// Each pass does one update and one draw, and the time step is the distance between the starts of
// two passes. The first pass therefore sees a step close to zero.
void Game::runFree() {
    const uint64_t freq = m_clock->getFrequency();
    m_totalTime = 0;
    uint64_t previous = m_clock->getTicks();
    uint64_t lastSwapEnd = previous;
    ProgressFile progress;
    uint64_t frames = 0;
    while (m_states->getCurrent() || m_states->getNext()) {
        const uint64_t now = m_clock->getTicks();
        const int32_t delta = ticksBetween(previous, now);
        m_stepTicks = delta;
        pump();
        const uint64_t t1 = m_clock->getTicks();
        // Measured after pump(), so event handling counts as idle time here, unlike in runFixed().
        m_idleTicks = ticksBetween(lastSwapEnd, t1);
        m_frameTicks = delta;
        m_frameTime = static_cast<float>(delta) / static_cast<float>(freq);
        m_totalTime += m_frameTime;
        m_states->update();
        const uint64_t t2 = m_clock->getTicks();
        m_updateTicks = ticksBetween(t1, t2);
        clearWindow();
        m_states->draw();
        s_window->swapBuffers();
        const uint64_t t3 = m_clock->getTicks();
        ++frames;
        // One update per frame makes both counts equal.
        progress.frameDrawn(frames, frames);
        m_drawTicks = ticksBetween(t2, t3);
        lastSwapEnd = t3;
        previous = now;
    }
}

Point Game::getSize() {
    return s_window->getSize();
}
int Game::getWidth() {
    return s_window->getWidth();
}
int Game::getHeight() {
    return s_window->getHeight();
}
Input* Game::getInput() {
    // Ownership stays here: creating another Game replaces the object, so the pointer must not be
    // kept across that.
    return s_input.get();
}
float Game::getFrameTime() {
    return s_instance->m_frameTime;
}
float Game::getTime() {
    return s_instance->m_totalTime;
}

// All four are in clock ticks. Divide by getTickFrequency() for seconds: 50,000 ticks at
// 10,000,000 per second are 5 ms.
void Game::getFrameTimes(int& frame, int& idle, int& update, int& draw) {
    frame = s_instance->m_frameTicks;
    idle = s_instance->m_idleTicks;
    update = s_instance->m_updateTicks;
    draw = s_instance->m_drawTicks;
}

uint64_t Game::getTicks() {
    // Falls back to the process clock, so times can be read before a game exists and after it is
    // gone.
    Clock* clock = s_instance && s_instance->m_clock ? s_instance->m_clock : &MonotonicClock::instance();
    return clock->getTicks();
}

uint64_t Game::getTickFrequency() {
    Clock* clock = s_instance && s_instance->m_clock ? s_instance->m_clock : &MonotonicClock::instance();
    return clock->getFrequency();
}

bool Game::isKeyDown(int key) {
    return s_input->isKeyDown(key);
}
bool Game::wasKeyPressed(int key) {
    return s_input->wasKeyPressed(key);
}
int Game::getMouseButtons() {
    return s_input->getMouse().held;
}

int Game::getMouse(int& x, int& y) {
    const Mouse& m = s_input->getMouse();
    x = m.x;
    y = m.y;
    return m.held;
}

int Game::getMouse(int* x, int* y) {
    const Mouse& m = s_input->getMouse();
    if (x) *x = m.x;
    if (y) *y = m.y;
    return m.held;
}

int Game::getMousePressed() {
    return s_input->getMouse().pressed;
}
Point Game::warpMouse(int x, int y) {
    return s_input->warpMouse(x, y);
}
float Game::getMouseWheel() {
    return s_input->getMouse().wheel;
}
int Game::getLastKey() {
    return s_input->getLastKey();
}

uint16_t Game::getLastChar() {
    // Keeps the low byte and extends its sign: 0x41 stays 0x0041, while 0xE9 becomes 0xFFE9.
    return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(s_input->getLastChar())));
}

} // namespace base
