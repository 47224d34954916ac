#pragma once

// The application window with its OpenGL context. A backend (x11window.h) implements it.

#include <base/delegate.h>
#include <base/vec.h>

#include <vector>

namespace base {

class Input;

class Window {
public:
    Window(int width, int height, bool fullscreen, int colourBits, int depthBits, int samples);
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    virtual void setTitle(const char* title) = 0;
    virtual void setPosition(int x, int y) = 0;
    virtual void setSize(int width, int height) = 0;
    // Both recreate an open window, which loses its GL context and everything made in it.
    virtual bool setFullscreen(bool fullscreen);
    virtual bool setAntialias(int samples);
    virtual bool isOpen() const = 0;
    virtual bool create() = 0;
    virtual void destroy() = 0;
    virtual bool makeCurrent() = 0;
    virtual void swapBuffers() = 0;
    // Turns pending window messages into input and size or focus changes; 256 when the window
    // was asked to close.
    virtual int processEvents(Input& input) = 0;
    // Client coordinates, origin at the top left. A window without a cursor gives (0, 0) and
    // cannot warp it.
    virtual Point getCursorPosition() const { return Point(); }
    virtual bool setCursorPosition(int x, int y) {
        (void)x, (void)y;
        return false;
    }
    // Type 0 hides the cursor; 1 arrow, 2 wait, 3 hand, 4 cross, 5 I-beam, 6 no, 7 size all,
    // 8 size north-south, 9 size west-east, 10 size NE-SW, 11 size NW-SE; a slot filled by
    // createCursor wins over the standard shape. Types range over 32 slots.
    virtual void setCursor(int type) = 0;
    // A cursor from 4-byte pixels, row by row: the top bit of the first byte makes a pixel
    // opaque with the colour of the next three bytes (red, green, blue).
    virtual void createCursor(int index, const unsigned char* pixels, int width, int height, int hotX,
                              int hotY) = 0;
    // Whether the window draws with OpenGL; windows without a context (test doubles) don't.
    virtual bool usesGL() const { return true; }

    // Centres a windowed window on the desktop.
    void centre();
    // The initial GL state, cleared once to dark blue.
    void initGL();
    // The client area has a new size, or the window gained or lost the focus; the delegates
    // hear of it.
    void resized(const Point& size);
    void focusChanged(bool focused);

    // Told of each new client size and focus change, whoever uses the window (the game's
    // states); empty by default.
    Delegate<void(const Point&)> resizeDelegate;
    Delegate<void(bool)> focusDelegate;

    // The context is current and its GL entry points are loaded.
    bool isGLReady() const { return m_glReady; }

    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    Point getSize() const { return Point(m_width, m_height); }
    Point getPosition() const { return Point(m_x, m_y); }
    int getSamples() const { return m_samples; }
    int getColourBits() const { return m_colourBits; }
    int getDepthBits() const { return m_depthBits; }
    bool isFullscreen() const { return m_fullscreen; }
    bool hasFocus() const { return m_focused; }

    // The desktop resolution and the distinct display resolutions, read once.
    static Point getDesktopSize();
    static const std::vector<Point>& getDisplayModes();

    // The platform's window.
    static Window* createPlatformWindow(int width, int height, bool fullscreen, int colourBits, int depthBits,
                                        int samples);

protected:
    int m_samples;
    int m_x = 0, m_y = 0;
    int m_width, m_height;
    int m_colourBits;
    int m_depthBits;
    bool m_fullscreen;
    bool m_focused = true;
    bool m_glReady = false;
};

} // namespace base
