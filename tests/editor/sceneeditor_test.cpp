// The editor overlay and its components: switching, the banner, the state flags, what the
// tool bar buttons call, and a state without a scene.
#include "editor_support.h"
#include "support/capture.h"

#include <editor/assetbrowser.h>
#include <editor/compositoreditor.h>
#include <editor/layoutviewer.h>

#include <base/camera.h>
#include <base/compositorchain.h>
#include <base/framebuffer.h>
#include <base/opengl.h>
#include <base/scene.h>
#include <base/scenecomponent.h>

#include <gui/button.h>
#include <gui/root.h>
#include <gui/textbox.h>
#include <gui/window.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int F12 = 88; // scan code

// Compared whole with the output of the first activation, so an extra line, such as a loader
// error, fails the test. The three files after editor.xml come in the order in which the
// components are then found: layout viewer, compositor editor, asset browser.
const char* const banner = "------ EDITOR ------\n"
                           "Loading gui data/editor/editor.xml\n"
                           "Loading gui data/editor/layout.xml\n"
                           "Loading gui data/editor/compositor.xml\n"
                           "Loading gui data/editor/assets.xml\n"
                           "--------------------\n";

// A window that writes each call it gets into a shared trace.
class TraceComponent : public editor::EditorComponent {
public:
    // Updates are counted apart from the trace, so the exact sequences the tests compare do not
    // depend on how many steps ran. Visibility is kept in the widget alone.
    explicit TraceComponent(gui::Widget* w) : window(w) {}
    void update() override { ++updates; }
    void setVisible(bool on) override {
        window->setVisible(on);
        trace.push_back(on ? "show" : "hide");
    }
    bool isVisible() const override { return window->isVisible(); }
    void refresh() override { trace.push_back("refresh"); }
    void shown() override { trace.push_back("shown"); }
    void editorClosed() override { trace.push_back("closed"); }

    gui::Widget* window;
    std::vector<std::string> trace;
    int updates = 0;
};

// Takes the mouse wheel.
class WheelTaker : public gui::Widget {
    GUI_WIDGET_TYPE(WheelTaker, gui::Widget)
public:
    WheelTaker(const Rect& r, gui::Skin* s) : Widget(r, s) {}
    // Returning true reports the wheel as taken, which StateFlagsWhileOn expects to see as flag 4.
    bool onMouseWheel(int) override { return true; }
};

class Overlay : public EditorGL {
protected:
    // The position of a named widget's centre in GUI pixels.
    Point centreOf(editor::SceneEditor& e, const char* name) {
        gui::Widget* w = e.getRoot()->getWidget<gui::Widget>(name);
        // An EXPECT, since the fatal ASSERT macros can only be used in functions that return void.
        // The null is therefore handled on the next line, and the caller goes on with a default
        // point.
        EXPECT_NE(w, nullptr) << name;
        if (!w) return Point();
        const Rect r = w->getAbsoluteRect();
        return Point(r.x + r.width / 2, r.y + r.height / 2);
    }
};

