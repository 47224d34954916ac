// Runs an empty state in a real window at 60 updates per second for a few seconds and prints
// the updates per second held and the CPU time used per wall-clock second.
// Usage: bench_mainloop [seconds]   (needs an X display; scripts/bench provides Xvfb)

#include <base/game.h>
#include <base/gamestate.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class EmptyState : public base::GameState {
public:
    explicit EmptyState(double seconds) : m_seconds(seconds) {}
    void update() override {
        if (m_updates++ == 0) {
            m_wallStart = now(CLOCK_MONOTONIC);
            m_cpuStart = now(CLOCK_PROCESS_CPUTIME_ID);
        }
        if (now(CLOCK_MONOTONIC) - m_wallStart >= m_seconds) {
            m_wall = now(CLOCK_MONOTONIC) - m_wallStart;
            m_cpu = now(CLOCK_PROCESS_CPUTIME_ID) - m_cpuStart;
            base::Game::quit();
        }
    }
    void draw() override {}

    double m_seconds, m_wallStart = 0, m_cpuStart = 0, m_wall = 0, m_cpu = 0;
    long m_updates = 0;
};

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 && argv[1][0] != '-' ? atof(argv[1]) : 3.0;
    base::Game* game = base::Game::create(1280, 1024, 32, false, 60, 0);
    auto* state = new EmptyState(seconds);
    game->setState(state);
    game->run();
    if (state->m_wall <= 0) {
        printf("Error: the main loop did not run\n");
        return 1;
    }
    const double ups = static_cast<double>(state->m_updates - 1) / state->m_wall;
    printf("Main loop, empty state, target 60 updates/s over %.1f s:\n", state->m_wall);
    printf("  updates per second: %.2f\n", ups);
    printf("  CPU time per wall second: %.2f%% of one core\n", 100.0 * state->m_cpu / state->m_wall);
    delete game;
    return 0;
}
