/*
 * Shows a tree of nodes as a scrolling list of fixed-height rows, with item widgets bound only to
 * rows in view. A node keeps the number of rows its open subtree fills and passes differences up
 * to its ancestors, so the scroll range and the skipping of unseen branches need no full walk.
 * Changes of structure mark the view dirty; drawing or a click then collects the visible rows
 * again and binds their nodes to pooled widgets. Node and widget refer to each other while bound,
 * so a node must be unbound before it leaves the tree.
 */
#include <gui/button.h>
#include <gui/font.h>
#include <gui/icon.h>
#include <gui/label.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/scrollbar.h>
#include <gui/skin.h>
#include <gui/textbox.h>
#include <gui/treeview.h>

#include "widget_local.h"

#include <algorithm>

namespace gui {

namespace {

const Any& emptyValue() {
    static const Any empty;
    return empty;
}

// The text a value holds, null for another type.
const char* heldText(const Any& v, bool& isText) {
    isText = true;
    if (const String* s = v.get<String>()) return *s;
    if (const char* const* s = v.get<const char*>()) return *s;
    if (char* const* s = v.get<char*>()) return *s;
    isText = false;
    return nullptr;
}

// The anchor bits of the left and the right edge: an item widget tied to both is as wide as the
// client right of its indent.
constexpr int LEFT_AND_RIGHT = 0x01 | 0x04;

// The value index of a control named "_" and one character not below '0', else -1.
int controlIndex(const Widget* w) {
    const char* n = w->getName();
    // A character at or above '0' cannot be the terminator, so n[2] can be read. "_3" gives 3, and
    // the count goes on past '9', so "_A" gives 17.
    return n && n[0] == '_' && n[1] >= '0' && n[2] == 0 ? n[1] - '0' : -1;
}

} // namespace

// Nodes

TreeNode::TreeNode(const char* text) {
    if (text) values.emplace_back(String(text));
}

// The view holds plain pointers to its nodes, so the watch, the selection and the widget binding
// are all dropped here. A node outside a tree, or one cut loose by the view's destructor, has no
// view and skips this.
TreeNode::~TreeNode() {
    if (view) {
        view->forgetNode(this);
        if (view->selectedNode == this) view->selectedNode = nullptr;
        if (item) view->unbind(this);
    }
    children.clear();
}

bool TreeNode::isHiddenRoot() const {
    return view && view->hideRoot && view->rootNode.get() == this;
}

// Stops at the first collapsed ancestor, whose count covers only its own row; its next expand adds
// up the children afresh. If a subtree grows by 3 rows under two open parents and a closed
// grandparent, the two gain 3 and nothing above them changes.
void TreeNode::changeAncestors(int d) {
    if (d == 0) return;
    for (TreeNode* n = this; n->parent && n->parent->expanded; n = n->parent) n->parent->rowCount += d;
}

void TreeNode::setDirty() {
    if (view) view->dirty = true;
}

bool TreeNode::holdsSelection() const {
    if (!view) return false;
    for (const TreeNode* n = view->selectedNode; n; n = n->parent)
        if (n == this) return true;
    return false;
}

TreeNode* TreeNode::add(TreeNode* child) {
    return insert(getChildCount(), child);
}

// Takes ownership of the child and returns it. A null child, or the node itself, is handed back
// without being inserted.
TreeNode* TreeNode::insert(int index, TreeNode* child) {
    if (!child || child == this) return child;
    // A move inside the same parent takes the child out first.
    if (child->parent == this) remove(child);
    child->setParent(this);
    // An index below 0 inserts at the front, one past the end appends. After a move within one
    // parent the index counts without the child: moving A in A, B, C to 1 gives B, A, C.
    const size_t at = std::min(static_cast<size_t>(std::max(index, 0)), children.size());
    children.emplace(children.begin() + static_cast<long>(at), child);
    if (expanded) {
        rowCount += child->rowCount;
        changeAncestors(child->rowCount);
    }
    setDirty();
    return child;
}

TreeNode* TreeNode::add(const char* text, const Any& data) {
    TreeNode* n = new TreeNode(text && *text ? text : nullptr);
    if (!data.empty()) n->setValue(1, data);
    return add(n);
}

TreeNode* TreeNode::insert(int index, const char* text) {
    return insert(index, new TreeNode(text && *text ? text : nullptr));
}

// Leaving another parent goes through its remove, which gives up ownership and corrects the row
// counts. The calls on the children keep their parent, so they remove nothing and only renew view,
// depth and selected flag down the subtree.
void TreeNode::setParent(TreeNode* p) {
    if (parent && parent != p) parent->remove(this);
    parent = p;
    view = p ? p->view : nullptr;
    selected = false;
    depth = p ? p->depth + 1 : 0;
    for (auto& c : children) c->setParent(this);
    setDirty();
}

// Hands the detached child to the caller, who then owns it. The row counts are corrected while the
// child is still listed, and the selection and widgets are dropped while its view pointer is still
// set, since holdsSelection reads it.
TreeNode* TreeNode::remove(int index) {
    if (index < 0 || index >= getChildCount()) return nullptr;
    TreeNode* child = children[static_cast<size_t>(index)].get();
    if (expanded) {
        rowCount -= child->rowCount;
        changeAncestors(-child->rowCount);
    }
    if (view) {
        if (child->holdsSelection()) {
            view->selectedNode->selected = false;
            view->selectedNode = nullptr;
        }
        view->unbind(child);
    }
    // The detached subtree forgets the view, which may go before it.
    std::vector<TreeNode*> stack{child};
    while (!stack.empty()) {
        TreeNode* n = stack.back();
        stack.pop_back();
        if (view) view->forgetNode(n);
        n->view = nullptr;
        for (auto& c : n->children) stack.push_back(c.get());
    }
    child->parent = nullptr;
    // Release comes before erase, which would otherwise delete the child that is about to be
    // returned.
    children[static_cast<size_t>(index)].release();
    children.erase(children.begin() + index);
    // Losing the last child closes the node, except for a hidden root, which stays open so that
    // children added later are counted at once.
    if (children.empty()) {
        const int own = ownRows();
        expanded = isHiddenRoot();
        changeAncestors(own - rowCount);
        rowCount = own;
    }
    setDirty();
    return child;
}

TreeNode* TreeNode::remove(TreeNode* child) {
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].get() == child) return remove(static_cast<int>(i));
    return nullptr;
}

