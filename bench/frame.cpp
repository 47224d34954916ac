// The shipped start view as the program draws it on software GL: frames a second, CPU time a
// frame, draw calls, state changes, uniform uploads, pixels per pass and heap system calls a
// frame, with the foliage shown and hidden; where a frame's time goes (the draw calls, the
// wait for the rasteriser, the swap) and the rasteriser threads' CPU in each; the share of
// the frame's CPU spent outside the GL driver on the main thread (our own code, at most); and
// game time against real time while the player walks. Run from the repository root (data/ is
// read from the working directory).
//
//   bench_frame [--frames=N] [--walk=SECONDS]
//       one round in this process: the figures, then a line "round: key=value ..."
//   bench_frame --compare=OTHER_BINARY [--compare-dir=DIR] [--rounds=N] [--cores=LIST] ...
//       N rounds of this program and of OTHER (a build of an earlier commit, run in DIR),
//       alternated, each a child pinned to the cores (default 0-3) with LP_NUM_THREADS=4;
//       prints each figure's range for both and the ratios.
//   bench_frame --picture=FILE [--hidden-picture=FILE] ...
//       also writes the settled frame with the foliage shown to FILE (binary PPM), and with
//       --hidden-picture the next one with it hidden, for comparing the pictures of two builds.
//   valgrind --tool=callgrind --instr-atstart=no bench_frame --instructions
//       counts only 3 settled frames with the foliage shown, then 3 hidden (one dump each), and
//       ends: instruction counts that do not depend on the machine's load (best with
//       LP_NUM_THREADS=0).
//
// Draw calls and state changes are counted by wrapping the GL entry points the engine calls;
// heap system calls (brk, anonymous mmap, munmap, mprotect, madvise) by a system call filter,
// installed before any thread starts, that hands each to a counting thread outside it. With
// BENCH_LOG_HEAP set in the environment, each heap system call of the timed frames is also
// printed on stderr with its thread and arguments.

#include "results.h"

#include <game/character.h>
#include <game/foliage.h>
#include <game/level.h>
#include <game/startgame.h>

#include <audio/audio.h>
#include <base/game.h>
#include <base/gamestate.h>
#include <base/input.h>
#include <base/opengl.h>
#include <base/scene.h>
#include <base/statemanager.h>
#include <base/window.h>

#include <GL/glx.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
// Without the header the program still builds, and --instructions then prints an error instead of
// counting.
#define BENCH_CALLGRIND 1
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

// These lines share stdout with the figures. That does not disturb a comparison, since runChild
// takes the last line that starts with "round:".
void audio::log(const char* message) {
    printf("Audio: %s\n", message);
}

namespace {

// ---- Heap system calls -------------------------------------------------------------------

std::atomic<long> heapCalls{0};
// -1 while the filter is being installed, -2 when it cannot be had, otherwise the descriptor on
// which the kernel reports held calls. installHeapCounter writes it and the supervisor thread
// waits for it.
std::atomic<int> listener{-1};
// Set just around the timed frames in BM_Frame, so calls made while loading and settling are
// counted but not printed.
std::atomic<bool> logHeap{false};

// Outside the filter (started before it): counts each call the filter holds and lets it go on.
void superviseHeapCalls() {
    while (listener.load() == -1) usleep(1000);
    // The wait ends on either outcome; with -2 there is nothing to supervise and the thread
    // returns.
    const int fd = listener.load();
    if (fd < 0) return;
    for (;;) {
        seccomp_notif request{};
        if (ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
            // ENOENT means the held thread was interrupted or ended before its request could be
            // fetched, so there is nothing to answer. Other errors end the supervision.
            if (errno == EINTR || errno == ENOENT) continue;
            return;
        }
        seccomp_notif_resp response{};
        response.id = request.id;
        // The kernel then carries out the call as if it had not been held. The calling thread
        // stays blocked until the answer below is sent, so every request received here needs one,
        // matched by its id.
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        heapCalls.fetch_add(1, std::memory_order_relaxed);
        if (logHeap.load()) {
            char path[64], name[32] = "?";
            // The pid in a request is a thread id, so the name is found under this process's own
            // tasks. It stays "?" if the file cannot be opened.
            snprintf(path, sizeof path, "/proc/self/task/%u/comm", request.pid);
            if (FILE* f = fopen(path, "r")) {
                if (!fgets(name, sizeof name, f)) name[0] = 0;
                fclose(f);
            }
            name[strcspn(name, "\n")] = 0;
            fprintf(stderr, "heap call: thread %u (%s), call %d (%llx, %llu, %llx)\n", request.pid, name,
                    request.data.nr, static_cast<unsigned long long>(request.data.args[0]),
                    static_cast<unsigned long long>(request.data.args[1]),
                    static_cast<unsigned long long>(request.data.args[2]));
        }
        ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
}

// Holds brk, anonymous mmap, munmap, mprotect and madvise of this thread and every thread it
// starts for the supervisor, which counts them. False where that cannot be done.
bool installHeapCounter() {
    // Has to start before the filter goes in. Threads inherit the filter of the thread that makes
    // them, so a later supervisor would have its own allocations held with nobody left to answer
    // them. Call this function once: detaching the same thread again throws.
    static std::thread supervisor(superviseHeapCalls);
    supervisor.detach();
#if defined(__x86_64__)
    // A filter loads 32-bit words, while the arguments are 64 bits wide. The flags of mmap are
    // argument 3, and on little-endian x86-64 their low half comes first: 16 + 8 * 3 = byte 40.
    const unsigned flagsLow = static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * 3);
    // Jump distances count from the following instruction, and the last two entries are the
    // verdicts: notify at index 10, allow at index 11. brk at index 3 jumps 6, to 4 + 6 = 10; a
    // foreign architecture at index 1 jumps 9, to 2 + 9 = 11. mmap falls through to the flag test,
    // which lets file mappings pass. Adding or removing an entry means recounting the distances
    // across it.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 9),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_brk, 6, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_munmap, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mprotect, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_madvise, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_mmap, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsLow),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, MAP_ANONYMOUS, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // The kernel demands this of an unprivileged process before it accepts a filter. It cannot be
    // undone, and child processes inherit it.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        // Also releases the supervisor, which would otherwise poll for ever.
        listener.store(-2);
        return false;
    }
    // With the new-listener flag a successful call returns the descriptor for the supervisor. The
    // filter covers this thread and those it starts from now on, not threads that already run, so
    // runRound calls this before it starts the game.
    const long fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
    listener.store(fd >= 0 ? static_cast<int>(fd) : -2);
    return fd >= 0;
#else
    // The filter above is written for x86-64 numbers and layout, so elsewhere the heap figures
    // stay 0 and runRound says they are not counted.
    listener.store(-2);
    return false;
#endif
}

