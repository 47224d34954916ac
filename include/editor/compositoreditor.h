#pragma once

// The editor window of the render pipeline: the compositor graphs and compositors of the
// resources in two lists, the chosen graph as nodes and links on a node editor inside a
// zoomable box, and the inputs, outputs, buffers and passes of the chosen compositor. Each
// change of the graph rebuilds it, compiles it into the chain the game draws with and prints
// it as resource XML.

#include <editor/editorcomponent.h>
#include <editor/nodegraph.h>

#include <base/vec.h>

#include <gui/any.h>

#include <memory>
#include <vector>

namespace base {
class Compositor;
class CompositorGraph;
class CompositorPass;
} // namespace base

namespace gui {
class Button;
class ItemList;
class Listbox;
class Popup;
class Widget;
} // namespace gui

namespace editor {

// A node that stands for one compositor of the graph.
class CompositorNode : public nodegraph::Node {
    GUI_WIDGET_TYPE(CompositorNode, nodegraph::Node)
public:
    CompositorNode(const Rect& rect, gui::Skin* skin) : nodegraph::Node(rect, skin) {}
    void setCompositor(base::Compositor* compositor, int index) {
        m_compositor = compositor;
        m_index = index;
    }
    void setIndex(int index) { m_index = index; }
    base::Compositor* getCompositor() const { return m_compositor; }
    int getIndex() const { return m_index; }

private:
    base::Compositor* m_compositor = nullptr; // not owned
    int m_index = 0;
};

class CompositorEditor : public EditorComponent {
public:
    struct GraphInfo {
        base::CompositorGraph* graph = nullptr; // not owned
        std::vector<Point> positions;           // per compositor index; empty when none stored
        bool operator==(const GraphInfo& o) const { return graph == o.graph; }
    };

    explicit CompositorEditor(gui::Widget* window);
    ~CompositorEditor() override;

    void setVisible(bool visible) override;
    bool isVisible() const override;

    void refreshLists();
    void showGraph(base::CompositorGraph* graph);
    void showGraphNodes(const GraphInfo& info);
    void autoLayout();
    CompositorNode* createNode(base::Compositor* compositor, int index);
    // The n-th node (from 0) of that compositor, in child order.
    CompositorNode* findNodeByCompositor(const base::Compositor* compositor, int n = 0) const;
    CompositorNode* findNodeByIndex(int index) const;
    // A new graph of the nodes and links shown, kept as long as this editor.
    base::CompositorGraph* buildGraph();
    // Compiles a chain at the running chain's size and installs it; false leaves the game's.
    bool compile(base::CompositorGraph* graph);
    void dumpGraph(base::CompositorGraph* graph);
    void showCompositor(base::Compositor* compositor);
    const char* displayName(const base::Compositor* compositor, const char* fallback) const;

    gui::Widget* addRow(const char* templateName, gui::Widget* container);
    gui::Widget* addTextRow(gui::Widget* container, const char* text);
    gui::Widget* addBufferRow(gui::Widget* container);
    // A format row in a buffer row's format list; nothing for 0.
    gui::Widget* addFormatRow(gui::Widget* bufferRow, int value);
    void clearRows(gui::Widget* container);
    void clearConnectors(bool outputs, gui::Widget* panel);
    // Takes the pass: it goes to the chosen compositor, or is destroyed without one (or for
    // the output marker, which takes no passes).
    gui::Widget* addPass(const char* templateName, base::CompositorPass* pass);

    // Event handlers.
    void onNewGraph(gui::Button* button);
    void onNewCompositor(gui::Button* button);
    void onCompositorSelected(gui::Listbox* list, int index);
    void onGraphSelected(gui::Listbox* list, int index);
    void onNodeListDrag(gui::Widget* list, const Point& position, int buttons);
    void onGraphChanged(nodegraph::NodeEditor* editor);
    void onZoom(gui::Widget* box, int delta);

    gui::Widget* getWindow() const { return m_window; }
    nodegraph::NodeEditor* getNodeEditor() const { return m_nodeEditor; }
    gui::Listbox* getGraphList() const { return m_graphList; }
    gui::Listbox* getNodeList() const { return m_nodeList; }
    base::CompositorGraph* getCurrentGraph() const { return m_currentGraph; }
    base::Compositor* getCurrentCompositor() const { return m_currentCompositor; }
    gui::ItemList* getFormatItems() const { return m_formatItems.get(); }

private:
    // The text of the first selected graph item, "" when none.
    const char* selectedGraphName() const;
    gui::Widget* find(const char* name) const;
    void addConnectorRow(bool output, gui::Widget* panel);

    gui::Widget* m_window = nullptr; // not owned
    base::CompositorGraph* m_currentGraph = nullptr;
    base::Compositor* m_currentCompositor = nullptr;
    gui::Listbox* m_graphList = nullptr;
    gui::Listbox* m_nodeList = nullptr;
    nodegraph::NodeEditor* m_nodeEditor = nullptr; // not owned: a child of "graph"
    gui::Widget* m_graphBox = nullptr;
    gui::Popup* m_passTypes = nullptr;
    std::unique_ptr<gui::ItemList> m_targetItems;
    std::unique_ptr<gui::ItemList> m_formatItems;
    gui::Widget* m_scenePassTemplate = nullptr;
    gui::Widget* m_clearPassTemplate = nullptr;
    gui::Widget* m_quadPassTemplate = nullptr;
    gui::Widget* m_copyPassTemplate = nullptr;
    gui::Widget* m_bufferTemplate = nullptr;
    // The graphs and compositors made here, which the lists and the chains compiled from them
    // point at. The state releases its editor before its scene component (update order), and
    // a chain's teardown does not read its graph.
    std::vector<std::unique_ptr<base::CompositorGraph>> m_graphs;
    std::vector<std::unique_ptr<base::Compositor>> m_compositors;
};

} // namespace editor
