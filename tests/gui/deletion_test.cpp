// Handlers that delete their own widget, an ancestor, a sibling or a tree node, and widgets
// deleted while still in a tree. The cases pass when the sanitizers see no freed memory read.
#include "toolkit.h"

#include <gui/layout.h>
#include <gui/listbox.h>
#include <gui/scrollpane.h>
#include <gui/treeview.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using gui::Widget;

// Deletes widgets and tree nodes at awkward moments, mostly from inside the event handlers they
// are raising. These templates give the list, combo, tree and pane classes the named parts the
// tests click on, and the fixture loads them before each test. The first test is a table: one
// function builds widgets and binds a deleting handler, a second sends the input that fires it,
// and then one more mouse event and a draw walk the tree that remains. The second test deletes
// widgets directly, without taking them out of their parent first.
const char* const templates =
    "<skin name='default'><state name='normal'/></skin>"
    "<template name='bar' class='Scrollbar' rect='0 0 20 200'><widget name='_block' rect='0 0 20 20'/>"
    "</template>"
    "<template name='list' class='Listbox' rect='0 0 100 60'>"
    "<widget name='_scroll' template='bar' rect='80 0 20 60'/><widget name='_text' rect='0 0 80 20'/>"
    "</template>"
    "<template name='combo' class='Combobox' rect='0 0 100 20'>"
    "<widget class='Label' name='_text' rect='0 0 80 20'/><widget name='_button' rect='80 0 20 20'/>"
    "<widget name='_list' template='list' rect='0 20 100 60'/></template>"
    "<template name='tree' class='TreeView' rect='0 0 200 200'>"
    "<widget name='_scroll' template='bar' rect='180 0 20 200'/><widget name='_client' rect='0 0 180 200'/>"
    "<widget name='_expand' rect='2 2 16 16'/></template>"
    "<template name='pane' class='Scrollpane' rect='0 0 300 220'>"
    "<widget name='_client' rect='0 0 280 200' anchor='lrtb'/>"
    "<widget template='bar' name='_vscroll' rect='280 0 20 200' anchor='rtb'/>"
    "<widget template='bar' name='_hscroll' rect='0 200 280 20' anchor='lrb' orientation='horizontal'/>"
    "</template>";

// Takes the room from where it is placed to x = 100, as a wrapping text might: a move also
// resizes it.
class Fitter : public Widget {
public:
    explicit Fitter(const Rect& r) : Widget(r, nullptr) {}
    // Resizing inside the move raises eventResized while the layout is still placing children. At
    // x 50 the width becomes 50, at x 0 it becomes 100; x has to stay below 100 for the width to
    // be positive.
    void setPosition(int x, int y) override {
        Widget::setPosition(x, y);
        setSize(100 - x, getSize().y);
    }
};

class Deletion : public Toolkit {
protected:
    void SetUp() override {
        Toolkit::SetUp();
        if (HasFatalFailure()) return;
        // The cases grow widgets to 400 wide or high, so the root is made large enough to hold
        // them.
        root->resize(800, 600);
        load(templates);
    }
    // The pointer arrives first, then presses and releases. When a handler deletes the widget on
    // the press, the release still goes through the root, which must not hold on to the deleted
    // widget.
    void click(int x, int y) {
        root->mouseEvent(Point(x, y), 0, 0);
        root->mouseEvent(Point(x, y), 1, 0);
        root->mouseEvent(Point(x, y), 0, 0);
    }
    void wheel(int x, int y, int delta) {
        root->mouseEvent(Point(x, y), 0, 0);
        root->mouseEvent(Point(x, y), 0, delta);
    }
    // Takes a widget out of its tree and deletes it, as game code closing a dialog does.
    static void destroy(Widget* w) {
        w->removeFromParent();
        delete w;
    }
};

