/*
 * Shows items as rows in a scrolling list box, and as a combo box that drops such a list down.
 * Rows are not widgets: initialise hides the check, icon and text parts and takes the row height
 * from them, and draw repeats those parts for the visible rows. Drawing and hit testing share the
 * row height and the scroll value, a pixel offset. A combo box and its list point at each other,
 * and whichever is destroyed first clears the other's pointer. An open list hangs under the root
 * widget, and closePopup brings it back under the combo box.
 */
#include <gui/icon.h>
#include <gui/label.h>
#include <gui/listbox.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/scrollbar.h>
#include <gui/skin.h>
#include <gui/textbox.h>

#include "widget_local.h"

#include <algorithm>

namespace gui {

// List box

Listbox::Listbox(const Rect& r, Skin* s) : Widget(r, s) {}

Listbox::~Listbox() {
    if (owner) owner->list = nullptr;
}

const IconList* Listbox::getIconList() const {
    return iconPart ? iconPart->getIconList() : nullptr;
}

void Listbox::setIconList(const IconList* list) {
    if (iconPart) iconPart->setIcon(list, 0, -1);
}

Point Listbox::clientOffset() const {
    return client == this ? Point(0, 0) : getClientRect().position();
}

// Gives -1 above the client, but the result can lie past the last item, so callers check it
// against the count. With rows of 20 and a scroll value of 30, a point 15 down is in row 45 / 20 =
// 2.
int Listbox::getRowAt(const Point& position) const {
    const Point off = clientOffset();
    const int y = position.y - off.y;
    if (y < 0) return -1;
    const int s = scroll ? scroll->getValue() : 0;
    return (s + y) / rowHeight;
}

// Scrolling is measured in pixels: ten rows of 20 in a client 120 high give a range of 0 to 80 and
// a block ratio of 0.6.
void Listbox::updateScrollRange() {
    if (!scroll) return;
    const int h = client->getSize().y;
    const int t = static_cast<int>(getItemCount()) * rowHeight;
    scroll->setRange(0, std::max(t - h, 0), 16);
    scroll->setBlockRatio(static_cast<float>(h) / static_cast<float>(t));
}

void Listbox::refreshItems() {
    if (scroll) updateScrollRange();
}

// Moves as little as it can: a row above the view goes to its top, a row below to its bottom. With
// height 100, rows of 20 and scroll 0, a row at y 120 sets the value to 40. The scrollbar must
// exist.
void Listbox::scrollTo(int y, int h) {
    const int s = scroll->getValue();
    if (y < s)
        scroll->setValue(y);
    else if (y - s > h - rowHeight)
        scroll->setValue(y - (h - rowHeight));
}

void Listbox::ensureVisible(int index) {
    if (scroll) scrollTo(index * rowHeight, client->getAbsoluteRect().height);
}

// Takes the client's own height, where ensureVisible takes that of its absolute rectangle.
void Listbox::ensureItemVisible(int index) {
    if (scroll) scrollTo(index * rowHeight, client->getSize().y);
}

// The low two bits come from the list's state, with highlight (1) and pressed (2) kept just for
// the row under the pointer, while disabled (3) covers all rows. Selection adds 4, so a selected
// row being pressed is 6 and a selected row elsewhere is 4.
int Listbox::getRowState(unsigned index, const Rect& row, const Point& pointer) const {
    const int s = getSkinState();
    int state = s & 3;
    if (state == 1 || state == 2) {
        const bool inside = pointer.x >= row.x && pointer.x < row.x + row.width && pointer.y >= row.y &&
                            pointer.y < row.y + row.height;
        if (!inside) state = 0;
    }
    if (isItemSelected(index)) state |= 4;
    return state;
}

void Listbox::draw() {
    if (!isVisible()) return;
    Widget::draw();
    Renderer* r = root ? root->getRenderer() : nullptr;
    if (!r || getItemCount() == 0) return;
    const int s = scroll ? scroll->getValue() : 0;
    const Point size = client->getSize();
    const int first = s / rowHeight;
    // The -1 keeps out a row that would start exactly at the lower edge. Scrolled by 30 with
    // height 100 and rows of 20, rows 1 to 6 are drawn, the first and last cut by the clip.
    const int last = std::min((s + size.y - 1) / rowHeight, static_cast<int>(getItemCount()) - 1);
    // From here coordinates are the client's, which is why the clip starts at 0, 0. The transform
    // has to be put back before leaving.
    r->transform = client->getTransform();
    r->pushClip(Rect(0, 0, size.x, size.y));
    // Rows are measured in the client's space, the pointer too.
    const Point pointer = client->getTransform().toLocalPoint(root->getMousePosition());
    auto top = [&](int row) { return row * rowHeight - s; };
    auto state = [&](int row) {
        return getRowState(static_cast<unsigned>(row), Rect(0, top(row), size.x, rowHeight), pointer);
    };
    if (checkPart) {
        const Rect& c = checkPart->getRect();
        for (int i = first; i <= last; ++i) {
            // A check mark uses the selected look (4) for checked and the normal one (0)
            // otherwise, whatever the pointer does.
            const int st = isItemChecked(static_cast<unsigned>(i)) ? 4 : 0;
            if (Skin* k = checkPart->getSkin())
                r->drawSkin(
                    k, Rect(c.x, top(i) + c.y, c.width, c.height),
                    mixColour(k->getState(st).backColour, checkPart->getColour(), checkPart->getFlags()), st);
        }
    }
    if (iconPart) {
        const Rect& c = iconPart->getRect();
        for (int i = first; i <= last; ++i)
            r->drawIcon(iconPart->getIconList(), getItemIcon(static_cast<unsigned>(i)),
                        Rect(c.x, top(i) + c.y, c.width, c.height), 0, 0xFFFFFFFF);
    }
    if (textPart && textPart->getSkin()) {
        Skin* k = textPart->getSkin();
        const Rect& c = textPart->getRect();
        for (int i = first; i <= last; ++i) {
            const int st = state(i);
            // A text skin without an image draws no row background, just the text.
            if (k->image >= 0)
                r->drawSkin(
                    k, Rect(c.x, top(i) + c.y, c.width, c.height),
                    mixColour(k->getState(st).backColour, textPart->getColour(), textPart->getFlags()), st);
        }
        // A pass of its own, after the backgrounds, so that a background taller than its row
        // cannot cover the text of its neighbour.
        for (int i = first; i <= last; ++i)
            if (const char* t = getItemText(static_cast<unsigned>(i)))
                r->drawSkinText(Point(c.x, top(i) + c.y), t, 0, k, state(i));
    }
    if (parent) r->transform = parent->getTransform();
    r->popClip();
}

void Listbox::setSize(int width, int height) {
    Widget::setSize(width, height);
    if (scroll) updateScrollRange();
}

void Listbox::initialise(Root* r, const PropertyMap& p) {
    Widget::initialise(r, p);
    scroll = getPart<Scrollbar>("_scroll");
    // Draw reads the scroll value afresh, so a change needs no work here.
    if (scroll) scroll->eventChanged.bind([](Scrollbar*, int) {});
    if (client != this) client->setTangible(2);
    checkPart = findPart("_check");
    iconPart = getPart<Icon>("_icon");
    if (iconPart && iconPart->getParent() != this && iconPart->getParent() != client) iconPart = nullptr;
    textPart = findPart("_text");
    // The parts are just patterns for the rows; left visible, they would also be drawn once as
    // ordinary widgets.
    for (Widget* w : {checkPart, static_cast<Widget*>(iconPart), textPart})
        if (w) w->setVisible(false);
    if (r && iconPart)
        if (const char* name = property(p, "iconlist")) setIconList(r->getIconList(name));
    // A row reaches down to the lowest edge of its parts: an icon at y 2 with height 16 and a text
    // of height 20 give 20.
    rowHeight = 0;
    for (Widget* w : {checkPart, static_cast<Widget*>(iconPart), textPart})
        if (w) rowHeight = std::max(rowHeight, w->getRect().y + w->getRect().height);
    // Row height is a divisor in drawing and hit testing, so it must not stay at zero.
    if (rowHeight <= 0) rowHeight = 20;
    readItems(p);
    if (scroll) updateScrollRange();
}

// A press changes the selection before the event goes out, so handlers see the new state. In a
// multiple selection a press on a selected row deselects it, and the event is fired for that too.
void Listbox::onMouseButton(const Point& position, int pressed, int released) {
    if (pressed == 1) {
        const int row = getRowAt(position);
        if (row >= 0 && row < static_cast<int>(getItemCount())) {
            const unsigned u = static_cast<unsigned>(row);
            if (multiSelect && isItemSelected(u))
                deselect(u);
            else
                ItemList::select(u, !multiSelect);
            // The handler may delete the list (or the combo box it drops down from).
            Root::Watch self(root, this);
            fire(eventSelect, this, row);
            if (!self) return;
        }
    }
    Widget::onMouseButton(position, pressed, released);
}

bool Listbox::onMouseWheel(int delta) {
    // Noted before the event, so that nothing of the list is read once a handler has run.
    const bool scrolls = scroll != nullptr;
    if (scroll) scroll->setValue(scroll->getValue() - delta * scroll->getStep());
    fire(eventMouseWheel, this, delta);
    return scrolls;
}

// Combo box

Combobox::Combobox(const Rect& r, Skin* s) : Widget(r, s) {}

Combobox::~Combobox() {
    if (!list) return;
    // The list's destructor writes through owner, so the link is cut before this combo box goes
    // away.
    list->owner = nullptr;
    bool inside = false;
    for (Widget* w = list->getParent(true); w && !inside; w = w->getParent(true)) inside = w == this;
    // An open list hangs elsewhere: it goes with the combo box, unless the root widget is
    // being torn down and deletes it itself.
    const bool teardown = root && !root->getRootWidget();
    if (!inside && !teardown) {
        list->removeFromParent();
        delete list;
    }
    list = nullptr;
}

void Combobox::setText(const char* text) {
    if (Label* l = cast<Label>(textPart))
        l->setCaption(text);
    else if (Textbox* t = cast<Textbox>(textPart))
        t->setText(text);
}

const char* Combobox::getText() const {
    if (Label* l = cast<Label>(textPart)) return l->getCaption();
    if (Textbox* t = cast<Textbox>(textPart)) return t->getText();
    // Null, not an empty string, when the text part is neither a label nor a text box.
    return nullptr;
}

void Combobox::setIconList(const IconList* icons) {
    if (iconPart) iconPart->setIcon(icons, 0, -1);
    if (list) list->setIconList(icons);
}

const IconList* Combobox::getIconList() const {
    if (iconPart && iconPart->getIconList()) return iconPart->getIconList();
    return list ? list->getIconList() : nullptr;
}

void Combobox::select(int index) {
    // A negative index becomes ~0u, the largest unsigned value. What is shown afterwards depends
    // on the resulting selection, not on the index passed in.
    ItemList::select(index < 0 ? ~0u : static_cast<unsigned>(index), true);
    if (getSelectionCount()) {
        setText(getSelectedText(0));
        if (iconPart) iconPart->setIcon(getSelectedIcon(0));
    } else {
        setText("");
        if (iconPart) iconPart->setIcon(-1);
    }
}

// The absolute position is read before the list changes parent, so it drops down where it stood.
void Combobox::openPopup() {
    if (!list || !root) return;
    list->shareItems(this);
    const Rect at = list->getAbsoluteRect();
    Widget* top = root->getRootWidget();
    top->add(list, at.x, at.y);
    int n = list->getRowHeight() * static_cast<int>(getItemCount());
    // An empty list still shows 20 units. Otherwise the height stops at 800 and then at the lower
    // edge of the root widget: 50 rows of 20 give 800, but just 400 when the list starts at 200 in
    // a root widget 600 high.
    n = n == 0 ? 20 : std::min(n, 800);
    list->setSize(list->getSize().x, std::min(n, top->getSize().y - list->getPosition().y));
    list->setVisible(true);
}

// Also called on a list that is already closed, which then merely stays hidden. Positions are read
// before the move: a list at 110, 145 over a combo box at 100, 120 goes back in at 10, 25.
void Combobox::closePopup() {
    if (!list) return;
    list->setVisible(false);
    if (root && list->getParent() == root->getRootWidget()) {
        const Point l = list->getAbsolutePosition(), c = getAbsolutePosition();
        root->getRootWidget()->remove(list);
        add(list, l.x - c.x, l.y - c.y);
    }
}

void Combobox::togglePopup() {
    if (list && list->isVisible())
        closePopup();
    else
        openPopup();
}

void Combobox::refreshItems() {
    if (list && list->getScrollbar()) list->updateScrollRange();
}

void Combobox::setPosition(int x, int y) {
    // Closing first brings the list back inside, so that it moves along with the combo box.
    closePopup();
    Widget::setPosition(x, y);
}

void Combobox::setVisible(bool visible) {
    Widget::setVisible(visible);
    closePopup();
}

Widget* Combobox::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (Combobox* c = cast<Combobox>(w))
        for (unsigned i = 0; i < getItemCount(); ++i)
            c->addItem(getItemText(i), getItemData(i), getItemIcon(i));
    return w;
}

