// Split, tabbed and collapsible panes.

#include <gui/font.h>
#include <gui/panes.h>
#include <gui/root.h>
#include <gui/skin.h>

#include "widget_local.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace gui {

namespace {

// Moves w along the axis to a, keeping the other coordinate.
void placeAlong(Widget* w, int axis, int a) {
    Point at = w->getPosition();
    along(at, axis) = a;
    w->setPosition(at);
}

} // namespace

// Split pane

int SplitPane::thickness() const {
    // The template stands for the whole set: one thickness is used for all the sashes, and it is 0
    // until a sash exists.
    return sash ? along(sash->getSize(), orientation) : 0;
}

// Press and move work as a pair: the press stores where along the sash it was grabbed and the
// sash's part index, which dragSash then uses as the sash number. The handlers capture this, so a
// sash must not outlive the pane it is bound to.
void SplitPane::bindSash(Widget* s) {
    s->eventMouseDown.bind([this](Widget* w, const Point& at, int) {
        grab = along(at, orientation);
        activeSash = w->getPartIndex();
    });
    s->eventMouseMove.bind([this](Widget* w, const Point& at, int buttons) { dragSash(w, at, buttons); });
}

// Moves the active sash by the pointer's distance from the grab point, pushes the sashes it runs
// into, then lets updateLayout fit the panes to the new positions.
void SplitPane::dragSash(Widget* moved, const Point& at, int buttons) {
    // A grab of -100 means no drag is under way. A move without buttons sets it, so a later move
    // with a button held does nothing until a sash is pressed again.
    if (!buttons || grab < -99) {
        grab = -100;
        return;
    }
    const int k = activeSash, n = static_cast<int>(getChildCount());
    Widget* s = getSash(k);
    // With n panes the sashes run from 0 to n - 2; the stored index may be out of date if panes
    // were removed since the press.
    if (!s || k > n - 2) return;
    const int t = along(moved->getSize(), orientation), m = minimum;
    const int E = along(rect.size(), orientation);
    const int d = along(at, orientation) - grab;
    int p = along(s->getPosition(), orientation) + d;
    if (d < 0) {
        // Before sash k lie k sashes and k + 1 panes, and the bound leaves room for all of them.
        // With k = 1, a thickness of 4 and a minimum of 20, the sash stops at 4 + 40 = 44.
        p = std::max(p, k * t + (k + 1) * m);
        placeAlong(s, orientation, p);
        int limit = p;
        for (int j = k - 1; j >= 0; --j) {
            // Each earlier sash must start at least one thickness before the next one. The first
            // that already does ends the loop, since the sashes are kept in order and those before
            // it need no push.
            limit -= t;
            Widget* o = getSash(j);
            if (!o || along(o->getPosition(), orientation) <= limit) break;
            placeAlong(o, orientation, limit);
        }
    } else {
        // The mirror of the lower bound: n - k - 1 panes follow, and as many sashes counting this
        // one. With E = 200, n = 3, k = 0, a minimum of 20 and a thickness of 4, the sash stops at
        // 200 - 2 * 24 = 152.
        p = std::min(p, E - (n - k - 1) * (m + t));
        placeAlong(s, orientation, p);
        int limit = p;
        for (int j = k + 1; j <= n - 2; ++j) {
            limit += t;
            Widget* o = getSash(j);
            if (!o || along(o->getPosition(), orientation) >= limit) break;
            placeAlong(o, orientation, limit);
        }
    }
    updateLayout();
}

// Restores the order of the sashes after a resize or load in one forward pass: none starts before
// the end of the previous one, and each leaves room for those after it. The minimum pane size
// plays no part here, so a pane may shrink to nothing.
void SplitPane::clampSashes() {
    const int n = static_cast<int>(getChildCount());
    if (n < 2) return;
    const int t = thickness(), E = along(rect.size(), orientation);
    int low = 0;
    for (int i = 0; i <= n - 2; ++i) {
        Widget* s = getSash(i);
        if (!s) break;
        int p = std::max(along(s->getPosition(), orientation), low);
        // Applied after the lower bound, so it wins when the two conflict. With E = 100, a
        // thickness of 4 and n = 3, sash 0 may start at 92 at most and sash 1 at 96.
        p = std::min(p, E - (n - 1 - i) * t);
        placeAlong(s, orientation, p);
        low = p + t;
    }
}

