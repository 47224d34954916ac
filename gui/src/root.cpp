/*
 * Ties a widget tree to its renderer, its named resources and its input. Mouse and key calls are
 * turned into calls on the hovered or focused widget, with positions converted to that widget's
 * own coordinates. Handlers may delete widgets, so code that needs one after such a call holds a
 * Watch, which forget sets to null. Widgets are made by copying a named template or, failing that,
 * by a registered factory with a named skin. The type and layout registries are shared by all Root
 * objects, while skins, templates, fonts and icon lists belong to one Root.
 */
#include <base/print.h>
#include <gui/button.h>
#include <gui/font.h>
#include <gui/icon.h>
#include <gui/iconlist.h>
#include <gui/layout.h>
#include <gui/listbox.h>
#include <gui/panes.h>
#include <gui/progressbar.h>
#include <gui/renderer.h>
#include <gui/root.h>
#include <gui/scrollbar.h>
#include <gui/scrollpane.h>
#include <gui/skin.h>
#include <gui/spinbox.h>
#include <gui/table.h>
#include <gui/textbox.h>
#include <gui/treeview.h>
#include <gui/widget.h>
#include <gui/window.h>

#include "convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace gui {

namespace {

// Built on first use, so a type can be registered before any Root exists, even during static
// initialisation.
base::HashMap<WidgetFactory>& widgetTypes() {
    static base::HashMap<WidgetFactory> map(8);
    return map;
}

base::HashMap<LayoutFactory>& layoutTypes() {
    static base::HashMap<LayoutFactory> map(8);
    return map;
}

template <class L>
void registerLayout() {
    // A temporary layout is built just to ask for its type name, so L needs a constructor that
    // takes margin and spacing.
    layoutTypes()[L(0, 0).typeName()] = [](int margin, int spacing) -> Layout* {
        return new L(margin, spacing);
    };
}

template <class V>
std::vector<const char*> keysOf(const base::HashMap<V>& map) {
    // The result holds the map's own key pointers, not copies. Entries with a null value are left
    // out, such as the one addSkin leaves behind when a new name is given a null skin.
    std::vector<const char*> keys;
    for (const auto& node : map)
        if (node.value) keys.push_back(node.key);
    return keys;
}

} // namespace

// Watches

Root::Watch::Watch(Root* root, Widget* widget) : m_root(root), m_widget(widget) {
    // The list stores the address of this Watch, so the object has to stay in place until its
    // destructor takes it out. Without a root or a widget nothing is registered.
    if (m_root && m_widget) m_root->watches.push_back(this);
}

Root::Watch::~Watch() {
    if (!m_root) return;
    auto& list = m_root->watches;
    // Searches from the back because watches mostly live on the stack, where the newest one goes
    // first.
    for (size_t i = list.size(); i-- > 0;) {
        if (list[i] == this) {
            list.erase(list.begin() + static_cast<long>(i));
            break;
        }
    }
}

// After this call neither the watches nor the focus and hover pointers refer to the widget, so
// code further up the call stack can test for its loss.
void Root::forget(Widget* widget) {
    for (Watch* w : watches)
        if (w->m_widget == widget) w->m_widget = nullptr;
    if (focused == widget) focused = nullptr;
    if (hovered == widget) hovered = nullptr;
}

// Construction

