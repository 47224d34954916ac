/*
 * Implements the window on Xlib, GLX and XRandR: native window and GL context, video modes,
 * cursors, and the passing of X events to Input. create() runs through mode switch, frame buffer
 * configuration, native window, mapping and context in that order; a refused mode switch falls
 * back to an ordinary window, and a later failure undoes the steps before it. The display
 * connection and the cursors outlive a single window, so the same object can be destroyed and
 * created again.
 */
#include <base/input.h>
#include <base/opengl.h>
#include <base/print.h>
#include <base/x11window.h>

#include "glx.h"

#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace base {
namespace {

using x11::ErrorTrap;
using x11::hasExtension;

// The output that shows the desktop: the primary one, else the first with a CRTC.
RROutput desktopOutput(Display* display, XRRScreenResources* res) {
    // XRandR gives 0 when no primary output is set.
    RROutput primary = XRRGetOutputPrimary(display, DefaultRootWindow(display));
    if (primary) return primary;
    for (int i = 0; i < res->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, res, res->outputs[i]);
        const bool used = info && info->crtc;
        if (info) XRRFreeOutputInfo(info);
        if (used) return res->outputs[i];
    }
    return 0;
}

} // namespace

Window* Window::createPlatformWindow(int width, int height, bool fullscreen, int colourBits, int depthBits,
                                     int samples) {
    // The caller owns the object; no window exists on the server until create().
    return new X11Window(width, height, fullscreen, colourBits, depthBits, samples);
}

Point Window::getDesktopSize() {
    static Point size;
    // The first answer is kept for the whole process, so a later mode switch does not change it;
    // only a failed connection is tried again.
    static bool known = false;
    if (!known) {
        if (Display* display = XOpenDisplay(nullptr)) {
            const int screen = DefaultScreen(display);
            size = Point(DisplayWidth(display, screen), DisplayHeight(display, screen));
            known = true;
            XCloseDisplay(display);
        }
    }
    return size;
}

const std::vector<Point>& Window::getDisplayModes() {
    static std::vector<Point> modes;
    static bool known = false;
    if (!known) {
        if (Display* display = XOpenDisplay(nullptr)) {
            known = true;
            if (XRRScreenResources* res = XRRGetScreenResources(display, DefaultRootWindow(display))) {
                for (int i = 0; i < res->nmode; ++i) {
                    const Point p(static_cast<int>(res->modes[i].width),
                                  static_cast<int>(res->modes[i].height));
                    if (p.x == 0) continue;
                    bool seen = false;
                    // Modes that differ only in refresh rate have the same size: 1920x1080 at 60
                    // and at 75 Hz gives one entry, at the place of the first.
                    for (const Point& m : modes) seen = seen || (m.x == p.x && m.y == p.y);
                    if (!seen) modes.push_back(p);
                }
                XRRFreeScreenResources(res);
            }
            XCloseDisplay(display);
        }
    }
    return modes;
}

// The connection is opened here, so that short-lived connections such as the desktop query
// never leave the server without clients (an X server may reset then).
X11Window::X11Window(int width, int height, bool fullscreen, int colourBits, int depthBits, int samples)
    : Window(width, height, fullscreen, colourBits, depthBits, samples), m_display(XOpenDisplay(nullptr)) {}

X11Window::~X11Window() {
    // Window, context and cursors are all released through the connection, so it closes last.
    destroy();
    if (m_display) {
        freeCursors();
        XCloseDisplay(m_display);
    }
}

// Handles are zeroed as they are freed, so a second call does nothing.
void X11Window::freeCursors() {
    for (unsigned long& c : m_cursors) {
        if (c) XFreeCursor(m_display, c);
        c = 0;
    }
    if (m_blankCursor) XFreeCursor(m_display, m_blankCursor);
    m_blankCursor = 0;
}

