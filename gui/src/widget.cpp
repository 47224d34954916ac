/*
 * Keeps the tree of widgets that a root draws and sends input to. A parent owns its children
 * through one list, whose first partCount slots are meant for template parts and the later ones
 * for ordinary children. Adding, removing and looking up ordinary children goes through client,
 * which initialise sets to the part named _client or to the widget itself. The root holds the name
 * table, the focus and the hover, so setRoot, setName and the destructor update these as widgets
 * come and go. Drawing runs down the tree, parent before children; clone rebuilds a subtree
 * through the registered factories.
 */
#include <base/print.h>
#include <gui/layout.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/skin.h>
#include <gui/widget.h>

#include "widget_local.h"

#include <cstdio>
#include <cstring>
#include <deque>

namespace gui {

namespace {

// Null and empty count as the same text, which matches copyText storing an empty name as null.
bool sameText(const char* a, const char* b) {
    return strcmp(a ? a : "", b ? b : "") == 0;
}

} // namespace

unsigned typeHashOf(const std::type_info& type) {
    const size_t h = type.hash_code();
    // A 64-bit hash is folded so that its upper half still counts: 0x0000000100000002 becomes 1 ^
    // 2 = 3.
    if constexpr (sizeof(size_t) > 4) return static_cast<unsigned>(h ^ (static_cast<uint64_t>(h) >> 32));
    return static_cast<unsigned>(h);
}

// Alpha and RGB are chosen independently. With skin colour 0xFF112233, widget colour 0x80AABBCC
// and only CUSTOM_ALPHA set, the result is 0x80112233.
unsigned mixColour(unsigned skinColour, unsigned widgetColour, unsigned flags) {
    const unsigned alpha = (flags & Widget::CUSTOM_ALPHA ? widgetColour : skinColour) & 0xFF000000u;
    const unsigned rgb = (flags & Widget::CUSTOM_COLOUR ? widgetColour : skinColour) & 0x00FFFFFFu;
    return alpha | rgb;
}

// Identity

unsigned Widget::staticTypeHash() {
    static const unsigned hash = typeHashOf(typeid(Widget));
    return hash;
}
bool Widget::isType(unsigned hash) const {
    return hash == staticTypeHash();
}
unsigned Widget::typeHash() const {
    return staticTypeHash();
}
const char* Widget::typeName() const {
    return "Widget";
}

// Lifecycle

Widget::Widget(const Rect& r, Skin* s) : rect(r), skin(s) {
    countSkinUser();
}

// Moves this widget's count from the previous skin to the current one, so it must run after each
// change of skin. The counter is held through its own shared handle, which lets the old count be
// lowered without touching the old skin.
void Widget::countSkinUser() {
    if (skinUsers) --*skinUsers;
    skinUsers = skin ? skin->users.share() : nullptr;
    if (skinUsers) ++*skinUsers;
}

Widget::~Widget() {
    relativeRect.reset();
    // Deleted while still in a tree: the parent lets go of it, without calling back into it.
    if (parent) {
        // The owning pointer is released before its slot is erased; otherwise the erase would
        // delete this widget a second time.
        auto& list = parent->children;
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i].get() != this) continue;
            list[i].release();
            list.erase(list.begin() + static_cast<long>(i));
            if (isTemplatePart() && parent->partCount > 0) --parent->partCount;
            ++parent->childVersion;
            break;
        }
        parent->setTreeChanged();
        parent = nullptr;
    }
    if (root) {
        // Names need not be unique and the table holds one widget per name, so the entry goes only
        // if it still points here.
        if (name && root->namedWidgets.get(name.get(), nullptr) == this) root->namedWidgets.erase(name.get());
        root->forget(this);
    }
    // In order, so that later children see the earlier ones gone.
    for (auto& c : children) {
        // With its parent cleared, the child's destructor skips the search through this list,
        // which would otherwise erase from it during the loop.
        if (c) c->parent = nullptr;
        c.reset();
    }
    children.clear();
    layout.reset();
    if (skinUsers) --*skinUsers;
}