// ---- GL calls ----------------------------------------------------------------------------

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What one pass (the draws between two frame buffer changes) did.
struct Pass {
    unsigned frameBuffer = 0;
    // A width of 0 means the size is not known yet; countDraw reads it from the viewport at the
    // first draw of the pass.
    int width = 0, height = 0;
    long draws = 0, states = 0, uniforms = 0;
    // Filled from GL queries after the frame has ended. They stay 0 where the driver lacks the
    // query.
    double samples = 0, fragments = 0, primitives = 0;
};

// The totals run on in frames that are not timed too. countFrames clears the whole struct before
// each frame it measures.
struct Counts {
    long draws = 0, states = 0, uniforms = 0;
    double driverSeconds = 0; // main-thread CPU inside draws, clears, finish and swap
    std::vector<Pass> passes;
};

// Written by the GL wrappers without a lock, so the figures hold as long as GL is called from one
// thread.
Counts counts;
bool timingCalls = false; // driver time and passes only in the counted frames
// Set by wrapEntryPoints when all four query functions were found. Without them passes are still
// recorded, but with no pixel figures.
bool queriesReady = false;
PFNGLGENQUERIESPROC genQueries = nullptr;
PFNGLBEGINQUERYPROC beginQuery = nullptr;
PFNGLENDQUERYPROC endQuery = nullptr;
PFNGLGETQUERYOBJECTUI64VPROC getQuery64 = nullptr;
constexpr GLenum QUERY_TARGETS[3] = {GL_SAMPLES_PASSED, 0x82F4 /* fragment shader invocations */,
                                     0x82EF /* primitives submitted */};
// 1 or 3: the second and third targets need the pipeline statistics extension, for which
// wrapEntryPoints looks.
int queryTargets = 1;
// queries[p] belongs to counts.passes[p]. Both are cleared together and grow together in
// beginPass, and countFrames relies on the equal indices.
std::vector<std::array<GLuint, 3>> queries; // one set per pass of the counted frame
// GL allows one running query per target, so the queries of a pass have to end before the next
// pass begins its own.
bool queryOpen = false;

// Finds the next definition of the name after this program's, which is the GL library's. Calling
// the name directly from its wrapper would call the wrapper again. The callers keep the result in
// a static, so the lookup happens once per function.
template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Changes made before the first pass of a frame go into the total alone, so the rows of the pass
// table can add up to less than the frame's figure.
void countState() {
    ++counts.states;
    if (timingCalls && !counts.passes.empty()) ++counts.passes.back().states;
}

void countUniform() {
    ++counts.uniforms;
    if (timingCalls && !counts.passes.empty()) ++counts.passes.back().uniforms;
}

void closeQueries() {
    if (!queryOpen) return;
    for (int k = 0; k < queryTargets; ++k) endQuery(QUERY_TARGETS[k]);
    queryOpen = false;
}

void beginPass(unsigned frameBuffer) {
    if (!timingCalls) return;
    // Binding the same frame buffer again continues its pass. Binds of 5, 5, 0 make two passes,
    // while 5, 0, 5 make three, since just the last pass is compared.
    if (!counts.passes.empty() && counts.passes.back().frameBuffer == frameBuffer) return;
    closeQueries();
    counts.passes.push_back(Pass{});
    counts.passes.back().frameBuffer = frameBuffer;
    // The pass is recorded by now, so draws and state changes are still sorted by frame buffer
    // when there are no queries.
    if (!queriesReady) return;
    std::array<GLuint, 3> ids{};
    genQueries(queryTargets, ids.data());
    for (int k = 0; k < queryTargets; ++k) beginQuery(QUERY_TARGETS[k], ids[k]);
    queries.push_back(ids);
    queryOpen = true;
}

// Measures the CPU time of the calling thread, not elapsed time: time the thread sleeps in the
// driver, waiting for other threads, is not added to driverSeconds.
template <typename Call>
void timed(Call call) {
    if (!timingCalls) {
        call();
        return;
    }
    const double t0 = threadSeconds();
    call();
    counts.driverSeconds += threadSeconds() - t0;
}

void countDraw() {
    ++counts.draws;
    if (!timingCalls) return;
    // A frame that draws before it binds a frame buffer has no pass yet; those draws are put under
    // frame buffer 0.
    if (counts.passes.empty()) beginPass(0);
    Pass& pass = counts.passes.back();
    ++pass.draws;
    // Read at the first draw and not at the bind, because the viewport may be set between the two.
    if (pass.width == 0) {
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        pass.width = viewport[2];
        pass.height = viewport[3];
    }
}

} // namespace

