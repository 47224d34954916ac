// Widget geometry: anchors, proportional placement, autosize, transforms and the hit test.

#include "support/capture.h"
#include "toolkit.h"

#include <gui/layout.h>

#include <climits>
#include <string>

using gui::Widget;

namespace {

// No test deletes the returned widget; it stays with the parent it was added to. The anchor is set
// before add, so the child joins its parent with its final anchor already in place.
Widget* box(Widget* parent, const Rect& r, const char* anchor = nullptr) {
    auto* w = new Widget(r, nullptr);
    if (anchor) w->setAnchor(anchor);
    parent->add(w);
    return w;
}

} // namespace

// The parent grows from 100 x 80 to 151 x 100, so each anchor has to share out 51 pixels across
// and 20 down. With "r" the child moves the full way, 10 + 51 = 61; with "lr" it keeps its place
// and widens to 20 + 51 = 71; with "tb" its height becomes 20 + 20 = 40.
TEST_F(Toolkit, AnchorsReplaceChildrenOnResize) {
    Widget* parent = box(top(), Rect(0, 0, 100, 80));
    struct Case {
        const char* anchor;
        Rect after;
    };
    // The growth of 51 is odd, which pins the rounding: half of it counts as 25. "c" moves to 10 +
    // 25 = 35 and "lc" widens to 20 + 25 = 45. "cr" takes 25 for both the position and the width,
    // so it ends at 80, one pixel short of the 81 that "lr" reaches. All three letters together
    // leave the child as it was.
    const Case cases[] = {
        {"", Rect(10, 10, 20, 20)},   {"l", Rect(10, 10, 20, 20)},   {"c", Rect(35, 10, 20, 20)},
        {"lc", Rect(10, 10, 45, 20)}, {"r", Rect(61, 10, 20, 20)},   {"lr", Rect(10, 10, 71, 20)},
        {"cr", Rect(35, 10, 45, 20)}, {"lcr", Rect(10, 10, 20, 20)}, {"b", Rect(10, 30, 20, 20)},
        {"tb", Rect(10, 10, 20, 40)}, {"m", Rect(10, 20, 20, 20)},   {"lrtb", Rect(10, 10, 71, 40)},
    };
    std::vector<Widget*> children;
    // All children join while the parent still has its old size, because the expected rectangles
    // measure the change from that size.
    for (const Case& c : cases) children.push_back(box(parent, Rect(10, 10, 20, 20), c.anchor));
    parent->setSize(151, 100);
    for (size_t i = 0; i < children.size(); ++i)
        EXPECT_EQ(children[i]->getRect(), cases[i].after) << cases[i].anchor;
}

// getAnchor returns the bits and writes the letters into the caller's buffer in a fixed order, so
// "blr" comes back as "lrb". Letters it does not know, capitals included, add nothing. From 0x50
// for "tb" and 0x45 for "blr" it follows that b is 0x40 and t is 0x10.
TEST_F(Toolkit, AnchorLettersRoundTrip) {
    Widget w(Rect(), nullptr);
    char text[16];
    struct Case {
        const char* in;
        const char* out;
        int bits;
    };
    // One widget serves all cases in turn, so each call must replace the earlier anchor: "xyz" has
    // to clear the bits of "tb", and the null string those of "blr".
    for (const Case& c : {Case{"tb", "tb", 0x50}, Case{"xyz", "", 0}, Case{"LR", "", 0},
                          Case{"blr", "lrb", 0x45}, Case{nullptr, "", 0}}) {
        w.setAnchor(c.in);
        EXPECT_EQ(w.getAnchor(text), c.bits);
        EXPECT_STREQ(text, c.out);
    }
    // The bits can also be set directly as a number. 0x08 matches none of the letters, and
    // getAnchor shows it as an underscore instead of an empty text.
    w.setAnchor(0x08);
    w.getAnchor(text);
    EXPECT_STREQ(text, "_");
}

TEST_F(Toolkit, ProportionalChildFollowsItsParent) {
    Widget* parent = box(top(), Rect(0, 0, 100, 50));
    auto* child = new Widget(Rect(), nullptr);
    // The four fractions are x, y, width and height of the parent. In a parent of 100 x 50 they
    // give Rect(50, 0, 50, 50) as soon as the child is added, with no resize needed.
    child->setRelativeRect(0.5f, 0, 0.5f, 1);
    parent->add(child);
    EXPECT_EQ(child->getRect(), Rect(50, 0, 50, 50));
    parent->setSize(301, 100);
    // Half of 301 is 150.5, and both the position and the width drop the fraction. The child
    // therefore ends at 300, one pixel before the parent's edge.
    EXPECT_EQ(child->getRect(), Rect(150, 0, 150, 100));
    // Fractions of 0 size are captured from the rectangle on adding.
    auto* captured = new Widget(Rect(30, 10, 60, 50), nullptr);
    captured->setRelativeRect(0, 0, 0, 0);
    parent->add(captured);
    const float* f = captured->getRelativeRect();
    // The parent is 301 x 100 by now, so x gives 30 / 301 and the height gives 50 / 100 = 0.5.
    EXPECT_FLOAT_EQ(f[0], 30.0f / 301);
    EXPECT_FLOAT_EQ(f[3], 0.5f);
    captured->setRelative(false);
    EXPECT_FALSE(captured->isRelative());
}

