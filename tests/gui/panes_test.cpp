// Split, tabbed and collapsible panes built from GUI files and driven through the Root's
// input dispatch.
#include "fixedfont.h"
#include "toolkit.h"

#include <gui/button.h>
#include <gui/panes.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The skins come first because the templates name them. Children whose names start with an
// underscore become the parts a pane works with, such as the sash, the tab strip or the header.
// The split template is 308 high: three panes of 100 and two sashes of 4.
const char* const templates = "<skin name='default'><state name='normal'/></skin>"
                              "<skin name='tab'><font name='fixed' size='16'/><state name='normal'/></skin>"
                              "<template name='split' class='SplitPane' rect='0 0 100 308'><widget "
                              "name='_sash' rect='0 0 100 4'/></template>"
                              "<template name='tabs' class='TabbedPane' rect='0 0 300 200'>"
                              "<widget name='_tabstrip' rect='0 0 300 20'><widget class='Button' skin='tab' "
                              "name='_tab' rect='5 0 50 20'/></widget>"
                              "<widget name='_client' rect='0 20 300 180' anchor='lrtb'/>"
                              "</template>"
                              "<template name='category' class='CollapsePane' rect='0 0 200 100'>"
                              "<widget class='Button' name='_header' rect='0 0 200 20' anchor='lr'/>"
                              "<widget class='Checkbox' name='_check' rect='180 2 16 16'/>"
                              "<widget name='_state' rect='2 2 16 16' tangible='0'/>"
                              "<widget name='_client' rect='0 20 200 80'/>"
                              "</template>";

// The gaps of 4 match the sash of the split template, so laying these panes out at height 308
// moves none of them. That gives the tests a known start.
const char* const threePanes =
    "<widget rect='0 0 100 100'/><widget rect='0 104 100 100'/><widget rect='0 208 100 100'/>";

class Panes : public Toolkit {
protected:
    void SetUp() override {
        Toolkit::SetUp();
        if (HasFatalFailure()) return;
        // Gives the pointer positions used below room inside the root, as some panes reach beyond
        // y = 400.
        root->resize(800, 600);
        font = fixedFont();
        // Has to come before the templates are loaded, because the skin "tab" looks up the font
        // "fixed" by name.
        root->addFont("fixed", font.get());
        load(templates);
    }
    void press(int x, int y) {
        // Moves there without a button first, so the widget under the pointer is known before the
        // press arrives. The second argument is the buttons held at that moment, not a change: 1
        // goes on for as long as a drag lasts and 0 ends it.
        root->mouseEvent(Point(x, y), 0, 0);
        root->mouseEvent(Point(x, y), 1, 0);
    }
    void click(int x, int y) {
        press(x, y);
        // Released where it was pressed, so it counts as a click and not as a drag.
        root->mouseEvent(Point(x, y), 0, 0);
    }
    // Lists the top and bottom of each child in order. The sashes are parts and don't appear, but
    // each shows as the gap between a bottom and the next top.
    static std::vector<int> spans(const gui::Widget* pane) {
        std::vector<int> out;
        for (gui::Widget* w : *pane) {
            out.push_back(w->getPosition().y);
            out.push_back(w->getPosition().y + w->getSize().y);
        }
        return out;
    }
    // Held by the fixture for the whole test; the root is handed the plain pointer.
    std::unique_ptr<gui::Font> font;
};

