/*
 * Shows the scene as a tree of rows, narrows it by a text filter, and edits the selected entry
 * through a details panel and a gizmo drawn in the scene. refresh() rebuilds the rows from the
 * scene root, and a selection runs through onSelectionChanged(), which fills the panel and places
 * the gizmo. update() then copies the transform from node to gizmo while idle, and from gizmo to
 * node during a drag. Rows and selection hold bare pointers into the scene, so a listener child of
 * the root reports the scene's end and sceneDestroyed() drops them.
 */
#include <editor/gizmo.h>
#include <editor/layoutproperties.h>
#include <editor/layoutviewer.h>
#include <editor/sceneeditor.h>

#include <base/drawable.h>
#include <base/input.h>
#include <base/scene.h>

#include <gui/button.h>
#include <gui/icon.h>
#include <gui/label.h>
#include <gui/root.h>
#include <gui/scrollbar.h>
#include <gui/textbox.h>
#include <gui/treeview.h>
#include <gui/window.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace editor {

// The sentinel child of the scene root: its destruction is the scene's.
class LayoutViewer::Listener : public base::SceneNode {
public:
    explicit Listener(LayoutViewer* viewer) : SceneNode("Listener"), m_viewer(viewer) {}
    // A parent that is still there (the listener deleted on its own) gives the gizmo back;
    // a parent deleting its children is going itself and is not touched.
    ~Listener() override {
        // Null after forget(): the viewer is then going first and must not be called.
        if (!m_viewer) return;
        if (getParent() && m_viewer->m_gizmo) getParent()->removeDrawable(m_viewer->m_gizmo.get());
        m_viewer->sceneDestroyed();
    }
    void forget() { m_viewer = nullptr; }

private:
    LayoutViewer* m_viewer; // not owned
};

namespace {

// The node or drawable a row shows.
const void* rowKey(const gui::TreeNode* row) {
    // The bare address serves as the row's identity across rebuilds, whichever of the two pointer
    // types it came from.
    const gui::Any& v = row->getValue(0);
    if (base::SceneNode* const* n = v.get<base::SceneNode*>()) return *n;
    if (base::Drawable* const* d = v.get<base::Drawable*>()) return *d;
    return nullptr;
}

// Depth first, the row itself first.
gui::TreeNode* findRow(gui::TreeNode* row, const void* key) {
    // Rows without a value also have a null key, so a null key would match the first of them.
    if (!row || !key) return nullptr;
    if (rowKey(row) == key) return row;
    for (int i = 0; i < row->getChildCount(); ++i)
        if (gui::TreeNode* found = findRow(row->getChild(i), key)) return found;
    return nullptr;
}

void forEachRow(gui::TreeNode* row, const std::function<void(gui::TreeNode*)>& f) {
    f(row);
    for (int i = 0; i < row->getChildCount(); ++i) forEachRow(row->getChild(i), f);
}

// A case-sensitive substring test; a null text matches nothing.
bool contains(const char* text, const char* filter) {
    return text && strstr(text, filter) != nullptr;
}

} // namespace

// A drawable's row does not store its node: the node and its type are read from the parent row.
// For a node's row the drawable fields keep their defaults, and for a null row every field does.
TreeItemInfo::TreeItemInfo(const gui::TreeNode* row) {
    if (!row) return;
    const gui::Any& v = row->getValue(0);
    const gui::TreeNode* nodeRow = row;
    if (base::Drawable* const* d = v.get<base::Drawable*>()) {
        drawable = *d;
        drawableType = row->getValue(1).get<DrawableType*>(nullptr);
        nodeRow = row->getParent();
    }
    if (!nodeRow) return;
    node = nodeRow->getValue(0).get<base::SceneNode*>(nullptr);
    nodeType = nodeRow->getValue(1).get<SceneNodeType*>(nullptr);
}

