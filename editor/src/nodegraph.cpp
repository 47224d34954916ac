/*
 * Implements a graph editor in which nodes are buttons carrying input and output connectors, and
 * links between them are drawn as curves. The editor owns the links in m_links, while both end
 * nodes list them by bare pointer, so dropLink() has to take a link out of every list as it frees
 * it. Dragging starts in connectorDown(), which sets the editor's m_dragConnector; connectorMove()
 * tints a possible target and connectorUp() joins the two through connect(). deleteLink()
 * announces a removal, whereas dropLink() is silent and also serves the destructors.
 */
#include <editor/nodegraph.h>

#include <gui/label.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/skin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace nodegraph {

namespace {

// Takes a link out of a node's list by swapping with the last; nothing when absent.
void unlist(Node* node, std::vector<Link*>& list, Link* link) {
    (void)node;
    auto it = std::find(list.begin(), list.end(), link);
    if (it == list.end()) return;
    *it = list.back();
    // The order of the list changes, so a loop over it must not simply go on after a removal.
    list.pop_back();
}

// Inputs and outputs are numbered separately, so an index means something only together with its
// side.
bool onConnector(const Link* link, const Node* node, bool output, int index) {
    return output ? link->from == node && link->fromIndex == index
                  : link->to == node && link->toIndex == index;
}

// The path of child indices from an ancestor down to a widget, parts counted apart.
bool pathTo(const gui::Widget* ancestor, const gui::Widget* w, std::vector<std::pair<bool, int>>& path) {
    // Climbs from the widget and turns the steps round at the end. False when the widget is null
    // or the ancestor is not above it.
    path.clear();
    for (; w && w != ancestor; w = w->getParent(true))
        path.emplace_back(w->isTemplatePart(), w->isTemplatePart() ? w->getPartIndex() : w->getIndex());
    // For the second child of the ancestor's first part, the climb gives (child 1), (part 0), and
    // reversed it reads (part 0), (child 1), as follow() needs it.
    std::reverse(path.begin(), path.end());
    return w == ancestor;
}

gui::Widget* follow(gui::Widget* w, const std::vector<std::pair<bool, int>>& path) {
    for (const auto& [part, i] : path) {
        // Checked before the cast, which would turn a negative index into a huge unsigned one.
        if (!w || i < 0) return nullptr;
        w = part ? w->getPart(static_cast<unsigned>(i)) : w->getChild(static_cast<unsigned>(i));
    }
    return w;
}

} // namespace

// Link range

LinkRange::LinkRange(const Node* node, bool asSource, int index)
    : m_node(node), m_source(asSource), m_index(index) {}

// A link from the node to itself counts as outgoing only, so it never appears in a range over
// incoming links. An index of -1 takes in every connector on that side.
bool LinkRange::matches(const Link* link) const {
    if ((link->from == m_node) != m_source) return false;
    if (m_index == -1) return true;
    return (m_source ? link->fromIndex : link->toIndex) == m_index;
}

// Stops at the next match or at the list's size, which is the position end() holds. Positions are
// plain indices, so the node's links must not change while a range is walked.
void LinkRange::iterator::skip() {
    const auto& links = m_range->m_node->getLinks();
    while (m_i < links.size() && !m_range->matches(links[m_i])) ++m_i;
}

Link* LinkRange::iterator::operator*() const {
    return m_range->m_node->getLinks()[m_i];
}

LinkRange::iterator LinkRange::end() const {
    return iterator(this, m_node->getLinks().size());
}

// Node

Node::Node(const Rect& rect, gui::Skin* skin) : gui::Button(rect, skin, "") {
    setTangible(3);
}

Node::~Node() {
    // Links go with either end: the graph that owns each one drops it from both nodes.
    while (!m_links.empty()) {
        Link* link = m_links.back();
        if (link->graph) link->graph->dropLink(link);
        // Covers a link without a graph, which nothing else takes out, so that the loop ends. The
        // link may already be freed here, so its pointer is compared but not followed.
        if (!m_links.empty() && m_links.back() == link) m_links.pop_back();
    }
}

