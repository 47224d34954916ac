// List boxes and combo boxes loaded from GUI file bodies and driven through the Root's input
// dispatch.
#include "fixedfont.h"
#include "toolkit.h"

#include <gui/label.h>
#include <gui/listbox.h>
#include <gui/scrollbar.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Parts are found by their names, such as _text, _list and _scroll. The sizes matter to the
// numbers below: rows are 20 high after the _text part, the view of 'list' shows 50 pixels, and
// 'offsetlist' has its client 20 pixels down.
const char* const templates =
    "<skin name='default'><state name='normal'/></skin>"
    "<template name='bar' class='Scrollbar' rect='0 0 20 50'><widget name='_block' rect='0 0 20 "
    "20'/></template>"
    "<template name='list' class='Listbox' rect='0 0 100 50'>"
    "<widget name='_scroll' template='bar' rect='80 0 20 50'/>"
    "<widget name='_text' rect='0 0 80 20'/></template>"
    "<template name='offsetlist' class='Listbox' rect='0 0 100 70'>"
    "<widget name='_client' rect='0 20 80 50'/>"
    "<widget name='_text' rect='0 0 80 20'/></template>"
    "<template name='combo' class='Combobox' rect='0 0 100 20'>"
    "<widget class='Label' name='_text' rect='0 0 80 20'/>"
    "<widget name='_button' rect='80 0 20 20'/>"
    "<widget name='_list' template='list' rect='0 20 100 50'/></template>";

std::string items(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<item>item" + std::to_string(i) + "</item>";
    return s;
}

class Lists : public Toolkit {
protected:
    void SetUp() override {
        Toolkit::SetUp();
        // A failed assertion in the base set-up only returns from that function, so this stops
        // before root is used in a state it can't rely on.
        if (HasFatalFailure()) return;
        root->resize(800, 600);
        // The fixture owns the font and gives the root just a pointer to it.
        font = fixedFont();
        root->addFont("fixed", font.get());
        load(templates);
    }
    // Moves the pointer to the place first, then presses and releases, as separate events in root
    // coordinates. Without the release the next click would not begin with a fresh press.
    void click(int x, int y, unsigned button = 1) {
        root->mouseEvent(Point(x, y), 0, 0);
        root->mouseEvent(Point(x, y), button, 0);
        root->mouseEvent(Point(x, y), 0, 0);
    }
    gui::Listbox* list(int n, const char* tmpl = "list") {
        return make<gui::Listbox>(std::string("<widget template='") + tmpl + "'>" + items(n) + "</widget>");
    }
    std::unique_ptr<gui::Font> font;
};

TEST_F(Lists, RowHeightComesFromTheParts) {
    auto* text =
        make<gui::Listbox>("<template name='t' class='Listbox'><widget name='_text' rect='0 2 80 16'/>"
                           "</template><widget template='t'/>");
    auto* bare = make<gui::Listbox>("<widget class='Listbox'><item>a</item></widget>");
    ASSERT_TRUE(text && bare);
    // The row height is the bottom edge of the _text part, 2 + 16 = 18, not its height alone.
    // Without such a part it is 20.
    EXPECT_EQ(text->getRowHeight(), 18);
    EXPECT_EQ(bare->getRowHeight(), 20);
    EXPECT_EQ(bare->getItemCount(), 1u);
}

TEST_F(Lists, ScrollRangeAndEnsureVisible) {
    gui::Listbox* l = list(10);
    ASSERT_NE(l, nullptr);
    gui::Scrollbar* s = l->getScrollbar();
    ASSERT_NE(s, nullptr);
    // Ten rows of 20 are 200 pixels, of which 50 are in view, so the value can go up to 150.
    EXPECT_EQ(s->getRange(), Point(0, 150));
    EXPECT_EQ(s->getStep(), 16);
    l->ensureVisible(5);
    // Row 5 spans 100 to 120. Coming from above, the list scrolls only until the row's bottom
    // shows: 120 - 50 = 70.
    EXPECT_EQ(s->getValue(), 70);
    s->setValue(150);
    l->ensureVisible(5);
    // Coming from below, the row's top goes to the top of the view, at 100.
    EXPECT_EQ(s->getValue(), 100);
    l->ensureVisible(6);
    // Row 6 spans 120 to 140 and lies within the visible 100 to 150, so nothing moves.
    EXPECT_EQ(s->getValue(), 100);
    l->addItem("more");
    EXPECT_EQ(s->getRange(), Point(0, 170));
    // The wheel moves by the step and is consumed.
    root->mouseEvent(Point(10, 10), 0, 0);
    root->mouseEvent(Point(10, 10), 0, 1);
    // A positive wheel step scrolls up: 100 - 16 = 84. Adding the item had widened the range but
    // kept the value at 100.
    EXPECT_EQ(s->getValue(), 84);
}

