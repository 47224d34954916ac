#pragma once

// Placement of a client's children: in a row, a column, flowing rows, a grid of equal cells
// or a grid of columns and rows sized to their contents. Shared by reference count.

#include <base/vec.h>

namespace gui {

class Widget;

class Layout {
public:
    Layout(int margin, int spacing) : margin(margin), spacing(spacing) {}
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    virtual ~Layout() = default;

    virtual int typeId() const = 0;
    virtual const char* typeName() const = 0;
    virtual void apply(Widget* client) = 0;
    virtual Point getPreferredSize(const Widget* widget) const = 0;

    // Places a child in a cell by its anchor: one letter keeps the size on that axis and
    // aligns, anything else fills the cell.
    static void placeInCell(const Rect& cell, Widget* child);

    void addRef() { ++refCount; }
    // Deletes the layout when the count drops to 0 or below.
    void release() {
        if (--refCount <= 0) delete this;
    }
    int getRefCount() const { return refCount; }
    int getMargin() const { return margin; }
    int getSpacing() const { return spacing; }

protected:
    int margin;
    int spacing;
    int refCount = 0;
};

class HorizontalLayout : public Layout {
public:
    using Layout::Layout;
    int typeId() const override { return 0; }
    const char* typeName() const override { return "HorizontalLayout"; }
    void apply(Widget* client) override;
    Point getPreferredSize(const Widget* widget) const override;
};

class VerticalLayout : public Layout {
public:
    using Layout::Layout;
    int typeId() const override { return 1; }
    const char* typeName() const override { return "VerticalLayout"; }
    void apply(Widget* client) override;
    Point getPreferredSize(const Widget* widget) const override;
};

class FlowLayout : public Layout {
public:
    using Layout::Layout;
    int typeId() const override { return 2; }
    const char* typeName() const override { return "FlowLayout"; }
    void apply(Widget* client) override;
    Point getPreferredSize(const Widget* widget) const override;
};

class FixedGridLayout : public Layout {
public:
    using Layout::Layout;
    int typeId() const override { return 3; }
    const char* typeName() const override { return "FixedGridLayout"; }
    void apply(Widget* client) override;
    Point getPreferredSize(const Widget* widget) const override;
};

class DynamicGridLayout : public Layout {
public:
    using Layout::Layout;
    int typeId() const override { return 4; }
    const char* typeName() const override { return "DynamicGridLayout"; }
    void apply(Widget* client) override;
    Point getPreferredSize(const Widget*) const override { return Point(0, 0); }
};

} // namespace gui