void Node::initialise(gui::Root* root, const gui::PropertyMap& properties) {
    gui::Button::initialise(root, properties);
    if (root) {
        if (properties.contains("input"))
            m_inputTemplate = root->getTemplate(properties.get("input", "").c_str());
        if (properties.contains("output"))
            m_outputTemplate = root->getTemplate(properties.get("output", "").c_str());
    }
    // The node itself holds the connectors unless the skin has a "_client1" part; "_in" and "_out"
    // are looked up only when that part exists, and each may replace the client for its own side.
    m_inputContainer = m_outputContainer = this;
    if (gui::Widget* client = findPart("_client1")) {
        m_inputContainer = m_outputContainer = client;
        if (gui::Widget* in = findPart("_in")) m_inputContainer = in;
        if (gui::Widget* out = findPart("_out")) m_outputContainer = out;
    }
}

// The base class copies the widgets, but the connector lists would still refer to this node's
// buttons. Each is therefore matched to the copy's button at the same path. Links are not carried
// over.
gui::Widget* Node::clone(const char* typeName) const {
    gui::Widget* w = gui::Button::clone(typeName);
    Node* copy = gui::Widget::cast<Node>(w);
    if (!copy) return w;
    copy->m_inputTemplate = m_inputTemplate;
    copy->m_outputTemplate = m_outputTemplate;
    std::vector<std::pair<bool, int>> path;
    for (bool output : {false, true}) {
        const auto& from = output ? m_outputs : m_inputs;
        auto& to = output ? copy->m_outputs : copy->m_inputs;
        to.clear();
        for (const Connector& c : from) {
            Connector d = c;
            d.widget =
                pathTo(this, c.widget, path) ? gui::Widget::cast<gui::Button>(follow(copy, path)) : nullptr;
            // The events must reach the copy, whose own lists connectorDown() and the other
            // handlers search.
            if (d.widget) copy->bindConnector(d.widget);
            // Added even when no button was found, so that connector indices agree with the
            // original node.
            to.push_back(d);
        }
    }
    return w;
}

// Affects connectors added from now on; those already present keep their buttons.
void Node::setTemplates(gui::Widget* input, gui::Widget* output) {
    m_inputTemplate = input;
    m_outputTemplate = output;
}

Connector* Node::addInput(const char* name, int type, bool single) {
    return addConnector(name, false, type, single);
}

Connector* Node::addOutput(const char* name, int type, bool single) {
    return addConnector(name, true, type, single);
}

void Node::bindConnector(gui::Widget* widget) {
    widget->eventMouseDown.bind(this, &Node::connectorDown);
    widget->eventMouseUp.bind(this, &Node::connectorUp);
    widget->eventMouseMove.bind(this, &Node::connectorMove);
}

// Clones the template of the given side, stacks it below the connectors already there and enlarges
// the node if needed. Returns null, with the node unchanged, when there is no template or it is
// not a button.
Connector* Node::addConnector(const char* name, bool output, int type, bool single) {
    gui::Widget* t = output ? m_outputTemplate : m_inputTemplate;
    if (!t) return nullptr;
    // Holds the clone until the container takes it over, so a template of the wrong kind is freed
    // on the early return.
    std::unique_ptr<gui::Widget> w(t->clone());
    gui::Button* button = gui::Widget::cast<gui::Button>(w.get());
    if (!button) return nullptr;
    std::vector<Connector>& list = output ? m_outputs : m_inputs;
    const int n = static_cast<int>(list.size());
    const int h = button->getSize().y;
    int x = 0;
    // When both sides share one container, outputs go to its right edge: with a client 120 wide
    // and a button 20 wide, x is 100. In separate containers both sides start at 0.
    if (output && m_inputContainer == m_outputContainer) x = getClient()->getSize().x - button->getSize().x;
    // The clone is to count as an ordinary child, not as part of the skin; pathTo() tells the two
    // apart as well.
    button->setTemplatePart(false);
    (output ? m_outputContainer : m_inputContainer)->add(w.release(), x, n * h);
    if (name) {
        button->setCaption(name);
        button->setName(name);
    }
    updateLayout();
    const int clientHeight = getClient()->getSize().y;
    // The node grows by just what is lacking: a fourth connector 20 high needs 80, so a client
    // height of 70 adds 10. updateLayout() runs before this so that the client height is current.
    if ((n + 1) * h > clientHeight) setSize(getSize().x, getSize().y + (n + 1) * h - clientHeight);
    bindConnector(button);
    Connector c;
    c.widget = button;
    // Two facts share a byte: type 3 on an output gives 7, on an input 6. The slot below packs the
    // index with the single flag in the same way, so type and index must each lie within 0 to 127.
    c.kind = static_cast<uint8_t>(type * 2 + (output ? 1 : 0));
    c.slot = static_cast<uint8_t>(n * 2 + (single ? 1 : 0));
    list.push_back(c);
    // Points into a vector, so it holds only until another connector is added on the same side.
    return &list.back();
}