// The GL 1.1 calls the engine links directly, counted on their way to the driver.
extern "C" {
// A definition in the program is found before the one in the shared GL library, so calls linked by
// name arrive here and are passed on. The signature has to match the real one exactly.
void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    static auto next = real<void (*)(GLenum, GLsizei, GLenum, const void*)>("glDrawElements");
    countDraw();
    timed([&] { next(mode, count, type, indices); });
}
void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    static auto next = real<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
    countDraw();
    timed([&] { next(mode, first, count); });
}
// Timed as driver work, but neither a draw call nor a state change in the counts.
void glClear(GLbitfield mask) {
    static auto next = real<void (*)(GLbitfield)>("glClear");
    timed([&] { next(mask); });
}
// The calls to glFinish in frame() and writePicture come through here as well, so the CPU spent in
// the wait at the end of a counted frame is charged to the driver.
void glFinish() {
    static auto next = real<void (*)()>("glFinish");
    timed([&] { next(); });
}
void glXSwapBuffers(Display* display, GLXDrawable drawable) {
    static auto next = real<void (*)(Display*, GLXDrawable)>("glXSwapBuffers");
    timed([&] { next(display, drawable); });
}
// Counts the call but does not time it. The driver's CPU in state changes therefore stays in our
// own share, which is why that share is given as an upper limit.
#define BENCH_STATE_CALL(name, params, args)                                                                 \
    void name params {                                                                                       \
        static auto next = real<void(*) params>(#name);                                                      \
        countState();                                                                                        \
        next args;                                                                                           \
    }
BENCH_STATE_CALL(glBindTexture, (GLenum target, GLuint texture), (target, texture))
BENCH_STATE_CALL(glEnable, (GLenum cap), (cap))
BENCH_STATE_CALL(glDisable, (GLenum cap), (cap))
BENCH_STATE_CALL(glBlendFunc, (GLenum s, GLenum d), (s, d))
BENCH_STATE_CALL(glDepthMask, (GLboolean flag), (flag))
BENCH_STATE_CALL(glDepthFunc, (GLenum func), (func))
BENCH_STATE_CALL(glCullFace, (GLenum mode), (mode))
BENCH_STATE_CALL(glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))
BENCH_STATE_CALL(glPolygonMode, (GLenum face, GLenum mode), (face, mode))
BENCH_STATE_CALL(glPolygonOffset, (GLfloat factor, GLfloat units), (factor, units))
#undef BENCH_STATE_CALL
}

namespace {

// The engine's own entry points, fetched at start-up, wrapped the same way.
void wrapEntryPoints() {
// Swaps a function pointer of the engine for a lambda that counts and then calls the old pointer.
// The old pointer is a static because a lambda with captures would not convert to a plain function
// pointer. A pointer that is null stays null. This has to run after the pointers have been
// fetched, or there would be nothing to wrap.
#define BENCH_WRAP(name, kind, params, args)                                                                 \
    {                                                                                                        \
        static decltype(base_##name) next = base_##name;                                                     \
        if (next)                                                                                            \
            base_##name = [] params {                                                                        \
                kind();                                                                                      \
                next args;                                                                                   \
            };                                                                                               \
    }
    // Entry points neither in this list nor wrapped elsewhere in this file go uncounted. A new
    // state or uniform call in the engine needs a line here to show up in the figures.
    BENCH_WRAP(glUseProgram, countState, (GLuint p), (p))
    BENCH_WRAP(glBindVertexArray, countState, (GLuint a), (a))
    BENCH_WRAP(glBindBuffer, countState, (GLenum t, GLuint b), (t, b))
    BENCH_WRAP(glActiveTextureARB, countState, (GLenum t), (t))
    BENCH_WRAP(glBlendFuncSeparate, countState, (GLenum a, GLenum b, GLenum c, GLenum d), (a, b, c, d))
    BENCH_WRAP(glUniform1iv, countUniform, (GLint l, GLsizei n, const GLint* v), (l, n, v))
    BENCH_WRAP(glUniform2iv, countUniform, (GLint l, GLsizei n, const GLint* v), (l, n, v))
    BENCH_WRAP(glUniform3iv, countUniform, (GLint l, GLsizei n, const GLint* v), (l, n, v))
    BENCH_WRAP(glUniform4iv, countUniform, (GLint l, GLsizei n, const GLint* v), (l, n, v))
    BENCH_WRAP(glUniform1fv, countUniform, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))
    BENCH_WRAP(glUniform2fv, countUniform, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))
    BENCH_WRAP(glUniform3fv, countUniform, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))
    BENCH_WRAP(glUniform4fv, countUniform, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))
    BENCH_WRAP(glUniformMatrix3fv, countUniform, (GLint l, GLsizei n, GLboolean t, const GLfloat* v),
               (l, n, t, v))
    BENCH_WRAP(glUniformMatrix4fv, countUniform, (GLint l, GLsizei n, GLboolean t, const GLfloat* v),
               (l, n, t, v))
