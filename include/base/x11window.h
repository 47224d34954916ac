#pragma once

// The window on X11 with a GLX context.

#include <base/window.h>

#include <string>

struct _XDisplay;
struct __GLXcontextRec;

namespace base {

class X11Window : public Window {
public:
    X11Window(int width, int height, bool fullscreen, int colourBits, int depthBits, int samples);
    ~X11Window() override;

    void setTitle(const char* title) override;
    void setPosition(int x, int y) override;
    void setSize(int width, int height) override;
    bool isOpen() const override { return m_window != 0; }
    // Opens the window with a 3.2 compatibility context, or a legacy one without the ARB call.
    bool create() override;
    void destroy() override;
    bool makeCurrent() override;
    void swapBuffers() override;
    int processEvents(Input& input) override;
    Point getCursorPosition() const override;
    bool setCursorPosition(int x, int y) override;
    void setCursor(int type) override;
    void createCursor(int index, const unsigned char* pixels, int width, int height, int hotX,
                      int hotY) override;

    // The set-1 scan code (+128 for extended keys) of an X key code, 0 for keys without one.
    static int scanCode(unsigned keycode);

    _XDisplay* getDisplay() const { return m_display; }
    unsigned long getHandle() const { return m_window; }

private:
    bool switchMode();
    // The window manager's hints for the new window at x, y: close protocol, position and
    // size, class, title, and the fullscreen state.
    void describeWindow(int x, int y);
    // Maps the window and waits (a bounded time) for the server to show it.
    void mapAndWait();
    void restoreMode();
    void applyCursor();
    void freeCursors();

    _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;
    unsigned long m_colormap = 0;
    __GLXcontextRec* m_context = nullptr;
    unsigned long m_deleteAtom = 0;
    unsigned long m_cursors[CURSOR_SLOTS] = {};
    unsigned long m_blankCursor = 0;
    int m_cursorType = 1;
    std::string m_title;
    // The size the server last reported, and the size to restore when mapped again.
    int m_serverWidth = 0, m_serverHeight = 0;
    int m_restoreWidth = 0, m_restoreHeight = 0;
    bool m_unmapped = false;
    // Display mode to restore after fullscreen.
    unsigned long m_savedCrtc = 0;
    unsigned long m_savedMode = 0;
};

} // namespace base