// The pane grows from 308 to 408 and the mode decides who gets the 100 extra units.
TEST_F(Panes, SplitResizeModesMoveTheSashes) {
    struct Case {
        const char* mode;
        int sash0, sash1;
        std::vector<int> panes;
    };
    // With the empty mode the 400 units left beside two sashes are shared evenly, as 133, 133 and
    // 134, the last pane taking the remainder. With "last" the third pane grows to 200, with
    // "first" the first one does and pushes both sashes down.
    for (const Case& c : {Case{"", 133, 270, {0, 133, 137, 270, 274, 408}},
                          Case{"last", 100, 204, {0, 100, 104, 204, 208, 408}},
                          Case{"first", 200, 304, {0, 200, 204, 304, 308, 408}}}) {
        auto* split =
            make<gui::SplitPane>(std::string("<widget template='split' rect='0 0 100 308' resize='") +
                                 c.mode + "'>" + threePanes + "</widget>");
        ASSERT_NE(split, nullptr);
        ASSERT_EQ(split->getPartCount(), 2);
        // Checked before the resize, so a wrong result below can't come from the first layout.
        EXPECT_EQ(spans(split), (std::vector<int>{0, 100, 104, 204, 208, 308})) << c.mode;
        split->setSize(100, 408);
        EXPECT_EQ(split->getSash(0)->getPosition().y, c.sash0) << c.mode;
        EXPECT_EQ(split->getSash(1)->getPosition().y, c.sash1) << c.mode;
        EXPECT_EQ(spans(split), c.panes) << c.mode;
        EXPECT_EQ(split->getChild(1)->getSize().x, 100);
        // Taken out of the tree and deleted, so the pane of the next case doesn't lie over this
        // one at the same place.
        split->removeFromParent();
        delete split;
    }
}

TEST_F(Panes, DraggedSashPushesTheNextAndStopsAtTheMinimum) {
    auto* split = make<gui::SplitPane>(std::string("<widget template='split' rect='0 0 100 308' min='20'>") +
                                       threePanes + "</widget>");
    ASSERT_NE(split, nullptr);
    // The sash covers 100 to 104, so the pointer holds it 2 below its top. That distance stays for
    // the whole drag, and the sash follows at the pointer's y minus 2.
    press(50, 102);
    ASSERT_EQ(root->getHoveredWidget(), split->getSash(0));
    root->mouseEvent(Point(50, 260), 1, 0);
    EXPECT_EQ(split->getSash(0)->getPosition().y, 258);
    // The first sash at 258 ends at 262 and pushes the second there; the pane between them has
    // height 0.
    EXPECT_EQ(split->getSash(1)->getPosition().y, 262);
    root->mouseEvent(Point(50, 300), 1, 0);
    // The pointer asks for 298 but gets 260. Below it room is kept for two panes of 20 and two
    // sashes of 4: 308 - 40 - 8 = 260. The middle pane is still squeezed to 0, and the last one
    // holds all 40.
    EXPECT_EQ(split->getSash(0)->getPosition().y, 260);
    EXPECT_EQ(split->getSash(1)->getPosition().y, 264);
    EXPECT_EQ(spans(split), (std::vector<int>{0, 260, 264, 264, 268, 308}));
    // Back up past the start: room is kept for the first pane only.
    root->mouseEvent(Point(50, 0), 1, 0);
    // The pointer asks for -2 and the sash stops at the minimum of the first pane, 20.
    EXPECT_EQ(split->getSash(0)->getPosition().y, 20);
    root->mouseEvent(Point(50, 0), 0, 0);
    // Without a button the drag is over.
    root->mouseEvent(Point(50, 22), 0, 0);
    root->mouseEvent(Point(50, 200), 0, 0);
    EXPECT_EQ(split->getSash(0)->getPosition().y, 20);
}

TEST_F(Panes, ThinSashIsHitWithinThreeUnits) {
    // No template and so no _sash part is given here; the pane supplies a sash of its own.
    auto* split = make<gui::SplitPane>("<widget class='SplitPane' rect='0 0 100 200'>"
                                       "<widget rect='0 0 100 100'/><widget rect='0 101 100 99'/></widget>");
    ASSERT_NE(split, nullptr);
    gui::Widget* sash = split->getSash(0);
    ASSERT_NE(sash, nullptr);
    EXPECT_EQ(sash->getSize(), Point(1, 1));
    EXPECT_EQ(sash->getPosition().y, 100);
    struct Case {
        int y;
        bool hit;
    };
    // The sash sits at y = 100, and 97 to 103 counts as on it. The pointer is at x = 50 while the
    // sash is 1 wide, so the hit can't depend on its plain rectangle.
    for (const Case& c :
         {Case{97, true}, Case{100, true}, Case{103, true}, Case{96, false}, Case{104, false}}) {
        root->mouseEvent(Point(50, c.y), 0, 0);
        EXPECT_EQ(root->getHoveredWidget() == sash, c.hit) << c.y;
    }
}