// The anchor decides which edge stays put when a widget 100 wide at x = 100 is asked to become 120
// x 20. "r" keeps the right edge at 200, so x is 200 - 120 = 80; "c" spreads the extra 20 to both
// sides and gives 90; "l" keeps x. "lr" holds both edges and so refuses the new width, but still
// takes the new height.
TEST_F(Toolkit, ApplyPreferredSizeByAnchor) {
    struct Case {
        const char* anchor;
        Rect after;
    };
    for (const Case& c : {Case{"r", Rect(80, 0, 120, 20)}, Case{"c", Rect(90, 0, 120, 20)},
                          Case{"l", Rect(100, 0, 120, 20)}, Case{"lr", Rect(100, 0, 100, 20)}}) {
        Widget w(Rect(100, 0, 100, 10), nullptr);
        w.setAnchor(c.anchor);
        w.applyPreferredSize(Point(120, 20));
        EXPECT_EQ(w.getRect(), c.after) << c.anchor;
    }
}

TEST_F(Toolkit, AutosizeFitsTheChildren) {
    Widget* w = box(top(), Rect(0, 0, 10, 10));
    box(w, Rect(5, 5, 30, 10));
    box(w, Rect(0, 20, 10, 25));
    box(w, Rect(0, 0, 200, 200))->setVisible(false);
    w->setAutosize(true);
    // The size reaches to the furthest right and bottom edges, which may belong to different
    // children: 5 + 30 = 35 from the first and 20 + 25 = 45 from the second. The hidden child
    // would have made it 200 x 200, so it must be left out.
    EXPECT_EQ(w->getSize(), Point(35, 45));
    // A layout of its own gives the preferred size.
    Widget* row = box(top(), Rect(0, 0, 10, 10));
    // The row is suspended while it gets its children, its layout and its autosize flag, and is
    // sized only once everything is in place.
    row->suspendLayout();
    box(row, Rect(0, 0, 10, 8), "t");
    box(row, Rect(0, 0, 20, 12), "t");
    row->setLayout(new gui::HorizontalLayout(2, 3));
    row->setAutosize(true);
    row->resumeLayout(true);
    // The width is margin, child, spacing, child, margin, or 37. The height is the taller child
    // plus both margins, 12 + 2 * 2 = 16.
    EXPECT_EQ(row->getSize(), Point(2 + 10 + 3 + 20 + 2, 16));
}

TEST_F(Toolkit, UpdateLayoutEndsSuspension) {
    Widget w(Rect(), nullptr);
    w.suspendLayout();
    EXPECT_TRUE(w.isLayoutSuspended());
    // An explicit updateLayout lifts the suspension by itself; no resumeLayout call is needed
    // after it.
    w.updateLayout();
    EXPECT_FALSE(w.isLayoutSuspended());
}

// A transform holds the sum of the positions along the parent chain: c starts at 10 + 5 + 1 = 16
// across and 10 + 5 + 2 = 17 down. Moving only a to (30, 0) must reach the grandchild too, giving
// 36 and 7.
TEST_F(Toolkit, MovingShiftsEveryDescendantsTransform) {
    Widget* a = box(top(), Rect(10, 10, 100, 100));
    Widget* b = box(a, Rect(5, 5, 50, 50));
    Widget* c = box(b, Rect(1, 2, 10, 10));
    EXPECT_FLOAT_EQ(c->getTransform().tx, 16);
    EXPECT_FLOAT_EQ(c->getTransform().ty, 17);
    a->setPosition(30, 0);
    EXPECT_FLOAT_EQ(b->getTransform().tx, 35);
    EXPECT_FLOAT_EQ(c->getTransform().tx, 36);
    EXPECT_FLOAT_EQ(c->getTransform().ty, 7);
    EXPECT_EQ(c->getAbsoluteRect(), Rect(36, 7, 10, 10));
    EXPECT_EQ(c->getAbsolutePosition(), Point(36, 7));
}