TEST_F(Overlay, FirstActivationLoadsTheGuiOnceAndPrintsTheBanner) {
    editor::SceneEditor* e = makeEditor();
    EXPECT_EQ(e->getRoot(), nullptr);
    EXPECT_EQ(activate(*e), banner);
    ASSERT_NE(e->getRoot(), nullptr);
    EXPECT_EQ(e->getRoot()->getSize(), window->getSize());
    for (const char* name : {"scenebtn", "compositorbtn", "browserbtn"})
        EXPECT_NE(e->getRoot()->getWidget<gui::Button>(name), nullptr) << name;
    ASSERT_EQ(e->getComponents().size(), 3u);
    EXPECT_NE(dynamic_cast<editor::LayoutViewer*>(e->getComponents()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<editor::CompositorEditor*>(e->getComponents()[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<editor::AssetBrowser*>(e->getComponents()[2].get()), nullptr);
    for (const auto& c : e->getComponents()) {
        EXPECT_FALSE(c->isVisible());
        EXPECT_EQ(c->getEditor(), e);
    }

    // The same root pointer and an empty output after switching off and on show that the GUI is
    // kept, not loaded again.
    gui::Root* root = e->getRoot();
    e->setActive(false);
    EXPECT_EQ(activate(*e), "");
    EXPECT_EQ(e->getRoot(), root);
}

// The editor windows fit an 800 x 600 window where their files place them. After a resize a
// window that sticks out moves back in; one larger than the window keeps its place as far as
// it can and ends at the edge, never below its least size, so that its caption, close box and
// grip stay in reach.
TEST_F(Overlay, WindowsStayOnScreenWhenTheGameWindowChanges) {
    editor::SceneEditor* e = makeEditor();
    activate(*e);
    gui::Root* root = e->getRoot();
    // Rects are compared as text so that a failure prints all four numbers.
    const auto text = [](const Rect& r) {
        return std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.width) + " " +
               std::to_string(r.height);
    };
    const char* const names[] = {"layout", "compositoreditor", "assetbrowser"};
    std::vector<Rect> placed;
    for (const char* name : names) {
        gui::Window* w = root->getWidget<gui::Window>(name);
        ASSERT_NE(w, nullptr) << name;
        // Taken before the first resize, so these are the reference for what the files themselves
        // ask for.
        placed.push_back(w->getRect());
    }
    e->resized(Point(800, 600));
    EXPECT_EQ(root->getSize(), Point(800, 600));
    for (size_t i = 0; i < placed.size(); ++i) {
        const Rect r = root->getWidget<gui::Window>(names[i])->getRect();
        EXPECT_EQ(text(r), text(placed[i])) << names[i] << ": as its file places it";
        EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= 800 && r.y + r.height <= 600) << names[i];
    }

    struct Case {
        const char* what;
        const char* name;
        Rect before;
        Point screen;
        Rect after;
    };
    // A window that fits is only moved: 730 x 530 at (500, 300) would end at (1230, 830), so it
    // goes back to 800 - 730 = 70 and 600 - 530 = 70. One that is too large keeps its place and is
    // cut: from 60 on a screen 640 wide, 580 are left. At (900, 700) nothing is left, so the size
    // falls to the least, 160 x 120, and the place moves back to 800 - 160 = 640 and 600 - 120 =
    // 480.
    const Case cases[] = {
        {"moved past the right and bottom edges",
         "compositoreditor",
         {500, 300, 730, 530},
         {800, 600},
         {70, 70, 730, 530}},
        {"moved past the top left corner",
         "assetbrowser",
         {-50, -20, 640, 550},
         {800, 600},
         {0, 0, 640, 550}},
        {"taller than the screen", "layout", {10, 40, 290, 900}, {800, 600}, {10, 40, 290, 560}},
        {"a smaller screen", "compositoreditor", {60, 60, 730, 530}, {640, 480}, {60, 60, 580, 420}},
        {"larger and past the edge", "layout", {900, 700, 1000, 900}, {800, 600}, {640, 480, 160, 120}},
        {"within the screen", "layout", {100, 100, 290, 400}, {800, 600}, {100, 100, 290, 400}},
    };
    for (const Case& c : cases) {
        gui::Window* w = root->getWidget<gui::Window>(c.name);
        // Set here so that the fifth case, which ends at the least size, does not depend on the
        // value in the GUI files.
        w->setMinimumSize(160, 120);
        // Leaves the small screen of the case before. The starting rect is set only afterwards,
        // because a resize may itself move or cut the window.
        e->resized(Point(1280, 1024));
        w->setPosition(c.before.x, c.before.y);
        w->setSize(c.before.width, c.before.height);
        e->resized(c.screen);
        EXPECT_EQ(text(w->getRect()), text(c.after)) << c.what;
    }
}

// A damaged or missing editor.xml is named once and the editor stays off, without a line for
// every skin and template the windows would miss; the game's keys stay the game's.
TEST_F(Overlay, ADamagedGuiFileIsNamedAndTheEditorStaysOff) {
    std::string full;
    {
        std::ifstream in(PROJECT_DIR "/data/editor/editor.xml", std::ios::binary);
        full.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The cut case uses half of this text; after a failed read it would be just another empty
    // file.
    ASSERT_GT(full.size(), 2000u);
    // The exists field tells a missing file from an empty one, as both have empty content. The
    // binary case passes its length of 12 because the bytes include zeros, at which a plain C
    // string would end.
    const struct {
        const char* what;
        std::string content; // "/" makes a folder of that name
        bool exists;
    } cases[] = {
        {"missing", "", false},
        {"empty", "", true},
        {"cut in the middle", full.substr(0, full.size() / 2), true},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\xff\xfe", 12) + std::string(400, '\x01'), true},
        {"a folder", "/", true},
        {"without its tool bar",
         "<?xml version=\"1.0\"?><gui><skin name=\"none\"><state name=\"normal\"/></skin></gui>", true},
    };
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/editor-damaged-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string base = folder;
    ASSERT_EQ(mkdir((base + "/data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/data/editor").c_str(), 0755), 0);
    // These are copied unchanged, which leaves editor.xml as the only file that can cause an
    // error.
    for (const char* name : {"layout.xml", "compositor.xml", "assets.xml", "icons.png"}) {
        std::ifstream in(std::string(PROJECT_DIR "/data/editor/") + name, std::ios::binary);
        std::ofstream out(base + "/data/editor/" + name, std::ios::binary);
        out << in.rdbuf();
    }
    // The editor opens its files by paths relative to the working directory, so changing it swaps
    // in the damaged set and leaves the project's data alone.
    ASSERT_EQ(chdir(folder), 0);
    const std::string file = base + "/data/editor/editor.xml";
    for (const auto& c : cases) {
        // Clears what the case before left, be it a file or an empty folder. In the first round
        // there is nothing to clear, and the failing calls are ignored.
        std::remove(file.c_str());
        rmdir(file.c_str());
        if (c.content == "/")
            ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
        else if (c.exists)
            std::ofstream(file, std::ios::binary) << c.content;
        // Each case needs its own editor, because one whose load has failed stays quiet on later
        // presses, as checked below.
        editor::SceneEditor* e = makeEditor();
        const std::string out = activate(*e);
        EXPECT_NE(out.find("Error: The editor's GUI file data/editor/editor.xml is missing or damaged"),
                  std::string::npos)
            << c.what << ":\n"
            << out;
        EXPECT_EQ(out.find("Skin"), std::string::npos) << c.what << ":\n" << out;
        EXPECT_FALSE(e->isActive()) << c.what;
        EXPECT_TRUE(e->getComponents().empty()) << c.what;
        // Later presses say nothing more and change nothing.
        test::captureOutput();
        press(F12);
        step();
        EXPECT_EQ(test::capturedOutput(), "") << c.what;
        EXPECT_FALSE(e->isActive()) << c.what;
        state->removeComponent(e); // deletes it
    }
    // The clean-up paths start at /tmp and work from any folder; the tests that follow need the
    // project folder for their relative paths.
    ASSERT_EQ(chdir(PROJECT_DIR), 0);
    std::remove(file.c_str());
    rmdir(file.c_str());
    for (const char* name : {"layout.xml", "compositor.xml", "assets.xml", "icons.png"})
        std::remove((base + "/data/editor/" + name).c_str());
    // rmdir removes only empty folders, so the files go first and then the folders from the inside
    // out.
    rmdir((base + "/data/editor").c_str());
    rmdir((base + "/data").c_str());
    rmdir(folder);
}

TEST_F(Overlay, TheToggleKeySwitchesAndZeroDisablesIt) {
    editor::SceneEditor* e = makeEditor();
    test::captureOutput();
    // Each entry is a toggle key setting and the state expected after a press: on, off again, then
    // still off with 0. The same physical key is pressed in all three rounds; only the setting
    // changes.
    const std::vector<std::pair<int, bool>> presses = {
        {base::Key::F12, true}, {base::Key::F12, false}, {0, false}};
    for (const auto& [key, after] : presses) {
        e->setToggleKey(key);
        press(F12);
        step();
        EXPECT_EQ(e->isActive(), after) << "toggle key " << key;
    }
    // Ends the capture and drops the banner that the first activation printed.
    test::capturedOutput();
    EXPECT_EQ(e->getToggleKey(), 0);
}

TEST_F(Overlay, StateFlagsWhileOn) {
    // The flags are bits that add up: 32 while the editor is on, 2 with the pointer over a widget,
    // 4 when a widget took the wheel and 1 when a text box has the focus. With the first three set
    // the value is 38.
    editor::SceneEditor* e = makeEditor();
    pointAt(600, 400);
    step();
    EXPECT_EQ(state->getFlags(), 0) << "off: no flags";
    activate(*e);
    step();
    EXPECT_EQ(state->getFlags(), 32) << "on, pointer over nothing";

    const Point button = centreOf(*e, "scenebtn");
    pointAt(button.x, button.y);
    step();
    EXPECT_EQ(state->getFlags(), 32 | 2) << "pointer over the tool bar";

    // Covers x from 500 to 599 and y from 300 to 399, so (550, 350) is over it and (600, 460) is
    // not.
    auto* wheel = new WheelTaker(Rect(500, 300, 100, 100), nullptr);
    e->getRoot()->getRootWidget()->add(wheel);
    pointAt(550, 350);
    input->getMouse().wheel = 1.6f;
    manager.update();
    EXPECT_EQ(state->getFlags(), 32 | 2 | 4) << "a widget took the wheel";
    step();
    EXPECT_EQ(state->getFlags(), 32 | 2 | 4) << "until the next wheel movement";
    pointAt(600, 460);
    // The wheel has to turn again here, since flag 4 keeps the result of the last wheel movement;
    // flag 2 follows the pointer by itself.
    input->getMouse().wheel = 1;
    step();
    EXPECT_EQ(state->getFlags(), 32) << "the wheel over nothing";

    auto* text = e->getRoot()->create<gui::Textbox>("textbox");
    ASSERT_NE(text, nullptr);
    e->getRoot()->getRootWidget()->add(text, 300, 300);
    text->setFocus();
    // Away from the text box, which sits at (300, 300), so that the focus adds flag 1 without the
    // pointer adding flag 2.
    pointAt(600, 460);
    step();
    EXPECT_EQ(state->getFlags(), 32 | 1) << "a text box has the focus";

    // The first call asks for the state the editor is already in. Going off and on again then has
    // to take the focus from the text box, which is why flag 1 is gone after the next step.
    e->setActive(true);
    e->setActive(false);
    activate(*e);
    EXPECT_EQ(e->getRoot()->getFocusedWidget(), e->getRoot()->getRootWidget())
        << "activation takes the focus";
    step();
    EXPECT_EQ(state->getFlags(), 32);

    e->setActive(false);
    step();
    EXPECT_EQ(state->getFlags(), 0);
}

TEST_F(Overlay, KeysAndTheFlippedPointerReachTheRoot) {
    editor::SceneEditor* e = makeEditor();
    activate(*e);
    auto* text = e->getRoot()->create<gui::Textbox>("textbox");
    ASSERT_NE(text, nullptr);
    e->getRoot()->getRootWidget()->add(text, 100, 200);
    const Rect r = text->getAbsoluteRect();
    // Five pixels in from the corner is inside the box. The click gives it the focus, without
    // which the key below would not reach it.
    click(r.x + 5, r.y + 5);
    ASSERT_TRUE(text->hasFocus()) << "a click at GUI (x, y) lands at window (x, h - y)";
    // The key is held during the step and released after it, so one press gives exactly one
    // letter.
    input->keyEvent(0x1E, true); // A
    step();
    input->keyEvent(0x1E, false);
    EXPECT_STREQ(text->getText(), "a");
}

TEST_F(Overlay, DrawsOnlyWhileOnAndThenOnlyTheToolBar) {
    base::FrameBuffer target(640, 480);
    // The format needs an alpha channel, because alpha is what tells drawn pixels from untouched
    // ones below.
    ASSERT_NE(target.addColour(base::Texture::RGBA8), 0u);
    target.bind();
    ASSERT_TRUE(target.isComplete());
    auto drawn = [&](editor::SceneEditor& e) {
        // Clears alpha to 0 as well, so a pixel with any other alpha was written by the draw call
        // that follows.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        e.draw();
        // Bound again so that the pixels are read from this target whatever the draw call left
        // bound.
        target.bind();
        std::vector<unsigned char> pixels(640 * 480 * 4);
        glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        Rect box; // of the pixels drawn, y from the top
        bool any = false;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (pixels[static_cast<size_t>((y * 640 + x) * 4 + 3)]) {
                    // glReadPixels returns the bottom row first while GUI coordinates start at the
                    // top, so row 0 becomes y 479 and row 479 becomes y 0.
                    const Point p(x, 479 - y);
                    // The first pixel found starts the box at 1 x 1, so the default rect's own
                    // position does not count as drawn.
                    if (!any) box = Rect(p.x, p.y, 1, 1);
                    box.include(p);
                    any = true;
                }
        return any ? box : Rect();
    };
    editor::SceneEditor* e = makeEditor();
    EXPECT_EQ(drawn(*e).width, 0) << "nothing before the first activation";
    activate(*e);
    const Rect bar = e->getRoot()->getWidget<gui::Widget>("toolbar")->getAbsoluteRect();
    const Rect box = drawn(*e);
    EXPECT_GT(box.width, 0);
    // The last pixel of the box is at x + width - 1: a box at 10 that is 5 wide ends at 14.
    // Testing both corners is enough, as both areas are rectangles.
    EXPECT_TRUE(bar.contains(box.position()) &&
                bar.contains(Point(box.x + box.width - 1, box.y + box.height - 1)))
        << "drawn " << box.x << "," << box.y << " " << box.width << "x" << box.height;
    e->setActive(false);
    EXPECT_EQ(drawn(*e).width, 0) << "nothing while off";
    // The screen is bound first so that the target is not destroyed while it is the current
    // framebuffer.
    base::FrameBuffer::getScreen().bind();
    target.destroy();
    EXPECT_EQ(takeGLErrors(), "");
}

TEST_F(Overlay, WithoutASceneComponentThereIsNothingToPickOrInstall) {
    editor::SceneEditor* e = makeEditor();
    activate(*e);
    EXPECT_EQ(e->getSceneRoot(), nullptr);
    EXPECT_EQ(e->getCamera(), nullptr);
    EXPECT_EQ(e->getCompiledCompositor(), nullptr);
    EXPECT_FALSE(e->pick(Point(320, 240)).isValid());
    // Checked after the pick, so it also shows that a pick without a scene does not create the
    // buffer.
    EXPECT_EQ(e->getPickBuffer(), nullptr);
    // The unique_ptr still deletes the chain at the end of the test, so an editor that kept it as
    // its own would cause a second delete.
    const auto chain = std::make_unique<base::CompositorChain>(nullptr);
    e->setCompiledCompositor(chain.get()); // without a slot the chain stays the caller's
}

TEST_F(Overlay, TakesSceneCameraAndSlotFromTheSceneComponent) {
    base::Scene scene;
    base::Camera camera;
    auto* sc = new base::SceneComponent(&scene, &camera, nullptr);
    state->addComponent(sc);
    editor::SceneEditor* e = makeEditor();
    activate(*e);
    EXPECT_EQ(e->getSceneRoot(), scene.getRoot());
    EXPECT_EQ(e->getCamera(), &camera);
    EXPECT_EQ(e->getCompiledCompositor(), sc->getCompositor().get());

    // Passed as a bare pointer and not deleted here, because with a scene component present its
    // slot takes the chain over.
    auto* chain = new base::CompositorChain(nullptr);
    e->setCompiledCompositor(chain);
    EXPECT_EQ(sc->getCompositor().get(), chain);
    e->setCompiledCompositor(nullptr);
    EXPECT_EQ(sc->getCompositor().get(), chain) << "a null chain installs nothing";
    // Both components go before the test returns, since the scene and camera they point to are
    // locals, while the state belongs to the fixture and outlives them. The editor goes first, as
    // it uses the scene component.
    state->removeComponent(e);
    state->removeComponent(sc);
}

// Components

class Components : public EditorGL {
protected:
    void SetUp() override {
        EditorGL::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the editor would be made on a half-built fixture.
        if (HasFatalFailure()) return;
        e = makeEditor();
        activate(*e);
        test::captureOutput();
        e->getRoot()->loadString("<gui><widget name='tracewindow' class='Widget' skin='panel' "
                                 "rect='200 100 100 100'/></gui>");
        // With a null file nothing is loaded and the window is looked up among the widgets already
        // in the root, which is why the string above has to be loaded first.
        c = e->createComponent<TraceComponent>(nullptr, "tracewindow", "scenebtn");
        EXPECT_EQ(test::capturedOutput().find("Error"), std::string::npos);
        ASSERT_NE(c, nullptr);
    }
    void pressButton() {
        gui::Widget* b = e->getRoot()->getWidget<gui::Button>("scenebtn");
        const Rect r = b->getAbsoluteRect();
        // Goes through the input like a user's click instead of calling the component, so the link
        // from button to window is tested too.
        click(r.x + r.width / 2, r.y + r.height / 2);
    }

    editor::SceneEditor* e = nullptr;
    TraceComponent* c = nullptr;
};

TEST_F(Components, TheButtonShowsAndHidesAndOnlyShowingRefreshes) {
    EXPECT_FALSE(c->isVisible()) << "windows start hidden";
    EXPECT_EQ(c->getEditor(), e);
    EXPECT_EQ(e->getComponents().back().get(), c);
    pressButton();
    // The order matters: the window is visible before the component is told so, and the refresh
    // comes last.
    EXPECT_EQ(c->trace, (std::vector<std::string>{"show", "shown", "refresh"}));
    EXPECT_TRUE(c->isVisible());
    c->trace.clear();
    pressButton();
    EXPECT_EQ(c->trace, std::vector<std::string>{"hide"});
    EXPECT_FALSE(c->isVisible());
    EXPECT_GE(c->updates, 6) << "updated every step, visible or not";
}

TEST_F(Components, ClosingTellsEveryComponentAndOpeningRefreshesTheVisibleOnes) {
    test::captureOutput();
    e->getRoot()->loadString(
        "<gui><widget name='second' class='Widget' skin='panel' rect='0 0 10 10'/></gui>");
    test::capturedOutput();
    // Tied to a different button, so that pressButton shows only the first component and this one
    // stays hidden.
    TraceComponent* hidden = e->createComponent<TraceComponent>(nullptr, "second", "compositorbtn");
    ASSERT_NE(hidden, nullptr);
    pressButton();
    c->trace.clear();
    e->setActive(false);
    // Both are told of the closing, whether their window is visible or not.
    EXPECT_EQ(c->trace, std::vector<std::string>{"closed"});
    EXPECT_EQ(hidden->trace, std::vector<std::string>{"closed"});
    c->trace.clear();
    hidden->trace.clear();
    activate(*e);
    // No "show" in the trace: the window was not hidden on closing, so opening only tells the
    // component and refreshes it.
    EXPECT_EQ(c->trace, (std::vector<std::string>{"shown", "refresh"}));
    EXPECT_TRUE(c->isVisible()) << "a window stays shown across deactivation";
    EXPECT_TRUE(hidden->trace.empty()) << "a hidden window is not refreshed";

    const int updates = c->updates;
    e->setActive(false);
    step();
    EXPECT_EQ(c->updates, updates) << "no updates while off";
}

TEST_F(Components, AMissingWidgetCreatesNothing) {
    struct Case {
        const char* file;
        const char* widget;
        const char* out;
    };
    // With a null widget name the file name is used in its place, also in the error. In the long
    // case the folder's 12 characters leave 19 for the name, which ends at "longna", while the
    // error line still has it in full.
    const Case cases[] = {
        {nullptr, "nosuchwindow", "Error: Missing widget for editor component nosuchwindow\n"},
        {"assets.xml", "nosuchwindow",
         "Loading gui data/editor/assets.xml\nError: Missing widget for editor component nosuchwindow\n"},
        // "data/editor/" and the name are cut to 31 characters.
        {"averyveryverylongname.xml", nullptr,
         "Loading gui data/editor/averyveryverylongna\n"
         "Error: Missing widget for editor component averyveryverylongname.xml\n"},
        {"missing.xml", nullptr,
         "Loading gui data/editor/missing.xml\nError: Missing widget for editor component missing.xml\n"},
    };
    for (const Case& k : cases) {
        const size_t before = e->getComponents().size();
        test::captureOutput();
        EXPECT_EQ(e->createComponent<TraceComponent>(k.file, k.widget, "browserbtn"), nullptr);
        const std::string out = test::capturedOutput();
        // Searched for, not compared whole, so other messages may surround it, but the loading and
        // error lines have to follow each other directly.
        EXPECT_NE(out.find(k.out), std::string::npos) << out;
        EXPECT_EQ(e->getComponents().size(), before);
    }
}

TEST_F(Components, AMissingButtonLeavesTheWindowWithoutAToggle) {
    test::captureOutput();
    e->getRoot()->loadString(
        "<gui><widget name='other' class='Widget' skin='panel' rect='0 0 10 10'/></gui>");
    auto* other = e->createComponent<TraceComponent>(nullptr, "other", "nosuchbutton");
    EXPECT_EQ(test::capturedOutput().find("Error"), std::string::npos);
    ASSERT_NE(other, nullptr);
    // Without a button the window still starts hidden, like the others, and can be shown through
    // setVisible.
    EXPECT_FALSE(other->isVisible());
}

} // namespace