TreeNode* TreeNode::removeFromParent() {
    return parent ? parent->remove(this) : nullptr;
}

void TreeNode::clear() {
    // The selection goes before the nodes it may point into.
    if (view) {
        view->clearSelection();
        for (auto& c : children) view->unbind(c.get());
    }
    children.clear();
    const int own = ownRows();
    expanded = isHiddenRoot();
    changeAncestors(own - rowCount);
    rowCount = own;
    setDirty();
}

int TreeNode::getIndex() const {
    if (!parent) return -1;
    for (size_t i = 0; i < parent->children.size(); ++i)
        if (parent->children[i].get() == this) return static_cast<int>(i);
    return -1;
}

const Any& TreeNode::getValue(unsigned index) const {
    return index < values.size() ? values[index] : emptyValue();
}

const char* TreeNode::getText(unsigned index) const {
    bool isText;
    return heldText(getValue(index), isText);
}

// Grows the list with empty values up to the index. A bound widget keeps its old content until
// updateWidget or another update fills it.
void TreeNode::setValue(unsigned index, const Any& value) {
    if (values.size() < index + 1) values.resize(index + 1);
    values[index] = value;
}

void TreeNode::updateWidget() {
    if (view && item) view->updateItem(this, item);
}

// Opening a node with three closed children takes its count from 1 to 4, and the open ancestors
// gain 3. Closing leaves the children's own counts and flags alone, so inner branches come back
// open at the next expand.
void TreeNode::expand(bool e) {
    // The argument has no effect on a hidden root, which can only be opened. One already marked
    // expanded keeps its count, which is why setRootNode clears the flag before it calls this.
    if (isHiddenRoot()) {
        if (!expanded) {
            expanded = true;
            rowCount = 0;
            for (auto& c : children) rowCount += c->rowCount;
            setDirty();
        }
        return;
    }
    if (children.empty()) {
        if (expanded) {
            expanded = false;
            changeAncestors(1 - rowCount);
            rowCount = 1;
            setDirty();
        }
        return;
    }
    if (expanded == e) return;
    const int old = rowCount;
    if (e) {
        rowCount = 1;
        for (auto& c : children) rowCount += c->rowCount;
    } else {
        rowCount = 1;
        if (view)
            for (auto& c : children) view->unbind(c.get());
    }
    expanded = e;
    changeAncestors(rowCount - old);
    setDirty();
}

