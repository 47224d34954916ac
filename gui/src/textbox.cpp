/*
 * An editable text box over a growable, zero-terminated byte buffer. Text edits from the keyboard
 * and insertText go through replace, and caret moves go through select, which also works out the
 * highlight rectangle and scrolls it into view. The selection is a signed length measured from the
 * caret, negative when the caret is at its right end. Caret, selection and line starts are byte
 * offsets. The highlight shares the coordinates of rect and serves as both caret bar and selection
 * band, so draw depends on select having run after a change.
 */
#include <base/input.h>
#include <base/print.h>
#include <gui/font.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/scrollpane.h>
#include <gui/skin.h>
#include <gui/textbox.h>

#include "widget_local.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace gui {

namespace {

// Gives 8192 ticks a second; half a second, 500000000 ns, adds 4096. The product needs 64 bits,
// and the 32-bit result wraps after 524288 seconds, about six days.
uint32_t monotonicTicks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ticks =
        static_cast<uint64_t>(ts.tv_sec) * 8192u + static_cast<uint64_t>(ts.tv_nsec) * 8192u / 1000000000u;
    return static_cast<uint32_t>(ticks);
}

Textbox::Clock clockSource = monotonicTicks;

// Lets draw hold a reference to a state when the box has no skin.
const SkinState noState;

} // namespace

// Passing null brings back the monotonic clock.
void Textbox::setClock(Clock c) {
    clockSource = c ? c : monotonicTicks;
}

uint32_t Textbox::clockTicks() {
    return clockSource();
}

// The buffer is zero-filled, so the text is a valid empty string from the start. The caret bar is
// as tall as the font's x, or 16 without a font.
Textbox::Textbox(const Rect& r, Skin* s) : Widget(r, s), text(new char[16]()) {
    int h = 16;
    if (skin && skin->font) h = skin->font->getGlyphSize('x', skin->fontSize).y;
    highlight = Rect(rect.x, rect.y, 1, h);
}

Textbox::~Textbox() = default;

// Text

const char* Textbox::shown() const {
    if (!password) return text.get();
    shownBuffer.assign(static_cast<size_t>(length), password);
    return shownBuffer.c_str();
}

int Textbox::widthOf(int from, int n) const {
    if (!skin || !skin->font || n <= 0) return 0;
    const std::string part(shown() + from, static_cast<size_t>(n));
    return skin->font->getTextSize(part.c_str(), skin->fontSize, -1).x;
}

int Textbox::lineHeight() const {
    return skin && skin->font ? skin->font->getLineHeight(skin->fontSize) : highlight.height;
}

// Records where each line after the first begins: "ab\ncd" gives just 3. The first line is
// implied, so a line number d above 0 starts at entry d - 1.
void Textbox::rebuildLines() {
    lineStarts.clear();
    if (!multiline) return;
    for (int i = 0; i < length; ++i)
        if (text[static_cast<size_t>(i)] == '\n') lineStarts.push_back(i + 1);
}

// Replaces the whole text without firing eventChanged. The caret keeps its place, capped to the
// new length, but goes to the end when the buffer has to grow. The string must not point into this
// box's own buffer, which may be freed before the copy.
void Textbox::setText(const char* t) {
    if (!t) t = "";
    const int n = static_cast<int>(strlen(t));
    int at = caret;
    // Equality also forces a new buffer, since the terminator needs a byte of its own.
    if (n >= capacity) {
        capacity = n + 16;
        text.reset(new char[static_cast<size_t>(capacity)]);
        at = n;
    } else {
        at = std::min(at, n);
    }
    memcpy(text.get(), t, static_cast<size_t>(n) + 1);
    length = n;
    // The caret counts as moved, so its bar follows the new text.
    caret = -1;
    selection = 0;
    // With the caret at -1, select can't take its early return, so the cached selected text is
    // dropped too.
    select(at, 0, false);
    rebuildLines();
    updateAutosize();
}

