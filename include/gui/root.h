#pragma once

// The context of one widget tree: the root widget, the renderer, the focused and hovered
// widgets, input dispatch, and the name maps of fonts, skins, icon lists, templates and named
// widgets; with the process-wide registries of widget and layout types. Positions are GUI
// pixels with y from the top. Main thread only.

#include <gui/widget.h>

#include <base/hashmap.h>
#include <base/ref.h>
#include <base/vec.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace base {
class XMLElement;
}

namespace gui {

class Font;
class IconList;
class Layout;
class Renderer;
class Skin;

// Key modifier mask of setModifierKeys.
enum KeyMask : int { KEY_NONE = 0, KEY_SHIFT = 2, KEY_CTRL = 4, KEY_ALT = 8 };
inline KeyMask operator|(KeyMask a, KeyMask b) {
    return static_cast<KeyMask>(static_cast<int>(a) | static_cast<int>(b));
}
inline int operator&(KeyMask a, KeyMask b) {
    return static_cast<int>(a) & static_cast<int>(b);
}

using WidgetFactory = Widget* (*)(const Rect& rect, Skin* skin);
using LayoutFactory = Layout* (*)(int margin, int spacing);

class Root {
public:
    // Without a renderer the Root makes its own (needs a current GL context); a given one is
    // shared by reference count.
    Root(int width, int height, Renderer* renderer = nullptr);
    explicit Root(const Point& size, Renderer* renderer = nullptr) : Root(size.x, size.y, renderer) {}
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    ~Root();

    void setRenderer(Renderer* renderer);
    Renderer* getRenderer() const { return renderer.get(); }

    Widget* getRootWidget() const { return rootWidget.get(); }
    Widget* getFocusedWidget() const { return focused; }
    Widget* getHoveredWidget() const { return hovered; }
    const Point& getMousePosition() const { return mousePosition; }
    unsigned getButtons() const { return buttons; }
    int getModifiers() const { return modifiers; }
    bool isWheelHandled() const { return wheelHandled; }
    bool isTreeChanged() const { return treeChanged; }
    Point getSize() const { return rootWidget->getSize(); }
    Skin* getSkin(const char* name) const;
    Widget* getTemplate(const char* name) const;
    Font* getFont(const char* name) const;
    IconList* getIconList(const char* name) const;
    template <class T>
    T* getWidget(const char* name) const {
        return Widget::cast<T>(namedWidgets.get(name, nullptr));
    }

    void setModifiers(int mask) { modifiers = mask; }
    void setModifierKeys(int base, bool shift, bool ctrl, bool alt);

    void resize(int width, int height);
    void resize(const Point& size) { resize(size.x, size.y); }
    void update() {}
    // A viewport x of 0 draws at the root widget's size.
    void draw(const Point& viewport);

    void mouseEvent(const Point& position, unsigned buttons, int wheel);
    void keyEvent(int key, uint16_t character);

    // A new detached widget cloned from a template (or made from a skin of that name); the
    // caller owns it. Null with a message when neither exists.
    Widget* createFromTemplate(const char* templateName, const char* typeName, const char* widgetName,
                               bool checkType);
    template <class T>
    T* create(const char* templateName, const char* widgetName = nullptr);
    // Takes ownership of the widget tree, all of whose descendants become template parts.
    void addTemplate(const char* name, Widget* widget);
    void addTemplateCopy(const char* name, const Widget* widget, const char* typeName);
    static Layout* createLayout(const char* typeName, int margin, int spacing);

    // GUI files. Load flags: 1 widgets, 2 templates, 4 fonts and skins, 8 icon lists, 16
    // replace entries of the same name. A null parent is the root widget. Each returns the
    // first top-level widget built, or null.
    // Widgets one load may create; past it the rest of the file's widgets are left out.
    static constexpr long long MAX_LOAD_WIDGETS = 50000;
    enum LoadFlag : int {
        LOAD_WIDGETS = 1,
        LOAD_TEMPLATES = 2,
        LOAD_SKINS = 4,
        LOAD_ICONS = 8,
        LOAD_REPLACE = 16,
        LOAD_ALL = 31
    };
    Widget* load(const char* path, Widget* parent = nullptr, int flags = LOAD_ALL);
    Widget* loadString(const char* text, Widget* parent = nullptr, int flags = LOAD_ALL);
    // The first "widget" child of the file's root element, detached; the caller owns it.
    Widget* loadWidget(const char* path);
    Widget* loadElement(const base::XMLElement& element, Widget* parent, int flags);
    // One widget element with its subtree, detached; the caller owns it.
    Widget* createWidget(const base::XMLElement& element, bool templatePart);