void TreeNode::expandAll() {
    expand(true);
    for (auto& c : children) c->expandAll();
}

void TreeNode::expandParents() {
    for (TreeNode* p = parent; p; p = p->parent) p->expand(true);
}

void TreeNode::select() {
    if (!view) return;
    if (TreeNode* prev = view->selectedNode) {
        if (prev->item) prev->item->setSelected(false);
        prev->selected = false;
    }
    view->selectedNode = this;
    if (item) item->setSelected(true);
    selected = true;
}

void TreeNode::setRowCount(int count) {
    changeAncestors(count - rowCount);
    rowCount = count;
}

// Values into widgets

void setWidgetValue(Widget* w, const Any& value) {
    // An empty value leaves the widget unchanged. A value of an unsuitable type does change it: it
    // unchecks a checkbox, empties a label or textbox and sets an icon to -1.
    if (!w || value.empty()) return;
    bool isText;
    const char* text = heldText(value, isText);
    if (w->typeHash() == Checkbox::staticTypeHash()) {
        const bool* b = value.get<bool>();
        static_cast<Checkbox*>(w)->setChecked(b && *b);
    } else if (Label* l = w->cast<Label>()) {
        l->setCaption(isText && text ? text : "");
    } else if (Textbox* t = w->cast<Textbox>()) {
        t->setText(isText && text ? text : "");
    } else if (Icon* i = w->cast<Icon>()) {
        if (isText && text && *text)
            i->setIcon(text);
        else if (const int* n = value.get<int>())
            i->setIcon(*n);
        else
            i->setIcon(-1);
    }
}

// View

TreeView::TreeView(const Rect& r, Skin* s) : Widget(r, s) {
    setRootNode(new TreeNode("root"));
}

TreeView::~TreeView() {
    // The nodes forget the view before they go: their item widgets are about to go with it,
    // and hiding one (which may hand the focus back through the Root) touches a widget tree
    // and a Root that may already be coming down.
    selectedNode = nullptr;
    watchedNode = nullptr;
    pool.clear();
    rows.clear();
    std::vector<TreeNode*> stack;
    if (rootNode) stack.push_back(rootNode.get());
    while (!stack.empty()) {
        TreeNode* n = stack.back();
        stack.pop_back();
        n->view = nullptr;
        n->item = nullptr;
        for (auto& c : n->children) stack.push_back(c.get());
    }
    rootNode.reset();
}

void TreeView::setRootNode(TreeNode* node) {
    if (!node || node == rootNode.get()) return;
    // The selection may point into the old tree.
    clearSelection();
    // Detaching comes before the old root is destroyed, because a node taken from inside the old
    // tree would be deleted with it.
    if (node->parent) node->removeFromParent();
    rootNode.reset();
    rootNode.reset(node);
    node->parent = nullptr;
    node->view = this;
    node->depth = 0;
    node->selected = false;
    for (auto& c : node->children) c->setParent(node);
    dirty = true;
    if (hideRoot) {
        node->expanded = false;
        node->expand(true);
    }
}

// Counts the root's rows here because expand does nothing for a hidden root that is already open.
// With two closed children the count is 2 when hidden and 3 when shown open.
void TreeView::setShowRoot(bool show) {
    if (hideRoot != !show) dirty = true;
    hideRoot = !show;
    TreeNode* n = rootNode.get();
    int sum = 0;
    for (auto& c : n->children) sum += c->rowCount;
    if (hideRoot) {
        n->expanded = true;
        n->rowCount = sum;
    } else {
        if (n->children.empty()) n->expanded = false;
        n->rowCount = 1 + (n->expanded ? sum : 0);
    }
}

void TreeView::expandAll() {
    rootNode->expandAll();
}

void TreeView::clearSelection() {
    if (!selectedNode) return;
    selectedNode->selected = false;
    if (selectedNode->item) selectedNode->item->setSelected(false);
    selectedNode = nullptr;
}

// Covers the whole subtree. The pool entries stay, with a hidden widget and no node, ready for
// rebuild to hand out again.
void TreeView::unbind(TreeNode* node) {
    for (PoolEntry& e : pool)
        if (e.node == node) {
            e.node = nullptr;
            e.widget->setVisible(false);
        }
    node->item = nullptr;
    for (auto& c : node->children) unbind(c.get());
    dirty = true;
}

