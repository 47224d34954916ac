/*
 * Draws a text caption, breaks it into lines that fit the widget's width, and can size the widget
 * to its text. Wrapping does not edit the caption for good: updateLineBreaks stores the positions
 * of the spaces where lines end, and markBreaks turns those into line feeds just for measuring or
 * drawing. The positions belong to one caption, width and font size, so the setters for these run
 * updateLineBreaks again while wrapping is on, before updateAutosize measures.
 */
#include <gui/font.h>
#include <gui/label.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/skin.h>

#include "widget_local.h"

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

// Writes into the caption buffer although the method is const, so each call with true must be
// paired with one with false. The stored positions held spaces, which makes the way back exact.
void Label::markBreaks(bool asLineFeeds) const {
    if (!caption) return;
    const int n = static_cast<int>(strlen(caption.get()));
    for (int i : lineBreaks)
        if (i >= 0 && i < n) caption[static_cast<size_t>(i)] = asLineFeeds ? '\n' : ' ';
}

// Greedy wrapping. With "aa bb cc", 10 units a character and a width of 50, "aa bb" just fits and
// candidate becomes 5; the whole text needs 80, so 5 is stored and the next line starts at 6.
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
        // False until the current line has a space to break at, so a single word wider than the
        // widget stays whole and overflows.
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
        // The style is shared between labels, so font, size, alignment, colour and offset are
        // written anew before it is used.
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
    // Without a caption "XX" is measured instead, so the label does not shrink to nothing.
    const Point size = skin->font->getTextSize(caption ? caption.get() : "XX", s);
    markBreaks(false);
    const Point off = stateZeroOffset(skin);
    return Point(size.x + 2 * off.x, size.y + 2 * off.y);
}

Point Label::getPreferredSize() const {
    return captionSize();
}

// Resizes around the aligned edge. Right aligned at x 100, growing from 40 to 60 moves x to 80 and
// the right edge stays at 140; centred, x becomes 90.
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
        // These come before setCaption, which computes breaks and size from them.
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

} // namespace gui
