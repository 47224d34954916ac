// Scroll panes, scale boxes, windows and popups built from GUI files and driven through the
// Root's input dispatch.
#include "support/capture.h"
#include "toolkit.h"

#include <gui/button.h>
#include <gui/scrollbar.h>
#include <gui/scrollpane.h>
#include <gui/window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The numbers in the tests follow from these sizes. Bars are 20 thick, so a 300x220 pane showing
// both keeps a 280x200 viewport. Parts are found by their underscored names, and the anchors make
// them follow when their owner is resized.
const char* const templates =
    "<skin name='default'><state name='normal'/></skin>"
    "<template name='bar' class='Scrollbar' rect='0 0 20 200'><widget name='_block' rect='0 0 20 "
    "20'/></template>"
    "<template name='pane' class='Scrollpane' rect='0 0 300 220'>"
    "<widget name='_client' rect='0 0 280 200' anchor='lrtb'/>"
    "<widget template='bar' name='_vscroll' rect='280 0 20 200' anchor='rtb'/>"
    "<widget template='bar' name='_hscroll' rect='0 200 280 20' anchor='lrb' orientation='horizontal'/>"
    "</template>"
    "<template name='window' class='Window' rect='0 0 100 50' minimum='80 40'>"
    "<widget name='_client' rect='0 16 100 34' anchor='lrtb'/>"
    "<widget class='Button' name='_caption' rect='0 0 100 16' anchor='lr'/>"
    "<widget class='Button' name='_close' rect='88 0 12 12' anchor='r'/>"
    "<widget name='_sizebr' rect='90 40 10 10' anchor='rb'/>"
    "</template>"
    "<template name='item' class='Button' rect='0 0 50 20'/>"
    "<template name='menu' class='Popup' rect='0 0 100 10'/>";

// Loads the templates into an 800x600 root and gives the tests short names for mouse input. Every
// helper goes through Root::mouseEvent with absolute positions, so hit testing, focus and dragging
// are exercised together.
class Containers : public Toolkit {
protected:
    void SetUp() override {
        Toolkit::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before root is used.
        if (HasFatalFailure()) return;
        root->resize(800, 600);
        load(templates);
    }
    // The pointer first moves to the place with no button held, so that the widget there is
    // hovered before the button goes down.
    void press(int x, int y) {
        root->mouseEvent(Point(x, y), 0, 0);
        root->mouseEvent(Point(x, y), 1, 0);
    }
    // The button stays down, so this continues the press that came before it.
    void drag(int x, int y) { root->mouseEvent(Point(x, y), 1, 0); }
    void release(int x, int y) { root->mouseEvent(Point(x, y), 0, 0); }
    void click(int x, int y) {
        press(x, y);
        release(x, y);
    }
};