// Climbs from a control inside an item to the widget directly below the view or its client, which
// is the one the pool lists. Other widgets, and spare items without a node, give null.
TreeNode* TreeView::getNodeForWidget(Widget* w) const {
    while (w && w->getParent(false) && w->getParent(false) != this && w->getParent(false) != client)
        w = w->getParent(false);
    for (const PoolEntry& e : pool)
        if (e.widget == w) return e.node;
    return nullptr;
}

void TreeView::updateItem(TreeNode* node, Widget* widget) {
    if (!node || !widget) return;
    if (itemUpdater) {
        itemUpdater(node, widget);
        return;
    }
    Widget* c = widget->getClient();
    // An item without child controls shows value 0 itself. Otherwise a child named "_2" takes
    // value 2, and children with other names are left alone.
    if (c->begin() == c->end()) {
        setWidgetValue(widget, node->getValue(0));
        return;
    }
    for (Widget* child : *c) {
        const int i = controlIndex(child);
        if (i >= 0) setWidgetValue(child, node->getValue(static_cast<unsigned>(i)));
    }
}

void TreeView::updateAllItems() {
    for (const Row& r : rows)
        if (r.node->item) updateItem(r.node, r.node->item);
}

void TreeView::bindItemControls(Widget* w) {
    if (Button* b = w->cast<Button>()) {
        b->eventPressed.bind([this](Button* x) { itemButton(x); });
        if (Checkbox* c = w->cast<Checkbox>()) c->eventChanged.bind([this](Button* x) { itemButton(x); });
    } else if (Textbox* t = w->cast<Textbox>()) {
        t->eventSubmit.bind([this](Textbox* x) { itemText(x); });
    }
    for (Widget* child : *w->getClient()) bindItemControls(child);
}

// The checkbox state is stored before the event, so a handler already reads the new value from the
// node. With an item updater set, nothing is stored here.
void TreeView::itemButton(Widget* w) {
    TreeNode* node = getNodeForWidget(w);
    if (!node) return;
    const int i = controlIndex(w);
    if (!itemUpdater && i >= 0)
        if (Checkbox* c = w->cast<Checkbox>()) node->setValue(static_cast<unsigned>(i), Any(c->isChecked()));
    fire(eventItemChanged, this, node, w);
}

void TreeView::itemText(Widget* w) {
    TreeNode* node = getNodeForWidget(w);
    if (!node) return;
    const int i = controlIndex(w);
    if (!itemUpdater && i >= 0)
        if (Textbox* t = w->cast<Textbox>())
            node->setValue(static_cast<unsigned>(i), Any(String(t->getText())));
    fire(eventItemChanged, this, node, w);
}

// Takes the subtree whose top lies at y in content pixels, adds the rows that meet the span from
// top to bottom and returns the height covered. With rows of 20 and top 50, a leaf at 20 ends at
// 40 and is passed over, while one at 40 ends at 60 and becomes the first row.
int TreeView::collect(TreeNode* node, int y, int top, int bottom) {
    const int H = rowHeight;
    const int T = node->rowCount * H;
    if (y + T < top) return T;
    if (bottom < y) return 0;
    if (top < y + H) rows.push_back({node, 0});
    if (!node->expanded || node->children.empty()) return H;
    int offset = H;
    for (size_t i = 0; i < node->children.size(); ++i) {
        if (bottom < y + offset) {
            // This child and the rest lie below the view: only the line to the last one is left.
            lines.emplace_back((node->depth + 1) * indent, offset - H / 2);
            // The height returned is now less than that of the full subtree, but it already
            // reaches below the view, so the callers stop as well.
            break;
        }
        const bool last = i + 1 == node->children.size();
        const size_t before = rows.size();
        const int childY = offset;
        offset += collect(node->children[i].get(), y + offset, top, bottom);
        if (last) {
            // The line climbs from the middle of the last child's row to the lower edge of the
            // parent's row. With rows of 20 and two leaves before it, childY is 60 and L is 50,
            // from 70 up to 20.
            const int L = childY - H / 2;
            if (rows.size() > before)
                rows[before].lineLength = L;
            else
                lines.emplace_back((node->depth + 1) * indent, L);
        }
    }
    return offset;
}

