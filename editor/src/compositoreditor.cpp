/*
 * Edits compositors and the graphs that join them. Two lists choose what is shown: a graph fills
 * the node editor, a compositor fills the details panel with its connectors, buffers and passes.
 * When the nodes or links change, a new graph is built from what is on screen, compiled into a
 * chain and, if that works, offered to the scene editor in place of the running one. The current
 * graph and compositor are shared by nearly all handlers, and both are compared with the new
 * choice to avoid repeated work. Graphs and compositors created here are owned by the editor; the
 * list rows hold plain pointers.
 */
#include <editor/compositoreditor.h>
#include <editor/sceneeditor.h>

#include <base/compositor.h>
#include <base/compositorchain.h>
#include <base/compositorfile.h>
#include <base/compositorpass.h>
#include <base/print.h>
#include <base/resources.h>
#include <base/xml.h>

#include <gui/button.h>
#include <gui/itemlist.h>
#include <gui/listbox.h>
#include <gui/root.h>
#include <gui/scrollpane.h>
#include <gui/spinbox.h>
#include <gui/textbox.h>
#include <gui/window.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace editor {

namespace {

// Takes a row out of its container, which owned it, and destroys it.
void destroyRow(gui::Widget* row) {
    if (!row) return;
    // Detached before it is deleted, so the container is not left with a pointer to a dead widget.
    if (gui::Widget* parent = row->getParent(true)) parent->remove(row);
    const std::unique_ptr<gui::Widget> owned(row);
}

// Gives null both for data of another type and for a stored null pointer, so callers need one
// test.
base::Compositor* compositorOf(const gui::Any& data) {
    base::Compositor* const* c = data.get<base::Compositor*>();
    return c ? *c : nullptr;
}

const CompositorEditor::GraphInfo* graphInfoOf(const gui::Any& data) {
    return data.get<CompositorEditor::GraphInfo>();
}

bool isOutputNode(const nodegraph::Node* node) {
    const CompositorNode* c =
        node ? gui::Widget::cast<CompositorNode>(const_cast<nodegraph::Node*>(node)) : nullptr;
    return c && c->getCompositor() == base::Compositor::getOutput();
}

// Each name is stored in the format list with its code as item data. addFormatRow searches by that
// code, so a buffer format of 23 selects D24S8. Code 0 is absent because it means that there is no
// format to show.
constexpr std::pair<const char*, int> formats[] = {
    {"R8", 1},          {"RG8", 2},      {"RGB8", 3},   {"RGBA8", 4},  {"R16F", 14},   {"RG16F", 15},
    {"RGB16F", 16},     {"RGBA16F", 17}, {"R32F", 10},  {"RG32F", 11}, {"RGB32F", 12}, {"RGBA32F", 13},
    {"R11G11B10F", 18}, {"R5G6B5", 19},  {"D24S8", 23}, {"D16", 20},   {"D24", 21},    {"D32", 22},
};

} // namespace

