// Labels (line breaks, autosize), buttons, check boxes, icons and images, driven through the
// Root's input dispatch.
#include "fixedfont.h"
#include "support/capture.h"
#include "toolkit.h"

#include <gui/button.h>
#include <gui/icon.h>
#include <gui/iconlist.h>
#include <gui/label.h>
#include <gui/skin.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds labels, buttons, check boxes and icons in a live widget tree and checks their geometry,
// state and events. The fixture gives its widgets one shared skin whose font has glyphs 10 wide
// and 16 high, so expected sizes can be counted in characters. Most input goes through mouse(),
// which hands the root a position and the buttons now held; a press or a release is the difference
// between two successive calls. The order of those calls is therefore part of each test, and a
// test normally moves to a spot with no buttons before pressing there.
class Controls : public Toolkit {
protected:
    void SetUp() override {
        Toolkit::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked for here before going on.
        if (HasFatalFailure()) return;
        font = fixedFont();
        skin.font = font.get();
        skin.fontSize = 16;
        // State 0 must exist, because the autosize test writes its text offset through states[0].
        skin.states.resize(1);
    }
    gui::Label* label(const Rect& r, const char* caption) {
        auto* l = new gui::Label(r, &skin, caption);
        top()->add(l);
        return l;
    }
    // Pointer at p with buttons held.
    void mouse(int x, int y, unsigned buttons) { root->mouseEvent(Point(x, y), buttons, 0); }

    std::unique_ptr<gui::Font> font; // glyphs 10 wide
    // Holds only a raw pointer to the font. Being declared after it, the skin is destroyed first
    // and never outlives what it points to.
    gui::Skin skin{1};
};

TEST_F(Controls, WordWrapBreaksOnlyAtSpaces) {
    struct Case {
        int width;
        const char* caption;
        std::vector<int> breaks;
    };
    // Spaces sit at indices 3 and 7. At 70 wide, "abc def" fits exactly, so the one break is at 7.
    // At 20 no word fits, yet words are not split: the breaks stay at 3 and 7. At 110 all eleven
    // glyphs fit. A word that is too wide runs over until the next space (index 8), or to the end
    // if there is none.
    for (const Case& c :
         {Case{70, "abc def ghi", {7}}, Case{20, "abc def ghi", {3, 7}}, Case{110, "abc def ghi", {}},
          Case{30, "abcdefgh ij", {8}}, Case{10, "abcdefgh", {}}}) {
        gui::Label* l = label(Rect(0, 0, c.width, 20), c.caption);
        l->setWordWrap(true);
        EXPECT_EQ(l->getLineBreaks(), c.breaks) << c.width << " " << c.caption;
        EXPECT_STREQ(l->getCaption(), c.caption);
    }
    gui::Label* l = label(Rect(0, 0, 20, 20), "abc def ghi");
    l->setWordWrap(true);
    // Wrapping at 20 gave breaks at 3 and 7; the new width alone has to recompute them, with no
    // new caption or wrap call.
    l->setSize(70, 20);
    EXPECT_EQ(l->getLineBreaks(), std::vector<int>{7});
    l->setWordWrap(false);
    EXPECT_TRUE(l->getLineBreaks().empty());
    // A caption set to the stored pointer itself is kept and its breaks recomputed.
    l->setWordWrap(true);
    l->setSize(20, 20);
    // The argument points into the label's own storage, so the text must survive being both source
    // and destination.
    l->setCaption(l->getCaption());
    EXPECT_STREQ(l->getCaption(), "abc def ghi");
    EXPECT_EQ(l->getLineBreaks(), (std::vector<int>{3, 7}));
}

TEST_F(Controls, AutosizeKeepsTheRightEdgeOrTheCentre) {
    gui::Label* right = label(Rect(100, 10, 50, 16), "abcde");
    right->setAlign(2);
    right->setAutosize(true);
    EXPECT_EQ(right->getRect(), Rect(100, 10, 50, 16));
    // Eight glyphs need 80. The right edge stays at 100 + 50 = 150, so x becomes 150 - 80 = 70.
    right->setCaption("abcdefgh");
    EXPECT_EQ(right->getRect(), Rect(70, 10, 80, 16));

    gui::Label* centre = label(Rect(100, 40, 40, 16), "abcd");
    centre->setAlign(15);
    centre->setAutosize(true);
    // The centre is at 100 + 40 / 2 = 120. Growing to 80 wide puts the left edge at 120 - 40 = 80.
    centre->setCaption("abcdefgh");
    EXPECT_EQ(centre->getRect(), Rect(80, 40, 80, 16));

    // No caption measures "XX" with twice the state-0 text offset.
    skin.states[0].textOffset = Point(3, 2);
    gui::Label* empty = label(Rect(0, 0, 5, 5), "");
    empty->setAutosize(true);
    // Two glyphs are 20 by 16; adding the offset on both sides gives 20 + 2 * 3 = 26 and 16 + 2 *
    // 2 = 20.
    EXPECT_EQ(empty->getSize(), Point(26, 20));
    EXPECT_STREQ(empty->getCaption(), "");
}

