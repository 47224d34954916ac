// Progress bars, spin boxes, scroll bars and drag handles built from GUI files and driven
// through the Root's input dispatch.
#include "toolkit.h"

#include <gui/button.h>
#include <gui/progressbar.h>
#include <gui/scrollbar.h>
#include <gui/spinbox.h>
#include <gui/textbox.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sent as the key with character 0, the reverse of type(), which sends key 0 with a character.
constexpr int Return = 67;

// The tests compute with these sizes: a 20 long block on a 200 long bar leaves 180 to travel, and
// the progress part leaves 2 free at either end of 100, or 4 when vertical. The float spin box and
// the 'scroll' bar have no step buttons, so their tests use the wheel, the keyboard or the block.
const char* const templates =
    "<skin name='default'><state name='normal'/></skin>"
    "<template name='spin' class='Spinbox' rect='0 0 100 20'>"
    "<widget class='Textbox' name='_text' rect='0 0 80 20'/>"
    "<widget class='Button' name='_inc' rect='80 0 20 10'/>"
    "<widget class='Button' name='_dec' rect='80 10 20 10'/></template>"
    "<template name='spinf' class='SpinboxFloat' rect='0 0 100 20'>"
    "<widget class='Textbox' name='_text' rect='0 0 80 20'/></template>"
    "<template name='scroll' class='Scrollbar' rect='0 0 20 200'>"
    "<widget name='_block' rect='0 0 20 20'/></template>"
    "<template name='hscroll' class='Scrollbar' rect='0 0 200 20' orientation='horizontal'>"
    "<widget class='Button' name='_dec' rect='0 0 20 20'/>"
    "<widget class='Button' name='_inc' rect='180 0 20 20'/>"
    "<widget name='_block' rect='0 0 20 20'/></template>"
    "<template name='progress' class='ProgressBar' rect='0 0 100 10'>"
    "<widget name='_progress' rect='2 0 96 10'/></template>"
    "<template name='vprogress' class='ProgressBar' rect='0 0 10 100' orientation='vertical'>"
    "<widget name='_progress' rect='0 4 10 92'/></template>";

class Values : public Toolkit {
protected:
    void SetUp() override {
        Toolkit::SetUp();
        // The base class leaves root null after a fatal failure, and load() would follow it.
        if (HasFatalFailure()) return;
        load(templates);
    }
    // Ends with the button up, so the next click is a new press and not a drag.
    void click(int x, int y) {
        root->mouseEvent(Point(x, y), 0, 0);
        root->mouseEvent(Point(x, y), 1, 0);
        root->mouseEvent(Point(x, y), 0, 0);
    }
    void type(const char* s) {
        // The cast keeps a character above 127 from turning into a negative number on platforms
        // where char is signed. The keys go to the focused widget, so a test sets the focus first.
        for (; *s; ++s) root->keyEvent(0, static_cast<unsigned char>(*s));
    }
};

TEST_F(Values, SpinButtonsStepWithinTheRange) {
    auto* spin =
        make<gui::Spinbox>("<widget template='spin' rect='0 0 100 20' min='0' max='10' value='10'/>");
    ASSERT_NE(spin, nullptr);
    std::vector<int> fired;
    spin->eventValueChanged.bind([&](gui::Spinbox*, int v) { fired.push_back(v); });
    EXPECT_STREQ(spin->getTextbox()->getText(), "10");
    // The value already stands at the maximum of 10, so the step must change nothing and raise no
    // event.
    click(90, 5); // increment
    EXPECT_EQ(spin->getValue(), 10);
    EXPECT_TRUE(fired.empty());
    click(90, 15); // decrement
    EXPECT_EQ(spin->getValue(), 9);
    EXPECT_EQ(fired, std::vector<int>{9});
    EXPECT_STREQ(spin->getTextbox()->getText(), "9");
}