CompositorEditor::CompositorEditor(gui::Widget* window) : m_window(window) {
    if (!window) {
        base::print("ERROR: Missing compositor editor widget\n");
        return;
    }
    // createNode asks the root for a CompositorNode, so the type is registered before any graph
    // can be shown.
    gui::Root::registerWidgetType<CompositorNode>();
    m_targetItems = std::make_unique<gui::ItemList>();
    m_formatItems = std::make_unique<gui::ItemList>();
    for (const auto& [text, code] : formats) m_formatItems->addItem(text, code, 0);

    m_graphList = window->getWidget<gui::Listbox>("graphlist");
    m_nodeList = window->getWidget<gui::Listbox>("nodelist");
    m_graphBox = window->findWidget("graph");
    // A missing widget is only reported; the code that uses these widgets looks them up again and
    // skips the work when they are null.
    for (const char* required : {"graph", "details", "buffers", "passes"})
        if (!find(required)) base::print("Error: Missing compositor editor widget %s\n", required);

    if (m_graphBox) {
        const Point size = m_graphBox->getClient()->getSize();
        m_nodeEditor = new nodegraph::NodeEditor(Rect(0, 0, size.x, size.y), m_graphBox->getSkin());
        m_graphBox->add(m_nodeEditor);
        m_nodeEditor->setAnchor("tlrb");
        m_nodeEditor->eventChanged.bind(this, &CompositorEditor::onGraphChanged);
        // The output node has to stay: autoLayout starts from it and does nothing when it is
        // absent.
        m_nodeEditor->eventCanDelete.bind([](nodegraph::Node* node) { return !isOutputNode(node); });
    }

    m_scenePassTemplate = find("scenepass");
    m_clearPassTemplate = find("clearpass");
    m_quadPassTemplate = find("quadpass");
    m_copyPassTemplate = find("copypass");
    m_bufferTemplate = find("buffer");
    if (m_graphBox) {
        // The node editor was given its anchor above, which keeps it out of this loop; only
        // children without an anchor are hidden.
        for (gui::Widget* w : *m_graphBox)
            if (w->getAnchor() == 0) w->setVisible(false);
        m_graphBox->eventMouseWheel.bind(this, &CompositorEditor::onZoom);
    }
    if (m_nodeList) {
        m_nodeList->eventMouseMove.bind(this, &CompositorEditor::onNodeListDrag);
        m_nodeList->eventSelect.bind(this, &CompositorEditor::onCompositorSelected);
    }
    if (m_graphList) m_graphList->eventSelect.bind(this, &CompositorEditor::onGraphSelected);

    const auto button = [this](const char* name) { return m_window->getWidget<gui::Button>(name); };
    if (gui::Button* b = button("newgraph")) b->eventPressed.bind(this, &CompositorEditor::onNewGraph);
    if (gui::Button* b = button("newnode")) b->eventPressed.bind(this, &CompositorEditor::onNewCompositor);
    if (gui::Button* b = button("addbuffer"))
        b->eventPressed.bind([this](gui::Button*) { addBufferRow(find("buffers")); });
    m_passTypes = m_window->getWidget<gui::Popup>("passtypes");
    if (gui::Button* b = button("addpass")) {
        // The type menu opens only while a compositor is current, because addPass stores the new
        // pass in that compositor.
        b->eventPressed.bind([this](gui::Button* pressed) {
            if (m_passTypes && m_currentCompositor) m_passTypes->show(pressed, 3);
        });
    }
    if (gui::Button* b = button("newscene"))
        b->eventPressed.bind(
            [this](gui::Button*) { addPass("scenepass", new base::CompositorPassScene(0, 10, nullptr)); });
    if (gui::Button* b = button("newquad"))
        b->eventPressed.bind([this](gui::Button*) {
            // The cast gives the null a type, so that overload resolution picks the constructor
            // taking a Material.
            addPass("quadpass", new base::CompositorPassQuad(static_cast<base::Material*>(nullptr), nullptr));
        });
    if (gui::Button* b = button("newclear"))
        b->eventPressed.bind(
            [this](gui::Button*) { addPass("clearpass", new base::CompositorPassClear(3, 0u, 1.0f)); });
    if (gui::Button* b = button("newcopy"))
        b->eventPressed.bind(
            [this](gui::Button*) { addPass("copypass", new base::CompositorPassCopy(nullptr, 0)); });

    for (bool output : {false, true}) {
        gui::Widget* panel = find(output ? "outputs" : "inputs");
        if (!panel) continue;
        // The flag and the panel are copied into the handler, as both loop variables end long
        // before a press.
        if (gui::Button* add = panel->getPart<gui::Button>("add"))
            add->eventPressed.bind([this, output, panel](gui::Button*) { addConnectorRow(output, panel); });
    }

    refreshLists();
    // With nothing to show, this call just hides the details panel.
    showCompositor(nullptr);
}

CompositorEditor::~CompositorEditor() = default;

gui::Widget* CompositorEditor::find(const char* name) const {
    return m_window ? m_window->findWidget(name) : nullptr;
}

void CompositorEditor::setVisible(bool visible) {
    if (m_window) m_window->setVisible(visible);
}

bool CompositorEditor::isVisible() const {
    return m_window && m_window->isVisible();
}

// Lists

