// Tree nodes and their row counts, and tree views: rows, the item pool, clicks and drags.
#include "toolkit.h"

#include <gui/button.h>
#include <gui/label.h>
#include <gui/scrollbar.h>
#include <gui/textbox.h>
#include <gui/treeview.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The row count recounted from scratch.
int recount(const gui::TreeNode* n, bool hiddenRoot) {
    // The sum is taken for collapsed nodes too and dropped in the return below. A hidden root adds
    // no row of its own, so an expanded root with three leaves counts 4 rows when shown and 3 when
    // hidden. Children pass false because just the top node can be hidden.
    int sum = 0;
    for (const auto& c : *n) sum += recount(c.get(), false);
    return (hiddenRoot ? 0 : 1) + (n->isExpanded() ? sum : 0);
}

// Every node's count and depth against a recount.
void check(const gui::TreeNode* n, bool hiddenRoot, int depth) {
    // A failed ASSERT leaves this call alone and the callers' loops go on; the
    // ASSERT_NO_FATAL_FAILURE around the outermost call is what ends the test.
    ASSERT_EQ(n->getRowCount(), recount(n, hiddenRoot));
    ASSERT_EQ(n->getDepth(), depth);
    // A childless node may not stay expanded, also after its last child was removed or moved away.
    // The hidden root is exempt and may be expanded while empty.
    if (!hiddenRoot && n->getChildCount() == 0) {
        ASSERT_FALSE(n->isExpanded());
    }
    for (const auto& c : *n) check(c.get(), false, depth + 1);
}

// Lists the subtree parent first, so the list holds at least the node passed in. The pointers are
// borrowed and go stale once nodes are deleted, which is why the random test gathers again at each
// step.
void gather(gui::TreeNode* n, std::vector<gui::TreeNode*>& out) {
    out.push_back(n);
    for (const auto& c : *n) gather(c.get(), out);
}

class Trees : public Toolkit {
protected:
    void SetUp() override {
        Toolkit::SetUp();
        // Toolkit::SetUp returns early after a fatal failure and leaves root null, so the lines
        // below must not run then.
        if (HasFatalFailure()) return;
        // The views are 200 high, twice the height of the Root the base class makes, and the tests
        // press as far down as y 195.
        root->resize(800, 600);
        loadTemplates();
    }
    // Separate from SetUp because the teardown test loads these into each Root it builds. The
    // _client part is 200 high, room for ten rows of 20, and the _expand part covers x 2 to 18;
    // the row, pool and click tests compute with these numbers.
    void loadTemplates() {
        load("<skin name='default'><state name='normal'/></skin>"
             "<template name='bar' class='Scrollbar' rect='0 0 20 200'><widget name='_block' rect='0 0 20 "
             "20'/></template>"
             "<template name='tree' class='TreeView' rect='0 0 200 200'>"
             "<widget name='_scroll' template='bar' rect='180 0 20 200'/>"
             "<widget name='_client' rect='0 0 180 200'/>"
             "<widget name='_expand' rect='2 2 16 16'/></template>");
    }
    // The extra text lands in the opening tag as attributes. The _item child is the pattern for a
    // row, 20 high: its _0 label shows a node's value 0, the text, and its _1 text box shows value
    // 1.
    gui::TreeView* view(const char* extra = "") {
        return make<gui::TreeView>(std::string("<widget template='tree' ") + extra +
                                   "><widget name='_item' rect='0 0 100 20'><widget class='Label' name='_0' "
                                   "rect='0 0 50 20'/><widget class='Textbox' name='_1' rect='50 0 50 "
                                   "20'/></widget></widget>");
    }
    // The pointer arrives with no button down, then the button goes down at the same point. It is
    // left held so that a caller can go on with a drag; the release is up to the caller.
    void press(int x, int y) {
        root->mouseEvent(Point(x, y), 0, 0);
        root->mouseEvent(Point(x, y), 1, 0);
    }
};

