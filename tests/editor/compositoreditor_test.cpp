// The compositor editor on the game's compositor file: the lists, the graph shown as nodes,
// what each change compiles, installs and prints, the layout, the zoom and the detail rows.
#include "editor_support.h"
#include "support/capture.h"

#include <editor/compositoreditor.h>

#include <base/compositor.h>
#include <base/compositorchain.h>
#include <base/compositorpass.h>
#include <base/resources.h>

#include <gui/listbox.h>
#include <gui/root.h>
#include <gui/scrollpane.h>
#include <gui/textbox.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using base::Compositor;
using base::CompositorGraph;
using editor::CompositorEditor;
using editor::CompositorNode;

// Fixture with an active editor whose compositor window is open on the game's compositor file.
// Tests call the window's handlers directly or send mouse events to the root, then look at three
// things: the printed text, the chain in the slot and the nodes in the graph view.
class CompositorWindow : public EditorGL {
protected:
    void SetUp() override {
        EditorGL::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be asked for before going on.
        if (HasFatalFailure()) return;
        resources = std::make_unique<base::Resources>();
        resources->addPath(PROJECT_DIR "/data");
        // Loading is captured so that its messages appear only when the assertion below fails.
        test::captureOutput();
        const bool loaded = resources->loadResourceFile(PROJECT_DIR "/data/compositor.xml");
        const std::string loading = test::capturedOutput();
        ASSERT_TRUE(loaded) << loading;
        // The slot starts with the default chain, so a test can tell through isDefault whether the
        // editor has installed one of its own.
        slot.reset(base::CompositorChain::getDefault());
        e = makeEditor();
        // The editor gets the address of the slot, not a chain, so the slot has to outlive the
        // editor; TearDown sees to that.
        e->setCompositorSlot(&slot);
        const std::string banner = activate(*e);
        EXPECT_EQ(banner.find("Error"), std::string::npos) << banner;
        for (const auto& c : e->getComponents())
            if (auto* found = dynamic_cast<CompositorEditor*>(c.get())) ce = found;
        ASSERT_NE(ce, nullptr);
        root = e->getRoot();
        root->resize(1280, 1024); // room for the whole window
        ce->setVisible(true);
    }
    // The order matters: the state goes first because it deletes the editor, which was given the
    // slot's address and shows compositors of the resources. The chain goes next, and the
    // resources last. The base class resets the state again, which does nothing on an empty
    // pointer.
    void TearDown() override {
        state.reset();
        slot.reset();
        resources.reset();
        EditorGL::TearDown();
    }

    int graphItem(const char* name) const { return ce->getGraphList()->findItem(name); }
    // Chooses a graph as a click on its row would; returns what was printed.
    std::string chooseGraph(const char* name) {
        const int i = graphItem(name);
        EXPECT_GE(i, 0) << name;
        // ASSERT macros need a function returning void, so a missing graph is reported by the
        // EXPECT above and left by hand, before -1 could be cast to a huge row number.
        if (i < 0) return "";
        ce->getGraphList()->select(static_cast<unsigned>(i), true);
        // Capture starts after the selection, so the returned text is what the handler itself
        // prints.
        test::captureOutput();
        ce->onGraphSelected(ce->getGraphList(), i);
        return test::capturedOutput();
    }
    std::string dump(CompositorGraph* graph) {
        test::captureOutput();
        ce->dumpGraph(graph);
        return test::capturedOutput();
    }
    Compositor* compositor(const char* name) const { return resources->compositors.getIfLoaded(name); }
    // Collects the children of the graph view that are nodes, in child order; the cast gives null
    // for other widgets. The drag test relies on the order when it takes the last entry as the
    // node just added.
    std::vector<CompositorNode*> nodes() const {
        std::vector<CompositorNode*> out;
        for (gui::Widget* w : *ce->getNodeEditor())
            if (auto* n = w->cast<CompositorNode>()) out.push_back(n);
        return out;
    }

    std::unique_ptr<base::Resources> resources;
    base::CompositorChainPtr slot;
    // These three do not own anything. The state owns the editor, so they are invalid once
    // TearDown has reset it.
    editor::SceneEditor* e = nullptr;
    CompositorEditor* ce = nullptr;
    gui::Root* root = nullptr;
};