TEST_F(Deletion, HandlersDeleteTheirWidgetTheirNodeOrASibling) {
    struct Case {
        const char* what;
        // Builds the widgets on the root widget and binds the handler that deletes.
        std::function<void()> arm;
        std::function<void()> run;
    };
    // For n = 2 this gives "<item>row0</item><item>row1</item>", to be placed inside a list or
    // combo element.
    auto rows = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "<item>row" + std::to_string(i) + "</item>";
        return s;
    };
    // Each top node gets a child so that it has something to expand. Opening the root node brings
    // a, b and c into view for the clicks.
    auto tree = [&](const char* extra = "") {
        auto* v = make<gui::TreeView>(std::string("<widget template='tree' ") + extra + "/>");
        for (const char* t : {"a", "b", "c"}) v->getRootNode()->add(t)->add("child");
        v->getRootNode()->expand(true);
        return v;
    };
    // A column of three children whose first one deletes the last when it is resized.
    auto column = [&](const char* layout) {
        auto* box = make<Widget>(std::string("<widget rect='0 0 300 300' layout='") + layout + "'/>");
        Widget* first = probe("first", Rect(0, 0, 50, 20), box);
        first->setAnchor("lrtb");
        probe("second", Rect(0, 0, 50, 20), box);
        Widget* third = probe("third", Rect(0, 0, 50, 20), box);
        third->setAnchor("lrtb");
        // The handler unbinds itself before deleting, so a later resize of the first child cannot
        // delete the third one twice.
        first->eventResized.bind([first, third](Widget*) {
            first->eventResized.clear();
            destroy(third);
        });
        return box;
    };
    const std::vector<Case> cases = {
        {"list box row select deletes the list box",
         [&] {
             auto* l = make<gui::Listbox>("<widget template='list'>" + rows(3) + "</widget>");
             // The pointer is captured by value, since the local variable is gone once arm returns
             // and the handler runs later.
             l->eventSelect.bind([l](gui::Listbox*, int) { destroy(l); });
         },
         [&] { click(10, 25); }},
        {"list box wheel deletes the list box",
         [&] {
             auto* l = make<gui::Listbox>("<widget template='list'>" + rows(10) + "</widget>");
             l->eventMouseWheel.bind([l](Widget*, int) { destroy(l); });
         },
         [&] { wheel(10, 25, -1); }},
        {"combo box pick deletes the combo box",
         [&] {
             auto* c = make<gui::Combobox>("<widget template='combo'>" + rows(3) + "</widget>");
             c->eventSelect.bind([c](gui::Combobox*, int) { destroy(c); });
             // The popup has to be open before the click. The list sits at y 20 below the combo,
             // so the click at y 45 lands 25 down inside it, and the handler deletes the combo
             // that owns the list being clicked.
             c->openPopup();
         },
         [&] { click(10, 45); }},
        {"tree select deletes the view",
         [&] {
             gui::TreeView* v = tree();
             v->eventSelect.bind([v](gui::TreeView*, gui::TreeNode*) { destroy(v); });
         },
         [&] { click(40, 25); }},
        {"tree select deletes the node being selected",
         [&] {
             gui::TreeView* v = tree();
             v->eventSelect.bind([](gui::TreeView*, gui::TreeNode* n) {
                 // The event may come with no node, in which case nothing is deleted. Otherwise
                 // removeFromParent hands back the node to delete, while the view that is still
                 // handling the click lives on.
                 if (n) delete n->removeFromParent();
             });
         },
         [&] { click(40, 25); }},
        {"tree item press deletes the view",
         [&] {
             gui::TreeView* v = tree();
             v->eventItemPressed.bind([v](gui::TreeView*, gui::TreeNode*, int) { destroy(v); });
         },
         [&] { click(40, 25); }},
        {"tree expand deletes the node",
         [&] {
             gui::TreeView* v = tree();
             v->eventExpand.bind([](gui::TreeView*, gui::TreeNode* n) { delete n->removeFromParent(); });
         },
         [&] { click(25, 25); }},
        {"scroll pane wheel deletes the pane",
         [&] {
             auto* pane = make<gui::Scrollpane>("<widget template='pane' rect='0 0 300 220' fullsize='0'/>");
             // The content is larger than the 280 by 200 client both ways, which leaves room to
             // scroll. The size is set before the handler is bound, so only the wheel can trigger
             // the deletion.
             pane->setContentSize(600, 900);
             pane->eventScrolled.bind([pane](gui::Scrollpane*) { destroy(pane); });
         },
         [&] { wheel(50, 50, -1); }},
        {"vertical layout resize deletes a sibling", [&] { column("VerticalLayout"); },
         [&] { top()->getChild(0)->setSize(300, 400); }},
        {"horizontal layout resize deletes a sibling", [&] { column("HorizontalLayout"); },
         [&] { top()->getChild(0)->setSize(400, 300); }},
        {"flow layout resize deletes a sibling",
         [&] {
             // At 120 wide, the first child and the 50 left to the second fit side by side. At 60
             // the second wraps to a new line further left, widens as it is moved, and its handler
             // deletes the third child while the flow pass is still running.
             auto* box = make<Widget>("<widget rect='0 0 120 300' layout='FlowLayout'/>");
             probe("first", Rect(0, 0, 50, 20), box);
             // Placed beside the first, then wrapped below it when the box narrows.
             auto* second = new Fitter(Rect(0, 0, 50, 20));
             box->add(second);
             Widget* third = probe("third", Rect(0, 0, 50, 20), box);
             second->eventResized.bind([second, third](Widget*) {
                 second->eventResized.clear();
                 destroy(third);
             });
         },
         [&] { top()->getChild(0)->setSize(60, 300); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Some cases delete only a node or a sibling, so what they leave behind must go before the
        // next one looks up child 0.
        top()->clear();
        c.arm();
        c.run();
        // The frame after reads the tree again.
        root->mouseEvent(Point(1, 1), 0, 0);
        root->draw(Point(800, 600));
    }
}

TEST_F(Deletion, AWidgetDeletedInATreeLeavesItsParent) {
    auto* box = new Widget(Rect(0, 0, 100, 100), nullptr);
    top()->add(box);
    Probe* a = probe("a", Rect(0, 0, 10, 10), box);
    Probe* b = probe("b", Rect(20, 0, 10, 10), box);
    auto* part = new Widget(Rect(0, 0, 5, 5), nullptr);
    part->setTemplatePart(true);
    // The part is marked before it is added, so the box counts it as a part, and it goes in ahead
    // of a and b.
    box->add(part, 0);
    ASSERT_EQ(box->getPartCount(), 1);
    root->mouseEvent(Point(5, 5), 0, 0);
    // The root now refers to a as the hovered widget, a reference that deleting a must clear.
    ASSERT_EQ(root->getHoveredWidget(), a);
    delete a;
    // Besides leaving the child list, a deleted part must lower the part count, or the box would
    // still report one.
    delete part;
    EXPECT_EQ(box->getChildCount(), 1u);
    EXPECT_EQ(box->getChild(0), b);
    EXPECT_EQ(box->getPartCount(), 0);
    EXPECT_EQ(root->getHoveredWidget(), nullptr);
    EXPECT_EQ(root->getWidget<Widget>("a"), nullptr);
    // Draws, hit tests and a layout pass see only what is left.
    root->draw(Point(800, 600));
    root->mouseEvent(Point(25, 5), 0, 0);
    EXPECT_EQ(root->getHoveredWidget(), b);
    box->setLayout(gui::Root::createLayout("VerticalLayout", 2, 3));
    // With a margin of 2, the first child placed starts at (2, 2). A leftover entry ahead of b
    // would have pushed it further down.
    EXPECT_EQ(b->getPosition(), Point(2, 2));
    // A parent deleted with many children does not look each one up.
    box->setLayout(nullptr);
    // If each of 20000 children searched the parent's list on its way out, the total could reach
    // hundreds of millions of steps.
    for (int i = 0; i < 20000; ++i) box->add(new Widget(Rect(0, 0, 1, 1), nullptr));
    // The box is still in the tree, so deleting it must also take it out of top(), and b goes with
    // it.
    delete box;
    EXPECT_EQ(top()->getChildCount(), 0u);
}

} // namespace