TEST(TreeNode, RandomOperationsKeepTheRowCounts) {
    // The fixed seed gives the same sequence on each run, so a step number printed on failure can
    // be reproduced.
    std::mt19937 rng(11);
    for (bool hidden : {false, true}) {
        gui::TreeView v(Rect(0, 0, 100, 100), nullptr);
        v.setShowRoot(!hidden);
        // Owns the nodes taken out by case 4 until the default case puts them back. Declared after
        // the view, so leftovers are destroyed before it.
        std::vector<std::unique_ptr<gui::TreeNode>> loose;
        for (int step = 0; step < 3000; ++step) {
            std::vector<gui::TreeNode*> all;
            gather(v.getRootNode(), all);
            gui::TreeNode* n = all[rng() % all.size()];
            switch (rng() % 8) {
            case 0:
            case 1: n->add(std::to_string(step).c_str()); break;
            // This also hits leaves, where it must have no effect: check() rejects an expanded
            // leaf.
            case 2: n->expand(true); break;
            case 3: n->expand(false); break;
            case 4:
                // The guard keeps the remainder below from dividing by zero on a leaf.
                if (n->getChildCount())
                    loose.emplace_back(n->remove(static_cast<int>(rng() % n->getChildCount())));
                break;
            case 5: {
                // Move a node under another one outside its own subtree.
                gui::TreeNode* to = all[rng() % all.size()];
                bool inside = false;
                // Walks from the target up to the root. Meeting n on the way means the target is n
                // or lies below it, and the move would tie the tree into a loop. The root has no
                // parent and is not moved either.
                for (gui::TreeNode* p = to; p; p = p->getParent()) inside |= p == n;
                if (!inside && n->getParent())
                    to->insert(static_cast<int>(rng() % (to->getChildCount() + 1)), n);
                break;
            }
            case 6:
                // Together with the switch this clears in about one step of 160, so the tree has
                // time to grow in between.
                if (rng() % 20 == 0) n->clear();
                break;
            default:
                if (!loose.empty()) {
                    // The node goes to the tree first; popping the entry while it still owned the
                    // node would delete it.
                    n->add(loose.back().release());
                    loose.pop_back();
                }
                break;
            }
            ASSERT_NO_FATAL_FAILURE(check(v.getRootNode(), hidden, 0)) << step;
        }
    }
}

TEST(TreeNode, CountsFollowExpansion) {
    gui::TreeView v(Rect(0, 0, 100, 100), nullptr);
    gui::TreeNode* r = v.getRootNode();
    EXPECT_STREQ(r->getText(), "root");
    gui::TreeNode* a = r->add("a");
    r->add("b");
    r->add("c");
    // The three children exist but the root is collapsed, so it counts just itself; expanding it
    // gives 1 + 3 = 4.
    EXPECT_EQ(r->getRowCount(), 1);
    r->expand(true);
    EXPECT_EQ(r->getRowCount(), 4);
    gui::TreeNode* x = a->add("x");
    a->add("y");
    for (int i = 0; i < 3; ++i) x->add("z");
    x->expand(true);
    a->expand(true);
    // x counts itself and three z, 4 rows; a counts itself, x's 4 and y, 6 rows; the root counts
    // itself, a's 6, b and c, 9 rows.
    EXPECT_EQ(a->getRowCount(), 6);
    EXPECT_EQ(r->getRowCount(), 9);
    a->expand(false);
    // Collapsing a hides its five rows below although x stays expanded inside it: 9 - 5 = 4.
    EXPECT_EQ(r->getRowCount(), 4);
    // An empty text passed to add() leaves value 0 unset, while the constructor call further down
    // stores an empty String there. The extra argument becomes value 1.
    gui::TreeNode* leaf = r->add("", gui::Any(5));
    EXPECT_TRUE(leaf->getValue(0).empty());
    EXPECT_TRUE(leaf->getValue(1) == 5);
    leaf->expand(true);
    EXPECT_FALSE(leaf->isExpanded());
    gui::TreeNode e("");
    EXPECT_TRUE(e.getValue(0).is<gui::String>());
    // The two calls treat a bad index differently: getChild() throws, remove() returns null.
    EXPECT_THROW(r->getChild(99), std::out_of_range);
    EXPECT_EQ(r->remove(99), nullptr);
}

TEST(TreeNode, RemovingTheSelectionLeavesNone) {
    gui::TreeView v(Rect(0, 0, 100, 100), nullptr);
    gui::TreeNode* a = v.getRootNode()->add("a");
    gui::TreeNode* b = a->add("b");
    b->select();
    EXPECT_EQ(v.getSelectedNode(), b);
    // remove() hands the whole subtree to the caller. The selected b is still alive inside it, so
    // it is the detaching, not the deletion, that must clear the selection.
    std::unique_ptr<gui::TreeNode> gone(v.getRootNode()->remove(a));
    EXPECT_EQ(v.getSelectedNode(), nullptr);
    EXPECT_FALSE(a->getParent());
}

