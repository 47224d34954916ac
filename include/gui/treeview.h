#pragma once

// A tree of nodes, each with values (value 0 its text) and the count of rows it and its shown
// descendants occupy, and the view that shows it as indented rows with lines and expand
// buttons. Only the rows in view get item widgets, pooled and reused.

#include <gui/any.h>
#include <gui/widget.h>

#include <base/delegate.h>

#include <memory>
#include <utility>
#include <vector>

namespace gui {

class Scrollbar;
class TreeView;

class TreeNode {
public:
    explicit TreeNode(const char* text = nullptr);
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;
    ~TreeNode();

    // Tree.
    TreeNode* add(TreeNode* child);
    TreeNode* insert(int index, TreeNode* child);
    TreeNode* add(const char* text, const Any& data = Any());
    TreeNode* insert(int index, const char* text);
    // The detached child, owned by the caller; null when out of range.
    TreeNode* remove(int index);
    TreeNode* remove(TreeNode* child);
    TreeNode* removeFromParent();
    void clear();
    void setParent(TreeNode* parent);

    // Access.
    TreeNode* getParent() const { return parent; }
    int getChildCount() const { return static_cast<int>(children.size()); }
    TreeNode* getChild(int index) const { return children.at(static_cast<size_t>(index)).get(); }
    TreeNode* operator[](int index) const { return children[static_cast<size_t>(index)].get(); }
    TreeNode* getLastChild() const { return children.empty() ? nullptr : children.back().get(); }
    int getIndex() const;
    auto begin() const { return children.begin(); }
    auto end() const { return children.end(); }
    bool isExpanded() const { return expanded; }
    bool isSelected() const { return selected; }
    int getDepth() const { return depth; }
    int getRowCount() const { return rowCount; }
    TreeView* getView() const { return view; }
    Widget* getItem() const { return item; }

    // Values.
    const Any& getValue(unsigned index) const;
    const char* getText(unsigned index = 0) const;
    void setValue(unsigned index, const Any& value);
    void setValue(const Any& value) { setValue(0, value); }
    template <class T>
    void setValue(const T& value) requires(!std::is_same_v<T, Any>) {
        setValue(0, Any(value));
    }
    template <class T>
    void setValue(unsigned index, const T& value) requires(!std::is_same_v<T, Any>) {
        setValue(index, Any(value));
    }
    void setText(const char* text) { setValue(0, Any(String(text))); }
    void updateWidget();

    // State.
    void expand(bool expand = true);
    void expandAll();
    void expandParents();
    void select();
    void setRowCount(int count);

private:
    bool isHiddenRoot() const;
    int ownRows() const { return isHiddenRoot() ? 0 : 1; }
    // Adds d to the counts of the expanded ancestors, upwards while they are expanded.
    void changeAncestors(int d);
    void setDirty();
    // The view's selection lies in this subtree.
    bool holdsSelection() const;

    TreeView* view = nullptr; // not owned
    TreeNode* parent = nullptr;
    bool selected = false;
    bool expanded = false;
    int depth = 0;
    int rowCount = 1;
    Widget* item = nullptr; // a pooled widget of the view
    std::vector<Any> values;
    std::vector<std::unique_ptr<TreeNode>> children;

    friend class TreeView;
};

// Puts a value into a widget according to the widget's class.
void setWidgetValue(Widget* widget, const Any& value);

class TreeView : public Widget {
    GUI_WIDGET_TYPE(TreeView, Widget)
public:
    TreeView(const Rect& rect, Skin* skin);
    ~TreeView() override;

    Delegate<void(TreeView*, TreeNode*)> eventSelect;
    Delegate<void(TreeView*, TreeNode*)> eventExpand;
    Delegate<void(TreeView*, TreeNode*)> eventCollapse;
    Delegate<void(TreeView*, TreeNode*, int)> eventItemPressed;
    Delegate<void(TreeView*, TreeNode*, Widget*)> eventItemChanged;
    Delegate<void(TreeNode*, Widget*)> itemUpdater;

    TreeNode* getRootNode() const { return rootNode.get(); }
    TreeNode* getSelectedNode() const { return selectedNode; }
    void setRootNode(TreeNode* node);
    void setShowRoot(bool show);
    bool isRootHidden() const { return hideRoot; }
    void expandAll();
    void clearSelection();
    void ensureVisible(TreeNode* node);
    TreeNode* getNodeForWidget(Widget* widget) const;
    void updateItem(TreeNode* node, Widget* widget);
    void updateAllItems();
    void rebuild();
    void bindItemControls(Widget* widget);
    int getRowHeight() const { return rowHeight; }
    int getIndent() const { return indent; }
    Scrollbar* getScrollbar() const { return scroll; }
    bool isDirty() const { return dirty; }
    size_t getPoolSize() const { return pool.size(); }
    // The visible rows' nodes, top to bottom, after the last rebuild.
    std::vector<TreeNode*> getRowNodes() const;
    // The top-left of the expand button of a visible row, in the view's space; (-1, -1) when
    // the node has no row or there is no expand part.
    Point getExpandButton(TreeNode* node);

    void draw() override;
    void setSize(int width, int height) override;
    using Widget::setSize;
    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void onMouseButton(const Point& position, int pressed, int released) override;
    void onMouseMove(const Point& from, const Point& to, int buttons) override;
    bool onMouseWheel(int delta) override;

private:
    struct PoolEntry {
        Widget* widget; // a child of the client
        TreeNode* node;
    };
    struct Row {
        TreeNode* node;
        int lineLength;
    };
    int collect(TreeNode* node, int y, int top, int bottom);
    void unbind(TreeNode* node);
    // The row under a point of the view's space, with the point relative to the node.
    TreeNode* rowAt(const Point& position, Point& local) const;
    bool onExpandButton(const Point& local) const;
    void itemButton(Widget* widget);
    void itemText(Widget* widget);
    void userExpand(TreeNode* node, bool expand);
    // A node leaves the view: a handler's press stops following it.
    void forgetNode(const TreeNode* node);

    Scrollbar* scroll = nullptr; // template parts, owned by the tree
    int rowHeight = 20;
    int indent = 20;
    bool hideRoot = false;
    unsigned lineColour = 0xFF808080;
    uint8_t dragMode = 0;
    Widget* expandPart = nullptr;
    std::unique_ptr<TreeNode> rootNode;
    TreeNode* selectedNode = nullptr;
    TreeNode* watchedNode = nullptr; // the pressed row's node while its handlers run
    std::vector<PoolEntry> pool;
    std::vector<Row> rows;
    std::vector<std::pair<int, int>> lines;
    int firstOffset = 0;
    bool dirty = true;

    friend class TreeNode;
};

} // namespace gui
