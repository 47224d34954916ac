#include <gui/button.h>
#include <gui/font.h>
#include <gui/icon.h>
#include <gui/iconlist.h>
#include <gui/label.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/skin.h>

#include "widget_local.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gui {

namespace {

// The state record a widget state is drawn with.
const SkinState& record(const Skin* skin, int state) {
    return skin->getState(state);
}

Point stateZeroOffset(const Skin* skin) {
    return skin && skin->getStateCount() > 0 ? skin->states[0].textOffset : Point(0, 0);
}

} // namespace

// Label

Label::Label(const Rect& r, Skin* s, const char* text) : Widget(r, s), caption(copyText(text)) {
    flags = VISIBLE | ENABLED;
}

void Label::setCaption(const char* text) {
    if (text != caption.get()) caption = copyText(text);
    if (wordWrap) updateLineBreaks();
    updateAutosize();
}

const char* Label::getCaption() const {
    return caption ? caption.get() : "";
}

void Label::setWordWrap(bool wrap) {
    wordWrap = wrap;
    updateLineBreaks();
}

void Label::setFontSize(int size) {
    fontSize = size;
    if (wordWrap) updateLineBreaks();
    updateAutosize();
}

void Label::setAlign(int a) {
    align = a;
}

void Label::setSize(int width, int height) {
    Widget::setSize(width, height);
    if (wordWrap) updateLineBreaks();
}

void Label::markBreaks(bool asLineFeeds) const {
    if (!caption) return;
    const int n = static_cast<int>(strlen(caption.get()));
    for (int i : lineBreaks)
        if (i >= 0 && i < n) caption[static_cast<size_t>(i)] = asLineFeeds ? '\n' : ' ';
}

void Label::updateLineBreaks() {
    lineBreaks.clear();
    if (!wordWrap || !caption || !skin || !skin->font) return;
    const Font* font = skin->font;
    const int s = fontSize ? fontSize : skin->fontSize;
    const char* c = caption.get();
    const int n = static_cast<int>(strlen(c));
    if (font->getTextSize(c, s, n).x <= rect.width) return;
    int lineStart = 0, candidate = 0, p = 0;
    for (;;) {
        while (c[p] != ' ' && c[p] != 0) ++p;
        const int width = p > lineStart ? font->getTextSize(c + lineStart, s, p - lineStart).x : 0;
        const bool spacePassed = candidate >= lineStart && c[candidate] == ' ';
        if (width <= rect.width || p <= lineStart || !spacePassed) {
            candidate = p;
            if (candidate >= n) break;
            ++p;
        } else {
            lineBreaks.push_back(candidate);
            lineStart = candidate + 1;
        }
    }
}

void Label::drawCaption() {
    Renderer* r = root ? root->getRenderer() : nullptr;
    if (caption && skin && skin->font && r) {
        const SkinState& rec = record(skin, getSkinState());
        // One scratch style serves every label.
        static Skin style(1);
        style.font = skin->font;
        style.fontSize = fontSize ? fontSize : skin->fontSize;
        style.alignment = align ? align : skin->alignment;
        style.states[0].textColour = mixColour(rec.textColour, colour, flags);
        style.states[0].textOffset = rec.textOffset;
        markBreaks(true);
        r->drawSkinTextInRect(rect, caption.get(), 0, &style, 0);
        markBreaks(false);
    }
    drawChildren();
}

void Label::draw() {
    if (!isVisible()) return;
    drawCaption();
}

Point Label::captionSize() const {
    if (!(flags & AUTOSIZE) || !skin || !skin->font) return rect.size();
    const int s = fontSize ? fontSize : skin->fontSize;
    markBreaks(true);
    const Point size = skin->font->getTextSize(caption ? caption.get() : "XX", s);
    markBreaks(false);
    const Point off = stateZeroOffset(skin);
    return Point(size.x + 2 * off.x, size.y + 2 * off.y);
}

Point Label::getPreferredSize() const {
    return captionSize();
}

