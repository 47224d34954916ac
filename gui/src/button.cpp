/*
 * Implements a push button and a check box on top of a text label, with a helper that passes icon
 * calls on to an optional child part. Both widgets act in their mouse handlers and report through
 * events, whose handlers may destroy the widget, so a Root::Watch is set first and tested before
 * the object is used again. The check box keeps its state in the SELECTED flag and, in drag mode,
 * hands that state to other boxes the pointer passes over.
 */
#include <gui/button.h>
#include <gui/icon.h>
#include <gui/iconlist.h>
#include <gui/root.h>
#include <gui/skin.h>

#include "widget_local.h"

namespace gui {

// Icon part

void IconInterface::initialise(Widget* owner, Root* root, const PropertyMap& properties) {
    // The part may be absent: the setters then do nothing, the index getters give 0 and the list
    // getter gives null.
    icon = owner ? owner->getPart<Icon>("_icon") : nullptr;
    // The part reads the owner's own properties, so icon, iconlist, selicon and angle can be
    // written on the button itself.
    if (icon) icon->initialise(root, properties);
}

void IconInterface::setIcon(int index) {
    if (icon) icon->setIcon(index);
}
void IconInterface::setIcon(const char* name) {
    if (icon) icon->setIcon(name);
}
void IconInterface::setIcon(const IconList* list, int index, int selected) {
    if (icon) icon->setIcon(list, index, selected);
}
int IconInterface::getIcon() const {
    return icon ? icon->getIcon() : 0;
}
const IconList* IconInterface::getIconList() const {
    return icon ? icon->getIconList() : nullptr;
}
void IconInterface::setSelectedIcon(int index) {
    if (icon) icon->setSelectedIcon(index);
}
void IconInterface::setSelectedIcon(const char* name) {
    if (icon) icon->setSelectedIcon(name);
}
int IconInterface::getSelectedIcon() const {
    return icon ? icon->getSelectedIcon() : 0;
}
// The top byte of rgb is masked off so that alpha comes from the parameter alone: 0xFF102030 is
// passed on as 0x102030.
void IconInterface::setIconColour(int rgb, float alpha) {
    // The alpha byte is 0 at or below 0, 255 at or above 1, else (int)(alpha * 255).
    if (icon) icon->setColour(static_cast<unsigned>(rgb) & 0xFFFFFFu, alpha);
}

// Button

Button::Button(const Rect& r, Skin* s, const char* text) : Label(r, s, text) {
    // TANGIBLE_CHILDREN is left out, so a normal hit test stops at the button and its icon and
    // text parts don't take the mouse.
    flags = VISIBLE | ENABLED | TANGIBLE_SELF;
}

void Button::setCaption(const char* text) {
    Label* part = getPart<Label>("_text");
    // The test against this keeps the call from coming straight back to the button.
    if (part && part != this)
        part->setCaption(text);
    else
        Label::setCaption(text);
}

const char* Button::getCaption() const {
    Label* part = getPart<Label>("_text");
    if (part && part != this) return part->getCaption();
    return Label::getCaption();
}

void Button::draw() {
    if (!isVisible()) return;
    drawSkin();
    drawCaption();
}

// A button with no caption of its own, as when a "_text" part holds it, is sized from its children
// instead of its text.
Point Button::getPreferredSize() const {
    return caption ? Label::getPreferredSize() : Widget::getPreferredSize();
}

void Button::updateAutosize() {
    if (caption)
        Label::updateAutosize();
    else
        Widget::updateAutosize();
}

void Button::initialise(Root* r, const PropertyMap& p) {
    Label::initialise(r, p);
    IconInterface::initialise(this, r, p);
}

void Button::onMouseButton(const Point& p, int pressed, int released) {
    Root::Watch self(root, this);
    Widget::onMouseButton(p, pressed, released);
    if (!self) return;
    // A click counts when the release falls inside the button while it has focus. Both far edges
    // are included, as in the hit test: a width of 10 accepts x from 0 to 10.
    if (released == 1 && hasFocus() && eventPressed && p.x >= 0 && p.y >= 0 && p.x <= rect.width &&
        p.y <= rect.height)
        fire(eventPressed, this);
}

// Check box

void Checkbox::toggle() {
    flags ^= SELECTED;
    fire(eventChanged, this);
}

Widget* Checkbox::clone(const char* typeName) const {
    Widget* w = Button::clone(typeName);
    // The cast gives null when typeName produced some other kind of widget, and then there is no
    // drag setting to copy.
    if (Checkbox* c = cast<Checkbox>(w)) c->drag = drag;
    return w;
}

void Checkbox::initialise(Root* r, const PropertyMap& p) {
    Button::initialise(r, p);
    // The properties can only switch these on: a value of 0 leaves a box that is already selected
    // as it is.
    if (intProperty(property(p, "checked"))) setSelected(true);
    if (intProperty(property(p, "drag"))) drag = true;
}

void Checkbox::onMouseButton(const Point& p, int pressed, int released) {
    Root::Watch self(root, this);
    const bool focus = hasFocus();
    // With drag on, the box flips on the press, so that the new state is ready to be spread by the
    // move that follows; otherwise it flips on a release inside it. The base handler runs
    // afterwards, and Button's is bypassed, so eventPressed is not fired from here.
    if (released == 1 && focus) {
        if (drag) {
            if (pressed == 1) toggle();
        } else if (p.x >= 0 && p.y >= 0 && p.x <= rect.width && p.y <= rect.height) {
            toggle();
        }
    } else if (drag && pressed == 1) {
        toggle();
    }
    if (self) Widget::onMouseButton(p, pressed, released);
}

void Checkbox::onKey(int key, uint16_t, int) {
    if (key == 75 && hasFocus()) toggle();
}

void Checkbox::onMouseMove(const Point& from, const Point& to, int buttons) {
    Root::Watch self(root, this);
    Widget::onMouseMove(from, to, buttons);
    if (!self || !drag || !buttons || !root) return;
    if (to.x >= 0 && to.y >= 0 && to.x <= rect.width && to.y <= rect.height) return;
    const Transform& t = transform;
    const float x = static_cast<float>(to.x), y = static_cast<float>(to.y);
    // The pointer position is local to this box, so its own transform takes it to root space,
    // where the search for the other box starts.
    const Point at(roundToInt(t.a * x + t.c * y + t.tx), roundToInt(t.b * x + t.d * y + t.ty));
    Checkbox* other = root->getRootWidget()->getWidget<Checkbox>(at, false, true);
    if (!other || other == this || other->isSelected() == isSelected()) return;
    Widget* raw = getParent(true);
    Widget* otherParent = other->getParent(false);
    // Boxes belong together when they share a parent, or when their parents are siblings, as with
    // one box in each row of a list.
    const bool sameGroup =
        otherParent == raw || (raw && otherParent && raw->getParent(false) == otherParent->getParent(false));
    if (!sameGroup) return;
    other->setSelected(isSelected());
    fire(other->eventChanged, other);
}

} // namespace gui