// Any index out of range gives null, which the name, type and widget getters below turn into null
// or -1.
const Connector* Node::getConnector(bool output, int index) const {
    const auto& list = output ? m_outputs : m_inputs;
    return index >= 0 && index < static_cast<int>(list.size()) ? &list[static_cast<size_t>(index)] : nullptr;
}

const char* Node::getConnectorName(bool output, int index) const {
    const Connector* c = getConnector(output, index);
    return c && c->widget ? c->widget->getName() : nullptr;
}

int Node::getConnectorType(bool output, int index) const {
    const Connector* c = getConnector(output, index);
    return c ? c->getType() : -1;
}

gui::Button* Node::getConnectorWidget(bool output, int index) const {
    const Connector* c = getConnector(output, index);
    return c ? c->widget : nullptr;
}

Connector* Node::findConnector(const gui::Widget* widget) {
    if (!widget) return nullptr;
    for (Connector& c : m_inputs)
        if (c.widget == widget) return &c;
    for (Connector& c : m_outputs)
        if (c.widget == widget) return &c;
    return nullptr;
}

// Null unless the direct parent is a NodeEditor, so callers have to expect a node that stands
// outside one.
NodeEditor* Node::getEditor() const {
    return gui::Widget::cast<NodeEditor>(getParent(true));
}

int Node::disconnect(bool output, int index) {
    // Collected first, because removing a link changes m_links while it would be walked.
    std::vector<Link*> found;
    for (Link* link : m_links)
        if (onConnector(link, this, output, index)) found.push_back(link);
    NodeEditor* editor = getEditor();
    for (Link* link : found) {
        // Through the editor the removal is announced by eventLinkRemoved; without one the link
        // goes silently.
        if (editor)
            editor->deleteLink(link);
        else if (link->graph)
            link->graph->dropLink(link);
    }
    return static_cast<int>(found.size());
}

int Node::countLinks(bool output, int index) const {
    int n = 0;
    for (const Link* link : m_links)
        if (onConnector(link, this, output, index)) ++n;
    return n;
}

void Node::startDrag() {
    // The node is held by its centre: 100 by 40 gives a grab point of (50, 20), and with the mouse
    // at (300, 200) in the editor the node moves to (250, 180).
    m_grabPoint = Point(getSize().x / 2, getSize().y / 2);
    m_grabbing = true;
    NodeEditor* editor = getEditor();
    if (!editor || !root) return;
    const Point mouse = root->getMousePosition() - editor->getAbsolutePosition();
    setPosition(mouse.x - m_grabPoint.x, mouse.y - m_grabPoint.y);
    setHovered();
}

void Node::onMouseButton(const Point& position, int pressed, int released) {
    if (pressed == 1) {
        m_grabPoint = position;
        m_grabbing = true;
    }
    if (released) m_grabbing = false;
    NodeEditor* editor = getEditor();
    // Others are deselected only if this node was not selected and Shift is up. Pressing one node
    // of a selected group thus keeps the group together for dragging.
    if (editor && !isSelected() && !(root && (root->getModifiers() & gui::KEY_SHIFT))) {
        for (gui::Widget* w : *editor)
            if (w != this && w->cast<Node>()) w->setSelected(false);
    }
    setSelected(true);
    gui::Button::onMouseButton(position, pressed, released);
}

