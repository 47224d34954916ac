// The node-graph widget driven through its GUI root: linking by dragging between connectors,
// picking a single link up, hovering and right-clicking links, deleting nodes with the Delete
// key, dragging and panning, the link curves and what the delegates hear.
#include "editor_support.h"

#include <editor/nodegraph.h>

#include <base/framebuffer.h>
#include <base/opengl.h>
#include <base/texture.h>

#include <gui/button.h>
#include <gui/root.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using nodegraph::Connector;
using nodegraph::Link;
using nodegraph::Node;
using nodegraph::NodeEditor;

// The editor widget fills the whole root from (0, 0), so the points passed to mouseEvent and the
// positions of nodes inside the editor share one coordinate system.
constexpr int W = 800, H = 600;

// Each test starts from three unlinked nodes in an editor that fills the GUI root. The delegates
// bound in SetUp feed the counters, so a test can check both the state of the graph and which
// events told of it.
class NodeGraph : public EditorGL {
protected:
    void SetUp() override {
        EditorGL::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be checked here before the widgets are built.
        if (HasFatalFailure()) return;
        root = std::make_unique<gui::Root>(W, H);
        // The template size fixes the geometry used below: connectors stack in steps of 10, and
        // the outputs of a node 100 wide sit at x 90.
        root->addTemplate("in", new gui::Button(Rect(0, 0, 10, 10), nullptr));
        root->addTemplate("out", new gui::Button(Rect(0, 0, 10, 10), nullptr));
        // The widget tree owns the editor once it is added, and the editor its nodes. The raw
        // pointers kept here dangle after root.reset() or after a node is deleted.
        ed = new NodeEditor(Rect(0, 0, W, H), nullptr);
        root->getRootWidget()->add(ed);
        ed->eventChanged.bind([this](NodeEditor*) { ++changed; });
        // The link is copied, so the ends recorded here can still be compared after the link
        // itself has been replaced or deleted.
        ed->eventLinkAdded.bind([this](Link* l) { added.push_back(*l); });
        ed->eventLinkRemoved.bind([this](Link*) { ++removed; });
        // a: in 0 (type 0, single); out 0 (type 0), out 1 (type 1). b: in 0, in 1 (single), out 0.
        // c: in 0 (single).
        a = makeNode(50, 50, {0}, {0, 1});
        b = makeNode(400, 50, {0, 0}, {0});
        c = makeNode(400, 300, {0}, {});
    }
    // Several tests have already reset the root themselves; a second reset of an empty unique_ptr
    // does nothing.
    void TearDown() override {
        root.reset();
        EditorGL::TearDown();
    }

    // The vectors hold connector types, and an entry's place in its vector is the connector's
    // index. Inputs are made single and outputs may carry many links. The checks are EXPECT
    // because ASSERT needs a function that returns void.
    Node* makeNode(int x, int y, std::vector<int> inputs, std::vector<int> outputs) {
        auto* n = new Node(Rect(x, y, 100, 60), nullptr);
        ed->add(n);
        // The templates have to be set before the first addInput or addOutput, which return null
        // on a node that has none.
        n->setTemplates(root->getTemplate("in"), root->getTemplate("out"));
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_NE(n->addInput(("i" + std::to_string(i)).c_str(), inputs[i], true), nullptr);
        for (size_t i = 0; i < outputs.size(); ++i)
            EXPECT_NE(n->addOutput(("o" + std::to_string(i)).c_str(), outputs[i], false), nullptr);
        return n;
    }
    // For a node this point lies between the two columns of connectors, so a press there reaches
    // the node's body: a spans x 50 to 150 with connectors only in its outer 10 pixels, and its
    // centre is (100, 80).
    static Point centre(const gui::Widget* w) {
        const Rect r = w->getAbsoluteRect();
        return Point(r.x + r.width / 2, r.y + r.height / 2);
    }
    static Point connector(const Node* n, bool output, int i) {
        return centre(n->getConnectorWidget(output, i));
    }
    // Press at one point, move in two steps and release at the other.
    void drag(const Point& from, const Point& to) {
        // The pointer first arrives with no button down, so the next event is seen as a fresh
        // press at that place. The second argument of mouseEvent is the state of the buttons, not
        // a change to it.
        root->mouseEvent(from, 0, 0);
        root->mouseEvent(from, 1, 0);
        root->mouseEvent(Point((from.x + to.x) / 2, (from.y + to.y) / 2), 1, 0);
        root->mouseEvent(to, 1, 0);
        root->mouseEvent(to, 0, 0);
    }
    // The button is a mask value, 1 by default, and the release at the same point makes it a click
    // without movement.
    void click(const Point& p, int button = 1) {
        root->mouseEvent(p, 0, 0);
        root->mouseEvent(p, static_cast<unsigned>(button), 0);
        root->mouseEvent(p, 0, 0);
    }
    static int linkCount(const Node* n) { return static_cast<int>(n->getLinks().size()); }
    // Looks only in the list of the node the link leaves. Tests that care about the other end also
    // check that node's linkCount.
    static bool linked(const Node* from, int o, const Node* to, int i) {
        for (const Link* l : from->getLinks())
            if (l->from == from && l->to == to && l->fromIndex == o && l->toIndex == i) return true;
        return false;
    }

