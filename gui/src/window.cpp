// Windows and popups.

#include <gui/root.h>
#include <gui/window.h>

#include "widget_local.h"

#include <algorithm>
#include <cstdio>

namespace gui {

// Window

void Window::setCaption(const char* text) {
    // Without a caption part the text is dropped, not kept for later.
    if (caption) caption->setCaption(text);
}

const char* Window::getCaption() const {
    return caption ? caption->getCaption() : "";
}

// Only ever grows the window, each axis on its own: a 100 x 300 window given a minimum of 200 x
// 150 becomes 200 x 300.
void Window::setMinimumSize(int width, int height) {
    minimumSize = Point(width, height);
    if (rect.width < width || rect.height < height)
        setSize(std::max(rect.width, width), std::max(rect.height, height));
}

// Any press raises the window, but only a pressed value of 1 records the grab point that the move
// handlers measure a drag from.
void Window::press(const Point& position, int pressed) {
    raise();
    if (pressed == 1) grab = position;
}

void Window::initialise(Root* r, const PropertyMap& p) {
    client = this;
    caption = getPart<Button>("_caption");
    Button* close = getPart<Button>("_close");
    Widget* sizer = findPart("_sizebr");
    Widget* body = findPart("_client");
    // A window without a client part is its own client.
    client = body ? body : this;
    // Has to follow the lookup of the caption part, since setCaption does nothing while that
    // pointer is null.
    if (const char* v = property(p, "caption")) setCaption(v);
    if (const char* v = property(p, "minimum")) {
        sscanf(v, "%d %d", &minimumSize.x, &minimumSize.y);
        setMinimumSize(minimumSize.x, minimumSize.y);
    }
    IconInterface::initialise(this, r, p);
    if (caption) {
        caption->eventMouseDown.bind([this](Widget*, const Point& at, int pressed) { press(at, pressed); });
        caption->eventMouseMove.bind([this](Widget*, const Point& at, int buttons) {
            // A positive grab.x marks a drag in progress; a move with no button held resets it to
            // -1. Grabbed at x 10 and now at 14, the window moves 4 to the right.
            if (buttons && grab.x > 0)
                setPosition(getPosition() + (at - grab));
            else
                grab.x = -1;
        });
    }
    if (sizer) {
        sizer->eventMouseDown.bind([this](Widget*, const Point& at, int pressed) { press(at, pressed); });
        sizer->eventMouseMove.bind([this](Widget*, const Point& at, int buttons) {
            if (buttons && grab.x > 0)
                setSize(std::max(minimumSize.x, at.x + rect.width - grab.x),
                        std::max(minimumSize.y, at.y + rect.height - grab.y));
            else
                grab.x = -1;
        });
    }
    if (close) {
        close->eventPressed.bind([this](Button*) {
            setVisible(false);
            fire(eventClosed, this);
        });
    }
}

void Window::onMouseButton(const Point& position, int pressed, int released) {
    // Raising and the base handler may run code that ends this window, so self is tested before
    // members are used again.
    Root::Watch self(root, this);
    raise();
    Widget::onMouseButton(position, pressed, released);
    if (self && !caption) press(position, pressed);
}

void Window::onMouseMove(const Point& from, const Point& to, int buttons) {
    Root::Watch self(root, this);
    Widget::onMouseMove(from, to, buttons);
    // With a caption, dragging belongs to the caption's handlers; otherwise the whole window is
    // the handle.
    if (!self || caption) return;
    if (buttons && grab.x > 0)
        setPosition(getPosition() + (to - grab));
    else
        grab.x = -1;
}

// Popup

Popup::Popup(const Rect& r, Skin* s) : Widget(r, s), self(std::make_shared<Popup*>(this)) {}

// Focus handlers share the cell and can outlive the popup; nulling it turns them into no-ops.
Popup::~Popup() {
    *self = nullptr;
    // Neither the popups listing this one nor those it lists keep a pointer to it.
    for (Popup* p : listedBy) std::erase(p->subPopups, this);
    for (Popup* p : subPopups) std::erase(p->listedBy, this);
}

void Popup::initialise(Root*, const PropertyMap&) {
    setVisible(false);
}

void Popup::watch(Widget* w) {
    std::shared_ptr<Popup*> cell = self;
    w->eventLostFocus.bind([cell](Widget*) {
        if (*cell) (*cell)->focusLost();
    });
}

// Finds the nearest popup enclosing the newly focused widget. With none, focus has left the popups
// and this one hides; otherwise that popup stays open and only those it lists are closed.
void Popup::focusLost() {
    if (!root) return;
    Widget* focus = root->getFocusedWidget();
    Popup* q = nullptr;
    for (Widget* w = focus; w && !q; w = w->getParent()) q = cast<Popup>(w);
    if (!q) {
        hide();
        return;
    }
    // The newly focused widget must report its own loss of focus in turn, or the popups would stay
    // open after it.
    watch(focus);
    // Iterates over a copy because hiding can change the list; each entry is looked up again
    // before it is used.
    const std::vector<Popup*> open = q->subPopups;
    for (Popup* p : open)
        if (std::find(q->subPopups.begin(), q->subPopups.end(), p) != q->subPopups.end()) p->hide();
}

void Popup::show(Root* r, const Point& position, Widget* owner) {
    if (!r) return;
    if (parent) removeFromParent();
    r->getRootWidget()->add(this);
    setPosition(position);
    setVisible(true);
    // The nearest other popup above the owner lists this one, once, and will hide it. Focus is
    // then left where it is; only a popup with no such parent watches and takes focus itself.
    for (Widget* w = owner; w; w = w->getParent()) {
        Popup* q = cast<Popup>(w);
        if (!q || q == this) continue;
        if (std::find(q->subPopups.begin(), q->subPopups.end(), this) == q->subPopups.end()) {
            q->subPopups.push_back(this);
            listedBy.push_back(q);
        }
        return;
    }
    watch(this);
    setFocus();
}

// Sides 0 to 3 are left, right, above and below; any other value covers the owner's top left
// corner. For an owner at x 100, 40 wide, a popup 60 wide goes to x 40 on side 0 and 140 on side
// 1.
void Popup::show(Widget* owner, int side) {
    if (!owner) return;
    const Rect r = owner->getAbsoluteRect();
    Point at(r.x, r.y);
    switch (side) {
    case 0: at.x = r.x - rect.width; break;
    case 1: at.x = r.x + r.width; break;
    case 2: at.y = r.y - rect.height; break;
    case 3: at.y = r.y + r.height; break;
    default: break;
    }
    show(owner->getRoot(), at, owner);
}

void Popup::hide() {
    // Stops endless recursion when popups list each other or hiding leads back here.
    if (hiding) return;
    hiding = true;
    setVisible(false);
    const std::vector<Popup*> open = subPopups;
    for (Popup* p : open)
        if (std::find(subPopups.begin(), subPopups.end(), p) != subPopups.end()) p->hide();
    hiding = false;
}

Widget* Popup::addItem(Root* r, const char* templateName, const char* name, const char* caption,
                       Delegate<void(Button*)> pressed) {
    if (!r) return nullptr;
    Widget* item = r->create<Widget>(templateName);
    if (!item) return nullptr;
    // Items stack downwards: if the last child is at y 40 and 20 high, the new one goes to 60, and
    // a height of 20 makes the popup 80 high.
    int y = 0;
    if (const unsigned n = getChildCount()) {
        const Widget* last = getChild(n - 1);
        y = last->getPosition().y + last->getSize().y;
    }
    if (Label* label = cast<Label>(item)) label->setCaption(caption);
    if (Button* button = cast<Button>(item)) button->eventPressed = pressed;
    item->setName(name);
    item->setSize(rect.width, item->getSize().y);
    item->setAnchor("lr");
    add(item, 0, y);
    setSize(rect.width, y + item->getSize().y);
    return item;
}

} // namespace gui