void Label::updateAutosize() {
    if (!(flags & AUTOSIZE)) return;
    const Point before = rect.size();
    applyPreferredSize(getPreferredSize());
    const int a = align ? align : skin ? skin->alignment : 0;
    if (!(a & 2) && !(a & 8)) return;
    int x = rect.x, y = rect.y;
    const int w = rect.width, h = rect.height;
    if ((a & 3) == 2) x += before.x - w;
    if ((a & 3) == 3) x -= (w - before.x) / 2;
    if ((a & 12) == 8) y += before.y - h;
    if ((a & 12) == 12) y -= (h - before.y) / 2;
    setPosition(x, y);
}

Widget* Label::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (Label* l = cast<Label>(w)) {
        l->wordWrap = wordWrap;
        l->fontSize = fontSize;
        l->align = align;
        l->setCaption(getCaption());
    }
    return w;
}

void Label::initialise(Root*, const PropertyMap& p) {
    if (const char* v = property(p, "align")) align = intProperty(v);
    if (const char* v = property(p, "wrap")) setWordWrap(intProperty(v) != 0);
    if (const char* v = property(p, "fontsize")) fontSize = intProperty(v);
    if (const char* v = property(p, "caption")) setCaption(v);
}

// Icon part

void IconInterface::initialise(Widget* owner, Root* root, const PropertyMap& properties) {
    icon = owner ? owner->getPart<Icon>("_icon") : nullptr;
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
void IconInterface::setIconColour(int rgb, float alpha) {
    // The alpha byte is 0 at or below 0, 255 at or above 1, else (int)(alpha * 255).
    if (icon) icon->setColour(static_cast<unsigned>(rgb) & 0xFFFFFFu, alpha);
}

// Button

Button::Button(const Rect& r, Skin* s, const char* text) : Label(r, s, text) {
    flags = VISIBLE | ENABLED | TANGIBLE_SELF;
}

void Button::setCaption(const char* text) {
    Label* part = getPart<Label>("_text");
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
    if (Checkbox* c = cast<Checkbox>(w)) c->drag = drag;
    return w;
}

void Checkbox::initialise(Root* r, const PropertyMap& p) {
    Button::initialise(r, p);
    if (intProperty(property(p, "checked"))) setSelected(true);
    if (intProperty(property(p, "drag"))) drag = true;
}

void Checkbox::onMouseButton(const Point& p, int pressed, int released) {
    Root::Watch self(root, this);
    const bool focus = hasFocus();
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
    const Point at(roundToInt(t.a * x + t.c * y + t.tx), roundToInt(t.b * x + t.d * y + t.ty));
    Checkbox* other = root->getRootWidget()->getWidget<Checkbox>(at, false, true);
    if (!other || other == this || other->isSelected() == isSelected()) return;
    Widget* raw = getParent(true);
    Widget* otherParent = other->getParent(false);
    const bool sameGroup =
        otherParent == raw || (raw && otherParent && raw->getParent(false) == otherParent->getParent(false));
    if (!sameGroup) return;
    other->setSelected(isSelected());
    fire(other->eventChanged, other);
}

// Icon

Icon::Icon(const Rect& r, Skin* s) : Widget(r, s) {
    flags = VISIBLE | ENABLED | INHERIT_STATE;
}

void Icon::setIcon(int index) {
    icon = index;
    updateAutosize();
}

void Icon::setIcon(const char* name) {
    if (!iconList) return;
    icon = name ? iconList->find(name) : -1;
    if (icon < 0 && name && *name) printf("Error: Icon %s not found\n", name);
    updateAutosize();
}

void Icon::setIcon(const IconList* list, int index, int selected) {
    iconList = list;
    icon = index;
    selectedIcon = selected;
    updateAutosize();
}

void Icon::setSelectedIcon(const char* name) {
    if (!iconList) return;
    selectedIcon = name ? iconList->find(name) : -1;
    if (selectedIcon < 0 && name && *name) printf("Error: Icon %s not found\n", name);
}

const Rect* Icon::getIconEntry() const {
    if (!iconList || icon < 0 || icon >= iconList->getCount()) return nullptr;
    return &iconList->getRect(icon);
}

void Icon::draw() {
    if (!isVisible() || !iconList) return;
    Renderer* r = root ? root->getRenderer() : nullptr;
    if (!r) return;
    const int state = getSkinState();
    Rect area = rect;
    unsigned c = colour;
    if (skin) {
        const SkinState& rec = record(skin, state);
        area.x += rec.textOffset.x;
        area.y += rec.textOffset.y;
        c = mixColour(rec.textColour, colour, flags);
    }
    const int index = selectedIcon >= 0 && state >= 4 ? selectedIcon : icon;
    r->drawIcon(iconList, index, area, angle, c);
    drawChildren();
}

Point Icon::getPreferredSize() const {
    if (!(flags & AUTOSIZE) || !iconList || icon < 0) return rect.size();
    if (icon >= iconList->getCount()) return rect.size();
    return iconList->getRect(icon).size();
}

Widget* Icon::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (Icon* i = cast<Icon>(w)) {
        i->iconList = iconList;
        i->icon = icon;
        i->selectedIcon = selectedIcon;
    }
    return w;
}