#undef BENCH_WRAP
    static decltype(base_glBindFramebuffer) bindFrameBuffer = base_glBindFramebuffer;
    if (bindFrameBuffer)
        base_glBindFramebuffer = [](GLenum target, GLuint frameBuffer) {
            // Counted before the pass changes, so the bind is booked on the pass it ends and not
            // on the one it begins.
            countState();
            bindFrameBuffer(target, frameBuffer);
            // Binding for reading alone does not change where draws go, so it begins no pass. The
            // check follows the real bind, so the new queries start with the new target in place.
            if (target != GL_READ_FRAMEBUFFER) beginPass(frameBuffer);
        };
    static decltype(base_glDrawElementsInstanced) drawInstanced = base_glDrawElementsInstanced;
    if (drawInstanced)
        base_glDrawElementsInstanced = [](GLenum m, GLsizei c, GLenum t, const void* i, GLsizei n) {
            // One call counts as one draw, whatever the number of instances.
            countDraw();
            timed([&] { drawInstanced(m, c, t, i, n); });
        };
    static decltype(base_glDrawArraysInstanced) drawArraysInstanced = base_glDrawArraysInstanced;
    if (drawArraysInstanced)
        base_glDrawArraysInstanced = [](GLenum m, GLint f, GLsizei c, GLsizei n) {
            countDraw();
            timed([&] { drawArraysInstanced(m, f, c, n); });
        };

    auto proc = [](const char* name) { return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)); };
    genQueries = reinterpret_cast<PFNGLGENQUERIESPROC>(proc("glGenQueries"));
    beginQuery = reinterpret_cast<PFNGLBEGINQUERYPROC>(proc("glBeginQuery"));
    endQuery = reinterpret_cast<PFNGLENDQUERYPROC>(proc("glEndQuery"));
    getQuery64 = reinterpret_cast<PFNGLGETQUERYOBJECTUI64VPROC>(proc("glGetQueryObjectui64v"));
    // These four are called straight through their own pointers, so the queries add nothing to the
    // counted calls.
    queriesReady = genQueries && beginQuery && endQuery && getQuery64;
    const char* extensions = nullptr;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    auto getStringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(proc("glGetStringi"));
    // Extension names are fetched one by one. If glGetStringi is missing the loop does not run,
    // and queryTargets stays at 1.
    for (GLint i = 0; getStringi && i < count; ++i) {
        extensions = reinterpret_cast<const char*>(getStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (extensions && strcmp(extensions, "GL_ARB_pipeline_statistics_query") == 0) queryTargets = 3;
    }
}

// ---- The game ----------------------------------------------------------------------------

constexpr int SCAN_W = 0x11;
script::Value scriptRoot;
// Set by runRound after startGame and deleted there. states(), current() and whatever builds on
// them need it to be set.
base::Game* game = nullptr;
bool heapCounted = false;

base::StateManager* states() {
    return game->getStateManager();
}

Level* current() {
    // Not checked: the running state has to be a Level. A null state comes through as null, which
    // runRound tests before it goes on.
    return static_cast<Level*>(states()->getCurrent());
}

// CPU seconds the driver's rasteriser threads (named "llvmpipe-N") have run, from their
// scheduler statistics, read without allocating; 0 without them.
double rasteriserSeconds() {
    static std::vector<int> files;
    // The threads are looked up on the first call and their files stay open, so later calls cost
    // one read per thread. Rasteriser threads started after that first call would be missed, so it
    // has to come once the driver is running.
    static bool found = false;
    if (!found) {
        found = true;
        if (DIR* dir = opendir("/proc/self/task")) {
            while (const dirent* e = readdir(dir)) {
                if (e->d_name[0] == '.') continue;
                const std::string task = std::string("/proc/self/task/") + e->d_name;
                char name[32] = {};
                const int comm = open((task + "/comm").c_str(), O_RDONLY);
                if (comm < 0) continue;
                if (read(comm, name, sizeof name - 1) > 0 && strncmp(name, "llvmpipe", 8) == 0) {
                    const int stat = open((task + "/schedstat").c_str(), O_RDONLY);
                    if (stat >= 0) files.push_back(stat);
                }
                close(comm);
            }
            closedir(dir);
        }
    }
    double total = 0;
    for (const int fd : files) {
        char text[64] = {};
        // Reading at offset 0 fetches fresh figures from the open file each time. The first number
        // is the thread's run time in nanoseconds and strtod stops at the space after it:
        // "2500000000 ..." adds 2.5 s.
        if (pread(fd, text, sizeof text - 1, 0) > 0) total += strtod(text, nullptr) * 1e-9;
    }
    return total;
}

// Where a frame's time goes: the game's update, the draw calls, the wait for the rasteriser
// in glFinish and the swap (seconds), and the rasteriser threads' CPU while the calls are made
// and while they are waited for.
struct FramePhases {
    // frame() fills these by position, so a new or moved field needs the same change in its
    // push_back.
    double update = 0, calls = 0, wait = 0, swap = 0, rasterDuringCalls = 0, rasterDuringWait = 0;
};
// Points at a local vector of BM_Frame during its timed loop and is null otherwise. Frames run
// while it is null skip the rasteriser statistics.
std::vector<FramePhases>* framePhases = nullptr; // appended to by frame() when set

// One step of the main loop and its frame, finished on the GPU.
void frame() {
    const double t0 = seconds(CLOCK_MONOTONIC);
    base::Game::getInput()->update();
    base::Game::getWindow()->processEvents(*base::Game::getInput());
    states()->update();
    const double t1 = seconds(CLOCK_MONOTONIC), r1 = framePhases ? rasteriserSeconds() : 0;
    states()->draw();
    const double t2 = seconds(CLOCK_MONOTONIC), r2 = framePhases ? rasteriserSeconds() : 0;
    // Separates issuing the calls from waiting for their result. As the frame is finished here,
    // the swap time after it holds no rendering left over from the draws.
    glFinish();
    const double t3 = seconds(CLOCK_MONOTONIC), r3 = framePhases ? rasteriserSeconds() : 0;
    base::Game::getWindow()->swapBuffers();
    // The time since t3 is the swap. Rasteriser CPU is taken between t1 and t2 for the calls and
    // between t2 and t3 for the wait; what the threads do during update and swap is left out.
    if (framePhases)
        framePhases->push_back({t1 - t0, t2 - t1, t3 - t2, seconds(CLOCK_MONOTONIC) - t3, r2 - r1, r3 - r2});
}