// Swaps the bytes from s up to t for n bytes of str, and leaves the caret behind them. In "hello",
// s 1, t 3 and "a" give length 1 + 1 + 2 = 4, "halo". Needs 0 <= s <= t <= length, and str outside
// the buffer.
void Textbox::replace(int s, int t, const char* str, int n) {
    const int newLength = n + s + (length - t);
    if (newLength < capacity) {
        // The tail moves before the new bytes go in, which could otherwise overwrite it; memmove
        // is needed because old and new places may overlap.
        memmove(text.get() + s + n, text.get() + t, static_cast<size_t>(length - t));
        memcpy(text.get() + s, str, static_cast<size_t>(n));
    } else {
        capacity = newLength + 16;
        base::print("Resize buffer %d\n", capacity);
        std::unique_ptr<char[]> grown(new char[static_cast<size_t>(capacity)]);
        memcpy(grown.get(), text.get(), static_cast<size_t>(s));
        memcpy(grown.get() + s, str, static_cast<size_t>(n));
        memcpy(grown.get() + s + n, text.get() + t, static_cast<size_t>(length - t));
        text = std::move(grown);
    }
    length = newLength;
    text[static_cast<size_t>(length)] = 0;
    // Line starts must be current before select runs, as it places the highlight by them.
    rebuildLines();
    updateAutosize();
    select(s + n, 0, false);
}

void Textbox::insertText(const char* str) {
    if (readOnly || !str) return;
    // The left end of the selection, whichever way it runs: caret 5 with selection -3 gives 2, and
    // the replaced range ends at 5.
    const int s = caret + std::min(selection, 0);
    replace(s, s + std::abs(selection), str, static_cast<int>(strlen(str)));
}

void Textbox::setMultiline(bool on) {
    multiline = on;
}

void Textbox::setSuffix(const char* t) {
    suffix = copyText(t);
}

void Textbox::setHint(const char* t) {
    hint = copyText(t);
}

// Built on first request and cached until select drops it, so the pointer is not to be kept across
// caret or selection changes.
const char* Textbox::getSelectedText() {
    if (!selectedText) {
        const int s = caret + std::min(selection, 0);
        const int n = std::abs(selection);
        selectedText.reset(new char[static_cast<size_t>(n) + 1]);
        memcpy(selectedText.get(), text.get() + s, static_cast<size_t>(n));
        selectedText[static_cast<size_t>(n)] = 0;
    }
    return selectedText.get();
}

// Steps back over UTF-8 continuation bytes, whose top two bits are 10, so a two-byte character is
// crossed in one move. Index must be above 0, which onKey checks; 0 would give -1.
int Textbox::previousCharacter(int index) const {
    int i = index - 1;
    while (i > 0 && (static_cast<unsigned char>(text[static_cast<size_t>(i)]) & 0xC0) == 0x80) --i;
    return i;
}

int Textbox::nextCharacter(int index) const {
    int i = index + 1;
    while (i < length && (static_cast<unsigned char>(text[static_cast<size_t>(i)]) & 0xC0) == 0x80) ++i;
    return i;
}

// Caret and selection

void Textbox::select(int index, int len, bool extend) {
    const int newCaret = std::clamp(index, 0, length);
    int newSelection = len;
    if (newCaret + newSelection > length) newSelection = length - newCaret;
    if (newCaret + newSelection < 0) newSelection = -newCaret;
    if (newCaret == caret && newSelection == selection) return;
    // Extending keeps the far end fixed at caret + selection. With the caret at 5 and nothing
    // selected, moving to 4 gives 5 - 4 = 1, and on to 3 gives 4 + 1 - 3 = 2.
    if (extend && newSelection == 0) newSelection = caret + selection - newCaret;
    selectedText.reset();
    const int start = newCaret + std::min(newSelection, 0);
    const int size = std::abs(newSelection);

    if (multiline) {
        const int h = lineHeight();
        const auto lineOf = [&](int i) {
            return static_cast<int>(std::upper_bound(lineStarts.begin(), lineStarts.end(), i) -
                                    lineStarts.begin());
        };
        const int d = lineOf(start), e = lineOf(start + size);
        const int beginD = d == 0 ? 0 : lineStarts[static_cast<size_t>(d - 1)];
        const int beginE = e == 0 ? 0 : lineStarts[static_cast<size_t>(e - 1)];
        highlight.y = rect.y + h * d;
        highlight.height = h * (e - d + 1);
        highlight.x = rect.x + widthOf(beginD, start - beginD);
        if (size == 0)
            highlight.width = 1;
        else if (d == e)
            highlight.width = widthOf(start, size);
        else
            highlight.width = rect.x + widthOf(beginE, start + size - beginE) - highlight.x;
    } else {
        if (newCaret != caret) {
            highlight.x = rect.x + widthOf(0, start) - scroll;
            highlight.y = rect.y;
        }
        // With nothing selected the highlight is a caret bar one pixel wide.
        highlight.width = size ? widthOf(start, size) : 1;
    }
    caret = newCaret;
    selection = newSelection;
    // Has to come last, because it reads the finished highlight and may shift it.
    scrollToCaret(false);
}