void CompositorEditor::refreshLists() {
    // A Listbox is a widget as well as an item list, and widgets have a clear of their own; the
    // qualified name empties the items.
    if (m_nodeList) m_nodeList->ItemList::clear();
    if (m_graphList) m_graphList->ItemList::clear();
    base::Resources* resources = base::Resources::getInstance();
    if (!resources) return;
    if (m_nodeList) {
        for (const auto [name, compositor] : resources->compositors) {
            if (!compositor) continue;
            m_nodeList->addItem(name, compositor);
            m_nodeList->sort(0);
        }
        m_nodeList->sort(0);
    }
    if (m_graphList) {
        // Empty positions mark a graph that has not been arranged yet, which makes showGraphNodes
        // lay it out.
        for (const auto [name, graph] : resources->graphs)
            if (graph) m_graphList->addItem(name, GraphInfo{graph, {}});
        m_graphList->sort(3);
    }
}

const char* CompositorEditor::selectedGraphName() const {
    if (!m_graphList || m_graphList->getSelectionCount() == 0) return "";
    const char* text = m_graphList->getSelectedText(0);
    return text ? text : "";
}

void CompositorEditor::onNewGraph(gui::Button*) {
    // The vector holds unique pointers, so the graph keeps its address when the vector grows and
    // the plain pointers in rows stay valid.
    base::CompositorGraph* graph = m_graphs.emplace_back(std::make_unique<base::CompositorGraph>()).get();
    // Every new graph starts with the output marker, the node that everything else leads to.
    graph->addCompositor(base::Compositor::getOutput());
    if (m_graphList) {
        m_graphList->addItem("New Graph", GraphInfo{graph, {}});
        // The new row is the last one only as long as the list is not sorted between adding and
        // selecting.
        m_graphList->select(m_graphList->getItemCount() - 1, true);
    }
    // If selecting the row has already shown this graph, the call returns at once because the
    // graph is current.
    showGraph(graph);
}

void CompositorEditor::onNewCompositor(gui::Button*) {
    base::Compositor* compositor =
        m_compositors.emplace_back(std::make_unique<base::Compositor>(nullptr)).get();
    m_currentCompositor = compositor;
    if (m_nodeList) {
        m_nodeList->addItem("New Compositor", compositor);
        m_nodeList->sort(0);
    }
    showCompositor(compositor);
}

void CompositorEditor::onCompositorSelected(gui::Listbox* list, int index) {
    if (!list || index < 0 || index >= static_cast<int>(list->getItemCount())) return;
    // Set before the call, so that showCompositor sees no change and does not select the row again
    // from inside its own selection event.
    m_currentCompositor = compositorOf(list->getItemData(static_cast<unsigned>(index)));
    showCompositor(m_currentCompositor);
}

void CompositorEditor::onGraphSelected(gui::Listbox* list, int index) {
    if (!list || index < 0 || index >= static_cast<int>(list->getItemCount())) return;
    const GraphInfo* held = graphInfoOf(list->getItemData(static_cast<unsigned>(index)));
    if (!held) return;
    // A copy, so the positions stay usable even if the row's data is replaced while the graph is
    // being shown.
    const GraphInfo info = *held;
    showGraphNodes(info);
    compile(info.graph);
}

// The graph

void CompositorEditor::showGraph(base::CompositorGraph* graph) {
    showGraphNodes(GraphInfo{graph, {}});
}