TEST_F(Containers, ScrollBarsAppearAndShortenEachOther) {
    // With showscrollbars off, a bar is shown only while the content is larger than the viewport;
    // with fullsize off, the content takes the size of its children.
    auto* pane =
        make<gui::Scrollpane>("<widget template='pane' rect='0 0 300 220' showscrollbars='0' fullsize='0'/>");
    ASSERT_NE(pane, nullptr);
    gui::Scrollbar* v = pane->getVerticalScrollbar();
    gui::Scrollbar* h = pane->getHorizontalScrollbar();
    ASSERT_TRUE(v && h);
    // Empty content: both bars hidden, their space given to the viewport.
    EXPECT_FALSE(v->isVisible());
    EXPECT_FALSE(h->isVisible());
    EXPECT_EQ(pane->getViewport()->getRect(), Rect(0, 0, 300, 220));
    // In the 300x220 viewport this child leaves (300 - 100) / 2 = 100 at the side and (220 - 50) /
    // 2 = 85 above.
    auto* child = new gui::Widget(Rect(0, 0, 100, 50), nullptr);
    pane->add(child);
    EXPECT_EQ(child->getParent(true), pane->getContent());
    EXPECT_EQ(pane->getContentSize(), Point(100, 50));
    // Smaller content is centred.
    EXPECT_EQ(pane->getContent()->getPosition(), Point(100, 85));
    EXPECT_FALSE(v->isVisible());
    // Taller content shows the vertical bar, narrows the viewport and shortens the other bar.
    child->setSize(100, 300);
    EXPECT_TRUE(v->isVisible());
    EXPECT_FALSE(h->isVisible());
    // Only the width shrinks, 300 - 20 = 280, as the horizontal bar is still hidden.
    EXPECT_EQ(pane->getViewport()->getRect(), Rect(0, 0, 280, 220));
    EXPECT_EQ(h->getSize(), Point(280, 20));
    EXPECT_EQ(v->getSize(), Point(20, 220));
    // The range is what does not fit: 300 - 220 = 80.
    EXPECT_EQ(v->getRange(), Point(0, 80));
    v->setValue(50);
    // The offset is the negated content position, so centring 100 in 280 gives x = -90 while y
    // follows the bar.
    EXPECT_EQ(pane->getOffset(), Point(-90, 50));
    // The last argument is the wheel; one step takes the bar from 50 to 40.
    root->mouseEvent(Point(150, 100), 0, 1);
    EXPECT_EQ(v->getValue(), 40);
    EXPECT_EQ(pane->getOffset().y, 40);
    // Wider as well: the horizontal bar comes back, shortening the vertical one.
    child->setSize(400, 300);
    EXPECT_TRUE(h->isVisible());
    EXPECT_EQ(pane->getViewport()->getRect(), Rect(0, 0, 280, 200));
    EXPECT_EQ(v->getSize(), Point(20, 200));
    // Each bar now costs the other direction 20: 400 - 280 = 120 across and 300 - 200 = 100 down.
    EXPECT_EQ(h->getRange(), Point(0, 120));
    EXPECT_EQ(v->getRange(), Point(0, 100));
    // Back to small: both hidden again and the viewport whole.
    child->setSize(50, 50);
    EXPECT_FALSE(h->isVisible());
    EXPECT_FALSE(v->isVisible());
    EXPECT_EQ(pane->getViewport()->getRect(), Rect(0, 0, 300, 220));
    // A hidden bar is laid out too, back at the full width.
    EXPECT_EQ(h->getSize(), Point(300, 20));
}

TEST_F(Containers, ShownBarsStayWithAZeroRangeAndFullSizeFillsTheViewport) {
    // Neither setting is given, so the defaults apply: bars shown and content at full size.
    auto* pane = make<gui::Scrollpane>("<widget template='pane' rect='0 0 300 220'/>");
    ASSERT_NE(pane, nullptr);
    pane->add(new gui::Widget(Rect(10, 10, 50, 50), nullptr));
    EXPECT_TRUE(pane->getVerticalScrollbar()->isVisible());
    EXPECT_TRUE(pane->getHorizontalScrollbar()->isVisible());
    EXPECT_EQ(pane->getVerticalScrollbar()->getRange(), Point(0, 0));
    // At full size the content grows to the viewport, leaving nothing to scroll.
    EXPECT_EQ(pane->getContentSize(), Point(280, 200));
    EXPECT_EQ(pane->getOffset(), Point(0, 0));
    pane->setFullSize(false);
    // Now the child's far corner decides: 10 + 50 = 60 each way.
    EXPECT_EQ(pane->getContentSize(), Point(60, 60));
    // The copy keeps both settings.
    std::unique_ptr<gui::Widget> copy(pane->clone());
    auto* other = gui::Widget::cast<gui::Scrollpane>(copy.get());
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->getFullSize());
    EXPECT_TRUE(other->getShowScrollbars());
}