// The child widgets are looked up by name and may be missing, so their uses are guarded. The
// window itself is used unguarded and must not be null.
LayoutViewer::LayoutViewer(gui::Widget* window) : m_window(window) {
    if (gui::Window* w = gui::Widget::cast<gui::Window>(window))
        w->eventClosed.bind([this](gui::Window* x) { onWindowClosed(x); });
    m_filter = window->getWidget<gui::Textbox>("filter");
    m_clearFilter = window->getWidget<gui::Button>("clearfilter");
    m_details = window->getWidget<gui::Widget>("details");
    m_gizmoPanel = window->getWidget<gui::Widget>("gizmo");
    m_tree = window->getWidget<gui::TreeView>("tree");

    if (m_tree) {
        m_tree->eventItemChanged.bind(
            [this](gui::TreeView* t, gui::TreeNode* row, gui::Widget* w) { onRowWidgetChanged(t, row, w); });
        m_tree->eventSelect.bind(
            [this](gui::TreeView* t, gui::TreeNode* row) { onSelectionChanged(t, row); });
        m_tree->itemUpdater.bind([this](gui::TreeNode* row, gui::Widget* w) { fillRow(row, w); });
    }
    if (m_filter) m_filter->eventChanged.bind([this](gui::Textbox*, const char*) { refresh(); });
    if (m_clearFilter) {
        m_clearFilter->eventPressed.bind([this](gui::Button*) {
            // With the text empty, refresh() restores the expansion and scroll position it stored
            // when filtering began.
            if (m_filter) m_filter->setText(nullptr);
            refresh();
        });
    }
    if (m_gizmoPanel) {
        // The position in these lists is the number passed on (rotate is 1, local is 2), so the
        // order must match the name lists in setGizmoMode() and setGizmoSpace().
        const char* const modes[] = {"move", "rotate", "scale"};
        const char* const spaces[] = {"global", "parent", "local"};
        for (int i = 0; i < 3; ++i) {
            if (gui::Button* b = m_gizmoPanel->getWidget<gui::Button>(modes[i]))
                b->eventPressed.bind([this, i](gui::Button*) { setGizmoMode(i); });
            if (gui::Button* b = m_gizmoPanel->getWidget<gui::Button>(spaces[i]))
                b->eventPressed.bind([this, i](gui::Button*) { setGizmoSpace(i); });
        }
    }
    resetDetails();
    registerBuiltinTypes();
}

LayoutViewer::~LayoutViewer() {
    // Done first, while the scene root can still be reached to take the gizmo off its list.
    removeGizmo();
    if (m_listener) {
        // The scene root gives it back; its destructor would call back into a viewer half gone.
        m_listener->forget();
        m_listener->removeFromParent();
        const std::unique_ptr<Listener> owned(std::exchange(m_listener, nullptr));
    }
}

base::SceneNode* LayoutViewer::sceneRoot() const {
    return getEditor() ? getEditor()->getSceneRoot() : nullptr;
}

// The gizmo panel is reused for every selection, so it is taken out before clear() empties the
// details widget and is added again afterwards.
void LayoutViewer::resetDetails() {
    if (!m_details) return;
    if (m_gizmoPanel) m_gizmoPanel->removeFromParent();
    m_details->clear();
    if (m_gizmoPanel) {
        m_details->add(m_gizmoPanel);
        m_gizmoPanel->setVisible(false);
    }
}

// The gizmo hangs on the scene root like an ordinary drawable and would otherwise get a row. The
// null test keeps a null drawable from matching while there is no gizmo.
bool LayoutViewer::isEditorDrawable(const base::Drawable* d) const {
    return d && d == m_gizmo.get();
}

// Component

void LayoutViewer::setVisible(bool visible) {
    // Hiding takes the same path as closing the window, so the selection and the gizmo do not
    // outlast the view.
    m_window->setVisible(visible);
    if (visible)
        refresh();
    else
        onWindowClosed(nullptr);
}

bool LayoutViewer::isVisible() const {
    return m_window->isVisible();
}

void LayoutViewer::shown() {
    // Selecting the node again rebuilds the panel and the gizmo; editorClosed() removed the gizmo
    // but kept the selection.
    if (m_selectedNode) selectNode(m_selectedNode);
}

void LayoutViewer::editorClosed() {
    removeGizmo();
}

void LayoutViewer::onWindowClosed(gui::Window*) {
    onSelectionChanged(m_tree, nullptr);
}