TEST_F(Lists, WheelWithoutScrollBarIsNotConsumed) {
    auto* l = make<gui::Listbox>("<widget class='Listbox'><item>a</item></widget>");
    int wheels = 0;
    l->eventMouseWheel.bind([&](gui::Widget*, int) { ++wheels; });
    // The event fires even though the return value says that the list did not use the wheel.
    EXPECT_FALSE(l->onMouseWheel(1));
    EXPECT_EQ(wheels, 1);
}

TEST_F(Lists, ClicksSelectOrToggle) {
    gui::Listbox* l = list(5);
    std::vector<int> fired;
    l->eventSelect.bind([&](gui::Listbox*, int r) { fired.push_back(r); });
    l->select(1, true);
    l->getScrollbar()->setValue(30);
    // The scroll value is added to the click: (35 + 30) / 20 gives row 3.
    click(10, 35); // row 3
    EXPECT_FALSE(l->isItemSelected(1));
    EXPECT_TRUE(l->isItemSelected(3));
    l->getScrollbar()->setValue(0);
    l->setMultiSelect(true);
    click(10, 25);
    click(10, 5);
    // With multiple selection on, a click adds to what is selected: 3 from before, then 1 and 0.
    EXPECT_EQ(l->getSelectionCount(), 3u);
    click(10, 5);
    EXPECT_FALSE(l->isItemSelected(0));
    // The event fires for clicks only, not for the select call at the start, and also fires when a
    // click deselects, hence the second 0.
    EXPECT_EQ(fired, (std::vector<int>{3, 1, 0, 0}));
}

TEST_F(Lists, RowHitTestTakesTheClientOffset) {
    auto* l =
        make<gui::Listbox>("<widget template='offsetlist' rect='30 40 100 70'>" + items(5) + "</widget>");
    ASSERT_NE(l, nullptr);
    int fired = -1;
    l->eventSelect.bind([&](gui::Listbox*, int r) { fired = r; });
    // The list is at y = 40 and its client 20 further down, so 45 pixels remain, and 45 / 20 gives
    // row 2. Leaving out the client offset would give row 3.
    click(40, 40 + 20 + 45); // third row of the client
    EXPECT_EQ(fired, 2);
    EXPECT_TRUE(l->isItemSelected(2));
    fired = -1;
    click(40, 40 + 10); // above the client
    EXPECT_EQ(fired, -1);
}

TEST_F(Lists, RowStateShowsHoverOnlyUnderThePointer) {
    gui::Listbox* l = list(3);
    l->select(1, true);
    const Rect row(0, 20, 80, 20);
    // Row 1 is selected and holds the pointer, which gives 4. Row 0 gets the same pointer but ends
    // at y = 20, so it stays at 0.
    EXPECT_EQ(l->getRowState(1, row, Point(5, 25)), 4);
    EXPECT_EQ(l->getRowState(0, Rect(0, 0, 80, 20), Point(5, 25)), 0);
    l->setEnabled(false);
    EXPECT_EQ(l->getRowState(0, Rect(0, 0, 80, 20), Point(5, 25)), 3);
    // Being disabled decides the state for rows past the last item as well.
    EXPECT_EQ(l->getRowState(9, Rect(0, 0, 80, 20), Point(5, 25)), 3);
}

TEST_F(Lists, DropDownHeights) {
    root->resize(800, 1000);
    // Three rows need 60 pixels, an empty list still opens one row high, and a hundred rows would
    // need 2000 but stop at 800, although 980 are free below the box.
    for (auto [n, height] : {std::pair{3, 60}, std::pair{0, 20}, std::pair{100, 800}}) {
        auto* c = make<gui::Combobox>("<widget template='combo'>" + items(n) + "</widget>");
        ASSERT_TRUE(c && c->getList());
        c->openPopup();
        EXPECT_EQ(c->getList()->getParent(), top());
        EXPECT_EQ(c->getList()->getSize().y, height) << n;
        EXPECT_TRUE(c->getList()->isVisible());
        c->closePopup();
        // While open, the list is a child of the root widget; closing makes it a part of the combo
        // box again. It gets its old position back but keeps the height it was opened with.
        EXPECT_EQ(c->getList()->getParent(true), c);
        EXPECT_EQ(c->getList()->getRect(), Rect(0, 20, 100, height));
        EXPECT_FALSE(c->getList()->isVisible());
        c->removeFromParent();
        delete c;
    }
    // The root widget's bottom is nearer.
    auto* c = make<gui::Combobox>("<widget template='combo' rect='0 900 100 20'>" + items(100) + "</widget>");
    c->openPopup();
    // The box ends at 920 and the root widget at 1000, which leaves 80 pixels, less than the limit
    // of 800.
    EXPECT_EQ(c->getList()->getSize().y, 80);
}