TEST_F(Containers, EnsureVisibleScrollsToThePointAndPrints) {
    // The bars are shown by default, so the viewport is 280x400.
    auto* pane = make<gui::Scrollpane>("<widget template='pane' rect='0 0 300 420' fullsize='0'/>");
    ASSERT_NE(pane, nullptr);
    pane->add(new gui::Widget(Rect(0, 0, 300, 1000), nullptr));
    ASSERT_EQ(pane->getViewport()->getSize(), Point(280, 400));
    struct Case {
        Point p;
        Point offset;
        const char* printed;
    };
    // The order matters, as each case starts from the offset the last one left. Point y = 900
    // needs 900 - 400 = 500; y = 100 lies above that, so the offset drops to 100; y = 300 is
    // already in view and changes nothing; x = 300 needs 300 - 280 = 20.
    for (const Case& c :
         {Case{Point(50, 900), Point(0, 500), "EnsureVisible 50,900 (280x400)\n-> Offset 0,500\n"},
          Case{Point(50, 100), Point(0, 100), "EnsureVisible 50,100 (280x400)\n-> Offset 0,100\n"},
          Case{Point(50, 300), Point(0, 100), "EnsureVisible 50,300 (280x400)\n-> Offset 0,100\n"},
          Case{Point(300, 0), Point(20, 0), "EnsureVisible 300,0 (280x400)\n-> Offset 20,0\n"}}) {
        test::captureOutput();
        pane->ensureVisible(c.p);
        EXPECT_EQ(test::capturedOutput(), c.printed);
        EXPECT_EQ(pane->getOffset(), c.offset);
        EXPECT_EQ(pane->getVerticalScrollbar()->getValue(), c.offset.y);
    }
}

TEST_F(Containers, ScaleBoxScalesItsClientDrawingAndHits) {
    auto* box = make<gui::ScaleBox>("<widget class='ScaleBox' rect='0 0 200 100' scale='2'>"
                                    "<widget name='target' rect='70 20 10 20'/></widget>");
    ASSERT_NE(box, nullptr);
    gui::Widget* target = root->getWidget<gui::Widget>("target");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(box->getClient()->getSize(), Point(100, 50));
    // Screen positions are halved on the way in: (150, 60) becomes (75, 30), inside the target,
    // while (200, 60) becomes (100, 30), to its right.
    EXPECT_EQ(box->getWidget(Point(150, 60), gui::Widget::staticTypeHash(), false, false, true), target);
    EXPECT_EQ(box->getWidget(Point(200, 60), gui::Widget::staticTypeHash(), false, false, true), nullptr);
    Probe* p = probe("p", Rect(0, 0, 10, 10), box);
    // At client position 10,10 the probe covers 20 to 40 on screen in both directions.
    p->setPosition(10, 10);
    root->mouseEvent(Point(25, 26), 0, 0);
    root->mouseEvent(Point(25, 26), 1, 0);
    EXPECT_EQ(root->getHoveredWidget(), p);
    // (25 - 20) / 2 = 2.5 is reported as 3, and (26 - 20) / 2 = 3.
    EXPECT_EQ(take().back(), "p button 3,3 p1 r0");
    release(25, 26);
    box->setPosition(100, 0);
    // The box's own position is not scaled: 100 + 2 * 10 = 120, and the size of 10 becomes 20.
    EXPECT_EQ(p->getAbsoluteRect(), Rect(120, 20, 20, 20));
    box->setSize(100, 100);
    EXPECT_EQ(box->getClient()->getSize(), Point(50, 50));
    // A copy has one client, holding the copied content.
    std::unique_ptr<gui::Widget> copy(box->clone());
    EXPECT_EQ(copy->getPartCount(), 1);
    // The target and the probe's copy; the client is counted as a part, not as a child.
    EXPECT_EQ(copy->getChildCount(), 2u);
    EXPECT_STREQ(copy->getChild(0)->getName(), "target");
    EXPECT_EQ(copy->getClient(), copy->getPart(0u));
}

