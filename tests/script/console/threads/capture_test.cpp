// The console's capture of standard output, each case in a child process whose standard output
// is a pipe: what was printed reaches the pipe and the console's lines once each, in order.

#include "script/console/console_support.h"
#include "support/game_fakes.h"
#include "support/gl_context.h"
#include "support/window_server.h"

#include <console/console.h>

#include <base/game.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Strings = std::vector<std::string>;

namespace {

struct ChildRun {
    int status = -1;
    std::string out;   // what reached the pipe
    Strings lines;     // the console's lines at the end, oldest first
    std::string error; // why the child could not run
};

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

void writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Runs body in a child with a console of 32 lines on a game, standard output going to a pipe.
ChildRun inChild(const std::function<void(Console&)>& body) {
    ChildRun run;
    if (!getenv("DISPLAY")) window_test::usePrivateServer();
    int out[2], result[2];
    if (pipe(out) != 0 || pipe(result) != 0) {
        run.error = "no pipe";
        return run;
    }
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        run.error = "no fork";
        return run;
    }
    if (pid == 0) {
        close(out[0]);
        close(result[0]);
        const std::string error = useSharedGLContext();
        if (!error.empty()) {
            writeAll(result[1], "error:" + error);
            _exit(2);
        }
        // What the set-up printed stays out of the pipe.
        fflush(stdout);
        dup2(out[1], 1);
        close(out[1]);
        FakeWindow window;
        FakeClock clock;
        base::Game* game = base::Game::create(&window, &clock, 60);
        std::string lines;
        {
            Console console(nullptr, Point(1280, 400), 32);
            body(console);
            for (const std::string& line : consoletest::lines(console.getOutput())) lines += line + "\n";
        }
        delete game;
        writeAll(result[1], lines);
        _exit(0);
    }
    close(out[1]);
    close(result[1]);
    run.out = readAll(out[0]);
    const std::string lines = readAll(result[0]);
    close(out[0]);
    close(result[0]);
    waitpid(pid, &run.status, 0);
    if (lines.rfind("error:", 0) == 0) {
        run.error = lines.substr(6);
        return run;
    }
    size_t from = 0;
    for (size_t feed; (feed = lines.find('\n', from)) != std::string::npos; from = feed + 1)
        run.lines.push_back(lines.substr(from, feed - from));
    return run;
}

// Where two texts first differ, "" when they are the same.
std::string difference(const std::string& got, const std::string& expected) {
    if (got == expected) return "";
    size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
    const size_t from = i < 40 ? 0 : i - 40;
    return "at byte " + std::to_string(i) + " of " + std::to_string(got.size()) + " (" +
           std::to_string(expected.size()) + " expected): got \"" + got.substr(from, 80) + "\", expected \"" +
           expected.substr(from, 80) + "\"";
}

// The console's update with no key down.
void update(Console& console) {
    base::Game::getInput()->update();
    console.update();
}

// Line n of a run of 80-byte lines (79 characters and the line feed).
std::string numbered(int n) {
    char text[96];
    snprintf(text, sizeof text, "line %05d ", n);
    return std::string(text) + std::string(79 - strlen(text), static_cast<char>('a' + n % 26));
}

} // namespace

TEST(ConsoleCapture, PrintedLinesReachThePipeAndTheConsoleOnceInOrder) {
    const ChildRun run = inChild([](Console& console) {
        update(console);
        for (int batch = 0; batch < 3; ++batch) {
            for (int i = 0; i < 5; ++i) printf("batch %d line %d\n", batch, i);
            update(console);
            update(console); // nothing new
        }
        printf("unfinished ");
        update(console);
        printf("rest\n");
        update(console);
    });
    ASSERT_EQ(run.error, "");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    std::string expected = "Buffer initialised\n";
    Strings expectedLines{"Buffer initialised"};
    for (int batch = 0; batch < 3; ++batch) {
        for (int i = 0; i < 5; ++i) {
            const std::string line = "batch " + std::to_string(batch) + " line " + std::to_string(i);
            expected += line + "\n";
            expectedLines.push_back(line);
        }
    }
    expected += "unfinished rest\n";
    expectedLines.push_back("unfinished ");
    expectedLines.push_back("rest");
    EXPECT_EQ(difference(run.out, expected), "");
    EXPECT_EQ(run.lines, expectedLines);
}

