#pragma once

// A private X server for one test process: keyboard focus, the pointer and window stacking are
// server-wide, so tests that move them must not share a server with tests running beside them.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace window_test {

inline pid_t& serverPid() {
    static pid_t pid = 0;
    return pid;
}

inline void stopPrivateServer() {
    if (serverPid() > 0) {
        kill(serverPid(), SIGTERM);
        waitpid(serverPid(), nullptr, 0);
        serverPid() = 0;
    }
}

// Starts Xvfb on a free display and points DISPLAY at it; keeps the inherited display when the
// server does not come up. Stopped at exit, after anything registered later (the game's window).
inline void usePrivateServer() {
    static bool tried = false;
    if (tried) return;
    tried = true;
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    serverPid() = pid;
    atexit(stopPrivateServer);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        stopPrivateServer();
        return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

// The GL library unloads the Mesa driver when the game closes its display, and LeakSanitizer
// then counts what the driver still held in its own globals as lost. Keeps every loaded driver
// in memory to the end of the process.
inline void keepGLDriversLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && strstr(info->dlpi_name, "_dri.so"))
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

} // namespace window_test
