// A report list (the sale's lines, a reading's rows) as its callers and a
// screen reader see it: rows, cells made when first read, kept numbers, the
// parent told of clicks and of the focused row; and its picture after rows
// join it one by one is the picture of the same list painted whole, and its
// focused row the style's own.
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTreeView>
#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/cp932.h"
#include "platform/ui/dialog.h"
#include "tests/platform/ui/ui_fixture.h"

namespace ui = platform::ui;

namespace {

QWidget* widgetOf(HWND window) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->property("platform.ui.handle").toULongLong() == reinterpret_cast<uintptr_t>(window)) return w;
  return nullptr;
}

class ReportListTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ui::WindowOptions options;
    options.rect = {0, 0, 420, 300};
    top_ = ui::createWindow(options, [this](HWND h, uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == ui::kWmCommand) notes_.push_back(ui::highWord(static_cast<uint32_t>(w)));
      return ui::defaultWindowProc(h, m, w, l);
    });
    ui::ControlTemplate t;
    t.kind = ui::ControlKind::ListView;
    t.id = 1200;
    t.rect = {0, 0, 400, 280};
    list_ = ui::createControl(top_, t);
    ASSERT_NE(list_, nullptr);
    ui::addReportColumn(list_, cp("商  品  名"), 160);
    ui::addReportColumn(list_, cp("個数"), 60);
    ui::addReportColumn(list_, cp("金    額"), 120);
    ui::showWindow(top_, true);
    ui::processPendingMessages();
  }
  void TearDown() override {
    ui::destroyWindow(top_);
    UiTest::TearDown();
  }

  // What the window shows now, as it was painted into its backing store
  // (not painted afresh for the picture).
  QImage picture() {
    QWidget* window = widgetOf(top_)->window();
    return window->screen()->grabWindow(window->winId()).toImage();
  }

  HWND top_ = nullptr;
  HWND list_ = nullptr;
  std::vector<uint32_t> notes_;
};

TEST_F(ReportListTest, RowsCellsAndKeptNumbersAsCallersReadThem) {
  EXPECT_EQ(ui::addReportRow(list_, {cp("りんご"), "2", "240"}), 0);
  ui::setReportRowData(list_, 0, 7);
  int made = 0;
  std::vector<ui::ReportRow> rows(2);
  rows[0].data = 8;
  rows[0].columns = 3;
  rows[0].makeCells = [&made]() {
    ++made;
    return std::vector<std::string>{cp("みかん"), "1", "98"};
  };
  rows[1].cells = {cp("小計"), "", "338"};
  EXPECT_EQ(ui::addReportRows(list_, std::move(rows)), 1);
  EXPECT_EQ(ui::listItemCount(list_), 3);
  EXPECT_EQ(ui::reportCell(list_, 1, 0), cp("みかん"));  // made on the first question
  EXPECT_EQ(ui::reportCell(list_, 1, 2), "98");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(ui::reportRowData(list_, 0), 7);
  EXPECT_EQ(ui::reportRowData(list_, 1), 8);
  EXPECT_EQ(ui::reportRowData(list_, 2), -1);  // a row without a number
  EXPECT_EQ(ui::reportCell(list_, 3, 0), "");   // past the last row
  EXPECT_EQ(ui::reportRowData(list_, 3), -1);

  // A cell set on a made row replaces the made text; one past the columns
  // adds a column.
  EXPECT_TRUE(ui::setReportCell(list_, 1, 1, "3"));
  EXPECT_EQ(ui::reportCell(list_, 1, 1), "3");
  EXPECT_EQ(ui::reportCell(list_, 1, 0), cp("みかん"));
  EXPECT_TRUE(ui::setReportCell(list_, 0, 3, "x"));
  EXPECT_EQ(ui::reportCell(list_, 0, 3), "x");
  EXPECT_EQ(ui::reportColumnWidth(list_, 0), 160);
  EXPECT_FALSE(ui::setReportCell(list_, 5, 0, "x"));

  EXPECT_TRUE(ui::deleteReportRow(list_, 0));
  EXPECT_EQ(ui::reportCell(list_, 0, 0), cp("みかん"));
  EXPECT_EQ(ui::reportRowData(list_, 0), 8);
  EXPECT_FALSE(ui::deleteReportRow(list_, 2));

  // The rows go, the columns and their widths stay.
  EXPECT_TRUE(ui::clearList(list_));
  EXPECT_EQ(ui::listItemCount(list_), 0);
  EXPECT_EQ(ui::reportColumnWidth(list_, 1), 60);
  EXPECT_EQ(ui::addReportRow(list_, {"a"}), 0);
}