void CompositorEditor::showGraphNodes(const GraphInfo& info) {
    // A graph that is already current is not redrawn, which keeps the nodes where the user put
    // them. A null graph differs from a shown one, so it passes this test and empties the editor.
    if (!m_nodeEditor || m_currentGraph == info.graph) return;
    if (m_currentGraph) m_nodeEditor->clear();
    m_currentGraph = info.graph;
    if (!m_currentGraph) return;
    const base::CompositorGraph& graph = *m_currentGraph;
    for (uint64_t i = 0; i < graph.getCompositorCount(); ++i) {
        const int k = static_cast<int>(i);
        // The node takes the compositor's index in the graph, since the links below name their
        // ends by that index.
        CompositorNode* node = createNode(graph.getCompositor(i), k);
        if (!node) continue;
        // Nodes without a saved position are cascaded: the one with index 2 goes to 340, 160.
        if (i < info.positions.size())
            node->setPosition(info.positions[i]);
        else
            node->setPosition(140 * k + 60, 80 * k);
    }
    for (const base::CompositorGraph::Link& link : graph.getLinks()) {
        CompositorNode* r = findNodeByIndex(static_cast<int>(link.from));
        CompositorNode* s = findNodeByIndex(static_cast<int>(link.to));
        if (!r || !s) continue;
        // Known connector indexes are used as they are. If either is negative, the connectors are
        // worked out below.
        if (link.output >= 0 && link.input >= 0) {
            m_nodeEditor->connect(r, link.output, s, link.input);
            continue;
        }
        const base::Compositor* a = r->getCompositor();
        const base::Compositor* b = s->getCompositor();
        // With at most one connector on each side there is nothing to choose, so names are
        // ignored. Otherwise every output is joined to the input of the same name, and an output
        // without such a partner gets no link.
        if (a->getOutputCount() <= 1 && b->getInputCount() <= 1) {
            m_nodeEditor->connect(r, 0, s, 0);
        } else {
            for (int o = 0; o < a->getOutputCount(); ++o) {
                const int in = b->findInput(a->getOutputName(o));
                if (in >= 0) m_nodeEditor->connect(r, o, s, in);
            }
        }
    }
    // Saved positions win; the automatic layout is for graphs that come without them.
    if (info.positions.empty()) autoLayout();
}

CompositorNode* CompositorEditor::createNode(base::Compositor* compositor, int index) {
    gui::Root* root = m_window ? m_window->getRoot() : nullptr;
    if (!root || !m_nodeEditor || !compositor) return nullptr;
    CompositorNode* node = root->create<CompositorNode>("editornode");
    if (!node) return nullptr;
    m_nodeEditor->add(node);
    node->setCompositor(compositor, index);
    // The second argument is used for the output marker alone; other compositors get their name
    // from the node list.
    node->setCaption(displayName(compositor, "Output"));
    node->setTemplates(root->getTemplate("nodeinput"), root->getTemplate("nodeoutput"));
    node->eventPressed.bind([this](gui::Button* b) {
        CompositorNode* n = gui::Widget::cast<CompositorNode>(b);
        if (n && n->getCompositor() != base::Compositor::getOutput()) showCompositor(n->getCompositor());
    });
    // Connectors are added in the compositor's own order, so a connector index on the node is also
    // the index in the compositor. showGraphNodes relies on this when it connects by number.
    for (int i = 0; i < compositor->getInputCount(); ++i)
        node->addInput(compositor->getInputName(i), 0, true);
    for (int i = 0; i < compositor->getOutputCount(); ++i)
        node->addOutput(compositor->getOutputName(i), 0, false);
    return node;
}

// One compositor may stand in several nodes, so n tells how many matches to pass over: 0 gives the
// first and 1 the second. The count drops only on a match, because the tests before it cut the
// condition short for other nodes.
CompositorNode* CompositorEditor::findNodeByCompositor(const base::Compositor* compositor, int n) const {
    if (!m_nodeEditor) return nullptr;
    for (gui::Widget* w : *m_nodeEditor) {
        CompositorNode* node = w->cast<CompositorNode>();
        if (node && node->getCompositor() == compositor && n-- == 0) return node;
    }
    return nullptr;
}

CompositorNode* CompositorEditor::findNodeByIndex(int index) const {
    if (!m_nodeEditor) return nullptr;
    for (gui::Widget* w : *m_nodeEditor) {
        CompositorNode* node = w->cast<CompositorNode>();
        if (node && node->getIndex() == index) return node;
    }
    return nullptr;
}