TEST_F(Lists, PickingAnItemShowsItAndCloses) {
    auto* c = make<gui::Combobox>("<widget template='combo' rect='10 10 100 20'>" + items(3) + "</widget>");
    ASSERT_NE(c, nullptr);
    std::vector<int> fired;
    c->eventSelect.bind([&](gui::Combobox*, int i) { fired.push_back(i); });
    click(95, 15);
    ASSERT_TRUE(c->getList()->isVisible());
    // The open list starts at the box's lower edge, y = 30, so 45 pixels further down is row 2.
    click(20, 30 + 45);
    EXPECT_EQ(fired, std::vector<int>{2});
    EXPECT_STREQ(c->getText(), "item2");
    EXPECT_FALSE(c->getList()->isVisible());
    EXPECT_EQ(c->getList()->getParent(true), c);
    c->select(7);
    // An index past the end clears the selection and the shown text instead of keeping "item2".
    EXPECT_EQ(c->getSelectionCount(), 0u);
    EXPECT_STREQ(c->getText() ? c->getText() : "", "");
}

TEST_F(Lists, ClonesOfComboBoxesCopyItems) {
    auto* c = make<gui::Combobox>("<widget template='combo'>" + items(3) + "</widget>");
    std::unique_ptr<gui::Widget> copy(c->clone());
    auto* cc = gui::Widget::cast<gui::Combobox>(copy.get());
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->getItemCount(), 3u);
    EXPECT_STREQ(cc->getItemText(2), "item2");
    ASSERT_NE(cc->getList(), nullptr);
    gui::Listbox* l = list(3);
    std::unique_ptr<gui::Widget> lc(l->clone());
    // A cloned list box starts without items, unlike the combo box above, which copies its own.
    EXPECT_EQ(gui::Widget::cast<gui::Listbox>(lc.get())->getItemCount(), 0u);
}

TEST_F(Lists, TypingInATextBoxPartClearsTheSelection) {
    load("<template name='edit' class='Combobox' rect='0 0 100 20'>"
         "<widget class='Textbox' name='_text' rect='0 0 80 20'/>"
         "<widget name='_list' template='list' rect='0 20 100 50'/></template>");
    auto* c = make<gui::Combobox>("<widget template='edit' text='start'>" + items(3) + "</widget>");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->getText(), "start");
    c->select(1);
    EXPECT_STREQ(c->getText(), "item1");
    std::string typed;
    c->eventTextChanged.bind([&](gui::Combobox*, const char* t) { typed = t ? t : ""; });
    auto* box = c->findPart("_text");
    box->setFocus();
    box->onKey(0, 'x', 0);
    EXPECT_EQ(typed, "xitem1"); // the caret stays at the start after setText
    // Once edited, the text no longer stands for the picked item, so the selection is dropped.
    EXPECT_EQ(c->getSelectionCount(), 0u);
}

// A combo box deleted with its list open takes the list off the root widget with it.
TEST_F(Lists, DeletingAnOpenComboBoxDeletesItsList) {
    auto* c = make<gui::Combobox>("<widget template='combo'>" + items(3) + "</widget>");
    const int parts = top()->getPartCount();
    c->openPopup();
    // The open list counts as a part of the root widget, which makes the part count show whether
    // it was left behind.
    EXPECT_EQ(top()->getPartCount(), parts + 1);
    c->removeFromParent();
    delete c;
    EXPECT_EQ(top()->getPartCount(), parts);
    // Open when the whole root goes.
    auto* d = make<gui::Combobox>("<widget template='combo'>" + items(3) + "</widget>");
    // The box is left open on purpose, so that tearing down the fixture meets a list that hangs on
    // the root widget.
    d->openPopup();
}

} // namespace