namespace {

// A text that starts with a decimal number gives it; false for any other text.
bool leadingNumber(const char* text, int& value) {
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text) return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

void Icon::initialise(Root* r, const PropertyMap& p) {
    if (const char* v = property(p, "iconlist")) iconList = r ? r->getIconList(v) : nullptr;
    if (const char* v = property(p, "icon")) {
        int n = 0;
        if (leadingNumber(v, n))
            icon = n;
        else
            setIcon(v);
    }
    if (const char* v = property(p, "selicon")) {
        int n = 0;
        if (leadingNumber(v, n))
            selectedIcon = n;
        else
            setSelectedIcon(v);
    }
    if (const char* v = property(p, "angle")) angle = static_cast<float>(atof(v) * 0.0174532);
    updateAutosize();
}

// Image

Image::Image(const Rect& r, Skin* s) : Widget(r, s) {
    flags = 0x000F | INHERIT_STATE;
}

void Image::setImage(const char* name) {
    Renderer* r = root ? root->getRenderer() : nullptr;
    if (r && name) {
        image = r->findImage(name);
        if (image < 0) image = r->loadImage(name);
    }
    updateAutosize();
}

void Image::setImage(int index) {
    image = index;
    updateAutosize();
}

void Image::draw() {
    if (!isVisible()) return;
    Renderer* r = root ? root->getRenderer() : nullptr;
    if (!r) return;
    Rect area = rect;
    if (skin) {
        const SkinState& rec = record(skin, getSkinState());
        area.x += rec.textOffset.x;
        area.y += rec.textOffset.y;
    }
    if (image >= 0)
        r->drawImage(image, area, angle, colour & 0xFFFFFFu, static_cast<float>(colour >> 24) / 255.f);
    drawChildren();
}

Point Image::getPreferredSize() const {
    if (!(flags & AUTOSIZE) || image < 0 || !root || !root->getRenderer()) return rect.size();
    return root->getRenderer()->getImageSize(static_cast<unsigned>(image));
}

Widget* Image::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (Image* i = cast<Image>(w)) i->image = image;
    return w;
}

void Image::initialise(Root* r, const PropertyMap& p) {
    if (const char* v = property(p, "angle")) angle = static_cast<float>(atof(v) * 0.0174532);
    if (const char* v = property(p, "image")) {
        Renderer* renderer = r ? r->getRenderer() : nullptr;
        if (renderer) {
            image = renderer->findImage(v);
            if (image < 0) image = renderer->loadImage(v);
        }
        updateAutosize();
        if ((flags & AUTOSIZE) && image >= 0 && renderer)
            applyPreferredSize(renderer->getImageSize(static_cast<unsigned>(image)));
    }
}

} // namespace gui