TEST_F(Controls, LabelsAreNotTangibleAndClonesKeepTheirSettings) {
    gui::Label* l = label(Rect(0, 0, 50, 20), "hello");
    l->setWordWrap(true);
    l->setFontSize(12);
    l->setAlign(6);
    // Of the low four flag bits a label has only the lower two set; the image in the last test has
    // all four.
    EXPECT_EQ(l->getFlags() & 0xF, 0x3u);
    // The clone is in no tree, so the test owns it and has to delete it.
    std::unique_ptr<gui::Widget> copy(l->clone());
    auto* c = gui::Widget::cast<gui::Label>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->getCaption(), "hello");
    EXPECT_TRUE(c->getWordWrap());
    EXPECT_EQ(c->getFontSize(), 12);
    EXPECT_EQ(c->getAlign(), 6);
}

TEST_F(Controls, ButtonFiresOnALeftReleaseInsideEdgesIncluded) {
    auto* b = new gui::Button(Rect(10, 10, 50, 20), &skin, "ok");
    top()->add(b);
    int presses = 0;
    b->eventPressed.bind([&](gui::Button* w) {
        EXPECT_EQ(w, b);
        ++presses;
    });
    // At the far corner (width, height), pressed and released there.
    mouse(60, 30, 0);
    mouse(60, 30, 1);
    // Focus arrives with the press, before the release that fires the event.
    EXPECT_EQ(root->getFocusedWidget(), b);
    mouse(60, 30, 0);
    EXPECT_EQ(presses, 1);
    // Released outside after a press inside: nothing.
    mouse(20, 20, 1);
    // The button stays held while the pointer leaves, so the release below happens off the widget.
    mouse(150, 80, 1);
    mouse(150, 80, 0);
    EXPECT_EQ(presses, 1);
    // Left and right released together: nothing.
    mouse(20, 20, 0);
    // The buttons are a bit mask: 1 is left, 2 middle and 4 right, so 5 holds left and right
    // together.
    mouse(20, 20, 5);
    mouse(20, 20, 0);
    EXPECT_EQ(presses, 1);
    // The middle button alone: nothing; the left again: one more.
    mouse(20, 20, 2);
    mouse(20, 20, 0);
    mouse(20, 20, 1);
    mouse(20, 20, 0);
    EXPECT_EQ(presses, 2);
}

TEST_F(Controls, ButtonCaptionGoesToItsTextPart) {
    root->addSkin("default", new gui::Skin(1));
    // Capturing keeps whatever the loader prints out of the test log; the text is dropped below
    // because this test does not check it.
    test::captureOutput();
    root->loadString("<gui><template name='b' class='Button'><widget class='Label' name='_text'/></template>"
                     "<widget template='b' name='x' caption='Hi'/></gui>");
    test::capturedOutput();
    gui::Button* b = root->getWidget<gui::Button>("x");
    ASSERT_NE(b, nullptr);
    gui::Label* part = b->getPart<gui::Label>("_text");
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part->getCaption(), "Hi");
    EXPECT_STREQ(b->getCaption(), "Hi");
    b->setCaption("Bye");
    EXPECT_STREQ(part->getCaption(), "Bye");
    // The copy must carry the caption set at run time, not the "Hi" it was loaded with.
    std::unique_ptr<gui::Widget> copy(b->clone());
    EXPECT_STREQ(gui::Widget::cast<gui::Button>(copy.get())->getCaption(), "Bye");
}

TEST_F(Controls, CheckboxTogglesOncePerClickAndOnSpace) {
    auto* c = new gui::Checkbox(Rect(10, 10, 20, 20), &skin);
    top()->add(c);
    int changes = 0;
    c->eventChanged.bind([&](gui::Button*) { ++changes; });
    mouse(15, 15, 0);
    mouse(15, 15, 1);
    EXPECT_FALSE(c->isChecked()) << "a normal box waits for the release";
    mouse(15, 15, 0);
    EXPECT_TRUE(c->isChecked());
    EXPECT_EQ(changes, 1);
    // Pressed inside, released outside: no change.
    mouse(15, 15, 1);
    mouse(100, 80, 1);
    mouse(100, 80, 0);
    EXPECT_TRUE(c->isChecked());
    EXPECT_EQ(changes, 1);
    // Space while focused toggles; unfocused it does nothing.
    c->setFocus();
    // The key goes straight to the widget, past the root's dispatch, so the check box itself has
    // to test for focus.
    c->onKey(75, ' ', 0);
    EXPECT_FALSE(c->isChecked());
    top()->setFocus();
    c->onKey(75, ' ', 0);
    EXPECT_FALSE(c->isChecked());
    EXPECT_EQ(changes, 2);
}

