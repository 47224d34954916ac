// The game's GUI file in a real window: X test extension events reach base::Input, the GUI
// component feeds them to the Root, and drawn frames are read back from the window.

// Before the X headers, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/game_window.h"

#include <gui/button.h>
#include <gui/guicomponent.h>
#include <gui/listbox.h>
#include <gui/panes.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/scrollpane.h>
#include <gui/skin.h>
#include <gui/table.h>
#include <gui/textbox.h>
#include <gui/treeview.h>
#include <gui/window.h>

#include <base/gamestate.h>
#include <base/input.h>
#include <base/opengl.h>
#include <base/statemanager.h>
#include <base/x11window.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// The window, the Root, the GL viewport and the flip in pixel() all use this size; the coordinates
// in the tests assume it.
constexpr int W = 1280, H = 1024;

// Sets state flags before the GUI component runs, as the console does.
class FlagSetter : public base::GameStateComponent {
public:
    FlagSetter() : GameStateComponent(-30, 0, 0) {}
    void update() override {
        // The bits are set again on each update for as long as a test leaves them non-zero; at 0
        // the component has no effect.
        if (bits) setStateFlags(bits);
    }
    void draw() override {}
    int bits = 0;
};

// A fixed clock for Textbox::setClock(). The caret is drawn at this value and hidden at the one
// from caretOff(), so a test can pick the phase without waiting for real time.
uint32_t caretOn() {
    return 4096;
}
uint32_t caretOff() {
    return 8192;
}

// Runs a game state with the GUI in a real window. Tests send fake X events, and frame() carries
// them through the window into base::Input and on to the GUI component. The X server delivers
// events asynchronously, so the helpers run frames until the Root shows the effect before a test
// goes on.
class GuiWindow : public testing::Test {
protected:
    void SetUp() override {
        window = window_test::openWindow(W, H);
        ASSERT_TRUE(window);
        display = window->getDisplay();
        input = std::make_unique<base::Input>(window.get());
        state = new base::GameState(true);
        flags = new FlagSetter();
        state->addComponent(flags);
        makeGui(1);
        manager = std::make_unique<base::StateManager>();
        // The state is only queued here; the frame() at the end of SetUp() lets the manager take
        // it up before a test starts.
        manager->setNext(state);
        // Fake key events go to the window that holds the X input focus, so it is claimed
        // explicitly. XSync() waits until the server has handled the request.
        XSetInputFocus(display, window->getHandle(), RevertToParent, CurrentTime);
        XSync(display, False);
        frame();
    }
    void TearDown() override {
        // The clock is shared by all text boxes and would otherwise leak into the next test.
        gui::Textbox::setClock(nullptr);
        // The manager goes before the state it runs, and the state before the input and window
        // that its GUI component points at. googletest calls TearDown() even when an ASSERT in
        // SetUp() failed, hence the check on window.
        manager.reset();
        delete state;
        input.reset();
        if (window) window->destroy();
    }
    // A GUI component at a scale over the game's GUI file, replacing the one before.
    void makeGui(float scale) {
        // On the first call, from SetUp(), there is no component yet to take out.
        if (gui) state->removeComponent(gui);
        auto* root = new gui::Root(W, H);
        test::captureOutput();
        root->load(TEST_DATA_DIR "/../../data/gui.xml");
        // Kept for the test that checks the game file's log; the other tests never see this
        // output.
        loadLog = test::capturedOutput();
        gui = new base::GUIComponent(root, scale, input.get(), window.get());
        state->addComponent(gui);
    }
    gui::Root* root() const { return gui->getRoot(); }
    // Loads markup into the current Root and fails the test if the loader prints an error, so a
    // mistake in a test's XML shows up here and not as a puzzling missing widget later.
    gui::Widget* add(const char* xml) {
        test::captureOutput();
        gui::Widget* w = root()->loadString(xml);
        const std::string out = test::capturedOutput();
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        return w;
    }