// Turns an X keycode into a scan code, with 128 added for the extended keys. 0 means no known key,
// and processEvents() drops it. Keycode 38 becomes 30 by the rule at the end, while 111 is looked
// up and becomes 200.
int X11Window::scanCode(unsigned keycode) {
    switch (keycode) {
    // This one lies inside the main block's range and has to be caught first: 77 - 8 would be 69,
    // the value given to Pause.
    case 77: return 128 + 69;  // Num Lock
    case 104: return 128 + 28; // keypad Enter
    case 105: return 128 + 29; // right Ctrl
    case 106: return 128 + 53; // keypad /
    case 108: return 128 + 56; // right Alt
    case 110: return 128 + 71; // Home
    case 111: return 128 + 72; // Up
    case 112: return 128 + 73; // Page Up
    case 113: return 128 + 75; // Left
    case 114: return 128 + 77; // Right
    case 115: return 128 + 79; // End
    case 116: return 128 + 80; // Down
    case 117: return 128 + 81; // Page Down
    case 118: return 128 + 82; // Insert
    case 119: return 128 + 83; // Delete
    case 127: return 69;       // Pause
    case 133: return 128 + 91; // left Windows
    case 134: return 128 + 92; // right Windows
    case 135: return 128 + 93; // Menu
    default: break;
    }
    // The main block: evdev key codes are scan codes plus 8.
    if (keycode >= 9 && keycode <= 96) return static_cast<int>(keycode) - 8;
    return 0;
}

void X11Window::setTitle(const char* title) {
    // Kept while closed too; describeWindow() applies it at creation.
    m_title = title ? title : "";
    if (isOpen()) {
        XStoreName(m_display, m_window, m_title.c_str());
        XFlush(m_display);
    }
}

void X11Window::setPosition(int x, int y) {
    // A fullscreen window sits at 0, 0, and the request is dropped rather than remembered.
    if (m_fullscreen) return;
    m_x = x;
    m_y = y;
    if (isOpen()) {
        XMoveWindow(m_display, m_window, x, y);
        XFlush(m_display);
    }
}

void X11Window::setSize(int width, int height) {
    // While open, the size of a fullscreen window is tied to the video mode. While closed the new
    // size is accepted, and create() then looks for a mode of that size.
    if (isOpen() && m_fullscreen) return;
    // X refuses a window with a side of zero.
    if (width < 1 || height < 1) return;
    m_width = width;
    m_height = height;
    // m_serverWidth and m_serverHeight are left alone on purpose of the event path: the
    // ConfigureNotify that follows differs from them, and so processEvents() reports the change
    // through resized().
    if (isOpen()) {
        XResizeWindow(m_display, m_window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFlush(m_display);
    }
}

// Sets a mode of exactly m_width by m_height on the desktop's output. The result is also true when
// that size is already showing; nothing is saved then, and restoreMode() has nothing to undo.
bool X11Window::switchMode() {
    Display* display = m_display;
    // The Current variant returns what the server already knows instead of probing the outputs
    // again, which can be slow.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!res) return false;
    bool switched = false;
    const RROutput output = desktopOutput(display, res);
    XRROutputInfo* out = output ? XRRGetOutputInfo(display, res, output) : nullptr;
    XRRCrtcInfo* crtc = out && out->crtc ? XRRGetCrtcInfo(display, res, out->crtc) : nullptr;
    if (crtc) {
        if (static_cast<int>(crtc->width) == m_width && static_cast<int>(crtc->height) == m_height) {
            switched = true; // already the desktop's mode
        } else {
            // The output lists only mode ids; their sizes are in res->modes, hence the two loops.
            // When the server refuses a mode, the search goes on to the output's next one of the
            // same size.
            for (int i = 0; i < out->nmode && !switched; ++i) {
                for (int j = 0; j < res->nmode; ++j) {
                    const XRRModeInfo& mode = res->modes[j];
                    if (mode.id != out->modes[i] || static_cast<int>(mode.width) != m_width ||
                        static_cast<int>(mode.height) != m_height)
                        continue;
                    ErrorTrap trap(display);
                    if (XRRSetCrtcConfig(display, res, out->crtc, CurrentTime, crtc->x, crtc->y, mode.id,
                                         crtc->rotation, crtc->outputs,
                                         crtc->noutput) == RRSetConfigSuccess &&
                        !trap.failed()) {
                        // Saved only after a success, and from the state read before the change,
                        // so crtc->mode is still the mode to return to.
                        m_savedCrtc = out->crtc;
                        m_savedMode = crtc->mode;
                        switched = true;
                    }
                    // Mode ids are unique, so no later entry can match this one.
                    break;
                }
            }
        }
        XRRFreeCrtcInfo(crtc);
    }
    if (out) XRRFreeOutputInfo(out);
    XRRFreeScreenResources(res);
    return switched;
}

void X11Window::restoreMode() {
    if (!m_savedCrtc) return;
    Display* display = m_display;
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display))) {
        if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, res, m_savedCrtc)) {
            ErrorTrap trap(display);
            // Only the mode comes from the saved state; position, rotation and outputs are taken
            // as they are now.
            XRRSetCrtcConfig(display, res, m_savedCrtc, CurrentTime, crtc->x, crtc->y, m_savedMode,
                             crtc->rotation, crtc->outputs, crtc->noutput);
            XRRFreeCrtcInfo(crtc);
        }
        XRRFreeScreenResources(res);
    }
    // Cleared even when the server gave no resources, so a second call does nothing.
    m_savedCrtc = 0;
    m_savedMode = 0;
}