TEST_F(Values, TypedTextIsCheckedPerKeyAndCommittedOnEnter) {
    auto* spin = make<gui::Spinbox>("<widget template='spin' rect='0 0 100 20' value='3'/>");
    ASSERT_NE(spin, nullptr);
    // These are the limits of a spin box whose file gives no min or max.
    EXPECT_EQ(spin->getMinimum(), -100000);
    EXPECT_EQ(spin->getMaximum(), 100000);
    std::vector<int> fired;
    spin->eventValueChanged.bind([&](gui::Spinbox*, int v) { fired.push_back(v); });
    gui::Textbox* text = spin->getTextbox();
    text->setFocus();
    text->setText("");
    // The x is refused as it is typed, so the text stays 12. The value keeps its old 3 and the box
    // is dirty until Enter commits it.
    type("12x");
    EXPECT_STREQ(text->getText(), "12");
    EXPECT_TRUE(spin->isDirty());
    EXPECT_EQ(spin->getValue(), 3);
    root->keyEvent(Return, 0);
    EXPECT_EQ(spin->getValue(), 12);
    EXPECT_EQ(fired, std::vector<int>{12});
    EXPECT_FALSE(spin->isDirty());
    // A lone minus is accepted while typing and commits 0, here on focus loss.
    text->setText("");
    type("-");
    EXPECT_STREQ(text->getText(), "-");
    // Moving the focus to the root widget takes it from the text box, and that commits like Enter
    // does.
    top()->setFocus();
    EXPECT_EQ(spin->getValue(), 0);
    EXPECT_STREQ(text->getText(), "0");
    // The last accepted typing is what a rejected key restores, whatever setValue wrote.
    text->setFocus();
    type("q");
    EXPECT_STREQ(text->getText(), "-");
    // A typed 007 is rewritten in the printed form.
    text->setText("");
    type("007");
    root->keyEvent(Return, 0);
    EXPECT_STREQ(text->getText(), "7");
}

TEST_F(Values, SetValueClampsAndWritesTheText) {
    struct Case {
        int minimum, maximum, set;
        bool notify;
        int value;
        const char* text;
        int fired;
    };
    // 5 clamps to 3 and fires if notify is set. -2 clamps to 0, which the new box already holds,
    // so nothing fires even with notify set: an event needs both the flag and a real change.
    for (const Case& c : {Case{0, 3, 5, false, 3, "3", 0}, Case{0, 3, 5, true, 3, "3", 1},
                          Case{0, 3, -2, true, 0, "0", 0}, Case{-5, 5, -4, true, -4, "-4", 1}}) {
        auto* spin = make<gui::Spinbox>("<widget template='spin' rect='0 0 100 20'/>");
        ASSERT_NE(spin, nullptr);
        // The range is set before the handler is bound, so the count covers setValue() alone.
        spin->setRange(c.minimum, c.maximum);
        int fired = 0;
        spin->eventValueChanged.bind([&](gui::Spinbox*, int) { ++fired; });
        spin->setValue(c.set, c.notify);
        EXPECT_EQ(spin->getValue(), c.value) << c.set;
        EXPECT_STREQ(spin->getTextbox()->getText(), c.text) << c.set;
        EXPECT_EQ(fired, c.fired) << c.set;
    }
}

TEST_F(Values, FloatSpinWheelStepsAndPrintsWithG) {
    auto* spin =
        make<gui::SpinboxFloat>("<widget template='spinf' rect='0 0 100 20' step='0.25' value='1'/>");
    ASSERT_NE(spin, nullptr);
    std::vector<float> fired;
    spin->eventValueChanged.bind([&](gui::SpinboxFloat*, float v) { fired.push_back(v); });
    // The pointer is over the text box, yet the wheel reaches the spin box around it: one notch up
    // adds the step, 1 + 0.25.
    root->mouseEvent(Point(10, 10), 0, 1);
    EXPECT_FLOAT_EQ(spin->getValue(), 1.25f);
    EXPECT_STREQ(spin->getTextbox()->getText(), "1.25");
    // The exact comparison works because 1, 0.25 and 1.25 have exact binary forms.
    EXPECT_EQ(fired, std::vector<float>{1.25f});
    EXPECT_TRUE(root->isWheelHandled());
    spin->setValue(1000000);
    // Six significant digits are not enough for the seven of 1000000, so the %g style switches to
    // an exponent.
    EXPECT_STREQ(spin->getTextbox()->getText(), "1e+06");
    // A lone decimal point is accepted while typing; the wheel commits what was typed first.
    gui::Textbox* text = spin->getTextbox();
    text->setFocus();
    text->setText("");
    type(".5");
    EXPECT_STREQ(text->getText(), ".5");
    root->mouseEvent(Point(10, 10), 0, -1);
    // The typed .5 is committed first and then loses one step of 0.25. Stepping from the old value
    // would have ended near 1000000.
    EXPECT_FLOAT_EQ(spin->getValue(), 0.25f);
}