TEST_F(ReportListTest, ParentHearsOfTheFocusedRowAndOfClicksOnRows) {
  for (int i = 0; i < 3; ++i) ui::addReportRow(list_, {cp("品"), std::to_string(i), "100"});
  ui::setReportRowData(list_, 2, 42);
  notes_.clear();
  EXPECT_TRUE(ui::setListSelection(list_, 2));
  EXPECT_EQ(ui::listSelection(list_), 2);
  ASSERT_FALSE(notes_.empty());
  EXPECT_EQ(notes_.back(), ui::kLvnItemChanged);

  notes_.clear();
  EXPECT_TRUE(ui::clickReportRow(list_, 1, false));
  ASSERT_FALSE(notes_.empty());
  EXPECT_EQ(notes_.back(), static_cast<uint32_t>(ui::kNmClick));
  EXPECT_EQ(ui::listClickRow(list_), 1);
  EXPECT_EQ(ui::listSelection(list_), 1);

  notes_.clear();
  EXPECT_TRUE(ui::clickReportRow(list_, -1, true));  // below the rows
  ASSERT_FALSE(notes_.empty());
  EXPECT_EQ(notes_.back(), static_cast<uint32_t>(ui::kNmRClick));
  EXPECT_EQ(ui::listClickRow(list_), -1);

  EXPECT_TRUE(ui::setListSelection(list_, -1));
  EXPECT_EQ(ui::listSelection(list_), -1);
}

TEST_F(ReportListTest, TheFocusedRowFocusedAgainIsTheOneRowSelected) {
  // The sale sets its cursor on the list at every key, mostly on the row it
  // is on already: the row stays focused and selected alone, and a row
  // whose selection went (the list's own doing) is selected again.
  auto* view = qobject_cast<QTreeView*>(widgetOf(list_));
  ASSERT_NE(view, nullptr);
  for (int i = 0; i < 3; ++i) ui::addReportRow(list_, {cp("品"), std::to_string(i), "100"});
  auto selectedRows = [&]() {
    std::vector<int> rows;
    for (const QModelIndex& index : view->selectionModel()->selectedRows()) rows.push_back(index.row());
    return rows;
  };
  for (int row : {1, 1, 2, 2}) {
    EXPECT_TRUE(ui::setListSelection(list_, row));
    EXPECT_EQ(ui::listSelection(list_), row);
    EXPECT_EQ(selectedRows(), std::vector<int>{row});
  }
  view->selectionModel()->clearSelection();
  EXPECT_TRUE(ui::setListSelection(list_, 2));
  EXPECT_EQ(selectedRows(), std::vector<int>{2});
  view->selectionModel()->select(view->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_TRUE(ui::setListSelection(list_, 2));
  EXPECT_EQ(selectedRows(), std::vector<int>{2});
}

TEST_F(ReportListTest, AReaderSeesATableOfTheRowsWithTheirTitles) {
  ui::addReportRow(list_, {cp("りんご"), "2", "240"});
  std::vector<ui::ReportRow> rows(1);
  rows[0].columns = 3;
  rows[0].makeCells = []() { return std::vector<std::string>{cp("合計"), "", "240"}; };
  ui::addReportRows(list_, std::move(rows));
  ui::processPendingMessages();  // a reader reads a list laid out
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(widgetOf(list_));
  ASSERT_NE(table, nullptr);
  QAccessibleTableInterface* cells = table->tableInterface();
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(cells->rowCount(), 2);
  EXPECT_EQ(cells->columnCount(), 3);
  QAccessibleInterface* cell = cells->cellAt(1, 0);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("合計"));
  QAccessibleInterface* count = cells->cellAt(0, 1);
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text(QAccessible::Name), QStringLiteral("2"));
  ASSERT_NE(count->tableCellInterface(), nullptr);
  const QList<QAccessibleInterface*> titles = count->tableCellInterface()->columnHeaderCells();
  ASSERT_EQ(titles.size(), 1);
  // A heading cell is made for the question and is the asker's to let go.
  const QAccessible::Id title = QAccessible::registerAccessibleInterface(titles[0]);
  EXPECT_EQ(titles[0]->text(QAccessible::Name), QStringLiteral("個数"));
  QAccessible::deleteAccessibleInterface(title);
}