namespace {

// How long create() waits for the server to map the window.
constexpr int MAP_WAIT_TRIES = 200;
// 200 tries of 10 ms make about two seconds at most; after that create() goes on without the map.
constexpr std::chrono::milliseconds MAP_WAIT_STEP(10);

// RGBA8 with depth and stencil, double buffered; sample buffers only when asked for and the
// server has them, else without. Null when no configuration fits.
GLXFBConfig chooseConfig(Display* display, int screen, int depthBits, int samples) {
    int attributes[] = {GLX_X_RENDERABLE,
                        True,
                        GLX_DRAWABLE_TYPE,
                        GLX_WINDOW_BIT,
                        GLX_RENDER_TYPE,
                        GLX_RGBA_BIT,
                        GLX_X_VISUAL_TYPE,
                        GLX_TRUE_COLOR,
                        GLX_RED_SIZE,
                        8,
                        GLX_GREEN_SIZE,
                        8,
                        GLX_BLUE_SIZE,
                        8,
                        GLX_ALPHA_SIZE,
                        8,
                        GLX_DEPTH_SIZE,
                        depthBits,
                        GLX_STENCIL_SIZE,
                        8,
                        GLX_DOUBLEBUFFER,
                        True,
                        GLX_SAMPLE_BUFFERS,
                        1,
                        GLX_SAMPLES,
                        samples,
                        None};
    // Index of GLX_SAMPLE_BUFFERS, after eleven pairs. None written there ends the list early and
    // drops both sample settings. A pair added above it moves this index.
    const int sampleAttributes = 22;
    if (samples <= 0)
        attributes[sampleAttributes] = None;
    else if (!hasExtension(glXQueryExtensionsString(display, screen), "GLX_ARB_multisample")) {
        base::print("No Multisampling\n");
        attributes[sampleAttributes] = None;
    }
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, attributes, &count);
    // A second try makes sense only if the first one asked for samples; otherwise the same request
    // would just fail again.
    if ((!configs || count == 0) && attributes[sampleAttributes] != None) {
        base::print("Cannot support %dx antialiasing\n", samples);
        if (configs) XFree(configs);
        attributes[sampleAttributes] = None;
        configs = glXChooseFBConfig(display, screen, attributes, &count);
    }
    // GLX sorts the best match to the front. XFree releases the array only, and the configuration
    // handle taken from it stays valid.
    GLXFBConfig config = configs && count > 0 ? configs[0] : nullptr;
    if (configs) XFree(configs);
    return config;
}

// The window with its own colormap for the visual, or 0 (and no colormap) when the server
// refuses it.
::Window createNativeWindow(Display* display, int screen, XVisualInfo* visual, const Rect& area,
                            unsigned long& colormap) {
    const ::Window root = RootWindow(display, screen);
    // The visual may differ from the root window's. XCreateWindow then fails with BadMatch unless
    // the window gets a colormap made for that visual and a border pixel of its own.
    colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    XSetWindowAttributes wa = {};
    wa.colormap = colormap;
    wa.background_pixel = BlackPixel(display, screen);
    wa.border_pixel = 0;
    wa.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                    StructureNotifyMask | FocusChangeMask;
    ::Window window = 0;
    {
        ErrorTrap trap(display);
        window = XCreateWindow(display, root, area.x, area.y, static_cast<unsigned>(area.width),
                               static_cast<unsigned>(area.height), 0, visual->depth, InputOutput,
                               visual->visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &wa);
        // Xlib hands out the window id before the server has handled the request, so a nonzero id
        // proves nothing; the trap does.
        if (trap.failed()) window = 0;
    }
    if (!window) {
        XFreeColormap(display, colormap);
        colormap = 0;
    }
    return window;
}

} // namespace

