// Loads the input as a GUI file into a fresh Root (with its own renderer, on a GL context of a
// small window, so the fuzzer runs under Xvfb), draws a frame of what it built, and reloads it
// with replacing on.
#include <gui/renderer.h>
#include <gui/root.h>

#include <base/x11window.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

base::X11Window* window = nullptr;

void run(const std::string& text) {
    gui::Root root(320, 240);
    root.loadString(text.c_str(), nullptr, gui::Root::LOAD_ALL & ~gui::Root::LOAD_REPLACE);
    root.draw(Point(0, 0));
    root.loadString(text.c_str(), nullptr, gui::Root::LOAD_ALL);
    root.mouseEvent(Point(10, 10), 1, 0);
    root.keyEvent(30, 'a');
    root.mouseEvent(Point(20, 12), 0, 0);
    root.draw(Point(0, 0));
}

} // namespace

// fontconfig keeps a little of each new match in process-wide caches until it is finished at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader's messages would fill the log; they are still formatted.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    window = new base::X11Window(64, 64, false, 32, 24, 0);
    if (!window->create() || !window->makeCurrent()) {
        fprintf(stderr, "guifile: no GL context (run under xvfb-run)\n");
        exit(1);
    }
    // Font matching and the GL driver keep caches from their first use for the whole process.
    run("<gui><font name='f' size='12' source='helvetica'/><skin name='default'><font name='f'/></skin>"
        "<widget class='Button' caption='x'/></gui>");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