TEST_F(ReportListTest, RowsJoiningOneByOneLookAsTheListPaintedWhole) {
  // As a sale: a row rung up, painted, focused; then the closing rows at once.
  for (int i = 0; i < 5; ++i) {
    ui::addReportRow(list_, {cp("商品") + std::to_string(i), "1", std::to_string(100 * (i + 1))});
    ui::setReportRowData(list_, i, i);
    ui::setListSelection(list_, i);
    ui::showReportRow(list_, i);
    ui::processPendingMessages();
  }
  for (const char* name : {"小計", "合計", "お預り", "お釣り"}) ui::addReportRow(list_, {cp(name), "", "1500"});
  ui::setListSelection(list_, ui::listItemCount(list_) - 1);
  ui::processPendingMessages();
  const QImage piecewise = picture();

  auto* view = qobject_cast<QTreeView*>(widgetOf(list_));
  ASSERT_NE(view, nullptr);
  view->viewport()->update();
  ui::processPendingMessages();
  const QImage whole = picture();
  ASSERT_FALSE(whole.isNull());
  ASSERT_EQ(ui::reportCell(list_, 8, 0), cp("お釣り"));
  EXPECT_TRUE(piecewise == whole);
}

TEST_F(ReportListTest, TheFocusedRowIsPaintedAsTheStylePaintsIt) {
  // A sale's building row is an empty row under the cursor: what shows of
  // it is the style's selection and focus frame alone, painted again and
  // again as the cursor goes down the list. The list with its own cells
  // against the same list painted by the style's own item painter, the
  // cursor on each row in turn: the focus given by a click and by the
  // keyboard (a frame of its own).
  auto* view = qobject_cast<QTreeView*>(widgetOf(list_));
  ASSERT_NE(view, nullptr);
  for (int i = 0; i < 12; ++i) ui::addReportRow(list_, {"", "", ""});
  QAbstractItemDelegate* own = view->itemDelegate();
  QStyledItemDelegate style;
  auto pictureBy = [&](QAbstractItemDelegate* delegate, int row) {
    view->setItemDelegate(delegate);
    ui::setListSelection(list_, row);
    view->viewport()->update();
    ui::processPendingMessages();
    return picture();
  };
  for (const Qt::FocusReason reason : {Qt::MouseFocusReason, Qt::TabFocusReason}) {
    view->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
    view->setFocus(reason);
    for (int row = 0; row < 12; ++row) {
      SCOPED_TRACE(testing::Message() << "focus by " << reason << ", row " << row);
      const QImage styled = pictureBy(&style, row);
      const QImage painted = pictureBy(own, row);
      ASSERT_FALSE(styled.isNull());
      const QRect cell = view->visualRect(view->model()->index(row, 1));
      const QPoint middle = view->viewport()->mapTo(view->window(), cell.center());
      EXPECT_EQ(styled.pixel(middle) & 0xFFFFFFu, view->palette().color(QPalette::Highlight).rgb() & 0xFFFFFFu);
      EXPECT_TRUE(painted == styled);
    }
  }
  view->setItemDelegate(own);
}