bool X11Window::create() {
    if (isOpen()) return true;
    // The constructor's attempt may have failed, so create() tries once more.
    if (!m_display) m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        base::print("Failed to create window [cannot open the display]\n");
        return false;
    }
    Display* display = m_display;
    const int screen = DefaultScreen(display);

    // Comes first because the window's position, hints and state depend on m_fullscreen. When no
    // mode fits, create() can still succeed, with m_fullscreen turned to false.
    if (m_fullscreen && !switchMode()) {
        base::print("Unable to change to fullscreen.\n");
        m_fullscreen = false;
    }

    GLXFBConfig config = chooseConfig(display, screen, m_depthBits, m_samples);
    if (!config) {
        base::print("Failed to create window [no suitable frame buffer configuration]\n");
        // The video mode may already be changed here, so each failing exit from this point on puts
        // it back, the last one through destroy().
        restoreMode();
        return false;
    }
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
    if (!visual) {
        base::print("Failed to create window [no visual for the frame buffer configuration]\n");
        restoreMode();
        return false;
    }

    const Rect area(m_fullscreen ? 0 : m_x, m_fullscreen ? 0 : m_y, m_width, m_height);
    m_window = createNativeWindow(display, screen, visual, area, m_colormap);
    if (!m_window) {
        base::print("Failed to create window [XCreateWindow failed]\n");
        XFree(visual);
        restoreMode();
        return false;
    }
    describeWindow(area.x, area.y);
    mapAndWait();

    const bool contextMade = (m_context = x11::createContext(display, config, visual)) != nullptr;
    XFree(visual);
    if (!contextMade) {
        base::print("Failed to create window [no OpenGL context]\n");
        destroy();
        return false;
    }
    // The number changes with each context made, which shows that GL objects from an earlier one
    // are gone.
    startGLContextGeneration();
    applyCursor();
    makeCurrent();
    // Pixel rows are taken as unpadded: a row of 3 RGB pixels is 9 bytes, where the default
    // alignment of 4 would step 12. This is context state, so it is set again for each new
    // context, once it is current.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Needs the current context to read the GL version. Missing entry points do not make create()
    // fail; the window stays open with m_glReady false.
    m_glReady = initialiseExtensions();
    if (!m_glReady) base::print("Fatal: Failed to initialise extensions.\n");
    base::flushOutput();
    return true;
}

void X11Window::describeWindow(int x, int y) {
    Display* display = m_display;
    // With this protocol the window manager sends a ClientMessage for its close button instead of
    // cutting the connection. processEvents() compares the message with the stored atom.
    m_deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom protocols[] = {m_deleteAtom};
    XSetWMProtocols(display, m_window, protocols, 1);
    XSizeHints* hints = XAllocSizeHints();
    // Without the position flags a window manager is free to ignore x and y and place the window
    // itself.
    hints->flags = PPosition | USPosition | PSize;
    hints->x = x;
    hints->y = y;
    hints->width = m_width;
    hints->height = m_height;
    XSetWMNormalHints(display, m_window, hints);
    XFree(hints);
    XClassHint classHint = {const_cast<char*>("basegame"), const_cast<char*>("basegame")};
    XSetClassHint(display, m_window, &classHint);
    XStoreName(display, m_window, m_title.c_str());
    // A window manager reads this property when the window is mapped, so it has to be written
    // before mapAndWait(). Changing the state of a mapped window takes a client message instead.
    if (m_fullscreen) {
        Atom state = XInternAtom(display, "_NET_WM_STATE", False);
        Atom full = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
        XChangeProperty(display, m_window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&full), 1);
    }
}

void X11Window::mapAndWait() {
    Display* display = m_display;
    // A held key then repeats as presses alone, without a release before each one.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    XMapWindow(display, m_window);
    // Wait for the map so that focus, warps and the first frame reach a visible window.
    XEvent e;
    // Only the MapNotify is taken out of the queue; other events stay there for processEvents().
    for (int i = 0; i < MAP_WAIT_TRIES && !XCheckTypedWindowEvent(display, m_window, MapNotify, &e); ++i) {
        std::this_thread::sleep_for(MAP_WAIT_STEP);
    }
    // Starts from the requested size. If the window manager chose another, the ConfigureNotify
    // differs from these values and processEvents() reports it through resized().
    m_serverWidth = m_width;
    m_serverHeight = m_height;
    m_unmapped = false;
}