// Derives the pane rectangles from the sash positions, which are the real state of the split.
// Callers therefore move or clamp the sashes first.
void SplitPane::updateLayout() {
    const int n = static_cast<int>(getChildCount());
    if (n < 2) return;
    // Layout stays suspended while the panes are moved and sized. The earlier state is kept so
    // that a suspension begun by a caller is not ended here.
    const bool wasSuspended = isLayoutSuspended();
    flags |= LAYOUT_SUSPENDED;
    const int t = thickness(), E = along(rect.size(), orientation);
    const int across = along(rect.size(), 1 - orientation);
    int offset = 0;
    for (int i = 0; i < n; ++i) {
        Widget* s = i < n - 1 ? getSash(i) : nullptr;
        // A pane ends where its sash starts, and the last one ends at the pane's own edge. With E
        // = 100, a thickness of 4 and a sash at 40, the panes cover 0 to 40 and 44 to 100.
        const int end = s ? along(s->getPosition(), orientation) : E;
        Widget* pane = getChild(static_cast<unsigned>(i));
        Point at, size;
        along(at, orientation) = offset;
        along(size, orientation) = end - offset;
        along(size, 1 - orientation) = across;
        pane->setPosition(at);
        pane->setSize(size);
        offset = end + t;
    }
    if (!wasSuspended) flags &= ~LAYOUT_SUSPENDED;
}

// Decides which panes take up a change of size by where it puts the sashes; updateLayout then does
// the sizing.
void SplitPane::setSize(int width, int height) {
    const int n = static_cast<int>(getChildCount());
    if (resizeMode == 1) {
        // Shifting every sash by the growth gives the whole change to the first pane. It is
        // computed before Widget::setSize, while rect still holds the old size.
        Point growth(width - rect.width, height - rect.height);
        along(growth, 1 - orientation) = 0;
        for (int i = 0; i < n - 1; ++i)
            if (Widget* s = getSash(i)) s->setPosition(s->getPosition() + growth);
        Widget::setSize(width, height);
        if (n > 0) clampSashes();
    } else if (resizeMode == 2) {
        // The sashes stay where they are, so the last pane takes the change unless clamping has to
        // pull them back.
        Widget::setSize(width, height);
        if (n > 0) clampSashes();
    } else if (n >= 2) {
        // The pane sizes are read before the resize, as their proportions are what must survive
        // it.
        std::vector<float> f(static_cast<size_t>(n));
        float sum = 0;
        for (int i = 0; i < n; ++i) {
            f[static_cast<size_t>(i)] =
                static_cast<float>(along(getChild(static_cast<unsigned>(i))->getSize(), orientation));
            sum += f[static_cast<size_t>(i)];
        }
        float total = 0;
        // Turns sizes into running totals of shares: 50, 50 and 100 become 0.25, 0.5 and 1. If all
        // panes have size 0 they get equal shares, which also avoids dividing by zero.
        for (float& v : f) {
            v = sum > 0 ? v / sum : 1.0f / static_cast<float>(n);
            total += v;
            v = total;
        }
        Widget::setSize(width, height);
        const int E = along(getClient()->getSize(), orientation), t = thickness();
        for (int i = 0; i < n - 1; ++i) {
            Widget* s = getSash(i);
            if (!s) break;
            // Shares apply to the length left after all sashes, then the i earlier sashes are
            // added back. With E = 308, a thickness of 4 and shares of 0.25, 0.5 and 1, the sashes
            // go to 75 and 150 + 4 = 154.
            const float share = f[static_cast<size_t>(i)] * static_cast<float>(E - (n - 1) * t);
            Point at = sash->getPosition();
            along(at, orientation) = static_cast<int>(share + static_cast<float>(i * t));
            s->setPosition(at);
        }
        clampSashes();
    } else {
        Widget::setSize(width, height);
    }
    updateLayout();
}

