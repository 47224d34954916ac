#pragma once

// The X11 window's own GLX and Xlib helpers; only the x11 folder sees the X headers.

#include <GL/glx.h>
#include <X11/Xlib.h>

namespace base::x11 {

// Catches the X errors of the calls made while it lives (an unsupported context version is
// one) instead of letting the default handler end the process.
struct ErrorTrap {
    Display* display;
    int (*previous)(Display*, XErrorEvent*);
    explicit ErrorTrap(Display* d);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Whether an error arrived so far.
    bool failed();
};

// Whether a space-separated extension list holds the name.
bool hasExtension(const char* list, const char* name);

// A 3.2 compatibility context for the configuration, else a legacy one for the visual; null
// when neither can be made.
GLXContext createContext(Display* display, GLXFBConfig config, XVisualInfo* visual);

} // namespace base::x11