// Takes a point relative to the box. A line beyond the last is treated as the last one, and
// without a font the answer is the end of the text.
int Textbox::getIndexAt(const Point& p) const {
    const Point off = skin ? skin->getState(getSkinState()).textOffset : Point(0, 0);
    int i = 0;
    if (multiline && !lineStarts.empty()) {
        const int h = std::max(lineHeight(), 1);
        const int line = (p.y - off.y) / h;
        if (line > 0)
            i = lineStarts[static_cast<size_t>(
                std::min<size_t>(static_cast<size_t>(line), lineStarts.size()) - 1)];
    }
    if (!skin || !skin->font) return length;
    int x = p.x - off.x - scroll;
    const char* s = shown();
    for (; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A point to the right of a line's end lands before its newline, not on the next line.
        if (c == '\n') break;
        const int glyph = skin->font->getGlyphSize(c, skin->fontSize).x;
        // The boundary is the middle of a glyph: at width 10, x 4 stops before it and x 5 passes
        // it.
        if (2 * x < glyph) break;
        x -= glyph;
    }
    return i;
}

// Brings one end of the highlight into view, the right one if towardsEnd is set.
void Textbox::scrollToCaret(bool towardsEnd) {
    // Inside a scroll pane the pane scrolls the caret's line (or the selection's end) into view.
    if (Scrollpane* pane = cast<Scrollpane>(getParent())) {
        const int h = lineHeight();
        const Point at = towardsEnd ? Point(highlight.x + highlight.width, highlight.y + highlight.height - h)
                                    : Point(highlight.x, highlight.y);
        const Point top = at - rect.position();
        // Top and bottom of the line are both requested, so the full line height comes into view.
        // The pane does the scrolling, so the box's own offset stays 0.
        pane->ensureVisible(top);
        pane->ensureVisible(Point(top.x, top.y + h));
        scroll = 0;
        return;
    }
    if (isAutosize()) {
        scroll = 0;
        return;
    }
    const int ox = skin ? skin->getState(getSkinState()).textOffset.x : 0;
    const int left = rect.x + ox, right = rect.x + rect.width - 1;
    const int point = highlight.x + (towardsEnd ? highlight.width : 0);
    if (point < left) {
        const int d = left - point;
        scroll -= d;
        highlight.x += d;
    } else if (point > right) {
        // Scroll and highlight move by the same amount in opposite directions, which keeps bar and
        // text aligned. With the right edge at 100 and the bar at 110, scroll grows by 10 and the
        // bar lands on 100.
        const int d = point - right;
        scroll += d;
        highlight.x -= d;
    }
}

// Widget

void Textbox::setPosition(int x, int y) {
    // The offsets are taken before the base class changes rect; the highlight then moves along
    // with the box.
    const int dx = x - rect.x, dy = y - rect.y;
    Widget::setPosition(x, y);
    highlight.x += dx;
    highlight.y += dy;
}

