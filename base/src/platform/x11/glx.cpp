/*
 * Creates the GLX context for a window and turns X errors, which arrive late and by default end
 * the process, into a result that can be tested. createContext() wraps each attempt in an
 * ErrorTrap and tries a versioned context first, then a plain one.
 */
#include "glx.h"

#include <base/print.h>

#include <cstdio>
#include <cstring>

#ifndef GLX_CONTEXT_MAJOR_VERSION_ARB
#define GLX_CONTEXT_MAJOR_VERSION_ARB 0x2091
#define GLX_CONTEXT_MINOR_VERSION_ARB 0x2092
#endif
#ifndef GLX_CONTEXT_PROFILE_MASK_ARB
#define GLX_CONTEXT_PROFILE_MASK_ARB 0x9126
#define GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB 0x00000002
#endif

namespace base::x11 {
namespace {

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

// One variable for all traps, since an Xlib error handler gets no user pointer; a trap started
// inside another clears what the outer one has caught.
int s_xError = 0;
int trapError(Display*, XErrorEvent* e) {
    s_xError = e->error_code;
    return 0;
}

} // namespace

ErrorTrap::ErrorTrap(Display* d) : display(d) {
    // Errors of earlier requests still go to the previous handler here and are not counted against
    // this trap.
    XSync(display, False);
    s_xError = 0;
    previous = XSetErrorHandler(trapError);
}

ErrorTrap::~ErrorTrap() {
    // Late errors of the trapped calls have to arrive while the trap's handler is still installed.
    XSync(display, False);
    XSetErrorHandler(previous);
}

bool ErrorTrap::failed() {
    XSync(display, False);
    return s_xError != 0;
}

bool hasExtension(const char* list, const char* name) {
    const size_t n = strlen(name);
    // strstr also finds GLX_ARB_create_context inside GLX_ARB_create_context_profile, so a hit
    // counts only between spaces or the ends of the list. A null list gives false.
    for (const char* p = list; p && (p = strstr(p, name)); p += n) {
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
    }
    return false;
}

GLXContext createContext(Display* display, GLXFBConfig config, XVisualInfo* visual) {
    GLXContext context = nullptr;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    CreateContextAttribs createAttribs = nullptr;
    if (hasExtension(extensions, "GLX_ARB_create_context")) {
        createAttribs = reinterpret_cast<CreateContextAttribs>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    }
    if (createAttribs) {
        // A compatibility profile, never forward-compatible: wide lines and unversioned shaders.
        int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                            3,
                            GLX_CONTEXT_MINOR_VERSION_ARB,
                            2,
                            GLX_CONTEXT_PROFILE_MASK_ARB,
                            GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB,
                            None};
        // Entry 4 is the profile mask key; None there ends the list after the version.
        if (!hasExtension(extensions, "GLX_ARB_create_context_profile")) attributes[4] = None;
        ErrorTrap trap(display);
        context = createAttribs(display, config, nullptr, True, attributes);
        if (trap.failed() && context) {
            glXDestroyContext(display, context);
            context = nullptr;
        }
        if (!context) base::print("Cannot create an OpenGL 3.2 context\n");
    }
    if (!context) {
        base::print("Legacy context created\n");
        ErrorTrap trap(display);
        context = glXCreateContext(display, visual, nullptr, True);
        if (trap.failed()) context = nullptr;
    }
    return context;
}

} // namespace base::x11