void Node::onMouseMove(const Point& from, const Point& to, int buttons) {
    if (buttons == 1 && m_grabbing) {
        if (NodeEditor* editor = getEditor()) {
            // Measured from the grab point and not from the last mouse position. The coordinates
            // are relative to the node, so once it has moved the mouse is over the grab point
            // again and no error builds up.
            const Point delta = to - m_grabPoint;
            for (gui::Widget* w : *editor)
                if (w->cast<Node>() && w->isSelected()) w->setPosition(w->getPosition() + delta);
        }
    }
    gui::Button::onMouseMove(from, to, buttons);
}

void Node::onKey(int key, uint16_t character, int modifiers) {
    NodeEditor* editor = getEditor();
    if (!root) return;
    // The base handler may lead to this node's deletion, so the watch is tested before any member
    // is used again. The editor was fetched earlier for the same comparison.
    gui::Root::Watch self(root, this);
    gui::Button::onKey(key, character, modifiers);
    // The editor may delete this node: nothing of it is touched after.
    if (self && editor && getEditor() == editor) editor->onKey(key, character, modifiers);
}

// Finds the connector of another node under the mouse. The position is relative to the widget, and
// adding the position of every widget up to the editor makes it relative to the editor.
Connector* Node::connectorAt(gui::Widget* widget, const Point& position) {
    NodeEditor* editor = getEditor();
    if (!editor) return nullptr;
    Point p = position;
    for (gui::Widget* w = widget; w && w != editor; w = w->getParent(true)) p += w->getPosition();
    gui::Widget* hit = editor->getWidget(p, gui::Widget::staticTypeHash(), false, false, true);
    if (!hit || hit == this) return nullptr;
    Node* node = nullptr;
    for (gui::Widget* w = hit->getParent(true); w && w != editor; w = w->getParent(true)) {
        if ((node = w->cast<Node>())) break;
    }
    // The node's own connectors are refused, so dragging cannot link a node to itself.
    if (!node || node == this) return nullptr;
    return node->findConnector(hit);
}

void Node::connectorDown(gui::Widget* widget, const Point&, int) {
    NodeEditor* editor = getEditor();
    Connector* c = findConnector(widget);
    if (!editor || !c) return;
    // Pressing a single connector that is in use picks up its link. If A's output feeds B's input,
    // pressing the input deletes the link and the drag goes on from A's output.
    if (c->isSingle()) {
        Link* last = nullptr;
        for (Link* link : m_links)
            if (onConnector(link, this, c->isOutput(), c->getIndex())) last = link;
        if (last) {
            Node* otherNode = c->isOutput() ? last->to : last->from;
            const int otherIndex = c->isOutput() ? last->toIndex : last->fromIndex;
            // Looked up before deleteLink() frees the link. The detour through the widget yields a
            // pointer that is not const.
            Connector* other =
                otherNode->findConnector(otherNode->getConnectorWidget(!c->isOutput(), otherIndex));
            editor->deleteLink(last);
            editor->m_dragConnector = other;
            if (other && other->widget) {
                // connectorUp() takes its source from the widget that gets the event, so hover and
                // focus move to the far connector along with the drag.
                other->widget->setHovered();
                other->widget->setFocus();
            }
            fire(editor->eventChanged, editor);
            return;
        }
    }
    editor->m_dragConnector = c;
}