Root::Root(int width, int height, Renderer* r) {
    rootWidget = std::make_unique<Widget>(Rect(0, 0, width, height), nullptr);
    rootWidget->flags = Widget::VISIBLE | Widget::ENABLED | Widget::TANGIBLE_CHILDREN;
    rootWidget->root = this;
    rootWidget->transform = Transform();
    if (r)
        renderer.reset(r);
    else
        renderer.reset(new Renderer());
    // The registries outlive a single Root, so the built-in types are entered only once and a
    // later Root keeps replacements made under the same names.
    if (!widgetTypes().contains("Widget")) {
        registerWidgetType<Widget>();
        registerWidgetType<Label>();
        registerWidgetType<Button>();
        registerWidgetType<Checkbox>();
        registerWidgetType<Icon>();
        registerWidgetType<Image>();
        registerWidgetType<Textbox>();
        registerWidgetType<ProgressBar>();
        registerWidgetType<Spinbox>();
        registerWidgetType<SpinboxFloat>();
        registerWidgetType<Scrollbar>();
        registerWidgetType<DragHandle>();
        registerWidgetType<Scrollpane>();
        registerWidgetType<ScaleBox>();
        registerWidgetType<Window>();
        registerWidgetType<Popup>();
        registerWidgetType<SplitPane>();
        registerWidgetType<TabbedPane>();
        registerWidgetType<CollapsePane>();
        registerWidgetType<Listbox>();
        registerWidgetType<Combobox>();
        registerWidgetType<Table>();
        registerWidgetType<TreeView>();
        registerLayout<HorizontalLayout>();
        registerLayout<VerticalLayout>();
        registerLayout<FlowLayout>();
        registerLayout<FixedGridLayout>();
        registerLayout<DynamicGridLayout>();
    }
}

Root::~Root() {
    // Widgets and templates go before the skins, because they may still point to them, including
    // the replaced ones.
    rootWidget.reset();
    templates.clear();
    skins.clear();
    replacedSkins.clear();
    renderer.reset();
}

// Takes ownership and deletes the former renderer. Null is accepted here, and draw then does
// nothing.
void Root::setRenderer(Renderer* r) {
    renderer.reset(r);
}

Skin* Root::getSkin(const char* name) const {
    auto it = skins.find(name);
    return it == skins.end() ? nullptr : it->value.get();
}

Widget* Root::getTemplate(const char* name) const {
    auto it = templates.find(name);
    return it == templates.end() ? nullptr : it->value.get();
}

Font* Root::getFont(const char* name) const {
    return fonts.get(name, nullptr);
}

IconList* Root::getIconList(const char* name) const {
    return iconLists.get(name, nullptr);
}

void Root::setModifierKeys(int base, bool shift, bool ctrl, bool alt) {
    modifiers = (base & 0xFF) | (shift ? KEY_SHIFT : 0) | (ctrl ? KEY_CTRL : 0) | (alt ? KEY_ALT : 0);
}

void Root::resize(int width, int height) {
    rootWidget->setSize(width, height);
}

void Root::draw(const Point& viewport) {
    if (!renderer) return;
    const Point size = getSize();
    // A viewport with x of 0 stands for the size of the root itself.
    renderer->begin(size, viewport.x == 0 ? size : viewport);
    renderer->transform = Transform();
    rootWidget->draw();
    // Reset again so that a transform left by the last widget drawn does not carry over into the
    // flush.
    renderer->transform = Transform();
    renderer->flush();
}

// Input

Point Root::toLocal(const Widget* widget, const Point& position) {
    const Transform& t = widget->transform;
    const double a = t.a, b = t.b, c = t.c, d = t.d, tx = t.tx, ty = t.ty;
    const double X = position.x, Y = position.y;
    const double lx = (X * d - tx * d - Y * c + c * ty) / (a * d - c * b);
    const double ly = (Y - ty - lx * b) / d;
    return Point(toInt(std::floor(lx + 0.5)), toInt(std::floor(ly + 0.5)));
}

Widget* Root::hitTest(const Point& position) const {
    Widget* w = rootWidget->getWidget(position, Widget::staticTypeHash(), false, true, true);
    return w && w->isType(Widget::staticTypeHash()) ? w : nullptr;
}

void Root::changeHover(Widget* w) {
    // The exit handler may delete the widget about to be entered; the watch then yields null and
    // nothing is hovered.
    Watch next(this, w);
    if (hovered) {
        Widget* old = hovered;
        old->onMouseExit();
    }
    hovered = next.get();
    if (hovered) hovered->onMouseEnter();
}