Widget* SplitPane::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    // The cast guards against a typeName that yields another kind of widget.
    if (SplitPane* s = cast<SplitPane>(w)) {
        s->orientation = orientation;
        s->resizeMode = resizeMode;
        s->minimum = minimum;
    }
    return w;
}

// Clones the template, marks the copy as a template part so that it counts as a sash and not as a
// pane, and inserts it at part 0. That shifts the other sashes up by one and keeps the template
// last.
Widget* SplitPane::addSashCopy() {
    Widget* copy = sash->clone(nullptr);
    if (!copy) return nullptr;
    copy->setTemplatePart(true);
    copy->setPosition(sash->getPosition());
    bindSash(copy);
    Widget::add(copy, 0);
    return copy;
}

void SplitPane::initialise(Root*, const PropertyMap& p) {
    if (const char* v = property(p, "min")) minimum = intProperty(v);
    const char* mode = property(p, "resize");
    if (isText(mode, "first")) resizeMode = 1;
    if (isText(mode, "last")) resizeMode = 2;
    if (isText(property(p, "orientation"), "horizontal")) orientation = 0;
    // The template is the last sash part; its copies go in front of it.
    sash = nullptr;
    for (int i = 0; i < getPartCount(); ++i) {
        Widget* part = getPart(static_cast<unsigned>(i));
        if (part->getName() && strcmp(part->getName(), "_sash") == 0) sash = part;
    }
    if (!sash) sash = findPart("_sash");
    if (!sash) {
        // Its own thin sash, a template part like the others.
        sash = new Widget(Rect(0, 0, 1, 1), skin);
        sash->setName("_sash");
        sash->setTemplatePart(true);
        Widget::add(sash, 0);
    }
    for (int i = 0; i < getPartCount(); ++i) bindSash(getPart(static_cast<unsigned>(i)));
    // n panes need n - 1 sashes, the template included. The loop below gives up when a clone
    // fails, as the part count would then never grow.
    const int n = static_cast<int>(getChildCount());
    // Panes from the file that came before the sash template.
    while (getPartCount() < n - 1)
        if (!addSashCopy()) break;
    sash->setVisible(n >= 2);
    // The pane rectangles set the first split: a pane at 0 with size 120 puts its sash at 120.
    for (int i = 0; i < n - 1; ++i) {
        Widget* pane = getChild(static_cast<unsigned>(i));
        if (Widget* s = getSash(i)) {
            Point at;
            along(at, orientation) =
                along(pane->getPosition(), orientation) + along(pane->getSize(), orientation);
            s->setPosition(at);
            s->setVisible(true);
        }
    }
    if (n >= 1) clampSashes();
}

// Template parts, and panes added before initialise has found the sash, are just stored. Later the
// second pane shows the template sash itself, and each further pane brings one copy.
void SplitPane::add(Widget* child, int index) {
    Widget::add(child, index);
    if (!child || child->isTemplatePart() || !sash) return;
    const int n = static_cast<int>(getChildCount());
    Widget* last = sash;
    if (n > 2)
        if (Widget* copy = addSashCopy()) last = copy;
    if (n > 1) last->setVisible(true);
}

// Removes a pane together with the sash in front of it. Template parts and widgets that are not
// direct children go straight to the base class.
bool SplitPane::remove(Widget* child) {
    if (!child) return false;
    if (child->isTemplatePart() || child->getParent(true) != this) return Widget::remove(child);
    const int i = child->getIndex();
    if (i >= 1) {
        if (Widget* s = getSash(i - 1)) {
            if (s == sash && getPartCount() < 2) {
                // The last sash stays, hidden, for panes added later.
                s->setVisible(false);
            } else if (Widget::remove(s)) {
                // A copy of the template takes its place when the template itself goes.
                if (s == sash) sash = getPart(static_cast<unsigned>(getPartCount() - 1));
                // Widget::remove only detaches the sash, so it has to be deleted here; the removed
                // pane itself is left to the caller.
                delete s;
            }
        }
    }
    return Widget::remove(child);
}