void Textbox::updateAutosize() {
    if (!isAutosize() || !skin || !skin->font) return;
    const Point size = skin->font->getTextSize(shown(), skin->fontSize, -1);
    const Point off = skin->getStateCount() > 0 ? skin->states[0].textOffset : Point(0, 0);
    // Layout is resumed only if it was running on entry, so a suspension made by the caller stays
    // in force.
    const bool wasSuspended = isLayoutSuspended();
    suspendLayout();
    setSize(size.x + off.x, size.y + off.y);
    if (!wasSuspended) resumeLayout(false);
}

Widget* Textbox::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (Textbox* t = cast<Textbox>(w)) {
        t->hint = copyText(hint.get());
        t->suffix = copyText(suffix.get());
        t->highlightColour = highlightColour;
        t->multiline = multiline;
        t->readOnly = readOnly;
        t->password = password;
    }
    return w;
}

void Textbox::initialise(Root*, const PropertyMap& p) {
    if (const char* v = property(p, "text")) setText(v);
    if (const char* v = property(p, "multiline")) setMultiline(intProperty(v) != 0);
    if (const char* v = property(p, "readonly")) setReadOnly(intProperty(v) != 0);
    if (const char* v = property(p, "password")) setPasswordCharacter(v[0]);
    if (const char* v = property(p, "suffix")) setSuffix(v);
    if (const char* v = property(p, "hint")) setHint(v);
}

// Input

void Textbox::onMouseButton(const Point& p, int pressed, int released) {
    if (pressed == 1) {
        // The caret is set first, so the anchor is the clamped position from which onMouseMove
        // measures the drag.
        select(getIndexAt(p), 0, false);
        dragAnchor = caret;
    }
    Widget::onMouseButton(p, pressed, released);
}

void Textbox::onMouseMove(const Point&, const Point& to, int buttons) {
    if (buttons != 1) return;
    const int index = getIndexAt(to);
    // The caret follows the pointer and the selection reaches back to the anchor: anchor 2 and
    // index 6 give -4. select has scrolled to the left end, so a forward drag then needs the right
    // end, where the caret is.
    select(index, dragAnchor - index, false);
    scrollToCaret(index > dragAnchor);
}

void Textbox::onKey(int key, uint16_t character, int modifiers) {
    // Shift alone extends the selection; Ctrl or Alt held types nothing.
    const bool extend = modifiers == KEY_SHIFT;
    const bool noInsert = modifiers & (KEY_CTRL | KEY_ALT);
    // The selected range, or an empty one at the caret; typing and deleting both replace it.
    const int s = caret + std::min(selection, 0), t = s + std::abs(selection);
    switch (key) {
    case base::Key::Backspace:
        if (selection) {
            if (!readOnly) replace(s, t, "", 0);
        } else if (caret > 0 && !readOnly) {
            replace(previousCharacter(caret), caret, "", 0);
        }
        fire(eventChanged, this, static_cast<const char*>(text.get()));
        return;
    case base::Key::Delete:
        if (selection) {
            if (!readOnly) replace(s, t, "", 0);
        } else if (caret < length && !readOnly) {
            replace(caret, nextCharacter(caret), "", 0);
        }
        fire(eventChanged, this, static_cast<const char*>(text.get()));
        return;
    case base::Key::Enter:
        if (!multiline) {
            fire(eventSubmit, this);
            return;
        }
        // Leaves the switch to be inserted like a typed character, so the read-only and modifier
        // checks below still apply.
        character = '\n';
        break;
    case base::Key::Home: select(0, 0, extend); return;
    case base::Key::End: select(length, 0, extend); return;
    // Stepping beyond either end is left to the clamp in select; the UTF-8 helpers are called only
    // with a character to cross.
    case base::Key::Left: select(caret > 0 ? previousCharacter(caret) : caret - 1, 0, extend); return;
    case base::Key::Right: select(caret < length ? nextCharacter(caret) : caret + 1, 0, extend); return;
    case base::Key::Up:
    case base::Key::Down:
        if (multiline) {
            const int y =
                key == base::Key::Up ? highlight.y - rect.y - 2 : highlight.y + highlight.height - rect.y + 2;
            select(getIndexAt(Point(highlight.x - rect.x, y)), 0, extend);
            return;
        }
        break;
    default: break;
    }
    if ((character < 32 && character != 10) || readOnly || noInsert) return;
    const char byte = static_cast<char>(character & 0xFF);
    replace(s, t, &byte, 1);
    fire(eventChanged, this, static_cast<const char*>(text.get()));
}