void showFoliage(bool shown) {
    // Does nothing in a level without foliage, in which case the shown and hidden figures describe
    // the same picture.
    if (TerrainFoliage* foliage = current()->getFoliage()) foliage->setVisible(shown);
}

// Every cell in range of the player built and no job left.
bool foliageSettled() {
    TerrainFoliage* foliage = current()->getFoliage();
    // No foliage counts as settled, so the caller's wait ends at once.
    if (!foliage) return true;
    // The quick test comes first. An empty job list is not enough by itself, since a cell in range
    // may be missing or not yet built, which the loop below finds.
    if (foliage->getJobCount() != 0) return false;
    // Without a player the cells around the origin are checked.
    const vec3 focus = current()->getPlayer() ? current()->getPlayer()->getPosition() : vec3();
    for (size_t i = 0; i < foliage->getLayerCount(); ++i) {
        FoliageLayer* layer = foliage->getLayer(i);
        std::vector<Point> keys;
        foliage->getCellsInRange(focus, layer->getCellSize(), layer->getRange(), keys);
        for (const Point& key : keys) {
            FoliageCell* cell = layer->getCell(key);
            if (!cell || cell->state.load() != CELL_BUILT) return false;
        }
    }
    return true;
}

struct FrameFigures {
    // The first three are means over the counted frames, while ownShare is the highest share seen
    // in one of them.
    double draws = 0, states = 0, uniforms = 0, ownShare = 0;
    std::vector<Pass> passes;
};

// Counts of a few frames; the passes of the last.
FrameFigures countFrames(int frames) {
    FrameFigures f;
    for (int i = 0; i < frames; ++i) {
        // Cleared before timingCalls goes on, so the first bind or draw of the frame opens pass 0
        // and its queries get index 0.
        counts = Counts{};
        queries.clear();
        timingCalls = true;
        const double thread0 = threadSeconds(), process0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        frame();
        // No bind follows the last pass to end its queries, and a query that is still running
        // cannot be read.
        closeQueries();
        const double thread = threadSeconds() - thread0,
                     process = seconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
        timingCalls = false;
        f.draws += static_cast<double>(counts.draws);
        f.states += static_cast<double>(counts.states);
        f.uniforms += static_cast<double>(counts.uniforms);
        // Main-thread CPU less the driver's part, over the CPU of the whole process. With 6 ms on
        // the thread, 5 ms of it in the driver and 50 ms in the process, the share is 1 / 50 = 2
        // %. The small floor keeps a zero reading from dividing by zero.
        f.ownShare = std::max(f.ownShare, (thread - counts.driverSeconds) / std::max(process, 1e-9));
        // Runs zero times when the queries are not available.
        for (size_t p = 0; p < queries.size() && p < counts.passes.size(); ++p)
            for (int k = 0; k < queryTargets; ++k) {
                GLuint64 value = 0;
                // Waits until the result is there. The clocks have been read and timing is off by
                // now, so the wait is in none of the figures.
                getQuery64(queries[p][static_cast<size_t>(k)], GL_QUERY_RESULT, &value);
                double& slot = k == 0 ? counts.passes[p].samples
                                      : (k == 1 ? counts.passes[p].fragments : counts.passes[p].primitives);
                slot = static_cast<double>(value);
            }
        f.passes = counts.passes;
    }
    const double n = std::max(frames, 1);
    f.draws /= n;
    f.states /= n;
    f.uniforms /= n;
    return f;
}

void printPasses(const char* label, const FrameFigures& f) {
    printf("  %s: %.0f draw calls, %.0f state changes, %.0f uniform uploads a frame; at most %.2f %% of "
           "the CPU in our own code\n",
           label, f.draws, f.states, f.uniforms, f.ownShare * 100);
    printf("    %-22s %6s %7s %9s %12s %12s %12s\n", "pass (frame buffer)", "draws", "states", "uniforms",
           "pixels", "fragments", "primitives");
    for (const Pass& p : f.passes) {
        char name[64];
        // A pass that was bound but drew nothing shows as 0x0, because its size is read at the
        // first draw.
        snprintf(name, sizeof name, "%u: %dx%d", p.frameBuffer, p.width, p.height);
        printf("    %-22s %6ld %7ld %9ld %12.0f %12.0f %12.0f\n", name, p.draws, p.states, p.uniforms,
               p.samples, p.fragments, p.primitives);
    }
}

