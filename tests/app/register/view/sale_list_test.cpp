// The sales list is a view of the sale: every row shows the line the sale's
// line block holds under its number (the line being built after them), also
// after discounts, corrections and lines taken out, and the row the list
// selects is the sale's cursor, whether the keys or a click moved it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/view/register_screen.h"
#include "app/register/view/sale_list.h"
#include "platform/ui/dialog.h"

namespace {

using namespace varnex::reg;
namespace ui = platform::ui;

class SaleListTest : public varnex_test::DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open());
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    ASSERT_EQ(engine->Preferences().ReloadSettings(), 0);
    screen = std::make_unique<varnex_test::RegisterScreen>(engine.get());
  }
  void TearDown() override {
    screen.reset();
    DemoProject::TearDown();
  }

  CRegView& view() { return *screen->view; }
  void key(uint16_t type, uint16_t code) { screen->panel(type, code); }
  void key(const std::string& entry, uint16_t type, uint16_t code) { screen->panel(entry, type, code); }
  void focusLine(int32_t n) { screen->focusLine(n); }

  // Every row of the list (each one read, so that the list has made its
  // texts before the next change) against the sale: row n shows line n of
  // the block, the row after them the line being built; the selected row is
  // the sale's cursor.
  void expectListShowsSale(const char* step) {
    SCOPED_TRACE(step);
    ui::processPendingMessages();
    const HWND list = view().ListControl();
    const auto lines = screen->lines();
    const int32_t count = static_cast<int32_t>(lines.size());
    ASSERT_EQ(ui::listItemCount(list), count + 1);
    auto expectRow = [&](int32_t row, const uint8_t* line) {
      std::array<std::string, 4> want;
      screen->app->GetLineColumns(line, &want[0], &want[1], &want[2], &want[3]);
      for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(ui::reportCell(list, row, c), want[c]) << row << ":" << c;
      EXPECT_EQ(ui::reportRowData(list, row), row);
    };
    for (int32_t n = 0; n < count; ++n) expectRow(n, lines[static_cast<size_t>(n)].data());
    expectRow(count, screen->current().data());
    EXPECT_EQ(ui::listSelection(list), view().Sale().List().Cursor());
  }

  std::unique_ptr<varnex_test::RegisterScreen> screen;
};

TEST_F(SaleListTest, RowsAreTheSaleLinesThroughDiscountsAndCorrections) {
  key("1000", kKeyDepartment, 5);
  key("100", kKeyTrans2, kTrans2AmountDiscount);
  key("300", kKeyDepartment, 1);
  key("10", kKeyTrans2, kTrans2PercentDiscount);
  key("250", kKeyDepartment, 6);
  expectListShowsSale("rung up");
  EXPECT_EQ(view().Sale().List().Cursor(), 5);  // the line being built

  // Corrected with history: the item and its discount marked, their
  // counter-lines after them; the rows already shown show the marks.
  focusLine(2);
  key(kKeyTrans2, kTrans2Correction);
  ASSERT_EQ(view().Sale().LineCount(), 7) << view().PaneMessage();
  expectListShowsSale("corrected");
  screen->grab("sale_list_corrected.png");

  // Taken out (history hidden): the rows after it move up.
  screen->app->EditSettings().hideHistory = 1;
  screen->app->EditSettings().history = 0;
  focusLine(0);
  key(kKeyTrans2, kTrans2Correction);
  ASSERT_EQ(view().Sale().LineCount(), 5) << view().PaneMessage();
  expectListShowsSale("taken out");
  key("50", kKeyDepartment, 5);
  expectListShowsSale("rung up after");
}