TEST_F(CompositorWindow, ListsTheResourcesGraphsAndCompositors) {
    gui::Listbox* compositors = ce->getNodeList();
    ASSERT_NE(compositors, nullptr);
    std::vector<std::string> names;
    for (unsigned i = 0; i < compositors->getItemCount(); ++i) names.push_back(compositors->getItemText(i));
    // The whole list is compared, order included, so it also shows that the output compositor is
    // not offered as a row.
    EXPECT_EQ(names, (std::vector<std::string>{"final", "scene", "shadow"}));
    EXPECT_GE(graphItem("Main"), 0);
    EXPECT_NE(ce->getNodeEditor(), nullptr);
    EXPECT_EQ(ce->getFormatItems()->getItemCount(), 18u);
}

TEST_F(CompositorWindow, ChoosingMainCompilesInstallsAndPrintsIt) {
    const std::string out = chooseGraph("Main");
    // The text is compared whole: the compile header, the result and then the graph as XML. Links
    // whose two connectors share a name carry one key, and the link to the output carries none.
    EXPECT_EQ(out, "[Compiling compositor graph: Main]\n"
                   "Compiled succesfully\n"
                   "<?xml version=\"1.0\"?>\n"
                   "<graph output=\"out\" name=\"Main\">\n"
                   "\t<link a=\"shadow\" b=\"scene\" key=\"shadowmap\"/>\n"
                   "\t<link a=\"scene\" b=\"final\" key=\"image\"/>\n"
                   "\t<link a=\"final\" b=\"out\"/>\n"
                   "</graph>\n");
    ASSERT_NE(slot.get(), nullptr);
    EXPECT_FALSE(base::CompositorChain::isDefault(slot.get()));
    // The chain's width is neither that of the 640x480 window nor that of the 1280x1024 root.
    EXPECT_EQ(slot->getWidth(), 256);
    // Three compositors and the output node.
    EXPECT_EQ(nodes().size(), 4u);
}

// Compositors of the test's own, listed under a name in the compositor list.
struct Owned {
    // Each compositor sits behind its own pointer, so the addresses handed to the list and to
    // graphs stay valid when the vector grows.
    std::vector<std::unique_ptr<Compositor>> list;
    Compositor* add(CompositorEditor* ce, const char* name, std::vector<const char*> inputs,
                    std::vector<const char*> outputs) {
        list.push_back(std::make_unique<Compositor>(name));
        Compositor* c = list.back().get();
        for (const char* i : inputs) c->addInput(i);
        for (const char* o : outputs) c->addOutput(o);
        // An empty name keeps the compositor out of the list. The dump then has no name for it and
        // writes b="", which one of the cases below expects.
        if (*name) ce->getNodeList()->addItem(name, c);
        return c;
    }
};

