#pragma once

// The node of the widget tree and the base of every widget: a rectangle relative to the
// parent, a skin, flags, template parts at the front of the children, an optional layout and
// the event delegates. Main thread only.

#include <gui/transform.h>

#include <base/delegate.h>
#include <base/hashmap.h>
#include <base/ref.h>
#include <base/vec.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace gui {

class Layout;
class Root;
class Skin;

// The attributes a widget is initialised with (the loader's attribute texts by key).
using PropertyMap = base::HashMap<std::string>;

// A 32-bit identity of a class, from its run-time type identity.
unsigned typeHashOf(const std::type_info& type);

// Alpha from the widget colour with flag 0x200, else from the skin colour; rgb from the
// widget colour with flag 0x100, else from the skin colour.
unsigned mixColour(unsigned skinColour, unsigned widgetColour, unsigned flags);

// The class identity of a widget class Name derived from Base.
#define GUI_WIDGET_TYPE(Name, Base)                                                                          \
public:                                                                                                      \
    static unsigned staticTypeHash() {                                                                       \
        static const unsigned hash = ::gui::typeHashOf(typeid(Name));                                        \
        return hash;                                                                                         \
    }                                                                                                        \
    static const char* staticTypeName() {                                                                    \
        return #Name;                                                                                        \
    }                                                                                                        \
    bool isType(unsigned hash) const override {                                                              \
        return hash == staticTypeHash() || Base::isType(hash);                                               \
    }                                                                                                        \
    unsigned typeHash() const override {                                                                     \
        return staticTypeHash();                                                                             \
    }                                                                                                        \
    const char* typeName() const override {                                                                  \
        return #Name;                                                                                        \
    }                                                                                                        \
                                                                                                             \
private:

class Widget {
public:
    enum Flag : unsigned {
        VISIBLE = 0x0001,
        ENABLED = 0x0002,
        TANGIBLE_SELF = 0x0004,
        TANGIBLE_CHILDREN = 0x0008,
        SELECTED = 0x0010,
        TEMPLATE_PART = 0x0020,
        INHERIT_STATE = 0x0040,
        AUTOSIZE = 0x0080,
        CUSTOM_COLOUR = 0x0100,
        CUSTOM_ALPHA = 0x0200,
        LAYOUT_SUSPENDED = 0x0400,
    };

    // Iterates over the client's ordinary children.
    class iterator {
    public:
        using Base = std::vector<std::unique_ptr<Widget>>::const_iterator;
        using iterator_category = std::forward_iterator_tag;
        using value_type = Widget*;
        using difference_type = std::ptrdiff_t;
        using pointer = Widget* const*;
        using reference = Widget*;
        iterator() = default;
        explicit iterator(Base it) : m_it(it) {}
        Widget* operator*() const { return m_it->get(); }
        iterator& operator++() {
            ++m_it;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++m_it;
            return old;
        }
        bool operator==(const iterator& o) const { return m_it == o.m_it; }
        bool operator!=(const iterator& o) const { return m_it != o.m_it; }

    private:
        Base m_it;
    };

    Delegate<void(Widget*, const Point&, int)> eventMouseDown;
    Delegate<void(Widget*, const Point&, int)> eventMouseUp;
    Delegate<void(Widget*, const Point&, int)> eventMouseMove;
    Delegate<void(Widget*, int)> eventMouseWheel;
    Delegate<void(Widget*)> eventLostFocus;
    Delegate<void(Widget*)> eventGainedFocus;
    Delegate<void(Widget*, int, uint16_t, int)> eventKey;
    Delegate<void(Widget*)> eventResized;
    Delegate<void(Widget*)> eventMouseEnter;
    Delegate<void(Widget*)> eventMouseExit;

    Widget(const Rect& rect, Skin* skin);
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    // Class identity.
    static unsigned staticTypeHash();
    static const char* staticTypeName() { return "Widget"; }
    virtual bool isType(unsigned hash) const;
    virtual unsigned typeHash() const;
    virtual const char* typeName() const;

    virtual ~Widget();

    virtual void draw();
    virtual void setPosition(int x, int y);
    virtual void setSize(int width, int height);
    virtual void setEnabled(bool enabled);
    virtual void setVisible(bool visible);
    virtual void setSelected(bool selected);
    virtual void setTangible(int mode);
    virtual void setInheritState(bool inherit);
    virtual Point getPreferredSize() const;
    // A new detached copy of the widget and its subtree, built as the registered type (null:
    // the widget's own type); the caller owns it.
    virtual Widget* clone(const char* typeName = nullptr) const;
    virtual void initialise(Root* root, const PropertyMap& properties);
    // Takes ownership of the child.
    virtual void add(Widget* child, int index);
    // Gives ownership of the child back to the caller.
    virtual bool remove(Widget* child);
    virtual int clear();
    virtual void updateLayout();
    virtual void onMouseButton(const Point& position, int pressed, int released);
    virtual void onMouseMove(const Point& from, const Point& to, int buttons);
    virtual bool onMouseWheel(int delta);
    virtual void onMouseEnter();
    virtual void onMouseExit();
    virtual void onKey(int key, uint16_t character, int modifiers);
    virtual void onFocus();
    virtual void onLoseFocus();
    virtual void childChanged(Widget* child);
    virtual void attachedToRoot();
    virtual void updateAutosize();
    virtual void updateTransform();
    // Hit test at a point of this widget's own space.
    virtual Widget* getWidget(const Point& point, unsigned hash, bool all, bool parts, bool bounds);