// A rectangle's far edge belongs to it: a starts at 10 with size 20, so x = 30 still hits and b
// still hits at 40, while 41 misses. Where both overlap, at (25, 25), the widget added later wins.
// A miss gives null and not top() itself.
TEST_F(Toolkit, HitTestCountsFarEdgesAndTakesTheTopmost) {
    Widget* a = box(top(), Rect(10, 10, 20, 20));
    Widget* b = box(top(), Rect(20, 20, 20, 20));
    const unsigned any = Widget::staticTypeHash();
    struct Case {
        Point at;
        Widget* hit;
    };
    for (const Case& c :
         {Case{Point(10, 10), a}, Case{Point(30, 15), a}, Case{Point(15, 30), a}, Case{Point(25, 25), b},
          Case{Point(40, 40), b}, Case{Point(41, 40), nullptr}, Case{Point(9, 10), nullptr}}) {
        EXPECT_EQ(top()->getWidget(c.at, any, false, false, true), c.hit) << c.at.x << "," << c.at.y;
    }
    EXPECT_EQ(top()->getWidget(Point(201, 0), any, false, false, true), nullptr);
    // The typed form filters by class. Both boxes cover this point, but they are plain widgets and
    // not Probes, so the answer is null.
    EXPECT_EQ(top()->getWidget<Probe>(Point(25, 25)), nullptr);
}

// The mode settles separately whether the widget itself and whether its children can be hit: 3
// allows both, 2 only the children, 1 only the widget and 0 neither. Under mode 1 the holder also
// answers at the inner widget's place, since its child is passed over.
TEST_F(Toolkit, HitTestByTangibleMode) {
    Widget* holder = box(top(), Rect(0, 0, 50, 50));
    Widget* inner = box(holder, Rect(10, 10, 10, 10));
    const unsigned any = Widget::staticTypeHash();
    struct Case {
        int mode;
        Widget* atInner;
        Widget* atHolder;
    };
    for (const Case& c : {Case{3, inner, holder}, Case{2, inner, nullptr}, Case{1, holder, holder},
                          Case{0, nullptr, nullptr}}) {
        holder->setTangible(c.mode);
        EXPECT_EQ(top()->getWidget(Point(15, 15), any, false, false, true), c.atInner) << c.mode;
        EXPECT_EQ(top()->getWidget(Point(40, 40), any, false, false, true), c.atHolder) << c.mode;
        // With all set, every visible widget counts.
        EXPECT_EQ(top()->getWidget(Point(15, 15), any, true, false, true), inner) << c.mode;
    }
    holder->setTangible(3);
    // Hiding is stronger than the flag that ignores the tangible mode: a hidden holder takes its
    // visible child out of the search as well.
    holder->setVisible(false);
    EXPECT_EQ(top()->getWidget(Point(15, 15), any, true, false, true), nullptr);
}

TEST_F(Toolkit, HitTestOfPartsOnlyWhenAsked) {
    auto* w = new Widget(Rect(0, 0, 50, 50), nullptr);
    auto* p = new Widget(Rect(0, 0, 20, 20), nullptr);
    // The mark is set before the part is added. Without the parts flag a click on the part counts
    // as a hit on its owner w; only the second boolean argument makes the search return p.
    p->setTemplatePart(true);
    w->add(p);
    top()->add(w);
    const unsigned any = Widget::staticTypeHash();
    EXPECT_EQ(top()->getWidget(Point(5, 5), any, false, false, true), w);
    EXPECT_EQ(top()->getWidget(Point(5, 5), any, false, true, true), p);
}

namespace {
// Counts the calls of updateTransform and then lets the base class do the work, so the widget
// behaves as usual while a test can see whether its transform was rebuilt.
class CountsTransforms : public Widget {
public:
    using Widget::Widget;
    void updateTransform() override {
        ++updates;
        Widget::updateTransform();
    }
    int updates = 0;
};
} // namespace

TEST_F(Toolkit, MovingOffsetsDescendantsWithoutRebuildingThem) {
    Widget* a = box(top(), Rect(0, 0, 100, 100));
    Widget* b = box(a, Rect(5, 5, 50, 50));
    auto* c = new CountsTransforms(Rect(1, 1, 10, 10), nullptr);
    b->add(c);
    // The count is read after adding, so that updates caused by building the tree don't matter.
    // Only the two moves below are measured.
    const int before = c->updates;
    a->setPosition(40, 30);
    b->setPosition(6, 5);
    // Moving an ancestor must shift the stored transform without calling updateTransform on the
    // descendant. The results still have to be exact: 40 + 6 + 1 = 47 across and 30 + 5 + 1 = 36
    // down.
    EXPECT_EQ(c->updates, before);
    EXPECT_FLOAT_EQ(c->getTransform().tx, 47);
    EXPECT_FLOAT_EQ(c->getTransform().ty, 36);
}