// Rows that stay in view keep their widgets, entries whose row has gone are freed, and rows
// without a widget then take free entries or clones. Freeing before handing out keeps the pool
// from growing past the largest number of rows shown at once.
void TreeView::rebuild() {
    const int h = client->getSize().y;
    int s = 0;
    if (scroll) {
        const int t = rootNode->rowCount * rowHeight;
        // The range is set before the value is read, because shrinking content can clamp it. The
        // change event this may raise only sets dirty, which is cleared at the end.
        scroll->setRange(0, std::max(t - h, 0), 16);
        scroll->setBlockRatio(h >= t ? 1.0f : static_cast<float>(h) / static_cast<float>(t));
        s = scroll->getValue();
    }
    rows.clear();
    lines.clear();
    for (PoolEntry& e : pool) e.widget->setVisible(false);
    const int top = s, bottom = s + h;
    if (hideRoot) {
        int y = 0;
        for (auto& c : rootNode->children) {
            if (bottom < y) break;
            y += collect(c.get(), y, top, bottom);
        }
    } else {
        collect(rootNode.get(), 0, top, bottom);
    }
    // The first row starts above the view by the part of it already scrolled past: s 50 with rows
    // of 20 gives -10.
    firstOffset = rowHeight > 0 ? -(s % rowHeight) : 0;
    if (!pool.empty()) {
        std::vector<TreeNode*> waiting;
        for (const Row& r : rows)
            if (r.node->item)
                r.node->item->setVisible(true);
            else
                waiting.push_back(r.node);
        for (PoolEntry& e : pool)
            if (!e.widget->isVisible() && e.node) {
                e.node->item = nullptr;
                e.node = nullptr;
            }
        size_t next = 0;
        for (TreeNode* n : waiting) {
            while (next < pool.size() && pool[next].node) ++next;
            if (next < pool.size()) {
                pool[next].node = n;
                n->item = pool[next].widget;
            } else {
                Widget* w = pool.front().widget->clone(nullptr);
                client->add(w);
                bindItemControls(w);
                pool.push_back({w, n});
                n->item = w;
            }
        }
        for (size_t j = 0; j < rows.size(); ++j) {
            TreeNode* n = rows[j].node;
            Widget* w = n->item;
            const int x = indent * (hideRoot ? n->depth : n->depth + 1);
            // Only newly bound widgets are filled, sized and given their selected state. The
            // others are just moved, so scrolling does not update rows that remain in view.
            const bool fresh = std::find(waiting.begin(), waiting.end(), n) != waiting.end();
            if (fresh) {
                w->setVisible(true);
                w->setSelected(n->selected);
                if ((w->getAnchor() & LEFT_AND_RIGHT) == LEFT_AND_RIGHT)
                    w->setSize(client->getAbsoluteRect().width - x, rowHeight);
                updateItem(n, w);
            }
            w->setPosition(x, rowHeight * static_cast<int>(j) + firstOffset);
        }
    }
    dirty = false;
}

std::vector<TreeNode*> TreeView::getRowNodes() const {
    std::vector<TreeNode*> out;
    for (const Row& r : rows) out.push_back(r.node);
    return out;
}

// Turns the point into the row's own space, where x 0 is the left edge of the expand button's
// column: with an indent of 20 and a shown root, x 45 on a node of depth 2 becomes 5. Callers
// rebuild first when dirty, and local is set only when a row is found.
TreeNode* TreeView::rowAt(const Point& position, Point& local) const {
    const int d = position.y - firstOffset;
    if (d < 0 || rowHeight <= 0) return nullptr;
    const size_t row = static_cast<size_t>(d / rowHeight);
    if (row >= rows.size()) return nullptr;
    TreeNode* n = rows[row].node;
    local = Point(position.x - indent * n->depth + (hideRoot ? indent : 0), d % rowHeight);
    return n;
}

bool TreeView::onExpandButton(const Point& p) const {
    if (!expandPart) return false;
    const Rect& r = expandPart->getRect();
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

Point TreeView::getExpandButton(TreeNode* node) {
    if (dirty) rebuild();
    if (!expandPart) return Point(-1, -1);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].node == node)
            return Point(indent * node->depth - (hideRoot ? indent : 0) + expandPart->getRect().x,
                         firstOffset + static_cast<int>(i) * rowHeight + expandPart->getRect().y);
    return Point(-1, -1);
}

// The event follows the state reached, not the one asked for. Its handler may delete the node or
// the view, so nothing here touches them afterwards.
void TreeView::userExpand(TreeNode* n, bool e) {
    n->expand(e);
    if (n->expanded)
        fire(eventExpand, this, n);
    else
        fire(eventCollapse, this, n);
}