TEST_F(Controls, DragModeTogglesOnPressAndCopiesOntoItsGroup) {
    auto* group = new gui::Widget(Rect(0, 0, 100, 100), nullptr);
    top()->add(group);
    std::vector<gui::Checkbox*> boxes;
    std::vector<int> changes(4, 0);
    for (int i = 0; i < 4; ++i) {
        auto* c = new gui::Checkbox(Rect(10, 10 + 20 * i, 16, 16), &skin);
        c->setDragMode(true);
        group->add(c);
        // The index is captured by value because the loop variable is gone by the time the handler
        // runs.
        c->eventChanged.bind([&changes, i](gui::Button*) { ++changes[static_cast<size_t>(i)]; });
        boxes.push_back(c);
    }
    // The handler is already bound, and the count for this box is still 0 at the end, so setting
    // the state from code raises no event.
    boxes[2]->setChecked(true); // already in the state: skipped
    // Cousins count as the same group (rows of one list); a box under the root does not.
    auto* cousinRow = new gui::Widget(Rect(100, 0, 50, 50), nullptr);
    top()->add(cousinRow);
    auto* cousin = new gui::Checkbox(Rect(0, 40, 10, 10), &skin);
    cousin->setDragMode(true);
    cousinRow->add(cousin);
    // Its parent is top() itself, while the other boxes have top() as their grandparent.
    auto* stranger = new gui::Checkbox(Rect(160, 10, 16, 16), &skin);
    stranger->setDragMode(true);
    top()->add(stranger);

    mouse(15, 15, 0);
    mouse(15, 15, 1);
    EXPECT_TRUE(boxes[0]->isChecked()) << "toggles as the button goes down";
    // The boxes start at y 10, 30, 50 and 70 and are 16 high, so several steps land on each one. A
    // box that already has the dragged state is left alone, hence one change each and not one per
    // move.
    for (int y = 15; y <= 75; y += 5) mouse(15, y, 1);
    mouse(165, 15, 1);
    // The cousin's row starts at x 100, so its box covers 100 to 110 by 40 to 50. Crossing the
    // stranger just before must not have ended the drag.
    mouse(105, 45, 1);
    mouse(105, 45, 0);
    for (gui::Checkbox* c : boxes) EXPECT_TRUE(c->isChecked());
    EXPECT_EQ(changes, (std::vector<int>{1, 1, 0, 1}));
    EXPECT_FALSE(stranger->isChecked());
    EXPECT_TRUE(cousin->isChecked());
}

TEST_F(Controls, IconKeysAndImageAngles) {
    gui::IconList list;
    list.add("a", Rect(0, 0, 16, 16));
    list.add("b", Rect(16, 0, 8, 12));
    root->addIconList("icons", &list);
    auto* icon = new gui::Icon(Rect(0, 0, 10, 10), nullptr);
    top()->add(icon);
    gui::PropertyMap p(8);
    p["iconlist"] = "icons";
    // Leading blanks and trailing letters are ignored and the number is used as an index. It is
    // not checked against the list: with two entries, 7 is kept but has no entry. A name such as
    // "b" is looked up instead.
    p["icon"] = " 7xyz";
    p["selicon"] = "b";
    p["angle"] = "90";
    icon->initialise(root.get(), p);
    EXPECT_EQ(icon->getIconList(), &list);
    EXPECT_EQ(icon->getIcon(), 7);
    EXPECT_EQ(icon->getSelectedIcon(), 1);
    // Degrees become radians by a slightly rounded factor. EXPECT_FLOAT_EQ allows only 4 units in
    // the last place, so an exact half pi would not match.
    EXPECT_FLOAT_EQ(icon->getAngle(), 1.570788f);
    EXPECT_EQ(icon->getIconEntry(), nullptr);
    test::captureOutput();
    icon->setIcon("zz");
    EXPECT_EQ(test::capturedOutput(), "Error: Icon zz not found\n");
    EXPECT_EQ(icon->getIcon(), -1);
    icon->setAutosize(true);
    // With autosize on, the widget takes the size of the entry's rectangle, 8 by 12.
    icon->setIcon("b");
    EXPECT_EQ(icon->getSize(), Point(8, 12));
    std::unique_ptr<gui::Widget> copy(icon->clone());
    auto* c = gui::Widget::cast<gui::Icon>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getIcon(), 1);
    // A clone keeps the icon index but starts again at angle 0.
    EXPECT_EQ(c->getAngle(), 0.f);

    auto* image = new gui::Image(Rect(0, 0, 4, 4), nullptr);
    top()->add(image);
    gui::PropertyMap q(8);
    q["angle"] = "90";
    q["image"] = "blank";
    // Autosize is turned on first, so that loading the image in initialise shrinks the widget from
    // 4 by 4 to 1 by 1.
    image->setAutosize(true);
    image->initialise(root.get(), q);
    EXPECT_EQ(image->getImage(), 0);
    EXPECT_FLOAT_EQ(image->getAngle(), 1.570788f);
    EXPECT_EQ(image->getSize(), Point(1, 1));
    EXPECT_EQ(image->getFlags() & 0x4F, 0x4Fu);
}

} // namespace