void Widget::setTip(const char* text) {
    tip = copyText(text);
}

void Widget::setTreeChanged() {
    if (root) root->treeChanged = true;
}

Layout* Widget::getLayout() const {
    return client->layout.get();
}

// Template parts are left out: five entries in the client's list with a partCount of 2 give 3.
unsigned Widget::getChildCount() const {
    return static_cast<unsigned>(client->children.size() - static_cast<size_t>(client->partCount));
}

// Looks at the ancestors only; the widget's own flag is left to the caller, as getSkinState does
// by testing both.
bool Widget::isEnabledInTree() const {
    for (const Widget* w = parent; w; w = w->parent)
        if (!w->isEnabled()) return false;
    return true;
}

// Flags

void Widget::setEnabled(bool e) {
    if (e)
        flags |= ENABLED;
    else
        flags &= ~ENABLED;
}

void Widget::setSelected(bool s) {
    if (s)
        flags |= SELECTED;
    else
        flags &= ~SELECTED;
}

void Widget::setTangible(int mode) {
    // The two low bits of mode land in bits 2 and 3, so mode 2 sets 8 and mode 3 sets 12. Higher
    // bits of mode are dropped.
    flags = static_cast<uint16_t>((flags & ~(TANGIBLE_SELF | TANGIBLE_CHILDREN)) | ((mode & 3) << 2));
}

void Widget::setInheritState(bool inherit) {
    if (inherit)
        flags |= INHERIT_STATE;
    else
        flags &= ~INHERIT_STATE;
}

void Widget::setVisible(bool v) {
    if (isVisible() == v) return;
    if (v)
        flags |= VISIBLE;
    else
        flags &= ~VISIBLE;
    setTreeChanged();
    // A layout may depend on which children are visible, so the logical parent arranges them again
    // unless its layout is suspended.
    if (Widget* p = getLogicalParent(); p && !p->isLayoutSuspended()) p->updateLayout();
    if (!v && root && root->focused) {
        // The focus may lie deep below the widget just hidden, so the whole chain from the focused
        // widget upwards is checked. One invisible link is enough to hand the focus to the root
        // widget.
        for (Widget* w = root->focused; w; w = w->parent) {
            if (!w->isVisible()) {
                root->rootWidget->setFocus();
                break;
            }
        }
    }
}

// Tree

void Widget::add(Widget* child) {
    // The size includes the parts, so the index may lie beyond the end; the indexed overload then
    // appends.
    add(child, static_cast<int>(client->children.size()));
}

void Widget::add(Widget* child, int x, int y) {
    add(child);
    child->setPosition(x, y);
}

// Takes ownership of the child, first taking it from any parent it has. For an ordinary child the
// index counts ordinary children only: index 1 with a partCount of 2 means slot 3. A negative
// result becomes slot 0 and one past the end appends. Null or the widget itself is ignored.
void Widget::add(Widget* child, int index) {
    if (!child || child == this) return;
    Widget* target = client;
    size_t position;
    if (child->isTemplatePart()) {
        position = index < 0 ? 0 : static_cast<size_t>(index);
        const bool isRootWidget = root && root->rootWidget.get() == this;
        if (!isRootWidget && position > static_cast<size_t>(target->partCount))
            position = static_cast<size_t>(target->partCount);
    } else {
        const long long p = static_cast<long long>(index) + target->partCount;
        position = p < 0 ? 0 : static_cast<size_t>(p);
    }
    const Point at = child->getPosition();
    // remove searches the old parent's client, detach its own list; the child may be in either.
    // Both release ownership without deleting, so the child survives the move.
    if (child->parent && !child->parent->remove(child)) child->parent->detach(child);
    if (position >= target->children.size())
        target->children.emplace_back(child);
    else
        target->children.emplace(target->children.begin() + static_cast<long>(position), child);
    if (child->isTemplatePart()) ++target->partCount;
    ++target->childVersion;
    child->setRoot(root);
    child->parent = target;
    // The position was read before the child left its old parent and is set again now that the new
    // parent is in place.
    child->setPosition(at.x, at.y);
    if (child->relativeRect) {
        const float* f = child->relativeRect.get();
        if (f[2] != 0 || f[3] != 0)
            child->setRelativeRect(f[0], f[1], f[2], f[3]);
        else
            child->captureRelativeRect();
    }
    child->updateTransform();
    // A child that has just gained a root was already told so by setRoot, before its parent was
    // set. Overrides must therefore cope with a second call.
    child->attachedToRoot();
    childChanged(child);
    setTreeChanged();
}