// Foliage shown (1) or hidden (0).
void BM_Frame(benchmark::State& state) {
    showFoliage(state.range(0) != 0);
    // One frame outside the measurement, so the work of switching the foliage is not charged to
    // the first timed frame.
    frame();
    const long heap0 = heapCalls.load();
    const double process0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    logHeap = getenv("BENCH_LOG_HEAP") != nullptr;
    std::vector<FramePhases> phases;
    // Room for all frames up front, so that recording the phases does not itself cause heap calls
    // in the loop being measured.
    phases.reserve(static_cast<size_t>(state.max_iterations));
    framePhases = &phases;
    for (auto _ : state) frame();
    framePhases = nullptr;
    logHeap = false;
    // Median of one phase in milliseconds. The element at index size / 2 is taken, so 40 frames
    // give the 21st smallest and no mean of the middle two.
    auto median = [&](double FramePhases::*field) {
        std::vector<double> v;
        for (const FramePhases& p : phases) v.push_back(p.*field * 1000);
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["update_ms"] = median(&FramePhases::update);
    state.counters["calls_ms"] = median(&FramePhases::calls);
    state.counters["wait_ms"] = median(&FramePhases::wait);
    state.counters["swap_ms"] = median(&FramePhases::swap);
    state.counters["raster_calls_ms"] = median(&FramePhases::rasterDuringCalls);
    state.counters["raster_wait_ms"] = median(&FramePhases::rasterDuringWait);
    const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    // Counts the calls of all threads under the filter, not just those of the main thread. A value
    // of 0.05 over 40 frames means two calls.
    state.counters["heap_calls"] = static_cast<double>(heapCalls.load() - heap0) / n;
    state.counters["process_cpu_ms"] = (seconds(CLOCK_PROCESS_CPUTIME_ID) - process0) / n * 1000;
    // The foliage is shown again whichever case ran, as the later steps expect.
    showFoliage(true);
}

// Game time over real time while W is held, in the program's own main loop.
class WalkTimer : public base::GameStateComponent {
public:
    explicit WalkTimer(double seconds) : GameStateComponent(-100, 0), m_seconds(seconds) {}
    void update() override {
        const double now = seconds(CLOCK_MONOTONIC);
        // Both clocks start at the first update inside the running loop, so the time between
        // making the component and entering the loop does not lower the ratio.
        if (m_steps++ == 0) {
            m_wall0 = now;
            m_game0 = base::Game::getTime();
            base::Game::getInput()->keyEvent(SCAN_W, true);
        }
        // m_done keeps the end from being handled twice should another update come before the loop
        // stops.
        if (now - m_wall0 >= m_seconds && !m_done) {
            m_done = true;
            // Game seconds over real seconds: 4.9 s of game time in 5 s gives 0.98, so below 1 the
            // game runs slow.
            ratio = (base::Game::getTime() - m_game0) / (now - m_wall0);
            base::Game::getInput()->keyEvent(SCAN_W, false);
            states()->setNext(nullptr);
        }
    }
    void draw() override {}
    // Static, so that runRound can read it after the loop has ended without holding on to the
    // component.
    static inline double ratio = 0;

private:
    double m_seconds;
    double m_wall0 = 0, m_game0 = 0;
    long m_steps = 0;
    bool m_done = false;
};

struct Options {
    int frames = 40;
    double walk = 5;
    int rounds = 3;
    std::string compare, compareDir = ".", cores = "0-3", picture, hiddenPicture;
    bool instructions = false;
};

// Takes this program's own options out and moves the rest down in argv, where
// benchmark::Initialize later looks for its flags. From "--frames=10 --benchmark_filter=x" the
// second is left as argv[1] with argc 2. out never passes i, so no argument is overwritten before
// it is read.
Options parse(int& argc, char** argv) {
    Options o;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* key) -> const char* {
            const size_t n = strlen(key);
            // Gives the text after the key, or null when the argument is a different one. As the
            // keys end in "=", "--compare=" does not match "--compare-dir=".
            return a.compare(0, n, key) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--frames="))
            o.frames = std::max(1, atoi(v));
        else if (const char* v = value("--walk="))
            o.walk = std::max(0.5, atof(v));
        else if (const char* v = value("--rounds="))
            o.rounds = std::max(1, atoi(v));
        else if (const char* v = value("--compare="))
            o.compare = v;
        else if (const char* v = value("--compare-dir="))
            o.compareDir = v;
        else if (const char* v = value("--cores="))
            o.cores = v;
        else if (const char* v = value("--picture="))
            o.picture = v;
        else if (const char* v = value("--hidden-picture="))
            o.hiddenPicture = v;
        else if (a == "--instructions")
            o.instructions = true;
        else
            argv[out++] = argv[i];
    }
    argc = out;
    return o;
}

// The frame of the current state drawn again, read from the back buffer, top row first.
bool writePicture(const std::string& path) {
    const int w = base::Game::getWidth(), h = base::Game::getHeight();
    // Drawn anew because the content of the back buffer is undefined after a swap.
    states()->draw();
    glFinish();
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
    // Packs the rows without gaps. The default alignment of 4 would pad them: at a width of 1366 a
    // row has 4098 bytes but would take 4100, more than the buffer allows for.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    base::Game::getWindow()->swapBuffers();
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) {
        printf("Error: cannot write %s\n", path.c_str());
        return false;
    }
    fprintf(file, "P6\n%d %d\n255\n", w, h);
    const size_t row = static_cast<size_t>(w) * 3;
    bool written = true;
    // GL delivers the bottom row first and PPM wants the top one first, so the rows are written
    // from the end of the buffer.
    for (int y = h - 1; y >= 0 && written; --y)
        written = fwrite(pixels.data() + static_cast<size_t>(y) * row, 1, row, file) == row;
    // fclose stands first so that the file is closed even after a failed write. Its result counts
    // too, since buffered data may fail to reach the disk just then.
    written = fclose(file) == 0 && written;
    if (!written) printf("Error: cannot write %s\n", path.c_str());
    return written;
}

int runRound(int argc, char** argv, const Options& options) {
    // Before startGame, so that the threads the game and the driver start inherit the filter.
    heapCounted = installHeapCounter();
    const StartedGame started = startGame(scriptRoot);
    game = base::Game::getInstance();
    frame();
    if (!base::Game::getWindow() || !base::Game::getWindow()->isOpen() || !current()) {
        printf("Error: no window for the frame benchmark\n");
        return 1;
    }
    // Needs the running game: the engine's pointers have been fetched and a GL context exists to
    // ask for extensions.
    wrapEntryPoints();
    int settle = 0;
    // At most 2000 frames. After that the measurement goes ahead anyway, and the number of frames
    // is printed with the results.
    while (settle < 2000 && !foliageSettled()) {
        frame();
        ++settle;
    }
    for (int i = 0; i < 30; ++i) frame(); // sounds, shaders and caches settle
    if (!options.picture.empty() && !writePicture(options.picture)) return 1;
    if (!options.hiddenPicture.empty()) {
        showFoliage(false);
        frame();
        const bool written = writePicture(options.hiddenPicture);
        // The foliage is restored before the result is looked at, so the steps after this start
        // from the same state as without a picture.
        showFoliage(true);
        frame();
        if (!written) return 1;
    }
    if (options.instructions) {
#ifdef BENCH_CALLGRIND
        // Counting starts here, so loading and settling run without it and stay out of the totals.
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < 3; ++i) frame();
        CALLGRIND_DUMP_STATS_AT("3 frames, foliage shown");
        showFoliage(false);
        // The frame that follows the switch is run and then wiped by the zeroing below, so the
        // second dump holds three steady frames like the first.
        frame();
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < 3; ++i) frame();
        CALLGRIND_DUMP_STATS_AT("3 frames, foliage hidden");
        CALLGRIND_STOP_INSTRUMENTATION;
        showFoliage(true);