void TreeView::draw() {
    if (!isVisible()) return;
    drawSkin();
    if (dirty) rebuild();
    if (rows.empty()) return;
    Renderer* r = root ? root->getRenderer() : nullptr;
    if (!r) return;
    const Transform saved = r->transform;
    r->transform = transform;
    r->pushClip(getClientRect().x == rect.x && client == this ? Rect(0, 0, rect.width, rect.height)
                                                              : client->getRect());
    const Point co = client == this ? Point(0, 0) : client->getPosition();
    // Under a hidden root the top nodes have depth 1, so one indent is taken off to bring them to
    // the left edge.
    const int x0 = co.x - (hideRoot ? indent : 0);
    const int y0 = co.y + firstOffset;
    int cx = 3, cy = rowHeight / 2;
    if (expandPart) {
        const Rect& e = expandPart->getRect();
        cx = e.x + e.width / 2;
        cy = e.y + e.height / 2;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const TreeNode* n = rows[i].node;
        const int x = x0 + indent * n->depth + cx, y = y0 + static_cast<int>(i) * rowHeight + cy;
        r->drawRect(Rect(x, y, indent - cx, 1), lineColour);
        if (const int L = rows[i].lineLength) r->drawRect(Rect(x, y - L, 1, L), lineColour);
    }
    for (const auto& [X, L] : lines)
        r->drawRect(Rect(x0 + X + cx, y0 + static_cast<int>(rows.size()) * rowHeight - L, 1, L), lineColour);
    if (expandPart && expandPart->getSkin()) {
        Skin* k = expandPart->getSkin();
        const Rect& e = expandPart->getRect();
        for (size_t i = 0; i < rows.size(); ++i) {
            const TreeNode* n = rows[i].node;
            if (n->children.empty()) continue;
            const int st = n->expanded ? 4 : 0;
            r->drawSkin(
                k,
                Rect(x0 + indent * n->depth + e.x, y0 + static_cast<int>(i) * rowHeight + e.y, e.width,
                     e.height),
                mixColour(k->getState(st).backColour, expandPart->getColour(), expandPart->getFlags()), st);
        }
    }
    if (pool.empty() && skin)
        for (size_t i = 0; i < rows.size(); ++i) {
            const TreeNode* n = rows[i].node;
            if (const char* t = n->getText(0))
                r->drawSkinText(Point(x0 + indent * n->depth + indent, y0 + static_cast<int>(i) * rowHeight),
                                t, 0, skin, n->selected ? 4 : 0);
        }
    r->popClip();
    r->transform = saved;
    drawChildren();
}

void TreeView::setSize(int width, int height) {
    Widget::setSize(width, height);
    dirty = true;
}

Widget* TreeView::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (TreeView* v = cast<TreeView>(w)) {
        v->lineColour = lineColour;
        v->indent = indent;
        v->setShowRoot(!hideRoot);
        if (hideRoot) v->rootNode->expand(true);
    }
    return w;
}

void TreeView::initialise(Root* r, const PropertyMap& p) {
    Widget::initialise(r, p);
    scroll = getPart<Scrollbar>("_scroll");
    if (scroll) scroll->eventChanged.bind([this](Scrollbar*, int) { dirty = true; });
    if (client != this) {
        client->setTangible(2);
        client->setSkin(nullptr);
    }
    expandPart = findPart("_expand");
    Widget* pattern = findWidget("_item");
    if (!pattern) pattern = findPart("_item");
    if (pattern) {
        if (expandPart) expandPart->setVisible(false);
        pattern->setVisible(false);
        rowHeight = pattern->getSize().y;
        // Nodes bound by an earlier initialise have to let go of their widgets before the pool
        // that tracks them is emptied.
        for (PoolEntry& e : pool) {
            e.widget->setVisible(false);
            if (e.node) e.node->item = nullptr;
        }
        pool.clear();
        if (client->begin() == client->end()) {
            pattern = pattern->clone(nullptr);
            add(pattern);
        }
        pool.push_back({pattern, nullptr});
        bindItemControls(pattern);
    } else {
        if (expandPart) expandPart->setVisible(false);
        rowHeight = skin && skin->font ? skin->font->getTextSize("X", skin->fontSize).y : 20;
    }
    if (rowHeight <= 0) rowHeight = 20;
    hideRoot = false;
    indent = 20;
    if (intProperty(property(p, "hideroot")) != 0) {
        hideRoot = true;
        dirty = true;
        rootNode->expand(true);
    }
    if (const char* v = property(p, "indent")) indent = intProperty(v);
    // Only a value with a leading '#' is taken, and the top byte is forced to FF: "#808080"
    // becomes 0xFF808080.
    if (const char* v = property(p, "lines"))
        if (v[0] == '#') lineColour = 0xFF000000 | static_cast<unsigned>(strtoul(v + 1, nullptr, 16));
    dirty = true;
}