// Gives ownership back to the caller and deletes nothing. Only the client's list is searched, so
// false can also mean that the child sits in this widget's own list, where detach finds it.
bool Widget::remove(Widget* child) {
    if (!child) return false;
    Widget* target = client;
    for (auto it = target->children.begin(); it != target->children.end(); ++it) {
        if (it->get() != child) continue;
        it->release();
        target->children.erase(it);
        ++target->childVersion;
        child->setRoot(nullptr);
        child->parent = nullptr;
        if (child->isTemplatePart()) --target->partCount;
        childChanged(child);
        setTreeChanged();
        return true;
    }
    return false;
}

// Like remove, but on this widget's own list instead of the client's. It serves as the fallback
// when the two differ.
bool Widget::detach(Widget* child) {
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i].get() != child) continue;
        children[i].release();
        children.erase(children.begin() + static_cast<long>(i));
        if (child->isTemplatePart() && partCount > 0) --partCount;
        ++childVersion;
        child->setRoot(nullptr);
        child->parent = nullptr;
        childChanged(child);
        setTreeChanged();
        return true;
    }
    return false;
}

int Widget::clear() {
    Widget* target = client;
    int count = 0;
    while (target->children.size() > static_cast<size_t>(target->partCount)) {
        // The child leaves the list before it is destroyed, so code run by its destructor sees a
        // list without it. Taking from the back leaves the parts in front untouched.
        std::unique_ptr<Widget> c = std::move(target->children.back());
        target->children.pop_back();
        ++target->childVersion;
        c->setRoot(nullptr);
        c->parent = nullptr;
        c.reset();
        ++count;
    }
    if (count) setTreeChanged();
    return count;
}

void Widget::removeFromParent() {
    if (!parent) return;
    if (isTemplatePart()) {
        if (!parent->remove(this)) parent->detach(this);
        return;
    }
    // An ordinary child inside a _client part has that part as parent but the enclosing widget as
    // logical parent. Removing it through the latter makes that widget, not the part, receive
    // childChanged.
    Widget* owner = getLogicalParent();
    if (!owner) return;
    const bool removed = parent == owner->client ? owner->remove(this) : parent->remove(this);
    // A child in its raw parent's own list while that parent's client lies elsewhere.
    if (!removed && parent) parent->detach(this);
}

void Widget::raise() {
    if (!parent) return;
    auto& list = parent->children;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() != this) continue;
        std::unique_ptr<Widget> self = std::move(list[i]);
        list.erase(list.begin() + static_cast<long>(i));
        // Children are drawn in list order, so the last one appears on top.
        list.push_back(std::move(self));
        break;
    }
    parent->updateLayout();
}

Widget* Widget::getChild(unsigned index) const {
    const size_t i = static_cast<size_t>(index) + static_cast<size_t>(client->partCount);
    return i < client->children.size() ? client->children[i].get() : nullptr;
}

Widget::iterator Widget::begin() const {
    return iterator(client->children.begin() + client->partCount);
}

Widget::iterator Widget::end() const {
    return iterator(client->children.end());
}

// Gives 0 without a parent, the same as for a first child, and -1 if the widget is in neither
// list. Parts are numbered among the parts, other children from 0 after them.
int Widget::getIndex() const {
    if (!parent) return 0;
    if (isTemplatePart()) return getPartIndex();
    const Widget* list = parent->client;
    for (size_t i = static_cast<size_t>(list->partCount); i < list->children.size(); ++i)
        if (list->children[i].get() == this) return static_cast<int>(i) - list->partCount;
    // A child of a widget whose client is elsewhere.
    for (size_t i = static_cast<size_t>(parent->partCount); i < parent->children.size(); ++i)
        if (parent->children[i].get() == this) return static_cast<int>(i) - parent->partCount;
    return -1;
}

