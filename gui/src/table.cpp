/*
 * Shows rows of loosely typed values as a grid of child widgets under a line of column headers.
 * The values in rows are the master copy; the widgets in cells are built from column templates on
 * demand, and only while the table is attached to a root. Changes to rows flow through updateRow
 * and updateCell into the widgets, while edits in a widget come back only as an event naming its
 * row and column. Cell positions must stay equal to the column's x and row times rowHeight,
 * because cellChanged works the indices out from them. The grid may be shorter than the rows or
 * columns, and its slots may be null.
 */
#include <base/print.h>
#include <gui/button.h>
#include <gui/icon.h>
#include <gui/label.h>
#include <gui/listbox.h>
#include <gui/root.h>
#include <gui/scrollpane.h>
#include <gui/table.h>
#include <gui/textbox.h>

#include "widget_local.h"

#include <cstdio>
#include <string>

namespace gui {

namespace {

// getValue and getRow return references, so the value they give for a bad index has to outlive the
// call.
const Any& emptyValue() {
    static const Any empty;
    return empty;
}

using Values = std::vector<Any>;

} // namespace

std::string Table::textOf(const Any& v) {
    char buffer[64];
    if (const String* s = v.get<String>()) return s->c_str();
    if (const char* const* s = v.get<const char*>()) return *s ? *s : "";
    if (char* const* s = v.get<char*>()) return *s ? *s : "";
    if (const bool* b = v.get<bool>()) return *b ? "True" : "False";
    if (const int* i = v.get<int>()) {
        snprintf(buffer, sizeof buffer, "%d", *i);
        return buffer;
    }
    if (const float* f = v.get<float>()) {
        snprintf(buffer, sizeof buffer, "%g", static_cast<double>(*f));
        return buffer;
    }
    if (const double* d = v.get<double>()) {
        snprintf(buffer, sizeof buffer, "%g", *d);
        return buffer;
    }
    return "??";
}

Table::Table(const Rect& r, Skin* s) : Widget(r, s) {}

Table::~Table() = default;

// Columns

unsigned Table::insertColumn(unsigned index, const char* name, const char* caption, int width,
                             const char* cellTemplate) {
    // Names are unique: a column already using this name is removed first, cells included. The
    // index is capped after that, so replacing one of three columns at index 3 inserts at 2.
    const int existing = findColumn(name);
    if (existing >= 0) removeColumn(static_cast<unsigned>(existing));
    const unsigned at = std::min(index, getColumnCount());
    Column c;
    if (header && headerItem) c.header = headerItem->clone(nullptr);
    c.name = copyText(name);
    c.cellTemplate = copyText(cellTemplate);
    c.width = width;
    // The new column takes the x of the one it displaces, or the right edge of the last. With
    // widths 50 and 80, inserting at 1 gives x 50, and appending gives 130.
    c.x =
        at < columns.size() ? columns[at].x : (columns.empty() ? 0 : columns.back().x + columns.back().width);
    for (unsigned i = at; i < columns.size(); ++i) columns[i].x += width;
    // Kept aside because c is moved into the vector on the next line.
    Widget* h = c.header;
    columns.insert(columns.begin() + at, std::move(c));
    // Cells of later columns stay with their column.
    for (auto& row : cells)
        if (row.size() >= at) row.insert(row.begin() + at, nullptr);
    if (h) {
        h->setTemplatePart(false);
        header->add(h, columns[at].x, 0);
        h->setVisible(true);
        h->setSize(width, h->getSize().y);
        if (Label* l = cast<Label>(h)) l->setCaption(caption);
        // The handler finds its column by the header's pointer, so the binding stays right when
        // columns are inserted, removed or moved.
        if (Button* b = cast<Button>(h)) b->eventPressed.bind(this, &Table::headerClicked);
    }
    placeColumns();
    updateContentSize();
    return at;
}

unsigned Table::addColumn(const char* name, const char* caption, int width, const char* cellTemplate) {
    return insertColumn(getColumnCount(), name, caption, width, cellTemplate);
}

// Cells are owned through raw pointers in the grid. The widget leaves its parent before it is
// deleted, so the parent keeps no dangling child, and the caller's slot is nulled through the
// reference.
void Table::deleteCell(Widget*& cell) {
    if (!cell) return;
    cell->removeFromParent();
    delete cell;
    cell = nullptr;
}

void Table::removeColumn(unsigned index) {
    if (index >= columns.size()) return;
    if (Widget* h = columns[index].header) {
        h->removeFromParent();
        delete h;
    }
    const int width = columns[index].width;
    // Later columns close the gap while the removed one is still in place; its width was saved
    // because the erase destroys it.
    for (unsigned i = index + 1; i < columns.size(); ++i) columns[i].x -= width;
    columns.erase(columns.begin() + index);
    for (auto& row : cells) {
        if (row.size() <= index) continue;
        deleteCell(row[index]);
        row.erase(row.begin() + index);
    }
    placeColumns();
    updateContentSize();
}

// The target is the column's index after the move: taking 0 to 2 in A, B, C gives B, C, A. The
// total width doesn't change, so the content size needs no update.
void Table::moveColumn(unsigned from, unsigned to) {
    if (from >= columns.size()) return;
    to = std::min(to, getColumnCount() - 1);
    if (from == to) return;
    Column c = std::move(columns[from]);
    columns.erase(columns.begin() + from);
    columns.insert(columns.begin() + to, std::move(c));
    int x = 0;
    for (Column& col : columns) {
        col.x = x;
        x += col.width;
    }
    for (auto& row : cells) {
        // Short rows are padded first, so that both from and to are valid positions in each of
        // them.
        row.resize(std::max(row.size(), columns.size()), nullptr);
        Widget* w = row[from];
        row.erase(row.begin() + from);
        row.insert(row.begin() + to, w);
    }
    placeColumns();
}

// Puts headers and existing cells back at the positions that follow from columns and rowHeight.
// Headers keep their own y; null slots are skipped.
void Table::placeColumns() {
    for (const Column& c : columns)
        if (c.header) c.header->setPosition(c.x, c.header->getPosition().y);
    for (size_t r = 0; r < cells.size(); ++r)
        for (size_t c = 0; c < cells[r].size() && c < columns.size(); ++c)
            if (Widget* w = cells[r][c]) w->setPosition(columns[c].x, static_cast<int>(r) * rowHeight);
}

void Table::setColumnWidth(unsigned index, int width) {
    if (index >= columns.size() || columns[index].width == width) return;
    // Everything to the right shifts by the difference: going from 50 to 70 moves later columns,
    // headers and cells by 20.
    const int d = width - columns[index].width;
    columns[index].width = width;
    for (unsigned i = index + 1; i < columns.size(); ++i) columns[i].x += d;
    if (Widget* h = columns[index].header) h->setSize(width, h->getSize().y);
    for (auto& row : cells) {
        if (index < row.size() && row[index]) row[index]->setSize(width, rowHeight);
        for (size_t i = index + 1; i < row.size(); ++i)
            if (Widget* w = row[i]) w->setPosition(w->getPosition().x + d, w->getPosition().y);
    }
    if (header)
        for (unsigned i = index + 1; i < columns.size(); ++i)
            if (Widget* h = columns[i].header) h->setPosition(columns[i].x, h->getPosition().y);
    updateContentSize();
}

// Null means there is no such column, while an unnamed column gives an empty string.
const char* Table::getColumnName(unsigned index) const {
    if (index >= columns.size()) return nullptr;
    return columns[index].name ? columns[index].name.get() : "";
}

int Table::getColumnWidth(unsigned index) const {
    return index < columns.size() ? columns[index].width : 0;
}

int Table::getColumnX(unsigned index) const {
    return index < columns.size() ? columns[index].x : 0;
}

Widget* Table::getColumnHeader(unsigned index) const {
    return index < columns.size() ? columns[index].header : nullptr;
}

int Table::findColumn(const char* name) const {
    const char* wanted = name ? name : "";
    for (size_t i = 0; i < columns.size(); ++i)
        if (strcmp(columns[i].name ? columns[i].name.get() : "", wanted) == 0) return static_cast<int>(i);
    return -1;
}

void Table::setColumnCaption(unsigned index, const char* caption) {
    if (Label* l = cast<Label>(getColumnHeader(index))) l->setCaption(caption);
}

void Table::setHeaderVisible(bool visible) {
    if (header) header->setVisible(visible);
}

// Rows

unsigned Table::addRow(const Any& row) {
    rows.push_back(row);
    const int index = static_cast<int>(rows.size()) - 1;
    // Without a root there are no templates to build from; attachedToRoot creates the cells for
    // rows added earlier.
    if (root) updateRow(index);
    updateContentSize();
    return static_cast<unsigned>(index);
}

// The row holds an empty Values list rather than an empty Any, because setValue can fill only rows
// of that type.
unsigned Table::addRow() {
    return addRow(Any(Values()));
}

// No widgets are inserted in the middle. The existing cells from index onwards are refilled with
// the values now at their row, and the last row gets new cells.
unsigned Table::insertRow(unsigned index, const Any& row) {
    if (index >= rows.size()) return addRow(row);
    rows.insert(rows.begin() + index, row);
    if (root)
        for (size_t r = index; r < rows.size(); ++r) updateRow(static_cast<int>(r));
    updateContentSize();
    return index;
}

unsigned Table::insertRow(int index) {
    return insertRow(index < 0 ? 0u : static_cast<unsigned>(index), Any(Values()));
}

// An index past the end appends the row directly after the last one, not at that index.
void Table::setRow(unsigned index, const Any& row) {
    if (index >= rows.size()) {
        addRow(row);
        return;
    }
    rows[index] = row;
    if (root) updateRow(static_cast<int>(index));
}

void Table::removeRow(unsigned index) {
    if (index >= rows.size()) return;
    rows.erase(rows.begin() + index);
    if (index < cells.size()) {
        // The removed row's widgets are rotated to the end of the grid, then deleted there.
        // Removing row 1 of 4 orders the cells 0, 2, 3, 1; with 3 rows left, slot 3 is deleted and
        // the two before it move up. The slot list itself remains, with null entries that
        // updateCell can reuse.
        std::vector<Widget*> gone = std::move(cells[index]);
        cells.erase(cells.begin() + index);
        cells.push_back(std::move(gone));
        for (size_t r = index; r < cells.size(); ++r)
            for (size_t c = 0; c < cells[r].size(); ++c) {
                if (!cells[r][c]) continue;
                if (r >= rows.size())
                    deleteCell(cells[r][c]);
                else
                    cells[r][c]->setPosition(c < columns.size() ? columns[c].x : 0,
                                             static_cast<int>(r) * rowHeight);
            }
    }
    updateContentSize();
}

const Any& Table::getRow(unsigned index) const {
    return index < rows.size() ? rows[index] : emptyValue();
}

void Table::clearRows() {
    rows.clear();
    clearCells();
    updateContentSize();
}

// Bad indices and rows shorter than the column give the shared empty value. Rows of another type
// also print an error, so such tables need an updateCellHandler that returns true before this is
// reached.
const Any& Table::getValue(int row, int column) const {
    if (row < 0 || column < 0 || row >= static_cast<int>(rows.size()) ||
        column >= static_cast<int>(columns.size()))
        return emptyValue();
    const Values* v = rows[static_cast<size_t>(row)].get<Values>();
    if (!v) {
        base::print("Error: Can't use Table::getValue when using custom row types\n");
        return emptyValue();
    }
    return static_cast<size_t>(column) < v->size() ? (*v)[static_cast<size_t>(column)] : emptyValue();
}

bool Table::setValue(int row, int column, const Any& value) {
    if (row < 0 || column < 0 || row >= static_cast<int>(rows.size()) ||
        column >= static_cast<int>(columns.size()))
        return false;
    Values* v = rows[static_cast<size_t>(row)].get<Values>();
    if (!v) {
        base::print("Error: Can't use Table::setValue when using custom row types\n");
        return false;
    }
    // Growing to the full column count is enough, since column was checked against it above.
    if (v->size() < static_cast<size_t>(column) + 1) v->resize(columns.size());
    (*v)[static_cast<size_t>(column)] = value;
    updateCell(row, column);
    return true;
}

// Cells

Widget* Table::getCell(int row, int column) const {
    if (row < 0 || column < 0 || static_cast<size_t>(row) >= cells.size()) return nullptr;
    const auto& r = cells[static_cast<size_t>(row)];
    return static_cast<size_t>(column) < r.size() ? r[static_cast<size_t>(column)] : nullptr;
}

// Creates the widget on first use, then fills it from the row. Needs a root for the templates and
// a data pane as parent. updateCellHandler sees the cell after creation, and returning true from
// it skips the standard filling.
void Table::updateCell(int row, int column) {
    if (!root || !data || row < 0 || column < 0 || column >= static_cast<int>(columns.size())) return;
    const size_t r = static_cast<size_t>(row), c = static_cast<size_t>(column);
    // Both resizes come before the reference to the slot is taken, as they could move the storage
    // it points into.
    if (cells.size() < r + 1) cells.resize(r + 1);
    if (cells[r].size() < columns.size()) cells[r].resize(columns.size(), nullptr);
    Widget*& cell = cells[r][c];
    const Column& col = columns[c];
    if (!cell) {
        // A column with no template, or one the root doesn't know, falls back to a plain label.
        Widget* t = col.cellTemplate ? root->getTemplate(col.cellTemplate.get()) : nullptr;
        if (t) {
            cell = t->clone(nullptr);
            cell->setSize(col.width, rowHeight);
            cell->setPosition(col.x, row * rowHeight);
            if (Checkbox* b = cast<Checkbox>(cell))
                b->eventChanged.bind([this](Button* w) { cellChanged(w); });
            else if (Button* b = cast<Button>(cell))
                b->eventPressed.bind([this](Button* w) { cellChanged(w); });
            else if (Textbox* b = cast<Textbox>(cell))
                b->eventSubmit.bind([this](Textbox* w) { cellChanged(w); });
            else if (Combobox* b = cast<Combobox>(cell))
                b->eventSelect.bind([this](Combobox* w, int) { cellChanged(w); });
        } else {
            cell = new Label(Rect(col.x, row * rowHeight, col.width, rowHeight), skin, "");
        }
        data->add(cell);
    }
    if (updateCellHandler && updateCellHandler(this, row, column, cell)) return;
    const Any& v = getValue(row, column);
    Checkbox* check = cast<Checkbox>(cell);
    // A check box given something other than a bool goes on to the text tests below instead.
    if (check && v.is<bool>())
        check->setChecked(*v.get<bool>());
    else if (Label* l = cast<Label>(cell))
        l->setCaption(textOf(v).c_str());
    else if (Textbox* t = cast<Textbox>(cell))
        t->setText(textOf(v).c_str());
    else if (Combobox* b = cast<Combobox>(cell))
        b->setText(textOf(v).c_str());
    else if (Icon* i = cast<Icon>(cell)) {
        if (const int* n = v.get<int>())
            i->setIcon(*n);
        else
            i->setIcon(textOf(v).c_str());
    }
}

void Table::updateRow(int row) {
    for (unsigned c = 0; c < columns.size(); ++c) updateCell(row, static_cast<int>(c));
}

void Table::refreshAll() {
    for (size_t r = 0; r < rows.size(); ++r) updateRow(static_cast<int>(r));
}

void Table::refresh() {
    if (root) refreshAll();
}

void Table::refreshRow(int row) {
    if (root) updateRow(row);
}

// The pane and the grid are emptied together, so no slot goes on naming a widget the pane has
// dropped.
void Table::clearCells() {
    if (data) data->clear();
    cells.clear();
}

void Table::setRowHeight(int height) {
    if (height == rowHeight) return;
    rowHeight = height;
    if (root) refreshAll();
}

// Walks the columns, taking off each width: with widths 50 and 80, x 60 leaves 10 and lands in
// column 1. Beyond the last column the result equals the column count, and the row isn't capped
// either, so check both before indexing.
Point Table::getCellAt(const Point& position, bool absolute) const {
    int x = position.x;
    if (absolute) x -= getAbsoluteRect().x;
    unsigned column = 0;
    while (column < columns.size() && x >= columns[column].width) x -= columns[column++].width;
    return Point(static_cast<int>(column), rowHeight > 0 ? position.y / rowHeight : 0);
}

void Table::updateContentSize() {
    if (!data) return;
    // With no rows the content is empty even when columns exist, so header width alone gives the
    // pane nothing to scroll.
    if (rows.empty()) {
        data->setContentSize(0, 0);
        return;
    }
    const int width = columns.empty() ? 0 : columns.back().x + columns.back().width;
    data->setContentSize(width, static_cast<int>(rows.size()) * rowHeight);
}

// Counts the columns that start left of the cell: with columns at 0, 50 and 130, a cell at 50 is
// in column 1. At row height 20, a y of 40 is row 2. The row's value isn't changed here; a
// listener that wants to keep the edit has to call setValue.
void Table::cellChanged(Widget* cell) {
    const Point at = cell->getPosition();
    int column = 0;
    for (const Column& c : columns)
        if (c.x < at.x) ++column;
    fire(eventCellChanged, this, rowHeight > 0 ? at.y / rowHeight : 0, column, cell);
}

void Table::headerClicked(Button* button) {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].header == button) return fire(eventHeaderClicked, this, static_cast<int>(i));
}