Widget* SplitPane::getWidget(const Point& p, unsigned hash, bool all, bool parts, bool bounds) {
    if (bounds && (p.x < 0 || p.y < 0 || p.x > rect.width || p.y > rect.height)) return nullptr;
    if (children.empty()) return nullptr;
    // Gives thin sashes a wider grip when a plain widget is looked for with parts included: up to
    // 3 units either side of the centre. A sash at 100 with size 2 has its centre at 101 and is
    // hit from 98 to 104.
    if (parts && hash == Widget::staticTypeHash()) {
        const int n = static_cast<int>(getChildCount());
        const int at = along(p, orientation);
        for (int i = 0; i <= n - 2; ++i) {
            Widget* s = getSash(i);
            if (!s || !s->isVisible()) continue;
            Widget* next = i + 1 <= n - 2 ? getSash(i + 1) : nullptr;
            // The pointer is already past the start of the next sash, so that one gets the chance
            // instead when two lie close together.
            if (next && along(next->getPosition(), orientation) < at) continue;
            const int centre = along(s->getPosition(), orientation) + along(s->getSize(), orientation) / 2;
            if (std::abs(centre - at) <= 3) return s;
        }
    }
    return Widget::getWidget(p, hash, all, parts, true);
}

// Tabbed pane

int TabbedPane::getPageCount() const {
    // Template parts come first in children, so the pages start at partCount. Counting here
    // directly does not depend on client, which usually points at the shown page.
    if (!pages) return static_cast<int>(children.size()) - partCount;
    if (pages == this) return static_cast<int>(children.size()) - partCount;
    return static_cast<int>(pages->getChildCount());
}

Widget* TabbedPane::getPage(int index) const {
    if (index < 0 || index >= getPageCount()) return nullptr;
    if (!pages || pages == this) return children[static_cast<size_t>(partCount + index)].get();
    return pages->getChild(static_cast<unsigned>(index));
}

Widget* TabbedPane::getPage(const char* name) const {
    return getPage(indexOfPage(name));
}

const char* TabbedPane::getPageName(int index) const {
    Widget* page = getPage(index);
    return page ? page->getName() : nullptr;
}

// The first of several equal names wins and unnamed pages are skipped. The -1 for no match is safe
// to pass on: getPage returns null for it, and selectTab and removePage ignore it.
int TabbedPane::indexOfPage(const char* name) const {
    if (!name) return -1;
    for (int i = 0, n = getPageCount(); i < n; ++i) {
        const char* own = getPage(i)->getName();
        if (own && strcmp(own, name) == 0) return i;
    }
    return -1;
}

// A template tab kept in the strip takes part 0, so page 2 then has its tab at part 3; otherwise
// the numbers agree.
int TabbedPane::tabIndex(int page) const {
    return page + (tab && tab->getParent(true) == tabStrip ? 1 : 0);
}

Button* TabbedPane::getTab(int index) const {
    if (!tabStrip || index < 0 || index >= getPageCount()) return nullptr;
    return cast<Button>(tabStrip->getPart(static_cast<unsigned>(tabIndex(index))));
}

// Places the visible tabs side by side from the template's position. The hidden template takes no
// room, so with the template at x = 2 and tabs 30 and 40 wide, they start at 2 and 32.
void TabbedPane::layoutTabs() {
    if (!tabStrip) return;
    Point at = tab ? tab->getPosition() : Point(0, 0);
    for (int i = 0; i < tabStrip->getPartCount(); ++i) {
        Widget* t = tabStrip->getPart(static_cast<unsigned>(i));
        if (!t->isVisible()) continue;
        t->setPosition(at);
        at.x += t->getSize().x;
    }
}

Widget* TabbedPane::addPage(const char* name, Widget* page, int index) {
    if (!pages) {
        Widget::add(page, index);
        return page;
    }
    const int n = getPageCount();
    if (index < 0 || index > n) index = n;
    if (!page) page = new Widget(Rect(0, 0, 100, 100), pages->getSkin());
    // The page must become a direct child of this widget, but client may be the page now shown. It
    // is pointed at this for the insertion and then put back.
    if (pages == this) {
        Widget* shown = client;
        client = this;
        Widget::add(page, index);
        client = shown;
    } else {
        pages->add(page, index);
    }
    page->setPosition(0, 0);
    page->setSize(pages->getSize());
    page->setAnchor(0x55);
    page->setName(name);
    // current may have been set by initialise before there were pages; the page that arrives at
    // that index is then shown at once.
    page->setVisible(index == current);
    // The tab is inserted at the place matching the page's index, since getTab and tabPressed pair
    // tabs with pages by position alone.
    if (tab && tabStrip) {
        if (Button* t = cast<Button>(tab->clone(nullptr))) {
            t->setCaption(name);
            t->eventPressed.bind(this, &TabbedPane::tabPressed);
            t->setVisible(true);
            t->setSelected(page->isVisible());
            if (const Skin* s = t->getSkin(); s && s->font)
                t->setSize(s->font->getTextSize(name ? name : "X", s->fontSize, -1).x + 6, t->getSize().y);
            tabStrip->add(t, tabIndex(index));
        }
    }
    layoutTabs();
    return page;
}