#else
        printf("Error: built without valgrind's callgrind header\n");
#endif
        delete game;
        return 0;
    }

    // Counting comes apart from the benchmark below, so that the queries and clock readings do not
    // slow the timed frames.
    const FrameFigures shown = countFrames(5);
    showFoliage(false);
    frame();
    const FrameFigures hidden = countFrames(5);
    showFoliage(true);
    frame();

    benchmark::Initialize(&argc, argv);
    bench::Results results;
    // A fixed number of iterations gives both cases the same load. It is also part of the
    // benchmark's name, which the lookup after the run has to rebuild.
    benchmark::RegisterBenchmark("BM_Frame", BM_Frame)
        ->ArgName("foliage")
        ->Arg(1)
        ->Arg(0)
        ->Iterations(options.frames)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks(&results);

    // Last: the walk ends the level and with it the loop.
    current()->addComponent(new WalkTimer(options.walk));
    game->run();

    printf("\nThe start view of data/map.xml in a %dx%d window (%d frames to settle the foliage):\n",
           base::Game::getWidth(), base::Game::getHeight(), settle);
    if (!heapCounted) printf("  (heap system calls are not counted on this machine)\n");
    printPasses("foliage shown", shown);
    printPasses("foliage hidden", hidden);
    std::map<std::string, double> figures;
    for (const bool foliage : {true, false}) {
        // Has to match the registration above, for instance "BM_Frame/foliage:1/iterations:40".
        const std::string name = std::string("BM_Frame/foliage:") + (foliage ? "1" : "0") +
                                 "/iterations:" + std::to_string(options.frames);
        const bench::Result* r = results.find(name);
        // A case that a benchmark filter left out has no result; its figures are then missing from
        // the "round:" line as well.
        if (!r) continue;
        const bench::Figures& f = r->typical();
        const std::string tag = foliage ? "shown" : "hidden";
        // The benchmark reports in milliseconds, so 25 ms a frame gives 40 frames a second.
        figures["fps_" + tag] = f.realTime > 0 ? 1000 / f.realTime : 0;
        figures["cpu_ms_" + tag] = f.counter("process_cpu_ms");
        figures["heap_" + tag] = f.counter("heap_calls");
        printf("  foliage %s: %.2f frames a second, %.1f ms CPU a frame (all threads), %.2f heap system "
               "calls a frame\n",
               tag.c_str(), figures["fps_" + tag], figures["cpu_ms_" + tag], figures["heap_" + tag]);
        printf(
            "    a frame (medians): update %.1f ms, draw calls %.1f ms, waiting for the rasteriser %.1f ms, "
            "swap %.1f ms; the rasteriser threads' CPU %.1f ms during the calls, %.1f ms during the wait\n",
            f.counter("update_ms"), f.counter("calls_ms"), f.counter("wait_ms"), f.counter("swap_ms"),
            f.counter("raster_calls_ms"), f.counter("raster_wait_ms"));
    }
    printf("  game time over real time while walking %.0f s: %.3f\n", options.walk, WalkTimer::ratio);
    figures["draws_shown"] = shown.draws;
    figures["draws_hidden"] = hidden.draws;
    figures["states_shown"] = shown.states;
    figures["own_percent"] = std::max(shown.ownShare, hidden.ownShare) * 100;
    figures["game_time_ratio"] = WalkTimer::ratio;
    // The form that runChild reads back: items parted by spaces, each key=value. A key must
    // therefore hold neither a space nor "=".
    printf("round:");
    for (const auto& [key, value] : figures) printf(" %s=%g", key.c_str(), value);
    printf("\n");
    // Flushed before the teardown, so a parent process has the figures whatever happens after.
    fflush(stdout);
    delete game;
    return 0;
}

// ---- Comparing two builds ----------------------------------------------------------------

// One child round; its "round:" figures, empty when it failed.
std::map<std::string, double> runChild(const std::string& binary, const std::string& dir, const Options& o) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        // Comes before the program is started, so a relative path to the binary is resolved from
        // dir and not from where the comparison was called.
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("LP_NUM_THREADS", "4", 1);
        const std::string frames = "--frames=" + std::to_string(o.frames);
        const std::string walk = "--walk=" + std::to_string(o.walk);
        // taskset sets the cores and then becomes the benchmark under the same process id, so
        // waiting for pid waits for the benchmark. The cast is needed because a variable argument
        // list does not turn a bare null into a pointer.
        execlp("taskset", "taskset", "-c", o.cores.c_str(), binary.c_str(), frames.c_str(), walk.c_str(),
               static_cast<char*>(nullptr));
        // Reached when taskset could not be run. _exit leaves the parent's buffered output, copied
        // by fork, unprinted.
        _exit(127);
    }
    // The read below sees the end of the output once no write end is open, so the parent must give
    // up its own.
    close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    // Reads to the end before waitpid. The other way round, a child that fills the pipe would
    // block on writing while the parent waits for it to finish.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::map<std::string, double> figures;
    // The newline makes sure the word stands at the start of a line, and the last such line wins.
    // The marker is 7 characters long, hence the 7 below.
    const size_t at = output.rfind("\nround:");
    if (at == std::string::npos) return figures;
    const size_t end = output.find('\n', at + 1);
    std::string line = output.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
    for (size_t pos = 0; pos < line.size();) {
        // Each item begins with its space, so the search starts one past it. In " a=1 b=2" the
        // first item is " a=1", the space at index 4 starts the next, and the leading space is cut
        // from the key.
        const size_t space = line.find(' ', pos + 1);
        const std::string item =
            line.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            std::string key = item.substr(0, eq);
            key.erase(0, key.find_first_not_of(' '));
            figures[key] = atof(item.c_str() + eq + 1);
        }
        if (space == std::string::npos) break;
        pos = space;
    }
    return figures;
}