void Node::connectorUp(gui::Widget* widget, const Point& position, int) {
    NodeEditor* editor = getEditor();
    if (!editor) return;
    // The drag ends here whether or not a link results, so this comes before the early returns.
    editor->m_dragConnector = nullptr;
    Connector* target = connectorAt(widget, position);
    Connector* source = findConnector(widget);
    if (!editor->canConnect(target, source)) return;
    Node* targetNode = nullptr;
    for (gui::Widget* w = target->widget->getParent(true); w && !targetNode; w = w->getParent(true))
        targetNode = w->cast<Node>();
    if (!targetNode) return;
    // A drag may start at either end; from here on the roles follow the connectors' direction and
    // not the mouse.
    Connector* out = source->isOutput() ? source : target;
    Connector* in = source->isOutput() ? target : source;
    Node* outNode = source->isOutput() ? this : targetNode;
    Node* inNode = source->isOutput() ? targetNode : this;
    if (!editor->connect(outNode, out->getIndex(), inNode, in->getIndex())) return;
    // Handlers of eventLinkAdded get a local copy, so they must not keep its address after the
    // call.
    Link added;
    added.from = outNode;
    added.to = inNode;
    added.fromIndex = static_cast<uint8_t>(out->getIndex());
    added.toIndex = static_cast<uint8_t>(in->getIndex());
    added.type = static_cast<uint8_t>(out->getType());
    // A handler may delete the editor, in which case the second event must not be fired.
    gui::Root::Watch alive(root, editor);
    fire(editor->eventLinkAdded, &added);
    if (alive) fire(editor->eventChanged, editor);
}

void Node::connectorMove(gui::Widget* widget, const Point& position, int) {
    NodeEditor* editor = getEditor();
    if (!editor) return;
    Connector* target = connectorAt(widget, position);
    if (!target || !target->widget) return;
    // White marks a target that would accept the link, grey one that would not.
    target->widget->setColour(editor->canConnect(target, findConnector(widget)) ? 0xFFFFFF : 0x606060, 1);
}

// Node editor

NodeEditor::NodeEditor(const Rect& rect, gui::Skin* skin) : gui::Widget(rect, skin) {}

NodeEditor::~NodeEditor() {
    m_dragConnector = nullptr;
    m_hoveredLink = nullptr;
    // The children must go while m_links still exists, because a dying node calls dropLink(). Left
    // to the base class destructor, this would come after the members are gone.
    clear();
    // Links of nodes that left this editor before it went.
    while (!m_links.empty()) dropLink(m_links.back().get());
}

// The rule has a direction, from output type a to input type b. Equal types fit without a rule; if
// the list for 2 holds 3, output 2 fits input 3, but not the reverse.
bool NodeEditor::areTypesCompatible(int a, int b) const {
    if (a == b) return true;
    if (a < 0 || a >= static_cast<int>(m_typeRules.size())) return false;
    const auto& list = m_typeRules[static_cast<size_t>(a)];
    return std::find(list.begin(), list.end(), b) != list.end();
}

// The arguments may come in either order, but one must be an output and the other an input. Null
// is refused, so callers can pass a failed lookup straight in.
bool NodeEditor::canConnect(const Connector* a, const Connector* b) const {
    if (!a || !b || a->isOutput() == b->isOutput()) return false;
    const Connector* out = a->isOutput() ? a : b;
    const Connector* in = a->isOutput() ? b : a;
    return areTypesCompatible(out->getType(), in->getType());
}

// Replaces any earlier list for this output type. The table grows to reach the index, and types
// skipped on the way get empty lists, which leaves them compatible with themselves alone.
void NodeEditor::setTypeRule(int outputType, const std::vector<int>& inputTypes) {
    if (outputType < 0) return;
    if (static_cast<size_t>(outputType) >= m_typeRules.size())
        m_typeRules.resize(static_cast<size_t>(outputType) + 1);
    m_typeRules[static_cast<size_t>(outputType)] = inputTypes;
}

bool NodeEditor::connect(Node* from, int i, Node* to, int j) {
    if (!from || !to) return false;
    if (i < 0 || i >= from->getConnectorCount(true) || j < 0 || j >= to->getConnectorCount(false))
        return false;
    const Connector& o = from->m_outputs[static_cast<size_t>(i)];
    const Connector& n = to->m_inputs[static_cast<size_t>(j)];
    if (!canConnect(&n, &o)) return false;
    // An existing link counts as success. The test comes before the single connectors are emptied,
    // or the same link would be removed and made anew.
    for (const Link* link : from->m_links)
        if (link->from == from && link->to == to && link->fromIndex == i && link->toIndex == j) return true;
    const uint8_t type = static_cast<uint8_t>(o.getType());
    // A single connector holds one link at most, so the old one makes way, and only after the
    // checks have passed.
    if (o.isSingle()) from->disconnect(true, i);
    if (n.isSingle()) to->disconnect(false, j);
    m_links.push_back(
        std::make_unique<Link>(Link{from, to, static_cast<uint8_t>(i), static_cast<uint8_t>(j), type, this}));
    Link* link = m_links.back().get();
    from->m_links.push_back(link);
    // A link from a node to itself is listed once, and the removal code likewise takes it out
    // once.
    if (to != from) to->m_links.push_back(link);
    return true;
}