// Places the nodes in columns by walking backwards from the output, one layer of incoming links at
// a time. Nodes that the output cannot reach are not arranged, but they take part in the final
// shift.
void CompositorEditor::autoLayout() {
    CompositorNode* out = findNodeByCompositor(base::Compositor::getOutput());
    if (!out) return;
    out->setPosition(0, 0);
    Rect bounds = out->getRect();
    std::vector<nodegraph::Node*> layer{out};
    int x = 0;
    // The limit ends the walk when links form a loop, where a layer would never become empty.
    for (int pass = 0; pass < 49 && !layer.empty(); ++pass) {
        std::vector<nodegraph::Node*> next;
        // A node that feeds several others is listed once for each link and placed again each
        // time. The last placement counts, so a node reached over paths of different length ends
        // in the column farthest from the output.
        for (nodegraph::Node* node : layer)
            for (nodegraph::Link* link : nodegraph::LinkRange(node, false)) next.push_back(link->from);
        x -= 200;
        int y = static_cast<int>(next.size() / 2) * 60;
        for (nodegraph::Node* node : next) {
            node->setPosition(x, y);
            bounds.include(node->getRect());
            y += 120;
        }
        layer = std::move(next);
    }
    // The columns grew towards negative x, so everything is moved until the corner of the bounds
    // is at zero. With two layers the left edge is -400 and the output ends at x 400.
    for (gui::Widget* w : *m_nodeEditor) w->setPosition(w->getPosition() - bounds.position());
}

void CompositorEditor::onZoom(gui::Widget* box, int delta) {
    gui::ScaleBox* scaleBox = gui::Widget::cast<gui::ScaleBox>(box);
    gui::Root* root = box ? box->getRoot() : nullptr;
    if (!scaleBox || !root || !m_nodeEditor) return;
    // Each step changes the scale by a tenth of its present value: a delta of 1 turns 2 into 2.2,
    // while -10 gives 0 and is refused below.
    const float scale = (1 + static_cast<float>(delta) * 0.1f) * scaleBox->getScale();
    if (!(scale > 0)) return; // a singular scale would lose the graph
    // The cursor is converted to local coordinates before and after the change, and the nodes are
    // moved by the difference, so that the point under the cursor stays there. If local x 100
    // becomes 50 at double scale, the nodes move by -50 and the one at 100 is again under the
    // cursor.
    const vec2 before = scaleBox->getTransform().toLocal(root->getMousePosition());
    scaleBox->setScale(scale);
    const vec2 after = scaleBox->getTransform().toLocal(root->getMousePosition());
    const Point move(static_cast<int>(after.x - before.x), static_cast<int>(after.y - before.y));
    for (gui::Widget* w : *m_nodeEditor) w->setPosition(w->getPosition() + move);
}

void CompositorEditor::onNodeListDrag(gui::Widget* list, const Point& position, int buttons) {
    if (!buttons || !list || !m_nodeList || !m_nodeEditor || m_nodeList->getSelectionCount() == 0 ||
        !m_currentGraph || !m_currentCompositor)
        return;
    // The position is relative to the list and the editor's rectangle is absolute, so the list's
    // own place is added first. No node is made until the cursor has reached the editor.
    if (!m_nodeEditor->getAbsoluteRect().contains(position + list->getAbsolutePosition())) return;
    // Leaves the new node as the only selected one when the drag starts.
    for (gui::Widget* w : *m_nodeEditor) w->setSelected(false);
    // Index 0 is provisional and may match another node's; buildGraph numbers all nodes afresh.
    CompositorNode* node = createNode(m_currentCompositor, 0);
    if (!node) return;
    node->setSelected(true);
    node->startDrag();
}

void CompositorEditor::onGraphChanged(nodegraph::NodeEditor*) {
    // Each change yields a new graph instead of altering the old one. Earlier graphs remain in
    // m_graphs, so pointers to them in rows or chains stay valid.
    base::CompositorGraph* graph = buildGraph();
    compile(graph);
    if (m_graphList && m_graphList->getSelectionCount() > 0) {
        GraphInfo info{graph, {}};
        // Positions are taken in the same child order in which buildGraph adds compositors, so
        // entry i belongs to compositor i when the row is shown again. This holds as long as the
        // editor's children are all compositor nodes.
        for (gui::Widget* w : *m_nodeEditor) info.positions.push_back(w->getPosition());
        m_graphList->setItemData(static_cast<unsigned>(m_graphList->getSelectedIndex(0)), info);
    }
    // The nodes on screen already show this graph, so it becomes current without a redraw.
    m_currentGraph = graph;
}