int compare(const Options& o) {
    char self[4096] = {};
    // readlink does not terminate the string; the zeroed array and the byte held back do.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd)) return 1;
    // "before" collects the figures of the other binary and "after" those of this one, whatever
    // order they ran in.
    std::map<std::string, std::vector<double>> before, after;
    for (int r = 0; r < o.rounds; ++r) {
        // Alternated, the earlier build first in even rounds and second in odd ones.
        for (int k = 0; k < 2; ++k) {
            // Swapping the order each round keeps a slow drift in the machine's load from
            // favouring one side. Round 0 runs the other binary first, round 1 this one.
            const bool other = (k == 0) == (r % 2 == 0);
            const auto figures = other ? runChild(o.compare, o.compareDir, o) : runChild(self, cwd, o);
            // One failed round ends the comparison, so the ranges are built from complete sets of
            // rounds.
            if (figures.empty()) {
                printf("Error: a round of %s gave no figures\n", other ? o.compare.c_str() : self);
                return 1;
            }
            for (const auto& [key, value] : figures) (other ? before : after)[key].push_back(value);
            printf("round %d %s: fps %.2f (foliage shown), %.2f (hidden)\n", r + 1,
                   other ? "before" : "after", figures.count("fps_shown") ? figures.at("fps_shown") : 0,
                   figures.count("fps_hidden") ? figures.at("fps_hidden") : 0);
            fflush(stdout);
        }
    }
    auto range = [](const std::vector<double>& v) {
        if (v.empty()) return std::pair<double, double>(0, 0);
        return std::pair<double, double>(*std::min_element(v.begin(), v.end()),
                                         *std::max_element(v.begin(), v.end()));
    };
    printf("\n%d rounds each, alternated, pinned to cores %s, LP_NUM_THREADS=4\n", o.rounds, o.cores.c_str());
    printf("  %-18s %22s %22s\n", "figure", "before", "after");
    // Goes by the figures this build reports. One that the other build lacks appears with 0 - 0 as
    // its range before, and one that just the other build has is not listed.
    for (const auto& [key, values] : after) {
        const auto [lo, hi] = range(values);
        const auto [blo, bhi] = range(before[key]);
        printf("  %-18s %10.3g - %-10.3g %10.3g - %-10.3g\n", key.c_str(), blo, bhi, lo, hi);
    }
    // Ratios of the frame rate: every pairing of a round after with a round before.
    for (const char* key : {"fps_shown", "fps_hidden"}) {
        // With 40 and 44 after and 20 and 22 before, the range is 40 / 22 = 1.82 to 44 / 20 = 2.2.
        // The goal is judged by the low end, so this would not meet it.
        double lo = 1e30, hi = 0;
        for (double a : after[key])
            for (double b : before[key])
                if (b > 0) {
                    lo = std::min(lo, a / b);
                    hi = std::max(hi, a / b);
                }
        printf("  %s after / before: %.2f to %.2fx (goal: at least 2x) - %s\n", key, lo, hi,
               lo >= 2 ? "met" : "not met");
    }
    const auto [fpsLo, fpsHi] = range(after["fps_shown"]);
    printf("  frames a second, foliage shown: %.1f to %.1f (goal: at least 20 on 4 idle cores) - %s\n", fpsLo,
           fpsHi, fpsLo >= 20 ? "met" : "not met");
    // Shown and hidden rounds are pooled, so a single heap call in either case misses the goal.
    std::vector<double> heap = after["heap_shown"];
    heap.insert(heap.end(), after["heap_hidden"].begin(), after["heap_hidden"].end());
    const auto [heapLo, heapHi] = range(heap);
    printf("  heap system calls a frame: %.2f to %.2f (goal: 0) - %s\n", heapLo, heapHi,
           heapHi == 0 ? "met" : "not met");
    const auto [gameLo, gameHi] = range(after["game_time_ratio"]);
    printf("  game time / real time walking: %.3f to %.3f (goal: at least 0.95) - %s\n", gameLo, gameHi,
           gameLo >= 0.95 ? "met" : "not met");
    const auto [ownLo, ownHi] = range(after["own_percent"]);
    printf("  our own code, share of a frame's CPU: %.2f to %.2f %% (goal: at most 5 %%) - %s\n", ownLo,
           ownHi, ownHi <= 5 ? "met" : "not met");
    // Printed so that the reader can judge how far other work on the machine may have spread the
    // ranges.
    double loadAverage[1] = {0};
    if (getloadavg(loadAverage, 1) == 1) printf("  load average at the end: %.2f\n", loadAverage[0]);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // The comparing process starts no game and installs no filter itself; it just runs children,
    // which go through runRound.
    if (!options.compare.empty()) return compare(options);
    return runRound(argc, argv, options);
}