    // Fonts and icon lists are not owned; skins are, and a replaced skin lives on while
    // widgets still draw with it.
    void addFont(const char* name, Font* font);
    void addSkin(const char* name, Skin* skin);
    void addIconList(const char* name, IconList* list);

    std::vector<const char*> getSkinNames() const;
    std::vector<const char*> getIconListNames() const;
    std::vector<const char*> getTemplateNames() const;
    std::vector<const char*> getFontNames() const;
    static std::vector<const char*> getWidgetTypeNames();

    template <class T>
    static void registerWidgetType() {
        registerWidgetType(T::staticTypeName(),
                           [](const Rect& r, Skin* s) -> Widget* { return new T(r, s); });
    }
    static void registerWidgetType(const char* typeName, WidgetFactory factory);
    static WidgetFactory getWidgetFactory(const char* typeName);

    // Follows a widget across calls into handlers: becomes null when the widget leaves the
    // Root or is destroyed.
    class Watch {
    public:
        Watch(Root* root, Widget* widget);
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch();
        Widget* get() const { return m_widget; }
        explicit operator bool() const { return m_widget != nullptr; }

    private:
        Root* m_root;
        Widget* m_widget;
        friend class Root;
    };

private:
    // Local coordinates of a root position in a widget's space.
    static Point toLocal(const Widget* widget, const Point& position);
    Widget* hitTest(const Point& position) const;
    // Drops a widget from the watches, the focus and the hover.
    void forget(Widget* widget);
    // The hover moves to w (null: none) with exit and enter.
    void changeHover(Widget* w);
    void loadFont(const base::XMLElement& e);
    void loadSkin(const base::XMLElement& e);
    void loadGeneratedImage(const base::XMLElement& e);
    void loadIconList(const base::XMLElement& e, bool replace);
    // Takes count widgets from the load's budget; false with an error line once it is spent.
    bool spendWidgets(long long count);
    // Frees replaced skins no widget draws with, and loaded fonts no name or skin reaches.
    void releaseUnused();

    Widget* focused = nullptr;
    Widget* hovered = nullptr;
    std::unique_ptr<Widget> rootWidget;
    int modifiers = 0;
    Point mousePosition;
    unsigned buttons = 0;
    bool wheelHandled = false;
    bool treeChanged = false;
    base::HashMap<Font*> fonts{8};
    base::HashMap<std::unique_ptr<Skin>> skins{8};
    base::HashMap<IconList*> iconLists{8};
    base::HashMap<std::unique_ptr<Widget>> templates{8};
    base::HashMap<Widget*> namedWidgets{8};
    base::Ref<Renderer> renderer;
    std::vector<std::unique_ptr<Skin>> replacedSkins;
    // Fonts and icon lists built by the loader, which the maps point into.
    std::vector<std::unique_ptr<Font>> loadedFonts;
    std::vector<std::unique_ptr<IconList>> loadedIconLists;
    std::vector<Watch*> watches;
    // While a load runs: the widgets it may still create (-1 outside a load), and the
    // templates the file defines but has not reached yet, which it does not see from before.
    long long widgetsLeft = -1;
    bool tooManyWidgets = false;
    base::HashMap<int> pendingTemplates{8};

    friend class Widget;
};

template <class T>
T* Root::create(const char* templateName, const char* widgetName) {
    const bool check = T::staticTypeHash() != Widget::staticTypeHash();
    Widget* w = createFromTemplate(templateName, T::staticTypeName(), widgetName, check);
    T* t = Widget::cast<T>(w);
    if (!t) delete w;
    return t;
}

template <class T>
T* Widget::createChild(const char* templateName, const char* widgetName) {
    if (!root) return nullptr;
    T* w = root->create<T>(templateName, widgetName);
    if (w) add(w);
    return w;
}

} // namespace gui
