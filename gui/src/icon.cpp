/*
 * Draws two kinds of picture widget: one shows an entry of an icon list, the other a single image
 * held by the renderer. Both keep an index in which a negative value means nothing to show, and
 * both ask for a new autosize when it changes. Properties may give an icon by number or by name,
 * and names are resolved through the list, which therefore has to be set first. Drawing needs a
 * renderer reached through the root and shifts the picture by the skin's text offset for the
 * current state.
 */
#include <base/print.h>
#include <gui/icon.h>
#include <gui/iconlist.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/skin.h>

#include "widget_local.h"

#include <cstdio>
#include <cstdlib>

namespace gui {

namespace {

// The state record a widget state is drawn with.
const SkinState& record(const Skin* skin, int state) {
    return skin->getState(state);
}

} // namespace

Icon::Icon(const Rect& r, Skin* s) : Widget(r, s) {
    flags = VISIBLE | ENABLED | INHERIT_STATE;
}

void Icon::setIcon(int index) {
    icon = index;
    updateAutosize();
}

// Without a list the name can't be resolved and the present icon stays. With one, null or an
// unknown name gives -1, and the error is printed only for a name that isn't empty.
void Icon::setIcon(const char* name) {
    if (!iconList) return;
    icon = name ? iconList->find(name) : -1;
    if (icon < 0 && name && *name) base::print("Error: Icon %s not found\n", name);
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
    if (selectedIcon < 0 && name && *name) base::print("Error: Icon %s not found\n", name);
}

const Rect* Icon::getIconEntry() const {
    if (!iconList || icon < 0 || icon >= iconList->getCount()) return nullptr;
    return &iconList->getRect(icon);
}

void Icon::draw() {
    // Without a list or a renderer the children are not drawn either.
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
    // From state 4 up the selected icon is used if there is one: with icon 3 and selected icon 5,
    // state 4 draws 5, but with selected icon -1 it still draws 3.
    const int index = selectedIcon >= 0 && state >= 4 ? selectedIcon : icon;
    r->drawIcon(iconList, index, area, angle, c);
    drawChildren();
}

Point Icon::getPreferredSize() const {
    // With no valid icon the present size is returned, so autosize leaves the widget as it is
    // instead of collapsing it.
    if (!(flags & AUTOSIZE) || !iconList || icon < 0) return rect.size();
    if (icon >= iconList->getCount()) return rect.size();
    return iconList->getRect(icon).size();
}

Widget* Icon::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    // The cast gives null if typeName made another kind of widget, which has no icon fields to
    // fill.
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
    // The list comes first because the icon names below are looked up in it.
    if (const char* v = property(p, "iconlist")) iconList = r ? r->getIconList(v) : nullptr;
    if (const char* v = property(p, "icon")) {
        int n = 0;
        // Any text with a leading number is taken as an index, so "7up" means icon 7 and such a
        // name can't be reached from a property.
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
    // Converts degrees to radians: 90 gives about 1.5708.
    if (const char* v = property(p, "angle")) angle = static_cast<float>(atof(v) * 0.0174532);
    // Needed for icons given by number, which are stored directly without passing through setIcon.
    updateAutosize();
}

// Image

Image::Image(const Rect& r, Skin* s) : Widget(r, s) {
    flags = 0x000F | INHERIT_STATE;
}

void Image::setImage(const char* name) {
    Renderer* r = root ? root->getRenderer() : nullptr;
    if (r && name) {
        // An image the renderer already knows is reused, and it is loaded only when the search
        // fails. With no renderer or no name the old image stays.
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
        // The renderer comes from the root passed in, as the widget's own root may not be set yet.
        Renderer* renderer = r ? r->getRenderer() : nullptr;
        if (renderer) {
            image = renderer->findImage(v);
            if (image < 0) image = renderer->loadImage(v);
        }
        updateAutosize();
        // getPreferredSize goes through the widget's root and falls back to the present size
        // without one, so the image size is applied directly here.
        if ((flags & AUTOSIZE) && image >= 0 && renderer)
            applyPreferredSize(renderer->getImageSize(static_cast<unsigned>(image)));
    }
}

} // namespace gui