    std::unique_ptr<gui::Root> root;
    NodeEditor* ed = nullptr;
    Node *a = nullptr, *b = nullptr, *c = nullptr;
    int changed = 0, removed = 0;
    std::vector<Link> added;
};

TEST_F(NodeGraph, ConnectorsAreLaidOutAndNamed) {
    // Inputs run down the left edge and outputs down the right one: 100 - 10 gives x 90, and the
    // second output starts 10 lower.
    EXPECT_EQ(a->getConnectorWidget(false, 0)->getPosition(), Point(0, 0));
    EXPECT_EQ(a->getConnectorWidget(true, 0)->getPosition(), Point(90, 0));
    EXPECT_EQ(a->getConnectorWidget(true, 1)->getPosition(), Point(90, 10));
    EXPECT_STREQ(b->getConnectorName(false, 1), "i1");
    EXPECT_EQ(a->getConnectorType(true, 1), 1);
    Node bare(Rect(0, 0, 50, 20), nullptr);
    EXPECT_EQ(bare.addInput("x", 0, true), nullptr) << "no template, no connector";
    // A node grows to hold its connectors.
    Node* tall = makeNode(0, 400, {0, 0, 0, 0, 0, 0, 0, 0}, {});
    // Eight inputs of height 10 need 80, more than the 60 the node was made with.
    EXPECT_EQ(tall->getSize().y, 80);
}

TEST_F(NodeGraph, DraggingBetweenConnectorsLinksByTheRules) {
    struct Drag {
        const char* name;
        int fromNode;
        bool fromOutput;
        int fromIndex;
        int toNode;
        bool toOutput;
        int toIndex;
        bool links;
    };
    // Node 0 is a and node 1 is b; a toNode of -1 releases the drag over empty space. Only a's
    // output 1 has type 1, so the fifth row fails on its types alone.
    const Drag cases[] = {
        {"output to input", 0, true, 0, 1, false, 0, true},
        {"input to output", 1, false, 1, 0, true, 0, true},
        {"output to output", 0, true, 0, 1, true, 0, false},
        {"input to input", 0, false, 0, 1, false, 0, false},
        {"type 1 into type 0", 0, true, 1, 1, false, 0, false},
        {"onto the same node", 1, true, 0, 1, false, 0, false},
        {"onto empty space", 0, true, 0, -1, false, 0, false},
    };
    for (const Drag& d : cases) {
        SCOPED_TRACE(d.name);
        // The links go before the counters are cleared, so nothing fired by this clean-up can
        // count towards the case.
        ed->removeAllLinks(a);
        ed->removeAllLinks(b);
        changed = 0;
        added.clear();
        Node* nodes[] = {a, b};
        Node* from = nodes[d.fromNode];
        // The point (300, 500) is clear of all three nodes; the lowest, c, ends at y 360.
        const Point to = d.toNode < 0 ? Point(300, 500) : connector(nodes[d.toNode], d.toOutput, d.toIndex);
        drag(connector(from, d.fromOutput, d.fromIndex), to);
        // The drag has to be over after the release whether or not a link was made.
        EXPECT_EQ(ed->getDragConnector(), nullptr);
        if (!d.links) {
            EXPECT_EQ(linkCount(a) + linkCount(b), 0);
            EXPECT_EQ(changed, 0);
            EXPECT_TRUE(added.empty());
            continue;
        }
        // A link is stored from output to input whichever end the drag began at, so the expected
        // ends are swapped when it began at an input.
        const Node* out = d.fromOutput ? from : nodes[d.toNode];
        const Node* in = d.fromOutput ? nodes[d.toNode] : from;
        const int o = d.fromOutput ? d.fromIndex : d.toIndex, i = d.fromOutput ? d.toIndex : d.fromIndex;
        EXPECT_TRUE(linked(out, o, in, i));
        EXPECT_EQ(changed, 1);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].from, out);
        EXPECT_EQ(added[0].to, in);
        EXPECT_EQ(added[0].fromIndex, o);
        EXPECT_EQ(added[0].toIndex, i);
    }
    // An allowed extra type links.
    ed->setTypeRule(1, {0});
    // The last case of the table left both nodes without links, so this link can only come from
    // the new rule. The same drag was refused in the table.
    drag(connector(a, true, 1), connector(b, false, 0));
    EXPECT_TRUE(linked(a, 1, b, 0));
}