// Tree

void LayoutViewer::refresh() {
    base::SceneNode* root = sceneRoot();
    if (!root || !m_tree) return;
    if (!m_listener) {
        // Made on the first refresh that finds a scene, and again for a new scene, since
        // sceneDestroyed() clears the pointer. As a child of the root it is destroyed along with
        // it.
        m_listener = new Listener(this);
        root->addChild(m_listener);
    }
    gui::TreeNode* top = m_tree->getRootNode();
    std::set<const void*> collapsed;
    // The row objects do not survive the rebuild, so their state is kept by scene address.
    // Recording the collapsed rows rather than the expanded ones lets a node seen for the first
    // time open expanded.
    forEachRow(top, [&](gui::TreeNode* row) {
        if (row->getChildCount() && !row->isExpanded()) collapsed.insert(rowKey(row));
    });
    const gui::TreeNode* selected = m_tree->getSelectedNode();
    const void* remembered = selected ? rowKey(selected) : nullptr;
    const char* filter = m_filter ? m_filter->getText() : nullptr;
    const bool filtering = filter && filter[0];
    gui::Scrollbar* scroll = m_tree->getScrollbar();

    // The unfiltered view is kept while a filter holds and given back when it is emptied,
    // so that rows stand where they stood before.
    std::optional<int> scrollBack;
    // Typing "a" and then "ab" stores the view at "a" and leaves it alone at "ab", because
    // m_unfiltered is already set; emptying the box restores it.
    if (filtering && !m_unfiltered) {
        m_unfiltered = UnfilteredView{collapsed, scroll ? scroll->getValue() : 0};
    } else if (!filtering && m_unfiltered) {
        collapsed = std::move(m_unfiltered->collapsed);
        scrollBack = m_unfiltered->scroll;
        m_unfiltered.reset();
    }

    top->clear();
    // The top row stands for the scene root itself, which is not tested against the filter and so
    // stays when nothing matches.
    buildTree(top, root, filter);
    top->expand(true);
    forEachRow(top, [&](gui::TreeNode* row) {
        if (row->getChildCount() && !collapsed.count(rowKey(row))) row->expand(true);
    });
    if (scrollBack && scroll) {
        m_tree->rebuild(); // the scroll range of the whole tree again
        scroll->setValue(*scrollBack);
    }
    if (remembered) {
        // An entry that was deleted or that the filter hides has no row any more, and nothing is
        // selected here.
        if (gui::TreeNode* row = findRow(top, remembered)) {
            m_tree->ensureVisible(row);
            row->select();
        }
    }
    if (m_clearFilter) m_clearFilter->setEnabled(m_filter && m_filter->getText() && m_filter->getText()[0]);
    // Taken after the listener was added, so it is included in the count that update() compares.
    // Only direct children of the root count; a change deeper down needs its own call to
    // refresh().
    m_lastChildCount = static_cast<unsigned>(root->getChildCount());
}

// Fills a row and recurses. Value 0 is the node or drawable and value 1 its type, which rowKey(),
// TreeItemInfo and fillRow() rely on. A node without a known type lists everything below it.
// Drawables come before child nodes, and selectNode() depends on that order.
void LayoutViewer::buildTree(gui::TreeNode* row, base::SceneNode* node, const char* filter) {
    SceneNodeType* type = findNodeType(node);
    row->setValue(0, gui::Any(node));
    row->setValue(1, gui::Any(type));
    // When a drawable is selected too, its own row further down takes the selection instead.
    if (node == m_selectedNode && !m_selectedDrawable) row->select();
    if (!type || type->listDrawables()) {
        for (base::Drawable* d : node->getDrawables()) {
            if (isEditorDrawable(d) || !drawableMatches(d, filter)) continue;
            gui::TreeNode* child = row->add(new gui::TreeNode());
            child->setValue(0, gui::Any(d));
            child->setValue(1, gui::Any(findDrawableType(d)));
            if (d == m_selectedDrawable) child->select();
        }
    }
    if (!type || type->listChildren()) {
        for (base::SceneNode* c : node->getChildren()) {
            if (c == m_listener || !nodeMatches(c, filter)) continue;
            buildTree(row->add(new gui::TreeNode()), c, filter);
        }
    }
}

