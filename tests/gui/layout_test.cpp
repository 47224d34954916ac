// The five layouts: placement in cells and preferred sizes.

#include "toolkit.h"

#include <gui/layout.h>

using gui::Widget;

namespace {

// The children are kept in the order of the rectangles passed to build, so results can be compared
// by position.
struct Built {
    Widget* client;
    std::vector<Widget*> children;
};

// A client of the given size holding children of the given rectangles and anchors, laid out.
Built build(Widget* parent, const Point& size, gui::Layout* layout, const std::vector<Rect>& rects,
            const std::vector<const char*>& anchors = {}) {
    Built b;
    b.client = new Widget(Rect(0, 0, size.x, size.y), nullptr);
    parent->add(b.client);
    for (size_t i = 0; i < rects.size(); ++i) {
        auto* c = new Widget(rects[i], nullptr);
        // The anchor list may be shorter than the rectangles or hold null entries; those children
        // keep the default anchor.
        if (i < anchors.size() && anchors[i]) c->setAnchor(anchors[i]);
        b.client->add(c);
        b.children.push_back(c);
    }
    // The layout is set last, when all children are present, and the tests read the rectangles
    // right after this without asking for an update.
    b.client->setLayout(layout);
    return b;
}

std::vector<Rect> rectsOf(const Built& b) {
    std::vector<Rect> out;
    for (Widget* c : b.children) out.push_back(c->getRect());
    return out;
}

} // namespace

TEST_F(Toolkit, HorizontalLayoutPlacesAndStretches) {
    Built two =
        build(top(), Point(100, 20), new gui::HorizontalLayout(2, 3), {Rect(0, 0, 10, 5), Rect(0, 0, 20, 5)});
    // With margin 2 and spacing 3 the second child starts at 2 + 10 + 3 = 15. Without an anchor
    // the children fill the height between the margins, 20 - 2 * 2 = 16.
    EXPECT_EQ(rectsOf(two), (std::vector<Rect>{Rect(2, 2, 10, 16), Rect(15, 2, 20, 16)}));

    Built three = build(top(), Point(100, 20), new gui::HorizontalLayout(2, 3),
                        {Rect(0, 0, 10, 5), Rect(0, 0, 20, 5), Rect(0, 0, 1, 5)}, {nullptr, nullptr, "lr"});
    // The "lr" child starts at 15 + 20 + 3 = 38 and takes all that is left before the right
    // margin, 100 - 2 - 38 = 60.
    EXPECT_EQ(three.children[2]->getRect(), Rect(38, 2, 60, 16));

    // An invisible child takes no place but still counts one spacing.
    Built hidden = build(top(), Point(100, 20), new gui::HorizontalLayout(0, 5),
                         {Rect(0, 0, 10, 5), Rect(0, 0, 10, 5), Rect(0, 0, 1, 5)}, {nullptr, nullptr, "lr"});
    hidden.children[1]->setVisible(false);
    // The stretching child starts after one child and one spacing, at 15, but two spacings are
    // taken off its width. It is 80 wide and ends at 95, leaving 5 pixels free.
    EXPECT_EQ(hidden.children[2]->getRect(), Rect(15, 0, 100 - 10 - 2 * 5, 20));
}

// Two stretching children split the free 100 pixels by their width fractions into 25 and 75. Their
// positions come from the row, as both have an x fraction of 0.
TEST_F(Toolkit, StretchingChildrenShareByTheirFractions) {
    auto* client = new Widget(Rect(0, 0, 100, 20), nullptr);
    top()->add(client);
    client->setLayout(new gui::HorizontalLayout(0, 0));
    for (float f : {0.25f, 0.75f}) {
        auto* c = new Widget(Rect(), nullptr);
        c->setAnchor("lr");
        // The fractions are set before adding, so they are known when the client places the child.
        c->setRelativeRect(0, 0, f, 1);
        client->add(c);
    }
    EXPECT_EQ(client->getChild(0)->getRect(), Rect(0, 0, 25, 20));
    EXPECT_EQ(client->getChild(1)->getRect(), Rect(25, 0, 75, 20));
}