void Root::mouseEvent(const Point& P, unsigned B, int W) {
    const Point P0 = mousePosition;
    const unsigned B0 = buttons;
    mousePosition = P;
    buttons = B;
    // Only changed bits remain: going from buttons 2 to buttons 1 gives pressed 1 and released 2.
    const int pressed = static_cast<int>(B & ~B0), released = static_cast<int>(B0 & ~B);

    // Every widget is read from the Root again after a call into one, since handlers may
    // move the focus or the hover, or remove and delete widgets.
    bool hoverChanged = false;
    if (P != P0) {
        if (hovered && hovered->isEnabled())
            hovered->onMouseMove(toLocal(hovered, P0), toLocal(hovered, P), static_cast<int>(B));
    }
    if (P != P0 || treeChanged) {
        Widget* h = hitTest(P);
        // While a button is held the hover stays where it is, so a drag keeps sending moves to its
        // widget even when the pointer has left it.
        if (h != hovered && B == 0) {
            // The old widget gets its release before it loses the hover, and that handler may
            // delete the widget that was hit. A miss and a deleted hit both end in the branch that
            // clears the hover.
            Watch hit(this, h);
            if (hovered && hovered->isEnabled() && released)
                hovered->onMouseButton(toLocal(hovered, P), 0, released);
            if (hit) {
                hit.get()->setHovered();
                if (hovered) hovered->onMouseMove(toLocal(hovered, P0), toLocal(hovered, P), 0);
                hoverChanged = true;
            } else {
                if (hovered) {
                    Widget* old = hovered;
                    old->onMouseExit();
                }
                hovered = nullptr;
                if (W) wheelHandled = false;
                return;
            }
        }
    }

    // A press moves the focus to the hovered widget, and a press on empty space takes it away.
    if (!hoverChanged && pressed && focused != hovered) {
        if (hovered) {
            hovered->setFocus();
        } else if (focused) {
            Watch old(this, focused);
            // Cleared before the handlers run, so that they already see no focus. The event is
            // fired only if the widget outlives onLoseFocus.
            focused = nullptr;
            old.get()->onLoseFocus();
            if (old) Widget::fire(old.get()->eventLostFocus, old.get());
        } else {
            if (W) wheelHandled = false;
            return;
        }
    }

    if (W) {
        if (!hovered) {
            wheelHandled = false;
        } else {
            // The wheel climbs from the hovered widget through its parents until one handles it. A
            // disabled widget stops the climb and counts as handled, so nothing behind it scrolls.
            for (Widget* w = hovered; w;) {
                if (!w->isEnabled()) {
                    wheelHandled = true;
                    break;
                }
                Watch alive(this, w);
                const bool handled = w->onMouseWheel(W);
                // The test of alive has to come before the parent is read, since the handler may
                // have deleted w.
                if (handled || !alive || !w->parent) {
                    wheelHandled = handled;
                    break;
                }
                w = w->parent;
            }
        }
    }

    if (hovered && hovered->isEnabled() && B != B0)
        hovered->onMouseButton(toLocal(hovered, P), pressed, released);
    if (!released || B != 0) return;

    // Once the last button is up, the hover held during a drag is brought up to date. This also
    // covers a release without movement, where the hit test above may not have run.
    if (hovered && hovered->getAbsoluteRect().contains(P)) return;
    if (Widget* h = hitTest(P)) {
        h->setHovered();
        return;
    }
    if (hovered) {
        Widget* old = hovered;
        old->onMouseExit();
    }
    hovered = nullptr;
}

void Root::keyEvent(int key, uint16_t character) {
    if (!focused || !focused->isEnabled()) return;
    Watch target(this, focused);
    focused->onKey(key, character, modifiers);
    // The event is skipped when onKey has deleted the widget or moved the focus elsewhere.
    if (target && focused == target.get())
        Widget::fire(focused->eventKey, focused, key, character, modifiers);
}

// Templates and creation