// Rows are brought up to date first, so the point is matched with the present tree. forgetNode
// clears watchedNode when the node is destroyed or removed, which is how the steps after an event
// know whether n can still be used.
void TreeView::onMouseButton(const Point& position, int pressed, int released) {
    if (dirty) rebuild();
    dragMode = 0;
    Point local;
    // Handlers may delete the view or the node; after each one both are checked.
    Root::Watch self(root, this);
    if (TreeNode* n = rowAt(position, local)) {
        const bool onButton = onExpandButton(local);
        watchedNode = n;
        if (pressed == 1 && onButton && !n->children.empty()) {
            userExpand(n, !n->expanded);
            if (!self) return;
            // A press on the button starts a sweep: 1 opens and 2 closes the further nodes whose
            // buttons the pointer passes over.
            if (watchedNode) dragMode = n->expanded ? 1 : 2;
        } else if (pressed == 1 && local.x > 0 && !n->selected) {
            // Fired before the selection moves, so a handler can still find the node selected
            // until now.
            fire(eventSelect, this, n);
            if (!self) return;
            if (watchedNode) n->select();
        }
        if (watchedNode && pressed && !onButton) fire(eventItemPressed, this, n, pressed);
        if (!self) return;
        watchedNode = nullptr;
    } else if (pressed == 1 && selectedNode) {
        fire(eventSelect, this, static_cast<TreeNode*>(nullptr));
        if (!self) return;
        clearSelection();
    }
    Widget::onMouseButton(position, pressed, released);
}

// Carries the choice made by the press to other buttons, until the next mouse button event resets
// dragMode. Nothing follows userExpand, whose handler may delete the view.
void TreeView::onMouseMove(const Point&, const Point& to, int) {
    if (!dragMode) return;
    if (dirty) rebuild();
    Point local;
    TreeNode* n = rowAt(to, local);
    if (!n || n->children.empty() || !onExpandButton(local)) return;
    const bool target = dragMode == 1;
    if (n->expanded != target) userExpand(n, target);
}

void TreeView::forgetNode(const TreeNode* node) {
    if (watchedNode == node) watchedNode = nullptr;
}

bool TreeView::onMouseWheel(int delta) {
    if (!scroll) return false;
    scroll->setValue(scroll->getValue() - delta * scroll->getStep());
    dirty = true;
    Widget::onMouseWheel(delta);
    return true;
}

void TreeView::ensureVisible(TreeNode* node) {
    if (!node) return;
    for (const Row& r : rows)
        if (r.node == node && !dirty) return;
    // The parents are opened and the rows rebuilt before scrolling, since the rebuild widens the
    // scroll range that would otherwise clamp the new value.
    node->expandParents();
    if (dirty) rebuild();
    if (!scroll) return;
    // Counts one row for each level and the full row count of each earlier sibling. With a root
    // holding an open A with two leaves and then B, B gives 1 + 3 + 1 = 5, so index 4, or 3 when
    // the root is hidden.
    int k = 0;
    for (const TreeNode* n = node; n; n = n->parent) {
        k += 1;
        if (n->parent)
            for (auto& c : n->parent->children) {
                if (c.get() == n) break;
                k += c->rowCount;
            }
    }
    k -= 1; // the root's own row is index 0
    if (hideRoot) k -= 1;
    // Scrolls no further than needed: a row above the view goes to its top, one below to its
    // bottom. Row 4 of height 20 in a view of 60 gives 80 + 20 - 60 = 40.
    const int y = k * rowHeight, s = scroll->getValue(), h = client->getSize().y;
    if (y < s)
        scroll->setValue(y);
    else if (y + rowHeight - h > s)
        scroll->setValue(y + rowHeight - h);
}

} // namespace gui