// Clearing, destroying and replacing trees that hold the selection (clean under the sanitizer).
TEST(TreeNode, SelectionNeverOutlivesItsNode) {
    gui::TreeView v(Rect(0, 0, 100, 100), nullptr);
    gui::TreeNode* a = v.getRootNode()->add("a");
    a->add("b")->select();
    a->clear();
    EXPECT_EQ(v.getSelectedNode(), nullptr);
    EXPECT_EQ(a->getRowCount(), 1);
    a->add("c")->select();
    delete v.getRootNode()->remove(a);
    EXPECT_EQ(v.getSelectedNode(), nullptr);
    v.getRootNode()->add("d")->select();
    // The replaced root took the selected d with it. The new root is handed to the view and not
    // deleted here.
    v.setRootNode(new gui::TreeNode("new"));
    EXPECT_EQ(v.getSelectedNode(), nullptr);
    EXPECT_STREQ(v.getRootNode()->getText(), "new");
    v.getRootNode()->add("e")->select();
    v.getRootNode()->clear();
    EXPECT_EQ(v.getSelectedNode(), nullptr);
}

TEST_F(Trees, RowsAndHiddenRoot) {
    gui::TreeView* v = view();
    ASSERT_NE(v, nullptr);
    v->rebuild();
    EXPECT_EQ(v->getRowNodes().size(), 1u);
    for (const char* t : {"a", "b", "c"}) v->getRootNode()->add(t);
    v->getRootNode()->expand(true);
    v->rebuild();
    ASSERT_EQ(v->getRowNodes().size(), 4u);
    gui::TreeNode* a = v->getRootNode()->getChild(0);
    // A node has an item once rebuild() has given it a row, so both pointers are checked before
    // they are followed.
    ASSERT_TRUE(a->getItem() && v->getRootNode()->getItem());
    EXPECT_EQ(a->getItem()->getPosition().x - v->getRootNode()->getItem()->getPosition().x, 20);
    EXPECT_STREQ(gui::Widget::cast<gui::Label>(a->getItem()->findWidget("_0"))->getCaption(), "a");

    gui::TreeView* h = view("hideroot='1'");
    // add() returns the new node, so x goes below a and b. Both stay collapsed, which leaves two
    // rows.
    for (const char* t : {"a", "b"}) h->getRootNode()->add(t)->add("x");
    h->rebuild();
    ASSERT_EQ(h->getRowNodes().size(), 2u);
    EXPECT_EQ(h->getRootNode()->getRowCount(), 2);
    // Children of a hidden root still start one indent of 20 in, which leaves room for the button
    // at x 2 to 18.
    EXPECT_EQ(h->getRootNode()->getChild(0)->getItem()->getPosition().x, 20);
    EXPECT_EQ(h->getExpandButton(h->getRootNode()->getChild(0)).x, 2);
}

TEST_F(Trees, PoolStaysWithinTheView) {
    gui::TreeView* v = view("hideroot='1'");
    for (int i = 0; i < 100; ++i) v->getRootNode()->add(std::to_string(i).c_str());
    gui::Scrollbar* s = v->getScrollbar();
    ASSERT_NE(s, nullptr);
    v->rebuild();
    // 100 rows of 20 make 2000, less the 200 in view: the last scroll position is 1800.
    EXPECT_EQ(s->getRange(), Point(0, 1800));
    // Steps of 7 stop at positions that cut rows. At 7 the view spans 7 to 207 and touches rows 0
    // to 10, so 11 items are the most it can need.
    for (int value = 0; value <= 1800; value += 7) {
        s->setValue(value);
        v->rebuild();
        EXPECT_LE(v->getRowNodes().size(), 11u) << value;
        EXPECT_LE(v->getPoolSize(), 11u) << value;
        for (gui::TreeNode* n : v->getRowNodes()) ASSERT_TRUE(n->getItem() && n->getItem()->isVisible());
    }
    s->setValue(10000);
    v->ensureVisible(v->getRootNode()->getChild(5));
    // Row 5 lies above the view and is brought to its top edge: 5 * 20 = 100. Row 50 then lies
    // below and is brought to the bottom edge instead.
    EXPECT_EQ(s->getValue(), 100);
    v->ensureVisible(v->getRootNode()->getChild(50));
    EXPECT_EQ(s->getValue(), 50 * 20 + 20 - 200);
}