TEST_F(Panes, SashCopiesComeAndGoWithThePanes) {
    auto* split = make<gui::SplitPane>("<widget template='split' rect='0 0 100 308'>"
                                       "<widget rect='0 0 100 100'/><widget rect='0 104 100 100'/></widget>");
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->getPartCount(), 1);
    EXPECT_TRUE(split->getSash(0)->isVisible());
    auto* third = new gui::Widget(Rect(0, 0, 100, 100), nullptr);
    split->add(third);
    EXPECT_EQ(split->getPartCount(), 2);
    EXPECT_TRUE(split->getSash(0)->isVisible() && split->getSash(1)->isVisible());
    EXPECT_TRUE(split->remove(third));
    // A removed pane is no longer owned by the split pane, so the test deletes it, as it does with
    // the others below.
    delete third;
    EXPECT_EQ(split->getPartCount(), 1);
    gui::Widget* second = split->getChild(1);
    EXPECT_TRUE(split->remove(second));
    delete second;
    EXPECT_EQ(split->getPartCount(), 1);
    // With a single pane there is nothing to divide. The last sash is hidden and not deleted, so
    // there is still one to show or copy when panes return.
    EXPECT_FALSE(split->getSash(0)->isVisible());
    // Panes lost in any order leave no sash behind that points at them.
    split->add(new gui::Widget(Rect(0, 0, 100, 100), nullptr));
    split->add(new gui::Widget(Rect(0, 0, 100, 100), nullptr));
    split->add(new gui::Widget(Rect(0, 0, 100, 100), nullptr));
    // One pane was left and three were added, so four panes need three sashes.
    EXPECT_EQ(split->getPartCount(), 3);
    gui::Widget* first = split->getChild(0);
    split->remove(first);
    delete first;
    gui::Widget* middle = split->getChild(1);
    split->remove(middle);
    delete middle;
    EXPECT_EQ(split->getChildCount(), 2u);
    EXPECT_EQ(split->getPartCount(), 2);
    std::unique_ptr<gui::Widget> copy(split->clone());
    EXPECT_EQ(copy->getPartCount(), 2);
}