// A node also matches through a listed drawable or descendant, so the path down to a hit stays
// visible. With the filter "wheel", car > axle > wheel keeps three rows; with "car" only the car
// stays, because buildTree() tests its children on their own.
bool LayoutViewer::nodeMatches(base::SceneNode* node, const char* filter) const {
    if (!filter || !filter[0]) return true;
    SceneNodeType* type = findNodeType(node);
    if (!type) return false;
    const char* name = nullptr;
    int icon = 0;
    bool visible = true;
    type->describe(node, name, icon, visible);
    if (contains(name, filter)) return true;
    if (type->listDrawables())
        for (base::Drawable* d : node->getDrawables())
            if (!isEditorDrawable(d) && drawableMatches(d, filter)) return true;
    // Children that buildTree() would not list must not keep their parent in the tree.
    if (!type->listChildren()) return false;
    for (base::SceneNode* c : node->getChildren())
        if (c != m_listener && nodeMatches(c, filter)) return true;
    return false;
}

bool LayoutViewer::drawableMatches(base::Drawable* drawable, const char* filter) {
    if (!filter || !filter[0]) return true;
    DrawableType* type = findDrawableType(drawable);
    if (!type) return false;
    const char* name = nullptr;
    int icon = 0;
    bool visible = true;
    type->describe(drawable, name, icon, visible);
    return contains(name, filter);
}

// The row widget is addressed by position: 0 is the icon, 1 the label, 2 the checkbox. "ERROR"
// stays as the caption when the row has no type to describe it.
void LayoutViewer::fillRow(gui::TreeNode* row, gui::Widget* widget) {
    if (!row || !widget) return;
    const char* name = "ERROR";
    int icon = 0;
    bool visible = true;
    const gui::Any& v = row->getValue(0);
    const bool isNode = v.is<base::SceneNode*>();
    if (isNode) {
        if (SceneNodeType* type = row->getValue(1).get<SceneNodeType*>(nullptr)) {
            type->describe(*v.get<base::SceneNode*>(), name, icon, visible);
            if (!name || !name[0]) name = "Scene Node";
        }
    } else {
        icon = 1;
        base::Drawable* const* d = v.get<base::Drawable*>();
        if (DrawableType* type = row->getValue(1).get<DrawableType*>(nullptr); type && d)
            type->describe(*d, name, icon, visible);
    }
    if (gui::Icon* i = widget->getWidget<gui::Icon>(0)) i->setIcon(icon);
    if (gui::Label* l = widget->getWidget<gui::Label>(1)) l->setCaption(name);
    if (gui::Checkbox* c = widget->getWidget<gui::Checkbox>(2)) {
        c->setChecked(visible);
        // Drawable rows get no checkbox, although onRowWidgetChanged() could handle one.
        c->setVisible(isNode);
    }
}

// Writes the checkbox state straight to the scene object behind the row; changes from other kinds
// of row widget are ignored.
void LayoutViewer::onRowWidgetChanged(gui::TreeView*, gui::TreeNode* row, gui::Widget* widget) {
    gui::Checkbox* box = gui::Widget::cast<gui::Checkbox>(widget);
    if (!row || !box) return;
    const bool on = box->isChecked();
    const gui::Any& v = row->getValue(0);
    if (base::SceneNode* const* n = v.get<base::SceneNode*>())
        (*n)->setVisible(on);
    else if (base::Drawable* const* d = v.get<base::Drawable*>())
        (*d)->setVisible(on);
}

void LayoutViewer::setRootNode(base::SceneNode* node) {
    if (!m_tree) return;
    gui::TreeNode* top = m_tree->getRootNode();
    // Rows of another root are thrown away first, so refresh() does not carry their collapsed
    // state over.
    if (rowKey(top) != node) {
        top->clear();
        top->setValue(0, gui::Any(node));
        top->updateWidget();
    }
    refresh();
}

// Selection