TEST_F(Values, ClonedSpinBoxKeepsItsRangeAndValue) {
    auto* spin =
        make<gui::Spinbox>("<widget template='spin' rect='0 0 100 20' min='-3' max='7' value='5' step='2'/>");
    ASSERT_NE(spin, nullptr);
    // The clone has no parent, so the test owns it.
    std::unique_ptr<gui::Widget> copy(spin->clone());
    auto* s = gui::Widget::cast<gui::Spinbox>(copy.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getMinimum(), -3);
    EXPECT_EQ(s->getMaximum(), 7);
    EXPECT_EQ(s->getValue(), 5);
    EXPECT_EQ(s->getStep(), 2);
    EXPECT_STREQ(s->getTextbox()->getText(), "5");
    // Reading the limits back does not prove that they work; a value above the maximum must also
    // clamp in the copy.
    s->setValue(100);
    EXPECT_EQ(s->getValue(), 7);
}

TEST_F(Values, ScrollBarPlacesAndSizesItsBlock) {
    auto* bar = make<gui::Scrollbar>("<widget template='scroll' rect='0 0 20 200'/>");
    ASSERT_NE(bar, nullptr);
    gui::Widget* block = bar->getBlock();
    ASSERT_NE(block, nullptr);
    struct Case {
        int value, y;
    };
    // The range defaults to 0 to 100 and the block travels 180, so 50 lands at 50 * 180 / 100 =
    // 90. Values outside the range stop at the ends.
    for (const Case& c : {Case{50, 90}, Case{100, 180}, Case{0, 0}, Case{150, 180}, Case{-5, 0}}) {
        bar->setValue(c.value);
        EXPECT_EQ(block->getPosition(), Point(0, c.y)) << c.value;
    }
    struct Ratio {
        float ratio;
        int length;
    };
    // The length is the ratio times the track of 200: 0.256 gives 51.2 and becomes 51. 0.05 would
    // give 10 and is raised to 16, and a ratio of 2 is cut to the full 200.
    for (const Ratio& r : {Ratio{0.05f, 16}, Ratio{2, 200}, Ratio{0.5f, 100}, Ratio{0.256f, 51}}) {
        bar->setBlockRatio(r.ratio);
        EXPECT_EQ(block->getSize(), Point(20, r.length)) << r.ratio;
    }
    // A collapsed range puts the block at the start and ignores drags.
    bar->setValue(50);
    // With equal ends there is no span to divide by. The value was set to 50 just before, so the
    // block has to come back to the start for the checks to pass.
    bar->setRange(10, 10, 1);
    EXPECT_EQ(bar->getValue(), 10);
    EXPECT_EQ(block->getPosition(), Point(0, 0));
    root->mouseEvent(Point(5, 5), 0, 0);
    root->mouseEvent(Point(5, 5), 1, 0);
    root->mouseEvent(Point(5, 60), 1, 0);
    EXPECT_EQ(bar->getValue(), 10);
    EXPECT_EQ(block->getPosition(), Point(0, 0));
}