TEST_F(Containers, WindowsMoveResizeCloseAndRaise) {
    auto* w = make<gui::Window>("<widget template='window' name='w' rect='50 50 100 50'/>");
    auto* other = make<gui::Window>("<widget template='window' rect='300 50 100 50'/>");
    ASSERT_TRUE(w && other);
    // The window made last is last in the list; pressing the caption of w moves it there instead.
    EXPECT_EQ(top()->getChild(top()->getChildCount() - 1), other);
    // Dragged by the caption.
    press(60, 55);
    EXPECT_EQ(top()->getChild(top()->getChildCount() - 1), w);
    // From the press at (60, 55) to (100, 80) the pointer moves 40,25, which takes the window from
    // 50,50 to 90,75.
    drag(90, 75);
    drag(100, 80);
    release(100, 80);
    EXPECT_EQ(w->getRect(), Rect(90, 75, 100, 50));
    // Resized by the corner, down to the minimum.
    press(185, 120);
    // The press landed on the corner part, which covers 180 to 190 by 115 to 125. Moving 30,20
    // gives 130x70.
    drag(215, 140);
    EXPECT_EQ(w->getSize(), Point(130, 70));
    // This would leave 15x10, so both sides stop at the template's minimum of 80x40.
    drag(100, 80);
    release(100, 80);
    EXPECT_EQ(w->getRect(), Rect(90, 75, 80, 40));
    // Closed by the close part.
    int closed = 0;
    w->eventClosed.bind([&](gui::Window*) { ++closed; });
    // The close part is 12 wide and keeps to the right edge, so 6 in from that edge is its middle.
    click(90 + 80 - 6, 80);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(closed, 1);
    // A minimum larger than the window raises it at once.
    auto* big = make<gui::Window>("<widget template='window' rect='0 300 100 50' minimum='120 60'/>");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->getSize(), Point(120, 60));
    EXPECT_EQ(big->getMinimumSize(), Point(120, 60));
}

TEST_F(Containers, WindowWithoutCaptionIsDraggedByItsBody) {
    // There is no template and so no caption part: the caption reads as "" rather than null, and a
    // press on the body starts the drag.
    auto* w = make<gui::Window>("<widget class='Window' rect='400 400 100 50'/>");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->getCaption(), "");
    press(410, 410);
    drag(430, 420);
    release(430, 420);
    EXPECT_EQ(w->getPosition(), Point(420, 410));
}

// Adds a button that opens a menu of three items, and a submenu of one item that the tests show
// themselves. The popups are created outside the tree and join it when first shown, which decides
// who deletes them.
class Popups : public Containers {
protected:
    void SetUp() override {
        Containers::SetUp();
        if (HasFatalFailure()) return;
        button = make<gui::Button>("<widget template='item' name='file' rect='20 20 60 20'/>");
        menu = root->create<gui::Popup>("menu");
        sub = root->create<gui::Popup>("menu");
        ASSERT_TRUE(button && menu && sub);
        EXPECT_FALSE(menu->isVisible());
        for (const char* name : {"open", "save", "quit"})
            items.push_back(menu->addItem(root.get(), "item", name, name, {}));
        subItems.push_back(sub->addItem(root.get(), "item", "a", "a", {}));
        // Side 3 opens the menu below the button.
        button->eventPressed.bind([this](gui::Button*) { menu->show(button, 3); });
    }
    // A popup in the tree is left to the tree. A test that deletes one itself must set the pointer
    // to null, or it would be used again here.
    void TearDown() override {
        // Popups never shown are not in the tree.
        for (gui::Popup* p : {menu, sub})
            if (p && !p->getParent(true)) delete p;
        Containers::TearDown();
    }
    gui::Button* button = nullptr;
    gui::Popup* menu = nullptr;
    gui::Popup* sub = nullptr;
    std::vector<gui::Widget*> items, subItems;
};

