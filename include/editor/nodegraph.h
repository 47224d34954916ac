#pragma once

// A widget that shows a graph: nodes (buttons) with input and output connectors, and links
// between them drawn as curves. Connector types and a table of extra compatible types decide
// which links may be made; the owner hears of changes through delegates. The widget knows
// nothing of what the graph means. Main thread only.

#include <base/delegate.h>
#include <base/vec.h>

#include <gui/button.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace gui {
class Root;
}

namespace nodegraph {

class Node;
class NodeEditor;

struct Connector {
    gui::Button* widget = nullptr; // not owned: a child of the node
    uint8_t kind = 0;              // bit 0 output; bits 1-7 type
    uint8_t slot = 0;              // bit 0 single; bits 1-7 index
    bool isOutput() const { return kind & 1; }
    int getType() const { return kind >> 1; }
    bool isSingle() const { return slot & 1; }
    int getIndex() const { return slot >> 1; }
};

struct Link {
    Node* from = nullptr;
    Node* to = nullptr;
    uint8_t fromIndex = 0;
    uint8_t toIndex = 0;
    uint8_t type = 0;
    NodeEditor* graph = nullptr; // the editor that made the link, which owns it
};

// The links of a node on one side, optionally of one connector.
class LinkRange {
public:
    LinkRange(const Node* node, bool asSource = true, int index = -1);
    class iterator {
    public:
        iterator(const LinkRange* range, size_t i) : m_range(range), m_i(i) { skip(); }
        Link* operator*() const;
        iterator& operator++() {
            ++m_i;
            skip();
            return *this;
        }
        bool operator!=(const iterator& o) const { return m_i != o.m_i; }

    private:
        void skip();
        const LinkRange* m_range;
        size_t m_i;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const;

private:
    bool matches(const Link* link) const;
    const Node* m_node;
    bool m_source;
    int m_index;
};

class Node : public gui::Button {
    GUI_WIDGET_TYPE(Node, gui::Button)
public:
    Node(const Rect& rect, gui::Skin* skin);
    ~Node() override;

    void initialise(gui::Root* root, const gui::PropertyMap& properties) override;
    gui::Widget* clone(const char* typeName = nullptr) const override;
    void onMouseButton(const Point& position, int pressed, int released) override;
    void onMouseMove(const Point& from, const Point& to, int buttons) override;
    void onKey(int key, uint16_t character, int modifiers) override;

    void setTemplates(gui::Widget* input, gui::Widget* output);
    // Null without a template for that side.
    Connector* addInput(const char* name, int type, bool single);
    Connector* addOutput(const char* name, int type, bool single);
    const char* getConnectorName(bool output, int index) const;
    int getConnectorType(bool output, int index) const;
    gui::Button* getConnectorWidget(bool output, int index) const;
    Connector* findConnector(const gui::Widget* widget);
    const Connector* getConnector(bool output, int index) const;
    int getConnectorCount(bool output) const {
        return static_cast<int>(output ? m_outputs.size() : m_inputs.size());
    }
    NodeEditor* getEditor() const;
    // Deletes every link on the connector; returns how many.
    int disconnect(bool output, int index);
    int countLinks(bool output, int index) const;
    const std::vector<Link*>& getLinks() const { return m_links; }
    // Centres the node under the pointer and drags it until the next release.
    void startDrag();
    bool isGrabbed() const { return m_grabbing; }

private:
    friend class NodeEditor;
    Connector* addConnector(const char* name, bool output, int type, bool single);
    void connectorDown(gui::Widget* widget, const Point& position, int button);
    void connectorUp(gui::Widget* widget, const Point& position, int button);
    void connectorMove(gui::Widget* widget, const Point& position, int buttons);
    // The connector under a point of a connector widget, on another node.
    Connector* connectorAt(gui::Widget* widget, const Point& position);
    void bindConnector(gui::Widget* widget);

    Point m_grabPoint;
    bool m_grabbing = false;
    std::vector<Connector> m_inputs;
    std::vector<Connector> m_outputs;
    std::vector<Link*> m_links;              // not owned (the graph's), shared with the other end
    gui::Widget* m_inputTemplate = nullptr;  // not owned
    gui::Widget* m_outputTemplate = nullptr; // not owned
    gui::Widget* m_inputContainer = this;    // not owned
    gui::Widget* m_outputContainer = this;   // not owned
};

class NodeEditor : public gui::Widget {
    GUI_WIDGET_TYPE(NodeEditor, gui::Widget)
public:
    static constexpr int DELETE_KEY = 77;

    NodeEditor(const Rect& rect, gui::Skin* skin);
    ~NodeEditor() override;

    Delegate<bool(Node*)> eventCanDelete;
    Delegate<void(NodeEditor*)> eventChanged;
    Delegate<void(Link*)> eventLinkAdded;
    Delegate<void(Link*)> eventLinkRemoved;

    bool connect(Node* from, int output, Node* to, int input);
    void disconnect(Node* from, int output, Node* to, int input);
    void deleteLink(Link* link);
    void removeAllLinks(Node* node);
    bool areTypesCompatible(int outputType, int inputType) const;
    bool canConnect(const Connector* a, const Connector* b) const;
    void setTypeRule(int outputType, const std::vector<int>& inputTypes);

    void draw() override;
    void onMouseButton(const Point& position, int pressed, int released) override;
    void onMouseMove(const Point& from, const Point& to, int buttons) override;
    void onKey(int key, uint16_t character, int modifiers) override;
    // Both drop the drag and hover state that points into the nodes.
    int clear() override;
    bool remove(gui::Widget* child) override;

    Link* getHoveredLink() const { return m_hoveredLink; }
    const Connector* getDragConnector() const { return m_dragConnector; }

    // Where a link meets a connector, in the editor's space.
    Point connectorPoint(const Connector& connector) const;
    // The four control points of a curve from an output's point p0 to an input's point p3.
    static void controlPoints(const Point& p0, const Point& p3, Point out[4]);
    static Point curvePoint(const Point p[4], float t);
    bool linkHit(const Link* link, const Point& point, int tolerance) const;
    void linkPoints(const Link* link, Point out[4]) const;

private:
    friend class Node;
    void drawCurve(const Point p[4], int count, float width);
    void forgetNode(const Node* node);
    // Takes a link of this graph out of its nodes and destroys it, firing nothing.
    void dropLink(Link* link);

    Connector* m_dragConnector = nullptr; // not owned
    Link* m_hoveredLink = nullptr;        // not owned
    std::vector<std::vector<int>> m_typeRules;
    std::vector<std::unique_ptr<Link>> m_links; // every link made here; the nodes list them
};

// Sets each label part's font size to its skin's size times the factor.
void scaleLabelFonts(gui::Widget* widget, float factor);

} // namespace nodegraph