int Widget::getPartIndex() const {
    if (!parent) return 0;
    for (int i = 0; i < parent->partCount && i < static_cast<int>(parent->children.size()); ++i)
        if (parent->children[static_cast<size_t>(i)].get() == this) return i;
    return -1;
}

// A part's logical parent is its direct parent. For other widgets the parts in between are
// skipped, so a child placed in a window's client part reports the window.
Widget* Widget::getLogicalParent() const {
    if (isTemplatePart()) return parent;
    Widget* p = parent;
    while (p && p->isTemplatePart()) p = p->parent;
    return p;
}

Widget* Widget::getParent(bool raw) const {
    return raw ? parent : getLogicalParent();
}

Widget* Widget::getPart(unsigned index) const {
    return index < static_cast<unsigned>(partCount) && index < children.size() ? children[index].get()
                                                                               : nullptr;
}

// Only flags change: nothing is moved and no partCount is raised, so flagged children can stand
// beyond partCount.
void Widget::markAsPart() {
    flags |= TEMPLATE_PART;
    for (size_t i = static_cast<size_t>(client->partCount); i < client->children.size(); ++i)
        client->children[i]->markAsPart();
}

// Set this before add, which reads the flag to pick the slot and to count the part.
void Widget::setTemplatePart(bool part) {
    if (part)
        flags |= TEMPLATE_PART;
    else
        flags &= ~TEMPLATE_PART;
}

// Searches breadth first, so the match nearest to this widget wins; the widget itself is not
// tested. Null or empty text finds the first unnamed child.
Widget* Widget::findWidget(const char* n) const {
    std::deque<const Widget*> queue{this};
    while (!queue.empty()) {
        const Widget* w = queue.front();
        queue.pop_front();
        const Widget* c = w->client;
        for (size_t i = static_cast<size_t>(c->partCount); i < c->children.size(); ++i) {
            Widget* child = c->children[i].get();
            // A child flagged by markAsPart can stand among the ordinary ones; it is skipped
            // together with everything below it.
            if (child->isTemplatePart()) continue;
            if (sameText(child->name.get(), n)) return child;
            queue.push_back(child);
        }
    }
    return nullptr;
}

Widget* Widget::findPart(const char* n) const {
    std::deque<const Widget*> queue{this};
    while (!queue.empty()) {
        const Widget* w = queue.front();
        queue.pop_front();
        for (int i = 0; i < w->partCount && i < static_cast<int>(w->children.size()); ++i) {
            Widget* part = w->children[static_cast<size_t>(i)].get();
            if (sameText(part->name.get(), n)) return part;
            // The search goes on in the part's client, so parts nested there are found too, after
            // those of the levels above.
            queue.push_back(part->client);
        }
    }
    return nullptr;
}

// Naming and attachment

void Widget::setName(const char* n) {
    if (!n) n = "";
    if (sameText(name.get(), n)) return;
    if (root && !isTemplatePart()) {
        // The table is updated while the old name is still stored, since that name is the key to
        // erase. With duplicate names the latest registration wins, and an entry taken over by
        // another widget is left alone.
        if (name && root->namedWidgets.get(name.get(), nullptr) == this) root->namedWidgets.erase(name.get());
        if (*n) root->namedWidgets[n] = this;
    }
    name = copyText(n);
}

void Widget::setRoot(Root* r) {
    if (root) {
        // Focus and hover are dropped here without firing any event.
        if (root->focused == this) root->focused = nullptr;
        if (root->hovered == this) root->hovered = nullptr;
    }
    const bool named = name && !isTemplatePart();
    if (!root && r) {
        if (named) r->namedWidgets[name.get()] = this;
        root = r;
        // Runs before the loop below hands the root on, so an override cannot count on the
        // children having it yet.
        attachedToRoot();
    } else {
        if (root && root != r) root->forget(this);
        if (root && named && root->namedWidgets.get(name.get(), nullptr) == this)
            root->namedWidgets.erase(name.get());
        if (r && named) r->namedWidgets[name.get()] = this;
        root = r;
    }
    for (size_t i = 0; i < children.size(); ++i) children[i]->setRoot(r);
}