// Drawing

void Textbox::draw() {
    if (!isVisible()) return;
    Renderer* r = root ? root->getRenderer() : nullptr;
    if (!r) return;
    const int state = getSkinState();
    const SkinState& rec = skin ? skin->getState(state) : noState;
    const Font* font = skin ? skin->font : nullptr;
    const int size = skin ? skin->fontSize : 0;
    drawSkin();
    r->pushClip(rect);
    const char* s = shown();
    const bool focus = hasFocus();

    if (selection == 0) {
        Point end(rect.x - scroll, rect.y);
        if (length > 0 && skin) end = r->drawSkinText(end, s, 0, skin, state);
        // Text drawing returns the point where it stopped, so the suffix follows directly, or
        // starts at the left when there is no text.
        if (suffix && skin) r->drawSkinText(end, suffix.get(), 0, skin, state);
        // The clock runs at 8192 ticks a second, so this bit shows the bar for half a second and
        // hides it for the next half.
        if (focus && (clockTicks() & 4096)) r->drawRect(highlight, highlightColour);
        if (length == 0 && hint && !focus && font) {
            // The hint uses the text colour at a quarter of its opacity: alpha 255 becomes 63.
            const unsigned alpha = (rec.textColour >> 24) / 4;
            r->drawText(end, hint.get(), 0, font, size, (rec.textColour & 0xFFFFFFu) | (alpha << 24));
        }
    } else {
        const unsigned selectedColour = skin && skin->getStateCount() == 8  ? skin->states[4].textColour
                                        : skin && skin->getStateCount() > 0 ? skin->states[0].textColour
                                                                            : 0xFFFFFFFFu;
        const int s0 = caret + std::min(selection, 0), s1 = s0 + std::abs(selection);
        // The band.
        const int h = lineHeight();
        // select made the highlight a whole number of lines high, so the division gives back the
        // line count.
        const int lines = multiline ? std::max(highlight.height / std::max(h, 1), 1) : 1;
        if (lines <= 1) {
            r->drawRect(highlight, highlightColour);
        } else {
            // The first band runs from the selection's start to the right edge, middle ones span
            // the box, and the last stops at highlight.x + width. Three lines give one middle
            // band.
            r->drawRect(Rect(highlight.x, highlight.y, rect.x + rect.width - highlight.x, h),
                        highlightColour);
            for (int i = 1; i + 1 < lines; ++i)
                r->drawRect(Rect(rect.x, highlight.y + i * h, rect.width, h), highlightColour);
            r->drawRect(
                Rect(rect.x, highlight.y + (lines - 1) * h, highlight.x + highlight.width - rect.x, h),
                highlightColour);
        }
        // The runs, each line starting again at the left.
        Point at(rect.x - scroll, rect.y);
        // Draws one colour's stretch, split at newlines. The position is shared between calls, so
        // the three runs join up and the suffix can follow; an empty run draws nothing.
        auto run = [&](int from, int to, unsigned c) {
            while (from < to) {
                int stop = from;
                while (stop < to && s[stop] != '\n') ++stop;
                if (stop > from && font) {
                    const std::string part(s + from, static_cast<size_t>(stop - from));
                    at = r->drawText(at, part.c_str(), 0, font, size, c);
                }
                if (stop < to) {
                    at = Point(rect.x - scroll, at.y + h);
                    ++stop;
                }
                from = stop;
            }
        };
        run(0, s0, rec.textColour);
        run(s0, s1, selectedColour);
        run(s1, length, rec.textColour);
        if (suffix && font) r->drawText(at, suffix.get(), 0, font, size, rec.textColour);
    }
    // Balances the pushClip above, and comes before the children so that they aren't cut by the
    // text's clip.
    r->popClip();
    drawChildren();
}

} // namespace gui