base::CompositorGraph* CompositorEditor::buildGraph() {
    base::CompositorGraph* graph = m_graphs.emplace_back(std::make_unique<base::CompositorGraph>()).get();
    if (!m_nodeEditor) return graph;
    std::vector<CompositorNode*> nodes;
    for (gui::Widget* w : *m_nodeEditor) {
        CompositorNode* node = w->cast<CompositorNode>();
        if (!node) continue;
        // All nodes are numbered before any link is written, because a link may lead to a node
        // that comes later in the child order.
        node->setIndex(static_cast<int>(nodes.size()));
        nodes.push_back(node);
        graph->addCompositor(node->getCompositor());
    }
    for (CompositorNode* node : nodes) {
        for (nodegraph::Link* link : nodegraph::LinkRange(node)) {
            const CompositorNode* to = gui::Widget::cast<CompositorNode>(link->to);
            if (!to) continue;
            graph->link(static_cast<uint64_t>(node->getIndex()), static_cast<uint64_t>(to->getIndex()),
                        node->getConnectorName(true, link->fromIndex),
                        to->getConnectorName(false, link->toIndex));
        }
    }
    return graph;
}

bool CompositorEditor::compile(base::CompositorGraph* graph) {
    SceneEditor* editor = getEditor();
    base::CompositorChain* running = editor ? editor->getCompiledCompositor() : nullptr;
    // The size used when no chain is running, or when the running one has no valid size.
    int width = 256, height = 256;
    if (running && running->getWidth() > 0 && running->getHeight() > 0) {
        width = running->getWidth();
        height = running->getHeight();
    }
    // Held by a unique pointer, so a failed compile discards the new chain and leaves the running
    // one in its slot.
    auto chain = std::make_unique<base::CompositorChain>(graph);
    base::print("[Compiling compositor graph: %s]\n", selectedGraphName());
    // The running chain lends its frame buffers once the new one plans well: it is replaced below.
    if (!graph || !chain->compile(width, height, running)) return false;
    base::print("Compiled succesfully\n");
    // This has to come before the slot is set, since the running chain is replaced there and may
    // not be usable afterwards.
    if (running) chain->copyCameras(*running);
    // Without a scene editor the compile is only a check: the result is still true, but the chain
    // is dropped on return.
    if (editor) {
        base::CompositorChain* made = chain.get();
        editor->setCompiledCompositor(made);
        // The slot took it; without a slot it is not kept and goes with `chain`.
        if (editor->getCompiledCompositor() == made) static_cast<void>(chain.release());
    }
    dumpGraph(graph);
    return true;
}

void CompositorEditor::dumpGraph(base::CompositorGraph* graph) {
    if (!graph) return;
    const char* graphName = "";
    // The name belongs to the row and not to the graph, so the row is found by comparing graph
    // pointers. A graph in no row is written with an empty name.
    if (m_graphList) {
        for (unsigned i = 0; i < m_graphList->getItemCount(); ++i) {
            const GraphInfo* info = graphInfoOf(m_graphList->getItemData(i));
            if (info && info->graph == graph) {
                graphName = m_graphList->getItemText(i) ? m_graphList->getItemText(i) : "";
                break;
            }
        }
    }
    base::CompositorNames names;
    names.bind([this](const base::Compositor* c) { return displayName(c, ""); });
    base::XMLDocument document;
    document = base::writeGraph(*graph, graphName, names);
    // The text comes as a C allocation that the caller owns, so it is released with free and not
    // with delete.
    const std::unique_ptr<char, decltype(&free)> text(document.toText(), &free);
    base::print("%s", text ? text.get() : "");
}

// Compositors are named by their row in the node list, so the search compares pointers. One that
// is in no row gives an empty string, never null, which makes the result fit for captions and
// printing.
const char* CompositorEditor::displayName(const base::Compositor* compositor, const char* fallback) const {
    if (compositor == base::Compositor::getOutput()) return fallback;
    if (m_nodeList) {
        for (unsigned i = 0; i < m_nodeList->getItemCount(); ++i) {
            if (compositorOf(m_nodeList->getItemData(i)) == compositor) {
                const char* text = m_nodeList->getItemText(i);
                return text ? text : "";
            }
        }
    }
    return "";
}