// A page is an ordinary child widget whose name becomes the caption of its tab.
TEST_F(Panes, TabsFollowThePagesAndFireOncePerChange) {
    auto* tabs = make<gui::TabbedPane>("<widget template='tabs' rect='0 0 300 200'>"
                                       "<widget name='Alpha'/><widget name='Beta'/></widget>");
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->getPageCount(), 2);
    gui::Widget* alpha = tabs->getPage(0);
    gui::Widget* beta = tabs->getPage("Beta");
    ASSERT_TRUE(alpha && beta);
    EXPECT_EQ(tabs->getCurrentIndex(), 0);
    EXPECT_TRUE(alpha->isVisible());
    EXPECT_FALSE(beta->isVisible());
    // The page elements have no rect; a page is sized to the client part, which is 300 x 180 under
    // a strip of 20.
    EXPECT_EQ(alpha->getRect(), Rect(0, 0, 300, 180));
    gui::Button* tab0 = tabs->getTab(0);
    gui::Button* tab1 = tabs->getTab(1);
    ASSERT_TRUE(tab0 && tab1);
    EXPECT_STREQ(tab1->getCaption(), "Beta");
    // Each tab as wide as its caption in 10-wide glyphs plus 6, one after the other.
    EXPECT_EQ(tab0->getRect(), Rect(5, 0, 56, 20));
    EXPECT_EQ(tab1->getRect(), Rect(61, 0, 46, 20));
    EXPECT_TRUE(tab0->isSelected());
    int changes = 0;
    tabs->eventTabChanged.bind([&](gui::TabbedPane*) { ++changes; });
    // Lands on the second tab, which covers x from 61 to 107.
    click(80, 10);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(tabs->getCurrentIndex(), 1);
    EXPECT_TRUE(beta->isVisible());
    EXPECT_FALSE(alpha->isVisible());
    EXPECT_TRUE(tab1->isSelected());
    EXPECT_FALSE(tab0->isSelected());
    // The client of the pane is the page being shown, so widgets added through it go to that page.
    EXPECT_EQ(tabs->getClient(), beta);
    click(80, 10);
    // Clicking the tab that is already chosen reports no change.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(tabs->indexOfPage("Gamma"), -1);
    tabs->selectTab("Gamma");
    // An unknown name and an index past the end are ignored: no event, and Beta stays current.
    tabs->selectTab(5);
    EXPECT_EQ(changes, 1);
    EXPECT_STREQ(tabs->getCurrentPageName(), "Beta");
    // A page added later gets a tab after the others.
    gui::Widget* gamma = tabs->addPage("Gamma");
    EXPECT_FALSE(gamma->isVisible());
    // Beta's tab ends at 61 + 46 = 107, where the new one starts; five letters give 5 * 10 + 6 =
    // 56.
    EXPECT_EQ(tabs->getTab(2)->getRect(), Rect(107, 0, 56, 20));
}

TEST_F(Panes, RemovingTheCurrentPageSelectsANeighbour) {
    auto* tabs =
        make<gui::TabbedPane>("<widget template='tabs' rect='0 0 300 200' tab='Beta'>"
                              "<widget name='Alpha'/><widget name='Beta'/><widget name='Gamma'/></widget>");
    ASSERT_NE(tabs, nullptr);
    // The key shows its page and selects its tab.
    EXPECT_EQ(tabs->getCurrentIndex(), 1);
    EXPECT_TRUE(tabs->getPage(1)->isVisible());
    EXPECT_FALSE(tabs->getPage(0)->isVisible());
    EXPECT_TRUE(tabs->getTab(1)->isSelected());
    EXPECT_FALSE(tabs->getTab(0)->isSelected());
    int changes = 0;
    // Bound after the load, so the selection made by the tab key isn't counted.
    tabs->eventTabChanged.bind([&](gui::TabbedPane*) { ++changes; });
    // Puts the focus on a tab that is about to go away, so the removal is tried with a focused
    // widget in it.
    tabs->getTab(1)->setFocus();
    tabs->removePage(1, true);
    EXPECT_EQ(changes, 1);
    // Gamma moves up into index 1. The index stays the same but the page differs, which is why one
    // change is reported.
    EXPECT_STREQ(tabs->getCurrentPageName(), "Gamma");
    EXPECT_EQ(tabs->getClient(), tabs->getPage(1));
    EXPECT_TRUE(tabs->getPage(1)->isVisible());
    EXPECT_TRUE(tabs->getTab(1)->isSelected());
    // Gamma's tab moves up to 5 + 56 = 61, directly after Alpha's.
    EXPECT_EQ(tabs->getTab(1)->getRect(), Rect(61, 0, 56, 20));
    // An earlier page removed: the current one keeps its place.
    tabs->removePage("Alpha", true);
    // The index drops from 1 to 0 because a page before it is gone, while Gamma remains the
    // current page.
    EXPECT_EQ(tabs->getCurrentIndex(), 0);
    EXPECT_STREQ(tabs->getCurrentPageName(), "Gamma");
    tabs->removePage(0, true);
    // Without pages the index is -1 and the current page is null, so callers have to check before
    // using it.
    EXPECT_EQ(tabs->getCurrentIndex(), -1);
    EXPECT_EQ(tabs->getCurrentPage(), nullptr);
    EXPECT_EQ(tabs->getPageCount(), 0);
    tabs->add(new gui::Widget(Rect(0, 0, 10, 10), nullptr));
    EXPECT_EQ(tabs->getPageCount(), 1);
    tabs->selectTab(0);
    EXPECT_EQ(tabs->getClient(), tabs->getPage(0));
}

