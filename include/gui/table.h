#pragma once

// A grid of cell widgets under a row of column headers. Rows are Any values, normally
// vectors of cell values; other row types are custom rows filled by updateCellHandler.

#include <gui/any.h>
#include <gui/widget.h>

#include <base/delegate.h>

#include <memory>
#include <vector>

namespace gui {

class Button;
class Scrollpane;

class Table : public Widget {
    GUI_WIDGET_TYPE(Table, Widget)
public:
    struct Column {
        Widget* header = nullptr; // in the header row, owned by the tree
        std::unique_ptr<char[]> name;
        std::unique_ptr<char[]> cellTemplate;
        int x = 0;
        int width = 0;
    };

    Table(const Rect& rect, Skin* skin);
    ~Table() override;

    Delegate<bool(Table*, int, int, Widget*)> updateCellHandler;
    Delegate<void(Table*, int, int, Widget*)> eventCellChanged;
    Delegate<void(Table*, int)> eventHeaderClicked;

    // Columns.
    unsigned insertColumn(unsigned index, const char* name, const char* caption, int width,
                          const char* cellTemplate = nullptr);
    unsigned addColumn(const char* name, const char* caption, int width, const char* cellTemplate = nullptr);
    void removeColumn(unsigned index);
    void moveColumn(unsigned from, unsigned to);
    void setColumnWidth(unsigned index, int width);
    unsigned getColumnCount() const { return static_cast<unsigned>(columns.size()); }
    const char* getColumnName(unsigned index) const;
    int getColumnWidth(unsigned index) const;
    int getColumnX(unsigned index) const;
    Widget* getColumnHeader(unsigned index) const;
    int findColumn(const char* name) const;
    void setColumnCaption(unsigned index, const char* caption);
    void setHeaderVisible(bool visible);

    // Rows and values.
    unsigned addRow(const Any& row);
    unsigned addRow();
    unsigned insertRow(unsigned index, const Any& row);
    unsigned insertRow(int index);
    void setRow(unsigned index, const Any& row);
    void removeRow(unsigned index);
    const Any& getRow(unsigned index) const;
    unsigned getRowCount() const { return static_cast<unsigned>(rows.size()); }
    void clearRows();
    const Any& getValue(int row, int column) const;
    bool setValue(int row, int column, const Any& value);

    // Cells.
    void updateCell(int row, int column);
    void updateRow(int row);
    void refreshAll();
    void refresh();
    void refreshRow(int row);
    void clearCells();
    void setRowHeight(int height);
    int getRowHeight() const { return rowHeight; }
    Widget* getCell(int row, int column) const;
    Point getCellAt(const Point& position, bool absolute) const;
    void updateContentSize();
    Scrollpane* getData() const { return data; }

    // The text a cell shows for a value.
    static std::string textOf(const Any& value);

    void draw() override;
    void setSize(int width, int height) override;
    using Widget::setSize;
    Widget* clone(const char* typeName = nullptr) const override;
    void initialise(Root* root, const PropertyMap& properties) override;
    void onMouseButton(const Point& position, int pressed, int released) override;
    void attachedToRoot() override;

private:
    void cellChanged(Widget* cell);
    void headerClicked(Button* button);
    // Header widgets and cell widgets to their column's place.
    void placeColumns();
    void deleteCell(Widget*& cell);

    Widget* headerItem = nullptr; // template parts, owned by the tree
    Widget* header = nullptr;
    Scrollpane* data = nullptr;
    int rowHeight = 20;
    std::vector<Any> rows;
    std::vector<Column> columns;
    std::vector<std::vector<Widget*>> cells; // cell widgets live in the scroll pane
};

} // namespace gui