void X11Window::destroy() {
    if (!isOpen()) return;
    Display* display = m_display;
    restoreMode();
    if (m_context) {
        // GLX puts off destroying a context while it is current, so it is released first.
        if (glXGetCurrentContext() == m_context) glXMakeCurrent(display, None, nullptr);
        glXDestroyContext(display, m_context);
        m_context = nullptr;
    }
    XDestroyWindow(display, m_window);
    m_window = 0;
    if (m_colormap) XFreeColormap(display, m_colormap);
    m_colormap = 0;
    m_glReady = false;
    // Has the server finish the teardown now. Events of the old window can still be in the queue
    // afterwards, and processEvents() skips them by their window id.
    XSync(display, False);
}

bool X11Window::makeCurrent() {
    if (!isOpen() || !m_context || !glXMakeCurrent(m_display, m_window, m_context)) {
        base::print("glXMakeCurrent failed\n");
        return false;
    }
    return true;
}

void X11Window::swapBuffers() {
    if (isOpen()) glXSwapBuffers(m_display, m_window);
}

// Empties the X queue without blocking, queues key and mouse changes in Input and has them
// delivered together at the end. A close request delivers what came before it and returns at once,
// leaving later events for the next call.
int X11Window::processEvents(Input& input) {
    if (!isOpen()) return 0;
    Display* display = m_display;
    while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.xany.window != m_window) continue; // left over from a destroyed window
        switch (e.type) {
        case ClientMessage:
            if (static_cast<unsigned long>(e.xclient.data.l[0]) == m_deleteAtom) {
                input.deliverQueued();
                return CLOSE_REQUESTED;
            }
            break;
        case ConfigureNotify:
            // ConfigureNotify also comes for plain moves, so only a changed size counts. While
            // minimised the size is just stored, and the next MapNotify reports it.
            if (e.xconfigure.width != m_serverWidth || e.xconfigure.height != m_serverHeight) {
                m_serverWidth = e.xconfigure.width;
                m_serverHeight = e.xconfigure.height;
                if (!m_unmapped) resized(Point(m_serverWidth, m_serverHeight));
            }
            break;
        case UnmapNotify:
            // Minimised: the client area has no size until it is mapped again.
            if (!m_unmapped) {
                m_unmapped = true;
                resized(Point(0, 0));
            }
            break;
        case MapNotify:
            if (m_unmapped) {
                m_unmapped = false;
                resized(Point(m_serverWidth, m_serverHeight));
            }
            break;
        case FocusIn:
        case FocusOut:
            // Keyboard grabs, such as a window manager's shortcuts, produce focus events of their
            // own; passing them on would report a loss and return of focus.
            if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab) break;
            if ((e.type == FocusIn) != m_focused) focusChanged(e.type == FocusIn);
            break;
        case KeyPress:
        case KeyRelease:
            if (int scan = scanCode(e.xkey.keycode)) input.queueKeyEvent(scan, e.type == KeyPress);
            break;
        case ButtonPress:
        case ButtonRelease: {
            const int button = static_cast<int>(e.xbutton.button);
            const bool down = e.type == ButtonPress;
            // Where the pointer was at the change, y from the bottom.
            const Point at(e.xbutton.x, m_height - e.xbutton.y);
            // X reports the wheel as buttons 4 and 5, with a press and a release for each notch,
            // so only the press is counted. Higher buttons are ignored.
            if (button >= 1 && button <= 3)
                input.queueMouseEvent(button, down, at);
            else if (button == 4 && down)
                input.queueWheelEvent(1);
            else if (button == 5 && down)
                input.queueWheelEvent(-1);
            break;
        }
        default: break;
        }
    }
    input.deliverQueued();
    return 0;
}

Point X11Window::getCursorPosition() const {
    if (!isOpen()) return Point();
    ::Window root, child;
    int rootX, rootY, x = 0, y = 0;
    unsigned mask;
    // Fails when the pointer is on another screen. Otherwise x and y count from the window's top
    // left corner and can lie outside the window.
    if (!XQueryPointer(m_display, m_window, &root, &child, &rootX, &rootY, &x, &y, &mask)) return Point();
    return Point(x, y);
}

bool X11Window::setCursorPosition(int x, int y) {
    if (!isOpen()) return false;
    // With None as the source window the pointer moves wherever it is now; x and y count from the
    // top left corner of this window.
    XWarpPointer(m_display, None, m_window, 0, 0, 0, 0, x, y);
    XFlush(m_display);
    return true;
}

void X11Window::setCursor(int type) {
    // Remembered while closed too, because create() calls applyCursor().
    m_cursorType = type;
    applyCursor();
}