TEST_F(NodeGraph, ConnectReplacesSingleLinksAndKeepsOthers) {
    EXPECT_TRUE(ed->connect(a, 0, b, 0));
    EXPECT_TRUE(ed->connect(a, 0, b, 0)) << "an existing link is kept";
    EXPECT_EQ(linkCount(b), 1);
    EXPECT_TRUE(ed->connect(a, 0, c, 0)) << "an output feeds many";
    EXPECT_EQ(linkCount(a), 2);
    // The input of c is single, so the link from a gives way to the one from b. That is the one
    // removal counted below.
    EXPECT_TRUE(ed->connect(b, 0, c, 0)) << "a second source replaces the single input's link";
    EXPECT_FALSE(linked(a, 0, c, 0));
    EXPECT_TRUE(linked(b, 0, c, 0));
    EXPECT_EQ(removed, 1);
    // Indices are checked against the connector counts: a has outputs 0 and 1 and b has inputs 0
    // and 1, so 2 is just past the end of both.
    EXPECT_FALSE(ed->connect(a, 2, b, 0));
    EXPECT_FALSE(ed->connect(a, 0, b, 2));
    EXPECT_FALSE(ed->connect(a, -1, b, 0));
    EXPECT_FALSE(ed->connect(a, 1, b, 1)) << "types differ";
    // This holds for eventChanged only. eventLinkRemoved did fire for the replaced link, as the
    // count of 1 above shows.
    EXPECT_EQ(changed, 0) << "the calls fire nothing";
    // The result is the number of links taken away. Only the given connector is cleared, so b's
    // output keeps its link to c.
    EXPECT_EQ(b->disconnect(false, 0), 1);
    EXPECT_EQ(b->countLinks(true, 0), 1);
}