TEST_F(SaleListTest, TheSelectedRowIsTheSaleCursor) {
  for (const char* price : {"100", "200", "300", "400"}) key(price, kKeyDepartment, 5);
  const HWND list = view().ListControl();
  const SaleList& sale = view().Sale().List();
  struct Step {
    uint16_t code;
    int32_t row;
  } steps[] = {{kFunctionCursorUp, 3}, {kFunctionFirstRow, 0}, {kFunctionCursorDown, 1},
               {kFunctionLastRow, 4},  {kFunctionPageUp, 0},   {kFunctionPageDown, 4}};
  for (const Step& s : steps) {
    key(kKeyFunction, s.code);
    EXPECT_EQ(sale.Cursor(), s.row) << s.code;
    EXPECT_EQ(ui::listSelection(list), s.row) << s.code;
  }
  // A click moves the sale's cursor; the correction acts on the clicked row.
  ASSERT_TRUE(ui::clickReportRow(list, 1, false));
  ui::processPendingMessages();
  EXPECT_EQ(sale.Cursor(), 1);
  EXPECT_EQ(view().FocusedListNumber(), 1);
  key(kKeyTrans2, kTrans2Correction);
  const auto lines = screen->lines();
  ASSERT_EQ(lines.size(), 5u) << view().PaneMessage();
  EXPECT_EQ(getI32(lines[4].data(), line::kPrice), -200);
  // The next line puts the cursor on the row being built, in view.
  key("10", kKeyDepartment, 5);
  EXPECT_EQ(sale.Cursor(), 6);
  EXPECT_EQ(ui::listSelection(list), 6);
  EXPECT_TRUE(ui::reportRowInView(list, 6));
}

// The list of a reading: blank rows between a report's sections keep no
// line, and the cursor on one stands for the line above it; an emptied cell
// shows again once its line changes.
TEST(SaleListModel, BlankRowsCellsAndTheCursorsLine) {
  std::vector<std::array<uint8_t, line::kSize>> block(4);
  for (size_t n = 0; n < block.size(); ++n) block[n][0] = static_cast<uint8_t>(n + 1);
  SaleList list([&](int32_t n, uint8_t* out) {
    if (n < 0 || n >= static_cast<int32_t>(block.size())) return false;
    std::memcpy(out, block[static_cast<size_t>(n)].data(), line::kSize);
    return true;
  });
  int32_t told = 0;
  list.SetObserver([&](const SaleList::Changes&) { ++told; });
  {
    ListBatch batch(list);
    list.ShowLine(0);
    list.AddEmptyRow();
    list.ShowLine(1);
    list.ShowLine(2);
    list.AddEmptyRow();
    list.ShowLine(3);
    list.CursorToLast();
    EXPECT_EQ(told, 0);
  }
  EXPECT_EQ(told, 1);
  const std::vector<int32_t> numbers = {0, -1, 1, 2, -1, 3};
  ASSERT_EQ(list.Rows(), 6);
  for (int32_t r = 0; r < 6; ++r) EXPECT_EQ(list.NumberAt(r), numbers[static_cast<size_t>(r)]) << r;
  EXPECT_EQ(list.RowOfNumber(3), 5);
  EXPECT_EQ(list.RowOfNumber(7), -1);
  uint8_t l[line::kSize];
  EXPECT_FALSE(list.LineAt(4, l));
  ASSERT_TRUE(list.LineAt(3, l));
  EXPECT_EQ(l[0], 3);

  ASSERT_TRUE(list.SetCursor(4, SaleList::Scroll::kRow));
  EXPECT_EQ(list.CursorNumber(), 2);
  EXPECT_TRUE(list.MoveCursor(-3));
  EXPECT_FALSE(list.MoveCursor(-1));
  EXPECT_TRUE(list.CursorToNumber(3));
  EXPECT_EQ(list.Cursor(), 5);

  // A line rewritten: a row already there changes in place, a cleared cell
  // shows again.
  list.ClearCell(2, 3);
  EXPECT_TRUE(list.CellCleared(3, 3));
  block[2][0] = 9;
  list.ShowLine(2);
  EXPECT_FALSE(list.CellCleared(3, 3));
  ASSERT_TRUE(list.LineAt(3, l));
  EXPECT_EQ(l[0], 9);
  EXPECT_EQ(list.Rows(), 6);

  // The line being built is the sale's own until the block holds it; a row
  // showing nothing keeps its number.
  uint8_t building[line::kSize] = {42};
  list.ShowBuildingLine(4, building);
  ASSERT_TRUE(list.LineAt(6, l));
  EXPECT_EQ(l[0], 42);
  list.ShowNothingAt(4);
  EXPECT_FALSE(list.LineAt(6, l));
  EXPECT_EQ(list.NumberAt(6), 4);

  list.ShowLines(2);
  EXPECT_EQ(list.Rows(), 2);
  EXPECT_EQ(list.Cursor(), -1);
  list.Detach();
  EXPECT_FALSE(list.LineAt(0, l));
}

}  // namespace