// Focus and hover

void Widget::setFocus() {
    if (!root || root->focused == this) return;
    Root* r = root;
    // Handlers may delete either widget, so both are watched and tested before each further use,
    // and the root is kept in a local because this may be gone.
    Root::Watch self(r, this);
    Root::Watch previous(r, r->focused);
    // Changed before the handlers run, so they already see the new focus and may move it on.
    r->focused = this;
    if (previous) previous.get()->onLoseFocus();
    if (previous) fire(previous.get()->eventLostFocus, previous.get());
    // Handlers may have moved the focus or removed this widget.
    if (!self || r->focused != this) return;
    onFocus();
    if (self) fire(eventGainedFocus, this);
}

bool Widget::hasFocus() const {
    return root && (root->focused == this || partHasFocus());
}

// Calls hasFocus on each part, which calls back here, so focus at any depth of nested parts
// counts. Focus in an ordinary child does not.
bool Widget::partHasFocus() const {
    for (const auto& c : children)
        if (c->isTemplatePart() && c->hasFocus()) return true;
    return false;
}

void Widget::setHovered() {
    if (!root) return;
    root->changeHover(this);
}

bool Widget::isHovered() const {
    if (!root) return false;
    if (root->hovered == this) return true;
    for (const auto& c : children)
        if (c->isTemplatePart() && c->isHovered()) return true;
    return false;
}

// Events

void Widget::onMouseButton(const Point& p, int pressed, int released) {
    if (!root) return;
    bool mine = false;
    // The event is accepted if the focused widget is this one or is reached from it through parts
    // alone. An ordinary child with the focus keeps the click to itself.
    for (const Widget* w = root->focused; w; w = w->parent) {
        if (w == this) {
            mine = true;
            break;
        }
        if (!w->isTemplatePart()) break;
    }
    if (!mine) return;
    Root::Watch self(root, this);
    if (pressed) fire(eventMouseDown, this, p, pressed);
    // The mouse-down handler may have deleted this widget, so the release is sent only if it still
    // exists.
    if (self && released) fire(eventMouseUp, this, p, released);
}

void Widget::onMouseMove(const Point&, const Point& to, int buttons) {
    fire(eventMouseMove, this, to, buttons);
}

bool Widget::onMouseWheel(int delta) {
    // Read before firing, as the handler may unbind itself or delete the widget. The result says
    // whether a handler was bound.
    const bool bound = eventMouseWheel.isValid();
    fire(eventMouseWheel, this, delta);
    return bound;
}

void Widget::onMouseEnter() {
    fire(eventMouseEnter, this);
}
void Widget::onMouseExit() {
    fire(eventMouseExit, this);
}
void Widget::onKey(int, uint16_t, int) {}
void Widget::onFocus() {}
void Widget::onLoseFocus() {}
void Widget::attachedToRoot() {}

void Widget::initialise(Root*, const PropertyMap&) {
    // The parts must already be in place, or the widget becomes its own client.
    Widget* c = findPart("_client");
    client = c ? c : this;
}

// Drawing

void Widget::draw() {
    if (rect.width <= 0 || rect.height <= 0 || !isVisible()) return;
    drawSkin();
    if (!children.empty()) drawChildrenClipped();
}

void Widget::drawSkin() {
    if (!skin || skin->image < 0 || !root || !root->getRenderer()) return;
    const int state = getSkinState();
    const unsigned c = mixColour(skin->getState(state).backColour, colour, flags);
    root->getRenderer()->drawSkin(skin, rect, c, state, nullptr);
}

void Widget::drawChildren() {
    if (!children.empty()) drawChildrenClipped();
}