    // Accessors.
    const char* getName() const { return name.get(); }
    const char* getTip() const { return tip.get(); }
    void setTip(const char* text);
    const Rect& getRect() const { return rect; }
    const Point& getPosition() const { return rect.position(); }
    const Point& getSize() const { return rect.size(); }
    Skin* getSkin() const { return skin; }
    Root* getRoot() const { return root; }
    const Transform& getTransform() const { return transform; }
    Layout* getLayout() const;
    int getPartCount() const { return partCount; }
    unsigned getChildCount() const;
    unsigned getFlags() const { return flags; }
    unsigned getColour() const { return colour; }
    Widget* getClient() const { return client; }
    bool isVisible() const { return flags & VISIBLE; }
    bool isEnabled() const { return flags & ENABLED; }
    bool isSelected() const { return flags & SELECTED; }
    bool isTemplatePart() const { return flags & TEMPLATE_PART; }
    bool isAutosize() const { return flags & AUTOSIZE; }
    bool isLayoutSuspended() const { return flags & LAYOUT_SUSPENDED; }
    int getTangible() const { return (flags >> 2) & 3; }
    bool isRelative() const { return relativeRect != nullptr; }
    // Changes whenever a child joins or leaves this widget's own list.
    unsigned getChildVersion() const { return childVersion; }
    bool isEnabledInTree() const;

    // Tree.
    void add(Widget* child);
    void add(Widget* child, int x, int y);
    Widget* getChild(unsigned index) const;
    iterator begin() const;
    iterator end() const;
    int getIndex() const;
    int getPartIndex() const;
    Widget* getParent(bool raw = false) const;
    void removeFromParent();
    void raise();
    Widget* getPart(unsigned index) const;
    void markAsPart();
    void setTemplatePart(bool part);
    Widget* findWidget(const char* name) const;
    Widget* findPart(const char* name) const;

    // Typed lookups.
    template <class T>
    T* cast() {
        return isType(T::staticTypeHash()) ? static_cast<T*>(this) : nullptr;
    }
    template <class T>
    static T* cast(Widget* w) {
        return w ? w->cast<T>() : nullptr;
    }
    template <class T>
    T* getWidget(const char* name) const {
        return cast<T>(findWidget(name));
    }
    template <class T>
    T* getPart(const char* name) const {
        return cast<T>(findPart(name));
    }
    template <class T>
    T* getWidget(unsigned index) const {
        return cast<T>(getChild(index));
    }
    template <class T>
    T* getWidget(int index) const {
        return index < 0 ? nullptr : cast<T>(getChild(static_cast<unsigned>(index)));
    }
    template <class T>
    T* getWidget(const Point& point, bool all = false, bool parts = false) {
        return cast<T>(getWidget(point, T::staticTypeHash(), all, parts, true));
    }
    template <class T>
    T* createChild(const char* templateName, const char* widgetName = nullptr);

    // Naming and attachment.
    void setName(const char* name);
    void setRoot(Root* root);

    // Focus and hover.
    void setFocus();
    bool hasFocus() const;
    bool partHasFocus() const;
    void setHovered();
    bool isHovered() const;

    // Appearance.
    void setSkin(Skin* skin);
    void setColour(unsigned rgb, float alpha = 1);
    void setAlpha(float alpha);
    void drawSkin();
    void drawChildren();
    void drawChildrenClipped();
    int getSkinState() const;

    // Geometry.
    void setPosition(const Point& p) { setPosition(p.x, p.y); }
    void setSize(const Point& s) { setSize(s.x, s.y); }
    void setAutosize(bool autosize);
    void applyPreferredSize(const Point& size);
    void suspendLayout();
    void resumeLayout(bool update = true);
    void setAnchor(const char* letters);
    void setAnchor(int bits);
    int getAnchor(char* buffer = nullptr) const;
    void setLayout(Layout* layout);
    void setRelative(bool relative);
    void setRelativeRect(float x, float y, float width, float height);
    void captureRelativeRect();
    const float* getRelativeRect() const { return relativeRect.get(); }
    Rect getAbsoluteRect() const;
    Point getAbsolutePosition() const;
    Rect getClientRect() const;
    void offsetTransform(float dx, float dy);
    void updateChildTransforms();

protected:
    // Fires a delegate through a copy, so that a handler may delete the widget that holds it.
    template <class D, class... A>
    static void fire(const D& d, A&&... args) {
        if (!d) return;
        D keep = d;
        keep(std::forward<A>(args)...);
    }
    void setTreeChanged();
    // Counts this widget as a user of its current skin, and no longer of the one before.
    void countSkinUser();
    // Takes a child out of this widget's own list (not the client's); false when absent.
    bool detach(Widget* child);
    // The nearest ancestor that is not a template part (the raw parent for a part).
    Widget* getLogicalParent() const;
    // The transform from the parent and the own position.
    Transform parentTransform() const;

    Rect rect;
    Skin* skin = nullptr;           // not owned
    std::shared_ptr<int> skinUsers; // the skin's user counter, shared so it outlives the skin
    unsigned colour = 0xFFFFFFFF;
    uint8_t anchor = 0;
    base::Ref<Layout> layout;
    std::unique_ptr<float[]> relativeRect;
    uint16_t flags = 0x000F;
    int partCount = 0; // template parts at the front of children
    unsigned childVersion = 0;
    Widget* parent = nullptr;
    Widget* client = this;
    Root* root = nullptr;
    std::unique_ptr<char[]> name;
    std::unique_ptr<char[]> tip;
    Transform transform;
    std::vector<std::unique_ptr<Widget>> children;

    friend class Root;
    friend class Layout;
};

} // namespace gui