TEST_F(Values, ScrollBarWheelButtonsAndBlockDrag) {
    auto* bar = make<gui::Scrollbar>("<widget template='hscroll' rect='0 0 200 20' max='160'/>");
    ASSERT_NE(bar, nullptr);
    std::vector<int> fired;
    bar->eventChanged.bind([&](gui::Scrollbar*, int v) { fired.push_back(v); });
    bar->setRange(0, 160, 5);
    bar->setValue(10);
    root->mouseEvent(Point(100, 10), 0, -3);
    // Wheel down raises the value: three notches of step 5 take 10 to 25.
    EXPECT_EQ(bar->getValue(), 25);
    EXPECT_TRUE(root->isWheelHandled());
    // The step parts act on the press, once per press.
    root->mouseEvent(Point(190, 10), 0, 0);
    root->mouseEvent(Point(190, 10), 1, 0);
    EXPECT_EQ(bar->getValue(), 30);
    root->mouseEvent(Point(190, 10), 0, 0);
    root->mouseEvent(Point(5, 10), 0, 0);
    root->mouseEvent(Point(5, 10), 1, 0);
    EXPECT_EQ(bar->getValue(), 25);
    root->mouseEvent(Point(5, 10), 0, 0);
    // setValue() raised the event for the 10 too, without a notify flag as on the spin box. Each
    // button press adds one entry and the releases add none.
    EXPECT_EQ(fired, (std::vector<int>{10, 25, 30, 25}));
    // Block 20 long on a track of 200: 180 track units for 160 values.
    bar->setValue(0);
    gui::Widget* block = bar->getBlock();
    // At value 0 the block lies over the _dec button, both at x 0 to 20. Raising it makes the
    // press at x 10 grab the block.
    block->raise();
    root->mouseEvent(Point(10, 10), 0, 0);
    root->mouseEvent(Point(10, 10), 1, 0);
    root->mouseEvent(Point(100, 10), 1, 0);
    // The pointer moved 90 of the 180 units, so the value is 90 * 160 / 180 = 80.
    EXPECT_EQ(bar->getValue(), 80);
    EXPECT_EQ(block->getPosition(), Point(90, 0));
    // The drag goes on outside the bar and the Root, and the value stops at the maximum.
    root->mouseEvent(Point(400, 10), 1, 0);
    EXPECT_EQ(bar->getValue(), 160);
    root->mouseEvent(Point(400, 10), 0, 0);
}

TEST_F(Values, ProgressBarFollowsItsAnchorAndRange) {
    struct Case {
        const char* anchor;
        float minimum, maximum, value;
        Rect bar;
    };
    // The track is 96 wide from x 2, so half is 48. Anchor 'c' centres it: 2 + (96 - 48) / 2 = 26.
    // A range of 2 to 2 gives an empty bar instead of a division by zero, and 0 in -1 to 1 is half
    // way.
    for (const Case& c :
         {Case{"l", 0, 1, 0.5f, Rect(2, 0, 48, 10)}, Case{"r", 0, 1, 0.5f, Rect(52, 0, 48, 10)},
          Case{"c", 0, 1, 0.5f, Rect(26, 0, 48, 10)}, Case{"l", 0, 1, 1, Rect(2, 0, 96, 10)},
          Case{"l", 2, 2, 2, Rect(2, 0, 0, 10)}, Case{"l", -1, 1, 0, Rect(2, 0, 48, 10)}}) {
        auto* p = make<gui::ProgressBar>(
            std::string("<widget template='progress' rect='0 0 100 10' anchor='") + c.anchor + "'/>");
        ASSERT_NE(p, nullptr);
        p->setRange(c.minimum, c.maximum);
        p->setValue(c.value);
        ASSERT_NE(p->getBar(), nullptr);
        EXPECT_EQ(p->getBar()->getRect(), c.bar) << c.anchor << " " << c.value;
    }
    auto* v = make<gui::ProgressBar>("<widget template='vprogress' rect='0 0 10 100' orientation='vertical' "
                                     "value='0.25' barcolour='#FF8000'/>");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getOrientation(), 1);
    gui::Widget* bar = v->getBar();
    // The file gives six digits; the top byte of the result is a full alpha.
    EXPECT_EQ(bar->getColour(), 0xFFFF8000u);
    EXPECT_EQ(bar->getFlags() & 0x300u, 0x300u);
    // The margins of 4 and 4 were measured once: they stay when the track grows.
    EXPECT_EQ(bar->getRect(), Rect(0, 4, 10, 23));
    // The track is the height less both margins: (100 - 8) * 0.25 = 23 before, (200 - 8) * 0.25 =
    // 48 after.
    v->setSize(10, 200);
    EXPECT_EQ(bar->getRect(), Rect(0, 4, 10, 48));
}