void Table::draw() {
    Widget::draw();
}

void Table::setSize(int width, int height) {
    Widget::setSize(width, height);
    updateContentSize();
}

// Carries over the column layout but no rows. Names and template names are duplicated because each
// column owns its strings.
Widget* Table::clone(const char* typeName) const {
    Widget* w = Widget::clone(typeName);
    Table* t = cast<Table>(w);
    if (!t) return w;
    for (size_t i = 0; i < columns.size(); ++i) {
        Column c;
        c.name = copyText(columns[i].name.get());
        c.cellTemplate = copyText(columns[i].cellTemplate.get());
        c.x = columns[i].x;
        c.width = columns[i].width;
        c.header =
            t->header && columns[i].header ? t->header->getWidget<Widget>(static_cast<unsigned>(i)) : nullptr;
        t->columns.push_back(std::move(c));
    }
    return w;
}

void Table::initialise(Root* r, const PropertyMap& p) {
    header = findPart("_header");
    headerItem = findPart("_headeritem");
    data = getPart<Scrollpane>("_data");
    if (data) {
        if (Widget* viewport = data->findPart("_client")) viewport->setSkin(nullptr);
        data->setSkin(nullptr);
        data->setFullSize(true);
        // The content size is set by updateContentSize, from column widths and row count.
        data->setAutosize(false);
    }
    const char* h = property(p, "header");
    if (const char* v = property(p, "rowheight")) rowHeight = intProperty(v);
    // This part serves only as the pattern for column headers, which is why insertColumn makes
    // each clone visible.
    if (headerItem) headerItem->setVisible(false);
    if (header) header->setVisible(!h || intProperty(h) != 0);
    (void)r;
}

void Table::onMouseButton(const Point&, int, int) {}

void Table::attachedToRoot() {
    Widget::attachedToRoot();
    if (root) refreshAll();
}

} // namespace gui