    // The order matters: the input is updated first, then the window's pending events are put into
    // it, and the components run last so that they act on events from this same frame.
    void frame() {
        input->update();
        window->processEvents(*input);
        manager->update();
    }
    // Runs up to 3000 / 5 = 600 frames with a pause of 5 ms after each. The condition is tested
    // after a frame, so at least one frame runs even if it already holds. The time spent in the
    // frames is not counted, so a timeout can take longer than three seconds.
    bool pumpUntil(const std::function<bool()>& condition) {
        for (int waited = 0; waited < 3000; waited += 5) {
            frame();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // For checks that something does not happen, where there is no condition to wait for, or for
    // letting a few more updates pass.
    void pump(int frames) {
        for (int i = 0; i < frames; ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Moves the pointer to a point of the window (y from the top) and waits for the GUI to see it.
    void pointerTo(int x, int y) {
        int rx = 0, ry = 0;
        ::Window child;
        // XTest takes screen positions, so the window's own offset on the screen has to be added
        // first.
        XTranslateCoordinates(display, window->getHandle(), DefaultRootWindow(display), x, y, &rx, &ry,
                              &child);
        XTestFakeMotionEvent(display, -1, rx, ry, CurrentTime);
        XFlush(display);
        // The Root works in scaled units cut to whole numbers: at scale 2 the window point (10,
        // 24) is awaited as (5, 12).
        const Point want(static_cast<int>(x * gui->getInverseScale()),
                         static_cast<int>(y * gui->getInverseScale()));
        EXPECT_TRUE(pumpUntil([&] { return root()->getMousePosition() == want; })) << x << "," << y;
    }
    // Waits until the Root's lowest button bit matches. Without the wait a press and its release
    // could fall into the same frame and a click might go unnoticed.
    void button(bool down) {
        XTestFakeButtonEvent(display, 1, down, CurrentTime);
        XFlush(display);
        EXPECT_TRUE(pumpUntil([&] { return (root()->getButtons() & 1) == (down ? 1u : 0u); }));
    }
    // Sends the event without waiting, so the caller has to run frames afterwards, through tap()
    // or pump().
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down, CurrentTime);
        XFlush(display);
    }
    // A key pressed and released, waiting until the box has seen it.
    void tap(gui::Textbox* box, KeySym sym) {
        const std::string before = box->getText();
        const int caret = box->getCaret(), selection = box->getSelectionLength();
        key(sym, true);
        key(sym, false);
        EXPECT_TRUE(pumpUntil([&] {
            return box->getText() != before || box->getCaret() != caret ||
                   box->getSelectionLength() != selection;
        })) << XKeysymToString(sym);
    }
    // Takes y from the top, while GL counts rows from the bottom: y 104 reads row 1024 - 1 - 104 =
    // 919. The result is 0xRRGGBB without alpha. Call it after drawFrame() and before any swap, as
    // the back buffer's contents are undefined once swapped.
    unsigned pixel(int x, int y) {
        unsigned char p[4];
        glReadPixels(x, H - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
    }
    // Draws the state without updating it, over black, and leaves the picture unswapped in the
    // back buffer, which is selected for pixel() to read.
    void drawFrame() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        manager->draw();
        glFinish();
        glReadBuffer(GL_BACK);
    }

    std::unique_ptr<base::X11Window> window;
    Display* display = nullptr;
    std::unique_ptr<base::Input> input;
    std::unique_ptr<base::StateManager> manager;
    // Deleted in TearDown(). The two components below are handed to it through addComponent() and
    // are not deleted here.
    base::GameState* state = nullptr;
    FlagSetter* flags = nullptr;
    base::GUIComponent* gui = nullptr;
    std::string loadLog;
};

TEST_F(GuiWindow, TheGameFileLoadsWithoutErrors) {
    EXPECT_EQ(loadLog.find("Error:"), std::string::npos) << loadLog;
    EXPECT_NE(loadLog.find("Loading gui "), std::string::npos);
    EXPECT_NE(root()->getSkin("default"), nullptr);
}

TEST_F(GuiWindow, PointerReachesTheRootFlippedAndScaled) {
    // Input (10, 1000) from the bottom is window (10, 24) from the top.
    pointerTo(10, 24);
    EXPECT_EQ(input->getMouse().y, 1000);
    EXPECT_EQ(root()->getMousePosition(), Point(10, 24));
    EXPECT_EQ(root()->getSize(), Point(1280, 1024));
    makeGui(2);
    EXPECT_EQ(root()->getSize(), Point(640, 512));
    // The pointer has not moved since the new Root was made; it still learns the position, because
    // the component passes on what the input holds.
    pump(2);
    EXPECT_EQ(root()->getMousePosition(), Point(5, 12));
    // An earlier component holding the pointer: the Root sees it nowhere.
    flags->bits = base::GameStateComponent::POINTER_OVER_GUI;
    pump(2);
    EXPECT_EQ(root()->getMousePosition(), Point(-1, -1));
}

TEST_F(GuiWindow, AWheelTakenByAWidgetKeepsItsFlag) {
    gui::Widget* pane = add("<gui><widget name='pane' rect='100 100 200 200'/></gui>");
    ASSERT_NE(pane, nullptr);
    int turns = 0;
    pane->eventMouseWheel.bind([&](gui::Widget*, int delta) { turns += delta; });
    pointerTo(150, 150);
    EXPECT_FALSE(state->getFlags() & base::GameStateComponent::WHEEL_TAKEN);
    // X reports a wheel step as a press and release of button 4, so this pair is one turn with a
    // delta of 1.
    XTestFakeButtonEvent(display, 4, True, CurrentTime);
    XTestFakeButtonEvent(display, 4, False, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(pumpUntil([&] { return turns == 1; }));
    EXPECT_TRUE(state->getFlags() & base::GameStateComponent::WHEEL_TAKEN);
    pump(3); // frames without wheel movement
    EXPECT_TRUE(state->getFlags() & base::GameStateComponent::WHEEL_TAKEN);
    // Taken by an earlier component, the wheel does not reach the GUI.
    flags->bits = base::GameStateComponent::WHEEL_TAKEN;
    XTestFakeButtonEvent(display, 4, True, CurrentTime);
    XTestFakeButtonEvent(display, 4, False, CurrentTime);
    XFlush(display);
    // Nothing should arrive, so there is no condition to wait for and a fixed number of frames has
    // to do.
    pump(10);
    EXPECT_EQ(turns, 1);
}

TEST_F(GuiWindow, AButtonClickFiresOnceAndAReleaseOutsideNothing) {
    add("<gui><widget template='button' name='ok' rect='100 100 120 40' caption='OK'/></gui>");
    auto* ok = root()->getWidget<gui::Button>("ok");
    ASSERT_NE(ok, nullptr);
    int presses = 0;
    ok->eventPressed.bind([&](gui::Button*) { ++presses; });
    pointerTo(150, 120);
    EXPECT_TRUE(state->getFlags() & base::GameStateComponent::POINTER_OVER_GUI);
    button(true);
    button(false);
    pump(2);
    EXPECT_EQ(presses, 1);
    button(true);
    // The press was on the button but the release is not, so the count must stay at 1.
    pointerTo(400, 400);
    button(false);
    pump(2);
    EXPECT_EQ(presses, 1);
}

TEST_F(GuiWindow, DraggingOverDragModeCheckBoxesSetsThemAll) {
    add("<gui><widget name='column' rect='100 100 200 200' tangible='2'>"
        "<widget template='checkbox' name='c0' rect='0 0 24 24' drag='1'/>"
        "<widget template='checkbox' name='c1' rect='0 30 24 24' drag='1'/>"
        "<widget template='checkbox' name='c2' rect='0 60 24 24' drag='1'/>"
        "</widget></gui>");
    gui::Checkbox* boxes[3];
    for (int i = 0; i < 3; ++i) {
        boxes[i] = root()->getWidget<gui::Checkbox>(("c" + std::to_string(i)).c_str());
        ASSERT_NE(boxes[i], nullptr);
    }
    pointerTo(110, 110);
    button(true);
    EXPECT_TRUE(boxes[0]->isChecked());
    // Steps of 10 are smaller than the 24 pixel boxes, so the pointer stops inside each one: at
    // 115 in c0, at 135 and 145 in c1, at 165 and 175 in c2. c0 was set by the press already, and
    // moving on within it must not clear it again.
    for (int y = 115; y <= 175; y += 10) pointerTo(110, y);
    button(false);
    for (gui::Checkbox* c : boxes) EXPECT_TRUE(c->isChecked());
}

TEST_F(GuiWindow, TypingWithShiftSelectionAndTheKeyboardFlag) {
    add("<gui><widget template='textbox' name='field' rect='100 100 300 28'/></gui>");
    auto* box = root()->getWidget<gui::Textbox>("field");
    ASSERT_NE(box, nullptr);
    pointerTo(120, 110);
    button(true);
    button(false);
    ASSERT_EQ(root()->getFocusedWidget(), box);
    // The click gives the box the focus; one more update lets the component raise the flag for it.
    pump(1);
    EXPECT_TRUE(state->getFlags() & base::GameStateComponent::KEYBOARD_TAKEN);
    for (KeySym k : {XK_a, XK_b, XK_c, XK_d, XK_e, XK_f, XK_g, XK_h}) tap(box, k);
    EXPECT_STREQ(box->getText(), "abcdefgh");
    // Eight letters leave the caret at 8 and three steps left bring it to 5. Three more with Shift
    // select "cde" and put it at 2. The X replaces the selection, which gives "abXfgh" with the
    // caret at 3.
    for (int i = 0; i < 3; ++i) tap(box, XK_Left);
    key(XK_Shift_L, true);
    for (int i = 0; i < 3; ++i) tap(box, XK_Left);
    EXPECT_EQ(box->getSelectionLength(), 3);
    tap(box, XK_x); // with Shift still held: "X"
    key(XK_Shift_L, false);
    pump(2);
    EXPECT_STREQ(box->getText(), "abXfgh");
    EXPECT_EQ(box->getCaret(), 3);
    // With the keyboard taken by an earlier component nothing reaches the box.
    flags->bits = base::GameStateComponent::KEYBOARD_TAKEN;
    // key() and not tap(), since tap() would fail when the box does not change.
    key(XK_z, true);
    key(XK_z, false);
    pump(10);
    EXPECT_STREQ(box->getText(), "abXfgh");
}

TEST_F(GuiWindow, ButtonShowsItsSkinAndCaption) {
    add("<gui><widget template='button' name='ok' rect='100 100 160 40' caption='MMMM'/></gui>");
    // Keeps the pointer off the button, which would otherwise be drawn in its hovered state.
    pointerTo(600, 600);
    drawFrame();
    // The normal state's fill inside, its lighter line on the edge, black outside.
    EXPECT_EQ(pixel(104, 104), 0x3A4250u);
    EXPECT_EQ(pixel(100, 120), 0x9AA4B4u);
    EXPECT_EQ(pixel(99, 120), 0u);
    // The caption, centred: white glyph pixels in the middle third, none near the ends.
    int bright = 0, brightAtEnds = 0;
    // The button covers x 100 to 259 and y 100 to 139; the scan stays 4 pixels inside it to leave
    // out the edge.
    for (int y = 104; y < 136; ++y) {
        for (int x = 104; x < 256; ++x) {
            const unsigned p = pixel(x, y);
            // White here means above 0xC0 in all three channels. The edge colour 0x9AA4B4 stays
            // below that and is not taken for text.
            const bool white = (p >> 16) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0 && (p & 0xFF) > 0xC0;
            if (!white) continue;
            if (x > 140 && x < 220)
                ++bright;
            else
                ++brightAtEnds;
        }
    }
    EXPECT_GT(bright, 40);
    EXPECT_EQ(brightAtEnds, 0);
    window->swapBuffers();
}

TEST_F(GuiWindow, TheCaretBlinksOnTheClock) {
    add("<gui><widget template='textbox' name='field' rect='100 100 300 28' text='ab'/></gui>");
    auto* box = root()->getWidget<gui::Textbox>("field");
    ASSERT_NE(box, nullptr);
    box->setFocus();
    pointerTo(600, 600);
    const Rect bar = box->getHighlight();
    // With nothing selected the highlight is the caret itself, a bar one pixel wide. Its middle is
    // the pixel compared in each phase below.
    ASSERT_EQ(bar.width, 1);
    const int x = bar.x, y = bar.y + bar.height / 2;
    gui::Textbox::setClock(caretOff);
    drawFrame();
    // Read first as the reference: the last check expects exactly this colour again once the focus
    // is gone.
    const unsigned off = pixel(x, y);
    gui::Textbox::setClock(caretOn);
    drawFrame();
    const unsigned on = pixel(x, y);
    // Yellow at half opacity over the dark field.
    EXPECT_GT((on >> 16) & 0xFF, 0x70u) << std::hex << on;
    EXPECT_GT((on >> 8) & 0xFF, 0x70u) << std::hex << on;
    EXPECT_LT(on & 0xFF, 0x30u) << std::hex << on;
    EXPECT_LT((off >> 16) & 0xFF, 0x40u) << std::hex << off;
    // Unfocused, no caret whatever the clock says.
    root()->getRootWidget()->setFocus();
    drawFrame();
    // The clock still stands at caretOn here, so it is the lost focus alone that hides the caret.
    EXPECT_EQ(pixel(x, y), off);
}

TEST_F(GuiWindow, AnEmptyUnfocusedBoxShowsItsHintFaintly) {
    add("<gui><widget template='textbox' name='field' rect='100 100 300 28' hint='Your name'/></gui>");
    auto* box = root()->getWidget<gui::Textbox>("field");
    ASSERT_NE(box, nullptr);
    pointerTo(600, 600);
    // Holds the caret back, as it would otherwise raise the brightest value measured after
    // setFocus().
    gui::Textbox::setClock(caretOff);
    // Returns the highest green value in the left part of the box, where the hint is drawn.
    auto brightest = [&] {
        unsigned most = 0;
        for (int y = 104; y < 124; ++y)
            for (int x = 104; x < 200; ++x) most = std::max(most, (pixel(x, y) >> 8) & 0xFF);
        return most;
    };
    drawFrame();
    const unsigned hinted = brightest();
    // White at a quarter of its alpha over the dark field: visible, but faint.
    EXPECT_GT(hinted, 0x38u);
    EXPECT_LT(hinted, 0x70u);
    // The text is still empty; focus by itself is enough to take the hint away.
    box->setFocus();
    drawFrame();
    EXPECT_LT(brightest(), 0x30u);
}

TEST_F(GuiWindow, AWindowFollowsThePointerByItsCaptionAndCorner) {
    add("<gui><template name='testwindow' class='Window' rect='0 0 200 150' minimum='80 40'>"
        "<widget name='_client' rect='0 24 200 126' anchor='lrtb'/>"
        "<widget class='Button' name='_caption' rect='0 0 200 24' anchor='lr'/>"
        "<widget name='_sizebr' rect='188 138 12 12' anchor='rb'/></template>"
        "<widget template='testwindow' name='win' rect='100 100 200 150'/></gui>");
    auto* win = root()->getWidget<gui::Window>("win");
    ASSERT_NE(win, nullptr);
    // In the caption, which covers y 100 to 123. The drag ends at (250, 160), that is (100, 50)
    // further on, so the window moves from (100, 100) to (200, 150).
    pointerTo(150, 110);
    button(true);
    pointerTo(200, 140);
    pointerTo(250, 160);
    button(false);
    EXPECT_EQ(win->getPosition(), Point(200, 150));
    // The _sizebr part starts at (188, 138) in a window now at (200, 150), so it covers 388 to 399
    // by 288 to 299. Dragging to (450, 350) adds 56 each way: 200 + 56 = 256 and 150 + 56 = 206.
    pointerTo(394, 294);
    button(true);
    pointerTo(420, 320);
    pointerTo(450, 350);
    button(false);
    EXPECT_EQ(win->getSize(), Point(256, 206));
    pointerTo(900, 900);
    drawFrame();
    // Drawn where it went: filled inside up to its new corner, black beyond and where it was.
    EXPECT_EQ(pixel(300, 250), 0x3A4250u);
    // The window now covers x 200 to 455 and y 150 to 355, so this point lies just inside its
    // corner and the next two just outside.
    EXPECT_EQ(pixel(451, 351), 0x3A4250u);
    EXPECT_EQ(pixel(460, 250), 0u);
    EXPECT_EQ(pixel(300, 362), 0u);
    EXPECT_EQ(pixel(150, 120), 0u);
    window->swapBuffers();
    // Pulled back past its minimum size it stops there.
    pointerTo(450, 350);
    button(true);
    // The pull is (-200, -230), which would leave 56 by -24; the template's minimum of 80 by 40
    // holds instead.
    pointerTo(250, 120);
    button(false);
    EXPECT_EQ(win->getSize(), Point(80, 40));
}

TEST_F(GuiWindow, AClickOutsideAMenuClosesItAndItsSubmenu) {
    add("<gui><template name='testmenu' class='Popup' rect='0 0 120 10'/>"
        "<widget template='button' name='filebtn' rect='100 100 120 24' caption='File'/></gui>");
    auto* file = root()->getWidget<gui::Button>("filebtn");
    ASSERT_NE(file, nullptr);
    // Two separate popups made from one template: the menu and the submenu that its second item
    // opens.
    gui::Popup* menu = root()->create<gui::Popup>("testmenu");
    gui::Popup* sub = root()->create<gui::Popup>("testmenu");
    ASSERT_TRUE(menu && sub);
    std::vector<gui::Widget*> items;
    for (const char* name : {"open", "recent", "quit"})
        items.push_back(menu->addItem(root(), "button", name, name, {}));
    sub->addItem(root(), "button", "first", "first", {});
    // Side 3 puts the menu under the button: the button starts at y 100 and is 24 high, so the
    // menu appears at (100, 124).
    file->eventPressed.bind([&](gui::Button*) { menu->show(file, 3); });
    gui::Button* recent = gui::Widget::cast<gui::Button>(items[1]);
    ASSERT_NE(recent, nullptr);
    recent->eventPressed.bind([&](gui::Button*) { sub->show(recent, 1); });
    pointerTo(150, 110);
    button(true);
    button(false);
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->getPosition(), Point(100, 124));
    // 36 pixels below the menu's top lies the second item, "recent", whose handler opens the
    // submenu.
    pointerTo(150, 124 + 36);
    button(true);
    button(false);
    ASSERT_TRUE(sub->isVisible());
    // Opening sub from an item registers it as the menu's own submenu. A click on that item
    // therefore leaves the menu open, and the click outside below closes both.
    EXPECT_EQ(menu->getSubPopups(), std::vector<gui::Popup*>{sub});
    EXPECT_TRUE(menu->isVisible());
    pointerTo(700, 700);
    button(true);
    button(false);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(sub->isVisible());
}

TEST_F(GuiWindow, ASashDraggedPastTheNextPushesItAlong) {
    // Three children of 100 and two sashes of 4 fill the height: 3 * 100 + 2 * 4 = 308. The
    // template names a single _sash, yet the pane ends up with one between each pair of children.
    add("<gui><template name='testsplit' class='SplitPane' rect='0 0 300 308'>"
        "<widget name='_sash' rect='0 0 300 4'/></template>"
        "<widget template='testsplit' name='split' rect='100 100 300 308'>"
        "<widget rect='0 0 300 100'/><widget rect='0 104 300 100'/><widget rect='0 208 300 100'/>"
        "</widget></gui>");
    auto* split = root()->getWidget<gui::SplitPane>("split");
    ASSERT_NE(split, nullptr);
    // The first sash sits at y 100 in the pane, so it covers window rows 200 to 203.
    pointerTo(200, 202);
    button(true);
    pointerTo(200, 300);
    pointerTo(200, 350);
    button(false);
    // The drag goes from 202 to 350, so the sash moves from 100 to 100 + 148 = 248. The second one
    // is pushed to 248 + 4 = 252, which leaves the middle child no height. The last child starts
    // at 252 + 4 = 256 and keeps 308 - 256 = 52.
    EXPECT_EQ(split->getSash(0)->getPosition().y, 248);
    EXPECT_EQ(split->getSash(1)->getPosition().y, 252);
    EXPECT_EQ(split->getChild(1)->getSize().y, 0);
    EXPECT_EQ(split->getChild(2)->getPosition(), Point(0, 256));
    EXPECT_EQ(split->getChild(2)->getSize(), Point(300, 52));
}

TEST_F(GuiWindow, ATextBoxInAScrollPaneScrollsThePaneWithTheCaret) {
    add("<gui><template name='testpane' class='Scrollpane' rect='0 0 200 100' fullsize='0' "
        "showscrollbars='0'>"
        "<widget name='_client' rect='0 0 200 100' anchor='lrtb'/></template>"
        "<widget template='testpane' name='pane' rect='100 100 200 100'>"
        "<widget template='textbox' name='field' rect='0 0 600 28'/></widget></gui>");
    auto* pane = root()->getWidget<gui::Scrollpane>("pane");
    auto* box = root()->getWidget<gui::Textbox>("field");
    ASSERT_TRUE(pane && box);
    // The content is lower than the view and gets centred: (100 - 28) / 2 = 36 pixels above it,
    // seen as an offset of -36. The box therefore covers window rows 136 to 163, which is why the
    // click below goes to y 150.
    EXPECT_EQ(pane->getOffset(), Point(0, -36));
    pointerTo(110, 150);
    button(true);
    button(false);
    ASSERT_EQ(root()->getFocusedWidget(), box);
    test::captureOutput();
    for (int i = 0; i < 30; ++i) tap(box, XK_m);
    const std::string printed = test::capturedOutput();
    // The pane prints these lines when it is asked to bring the caret into view.
    EXPECT_NE(printed.find("EnsureVisible "), std::string::npos);
    EXPECT_NE(printed.find("-> Offset "), std::string::npos);
    const int caret = box->getHighlight().x;
    EXPECT_GT(pane->getOffset().x, 0);
    // The box is 600 wide and does not scroll its own text; the pane moves instead, far enough to
    // keep the caret within its 200 pixels.
    EXPECT_EQ(box->getScroll(), 0);
    EXPECT_GE(caret - pane->getOffset().x, 0);
    EXPECT_LE(caret - pane->getOffset().x, 200);
    EXPECT_EQ(pane->getOffset().y, -36);
    test::captureOutput();
    tap(box, XK_Home);
    // Ends the capture; the text itself is not needed.
    test::capturedOutput();
    EXPECT_EQ(pane->getOffset(), Point(0, -36));
}

// Lists, combo boxes, trees and tables under real pointer events.
const char* const listTemplates =
    "<gui><template name='rows' class='Listbox' rect='0 0 200 140'>"
    "<widget name='_client' rect='0 40 200 100'/>"
    "<widget name='_text' skin='checkbox' rect='0 0 200 20'/></template>"
    "<template name='plainrows' class='Listbox' rect='0 0 200 100'>"
    "<widget name='_text' skin='checkbox' rect='0 0 200 20'/></template>"
    "<template name='drop' class='Combobox' rect='0 0 200 24'>"
    "<widget class='Label' name='_text' skin='label' rect='0 0 176 24'/>"
    "<widget name='_button' rect='176 0 24 24'/>"
    "<widget name='_list' template='plainrows' rect='0 24 200 100'/></template>"
    "<template name='tree' class='TreeView' rect='0 0 200 200'>"
    "<widget name='_expand' rect='2 2 16 16'/></template>"
    "<template name='grid' class='Table' rect='0 0 300 200'>"
    "<widget name='_header' rect='0 0 300 20'><widget template='button' name='_headeritem' "
    "rect='0 0 50 20'/></widget>"
    "<widget name='_data' class='Scrollpane' rect='0 20 300 180'><widget name='_client' "
    "rect='0 0 300 180'/></widget></template></gui>";

// Builds n entries numbered from 0: listItems(2) gives "<item>item0</item><item>item1</item>".
// With 0 the result is empty.
std::string listItems(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<item>item" + std::to_string(i) + "</item>";
    return s;
}

TEST_F(GuiWindow, AClickOnAnOffsetClientSelectsTheRowUnderThePointer) {
    // The templates have to be in the Root first, as the next markup refers to them by name.
    add(listTemplates);
    add(("<gui><widget template='rows' name='list' rect='100 100 200 140'>" + listItems(5) +
         "</widget></gui>")
            .c_str());
    auto* list = root()->getWidget<gui::Listbox>("list");
    ASSERT_NE(list, nullptr);
    int picked = -1;
    list->eventSelect.bind([&](gui::Listbox*, int row) { picked = row; });
    // List top 100, client offset 40, two rows of 20 and half a row make 190, the middle of row 2.
    // If the client's offset were ignored, (190 - 100) / 20 would pick row 4, which exists too, so
    // the mistake would show.
    pointerTo(150, 100 + 40 + 2 * 20 + 10);
    button(true);
    button(false);
    EXPECT_EQ(picked, 2);
    EXPECT_TRUE(list->isItemSelected(2));
    // Moves the pointer off the list so that no row is drawn as hovered. The pixels are read at x
    // 290, near the right end and clear of the short item texts.
    pointerTo(600, 600);
    drawFrame();
    // The selected skin is green, the normal one blue-grey.
    auto green = [](unsigned c) { return ((c >> 8) & 0xFF) > (c & 0xFF) + 20; };
    EXPECT_TRUE(green(pixel(290, 100 + 40 + 2 * 20 + 10))) << std::hex << pixel(290, 190);
    EXPECT_FALSE(green(pixel(290, 100 + 40 + 1 * 20 + 10))) << std::hex << pixel(290, 170);
}

TEST_F(GuiWindow, AComboBoxOpensOnAClickAndShowsThePickedItem) {
    add(listTemplates);
    add(("<gui><widget template='drop' name='combo' rect='100 100 200 24'>" + listItems(3) +
         "</widget></gui>")
            .c_str());
    auto* combo = root()->getWidget<gui::Combobox>("combo");
    ASSERT_TRUE(combo && combo->getList());
    int picked = -1;
    combo->eventSelect.bind([&](gui::Combobox*, int i) { picked = i; });
    // On the _button part, which starts at 176 in the combo box and so covers x 276 to 299.
    pointerTo(290, 110);
    button(true);
    button(false);
    ASSERT_TRUE(combo->getList()->isVisible());
    // While open, the list hangs under the root widget instead of the combo box. The last check of
    // this test sees it return to the combo box once an item is picked.
    EXPECT_EQ(combo->getList()->getParent(), root()->getRootWidget());
    // The list's top is at 124, its row height 20.
    pointerTo(150, 124 + 20 + 10);
    button(true);
    button(false);
    // The click at y 154 is 30 below the list's top, and 30 / 20 gives row 1.
    EXPECT_EQ(picked, 1);
    EXPECT_STREQ(combo->getText(), "item1");
    EXPECT_FALSE(combo->getList()->isVisible());
    EXPECT_EQ(combo->getList()->getParent(true), combo);
}

TEST_F(GuiWindow, DraggingOverExpandButtonsExpandsEach) {
    add(listTemplates);
    add("<gui><widget template='tree' name='tree' rect='100 100 200 200' hideroot='1'/></gui>");
    auto* tree = root()->getWidget<gui::TreeView>("tree");
    ASSERT_NE(tree, nullptr);
    // add() returns the new node, so the chained call gives each of the four nodes a leaf; without
    // a child there would be nothing to expand.
    for (int i = 0; i < 4; ++i) tree->getRootNode()->add(("n" + std::to_string(i)).c_str())->add("leaf");
    int expanded = 0;
    tree->eventExpand.bind([&](gui::TreeView*, gui::TreeNode*) { ++expanded; });
    const int rh = tree->getRowHeight();
    // x 108 is 8 pixels into the row, within the _expand part at 2 to 17. With the root hidden, n0
    // is the first row.
    pointerTo(108, 100 + rh / 2);
    button(true);
    // Each expansion pushes the next node one row further down.
    for (int i = 1; i < 4; ++i) pointerTo(108, 100 + 2 * i * rh + rh / 2);
    // An expanded node takes two rows, its own and its leaf's. With all nodes before it open, node
    // i is met on row 2 * i, that is rows 2, 4 and 6.
    button(false);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(tree->getRootNode()->getChild(i)->isExpanded()) << i;
    // One event for each node: the button held down across several moves must not report a node
    // twice or fold it again.
    EXPECT_EQ(expanded, 4);
}

TEST_F(GuiWindow, AClickOnACheckBoxCellReportsItsRowAndColumn) {
    add(listTemplates);
    add("<gui><widget template='grid' name='grid' rect='100 100 300 200'/></gui>");
    auto* grid = root()->getWidget<gui::Table>("grid");
    ASSERT_NE(grid, nullptr);
    grid->addColumn("name", "Name", 100);
    // The last argument makes the cells of this column check boxes, which take the bool given for
    // each row below.
    grid->addColumn("on", "On", 30, "checkbox");
    for (int i = 0; i < 3; ++i) grid->addRow(std::vector<gui::Any>{gui::Any("row"), gui::Any(false)});
    std::vector<std::pair<int, int>> changed;
    grid->eventCellChanged.bind([&](gui::Table*, int r, int c, gui::Widget*) { changed.push_back({r, c}); });
    // Across: table left 100, first column 100 and 10 more reach into column 1. Down: table top
    // 100, header 20, two rows of 20 and half a row reach row 2.
    pointerTo(100 + 100 + 10, 100 + 20 + 2 * 20 + 10);
    button(true);
    button(false);
    pump(2);
    // Comparing the whole list also catches a second report for the same click.
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{2, 1}}));
    auto* cell = gui::Widget::cast<gui::Checkbox>(grid->getCell(2, 1));
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->isChecked());
}

} // namespace
