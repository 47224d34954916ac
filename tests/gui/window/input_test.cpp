// A Root fed from a real window: X test extension events reach base::Input, whose state
// (y from the bottom) goes to the Root with y flipped, as the game does; and a drawn frame
// read back from the window.

// Before the X headers, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include "support/game_window.h"

#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/skin.h>
#include <gui/widget.h>

#include <base/input.h>
#include <base/opengl.h>
#include <base/x11window.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives three coloured recorder widgets with faked X input, checks the order in which they get
// events, then checks the pixels they draw. The fixture sends pointer, button and key events to
// the X server, and pumpUntil repeats frame, which carries them through the input into the Root,
// until a condition holds or time runs out. The recorders append to one shared trace, so the order
// between widgets shows as well; the event test clears it between stages. The drawing test sends
// no events: it draws the same widgets directly and reads the back buffer.
constexpr int W = 320, H = 240;

// Writes every event but pointer moves into a trace; keeps the last move's position.
class Recorder : public gui::Widget {
public:
    Recorder(const Rect& r, gui::Skin* s, const char* label, std::vector<std::string>* out)
        : Widget(r, s), trace(out) {
        setName(label);
    }
    void onMouseButton(const Point& p, int pressed, int released) override {
        log("button " + std::to_string(p.x) + "," + std::to_string(p.y) + " p" + std::to_string(pressed) +
            " r" + std::to_string(released));
    }
    // Moves stay out of the trace because their number depends on how the events arrive. The
    // position is relative to the widget and can lie outside it during a drag.
    void onMouseMove(const Point&, const Point& to, int) override { last = to; }
    bool onMouseWheel(int delta) override {
        log("wheel " + std::to_string(delta));
        return true;
    }
    void onMouseEnter() override { log("enter"); }
    void onMouseExit() override { log("exit"); }
    void onKey(int, uint16_t c, int) override { log("key " + std::to_string(c)); }
    void onFocus() override { log("focus"); }
    void onLoseFocus() override { log("lose"); }

    Point last;
    // Points at the fixture's vector and does not own it. TearDown resets the Root before that
    // vector is destroyed.
    std::vector<std::string>* trace;

private:
    void log(const std::string& s) { trace->push_back(std::string(getName()) + " " + s); }
};

gui::Skin* solidSkin(unsigned colour) {
    auto* s = new gui::Skin(1);
    s->image = 0; // the renderer's white "blank"
    s->states[0].rect = Rect(0, 0, 1, 1);
    s->states[0].backColour = colour;
    return s;
}

class RootWindow : public testing::Test {
protected:
    void SetUp() override {
        window = window_test::openWindow(W, H);
        ASSERT_TRUE(window);
        display = window->getDisplay();
        input = std::make_unique<base::Input>(window.get());
        root = std::make_unique<gui::Root>(W, H);
        const unsigned colours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
        const char* names[] = {"red", "green", "blue"};
        // The arguments are x, y, width and height, so red covers x 20 to 99 and y 20 to 79. The
        // gaps between the rectangles leave background to test.
        const Rect rects[] = {Rect(20, 20, 80, 60), Rect(120, 20, 80, 60), Rect(60, 120, 180, 80)};
        for (int i = 0; i < 3; ++i) {
            gui::Skin* skin = solidSkin(colours[i]);
            root->addSkin(names[i], skin);
            auto* w = new Recorder(rects[i], skin, names[i], &trace);
            root->getRootWidget()->add(w);
            widgets.push_back(w);
        }
        // Key events go to the window that has the X input focus. XSync waits until the server has
        // handled the request, so that keys faked later arrive here.
        XSetInputFocus(display, window->getHandle(), RevertToParent, CurrentTime);
        XSync(display, False);
    }
    void TearDown() override {
        // The Root and the input go while the window still exists, as the input was built on it.
        // window is null when opening it failed, because TearDown runs after a failed SetUp too.
        root.reset();
        input.reset();
        if (window) window->destroy();
    }