TEST_F(Toolkit, VerticalLayoutIsTheRowTurned) {
    Built b = build(top(), Point(20, 100), new gui::VerticalLayout(2, 3),
                    {Rect(0, 0, 5, 10), Rect(0, 0, 5, 20), Rect(0, 0, 5, 1)}, {nullptr, "l", "tb"});
    // The second child's "l" keeps its width of 5, while the others fill the 16 between the
    // margins. The "tb" child starts at 15 + 20 + 3 = 38 and takes the remaining 100 - 2 - 38 =
    // 60.
    EXPECT_EQ(rectsOf(b), (std::vector<Rect>{Rect(2, 2, 16, 10), Rect(2, 15, 5, 20), Rect(2, 38, 16, 60)}));
}

// On each axis a widget without a letter fills the cell, a single letter keeps its size and aligns
// it, and the pairs "lr" and "tm" fill the cell too. For the cell at 50 of width 40, "c" gives 50
// + (40 - 10) / 2 = 65 and "r" gives 50 + 40 - 10 = 80. With "m" the free 15 pixels don't halve
// evenly, and the widget lands at 18, not 17.
TEST_F(Toolkit, PlaceInCellByAnchor) {
    struct Case {
        const char* anchor;
        Rect after;
    };
    for (const Case& c :
         {Case{"c", Rect(65, 10, 10, 20)}, Case{"l", Rect(50, 10, 10, 20)}, Case{"r", Rect(80, 10, 10, 20)},
          Case{"lr", Rect(50, 10, 40, 20)}, Case{"tm", Rect(50, 10, 40, 20)}, Case{"m", Rect(50, 18, 40, 5)},
          Case{"b", Rect(50, 25, 40, 5)}}) {
        Widget w(Rect(0, 0, 10, 5), nullptr);
        w.setAnchor(c.anchor);
        gui::Layout::placeInCell(Rect(50, 10, 40, 20), &w);
        EXPECT_EQ(w.getRect(), c.after) << c.anchor;
    }
}

TEST_F(Toolkit, FlowLayoutWrapsRows) {
    Built b = build(top(), Point(25, 50), new gui::FlowLayout(0, 0),
                    {Rect(0, 0, 10, 10), Rect(0, 0, 10, 10), Rect(0, 0, 10, 10)}, {"lt", "lt", "lt"});
    // Two children take 20 of the 25 pixels; a third would reach 30, so it starts a new row at the
    // height of the first.
    EXPECT_EQ(rectsOf(b), (std::vector<Rect>{Rect(0, 0, 10, 10), Rect(10, 0, 10, 10), Rect(0, 10, 10, 10)}));
    auto* w = new Widget(Rect(0, 0, 25, 50), nullptr);
    top()->add(w);
    for (int i = 0; i < 3; ++i) w->add(new Widget(Rect(0, 0, 10, 10), nullptr));
    // The layout is a temporary that only measures and is never attached to w. The width wanted is
    // that of the fullest row, 20, not the 25 available.
    EXPECT_EQ(gui::FlowLayout(0, 0).getPreferredSize(w), Point(20, 20));
}

TEST_F(Toolkit, FixedGridLayoutUsesTheLargestCell) {
    std::vector<Rect> five(5, Rect(0, 0, 10, 10));
    Built b = build(top(), Point(25, 50), new gui::FixedGridLayout(0, 0), five);
    EXPECT_EQ(rectsOf(b), (std::vector<Rect>{Rect(0, 0, 10, 10), Rect(10, 0, 10, 10), Rect(0, 10, 10, 10),
                                             Rect(10, 10, 10, 10), Rect(0, 20, 10, 10)}));
    EXPECT_EQ(gui::FixedGridLayout(0, 0).getPreferredSize(b.client), Point(20, 30));
    // Two columns with margin 2 and spacing 1 need exactly the client's 25 pixels, so an exact fit
    // must not drop a column. Five children then make three rows, with two spacings between them.
    EXPECT_EQ(gui::FixedGridLayout(2, 1).getPreferredSize(b.client), Point(4 + 2 * 10 + 1, 4 + 3 * 10 + 2));
}

