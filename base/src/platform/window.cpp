/*
 * Keeps the platform-independent half of a window: its size, mode and sample count, and the
 * callbacks for size and focus changes. Fullscreen and antialiasing are settled when the window is
 * created, so changing either on an open window destroys it and creates it again, while on a
 * closed one the value is only stored for the next create().
 */
#include <base/opengl.h>
#include <base/print.h>
#include <base/window.h>

#include <cstdio>

namespace base {

Window::Window(int width, int height, bool fullscreen, int colourBits, int depthBits, int samples)
    : m_samples(samples), m_width(width), m_height(height), m_colourBits(colourBits), m_depthBits(depthBits),
      m_fullscreen(fullscreen) {}

void Window::centre() {
    if (m_fullscreen) return;
    // On a 1920x1080 desktop an 800x600 window lands at 560, 240.
    const Point desktop = getDesktopSize();
    setPosition(desktop.x / 2 - m_width / 2, desktop.y / 2 - m_height / 2);
}

void Window::initGL() {
    if (!isOpen() || !usesGL()) return;
    // The depth value first: the window's depth buffer starts out undefined (0 on some drivers,
    // failing every depth test until something clears it).
    glClearColor(0, 0, 0.1f, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    setDefaultGLState();
    checkGLErrors();
    base::flushOutput();
    swapBuffers();
}

void Window::resized(const Point& size) {
    m_width = size.x;
    m_height = size.y;
    if (resizeDelegate) resizeDelegate(size);
}

void Window::focusChanged(bool focused) {
    m_focused = focused;
    if (focusDelegate) focusDelegate(focused);
}

bool Window::setFullscreen(bool fullscreen) {
    if (!isOpen()) {
        m_fullscreen = fullscreen;
        return true;
    }
    if (fullscreen == m_fullscreen) return true;
    destroy();
    m_fullscreen = fullscreen;
    const bool created = create();
    if (created) makeCurrent();
    return created;
}

bool Window::setAntialias(int samples) {
    if (samples == m_samples) return true;
    m_samples = samples;
    if (!isOpen()) return true;
    // The old context goes with the window, so GL objects made in it have to be made again.
    destroy();
    const bool created = create();
    if (created) makeCurrent();
    return created;
}

} // namespace base