void Combobox::initialise(Root* r, const PropertyMap& p) {
    Widget::initialise(r, p);
    // A list from an earlier call must not keep pointing here, since its destructor would clear
    // the pointer to the new one.
    if (list) list->owner = nullptr;
    list = getPart<Listbox>("_list");
    if (list) {
        list->owner = this;
        list->setMultiSelect(false);
        // The text and icon are updated before the combo box's own event, so its handlers see the
        // new choice.
        list->eventSelect.bind([this](Listbox*, int index) {
            select(index);
            fire(eventSelect, this, index);
        });
        // Selection happens on the press and closing on the release, so the list is not moved in
        // the tree while it still handles the press.
        list->eventMouseUp.bind([this](Widget*, const Point&, int) { closePopup(); });
        list->eventLostFocus.bind([this](Widget*) { onLoseFocus(); });
        list->setVisible(false);
    }
    textPart = findPart("_text");
    iconPart = getPart<Icon>("_icon");
    if (r)
        if (const char* name = property(p, "iconlist")) setIconList(r->getIconList(name));
    if (Textbox* t = cast<Textbox>(textPart)) {
        // Edited text no longer stands for an item, so the selection is dropped before handlers
        // hear of the change.
        t->eventChanged.bind([this](Textbox*, const char* text) {
            closePopup();
            clearSelection();
            fire(eventTextChanged, this, text);
        });
        t->eventSubmit.bind([this](Textbox*) { fire(eventSubmit, this); });
        const char* text = property(p, "text");
        t->setText(text ? text : "");
    }
    Widget* opener = findPart("_button");
    // Without a button part, the client opens the list.
    if (!opener) opener = client;
    opener->eventMouseDown.bind([this](Widget*, const Point&, int) { togglePopup(); });
    opener->eventLostFocus.bind([this](Widget*) { onLoseFocus(); });
    readItems(p);
}

void Combobox::onLoseFocus() {
    // Focus passing into the list itself must not close it, or no row could be clicked.
    if (list && !list->hasFocus()) closePopup();
}

} // namespace gui