TEST_F(Values, DragHandleMovesAndSizesItsParent) {
    // The handle rectangle is relative to the window, while the from and to points are in Root
    // coordinates, so each from point has to fall inside the handle after adding the window's
    // (100, 50). The last field is the window's expected rectangle after the drag.
    struct Case {
        const char* mode;
        const char* anchor;
        bool clamp;
        Rect handle;
        Point from, to;
        Rect window;
    };
    // Windows start at (100, 50, 100 x 60) inside the root's 200 x 100.
    for (const Case& c : {
             Case{"move", "", false, Rect(0, 0, 100, 10), Point(110, 55), Point(120, 58),
                  Rect(110, 53, 100, 60)},
             Case{"move", "", true, Rect(0, 0, 100, 10), Point(110, 55), Point(0, 0), Rect(0, 0, 100, 60)},
             Case{"move", "", true, Rect(0, 0, 100, 10), Point(110, 55), Point(190, 95),
                  Rect(100, 90, 100, 60)},
             Case{"size", "r", false, Rect(90, 0, 10, 60), Point(195, 60), Point(225, 60),
                  Rect(100, 50, 130, 60)},
             Case{"size", "r", false, Rect(90, 0, 10, 60), Point(195, 60), Point(-5, 60),
                  Rect(100, 50, 10, 60)},
             Case{"size", "r", true, Rect(90, 0, 10, 60), Point(195, 60), Point(260, 60),
                  Rect(100, 50, 100, 60)},
             Case{"size", "l", false, Rect(0, 0, 10, 60), Point(105, 60), Point(115, 60),
                  Rect(110, 50, 90, 60)},
             Case{"size", "l", false, Rect(0, 0, 10, 60), Point(105, 60), Point(300, 60),
                  Rect(190, 50, 10, 60)},
             Case{"size", "l", true, Rect(0, 0, 10, 60), Point(105, 60), Point(-50, 60),
                  Rect(0, 50, 200, 60)},
             Case{"size", "b", false, Rect(0, 40, 100, 10), Point(150, 95), Point(150, 115),
                  Rect(100, 50, 100, 80)},
         }) {
        // Removes the window of the case before, which would otherwise lie under the same points.
        top()->clear();
        // Takes the pointer off the area with no button down, so no hover or press carries over
        // into the next case.
        root->mouseEvent(Point(-50, -50), 0, 0);
        const Rect& h = c.handle;
        // The outer widget is the first in the body, so load() returns the window and not the
        // handle inside it.
        gui::Widget* window =
            load("<widget rect='100 50 100 60'><widget class='DragHandle' mode='" + std::string(c.mode) +
                 "' clamp='" + (c.clamp ? "1" : "0") + "' anchor='" + c.anchor + "' rect='" +
                 std::to_string(h.x) + " " + std::to_string(h.y) + " " + std::to_string(h.width) + " " +
                 std::to_string(h.height) + "'/></widget>");
        ASSERT_NE(window, nullptr);
        root->mouseEvent(c.from, 0, 0);
        root->mouseEvent(c.from, 1, 0);
        root->mouseEvent(c.to, 1, 0);
        root->mouseEvent(c.to, 0, 0);
        // Dragging 'r' from 195 to 225 adds 30 to the width. 'l' moves the left edge and keeps the
        // right one at 200, so 105 to 115 gives x 110 and width 90. Widths stop at 10 however far
        // the pointer goes, and with clamp the sized edge stops at the Root's border: 'l' pulled
        // to -50 ends at x 0 with width 200.
        EXPECT_EQ(window->getRect(), c.window)
            << c.mode << " " << c.anchor << " " << c.clamp << " to " << c.to.x;
    }
}

TEST_F(Values, EveryNewClassIsRegisteredUnderItsName) {
    for (const char* name :
         {"ProgressBar", "Spinbox", "SpinboxFloat", "Scrollbar", "DragHandle", "Scrollpane", "ScaleBox",
          "Window", "Popup", "SplitPane", "TabbedPane", "CollapsePane"}) {
        gui::WidgetFactory factory = gui::Root::getWidgetFactory(name);
        // Stops the test at an unknown name, since the call below needs a factory.
        ASSERT_NE(factory, nullptr) << name;
        // Built with a null skin and no template, so the constructors have to cope without their
        // named parts.
        std::unique_ptr<gui::Widget> w(factory(Rect(0, 0, 10, 10), nullptr));
        EXPECT_STREQ(w->typeName(), name);
    }
}

} // namespace