void NodeEditor::disconnect(Node* from, int i, Node* to, int j) {
    if (!from) return;
    for (Link* link : from->m_links) {
        if (link->from == from && link->to == to && link->fromIndex == i && link->toIndex == j) {
            // Returning at once matters: the list being walked has just changed.
            deleteLink(link);
            return;
        }
    }
}

void NodeEditor::deleteLink(Link* link) {
    if (!link) return;
    unlist(link->from, link->from->m_links, link);
    if (link->to != link->from) unlist(link->to, link->to->m_links, link);
    if (m_hoveredLink == link) m_hoveredLink = nullptr;
    // Fired when neither node lists the link any more but before it is freed, so handlers may
    // still read its ends.
    fire(eventLinkRemoved, link);
    // The link belongs to the graph that created it, which need not be this editor if a node has
    // moved.
    if (link->graph) link->graph->dropLink(link);
}

void NodeEditor::dropLink(Link* link) {
    if (link->from) unlist(link->from, link->from->m_links, link);
    if (link->to && link->to != link->from) unlist(link->to, link->to->m_links, link);
    if (m_hoveredLink == link) m_hoveredLink = nullptr;
    for (size_t i = 0; i < m_links.size(); ++i) {
        if (m_links[i].get() != link) continue;
        // Assigning over the slot frees the link. If it is the last one, the move is onto itself,
        // which leaves a unique_ptr unchanged, and pop_back() frees it.
        m_links[i] = std::move(m_links.back());
        m_links.pop_back();
        return;
    }
}

void NodeEditor::removeAllLinks(Node* node) {
    // The loop takes the front link afresh each time, since deleteLink() shortens and reorders the
    // list.
    if (!node) return;
    while (!node->m_links.empty()) deleteLink(node->m_links.front());
}

void NodeEditor::forgetNode(const Node* node) {
    // m_dragConnector points into one of the node's vectors, so it is compared by address; left in
    // place, draw() would follow it after the node had gone.
    if (m_dragConnector) {
        for (bool output : {false, true})
            for (const Connector& c : output ? node->m_outputs : node->m_inputs)
                if (&c == m_dragConnector) m_dragConnector = nullptr;
    }
    if (m_hoveredLink && (m_hoveredLink->from == node || m_hoveredLink->to == node)) m_hoveredLink = nullptr;
}

int NodeEditor::clear() {
    // Both pointers lead into nodes or their links, so they are dropped before the children go.
    m_dragConnector = nullptr;
    m_hoveredLink = nullptr;
    return gui::Widget::clear();
}

bool NodeEditor::remove(gui::Widget* child) {
    // Done while the node is still intact, because forgetNode() walks its connector lists.
    if (const Node* node = gui::Widget::cast<Node>(child)) forgetNode(node);
    return gui::Widget::remove(child);
}

// Geometry

Point NodeEditor::connectorPoint(const Connector& c) const {
    // Outputs attach at the middle of the right edge, inputs at the left. A 20 by 10 output at
    // (100, 30) in a node at (200, 50) gives (320, 85) in the editor.
    if (!c.widget) return Point();
    Point p(c.isOutput() ? c.widget->getSize().x : 0, c.widget->getSize().y / 2);
    for (const gui::Widget* w = c.widget; w && w != this; w = w->getParent(true)) p += w->getPosition();
    return p;
}