// Rectangles, margins, spacings and anchors near the ends of the int range, from a file and
// from code: every sum stays defined (the undefined-behaviour sanitizer checks).
TEST_F(Toolkit, ExtremeGeometryDoesNotOverflow) {
    const std::string big = "2147483647", small = "-2147483648";
    struct Case {
        const char* what;
        std::string widget;
    };
    const Case cases[] = {
        {"huge rect", "<widget rect='" + big + " " + big + " " + big + " " + big + "'/>"},
        {"negative rect", "<widget rect='" + small + " " + small + " " + big + " " + big + "'/>"},
        {"anchored children", "<widget rect='0 0 100 100'><widget rect='" + big + " " + small + " " + big +
                                  " " + big + "' anchor='lcrtmb'/><widget rect='" + small + " " + small +
                                  " " + small + " " + small + "' anchor='cm'/><widget rect='1 1 " + big +
                                  " " + big + "' anchor='rb'/></widget>"},
    };
    const char* layouts[] = {"",           "HorizontalLayout", "VerticalLayout",
                             "FlowLayout", "FixedGridLayout",  "DynamicGridLayout"};
    for (const Case& c : cases) {
        for (const char* layout : layouts) {
            // Each gap value is used for margin and spacing alike. Three widget cases, six layout
            // settings (the empty name among them) and three gaps make 54 rounds.
            for (const std::string& gaps : {std::string("0"), big, small}) {
                SCOPED_TRACE(std::string(c.what) + " " + layout + " " + gaps);
                // Drops the widgets of the round before, so each tree is laid out and drawn on its
                // own.
                top()->clear();
                std::string body = "<widget rect='0 0 100 100' autosize='1' layout='" + std::string(layout) +
                                   "' margin='" + gaps + "' spacing='" + gaps + "'>";
                for (int i = 0; i < 4; ++i) body += c.widget;
                body += "<widget rect='0 0 " + big + " 10' anchor='lr'/></widget>";
                // Whatever loading prints is captured, and the next call to capturedOutput throws
                // it away.
                test::captureOutput();
                Widget* w = root->loadString(("<gui>" + body + "</gui>").c_str());
                test::capturedOutput();
                ASSERT_NE(w, nullptr);
                // Besides the int limits this tries 1 << 24, the point up to which a float holds
                // every whole number exactly.
                for (const Point& size :
                     {Point(1000, 800), Point(INT_MAX, INT_MAX), Point(INT_MIN, 5), Point(1 << 24, 1 << 24)})
                    w->setSize(size);
                w->setAutosize(true);
                (void)w->getPreferredSize();
                (void)w->getAbsoluteRect();
                root->mouseEvent(Point(50, 50), 0, 0);
                // Presses a button and turns the wheel outside the widget, at a negative x; the
                // next event releases the button again. Results are not checked, as the calls are
                // there to run the hit-test arithmetic.
                root->mouseEvent(Point(-5, 2000), 1, 1);
                root->mouseEvent(Point(50, 50), 0, 0);
                root->draw(Point(0, 0));
            }
        }
    }
    // The same ends through code: a rectangle's edges and growth, and placing in a cell.
    const int M = 2147483647, m = -M - 1;
    // The right edge, M - 5 + M, does not fit an int, yet the point must count as inside.
    EXPECT_TRUE(Rect(M - 5, 0, M, 10).contains(M, 5));
    // The distance M - m would wrap to -1 in 32 bits and look smaller than the width of 10, so a
    // plain int subtraction could report a hit here.
    EXPECT_FALSE(Rect(m, 0, 10, 10).contains(M, 5));
    Rect grown(m, m, 1, 1);
    grown.include(M, M);
    // The true span from m to M is about twice the int range's upper end, so the width stops at M
    // instead of wrapping negative.
    EXPECT_EQ(grown.width, M);
    grown.include(Rect(M - 1, M - 1, M, M));
    EXPECT_EQ(grown.height, M);
    Widget cell(Rect(0, 0, 10, 10), nullptr);
    cell.setAnchor("cm");
    // The cell's far edges lie beyond int in these two calls. No resulting rectangle is asserted;
    // the centring and the right and bottom alignment only have to be computed without overflow.
    gui::Layout::placeInCell(Rect(M, m, M, M), &cell);
    cell.setAnchor("rb");
    gui::Layout::placeInCell(Rect(M, M, M, M), &cell);
}