TEST_F(NodeGraph, PressingALinkedSingleInputPicksTheLinkUp) {
    ASSERT_TRUE(ed->connect(a, 0, b, 0));
    const Point from = connector(b, false, 0);
    root->mouseEvent(from, 0, 0);
    // The press alone takes the link off and reports it, before any movement. The drag then runs
    // from the output at the far end, as if it had begun there.
    root->mouseEvent(from, 1, 0);
    EXPECT_EQ(linkCount(b), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(changed, 1);
    ASSERT_NE(ed->getDragConnector(), nullptr);
    EXPECT_EQ(ed->getDragConnector()->widget, a->getConnectorWidget(true, 0)) << "the drag goes on from a";
    const Point to = connector(c, false, 0);
    root->mouseEvent(to, 1, 0);
    root->mouseEvent(to, 0, 0);
    EXPECT_TRUE(linked(a, 0, c, 0));
    // One change came from picking the link up and one from dropping it on c.
    EXPECT_EQ(changed, 2);
    // Only the dropped link is reported as added; the direct call to connect at the start was not.
    EXPECT_EQ(added.size(), 1u);

    // Dropped nowhere, the picked-up link is gone.
    root->mouseEvent(to, 0, 0);
    // The input of c now holds the link, so this press picks it up again and raises the count to
    // 3. The release over empty space adds no further change.
    root->mouseEvent(to, 1, 0);
    root->mouseEvent(Point(300, 500), 1, 0);
    root->mouseEvent(Point(300, 500), 0, 0);
    EXPECT_EQ(linkCount(a), 0);
    EXPECT_EQ(changed, 3);
}

TEST_F(NodeGraph, RightClickingAHoveredLinkDeletesItQuietly) {
    ASSERT_TRUE(ed->connect(a, 0, b, 0));
    const Point p0 = connector(a, true, 0), p3 = connector(b, false, 0);
    // Both connectors are at the same height, so the curve is level and its middle is on it: x is
    // (145 + 405) / 2 = 275, at y 55.
    const Point mid((p0.x + p3.x) / 2, p0.y);
    root->mouseEvent(Point(mid.x, mid.y + 40), 0, 0);
    EXPECT_EQ(ed->getHoveredLink(), nullptr);
    // The link has to be hovered by a move before the right button goes down, since the click acts
    // on the hovered link.
    root->mouseEvent(mid, 0, 0);
    ASSERT_NE(ed->getHoveredLink(), nullptr);
    // The value 4 is the right button in the mask.
    root->mouseEvent(mid, 4, 0);
    root->mouseEvent(mid, 0, 0);
    EXPECT_EQ(linkCount(a), 0);
    EXPECT_EQ(removed, 1);
    // The removal reaches eventLinkRemoved but not eventChanged, unlike picking a link up by its
    // input.
    EXPECT_EQ(changed, 0);
    // The hovered link was the deleted one, so the editor must drop its pointer to it.
    EXPECT_EQ(ed->getHoveredLink(), nullptr);
}

TEST_F(NodeGraph, LinkHitsWithinTheTolerance) {
    ASSERT_TRUE(ed->connect(a, 0, b, 0));
    const Link* link = a->getLinks()[0];
    // A link ends at the outer edge of its connector, not at the centre: a's output 0 spans x 140
    // to 150 and gives 150, while b's input 0 starts at x 400 and gives 400.
    const Point p0 = ed->connectorPoint(*a->getConnector(true, 0));
    const Point p3 = ed->connectorPoint(*b->getConnector(false, 0));
    EXPECT_EQ(p0, Point(150, 55));
    EXPECT_EQ(p3, Point(400, 55));
    // With a tolerance of 10 a distance of 9 hits and 10 does not. The link is level at y 55, so y
    // 64 and 46 hit while 65 and 45 miss; beyond the ends, 141 and 409 hit while 140 and 410 miss.
    const struct {
        Point at;
        bool hit;
    } cases[] = {
        {{275, 55}, true}, {{275, 64}, true},  {{275, 65}, false}, {{275, 46}, true},  {{275, 45}, false},
        {{141, 55}, true}, {{140, 55}, false}, {{409, 55}, true},  {{410, 55}, false},
    };
    for (const auto& k : cases) EXPECT_EQ(ed->linkHit(link, k.at, 10), k.hit) << k.at.x << "," << k.at.y;
}

TEST_F(NodeGraph, BackwardLinksWithASmallGapBendLess) {
    // The inner control points lie 60 to the right of the start and 60 to the left of the end. For
    // a backward link the reach is the vertical gap when that is below 60: a gap of 20 gives 100 +
    // 20 = 120 and 20 - 20 = 0.
    const struct {
        Point p0, p3, p1, p2;
    } cases[] = {
        {{100, 50}, {300, 50}, {160, 50}, {240, 50}},  // forward
        {{100, 50}, {20, 70}, {120, 50}, {0, 70}},     // backward, gap 20
        {{100, 50}, {20, 50}, {100, 50}, {20, 50}},    // backward, level
        {{100, 50}, {20, 130}, {160, 50}, {-40, 130}}, // backward, gap 80
        {{100, 50}, {20, 110}, {160, 50}, {-40, 110}}, // backward, gap 60 exactly
    };
    for (const auto& k : cases) {
        Point p[4];
        NodeEditor::controlPoints(k.p0, k.p3, p);
        EXPECT_EQ(p[1], k.p1) << k.p3.x << "," << k.p3.y;
        EXPECT_EQ(p[2], k.p2) << k.p3.x << "," << k.p3.y;
    }
    // The middle of the curve weighs the points 1, 3, 3, 1 over 8: x is (0 + 180 + 420 + 200) / 8
    // = 100 and y is (0 + 0 + 30 + 10) / 8 = 5.
    const Point p[4] = {{0, 0}, {60, 0}, {140, 10}, {200, 10}};
    EXPECT_EQ(NodeEditor::curvePoint(p, 0), Point(0, 0));
    EXPECT_EQ(NodeEditor::curvePoint(p, 1), Point(200, 10));
    EXPECT_EQ(NodeEditor::curvePoint(p, 0.5f), Point(100, 5));
}

TEST_F(NodeGraph, DeleteRemovesTheSelectedNodesItMayIncludingTheFocusedOne) {
    ASSERT_TRUE(ed->connect(a, 0, b, 0));
    ASSERT_TRUE(ed->connect(b, 0, c, 0));
    // The delegate vetoes b alone, so a selection holding both nodes must be deleted in part.
    ed->eventCanDelete.bind([this](Node* n) { return n != b; });

    // Nothing selected: nothing happens.
    root->keyEvent(NodeEditor::DELETE_KEY, 0);
    EXPECT_EQ(changed, 0);

    click(centre(b));
    // Shift adds to the selection. Clicking a last also gives it the focus, which is what sends
    // the key through the node that is about to go.
    root->setModifiers(gui::KEY_SHIFT);
    click(centre(a));
    root->setModifiers(0);
    EXPECT_TRUE(a->isSelected());
    EXPECT_TRUE(b->isSelected());
    EXPECT_EQ(root->getFocusedWidget(), a);

    root->keyEvent(NodeEditor::DELETE_KEY, 0); // a deletes itself from its own key handler
    // Only b and c are left, and the pointer a must not be used from here on.
    EXPECT_EQ(ed->getChildCount(), 2u);
    EXPECT_EQ(root->getFocusedWidget(), nullptr);
    // One key press is one change, even though a link went along with the node.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(linked(b, 0, c, 0));
    EXPECT_EQ(linkCount(b), 1);

    // Only refused nodes selected: nothing fires.
    click(centre(b));
    root->keyEvent(NodeEditor::DELETE_KEY, 0);
    EXPECT_EQ(ed->getChildCount(), 2u);
    EXPECT_EQ(changed, 1);
    root->keyEvent(76, 0); // another key does nothing
    EXPECT_EQ(ed->getChildCount(), 2u);
}

TEST_F(NodeGraph, ClicksSelectAndDragsMoveTheSelectionOrPan) {
    click(centre(a));
    click(centre(b));
    // The click on b without Shift dropped a from the selection.
    EXPECT_FALSE(a->isSelected()) << "a plain click selects one node";
    root->setModifiers(gui::KEY_SHIFT);
    click(centre(a));
    root->setModifiers(0);
    ASSERT_TRUE(a->isSelected() && b->isSelected());

    drag(centre(a), centre(a) + Point(30, 20));
    // Both selected nodes move by the whole (30, 20), although the drag arrives in two steps; c is
    // not selected and stays.
    EXPECT_EQ(a->getPosition(), Point(80, 70));
    EXPECT_EQ(b->getPosition(), Point(430, 70));
    EXPECT_EQ(c->getPosition(), Point(400, 300));
    EXPECT_EQ(changed, 0) << "moving is no change of the graph";

    // A press on empty space deselects; dragging it pans every node.
    drag(Point(250, 450), Point(260, 455));
    EXPECT_FALSE(a->isSelected() || b->isSelected());
    // Panning adds (10, 5) to every node, so c moves too although it was never selected.
    EXPECT_EQ(a->getPosition(), Point(90, 75));
    EXPECT_EQ(c->getPosition(), Point(410, 305));
}

TEST_F(NodeGraph, StartDragCentresTheNodeUnderThePointerUntilRelease) {
    // The press comes before the selection because a press on empty space deselects. It also
    // leaves the button down, which the drag started by code needs to go on.
    root->mouseEvent(Point(300, 400), 1, 0);
    a->setSelected(true); // the drag moves the selection
    a->startDrag();
    // The node is 100 by 60, so centring it on (300, 400) puts its corner at (300 - 50, 400 - 30).
    EXPECT_EQ(a->getPosition(), Point(250, 370));
    EXPECT_TRUE(a->isGrabbed());
    root->mouseEvent(Point(310, 410), 1, 0);
    EXPECT_EQ(a->getPosition(), Point(260, 380));
    root->mouseEvent(Point(310, 410), 0, 0);
    EXPECT_FALSE(a->isGrabbed());
}

TEST_F(NodeGraph, ClonesKeepConnectorsButNotLinks) {
    gui::Root::registerWidgetType<Node>();
    ASSERT_TRUE(ed->connect(a, 0, b, 0));
    // The copy is in no editor, so the test has to free it.
    std::unique_ptr<gui::Widget> copy(a->clone());
    Node* n = copy->cast<Node>();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->getConnectorCount(true), 2);
    EXPECT_TRUE(n->getLinks().empty());
    ASSERT_NE(n->getConnectorWidget(true, 1), nullptr);
    // The connector widgets must hang under the copy itself and not still point to a.
    EXPECT_EQ(n->getConnectorWidget(true, 1)->getParent(true), n);
    EXPECT_STREQ(n->getConnectorName(true, 1), "o1");
}