// Two categories are stacked by a vertical layout, so the position of b shows whether the parent
// was laid out again when a changed its height.
TEST_F(Panes, CollapsingShrinksToTheHeaderAndRelaysTheParent) {
    gui::Widget* list = load("<widget name='list' rect='0 0 200 400' layout='VerticalLayout'>"
                             "<widget template='category' name='a' anchor='lr' caption='First'/>"
                             "<widget template='category' name='b' anchor='lr'/></widget>");
    ASSERT_NE(list, nullptr);
    auto* a = root->getWidget<gui::CollapsePane>("a");
    auto* b = root->getWidget<gui::CollapsePane>("b");
    ASSERT_TRUE(a && b);
    EXPECT_STREQ(a->getCaption(), "First");
    EXPECT_EQ(a->getSize(), Point(200, 100));
    EXPECT_EQ(b->getPosition().y, 100);
    gui::Widget* state = a->findPart("_state");
    EXPECT_TRUE(state->isSelected());
    // Hits the header, which is 20 high, and stays left of the check part at 180.
    click(50, 10);
    EXPECT_FALSE(a->isExpanded());
    EXPECT_EQ(a->getSize(), Point(200, 20));
    EXPECT_FALSE(a->getClient()->isVisible());
    EXPECT_FALSE(state->isSelected());
    // The layout puts b right below a, so it moves from 100 to 20 together with the new height.
    EXPECT_EQ(b->getPosition().y, 20);
    click(50, 10);
    EXPECT_TRUE(a->isExpanded());
    EXPECT_EQ(a->getSize(), Point(200, 100));
    EXPECT_TRUE(a->getClient()->isVisible());
    EXPECT_EQ(b->getPosition().y, 100);
    // The check part, toggled by the user.
    std::vector<bool> checked;
    a->eventChecked.bind([&](gui::CollapsePane*, bool on) { checked.push_back(on); });
    // The point lies within both the header and the check part at 180 to 196. The check part takes
    // it, and the two clicks report on and then off.
    click(185, 8);
    click(185, 8);
    EXPECT_EQ(checked, (std::vector<bool>{true, false}));
    // A copy keeps the caption and the state.
    b->setExpanded(false);
    std::unique_ptr<gui::Widget> copy(b->clone());
    auto* c = gui::Widget::cast<gui::CollapsePane>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->isExpanded());
    EXPECT_EQ(c->getSize().y, 20);
    std::unique_ptr<gui::Widget> first(a->clone());
    ASSERT_NE(gui::Widget::cast<gui::CollapsePane>(first.get()), nullptr);
    EXPECT_STREQ(gui::Widget::cast<gui::CollapsePane>(first.get())->getCaption(), "First");
}

TEST_F(Panes, MoveablePaneFollowsThePointer) {
    auto* pane = make<gui::CollapsePane>("<widget template='category' rect='300 100 200 100' moveable='1'/>");
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isMoveable());
    // The key in the file has turned this on already, so the drag below runs after a second call
    // with the same value.
    pane->setMoveable(true);
    press(350, 110);
    root->mouseEvent(Point(360, 140), 1, 0);
    root->mouseEvent(Point(360, 150), 1, 0);
    root->mouseEvent(Point(360, 150), 0, 0);
    EXPECT_EQ(pane->getPosition(), Point(300, 140));
    pane->setMoveable(false);
    // The pane's header now starts at y = 140, so this press lands on it. With moving turned off,
    // the same gesture has to leave the position as it was.
    press(350, 150);
    root->mouseEvent(Point(350, 200), 1, 0);
    root->mouseEvent(Point(350, 200), 0, 0);
    EXPECT_EQ(pane->getPosition(), Point(300, 140));
}

} // namespace