void LayoutViewer::selectNode(base::SceneNode* node) {
    gui::TreeNode* row = m_tree ? findRow(m_tree->getRootNode(), node) : nullptr;
    // For a node with a single listed drawable the drawable's row is chosen, so the details show
    // the panels of both.
    if (row) {
        // A node's single drawable has the first child row, unless it is not listed.
        if (node->getDrawableCount() == 1 && row->getChildCount() > 0 &&
            rowKey(row->getChild(0)) == node->getDrawable(0))
            row = row->getChild(0);
        row->select();
        row->expandParents();
        m_tree->ensureVisible(row);
    }
    // Called directly so that panel and gizmo are brought up to date here. A node without a row,
    // for instance one filtered out, passes null and clears the selection.
    onSelectionChanged(m_tree, row);
}

// The tree argument is unused, so callers may pass a null m_tree. A null row means that nothing is
// selected.
void LayoutViewer::onSelectionChanged(gui::TreeView*, gui::TreeNode* row) {
    if (!m_details) return;
    resetDetails();
    if (!row) {
        removeGizmo();
        m_selectedNode = nullptr;
        m_selectedDrawable = nullptr;
        m_selectedType = nullptr;
        return;
    }
    const TreeItemInfo info(row);
    m_selectedNode = info.node;
    m_selectedType = info.nodeType;
    m_selectedDrawable = info.drawable;
    if (!m_selectedNode) return;
    LayoutProperties properties(m_details);
    // Both panels go into the same details widget: for a drawable, its node's controls come first
    // and its own follow.
    if (info.nodeType) info.nodeType->buildPanel(properties, info.node);
    if (info.drawableType) info.drawableType->buildPanel(properties, info.node, info.drawable);
    // An existing gizmo is kept and merely moved to the new node, so its mode survives a change of
    // selection.
    createGizmo();
    if (!m_gizmo) return;
    m_gizmo->setPosition(m_selectedNode->getPosition());
    m_gizmo->setOrientation(m_selectedNode->getOrientation());
    m_gizmo->setScale(m_selectedNode->getScale());
    base::SceneNode* parent = m_selectedNode->getParent();
    // The node's position, orientation and scale are relative to its parent, so the gizmo needs
    // the parent's derived transform to appear in the right place.
    m_gizmo->setParentTransform(parent ? parent->getDerivedTransform() : Matrix());
}

// Gizmo

void LayoutViewer::createGizmo() {
    base::SceneNode* root = sceneRoot();
    if (m_gizmo || !root) return;
    // The meshes are kept when a gizmo is removed and used again by the next one. The gizmo gets a
    // bare pointer, so they must outlive it.
    if (!m_gizmoMeshes) m_gizmoMeshes = std::make_unique<GizmoMeshes>();
    m_gizmo = std::make_unique<Gizmo>(m_gizmoMeshes.get());
    m_gizmo->setQueue(m_gizmoQueue);
    root->addDrawable(m_gizmo.get());
    // A new gizmo starts with move and global, and these calls also bring the buttons into line.
    setGizmoMode(0);
    setGizmoSpace(0);
}

void LayoutViewer::removeGizmo() {
    if (!m_gizmo) return;
    // The root holds a bare pointer to the gizmo, so it has to let go before the gizmo is freed.
    if (base::SceneNode* root = sceneRoot()) root->removeDrawable(m_gizmo.get());
    m_gizmo.reset();
}

// The buttons are updated even without a gizmo; the one at index mode is selected and the other
// two are not.
void LayoutViewer::setGizmoMode(int mode) {
    if (m_gizmo) m_gizmo->setMode(mode);
    if (!m_gizmoPanel) return;
    const char* const names[] = {"move", "rotate", "scale"};
    for (int i = 0; i < 3; ++i)
        if (gui::Button* b = m_gizmoPanel->getWidget<gui::Button>(names[i])) b->setSelected(i == mode);
}