TEST_F(NodeGraph, DeletingANodeOrTheEditorFreesItsLinks) {
    ASSERT_TRUE(ed->connect(a, 0, b, 0));
    ASSERT_TRUE(ed->connect(b, 0, c, 0));
    // Removing a node hands it back to the caller, who deletes it. Its destructor then has to take
    // both links out of the lists of a and c.
    ed->remove(b);
    delete b;
    EXPECT_EQ(linkCount(a), 0);
    EXPECT_EQ(linkCount(c), 0);
    ASSERT_TRUE(ed->connect(a, 0, c, 0));
    // The link from a to c is still alive here, so the editor's destruction covers nodes and links
    // going together.
    root.reset(); // the sanitizer build checks that nothing leaks or is touched twice
}

// The editor that made a link owns it: nodes taken out of it keep their links until either
// the nodes or the editor go, in any order.
TEST_F(NodeGraph, NodesTakenOutKeepTheirLinksUntilEitherEndOrTheEditorGoes) {
    ASSERT_TRUE(ed->connect(a, 0, b, 0));
    ASSERT_TRUE(ed->connect(b, 0, c, 0));
    ed->remove(a);
    ed->remove(b);
    // The nodes have left the widget tree, so the test owns them and chooses the order in which
    // they go.
    std::unique_ptr<Node> outA(a), outB(b);
    EXPECT_EQ(linkCount(a), 1);
    EXPECT_EQ(linkCount(b), 2);
    EXPECT_TRUE(linked(a, 0, b, 0));
    outA.reset(); // a's link goes from b too
    EXPECT_EQ(linkCount(b), 1);
    root.reset(); // the editor goes with c, and b's link to c with them
    EXPECT_EQ(linkCount(b), 0);
    // The last node outlives the editor that owned its links, and its destructor must not reach
    // back to either.
    outB.reset();
}