// Details

void CompositorEditor::showCompositor(base::Compositor* compositor) {
    if (compositor != m_currentCompositor) {
        // Updated before the row is selected: if that raises the selection event, the handler
        // calls back into this method, finds no change and does not select again.
        m_currentCompositor = compositor;
        if (m_nodeList) {
            for (unsigned i = 0; i < m_nodeList->getItemCount(); ++i) {
                if (compositorOf(m_nodeList->getItemData(i)) != compositor) continue;
                m_nodeList->select(i, true);
                m_nodeList->ensureItemVisible(static_cast<int>(i));
                break;
            }
        }
    }
    if (gui::Widget* details = find("details"))
        details->setVisible(compositor && compositor != base::Compositor::getOutput());
    // With null the old rows are left in place, as the panel holding them has just been hidden.
    if (!compositor) return;

    if (gui::Widget* inputs = find("inputs")) {
        inputs->clear();
        for (int i = 0; i < compositor->getInputCount(); ++i) addTextRow(inputs, compositor->getInputName(i));
    }
    if (gui::Widget* outputs = find("outputs")) {
        outputs->clear();
        for (int i = 0; i < compositor->getOutputCount(); ++i)
            addTextRow(outputs, compositor->getOutputName(i));
    }

    if (gui::Widget* buffers = find("buffers")) {
        clearRows(buffers);
        for (int i = 0; i < compositor->getBufferCount(); ++i) {
            const base::CompositorBuffer* b = compositor->getBuffer(i);
            gui::Widget* row = addBufferRow(buffers);
            if (!row) break;
            if (auto* name = row->getWidget<gui::Textbox>("name")) name->setText(b->name);
            // A width factor other than zero marks a size relative to the target. The two fields
            // then show the factors, such as 0.5, and otherwise the fixed width and height.
            const bool relative = b->widthFactor != 0;
            if (auto* box = row->getWidget<gui::Checkbox>("relative")) box->setChecked(relative);
            if (auto* w = row->getWidget<gui::SpinboxFloat>("width"))
                w->setValue(relative ? b->widthFactor : static_cast<float>(b->width), false);
            if (auto* h = row->getWidget<gui::SpinboxFloat>("height"))
                h->setValue(relative ? b->heightFactor : static_cast<float>(b->height), false);
            // Depth and colour formats share one kind of row; a depth format of 0 adds none.
            addFormatRow(row, b->depthFormat);
            for (int format : b->colourFormats) addFormatRow(row, format);
        }
    }

    if (gui::Widget* passes = find("passes")) {
        clearRows(passes);
        for (int i = 0; i < compositor->getPassCount(); ++i) {
            base::CompositorPass* pass = compositor->getPass(i);
            gui::Widget* row = nullptr;
            if (auto* clear = dynamic_cast<base::CompositorPassClear*>(pass)) {
                row = addRow("clearpass", passes);
                // The order matters, as entry k belongs to flag bit k. Flags of 3, the value the
                // new clear button uses, tick colour and depth but not stencil.
                const char* bits[] = {"colourbit", "depthbit", "stencilbit"};
                for (int k = 0; row && k < 3; ++k)
                    if (auto* box = row->getWidget<gui::Checkbox>(bits[k]))
                        box->setChecked(clear->getFlags() & (1u << k));
            } else if (dynamic_cast<base::CompositorPassQuad*>(pass)) {
                row = addRow("quadpass", passes);
            } else if (dynamic_cast<base::CompositorPassScene*>(pass)) {
                row = addRow("scenepass", passes);
                if (auto* camera = row ? row->getWidget<gui::Textbox>("camera") : nullptr)
                    camera->setText(pass->getCameraName() ? pass->getCameraName() : "");
            }
            // The row is null when its template is missing, and the target is then skipped.
            // Targets are stored per pass index in the compositor and not in the pass itself.
            if (auto* target = row ? row->getWidget<gui::Combobox>("target") : nullptr) {
                const char* name = compositor->getPassTarget(i);
                target->setText(name ? name : "");
            }
        }
    }
}