// Climbs from the pressed button to the widget directly in the strip, then undoes tabIndex to get
// the page number.
void TabbedPane::tabPressed(Button* pressed) {
    Widget* w = pressed;
    while (w && w->getParent(true) != tabStrip) w = w->getParent();
    if (!w) return;
    selectTab(w->getPartIndex() - (tab && tab->getParent(true) == tabStrip ? 1 : 0));
}

// Sets the state of every page and tab without firing an event, unlike selectTab. An index without
// a page hides them all and makes the page container the client.
void TabbedPane::showPage(int index) {
    for (int i = 0, n = getPageCount(); i < n; ++i) {
        getPage(i)->setVisible(i == index);
        if (Button* t = getTab(i)) t->setSelected(i == index);
    }
    current = index;
    Widget* page = getPage(index);
    client = page ? page : (pages ? pages : this);
}

void TabbedPane::selectTab(int index) {
    if (index == current || index < 0 || index >= getPageCount()) return;
    if (Widget* old = getPage(current)) {
        old->setVisible(false);
        if (Button* t = getTab(current)) t->setSelected(false);
    }
    Widget* page = getPage(index);
    page->setVisible(true);
    if (Button* t = getTab(index)) t->setSelected(true);
    // Both fields are updated before the event fires, so handlers already see the new page.
    current = index;
    client = page;
    fire(eventTabChanged, this);
}

void TabbedPane::selectTab(const char* name) {
    selectTab(indexOfPage(name));
}

void TabbedPane::removePage(int index, bool deletePage) {
    if (index < 0 || index >= getPageCount()) return;
    // Page and tab are both looked up before anything is removed, because getTab checks its index
    // against the page count.
    Widget* page = getPage(index);
    Button* t = getTab(index);
    if (pages == this) {
        Widget* shown = client;
        client = this;
        Widget::remove(page);
        client = shown == page ? this : shown;
    } else {
        pages->remove(page);
    }
    if (t && tabStrip->remove(t)) delete t;
    if (deletePage) delete page;
    layoutTabs();
    // Pages after the removed one move down: with page 3 current, removing page 1 leaves it at
    // index 2.
    if (index < current) {
        --current;
    } else if (index == current) {
        // A neighbour becomes current, or none, so that nothing refers to the removed page.
        current = -1;
        client = pages;
        // With current at -1, selectTab does not take the page that moved into the same index for
        // the one already selected, and it fires the event. Removing the last of three pages gives
        // min(2, 1) = 1.
        const int n = getPageCount();
        if (n > 0)
            selectTab(std::min(index, n - 1));
        else
            fire(eventTabChanged, this);
    }
}

void TabbedPane::removePage(const char* name, bool deletePage) {
    removePage(indexOfPage(name), deletePage);
}

void TabbedPane::initialise(Root*, const PropertyMap& p) {
    tabStrip = findPart("_tabstrip");
    Widget* body = findPart("_client");
    tab = getPart<Button>("_tab");
    if (tab) tab->setVisible(false);
    client = this;
    // pages has to be set before the tab property is read, because the page lookups depend on it.
    pages = body ? body : this;
    client = pages;
    int start = 0;
    if (const char* v = property(p, "tab")) {
        // A page name is tried first and a number second, so a page named 2 wins over index 2.
        start = indexOfPage(v);
        if (start < 0) start = intProperty(v);
    }
    if (getPageCount() > 0)
        showPage(start);
    else
        current = start;
}