TEST_F(NodeGraph, DrawsLinksAsWhiteCurvesUnderTheNodes) {
    base::FrameBuffer target(W, H);
    ASSERT_NE(target.addColour(base::Texture::RGBA8), 0u);
    target.bind();
    ASSERT_TRUE(target.isComplete());
    ASSERT_TRUE(ed->connect(a, 0, b, 0));
    // The rows, y from the top, of the opaque white pixels in a column from y0 to y0 + 9.
    auto whiteRows = [&](int x, int y0) {
        // The background is transparent black, so a pixel that nothing drew on cannot pass the
        // test for opaque white.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        root->draw(Point(W, H));
        // The target is bound again so that the pixels are read from it, whatever drawing left
        // bound.
        target.bind();
        unsigned char rgba[10 * 4];
        // GL counts rows from the bottom. For y0 = 50 the read starts at row 540, and entry i is y
        // 59 - i from the top, so the ten entries run from y 59 up to y 50.
        glReadPixels(x, H - y0 - 10, 1, 10, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        std::vector<int> rows;
        for (int i = 0; i < 10; ++i)
            if (rgba[i * 4] == 255 && rgba[i * 4 + 1] == 255 && rgba[i * 4 + 2] == 255 &&
                rgba[i * 4 + 3] == 255)
                rows.push_back(H - 1 - (H - y0 - 10 + i));
        return rows;
    };
    const std::vector<int> rows = whiteRows(275, 50);
    ASSERT_FALSE(rows.empty()) << "the link crosses x 275 at y 55";
    // The curve may be more than one pixel thick, so a row either side of 55 is accepted.
    for (int y : rows) EXPECT_NEAR(y, 55, 1);
    EXPECT_TRUE(whiteRows(275, 65).empty());
    // Deleting the link and drawing again shows that the white pixels came from it and not from
    // something else in that column.
    ed->deleteLink(a->getLinks()[0]);
    EXPECT_TRUE(whiteRows(275, 50).empty());
}

} // namespace