void NodeEditor::controlPoints(const Point& p0, const Point& p3, Point out[4]) {
    out[0] = p0;
    out[1] = Point(p0.x + 60, p0.y);
    out[2] = Point(p3.x - 60, p3.y);
    out[3] = p3;
    const int a = std::abs(out[1].y - out[2].y);
    // Shortens the handles when the target is close or behind and nearly level, which would
    // otherwise make a loop. From (100, 100) to (120, 110), a is 10 and both inner points move by
    // 50 to x = 110. At a = 60 the shift reaches zero, so the shape does not jump.
    if (p3.x < out[1].x && a < 60) {
        out[1].x += a - 60;
        out[2].x += 60 - a;
    }
}

Point NodeEditor::curvePoint(const Point p[4], float t) {
    const float u = 1 - t;
    // The cubic Bezier weights, which add up to 1; at t = 0.5 they are 0.125, 0.375, 0.375 and
    // 0.125.
    const float w[4] = {u * u * u, 3 * t * u * u, 3 * t * t * u, t * t * t};
    float x = 0, y = 0;
    for (int i = 0; i < 4; ++i) {
        x += w[i] * static_cast<float>(p[i].x);
        y += w[i] * static_cast<float>(p[i].y);
    }
    return Point(static_cast<int>(x + 0.5f), static_cast<int>(y + 0.5f));
}

void NodeEditor::linkPoints(const Link* link, Point out[4]) const {
    // A connector that no longer exists leaves its end at the default point instead of failing.
    const Connector* o = link->from->getConnector(true, link->fromIndex);
    const Connector* i = link->to->getConnector(false, link->toIndex);
    controlPoints(o ? connectorPoint(*o) : Point(), i ? connectorPoint(*i) : Point(), out);
}

bool NodeEditor::linkHit(const Link* link, const Point& point, int tolerance) const {
    if (!link) return false;
    Point p[4];
    linkPoints(link, p);
    int x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    // A Bezier curve stays within the box around its four control points, so a point outside the
    // widened box can be dismissed without sampling.
    if (point.x < x0 - tolerance || point.x > x1 + tolerance || point.y < y0 - tolerance ||
        point.y > y1 + tolerance)
        return false;
    Point samples[64];
    for (int i = 0; i < 63; ++i) samples[i] = curvePoint(p, static_cast<float>(i) / 64.0f);
    // The loop stops at 62/64, so the end of the curve is set on its own.
    samples[63] = curvePoint(p, 1.0f);
    for (int i = 0; i + 1 < 64; ++i) {
        const Point a = samples[i], b = samples[i + 1];
        // Neighbouring samples can round to the same point, and the division by the squared length
        // below would then be by zero.
        if (a == b) continue;
        const double dx = b.x - a.x, dy = b.y - a.y;
        double s = ((point.x - a.x) * dx + (point.y - a.y) * dy) / (dx * dx + dy * dy);
        s = std::clamp(s, 0.0, 1.0);
        const int ex = static_cast<int>(a.x + dx * s - point.x);
        const int ey = static_cast<int>(a.y + dy * s - point.y);
        // The distance is the sum of both offsets and must stay below the tolerance: with 10, an
        // offset of (6, 3) hits and (5, 5) does not.
        if (std::abs(ex) + std::abs(ey) < tolerance) return true;
    }
    return false;
}

void NodeEditor::drawCurve(const Point p[4], int count, float width) {
    gui::Renderer* r = root ? root->getRenderer() : nullptr;
    // Fewer than two points make no line, and a count of 1 would divide by zero below.
    if (!r || count < 2) return;
    count = std::min(count, 128);
    Point points[128];
    for (int i = 0; i < count; ++i)
        points[i] =
            curvePoint(p, i == count - 1 ? 1.0f : static_cast<float>(i) / static_cast<float>(count - 1));
    r->drawLines(count, points, width, Point(), 0xFFFFFFFFu);
}

// Events and drawing