// After initialise an ordinary child becomes a page at the end, whatever index is given, with its
// own name as the caption. Template parts bypass this, and so do children added earlier.
void TabbedPane::add(Widget* child, int index) {
    if (!pages || !child || child->isTemplatePart()) {
        Widget* shown = client;
        if (pages == this) client = this;
        Widget::add(child, index);
        client = shown;
        return;
    }
    addPage(child->getName(), child, -1);
}

// Collapse pane

void CollapsePane::setExpanded(bool expanded) {
    collapsed = !expanded;
    if (client == this) return;
    Widget* body = client;
    if (expanded) {
        // The anchor is cleared while the pane changes size so that the body keeps its own
        // rectangle, from which the expanded size is worked out. A body at (0, 20) of 200 by 100
        // gives a pane of 200 by 120.
        body->setAnchor(0);
        const Rect r = getClientRect();
        setSize(r.x + r.width, r.y + r.height);
        body->setAnchor(0x55);
    } else if (header) {
        body->setAnchor(0);
        const Rect h = header->getRect();
        // A direction whose anchor bits are 5 keeps its present size; otherwise the pane shrinks
        // to the far edge of the header.
        const int w = (anchor & 0xF) == 5 ? rect.width : h.x + h.width;
        const int ht = (anchor & 0xF0) == 0x50 ? rect.height : h.y + h.height;
        setSize(w, ht);
    }
    body->setVisible(expanded);
    if (Widget* state = findPart("_state")) state->setSelected(expanded);
    if (Widget* p = getParent()) p->updateLayout();
}

void CollapsePane::setCaption(const char* text) {
    if (header) header->setCaption(text);
}

const char* CollapsePane::getCaption() const {
    return header ? header->getCaption() : "";
}

void CollapsePane::setChecked(bool checked) {
    if (check) check->setSelected(checked);
}

bool CollapsePane::isChecked() const {
    return check && check->isSelected();
}

void CollapsePane::setMoveable(bool on) {
    moveable = on;
    if (!header) return;
    if (!on) {
        header->eventMouseDown.clear();
        header->eventMouseMove.clear();
        return;
    }
    // A grab.x of -1 marks that no drag is under way; a press with value 1 stores a real point.
    // Only y is changed, so the pane slides vertically.
    header->eventMouseDown.bind([this](Widget*, const Point& at, int pressed) {
        if (pressed == 1) grab = at;
    });
    header->eventMouseMove.bind([this](Widget*, const Point& at, int buttons) {
        // The header moves with the pane, so the pointer's offset from the grab is the step.
        if (buttons == 1 && grab.x >= 0)
            setPosition(rect.x, rect.y + at.y - grab.y);
        else
            grab.x = -1;
    });
}

Widget* CollapsePane::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    if (CollapsePane* c = cast<CollapsePane>(w)) {
        // The caption is held by the header button, so it is copied through the setter;
        // setExpanded also brings the clone's size and body into line with its state.
        c->setCaption(getCaption());
        c->setExpanded(!collapsed);
    }
    return w;
}

void CollapsePane::initialise(Root*, const PropertyMap& p) {
    if (const char* v = property(p, "moveable")) moveable = intProperty(v) != 0;
    Widget* body = findPart("_client");
    header = getPart<Button>("_header");
    check = getPart<Checkbox>("_check");
    // Passing collapsed as the new expanded state makes each press a toggle.
    if (header) header->eventPressed.bind([this](Button*) { setExpanded(collapsed); });
    if (check) check->eventChanged.bind([this](Button*) { fire(eventChecked, this, check->isSelected()); });
    client = body ? body : this;
    if (const char* v = property(p, "caption")) setCaption(v);
    // Comes last because it needs both header and client.
    setExpanded(intProperty(property(p, "collapsed")) == 0);
}

void CollapsePane::updateAutosize() {
    const Point before = rect.size();
    // A collapsed pane skips this so that it keeps its header size. The parent is laid out again
    // only if the size really changed.
    if (!collapsed) Widget::updateAutosize();
    if (rect.size() != before)
        if (Widget* p = getParent()) p->updateLayout();
}

} // namespace gui