// Clones a named template into the container and returns the copy, which the container then owns.
// The result is null when the template or container is missing, so callers test it before use.
gui::Widget* CompositorEditor::addRow(const char* templateName, gui::Widget* container) {
    gui::Widget* source = find(templateName);
    if (!source || !container) return nullptr;
    gui::Widget* row = source->clone();
    if (!row) return nullptr;
    if (gui::Button* remove = row->getWidget<gui::Button>("remove")) {
        remove->eventPressed.bind([row](gui::Button*) { destroyRow(row); });
    }
    row->setVisible(true);
    // A row goes in front of the last child, the one clearRows keeps: with three children it is
    // inserted at index 2.
    const unsigned count = container->getChildCount();
    if (count == 0)
        container->add(row);
    else
        container->add(row, static_cast<int>(count) - 1);
    return row;
}

gui::Widget* CompositorEditor::addTextRow(gui::Widget* container, const char* text) {
    gui::Widget* row = addRow("textitem", container);
    if (auto* value = row ? row->getWidget<gui::Textbox>("value") : nullptr) value->setText(text ? text : "");
    return row;
}

gui::Widget* CompositorEditor::addBufferRow(gui::Widget* container) {
    return addRow("buffer", container);
}

gui::Widget* CompositorEditor::addFormatRow(gui::Widget* bufferRow, int value) {
    if (value == 0 || !bufferRow) return nullptr;
    // This looks inside the given row, so it finds the row's own list and not the panel of the
    // same name.
    gui::Widget* row = addRow("listitem", bufferRow->findWidget("buffers"));
    if (auto* combo = row ? row->getWidget<gui::Combobox>("value") : nullptr) {
        // All format boxes use the one list owned by the editor; a code that is not in it leaves
        // the box without a selection.
        combo->shareItems(m_formatItems.get());
        const int i = m_formatItems->findItemData(value);
        if (i >= 0) combo->select(i);
    }
    return row;
}

void CompositorEditor::clearRows(gui::Widget* container) {
    if (!container) return;
    // The last child is kept, so the one before it is removed each time: four children lose
    // indexes 2, 1 and 0. The loop ends because destroyRow takes the child out of the container.
    while (container->getChildCount() > 1) {
        destroyRow(container->getChild(container->getChildCount() - 2));
    }
}

void CompositorEditor::clearConnectors(bool outputs, gui::Widget* panel) {
    if (panel) panel->clear();
    if (!m_currentCompositor) return;
    if (outputs) {
        // The first connector is removed until none is left, which avoids indexes that shift
        // during the loop.
        while (m_currentCompositor->getOutputCount() > 0)
            m_currentCompositor->removeOutput(m_currentCompositor->getOutputName(0));
    } else {
        while (m_currentCompositor->getInputCount() > 0)
            m_currentCompositor->removeInput(m_currentCompositor->getInputName(0));
    }
}

void CompositorEditor::addConnectorRow(bool output, gui::Widget* panel) {
    const char* name = output ? "output" : "input";
    addTextRow(panel, name);
    // The output marker is shared by all graphs, so it gets no connectors from here.
    if (!m_currentCompositor || m_currentCompositor == base::Compositor::getOutput()) return;
    if (output)
        m_currentCompositor->addOutput(name, nullptr);
    else
        m_currentCompositor->addInput(name, nullptr);
}

gui::Widget* CompositorEditor::addPass(const char* templateName, base::CompositorPass* taken) {
    // Takes ownership at once, so the pass is deleted on return unless a compositor accepts it
    // below. A missing row template does not stop the pass from being added.
    std::unique_ptr<base::CompositorPass> pass(taken);
    gui::Widget* row = addRow(templateName, find("passes"));
    if (auto* target = row ? row->getWidget<gui::Combobox>("target") : nullptr)
        target->shareItems(m_targetItems.get());
    // The output marker takes no passes.
    if (m_currentCompositor && m_currentCompositor != base::Compositor::getOutput())
        m_currentCompositor->addPass("", pass.release());
    if (m_passTypes) m_passTypes->hide();
    return row;
}

} // namespace editor