TEST_F(Trees, ClicksExpandSelectAndDragExpand) {
    gui::TreeView* v = view("hideroot='1'");
    for (int i = 0; i < 4; ++i) v->getRootNode()->add(std::to_string(i).c_str())->add("child");
    std::vector<std::string> events;
    v->eventExpand.bind(
        [&](gui::TreeView*, gui::TreeNode* n) { events.push_back(std::string("expand ") + n->getText()); });
    v->eventSelect.bind([&](gui::TreeView*, gui::TreeNode* n) {
        events.push_back(std::string("select ") + (n ? n->getText() : "null"));
    });
    v->eventItemPressed.bind([&](gui::TreeView*, gui::TreeNode* n, int b) {
        events.push_back(std::string("pressed ") + n->getText() + " " + std::to_string(b));
    });
    // Expand button of row 0, then drag down over rows 2 and 3 (row 1 is the child of 0).
    press(5, 5);
    // Expanding node 0 put its child in row 1, so y 45 is node 1 in row 2. That one expands in
    // turn and pushes node 2 to row 4, where y 85 finds it.
    root->mouseEvent(Point(5, 45), 1, 0);
    root->mouseEvent(Point(5, 85), 1, 0);
    root->mouseEvent(Point(5, 85), 0, 0);
    EXPECT_TRUE(v->getRootNode()->getChild(0)->isExpanded());
    EXPECT_TRUE(v->getRootNode()->getChild(1)->isExpanded());
    EXPECT_EQ(events, (std::vector<std::string>{"expand 0", "expand 1", "expand 2"}));
    events.clear();
    // x 19 lies between the button, which ends at 18, and the item, which starts at 20, so the
    // press counts for the row itself.
    press(19, 5);
    root->mouseEvent(Point(19, 5), 0, 0);
    press(19, 5);
    root->mouseEvent(Point(19, 5), 0, 0);
    EXPECT_EQ(v->getSelectedNode(), v->getRootNode()->getChild(0));
    root->mouseEvent(Point(19, 25), 4, 0);
    root->mouseEvent(Point(19, 25), 0, 0);
    // Four nodes and three open children fill 7 rows down to y 140, so this press hits empty space
    // and clears the selection.
    press(19, 195);
    EXPECT_EQ(v->getSelectedNode(), nullptr);
    // The second click on node 0 reports a press but no new selection, and button value 4 presses
    // the child without selecting it.
    EXPECT_EQ(events, (std::vector<std::string>{"select 0", "pressed 0 1", "pressed 0 1", "pressed child 4",
                                                "select null"}));
}

TEST_F(Trees, ItemControlsShowAndStoreValues) {
    gui::TreeView* v = view("hideroot='1'");
    gui::TreeNode* n = v->getRootNode()->add("name", gui::Any("one"));
    v->rebuild();
    auto* text = gui::Widget::cast<gui::Textbox>(n->getItem()->findWidget("_1"));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text->getText(), "one");
    gui::TreeNode* changed = nullptr;
    v->eventItemChanged.bind([&](gui::TreeView*, gui::TreeNode* c, gui::Widget*) { changed = c; });
    text->setText("two");
    // Raises the submit event directly in place of a key press; the view must then write the text
    // back into value 1 of the row's node.
    text->eventSubmit(text);
    EXPECT_EQ(changed, n);
    EXPECT_STREQ(n->getText(1), "two");
}

TEST_F(Trees, ListClassesAreRegisteredAndViewsCloneTheirLook) {
    for (const char* name : {"Listbox", "Combobox", "Table", "TreeView"}) {
        gui::WidgetFactory f = gui::Root::getWidgetFactory(name);
        ASSERT_TRUE(f) << name;
        std::unique_ptr<gui::Widget> w(f(Rect(0, 0, 10, 10), nullptr));
        EXPECT_STREQ(w->typeName(), name);
    }
    gui::TreeView* v = view("hideroot='1' indent='12' lines='#102030'");
    v->getRootNode()->add("only");
    std::unique_ptr<gui::Widget> copy(v->clone());
    auto* c = gui::Widget::cast<gui::TreeView>(copy.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getIndent(), 12);
    EXPECT_TRUE(c->isRootHidden());
    // The clone takes over the settings but not the nodes: the source has a child, the copy has an
    // empty root, which counts 0 rows as it is hidden.
    EXPECT_EQ(c->getRootNode()->getChildCount(), 0);
    EXPECT_EQ(c->getRootNode()->getRowCount(), 0);
}