TEST(ConsoleCapture, MoreThanTheBufferBetweenTwoUpdatesStillReachesThePipe) {
    const int count = 256; // 20 KB
    const ChildRun run = inChild([&](Console& console) {
        for (int n = 0; n < count; ++n) printf("%s\n", numbered(n).c_str());
        update(console);
        printf("after\n");
        update(console);
    });
    ASSERT_EQ(run.error, "");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    std::string expected = "Buffer initialised\n";
    for (int n = 0; n < count; ++n) expected += numbered(n) + "\n";
    EXPECT_EQ(difference(run.out, expected + "after\n"), "");
    // The console keeps what the buffer held: the last lines printed, whole.
    ASSERT_EQ(run.lines.size(), 32u);
    EXPECT_EQ(run.lines.back(), "after");
    for (int i = 0; i < 31; ++i) EXPECT_EQ(run.lines[static_cast<size_t>(i)], numbered(count - 31 + i));
}

TEST(ConsoleCapture, AThreadPrintingWhileTheConsoleUpdates) {
    const int count = 4000;
    const ChildRun run = inChild([&](Console& console) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (int n = 0; n < count; ++n) printf("worker %d\n", n);
            done = true;
        });
        int updates = 0;
        while (!done) {
            update(console);
            ++updates;
        }
        worker.join();
        update(console);
        fprintf(stderr, "%d updates beside the worker\n", updates);
    });
    ASSERT_EQ(run.error, "");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    std::string expected = "Buffer initialised\n";
    for (int n = 0; n < count; ++n) expected += "worker " + std::to_string(n) + "\n";
    EXPECT_EQ(difference(run.out, expected), "");
    // The last lines whole and in order: nothing torn between the worker and the capture.
    ASSERT_EQ(run.lines.size(), 32u);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(run.lines[static_cast<size_t>(i)], "worker " + std::to_string(count - 32 + i));
}

// Lines a worker prints while the game thread is held back from updating: the library flushes
// the full buffer by itself wherever a buffer's worth ends, mid-line, before the console looks.
// The console still gets the last lines whole and in order, and the pipe everything once.
TEST(ConsoleCapture, LinesTheLibraryFlushesBeforeAnUpdateReachTheConsoleWhole) {
    struct Case {
        const char* name;
        std::vector<int> batches; // lines the worker prints before each update
    };
    // Each last batch ends a few lines after the library's flush of a full buffer, which cut a
    // line ("worker 758", "worker 19757", "worker 3730").
    const Case cases[] = {
        {"just past one buffer", {5, 765}},
        {"many buffers", {19765}},
        {"updates between the batches", {300, 700, 2740}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = inChild([&](Console& console) {
            int n = 0;
            for (const int lines : c.batches) {
                // The update waits for the batch: the worker's end is the latch.
                std::thread worker([&n, lines] {
                    for (const int end = n + lines; n < end; ++n) printf("worker %d\n", n);
                });
                worker.join();
                update(console);
            }
        });
        ASSERT_EQ(run.error, "");
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        std::string expected = "Buffer initialised\n";
        Strings expectedLines{"Buffer initialised"};
        int n = 0;
        for (const int lines : c.batches) {
            for (const int end = n + lines; n < end; ++n) {
                expected += "worker " + std::to_string(n) + "\n";
                expectedLines.push_back("worker " + std::to_string(n));
            }
        }
        EXPECT_EQ(difference(run.out, expected), "");
        expectedLines.erase(expectedLines.begin(), expectedLines.end() - 32);
        EXPECT_EQ(run.lines, expectedLines);
    }
}

TEST(ConsoleCapture, ALineLongerThanTheBufferArrivesWhole) {
    const std::string longLine(3 * Console::captureSize + 100, 'x');
    const ChildRun run = inChild([&](Console& console) {
        update(console);
        printf("before\n%s\nafter\n", longLine.c_str());
        update(console);
    });
    ASSERT_EQ(run.error, "");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(difference(run.out, "Buffer initialised\nbefore\n" + longLine + "\nafter\n"), "");
    EXPECT_EQ(run.lines, (Strings{"Buffer initialised", "before", longLine, "after"}));
}

TEST(ConsoleCapture, WhatIsStillBufferedAtExitReachesThePipe) {
    // The program ends with the console still there: the library's last flush at exit, after
    // static objects are gone, still goes out.
    const ChildRun run = inChild([](Console& console) {
        update(console);
        printf("last words\n");
        exit(0);
    });
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(difference(run.out, "Buffer initialised\nlast words\n"), "");
}