void Widget::drawChildrenClipped() {
    if (!root || !root->getRenderer()) return;
    Renderer* r = root->getRenderer();
    r->pushClip(rect);
    r->transform = transform;
    // Goes by index, so the list is read afresh on each round; later children paint over earlier
    // ones.
    for (size_t i = 0; i < children.size(); ++i) children[i]->draw();
    // The transform returns to the parent's, so siblings drawn next are not affected by this
    // widget's own.
    if (parent) r->transform = parent->transform;
    r->popClip();
}

void Widget::setColour(unsigned rgb, float alpha) {
    colour = rgb;
    // Must follow the assignment above: setAlpha replaces the top byte, so whatever that byte held
    // in rgb is lost.
    setAlpha(alpha);
    flags |= CUSTOM_COLOUR;
}

void Widget::setAlpha(float alpha) {
    // Written as a negation so that NaN also becomes 0. Alpha 0.5 gives 127.5, cut to 127.
    if (!(alpha > 0)) alpha = 0;
    if (alpha > 1) alpha = 1;
    const unsigned a = static_cast<unsigned>(255 * alpha);
    colour = (colour & 0x00FFFFFFu) | (a << 24);
    flags |= CUSTOM_ALPHA;
}

void Widget::setSkin(Skin* s) {
    // Parts that share the old skin follow the change; those with a skin of their own keep it.
    // This has to come before the assignment below, as the comparison needs the old skin.
    for (int i = 0; i < partCount && i < static_cast<int>(children.size()); ++i) {
        Widget* part = children[static_cast<size_t>(i)].get();
        if (part->skin == skin) part->setSkin(s);
    }
    skin = s;
    countSkinUser();
}

// The state is 0 at rest, 1 hovered, 2 hovered with a button down inside the rectangle and 3
// disabled; selection adds 4. A selected, hovered widget gives 5, a selected, disabled one 7. With
// INHERIT_STATE, the state is that of the nearest ancestor without the flag, or the topmost one.
int Widget::getSkinState() const {
    const Widget* w = this;
    while (w->flags & INHERIT_STATE && w->parent) w = w->parent;
    int state = 3;
    if (w->isEnabled() && w->isEnabledInTree()) {
        state = 0;
        if (root && root->hovered == w) {
            state = 1;
            if (root->buttons != 0 && w->getAbsoluteRect().contains(root->mousePosition)) state = 2;
        }
    }
    if (w->isSelected()) state += 4;
    return state;
}

// Cloning

Widget* Widget::clone(const char* type) const {
    if (!type) type = typeName();
    WidgetFactory factory = Root::getWidgetFactory(type);
    if (!factory) {
        base::print("Error: Widget type %s not registered\n", type);
        // An unregistered type falls back to this widget's own type; null is returned if that is
        // not registered either.
        factory = Root::getWidgetFactory(typeName());
        if (!factory) return nullptr;
    }
    Widget* w = factory(rect, skin);
    w->anchor = anchor;
    w->layout = layout;
    if (relativeRect) {
        w->relativeRect.reset(new float[4]);
        memcpy(w->relativeRect.get(), relativeRect.get(), 4 * sizeof(float));
    }
    w->flags = flags;
    w->colour = colour;
    w->partCount = partCount;
    w->name = copyText(name.get());
    // Holds back layout while the copy is incomplete; a single update follows at the end.
    w->flags |= LAYOUT_SUSPENDED;
    for (const auto& c : children) {
        Widget* copy = c->clone(nullptr);
        if (!copy) continue;
        // Filled directly rather than through add, so the copies keep the order of the originals,
        // parts included.
        w->children.emplace_back(copy);
        copy->parent = w;
    }
    // A child that could not be cloned is skipped, which may leave fewer children than parts: a
    // count of 3 with 2 children becomes 2.
    w->partCount = std::min(w->partCount, static_cast<int>(w->children.size()));
    // Comes after the children are copied, so that findPart can find the copied _client part.
    w->initialise(root, PropertyMap());
    w->flags &= ~LAYOUT_SUSPENDED;
    w->updateLayout();
    return w;
}

} // namespace gui