void NodeEditor::draw() {
    if (rect.width <= 0 || rect.height <= 0 || !isVisible()) return;
    drawSkin();
    gui::Renderer* r = root ? root->getRenderer() : nullptr;
    if (r) {
        // Connector points are relative to the editor, so its transform has to be set before the
        // curves are drawn.
        r->transform = transform;
        for (gui::Widget* w : *this) {
            Node* node = w->cast<Node>();
            if (!node) continue;
            for (Link* link : LinkRange(node)) {
                Point p[4];
                linkPoints(link, p);
                drawCurve(p, 32, link == m_hoveredLink ? 2.0f : 1.0f);
            }
        }
        if (m_dragConnector) {
            const Point c = connectorPoint(*m_dragConnector);
            const Point mouse = transform.toLocalPoint(root->getMousePosition());
            Point p[4];
            // controlPoints() bends the curve right from its first point and into its second from
            // the left, so the output end must come first. The mouse stands in for the missing
            // end.
            if (m_dragConnector->isOutput())
                controlPoints(c, mouse, p);
            else
                controlPoints(mouse, c, p);
            drawCurve(p, 32, 2.0f);
        }
    }
    // Drawn last, so that the nodes cover the curves.
    drawChildren();
}

void NodeEditor::onMouseButton(const Point& position, int pressed, int released) {
    gui::Root::Watch self(root, this);
    gui::Widget::onMouseButton(position, pressed, released);
    // The base handler may delete the editor. Without a root the watch has nothing to report, so
    // its result counts only when there is one.
    if (root && !self) return;
    if (pressed == 1) {
        for (gui::Widget* w : *this)
            if (w->cast<Node>()) w->setSelected(false);
    }
    if (pressed == 4 && m_hoveredLink) deleteLink(m_hoveredLink);
}

void NodeEditor::onMouseMove(const Point& from, const Point& to, int buttons) {
    gui::Widget::onMouseMove(from, to, buttons);
    if (buttons && hasFocus()) {
        const Point delta = to - from;
        // Dragging the background pans the view by moving every child, selected or not.
        for (gui::Widget* w : *this) w->setPosition(w->getPosition() + delta);
    }
    // Worked out anew on each move, and left empty while a button is held or a connector is
    // dragged.
    m_hoveredLink = nullptr;
    if (buttons || m_dragConnector) return;
    for (gui::Widget* w : *this) {
        Node* node = w->cast<Node>();
        if (!node) continue;
        for (Link* link : LinkRange(node)) {
            if (linkHit(link, to, 10)) {
                m_hoveredLink = link;
                // Leaves only the inner loop, so a hit on a later node's link replaces this one.
                break;
            }
        }
    }
}

void NodeEditor::onKey(int key, uint16_t, int) {
    if (key != DELETE_KEY) return;
    const unsigned before = getChildCount();
    // Collected first, because removing nodes changes the child list being walked.
    std::vector<Node*> selected;
    for (gui::Widget* w : *this)
        if (Node* node = w->cast<Node>(); node && node->isSelected()) selected.push_back(node);
    for (Node* node : selected) {
        // Without a handler every selected node may go; a handler can keep single nodes by
        // returning false.
        if (eventCanDelete && !eventCanDelete(node)) continue;
        // Goes through deleteLink(), so each removal is announced while the node is still in the
        // editor; the node's destructor would drop the links silently.
        removeAllLinks(node);
        if (remove(node)) {
            // After a successful remove() the node belongs to this function and is deleted at the
            // end of the block.
            const std::unique_ptr<Node> owned(node);
        }
    }
    if (getChildCount() != before) fire(eventChanged, this);
}

// Labels

void scaleLabelFonts(gui::Widget* widget, float factor) {
    if (!widget) return;
    for (int i = 0; i < widget->getPartCount(); ++i) {
        gui::Label* label = gui::Widget::cast<gui::Label>(widget->getPart(static_cast<unsigned>(i)));
        // Starts from the skin's font size and not the label's current one, so repeated calls do
        // not add up: 12 with a factor of 1.5 gives 18 every time. Fractions are cut off.
        if (label && label->getSkin())
            label->setFontSize(
                static_cast<int>(static_cast<float>(label->getSkin()->getFontSize()) * factor));
    }
}

} // namespace nodegraph
