// Tables: column geometry, cell texts, custom rows, row removal and header clicks.
#include "fixedfont.h"
#include "support/capture.h"
#include "toolkit.h"

#include <gui/button.h>
#include <gui/label.h>
#include <gui/scrollpane.h>
#include <gui/table.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The header strip takes the top 20 pixels and leaves the data pane 300 x 180. Later tests rely on
// those numbers, and on "check" as the cell template of a column.
const char* const templates =
    "<skin name='default'><state name='normal'/></skin>"
    "<template name='check' class='Checkbox' rect='0 0 20 20'/>"
    "<template name='table' class='Table' rect='0 0 300 200'>"
    "<widget name='_header' rect='0 0 300 20'><widget class='Button' name='_headeritem' rect='0 0 50 "
    "20'/></widget>"
    "<widget name='_data' class='Scrollpane' rect='0 20 300 180'><widget name='_client' rect='0 0 300 "
    "180'/></widget></template>";

class Tables : public Toolkit {
protected:
    void SetUp() override {
        Toolkit::SetUp();
        if (HasFatalFailure()) return;
        root->resize(800, 600);
        load(templates);
        table = make<gui::Table>("<widget template='table'/>");
        ASSERT_NE(table, nullptr);
    }
    std::string text(int row, int column) {
        auto* l = gui::Widget::cast<gui::Label>(table->getCell(row, column));
        return l && l->getCaption() ? l->getCaption() : "<none>";
    }
    gui::Table* table = nullptr;
};

using Values = std::vector<gui::Any>;

TEST_F(Tables, ColumnsSitSideBySide) {
    table->addColumn("a", "A", 100);
    table->addColumn("b", "B", 50);
    table->addColumn("c", "C", 80);
    EXPECT_EQ(table->getColumnX(0), 0);
    EXPECT_EQ(table->getColumnX(1), 100);
    EXPECT_EQ(table->getColumnX(2), 150);
    table->addRow();
    table->setColumnWidth(0, 120);
    EXPECT_EQ(table->getColumnX(1), 120);
    EXPECT_EQ(table->getColumnX(2), 170);
    EXPECT_EQ(table->getData()->getContentSize().x, std::max(290, 300));
    // The result is (column, row). 125 falls in b, which now runs from 120 to 170; with rows 20
    // high, 45 / 20 gives row 2, even though the table has just one row. Past the last column the
    // column count, 3, comes back.
    EXPECT_EQ(table->getCellAt(Point(125, 45), false), Point(1, 2));
    EXPECT_EQ(table->getCellAt(Point(500, 0), false), Point(3, 0));
    // The same name replaces the column and its header.
    gui::Widget* oldHeader = table->getColumnHeader(1);
    ASSERT_NE(oldHeader, nullptr);
    // The replaced column goes to the end: the order is now a, c, b, so b starts at 120 + 80 =
    // 200.
    table->addColumn("b", "B2", 60);
    EXPECT_EQ(table->getColumnCount(), 3u);
    EXPECT_EQ(table->findColumn("b"), 2);
    EXPECT_STREQ(gui::Widget::cast<gui::Label>(table->getColumnHeader(2))->getCaption(), "B2");
    EXPECT_EQ(table->getColumnX(2), 200);
}

// Sizing a table with no rows must work, and lookups that match no column return -1, null or 0
// instead of failing.
TEST_F(Tables, EmptyTableHasNoContent) {
    table->addColumn("a", "A", 100);
    table->updateContentSize();
    EXPECT_EQ(table->findColumn(nullptr), -1);
    EXPECT_EQ(table->getColumnName(5), nullptr);
    EXPECT_EQ(table->getColumnWidth(5), 0);
}

TEST_F(Tables, CellsShowTheirValuesAsText) {
    for (int i = 0; i < 5; ++i) table->addColumn(std::to_string(i).c_str(), "", 40);
    table->addRow(Values{gui::Any(true), gui::Any(3), gui::Any(2.5f), gui::Any("abc"), gui::Any()});
    EXPECT_EQ(text(0, 0), "True");
    EXPECT_EQ(text(0, 1), "3");
    EXPECT_EQ(text(0, 2), "2.5");
    EXPECT_EQ(text(0, 3), "abc");
    EXPECT_EQ(text(0, 4), "??");
    // This row has two values for five columns. Setting column 4 lengthens its value list to five,
    // while a column or row outside the table is refused with false.
    table->addRow(Values{gui::Any(1), gui::Any(2)});
    EXPECT_TRUE(table->setValue(1, 4, gui::Any(9.0)));
    EXPECT_EQ(table->getRow(1).get<Values>()->size(), 5u);
    EXPECT_EQ(text(1, 4), "9");
    EXPECT_FALSE(table->setValue(1, 5, gui::Any(1)));
    EXPECT_FALSE(table->setValue(7, 0, gui::Any(1)));
}

TEST_F(Tables, CustomRowsRefuseValuesAndGoToTheHandler) {
    table->addColumn("a", "A", 100);
    test::captureOutput();
    table->addRow(gui::Any(42));
    EXPECT_TRUE(table->getValue(0, 0).empty());
    EXPECT_FALSE(table->setValue(0, 0, gui::Any(1)));
    const std::string out = test::capturedOutput();
    EXPECT_NE(out.find("Error: Can't use Table::getValue when using custom row types\n"), std::string::npos);
    EXPECT_NE(out.find("Error: Can't use Table::setValue when using custom row types\n"), std::string::npos);
    EXPECT_EQ(text(0, 0), "??");
    // The handler returns true once it has filled the cell. Binding it leaves the existing cells
    // as they are, hence the refreshAll. The dereference holds because the single row contains an
    // int.
    table->updateCellHandler.bind([](gui::Table* t, int row, int, gui::Widget* cell) {
        gui::Widget::cast<gui::Label>(cell)->setCaption(std::to_string(*t->getRow(row).get<int>()).c_str());
        return true;
    });
    table->refreshAll();
    EXPECT_EQ(text(0, 0), "42");
}