void X11Window::applyCursor() {
    if (!isOpen()) return;
    Display* display = m_display;
    const int type = m_cursorType;
    Cursor cursor = 0;
    if (type == CURSOR_HIDDEN) {
        if (!m_blankCursor) {
            // The zero bitmap serves as its own mask, so no pixel is drawn. The cursor is made
            // once and kept for later windows.
            static const char empty[8] = {};
            Pixmap pixmap = XCreateBitmapFromData(display, m_window, empty, 8, 8);
            XColor black = {};
            m_blankCursor = XCreatePixmapCursor(display, pixmap, pixmap, &black, &black, 0, 0);
            XFreePixmap(display, pixmap);
        }
        cursor = m_blankCursor;
    } else if (type > 0 && type < CURSOR_SLOTS && m_cursors[type]) {
        // The slot holds an image from createCursor() or a standard shape made earlier, so an
        // image set for a type replaces its standard shape.
        cursor = m_cursors[type];
    } else {
        // Types without a case below get the arrow.
        unsigned shape = XC_left_ptr;
        switch (type) {
        case CURSOR_WAIT: shape = XC_watch; break;
        case CURSOR_HAND: shape = XC_hand2; break;
        case CURSOR_CROSS: shape = XC_crosshair; break;
        case CURSOR_IBEAM: shape = XC_xterm; break;
        case CURSOR_NO: shape = XC_X_cursor; break;
        case CURSOR_SIZE_ALL: shape = XC_fleur; break;
        case CURSOR_SIZE_NS: shape = XC_sb_v_double_arrow; break;
        case CURSOR_SIZE_WE: shape = XC_sb_h_double_arrow; break;
        case CURSOR_SIZE_NESW: shape = XC_bottom_left_corner; break;
        case CURSOR_SIZE_NWSE: shape = XC_bottom_right_corner; break;
        default: break;
        }
        cursor = XCreateFontCursor(display, shape);
        if (type > 0 && type < CURSOR_SLOTS) m_cursors[type] = cursor;
    }
    XDefineCursor(display, m_window, cursor);
    // A cursor without a slot would be lost after this call. The server keeps it alive while the
    // window uses it, so its id can be freed already.
    if (!(type > 0 && type < CURSOR_SLOTS) && type != CURSOR_HIDDEN) XFreeCursor(display, cursor);
    XFlush(display);
}

void X11Window::createCursor(int index, const unsigned char* pixels, int width, int height, int hotX,
                             int hotY) {
    // The size limit also keeps 4 * width * height within an int, at 4194304 bytes at most.
    if (index < 0 || index >= CURSOR_SLOTS || !pixels || width < 1 || height < 1 || width > 1024 ||
        height > 1024) {
        base::print("Error: Cannot create cursor %d of %dx%d pixels\n", index, width, height);
        return;
    }
    // Cursors need only the connection, so they can be made before create().
    if (!m_display) m_display = XOpenDisplay(nullptr);
    if (!m_display) return;
    XcursorImage* image = XcursorImageCreate(width, height);
    if (!image) return;
    // The hot spot has to lie inside the image: 40 in a 32 pixel wide cursor becomes 31, and -1
    // becomes 0.
    image->xhot = static_cast<XcursorDim>(hotX < 0 ? 0 : hotX >= width ? width - 1 : hotX);
    image->yhot = static_cast<XcursorDim>(hotY < 0 ? 0 : hotY >= height ? height - 1 : hotY);
    for (int i = 0; i < width * height; ++i) {
        const unsigned char* p = pixels + 4 * i;
        // Each pixel has four bytes, alpha first, and alpha is cut to on or off at 128: 200, 255,
        // 0, 0 gives 0xFFFF0000, while a first byte of 127 gives 0. Xcursor expects colours
        // multiplied by alpha, which these two cases meet without any multiplication.
        image->pixels[i] = (p[0] & 0x80) ? 0xFF000000u | p[1] << 16 | p[2] << 8 | p[3] : 0;
    }
    Cursor cursor = XcursorImageLoadCursor(m_display, image);
    XcursorImageDestroy(image);
    if (m_cursors[index]) XFreeCursor(m_display, m_cursors[index]);
    m_cursors[index] = cursor;
    // The window may still show the cursor just freed; this puts the new one in its place.
    if (index == m_cursorType) applyCursor();
}

} // namespace base