TEST_F(Popups, ItemsStackAndTheMenuOpensBelowItsButton) {
    ASSERT_EQ(items.size(), 3u);
    // Items are stacked by their height of 20 and widened from 50 to the menu's 100.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(items[i]->getRect(), Rect(0, 20 * i, 100, 20)) << i;
    EXPECT_EQ(menu->getSize(), Point(100, 60));
    // An unknown template gives null and must not make the menu grow.
    EXPECT_EQ(menu->addItem(root.get(), "nothing", "x", "x", {}), nullptr);
    EXPECT_EQ(menu->getSize(), Point(100, 60));
    int pressed = 0;
    Delegate<void(gui::Button*)> count;
    count.bind([&](gui::Button*) { ++pressed; });
    gui::Widget* last = menu->addItem(root.get(), "item", "last", "Last", count);
    EXPECT_STREQ(gui::Widget::cast<gui::Button>(last)->getCaption(), "Last");
    click(50, 30);
    EXPECT_TRUE(menu->isVisible());
    // The left edge is the button's, and the top is its bottom edge, 20 + 20 = 40.
    EXPECT_EQ(menu->getPosition(), Point(20, 40));
    EXPECT_EQ(menu->getParent(), top());
    EXPECT_EQ(root->getFocusedWidget(), menu);
    // The fourth item covers 60 to 80 within the menu, so 70 is its middle.
    click(50, 40 + 70);
    EXPECT_EQ(pressed, 1);
    struct Side {
        int side;
        Point at;
    };
    // The menu is 100x80 by now: left is 20 - 100 = -80, right 20 + 60 = 80, above 20 - 80 = -60.
    // A side outside 0 to 3 puts it on the button's own corner.
    for (const Side& s :
         {Side{0, Point(-80, 20)}, Side{1, Point(80, 20)}, Side{2, Point(20, -60)}, Side{7, Point(20, 20)}}) {
        menu->show(button, s.side);
        EXPECT_EQ(menu->getPosition(), s.at) << s.side;
    }
}

TEST_F(Popups, FocusKeepsTheTreeOpenAndAClickOutsideClosesIt) {
    click(50, 30);
    ASSERT_TRUE(menu->isVisible());
    sub->show(items[1], 1);
    // Showing it again must not list it twice.
    sub->show(items[1], 1);
    EXPECT_EQ(menu->getSubPopups(), std::vector<gui::Popup*>{sub});
    // The second item sits at 20,60 on screen and is 100 wide, so its right edge is at 120.
    EXPECT_EQ(sub->getPosition(), Point(120, 60));
    // Opening a submenu leaves the focus on the menu; a click is needed to move it.
    EXPECT_EQ(root->getFocusedWidget(), menu);
    // Into the submenu: both stay open.
    click(130, 70);
    EXPECT_EQ(root->getFocusedWidget(), subItems[0]);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(sub->isVisible());
    // Back into the menu: the submenu closes.
    click(30, 45);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_FALSE(sub->isVisible());
    // Open again, then a click on nothing closes both.
    sub->show(items[1], 1);
    // No widget lies at this point, so the focus leaves the whole chain of popups.
    click(700, 500);
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(sub->isVisible());
}

TEST_F(Popups, DestroyedPopupsLeaveTheListsAndTheWatches) {
    click(50, 30);
    sub->show(items[0], 1);
    click(130, 50); // the focus watch now sits on the submenu's item
    ASSERT_EQ(root->getFocusedWidget(), subItems[0]);
    gui::Popup* third = root->create<gui::Popup>("menu");
    ASSERT_NE(third, nullptr);
    // The item belongs to sub, so third is listed under sub and not under menu.
    third->show(subItems[0], 1);
    EXPECT_EQ(sub->getSubPopups(), std::vector<gui::Popup*>{third});
    // The menu goes with its submenu open and its focus watch on the submenu's item.
    menu->removeFromParent();
    delete menu;
    // Keeps TearDown from touching the deleted menu.
    menu = nullptr;
    click(700, 500);
    // The focus change must not reach the deleted menu, and with its watch gone nothing closes the
    // submenu.
    EXPECT_TRUE(sub->isVisible());
    sub->removeFromParent();
    delete sub;
    sub = nullptr;
    // The parent of third is gone, so it is shown at a plain position with no owner; doing so
    // twice must leave its focus watch working for the click below.
    third->show(root.get(), Point(0, 0), nullptr);
    third->show(root.get(), Point(10, 0), nullptr);
    EXPECT_TRUE(third->getSubPopups().empty());
    click(700, 500);
    EXPECT_FALSE(third->isVisible());
}

} // namespace
