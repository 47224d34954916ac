// The leak check at exit survives a loaded module whose thread-local block lies 16 bytes into
// a page. The sanitizer's runtime can take such a block for one with a header before it, read
// a size and a start from the allocator's own bytes there, and crash walking that range; the
// test scripts turn its tracking of these blocks off.
//
// leak_check_dynamic_tls MODULE: 0 when a child that placed the block there ended cleanly,
// 1 when it did not, 77 when the block could not be placed there.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uintptr_t pageBytes = 4096;
constexpr uintptr_t placedOffset = 16; // where the runtime's guess reads a header
constexpr size_t blockBytes = 16;      // the module's thread-local bytes: one small block
constexpr int maxPadding = 4096;
constexpr int skipped = 77;

// In a child: makes `padding` blocks of the module's block size, loads the module, touches its
// data and writes the data's offset in its page to `out`; then exits, running the leak check.
[[noreturn]] void child(const char* module, int padding, int out) {
    static void* kept[maxPadding];
    for (int i = 0; i < padding; ++i) kept[i] = malloc(blockBytes);
    void* handle = dlopen(module, RTLD_NOW);
    auto* data = handle ? reinterpret_cast<long* (*)()>(dlsym(handle, "moduleData")) : nullptr;
    uintptr_t offset = data ? reinterpret_cast<uintptr_t>(data()) % pageBytes : pageBytes;
    if (write(out, &offset, sizeof offset) != sizeof offset) _exit(2);
    exit(0);
}

// Runs a child; its block's offset, and whether it ended with status 0.
bool run(const char* module, int padding, uintptr_t* offset) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return false;
    }
    if (pid == 0) {
        close(pipeEnds[0]);
        child(module, padding, pipeEnds[1]);
    }
    close(pipeEnds[1]);
    *offset = pageBytes;
    if (read(pipeEnds[0], offset, sizeof *offset) != sizeof *offset) *offset = pageBytes;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "Error: usage: leak_check_dynamic_tls MODULE\n");
        return 1;
    }
    uintptr_t offset = 0;
    if (!run(argv[1], 0, &offset) || offset >= pageBytes) {
        fprintf(stderr, "Error: a child that loaded %s did not end cleanly\n", argv[1]);
        return 1;
    }
    // Each padding block moves the module's block on by one block of its size class.
    uintptr_t step = 0;
    if (!run(argv[1], 1, &step) || step >= pageBytes || step == offset) return skipped;
    step = (step + pageBytes - offset) % pageBytes;
    int padding = -1;
    for (int k = 0; k < maxPadding && padding < 0; ++k)
        if ((offset + k * step) % pageBytes == placedOffset) padding = k;
    if (padding < 0) return skipped;
    const bool clean = run(argv[1], padding, &offset);
    if (offset != placedOffset) {
        printf("the block came at offset %zu, not %zu: nothing to check\n", size_t(offset),
               size_t(placedOffset));
        return skipped;
    }
    if (!clean) {
        fprintf(stderr,
                "Error: the leak check at exit failed with the module's block at offset %zu "
                "(ASAN_OPTIONS needs intercept_tls_get_addr=0, as scripts/test sets)\n",
                size_t(offset));
        return 1;
    }
    printf("the leak check ended cleanly with the module's block at offset %zu\n", size_t(offset));
    return 0;
}