TEST_F(ReportListTest, TheHeadingIsNotRepaintedAsTheFocusLeavesTheRowsAndComesBack) {
  // As one sale ends and the next opens: the list emptied, its first row
  // rung up and focused. The heading shows nothing of either.
  struct PaintCount : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } count;
  auto* view = qobject_cast<QTreeView*>(widgetOf(list_));
  ASSERT_NE(view, nullptr);
  for (int i = 0; i < 3; ++i) ui::addReportRow(list_, {cp("品"), "1", "100"});
  ui::setListSelection(list_, 2);
  ui::processPendingMessages();
  view->header()->viewport()->installEventFilter(&count);
  ui::clearList(list_);
  ui::processPendingMessages();
  ui::addReportRow(list_, {"", "", ""});
  ui::setListSelection(list_, 0);
  ui::processPendingMessages();
  EXPECT_EQ(count.paints, 0);
  const QImage shown = picture();
  view->header()->viewport()->update();
  ui::processPendingMessages();
  EXPECT_GT(count.paints, 0);
  EXPECT_TRUE(shown == picture());
}

// Rows another object keeps: the list asks it for a row's cells when the
// row is first read, and again only for rows it is told changed.
class Rows : public ui::ReportSource {
 public:
  std::vector<std::vector<std::string>> cells;
  mutable std::vector<int> asked;
  int32_t rowCount() const override { return static_cast<int32_t>(cells.size()); }
  intptr_t rowData(int32_t row) const override { return 100 + row; }
  std::vector<std::string> rowCells(int32_t row) const override {
    if (asked.size() <= static_cast<size_t>(row)) asked.resize(static_cast<size_t>(row) + 1);
    ++asked[static_cast<size_t>(row)];
    return cells[static_cast<size_t>(row)];
  }
};

TEST_F(ReportListTest, RowsOfASourceAreReadWhenShownAndAgainOnlyWhenChanged) {
  auto rows = std::make_shared<Rows>();
  for (int i = 0; i < 4; ++i) rows->cells.push_back({cp("品") + std::to_string(i), "1", std::to_string(100 * i)});
  ASSERT_TRUE(ui::setReportSource(list_, rows, 3));
  EXPECT_EQ(ui::listItemCount(list_), 4);
  EXPECT_EQ(ui::reportRowData(list_, 3), 103);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(ui::reportCell(list_, r, 2), std::to_string(100 * r));
  ui::processPendingMessages();
  const std::vector<int> once = rows->asked;
  EXPECT_EQ(once, std::vector<int>(4, 1));  // painting asked for no row again

  // A text that differs repaints its row; a row told of but unchanged is
  // read and left alone; rows not told of are not read.
  int repainted = 0;
  auto* model = qobject_cast<QTreeView*>(widgetOf(list_))->model();
  QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
    repainted += to.row() - from.row() + 1;
  });
  rows->cells[2][2] = "999";
  ASSERT_TRUE(ui::reportSourceChanged(list_, 1, 2));
  EXPECT_EQ(ui::reportCell(list_, 2, 2), "999");
  EXPECT_EQ(repainted, 1);
  EXPECT_EQ(rows->asked, (std::vector<int>{1, 2, 2, 1}));

  // Rows joining are made when read; rows past the count go, the rest kept.
  rows->cells.push_back({cp("お釣り"), "", "5"});
  ASSERT_TRUE(ui::reportSourceChanged(list_, 4, 4));
  EXPECT_EQ(ui::listItemCount(list_), 5);
  EXPECT_EQ(rows->asked.size(), 4u);
  EXPECT_EQ(ui::reportCell(list_, 4, 0), cp("お釣り"));
  rows->cells.resize(2);
  ASSERT_TRUE(ui::reportSourceChanged(list_, 0, -1));
  EXPECT_EQ(ui::listItemCount(list_), 2);
  EXPECT_EQ(ui::reportCell(list_, 1, 0), cp("品1"));
  EXPECT_EQ(rows->asked[1], 2);

  // Cleared, the list lets the source go and keeps rows of its own again.
  EXPECT_TRUE(ui::clearList(list_));
  EXPECT_EQ(ui::listItemCount(list_), 0);
  EXPECT_EQ(ui::addReportRow(list_, {"a"}), 0);
}

}  // namespace