TEST_F(Tables, RemovingARowMovesTheLaterOnesUp) {
    table->addColumn("a", "A", 100);
    for (const char* t : {"r0", "r1", "r2"}) table->addRow(Values{gui::Any(t)});
    // r2 moves from y 40 to y 20. Two rows need just 40 pixels, so the content height stays at the
    // pane's 180.
    table->removeRow(1);
    EXPECT_EQ(table->getRowCount(), 2u);
    EXPECT_EQ(text(0, 0), "r0");
    EXPECT_EQ(text(1, 0), "r2");
    EXPECT_EQ(table->getCell(1, 0)->getPosition(), Point(0, 20));
    EXPECT_EQ(table->getCell(2, 0), nullptr);
    EXPECT_EQ(table->getData()->getContentSize().y, std::max(40, 180));
    table->clearRows();
    EXPECT_EQ(table->getData()->getContent()->getChildCount(), 0u);
    table->addRow(Values{gui::Any("again")});
    EXPECT_EQ(text(0, 0), "again");
}

TEST_F(Tables, ColumnsTakeTheirHeadersAndCellsAlong) {
    std::vector<int> clicked;
    table->eventHeaderClicked.bind([&](gui::Table*, int c) { clicked.push_back(c); });
    table->addColumn("a", "A", 100);
    table->addColumn("c", "C", 50);
    table->addRow(Values{gui::Any("x"), gui::Any("z")});
    gui::Widget* z = table->getCell(0, 1);
    // b takes 30 pixels at index 1, so c moves from 100 to 130, and its cell is the same widget
    // moved, not a new one.
    table->insertColumn(1, "b", "B", 30);
    EXPECT_EQ(table->getColumnHeader(2)->getPosition().x, 130);
    EXPECT_EQ(table->getCell(0, 2), z);
    EXPECT_EQ(z->getPosition().x, 130);
    // The order becomes b, c, a, so a starts at 30 + 50 = 80.
    table->moveColumn(0, 2);
    EXPECT_EQ(table->getColumnHeader(2)->getPosition().x, 80);
    EXPECT_EQ(table->getCell(0, 2)->getPosition().x, 80);
    // A header click reports its column wherever the header was added.
    auto* b = gui::Widget::cast<gui::Button>(table->getColumnHeader(0));
    ASSERT_NE(b, nullptr);
    b->eventPressed(b);
    EXPECT_EQ(clicked, std::vector<int>{0});
    // Removing a column deletes its header and its cells.
    const unsigned headers = table->getColumnHeader(0)->getParent(true)->getChildCount();
    const unsigned cellCount = table->getData()->getContent()->getChildCount();
    table->removeColumn(2); // "a", with the cell "x"
    EXPECT_EQ(table->getColumnHeader(0)->getParent(true)->getChildCount(), headers - 1);
    EXPECT_EQ(table->getData()->getContent()->getChildCount(), cellCount - 1);
    EXPECT_EQ(table->getCell(0, 1), z);
    EXPECT_EQ(table->getColumnX(1), 30);
}

TEST_F(Tables, CheckBoxCellsShowBoolsAndReportChanges) {
    table->addColumn("a", "A", 100);
    table->addColumn("on", "On", 20, "check");
    table->addRow(Values{gui::Any("x"), gui::Any(true)});
    // A checkbox cell takes its check mark from a bool; a value such as 5 becomes its caption
    // instead.
    table->addRow(Values{gui::Any("y"), gui::Any(5)});
    auto* c0 = gui::Widget::cast<gui::Checkbox>(table->getCell(0, 1));
    auto* c1 = gui::Widget::cast<gui::Checkbox>(table->getCell(1, 1));
    ASSERT_TRUE(c0 && c1);
    EXPECT_TRUE(c0->isChecked());
    EXPECT_STREQ(c1->getCaption(), "5");
    std::vector<std::pair<int, int>> changes;
    table->eventCellChanged.bind([&](gui::Table*, int r, int c, gui::Widget*) { changes.push_back({r, c}); });
    // Raising the cell's own event by hand stands in for a click; the table must turn it into the
    // cell's row and column.
    c1->eventChanged(c1);
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{1, 1}}));
}

TEST_F(Tables, ClonesCopyColumnsWithTheirOwnHeaders) {
    table->addColumn("a", "A", 100);
    table->addColumn("b", "B", 50);
    table->addRow(Values{gui::Any(1)});
    // The clone gets the columns and header widgets of its own, but no rows. It has no parent, so
    // the unique_ptr deletes it.
    std::unique_ptr<gui::Widget> copy(table->clone());
    auto* t = gui::Widget::cast<gui::Table>(copy.get());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->getColumnCount(), 2u);
    EXPECT_EQ(t->getRowCount(), 0u);
    EXPECT_EQ(t->getColumnX(1), 100);
    auto* h = gui::Widget::cast<gui::Label>(t->getColumnHeader(1));
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h, table->getColumnHeader(1));
    EXPECT_STREQ(h->getCaption(), "B");
}

TEST_F(Tables, HeaderKeyHidesTheHeaderRow) {
    auto* t = make<gui::Table>("<widget template='table' header='0' rowheight='30'/>");
    EXPECT_FALSE(t->getColumnHeader(0));
    EXPECT_EQ(t->getRowHeight(), 30);
}

} // namespace