TEST_F(Trees, SetWidgetValueByClass) {
    gui::Checkbox check(Rect(0, 0, 10, 10), nullptr);
    check.setChecked(true);
    gui::setWidgetValue(&check, gui::Any(3));
    // A number is not read as a truth value here: 3 leaves the box unchecked.
    EXPECT_FALSE(check.isChecked());
    gui::setWidgetValue(&check, gui::Any(true));
    EXPECT_TRUE(check.isChecked());
    gui::Label label(Rect(0, 0, 10, 10), nullptr, "x");
    gui::setWidgetValue(&label, gui::Any(true));
    // EXPECT_STREQ tells null from an empty string, so a null caption is mapped to "" and either
    // one passes.
    EXPECT_STREQ(label.getCaption() ? label.getCaption() : "", "");
    gui::setWidgetValue(&label, gui::Any("text"));
    EXPECT_STREQ(label.getCaption(), "text");
    // An empty Any leaves the caption as it was.
    gui::setWidgetValue(&label, gui::Any());
    EXPECT_STREQ(label.getCaption(), "text");
}

// A click on a row's item widget gives it the focus; whatever goes first, the Root, the view or
// the row's node, the rest comes down without touching what is gone (the sanitizer build
// catches a stray access).
TEST_F(Trees, TeardownWithAFocusedRowInEachOrder) {
    enum Order { ROOT, VIEW_THEN_ROOT, NODE_THEN_ROOT, DETACHED_NODE_AFTER_ROOT, DETACHED_NODE_BEFORE_ROOT };
    const struct {
        const char* what;
        Order order;
    } cases[] = {
        {"the Root with the view in it", ROOT},
        {"the view, then the Root", VIEW_THEN_ROOT},
        {"the focused row's node, then the Root", NODE_THEN_ROOT},
        {"the Root, then a row's node taken out before", DETACHED_NODE_AFTER_ROOT},
        {"a row's node taken out, then the Root", DETACHED_NODE_BEFORE_ROOT},
    };
    for (const auto& c : cases) {
        // On the first pass the new Root is built before the fixture's own is destroyed; later
        // passes start from a null root.
        root = std::make_unique<gui::Root>(800, 600);
        loadTemplates();
        gui::TreeView* v = view("hideroot='1'");
        ASSERT_NE(v, nullptr) << c.what;
        gui::TreeNode* a = v->getRootNode()->add("a");
        a->add("child");
        a->expand(true);
        v->getRootNode()->add("b");
        v->rebuild();
        ASSERT_NE(a->getItem(), nullptr) << c.what;
        // On the item widget, right of its label and text box.
        const Point p = a->getItem()->getAbsolutePosition() + Point(2, 2);
        press(p.x, p.y);
        root->mouseEvent(p, 0, 0);
        ASSERT_NE(root->getFocusedWidget(), nullptr) << c.what;
        // The focus may sit on the item or on a control inside it, so the widget is mapped back to
        // its node.
        ASSERT_EQ(v->getNodeForWidget(root->getFocusedWidget()), a) << c.what;
        // Declared outside the switch so that a node taken out can outlive the Root.
        std::unique_ptr<gui::TreeNode> detached;
        switch (c.order) {
        case ROOT: break;
        case VIEW_THEN_ROOT:
            delete v;
            EXPECT_EQ(root->getFocusedWidget(), nullptr) << c.what;
            break;
        case NODE_THEN_ROOT:
            delete v->getRootNode()->remove(a);
            // Accepts a null focus as well as another widget, as long as it no longer leads to a
            // node.
            EXPECT_EQ(v->getNodeForWidget(root->getFocusedWidget()), nullptr) << c.what;
            v->rebuild();
            EXPECT_EQ(v->getRowNodes().size(), 1u) << c.what;
            break;
        case DETACHED_NODE_AFTER_ROOT:
        case DETACHED_NODE_BEFORE_ROOT:
            detached.reset(v->getRootNode()->remove(a));
            if (c.order == DETACHED_NODE_BEFORE_ROOT) detached.reset();
            break;
        }
        root.reset();
        // Has an effect just in the case where the node outlives the Root; elsewhere the pointer
        // is already null.
        detached.reset();
    }
    root = std::make_unique<gui::Root>(200, 100);
}

} // namespace