TEST_F(CompositorWindow, DumpsGraphsAsResourceXml) {
    Owned own;
    Compositor* x = own.add(ce, "X", {}, {"img", "depth"});
    Compositor* y = own.add(ce, "Y", {"img", "colour"}, {"screen"});
    Compositor* unlisted = own.add(ce, "", {"img"}, {});
    Compositor* out = Compositor::getOutput();
    // Each case builds a graph, links it and compares the XML between the fixed first and last
    // lines. Link ends are indices into the case's compositors, so in {x, x, y} the link {1, 2}
    // starts at the second X. That one needs a name of its own, hence the alias X~1. "none" is no
    // input of Y, so that link is written with sa alone.
    const struct Case {
        const char* name;
        std::vector<Compositor*> compositors;
        struct L {
            uint64_t from, to;
            const char *output, *input;
        };
        std::vector<L> links;
        const char* body;
    } cases[] = {
        {"equal names give a key", {x, y}, {{0, 1, "img", "img"}}, "\t<link a=\"X\" b=\"Y\" key=\"img\"/>\n"},
        {"different names",
         {x, y},
         {{0, 1, "depth", "colour"}},
         "\t<link a=\"X\" b=\"Y\" sa=\"depth\" sb=\"colour\"/>\n"},
        {"no input index", {x, y}, {{0, 1, "img", "none"}}, "\t<link a=\"X\" b=\"Y\" sa=\"img\"/>\n"},
        {"no output index", {x, y}, {{0, 1, nullptr, "colour"}}, "\t<link a=\"X\" b=\"Y\" sb=\"colour\"/>\n"},
        {"neither", {y, out}, {{0, 1, nullptr, nullptr}}, "\t<link a=\"Y\" b=\"out\"/>\n"},
        {"a repeat at index 1",
         {x, x, y},
         {{1, 2, "img", "img"}},
         "\t<alias compositor=\"X\" name=\"X~1\"/>\n\t<link a=\"X~1\" b=\"Y\" key=\"img\"/>\n"},
        {"an unlisted compositor",
         {x, unlisted},
         {{0, 1, "img", "img"}},
         "\t<link a=\"X\" b=\"\" key=\"img\"/>\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CompositorGraph graph;
        for (Compositor* c : k.compositors) graph.addCompositor(c);
        test::captureOutput(); // the graph reports names it does not find
        for (const auto& l : k.links) graph.link(l.from, l.to, l.output, l.input);
        // Drops the reports and ends this capture before dump starts its own.
        test::capturedOutput();
        EXPECT_EQ(dump(&graph), std::string("<?xml version=\"1.0\"?>\n<graph output=\"out\" name=\"\">\n") +
                                    k.body + "</graph>\n");
    }
}

TEST_F(CompositorWindow, TheOutputNodeStaysAndAFailedCompileKeepsTheRunningChain) {
    chooseGraph("Main");
    // Kept as a bare address, to compare with the slot after the failed compile.
    base::CompositorChain* good = slot.get();
    std::vector<CompositorNode*> shown = nodes();
    ASSERT_EQ(shown.size(), 4u);
    // The output node is selected too, so its survival below comes from the deletion sparing it
    // and not from the selection.
    for (CompositorNode* n : shown) n->setSelected(true);
    test::captureOutput();
    ce->getNodeEditor()->onKey(nodegraph::NodeEditor::DELETE_KEY, 0, 0);
    const std::string out = test::capturedOutput();
    ASSERT_EQ(nodes().size(), 1u);
    EXPECT_EQ(nodes()[0]->getCompositor(), Compositor::getOutput());
    // Position 0 means that the output begins with the header, so the compile was tried. The next
    // two checks show that a failure prints neither the success line nor the XML.
    EXPECT_EQ(out.find("[Compiling compositor graph: Main]\n"), 0u) << out;
    EXPECT_EQ(out.find("Compiled succesfully"), std::string::npos) << out;
    EXPECT_EQ(out.find("<graph"), std::string::npos) << out;
    EXPECT_EQ(slot.get(), good) << "the game draws on with its last good chain";
    EXPECT_TRUE(good->isCompiled());
    EXPECT_EQ(good->getFrameBuffers().size(), 2u) << "it keeps its frame buffers";
    // The rebuilt graph is the list's now, with the node positions.
    const auto* info = ce->getGraphList()
                           ->getItemData(static_cast<unsigned>(graphItem("Main")))
                           .get<CompositorEditor::GraphInfo>();
    ASSERT_NE(info, nullptr);
    // An edit builds a new graph, and the chosen row has to point to it even though it did not
    // compile. The single position belongs to the one node left.
    EXPECT_EQ(info->graph, ce->getCurrentGraph());
    EXPECT_EQ(info->positions.size(), 1u);
}

TEST_F(CompositorWindow, ARelinkRecompilesWithTheRunningSizeAndCameras) {
    chooseGraph("Main");
    base::CompositorChain* first = slot.get();
    // The camera is null because only its name matters: finding "extra" in the new chain shows
    // that the cameras were carried over.
    first->setCamera("extra", nullptr);
    // Remembered to show that the recompile hands over the same frame buffer instead of making
    // another.
    base::FrameBuffer* shadowMap = first->getTarget("shadow", "shadowdepth");
    ASSERT_NE(shadowMap, nullptr);
    CompositorNode* scene = ce->findNodeByCompositor(compositor("scene"));
    CompositorNode* final = ce->findNodeByCompositor(compositor("final"));
    ASSERT_TRUE(scene && final);
    // Unlink scene -> final and link it again by hand, as a pick-up and a drop would.
    nodegraph::NodeEditor* ed = ce->getNodeEditor();
    // Exactly one link ends at the first input of final, the one from scene, so one is removed.
    ASSERT_EQ(final->disconnect(false, 0), 1);
    ASSERT_TRUE(ed->connect(scene, 0, final, 0));
    test::captureOutput();
    ce->onGraphChanged(ed);
    const std::string out = test::capturedOutput();
    EXPECT_NE(out.find("Compiled succesfully\n"), std::string::npos) << out;
    EXPECT_NE(out.find("<link a=\"scene\" b=\"final\" key=\"image\"/>"), std::string::npos) << out;
    // From here on the old chain serves only as an address to compare, as the slot now holds
    // another.
    ASSERT_NE(slot.get(), first);
    EXPECT_EQ(slot->getWidth(), 256);
    EXPECT_GE(slot->getCameraIndex("extra"), 0);
    EXPECT_EQ(slot->getGraph(), ce->getCurrentGraph());
    EXPECT_EQ(slot->getTarget("shadow", "shadowdepth"), shadowMap) << "the shadow map is kept";
}

TEST_F(CompositorWindow, WithoutAChosenGraphTheNameIsEmptyAndTheListUntouched) {
    // Making a graph also selects its row. Clearing the selection then leaves a graph on show with
    // no row chosen, the state this test needs.
    ce->onNewGraph(nullptr);
    ce->getGraphList()->clearSelection();
    test::captureOutput();
    ce->onGraphChanged(ce->getNodeEditor());
    const std::string out = test::capturedOutput();
    EXPECT_EQ(out.find("[Compiling compositor graph: ]\n"), 0u) << out;
    const auto* info = ce->getGraphList()
                           ->getItemData(static_cast<unsigned>(graphItem("New Graph")))
                           .get<CompositorEditor::GraphInfo>();
    ASSERT_NE(info, nullptr);
    // The change built a new graph, but with no chosen row to store it in, the "New Graph" row
    // keeps its earlier one.
    EXPECT_NE(info->graph, ce->getCurrentGraph());
}

// Columns are 200 apart, with the output furthest right and the longest path starting at x 0. Main
// has three links in a row, so its output lands at 600.
TEST_F(CompositorWindow, AutoLayoutRunsLeftwardsFromTheOutput) {
    chooseGraph("Main");
    const struct {
        const char* name;
        Point at;
    } main[] = {{"shadow", {0, 0}}, {"scene", {200, 0}}, {"final", {400, 0}}};
    for (const auto& k : main)
        EXPECT_EQ(ce->findNodeByCompositor(compositor(k.name))->getPosition(), k.at) << k.name;
    EXPECT_EQ(ce->findNodeByCompositor(Compositor::getOutput())->getPosition(), Point(600, 0));

    Owned own;
    Compositor* m = own.add(ce, "M", {"a", "b"}, {"screen"});
    Compositor* p = own.add(ce, "P", {}, {"a"});
    Compositor* q = own.add(ce, "Q", {}, {"b"});
    // Indices follow the order of adding: 0 is the output, 1 is M, 2 is P and 3 is Q. P and Q both
    // feed M, so they share the column at x 0, 120 apart in height. The path is two links long,
    // which puts the output at 400.
    CompositorGraph graph;
    graph.addCompositor(Compositor::getOutput());
    for (Compositor* c : {m, p, q}) graph.addCompositor(c);
    graph.link(1, 0);
    graph.link(2, 1, "a");
    graph.link(3, 1, "b");
    ce->showGraph(&graph);
    EXPECT_EQ(ce->findNodeByCompositor(Compositor::getOutput())->getPosition(), Point(400, 0));
    EXPECT_EQ(ce->findNodeByCompositor(m)->getPosition(), Point(200, 0));
    EXPECT_EQ(ce->findNodeByCompositor(p)->getPosition(), Point(0, 60));
    EXPECT_EQ(ce->findNodeByCompositor(q)->getPosition(), Point(0, 180));
    // Takes the local graph off the view before it and its compositors are destroyed at the end of
    // the test; the editor lives on until TearDown.
    ce->showGraph(nullptr);
}

TEST_F(CompositorWindow, LinksStoredByNamesAreResolvedByName) {
    Owned own;
    Compositor* x = own.add(ce, "X", {}, {"a", "b"});
    Compositor* y = own.add(ce, "Y", {"b", "a"}, {"screen"});
    CompositorGraph graph;
    graph.addCompositor(Compositor::getOutput());
    graph.addCompositor(x);
    graph.addCompositor(y);
    // X gives a, b and Y takes b, a, so matching by name must cross the links: a goes from output
    // 0 to input 1, and b from output 1 to input 0. Matching by position would give {0, 0} and {1,
    // 1}.
    graph.link(1, 2); // no connector indices
    graph.link(2, 0);
    // Positions go by graph index: the output gets {10, 10}, X gets {20, 20} and Y gets {30, 30}.
    CompositorEditor::GraphInfo info{&graph, {{10, 10}, {20, 20}, {30, 30}}};
    ce->showGraphNodes(info);
    CompositorNode* nx = ce->findNodeByCompositor(x);
    CompositorNode* ny = ce->findNodeByCompositor(y);
    ASSERT_TRUE(nx && ny);
    EXPECT_EQ(nx->getPosition(), Point(20, 20)) << "stored positions are kept";
    std::vector<std::pair<int, int>> pairs;
    for (const nodegraph::Link* l : nodegraph::LinkRange(nx)) pairs.emplace_back(l->fromIndex, l->toIndex);
    // Sorted so that the comparison does not depend on the order in which the links are stored.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}}));
    EXPECT_EQ(nodegraph::LinkRange(ny, false, 0).begin() != nodegraph::LinkRange(ny, false, 0).end(), true);
    ce->showGraph(nullptr);
}

TEST_F(CompositorWindow, TheWheelZoomsAboutThePointer) {
    chooseGraph("Main");
    auto* box = root->getWidget<gui::ScaleBox>("graph");
    ASSERT_NE(box, nullptr);
    CompositorNode* scene = ce->findNodeByCompositor(compositor("scene"));
    const Rect r = scene->getAbsoluteRect();
    const Point mouse(r.x + 30, r.y + 20);
    // Places the pointer first, without button or wheel, so the steps below differ only in the
    // wheel.
    root->mouseEvent(mouse, 0, 0);
    // Each step multiplies the current scale by 1 + 0.1 * delta, so the factors are 1.1, 1.1, 0.9
    // and 0.7. One step up and one down give 0.99, not the old scale.
    for (int delta : {1, 1, -1, -3}) {
        SCOPED_TRACE(delta);
        const float scale = box->getScale();
        // The point of the node under the pointer, in the node's own coordinates. Zooming about
        // the pointer means that it stays the same, here within 1.5 units.
        const vec2 before = scene->getTransform().toLocal(mouse);
        root->mouseEvent(mouse, 0, delta);
        EXPECT_FLOAT_EQ(box->getScale(), scale * (1 + 0.1f * static_cast<float>(delta)));
        const vec2 after = scene->getTransform().toLocal(mouse);
        EXPECT_NEAR(after.x, before.x, 1.5);
        EXPECT_NEAR(after.y, before.y, 1.5);
    }
    // A step that would make the scale zero or negative is ignored.
    const float scale = box->getScale();
    // The factor would be 1 - 1 = 0, so the scale has to stay as it was.
    root->mouseEvent(mouse, 0, -10);
    EXPECT_FLOAT_EQ(box->getScale(), scale);
}

TEST_F(CompositorWindow, DraggingACompositorOutOfTheListAddsANodeUnderThePointer) {
    chooseGraph("Main");
    gui::Listbox* list = ce->getNodeList();
    const int i = list->findItem("scene");
    ASSERT_GE(i, 0);
    list->select(static_cast<unsigned>(i), true);
    ce->onCompositorSelected(list, i);
    const Rect r = ce->getNodeEditor()->getAbsoluteRect();
    const Point at(r.x + 200, r.y + 300);
    root->mouseEvent(at, 1, 0);
    // The handler takes the pointer relative to the list, hence the subtraction. The same call is
    // made with no button and then with one held, so the button alone decides whether a node is
    // added.
    ce->onNodeListDrag(list, at - list->getAbsolutePosition(), 0);
    EXPECT_EQ(nodes().size(), 4u) << "only while a button is held";
    ce->onNodeListDrag(list, at - list->getAbsolutePosition(), 1);
    ASSERT_EQ(nodes().size(), 5u);
    CompositorNode* added = nodes().back();
    // Main already shows a node for scene, so this also covers a compositor that appears twice in
    // a graph.
    EXPECT_EQ(added->getCompositor(), compositor("scene"));
    EXPECT_TRUE(added->isSelected());
    const Rect n = added->getAbsoluteRect();
    // The node is centred on the pointer; one pixel is allowed for the integer halving.
    EXPECT_NEAR(n.x + n.width / 2, at.x, 1);
    EXPECT_NEAR(n.y + n.height / 2, at.y, 1);
    // Releases the button pressed above, so the root is not left in the middle of a drag.
    root->mouseEvent(at, 0, 0);
}

TEST_F(CompositorWindow, WithoutASlotTheCompiledChainIsNotKept) {
    // Only the editor loses the slot; the fixture still holds it, so the check at the end can show
    // that its default chain was not replaced.
    e->setCompositorSlot(nullptr);
    test::captureOutput();
    const bool compiled = ce->compile(resources->graphs.getIfLoaded("Main"));
    const std::string out = test::capturedOutput();
    EXPECT_TRUE(compiled) << out;
    EXPECT_TRUE(
        base::CompositorChain::isDefault(slot.get())); // the sanitizer build checks the chain is freed
}

TEST_F(CompositorWindow, DetailsShowTheCompositorAndRowsOnlyChangeThePanel) {
    Compositor* scene = compositor("scene");
    ce->showCompositor(scene);
    EXPECT_TRUE(root->getWidget<gui::Widget>("details")->isVisible());
    // Rows repeat names, so the panels are found from the window.
    gui::Widget* inputs = ce->getWindow()->findWidget("inputs");
    gui::Widget* buffers = ce->getWindow()->findWidget("buffers");
    gui::Widget* passes = ce->getWindow()->findWidget("passes");
    ASSERT_TRUE(inputs && buffers && passes);
    ASSERT_EQ(inputs->getChildCount(), 1u);
    EXPECT_STREQ(inputs->getChild(0)->findWidget("value")->cast<gui::Textbox>()->getText(), "shadowmap");
    ASSERT_EQ(buffers->getChildCount(), 2u) << "one buffer row and the add button";
    gui::Widget* buffer = buffers->getChild(0);
    EXPECT_STREQ(buffer->findWidget("name")->cast<gui::Textbox>()->getText(), "scenecolour");
    EXPECT_EQ(buffer->findWidget("buffers")->getChildCount(), 3u) << "depth, one colour format, the spacer";
    EXPECT_EQ(passes->getChildCount(), 3u) << "clear and scene rows and the add button";
    EXPECT_STREQ(passes->getChild(1)->findWidget("camera")->cast<gui::Textbox>()->getText(), "default");

    // Removing rows leaves the compositor as it was.
    for (gui::Widget* row : {inputs->getChild(0), passes->getChild(0), buffer}) {
        auto* remove = row->findWidget("remove")->cast<gui::Button>();
        ASSERT_NE(remove, nullptr);
        // Read again for each row, as an earlier removal may have moved the button.
        const Rect r = remove->getAbsoluteRect();
        const Point at(r.x + r.width / 2, r.y + r.height / 2);
        // A click as the root sees it: the pointer arrives with no button, then press, then
        // release.
        root->mouseEvent(at, 0, 0);
        root->mouseEvent(at, 1, 0);
        root->mouseEvent(at, 0, 0);
    }
    // The buffers and passes panels count their add button as a child, so they end at 2 - 1 = 1
    // and 3 - 1 = 2. The inputs panel does not and ends at 0.
    EXPECT_EQ(inputs->getChildCount(), 0u);
    EXPECT_EQ(passes->getChildCount(), 2u);
    EXPECT_EQ(buffers->getChildCount(), 1u);
    EXPECT_EQ(scene->getInputCount(), 1);
    EXPECT_EQ(scene->getPassCount(), 2);
    EXPECT_EQ(scene->getBufferCount(), 1);

    ce->showCompositor(Compositor::getOutput());
    EXPECT_FALSE(root->getWidget<gui::Widget>("details")->isVisible());
}

TEST_F(CompositorWindow, NewGraphsCompositorsAndPassesGoIntoTheLists) {
    ce->onNewGraph(nullptr);
    ASSERT_GE(graphItem("New Graph"), 0);
    // The new graph is chosen at once, and it starts with nothing but the output node.
    EXPECT_STREQ(ce->getGraphList()->getSelectedText(0), "New Graph");
    ASSERT_EQ(nodes().size(), 1u);
    EXPECT_STREQ(nodes()[0]->getCaption(), "Output");
    ce->onNewCompositor(nullptr);
    Compositor* made = ce->getCurrentCompositor();
    ASSERT_NE(made, nullptr);
    EXPECT_GE(ce->getNodeList()->findItem("New Compositor"), 0);
    // The pass goes to the current compositor, which is the one just made.
    ce->addPass("clearpass", new base::CompositorPassClear(3, 0u, 1.0f));
    EXPECT_EQ(made->getPassCount(), 1);
    // The add button of the inputs is a template part and not a child, so it is fetched with
    // getPart.
    auto* add = ce->getWindow()->findWidget("inputs")->getPart<gui::Button>("add");
    ASSERT_NE(add, nullptr);
    const Rect r = add->getAbsoluteRect();
    const Point at(r.x + r.width / 2, r.y + r.height / 2);
    root->mouseEvent(at, 0, 0);
    root->mouseEvent(at, 1, 0);
    root->mouseEvent(at, 0, 0);
    // Unlike the remove buttons, this one changes the compositor itself: its first input now
    // exists, named "input".
    EXPECT_EQ(made->findInput("input"), 0);
}

} // namespace