TEST_F(Toolkit, DynamicGridLayoutSizesColumnsAndRows) {
    Built b =
        build(top(), Point(25, 100), new gui::DynamicGridLayout(0, 0),
              {Rect(0, 0, 10, 5), Rect(0, 0, 12, 7), Rect(0, 0, 8, 9), Rect(0, 0, 10, 5), Rect(0, 0, 6, 6)},
              {"lt", "lt", "lt", "lt", "lt"});
    // Two columns (widths 10 and 12), rows of heights 7, 9 and 6.
    EXPECT_EQ(rectsOf(b), (std::vector<Rect>{Rect(0, 0, 10, 5), Rect(10, 0, 12, 7), Rect(0, 7, 8, 9),
                                             Rect(10, 7, 10, 5), Rect(0, 16, 6, 6)}));
}

// With no children the row and the column give 2 * 4 - 3 = 5 along their own axis: one spacing is
// taken off although none was added. Flow and fixed grid give just the margins, 8 x 8, and the
// dynamic grid gives nothing at all.
TEST_F(Toolkit, PreferredSizesWithoutChildren) {
    Widget w(Rect(0, 0, 100, 100), nullptr);
    EXPECT_EQ(gui::HorizontalLayout(4, 3).getPreferredSize(&w), Point(5, 8));
    EXPECT_EQ(gui::VerticalLayout(4, 3).getPreferredSize(&w), Point(8, 5));
    EXPECT_EQ(gui::FlowLayout(4, 3).getPreferredSize(&w), Point(8, 8));
    EXPECT_EQ(gui::FixedGridLayout(4, 3).getPreferredSize(&w), Point(8, 8));
    EXPECT_EQ(gui::DynamicGridLayout(4, 3).getPreferredSize(&w), Point(0, 0));
}

TEST_F(Toolkit, LayoutsByNameAndShared) {
    struct Case {
        const char* name;
        int id;
    };
    for (const Case& c : {Case{"HorizontalLayout", 0}, Case{"VerticalLayout", 1}, Case{"FlowLayout", 2},
                          Case{"FixedGridLayout", 3}, Case{"DynamicGridLayout", 4}}) {
        gui::Layout* l = gui::Root::createLayout(c.name, 1, 2);
        ASSERT_NE(l, nullptr) << c.name;
        EXPECT_EQ(l->typeId(), c.id);
        EXPECT_STREQ(l->typeName(), c.name);
        EXPECT_EQ(l->getMargin(), 1);
        // This layout was never set on a widget, so nothing holds a reference and the test deletes
        // it itself.
        delete l;
    }
    EXPECT_EQ(gui::Root::createLayout("GridBag", 0, 0), nullptr);
    auto* shared = new gui::VerticalLayout(0, 0);
    auto* a = new Widget(Rect(), nullptr);
    auto* b = new Widget(Rect(), nullptr);
    a->setLayout(shared);
    b->setLayout(shared);
    // Each widget using a layout holds one reference. Deleting a widget gives its reference back,
    // and a clone shares the layout and adds one, so the layout outlives both a and b as long as
    // the copy does.
    EXPECT_EQ(shared->getRefCount(), 2);
    delete a;
    EXPECT_EQ(shared->getRefCount(), 1);
    std::unique_ptr<Widget> copy(b->clone());
    EXPECT_EQ(shared->getRefCount(), 2);
    delete b;
    EXPECT_EQ(copy->getLayout(), shared);
}