void LayoutViewer::setGizmoSpace(int space) {
    if (m_gizmo) {
        if (space == 0) {
            m_gizmo->setFrame(Quaternion());
        } else if (space == 1) {
            // A node without a parent has no parent axes, so this choice then equals the global
            // one.
            base::SceneNode* parent = m_selectedNode ? m_selectedNode->getParent() : nullptr;
            if (parent)
                m_gizmo->setFrameFromMatrix(parent->getDerivedTransform());
            else
                m_gizmo->setFrame(Quaternion());
        } else if (space == 2) {
            m_gizmo->setFrameLocal();
        }
    }
    if (!m_gizmoPanel) return;
    const char* const names[] = {"global", "parent", "local"};
    for (int i = 0; i < 3; ++i)
        if (gui::Button* b = m_gizmoPanel->getWidget<gui::Button>(names[i])) b->setSelected(i == space);
}

// Remembered as well as applied, because createGizmo() passes the value to gizmos made later.
void LayoutViewer::setGizmoQueue(int queue) {
    m_gizmoQueue = queue;
    if (m_gizmo) m_gizmo->setQueue(queue);
}

void LayoutViewer::sceneDestroyed() {
    // The scene's nodes are going: nothing may point into them afterwards.
    if (m_tree) m_tree->getRootNode()->clear();
    // The stored collapsed set holds addresses of the old scene, which nodes of a new scene could
    // happen to reuse.
    m_unfiltered.reset();
    m_gizmo.reset(); // its scene root is gone with the scene
    // Not deleted here: this call comes from the listener's own destructor.
    m_listener = nullptr;
    // The gizmo is already gone, so removeGizmo() inside this call returns before it reaches the
    // dying root.
    onSelectionChanged(m_tree, nullptr);
}

// Frame

void LayoutViewer::update() {
    base::SceneNode* root = sceneRoot();
    if (!isVisible() || !root) return;
    if (root->getChildCount() != m_lastChildCount) refresh();
    SceneEditor* editor = getEditor();
    base::Input* input = editor->getInput();
    if (!input) return;
    const bool overGui = editor->getRoot() && editor->getRoot()->getHoveredWidget();
    const base::Mouse& mouse = input->getMouse();

    if (m_selectedType) {
        m_selectedType->updatePanel(m_details);
        if (m_gizmo && editor->getCamera()) {
            const int x = mouse.x, y = mouse.y, buttons = mouse.held;
            const bool moved = x != m_lastMouseX || y != m_lastMouseY;
            const Point size = editor->getWindowSize();
            const MouseRay ray(editor->getCamera(), x, y, size.x, size.y);
            // Bit 1 of the buttons is compared with the last frame to find the press and the
            // release. A press counts only outside the GUI, but a release counts anywhere, and a
            // drag under way goes on over the GUI, so it cannot get stuck there.
            if (!overGui && (buttons & 1) && !(m_lastButtons & 1))
                m_gizmo->pick(ray);
            else if (!(buttons & 1) && (m_lastButtons & 1))
                m_gizmo->release();
            else if (moved && (!overGui || m_gizmo->isDragging()))
                m_gizmo->drag(ray);
            m_lastMouseX = x;
            m_lastMouseY = y;
            m_lastButtons = buttons;
            // One side leads at a time. Without a drag the gizmo follows the node, so edits made
            // in the panel show at once; during a drag the node follows the gizmo, and is written
            // only when the mouse moved.
            if (!m_gizmo->isDragging()) {
                m_gizmo->setPosition(m_selectedNode->getPosition());
                m_gizmo->setOrientation(m_selectedNode->getOrientation());
                m_gizmo->setScale(m_selectedNode->getScale());
            } else if (moved) {
                m_selectedNode->setPosition(m_gizmo->getPosition());
                m_selectedNode->setOrientation(m_gizmo->getOrientation());
                m_selectedNode->setScale(m_gizmo->getScale());
            }
            if (m_gizmo->isDragging()) editor->setStateFlags(2);
        }
    }

    // Read after the gizmo has handled the mouse, so a press that grabs the gizmo does not also
    // select whatever lies behind it.
    const bool dragging = m_gizmo && m_gizmo->isDragging();
    if (!overGui && !dragging && mouse.pressed == 1) {
        const SceneEditor::PickResult hit = editor->pick(mouse.getPosition());
        // A click that hits nothing leaves the selection as it is.
        if (hit.node) selectNode(hit.node);
    }
}

} // namespace editor