    // One frame: the window's events into the input, the input into the Root.
    void frame() {
        input->update();
        window->processEvents(*input);
        const base::Mouse& m = input->getMouse();
        // With H at 240, an m.y of 215 becomes 25 from the top.
        root->mouseEvent(Point(m.x, H - m.y), static_cast<unsigned>(m.held), static_cast<int>(m.wheel));
        if (input->getLastKey())
            root->keyEvent(input->getLastKey(), static_cast<uint8_t>(input->getLastChar()));
    }
    bool pumpUntil(const std::function<bool()>& condition) {
        // At most 600 rounds with a 5 ms sleep in each, so giving up takes three seconds or more.
        // A frame runs before each check because X events arrive asynchronously.
        for (int waited = 0; waited < 3000; waited += 5) {
            frame();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool traceHas(const std::string& entry) const {
        for (const std::string& s : trace)
            if (s == entry) return true;
        return false;
    }
    // Moves the pointer to a point of the window through the test extension.
    void pointerTo(int x, int y) {
        // The test extension takes screen coordinates, so the window's own are translated first;
        // -1 stands for the screen the pointer is on.
        int rx = 0, ry = 0;
        ::Window child;
        XTranslateCoordinates(display, window->getHandle(), DefaultRootWindow(display), x, y, &rx, &ry,
                              &child);
        XTestFakeMotionEvent(display, -1, rx, ry, CurrentTime);
        XFlush(display);
    }
    void button(unsigned b, bool down) {
        XTestFakeButtonEvent(display, b, down, CurrentTime);
        XFlush(display);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
        XFlush(display);
    }

    std::unique_ptr<base::X11Window> window;
    Display* display = nullptr;
    std::unique_ptr<base::Input> input;
    std::unique_ptr<gui::Root> root;
    std::vector<Recorder*> widgets;
    std::vector<std::string> trace;
};

} // namespace

TEST_F(RootWindow, PointerButtonsWheelAndKeysReachTheWidgetUnderThePointer) {
    Recorder* red = widgets[0];
    Recorder* green = widgets[1];
    pointerTo(30, 25);
    ASSERT_TRUE(pumpUntil([&] { return root->getHoveredWidget() == red && red->last == Point(10, 5); }));
    EXPECT_EQ(trace, std::vector<std::string>{"red enter"});
    trace.clear();

    button(1, true);
    ASSERT_TRUE(pumpUntil([&] { return traceHas("red button 10,5 p1 r0"); }));
    EXPECT_EQ(trace, (std::vector<std::string>{"red focus", "red button 10,5 p1 r0"}));
    EXPECT_EQ(root->getFocusedWidget(), red);
    // Dragged onto green, released: red keeps the hover until the release, then green takes it.
    pointerTo(130, 30);
    // Red starts at 20,20, so 130,30 is 110,10 to it, beyond its width of 80: moves still go to
    // the pressed widget.
    ASSERT_TRUE(pumpUntil([&] { return red->last == Point(110, 10); }));
    EXPECT_EQ(root->getHoveredWidget(), red);
    trace.clear();
    button(1, false);
    ASSERT_TRUE(pumpUntil([&] { return root->getHoveredWidget() == green; }));
    // The release reaches red first, in red's coordinates. Once the hover has changed, green gets
    // the same release at 130 - 120 = 10 and 30 - 20 = 10.
    EXPECT_EQ(trace, (std::vector<std::string>{"red button 110,10 p0 r1", "red exit", "green enter",
                                               "green button 10,10 p0 r1"}));
    trace.clear();

    // X reports the wheel as buttons, 4 for up and 5 for down, with a press and a release for each
    // notch.
    for (const auto& [b, delta] : {std::pair{4u, 1}, std::pair{5u, -1}}) {
        button(b, true);
        button(b, false);
        const std::string expected = "green wheel " + std::to_string(delta);
        ASSERT_TRUE(pumpUntil([&] { return traceHas(expected); })) << expected;
        EXPECT_TRUE(root->isWheelHandled());
    }
    trace.clear();

    // Keys go to the focus (still red), not to the hovered widget.
    key(XK_a, true);
    key(XK_a, false);
    ASSERT_TRUE(pumpUntil([&] { return !trace.empty(); }));
    EXPECT_EQ(trace, std::vector<std::string>{"red key 97"});
    trace.clear();

    // A click on empty space takes the focus away.
    pointerTo(300, 230);
    ASSERT_TRUE(pumpUntil([&] { return root->getHoveredWidget() == nullptr; }));
    button(1, true);
    ASSERT_TRUE(pumpUntil([&] { return root->getFocusedWidget() == nullptr; }));
    // No frame runs after this release, so it adds nothing to the trace; it leaves the faked
    // button up on the X server.
    button(1, false);
    EXPECT_EQ(trace, (std::vector<std::string>{"green exit", "red lose"}));
}

TEST_F(RootWindow, DrawnFrameShowsEachSkinInItsRectangle) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    root->draw(Point(0, 0));
    glReadBuffer(GL_BACK);
    // GL counts rows from the bottom, so row 20 from the top is read at 240 - 1 - 20 = 219. Alpha
    // is dropped.
    auto at = [](int x, int y) {
        unsigned char p[4];
        glReadPixels(x, H - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
    };
    struct Case {
        Point at;
        unsigned rgb;
    };
    // The points lie on both sides of the edges: red ends at x 20 + 80 - 1 = 99, so 99 is red and
    // 100 is background.
    for (const Case& c :
         {Case{Point(20, 20), 0xFF0000u}, Case{Point(99, 79), 0xFF0000u}, Case{Point(100, 50), 0},
          Case{Point(19, 50), 0}, Case{Point(160, 50), 0x00FF00u}, Case{Point(60, 120), 0x0000FFu},
          Case{Point(239, 199), 0x0000FFu}, Case{Point(240, 199), 0}, Case{Point(150, 100), 0}}) {
        EXPECT_EQ(at(c.at.x, c.at.y), c.rgb) << c.at.x << "," << c.at.y;
    }
    // Hidden, the widget leaves its rectangle empty.
    widgets[2]->setVisible(false);
    glClear(GL_COLOR_BUFFER_BIT);
    root->draw(Point(0, 0));
    EXPECT_EQ(at(150, 150), 0u);
    EXPECT_EQ(root->getRenderer()->getLastFrameStats().draws, 1);
    // The swap comes after the last read, because it leaves the back buffer's content undefined.
    window->swapBuffers();
}