Widget* Root::createFromTemplate(const char* templateName, const char* typeName, const char* widgetName,
                                 bool checkType) {
    // A template wins over a skin of the same name. Only the skin route needs a known type name,
    // and it starts from a 100 by 100 widget that is initialised here with no properties.
    if (!templateName) templateName = "";
    Widget* w = nullptr;
    if (Widget* t = getTemplate(templateName)) {
        if (checkType) {
            if (t->typeHash() != Widget::staticTypeHash() && typeName && strcmp(t->typeName(), typeName) != 0)
                base::print("Warning: Creating %s widget as %s\n", t->typeName(), typeName);
            w = t->clone(typeName);
        } else {
            w = t->clone(nullptr);
        }
    } else if (Skin* s = getSkin(templateName); s && typeName && getWidgetFactory(typeName)) {
        w = getWidgetFactory(typeName)(Rect(0, 0, 100, 100), s);
        w->initialise(this, PropertyMap());
    }
    if (!w) {
        base::print("Error: widget template %s not found\n", templateName);
        return nullptr;
    }
    // The copy must not keep the template's name. The length includes the terminator, so memcpy
    // copies that as well.
    w->name.reset();
    if (widgetName && *widgetName) {
        const size_t n = strlen(widgetName) + 1;
        w->name.reset(new char[n]);
        memcpy(w->name.get(), widgetName, n);
    }
    // The template was marked as a part when it was added, but a created widget is an ordinary
    // child.
    w->flags &= ~Widget::TEMPLATE_PART;
    return w;
}

void Root::addTemplate(const char* name, Widget* widget) {
    if (!name || !widget) return;
    // Without this check, the reset at the end would delete the very widget it is meant to store.
    // From here on the Root owns the widget and deletes an earlier template of that name.
    if (getTemplate(name) == widget) return;
    if (widget->parent) widget->removeFromParent();
    if (widget->parent) widget->parent->detach(widget);
    widget->markAsPart();
    // Children present at this moment all count as parts of the template, both in the widget and
    // in its client.
    widget->partCount = static_cast<int>(widget->children.size());
    widget->client->partCount = static_cast<int>(widget->client->children.size());
    templates[name].reset(widget);
}

void Root::addTemplateCopy(const char* name, const Widget* widget, const char* typeName) {
    if (widget) addTemplate(name, widget->clone(typeName));
}

Layout* Root::createLayout(const char* typeName, int margin, int spacing) {
    if (!typeName) return nullptr;
    LayoutFactory f = layoutTypes().get(typeName, nullptr);
    return f ? f(margin, spacing) : nullptr;
}

void Root::addFont(const char* name, Font* font) {
    if (name) fonts[name] = font;
}

void Root::addSkin(const char* name, Skin* skin) {
    if (!name) return;
    std::unique_ptr<Skin>& slot = skins[name];
    if (slot.get() == skin) return;
    // Widgets keep plain pointers to their skin, so a replaced one is kept until the Root is
    // destroyed.
    if (slot) replacedSkins.push_back(std::move(slot));
    slot.reset(skin);
}

void Root::addIconList(const char* name, IconList* list) {
    if (name) iconLists[name] = list;
}

std::vector<const char*> Root::getSkinNames() const {
    return keysOf(skins);
}
std::vector<const char*> Root::getIconListNames() const {
    return keysOf(iconLists);
}
std::vector<const char*> Root::getTemplateNames() const {
    return keysOf(templates);
}
std::vector<const char*> Root::getFontNames() const {
    return keysOf(fonts);
}
std::vector<const char*> Root::getWidgetTypeNames() {
    return keysOf(widgetTypes());
}

void Root::registerWidgetType(const char* typeName, WidgetFactory factory) {
    if (typeName) widgetTypes()[typeName] = factory;
}

// Gives null for a null or unknown name. A widget made by the factory still needs its initialise
// call, as createFromTemplate does.
WidgetFactory Root::getWidgetFactory(const char* typeName) {
    return typeName ? widgetTypes().get(typeName, nullptr) : nullptr;
}

} // namespace gui
