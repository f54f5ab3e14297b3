// Customers on the demo shop, through key events and the real dialogs: a
// customer attached by code with its points lines, a customer put into a
// sale already stored in the day's receipt file (and a failure on the way
// that leaves that file as it was), line names changed in their dialog, and
// the formal receipt in its three formats printed to the PDF target.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_files.h"
#include "support/build_paths.h"
#include "app/register/demo_project.h"
#include "app/register/view/held_sales.h"
#include "app/register/view/register_screen.h"
#include "app/resources/varnex_resources.h"
#include "app/shell/dialogs/sale_dialogs.h"
#include "platform/base/path.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog.h"
#include "support/pdf_tools.h"
#include "support/while_modal.h"

namespace {

using testing_support::WhileModal;

using namespace varnex::reg;
namespace fs = std::filesystem;
namespace ui = platform::ui;
namespace shell = varnex::shell;
using Line = varnex_test::RegisterScreen::Line;

// Keys typed into a control as the keyboard sends them: letter keys alone,
// or with capitals Shift and the letter.
void typeInto(HWND control, const std::string& text, bool capitals = false) {
  ui::setFocus(control);
  for (char c : text) {
    const bool shift = capitals && c >= 'A' && c <= 'Z';
    ui::sendKeyInput(control, static_cast<uint32_t>(c), true, shift, false, false);
    ui::sendKeyInput(control, static_cast<uint32_t>(c), false, shift, false, false);
  }
  ui::processPendingMessages();
}

std::string utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

void screenshot(HWND window, const std::string& name) {
  const fs::path folder = fs::path(VARNEX_TEST_OUTPUT_DIR) / "register";
  fs::create_directories(folder);
  EXPECT_TRUE(ui::grabWindowToPng(window, (folder / name).string()));
}

class CustomerTest : public varnex_test::DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(varnex::LoadVarnexResources());
    ASSERT_TRUE(open());
    auto& profile = platform::Profile::of(platform::ProfileScope::User);
    profile.deleteSection(kSettingsSection);
    profile.setInt(kSettingsSection, "Reserve Name Class", 1);
    // A manager who is asked before a customer goes into a stored sale.
    auto manager = read(kClerkTable, 0);
    manager[clerk::kConfirmLevel.offset] = 0;
    write(kClerkTable, 0, manager);
    engine->Preferences().SetManager(manager.data());
    // One point for every 100 yen of point-target sales, times the rate.
    auto s = read(kSettingsTable, 0);
    putU16(s.data(), settings::kPointUnit.offset, 0x1064);
    putU16(s.data(), settings::kTaxWord, 1);
    write(kSettingsTable, 0, s);
    auto d = read(kDepartmentTable, 1);
    putU16(d.data(), department::kAttributes.offset,
           static_cast<uint16_t>(getU16(d.data(), department::kAttributes.offset) | attribute::kPointTarget |
                                 attribute::kInnerTax));
    write(kDepartmentTable, 1, d);
    std::vector<uint8_t> c(kTables[kCustomerTable].recordLen, 0);
    putText(c.data(), customer::kCode.offset, customer::kCode.size, "1001");
    putText(c.data(), customer::kName.offset, customer::kName.size, "山田商店");
    putI32(c.data(), customer::kPointBalance.offset, 500);
    putI32(c.data(), customer::kPointRate.offset, 200);
    write(kCustomerTable, FileDBRecGetSize(engine->Table(kCustomerTable)), c);
    ASSERT_EQ(engine->Preferences().ReloadSettings(), 0);
    screen = std::make_unique<varnex_test::RegisterScreen>(engine.get());
    fs::create_directories(folder / "hold");
    screen->app->m_strReservePath = (folder / "hold").string();
  }
  void TearDown() override {
    screen.reset();
    SaleCustomers::SetStoredSaleRewriteProbe(nullptr);
    platform::Profile::of(platform::ProfileScope::User).deleteSection(kSettingsSection);
    DemoProject::TearDown();
  }

  // The customer dialog answered with a code typed into its code field.
  std::unique_ptr<WhileModal> customerByCode(const std::string& caption, const std::string& code,
                                             const std::string& picture = "") {
    return std::make_unique<WhileModal>(caption, [code, picture](HWND d) {
      typeInto(ui::dialogItem(d, shell::IDC_CAST_CODE), code, true);
      if (!picture.empty()) screenshot(d, picture);
      ui::clickButton(ui::dialogItem(d, 1));
      if (ui::isWindow(d) && ui::isWindowVisible(d)) ui::endDialog(d, 2);
    });
  }
  // The customer named by code through 取引先入力, as the clerk names him.
  bool chooseCustomer(const std::string& code) {
    auto driver = customerByCode("取引先入力", code);
    screen->panel(kKeyFunction, kFunctionCustomer);
    return driver->done();
  }
  void sell(const std::string& price) {
    screen->type(price);
    screen->panel(kKeyDepartment, 1);
  }
  void payCash() { screen->panel(kKeyTrans1, kTenderCash); }
  fs::path dailyFile() {
    FileDBHandle daily = engine->DayFiles().PrfOpen(3, nullptr);
    char path[300] = {};
    FileDBGetPathName(daily, path);
    FileDBDelete(daily);
    return platform::mapPath(path);
  }
  std::vector<Line> dailyRecords() {
    const std::string bytes = testing_support::readFileBytes(dailyFile());
    std::vector<Line> out;
    FileDBHandle daily = engine->DayFiles().PrfOpen(3, nullptr);
    const int32_t n = FileDBRecGetSize(daily);
    for (int32_t i = 0; i < n; ++i) {
      Line l(line::kSize);
      EXPECT_EQ(FileDBRecRead(daily, i, l.data()), 0);
      out.push_back(l);
    }
    FileDBDelete(daily);
    return out;
  }

  std::unique_ptr<varnex_test::RegisterScreen> screen;
};

TEST_F(CustomerTest, CustomerByCodeGetsItsPointsLines) {
  sell("1000");
  {
    auto driver = customerByCode("取引先挿入", "1001", "customer_dialog.png");
    screen->panel(kKeyFunction, kFunctionCustomer);
    EXPECT_TRUE(driver->done());
  }
  auto lines = screen->lines();
  ASSERT_EQ(lines.size(), 2u) << screen->view->PaneMessage();
  const Line& c = lines[0];
  EXPECT_EQ(getU16(c.data(), line::kKeyCode), makeKeyCode(kKeyCustomer, 0));
  EXPECT_EQ(getText(c.data(), line::kCode, line::kCodeLen), "1001");
  EXPECT_EQ(getText(c.data(), line::kDisplayName, line::kCustomerNameLen), "山田商店");
  EXPECT_EQ(getI32(c.data(), line::kPrice), 500);
  EXPECT_EQ(getI32(c.data(), line::kUnitPrice), 200);
  // The temporary file follows: the customer first, the item after it.
  EXPECT_EQ(FileDBRecGetSize(screen->view->Sale().TemporaryFile()), 2);

  // A second customer is refused.
  screen->panel(kKeyFunction, kFunctionCustomer);
  EXPECT_TRUE(screen->showsError(kErrCustomerPresent)) << screen->view->PaneMessage();

  payCash();
  lines = screen->lines();
  const Line* balance = nullptr;
  const Line* earned = nullptr;
  for (const Line& l : lines) {
    if (getU16(l.data(), line::kKeyCode) == systemLineKey(kLinePointBalance)) balance = &l;
    if (getU16(l.data(), line::kKeyCode) == systemLineKey(kLinePointsEarned)) earned = &l;
  }
  ASSERT_TRUE(balance && earned) << lines.size();
  EXPECT_EQ(getI32(balance->data(), line::kPrice), 500);
  // 1,000 yen of point-target sales: ten units of one point, at rate 200 %.
  EXPECT_EQ(getI32(earned->data(), line::kPrice), 20);
  // The points carry the tax of the items that earned them: department 1's
  // reduced rate (slot 1, its own and applied) and its inner tax.
  EXPECT_EQ(getU16(earned->data(), line::kFlags) & (0x000C | 0x0030 | line::kInnerTax),
            0x0004 | 0x0010 | line::kInnerTax);
  EXPECT_TRUE(screen->grab("customer_points.png"));
}

// The points a sale's customer may spend, show and print are that
// customer's own balance in the master, chosen first in the sale, whatever
// customers earlier sales chose: 山田商店 (120) then 田中 (0); 山田商店 twice
// in a row, paying with points the second time; and 山田商店 after his
// points paid a sale and a sale with no customer came between.
TEST_F(CustomerTest, PointsAreTheChosenCustomersOwn) {
  struct Sale {
    const char* code;  // empty: no customer
    int32_t used;      // paid with points
  };
  const std::vector<std::vector<Sale>> sequences = {
      {{"C0001", 0}, {"C0002", 0}},
      {{"C0001", 0}, {"C0001", 50}},
      {{"C0001", 50}, {"", 0}, {"C0001", 20}},
  };
  auto masterBalance = [&](const std::string& code) {
    std::vector<uint8_t> record(kTables[kCustomerTable].recordLen);
    const int32_t n = engine->GetCustomerRecord(code.c_str(), record.data());
    EXPECT_GE(n, 0) << code;
    return getI32(record.data(), customer::kPointBalance.offset);
  };
  for (size_t q = 0; q < sequences.size(); ++q) {
    for (const Sale& sale : sequences[q]) {
      SCOPED_TRACE(testing::Message() << "sequence " << q << ", customer " << sale.code << ", used " << sale.used);
      const std::string code = sale.code;
      const int32_t balance = code.empty() ? 0 : masterBalance(code);
      if (!code.empty()) {
        // The customer first, as the clerk names him before the goods.
        ASSERT_TRUE(chooseCustomer(code));
        ASSERT_EQ(getText(screen->lines()[0].data(), line::kCode, line::kCodeLen), code);
      }
      EXPECT_EQ(screen->view->Sale().State().pointsAvailable, balance);
      sell("1000");
      if (sale.used) {
        screen->type(std::to_string(sale.used));
        screen->panel(kKeyTrans1, kTenderPoints);
        EXPECT_FALSE(screen->showsError(kErrPoints)) << screen->view->PaneMessage();
        EXPECT_EQ(screen->view->Sale().State().pointsAvailable, balance - sale.used);
      }
      payCash();
      ASSERT_FALSE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
      if (code.empty()) continue;
      // The receipt's balance line: what he holds now, less the points paid.
      int32_t printed = -1;
      for (const Line& l : screen->lines())
        if (getU16(l.data(), line::kKeyCode) == systemLineKey(kLinePointBalance)) printed = getI32(l.data(), line::kPrice);
      EXPECT_EQ(printed, balance - sale.used);
      EXPECT_EQ(masterBalance(code), balance - sale.used);
    }
  }
  // Points beyond the customer's own balance are refused as ever.
  auto driver = customerByCode("取引先入力", "C0002");
  screen->panel(kKeyFunction, kFunctionCustomer);
  sell("1000");
  screen->type("1");
  screen->panel(kKeyTrans1, kTenderPoints);
  EXPECT_TRUE(screen->showsError(kErrPoints)) << screen->view->PaneMessage();
}

// A sale part-paid with points and taken back by 返品 (3:39): the customer
// holds what he held before the sale, and the screen shows what went back
// to him, the cash net of its change and the points.
TEST_F(CustomerTest, ReturnOfASalePaidWithPointsGivesThemBackOnce) {
  std::vector<uint8_t> record(kTables[kCustomerTable].recordLen);
  const int32_t n = engine->GetCustomerRecord("C0001", record.data());
  ASSERT_GE(n, 0);
  const std::vector<uint8_t> before = read(kCustomerTable, n);
  ASSERT_TRUE(chooseCustomer("C0001"));
  sell("1000");
  screen->type("100");
  screen->panel(kKeyTrans1, kTenderPoints);
  screen->type("1000");
  payCash();
  ASSERT_FALSE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
  EXPECT_EQ(getI32(read(kCustomerTable, n).data(), customer::kPointBalance.offset), 20);
  boxes->answer(platform::kIdYes);
  screen->panel(kKeyTrans2, kTrans2RefundShownSale);
  EXPECT_EQ(boxes->lastText(), "画面に表示している売上登録について、戻し（返品）処理を行いますか?");
  EXPECT_TRUE(read(kCustomerTable, n) == before)
      << getI32(read(kCustomerTable, n).data(), customer::kPointBalance.offset);
  // The return's slip tells him what he holds again.
  const std::string slip = testing_support::pdfText(screen->app->ReceiptPrinter().LastPrintFile());
  EXPECT_NE(slip.find(utf8(u8"払い戻し票")), std::string::npos) << slip;
  EXPECT_NE(slip.find(utf8(u8" 120P")), std::string::npos) << slip;
  EXPECT_EQ(screen->view->PaneAmount(), -1000);
  const std::string message = screen->view->PaneMessage();
  const size_t newline = message.find('\n');
  ASSERT_NE(newline, std::string::npos) << message;
  const std::string points = message.substr(0, newline), cash = message.substr(newline + 1);
  EXPECT_EQ(points.rfind("返品 Ｐ使用", 0), 0u) << points;
  EXPECT_TRUE(points.ends_with("－１００")) << points;
  EXPECT_EQ(cash.rfind("返品 現計", 0), 0u) << cash;
  EXPECT_TRUE(cash.ends_with("－９００")) << cash;
  EXPECT_TRUE(screen->grab("return_of_points_sale.png"));
  // The next sale for him reads what he holds.
  ASSERT_TRUE(chooseCustomer("C0001"));
  EXPECT_EQ(screen->view->Sale().State().pointsAvailable, 120);
}

// A points shop's week for 山田商店 (C0001, 120 points, a point a 100 yen,
// points waiting for the settlement): he pays with points, the day is
// settled, and on a later day a sale of his is taken back on 戻し after he
// spent the points it earned. What the settlement gave him is then taken off
// what waits: never his to spend, so that he can spend nothing and owes
// points once the day is settled. He is named all the same, earns, and
// spends again once he holds points. At each sale the customer row shows,
// and the slip prints, what he may spend; the file holds what he earned
// less what he used; the X reading's points lines are what waits in the
// file, and the Z reading's the same.
TEST_F(CustomerTest, APointsWeekOfReturnsOfEarlierDays) {
  struct Sale {
    int32_t viewMode;     // 登録１ or 戻し
    int32_t price;        // on department 1 (inner tax, point target)
    int32_t used;         // Ｐ使用; refused when above what he may spend
    int32_t row;          // the customer row's points: what he may spend
    int32_t slip;         // the slip's ポイント残高
    int32_t balance, waiting;  // the file after the sale
  };
  struct Day {
    std::vector<Sale> sales;
    int32_t earnedShown, usedShown;  // the X reading's ポイント and Ｐ使用
  };
  const std::vector<Day> week = {
      {{{7, 1000, 120, 120, 0, 0, 10}}, 10, 120},
      {{{7, 100, 5, 10, 5, 5, 1},
        {kViewRefund, 1000, 0, 5, -4, 5, -9},  // day 1's sale taken back
        {7, 100, 5, -4, -3, 5, -8}},           // Ｐ使用 refused: 9 of his 5 are gone
       -8, 5},
      {{{7, 1000, 1, -3, -3, -3, 10}}, 10, 0},  // named though he owes, and earns
      {{{7, 100, 7, 7, 0, 0, 1}}, 1, 7},
  };
  auto file = [&] {
    std::vector<uint8_t> record(kTables[kCustomerTable].recordLen);
    EXPECT_GE(engine->GetCustomerRecord("C0001", record.data()), 0);
    return std::make_pair(getI32(record.data(), customer::kPointBalance.offset),
                          getI32(record.data(), customer::kPointsGranted.offset));
  };
  auto waitingInTheFile = [&] {
    int64_t sum = 0;
    for (int32_t n = 0; n < FileDBRecGetSize(engine->Table(kCustomerTable)); ++n)
      sum += getI32(read(kCustomerTable, n).data(), customer::kPointsGranted.offset);
    return sum;
  };
  // A reading's line of a transaction key: its amount, 0 when not listed.
  auto readingAmount = [&](uint16_t key) {
    for (const Line& l : screen->lines())
      if (getU16(l.data(), line::kKeyCode) == key) return getI32(l.data(), line::kPrice);
    return 0;
  };
  const uint16_t earnedKey = makeKeyCode(kKeyReportTotal, kTrans2PointsEarned);
  const uint16_t usedKey = makeKeyCode(kKeyReportTotal, kTenderPoints);
  int64_t earned = 0, used = 0;
  for (size_t d = 0; d < week.size(); ++d) {
    for (size_t s = 0; s < week[d].sales.size(); ++s) {
      const Sale& sale = week[d].sales[s];
      SCOPED_TRACE(testing::Message() << "day " << d + 1 << ", sale " << s + 1);
      if (screen->view->Sale().ViewMode() != sale.viewMode) screen->reopenFrame(sale.viewMode);
      boxes->answer(platform::kIdYes);  // a refund is confirmed
      // He is named, whatever he holds.
      ASSERT_TRUE(chooseCustomer("C0001"));
      ASSERT_FALSE(screen->showsError(kErrPoints)) << screen->view->PaneMessage();
      ASSERT_EQ(getText(screen->lines()[0].data(), line::kCode, line::kCodeLen), "C0001");
      EXPECT_EQ(getI32(screen->lines()[0].data(), line::kPrice), sale.row);
      sell(std::to_string(sale.price));
      if (sale.used) {
        screen->type(std::to_string(sale.used));
        screen->panel(kKeyTrans1, kTenderPoints);
        const bool refused = sale.used > sale.row;
        EXPECT_EQ(screen->showsError(kErrPoints), refused) << screen->view->PaneMessage();
        if (!refused) used += sale.used;
      }
      payCash();
      ASSERT_FALSE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
      int32_t slip = INT32_MIN, points = 0;
      for (const Line& l : screen->lines()) {
        if (getU16(l.data(), line::kKeyCode) == systemLineKey(kLinePointBalance)) slip = getI32(l.data(), line::kPrice);
        if (getU16(l.data(), line::kKeyCode) == systemLineKey(kLinePointsEarned)) points = getI32(l.data(), line::kPrice);
      }
      EXPECT_EQ(slip, sale.slip);
      earned += sale.viewMode == kViewRefund ? -points : points;
      EXPECT_EQ(file(), std::make_pair(sale.balance, sale.waiting));
      EXPECT_EQ(file().first + file().second, 120 + earned - used);
    }
    SCOPED_TRACE(testing::Message() << "day " << d + 1 << "'s readings");
    // The X reading of the transaction keys: the points earned are what
    // waits in the file.
    screen->reopenFrame(35);
    EXPECT_EQ(readingAmount(earnedKey), week[d].earnedShown);
    EXPECT_EQ(readingAmount(usedKey), week[d].usedShown);
    EXPECT_EQ(readingAmount(earnedKey), waitingInTheFile());
    // The settlement of them gives the waiting points to the balance.
    const auto before = file();
    screen->reopenFrame(43);
    EXPECT_EQ(readingAmount(earnedKey), week[d].earnedShown);
    EXPECT_EQ(file(), std::make_pair(before.first + before.second, 0));
    EXPECT_EQ(waitingInTheFile(), 0);
  }
  EXPECT_EQ(file().first, 120 + earned - used);
}

// A sale taken over after the program ended, part-paid with points: the
// points it may still spend are the balance less those already paid.
TEST_F(CustomerTest, ResumedSaleSpendsOnlyThePointsLeft) {
  ASSERT_TRUE(chooseCustomer("C0001"));
  sell("1000");
  screen->type("100");
  screen->panel(kKeyTrans1, kTenderPoints);
  ASSERT_TRUE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
  ASSERT_EQ(screen->view->Sale().State().pointsAvailable, 20);
  // The frame goes with the sale open; the sale's file stays for the next start.
  screen->reopenFrame();
  uint16_t mode = kSaleNone;
  FileDBHandle file = engine->DayFiles().PrfOpen(4, &mode);
  ASSERT_NE(file, 0u);
  ASSERT_EQ(screen->view->TakeOverSale(file), 1);
  EXPECT_EQ(screen->view->Sale().State().pointsAvailable, 20);
  screen->type("50");
  screen->panel(kKeyTrans1, kTenderPoints);
  EXPECT_TRUE(screen->showsError(kErrPoints)) << screen->view->PaneMessage();
  screen->type("20");
  screen->panel(kKeyTrans1, kTenderPoints);
  EXPECT_FALSE(screen->showsError(kErrPoints)) << screen->view->PaneMessage();
  payCash();
  ASSERT_FALSE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
  std::vector<uint8_t> record(kTables[kCustomerTable].recordLen);
  ASSERT_GE(engine->GetCustomerRecord("C0001", record.data()), 0);
  EXPECT_EQ(getI32(record.data(), customer::kPointBalance.offset), 0);
}

// Points earned are worked out past 32 bits: a high rate gives its exact
// points, and a sale whose points leave the line's 32 bits is not completed,
// the tender taken back and the sale left as it was.
TEST_F(CustomerTest, PointsEarnedNeverOverflow) {
  const struct {
    std::vector<const char*> prices;
    int32_t rate;
    int64_t earned;  // -1: more than a line holds
  } cases[] = {
      // 10,000 units of a point: one rate step past what a line holds, then
      // the last rate within it (the day's total of points earned holds it
      // too only while no other sale has added to it).
      {{"500000", "500000"}, 21474837, -1},
      {{"500000", "500000"}, 21474836, 2147483600},
  };
  const int32_t customerRecord = FileDBRecGetSize(engine->Table(kCustomerTable)) - 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    auto record = read(kCustomerTable, customerRecord);
    putI32(record.data(), customer::kPointRate.offset, c.rate);
    write(kCustomerTable, customerRecord, record);
    for (const char* price : c.prices) sell(price);
    {
      auto driver = customerByCode("取引先挿入", "1001");
      screen->panel(kKeyFunction, kFunctionCustomer);
    }
    ASSERT_EQ(getI32(screen->lines()[0].data(), line::kUnitPrice), c.rate);
    const auto daily = dailyRecords().size();
    const SaleState before = screen->view->Sale().State();
    const auto lines = screen->lines();
    payCash();
    if (c.earned < 0) {
      EXPECT_TRUE(screen->showsError(kErrDigitLimit)) << screen->view->PaneMessage();
      SaleState after = screen->view->Sale().State();
      after.message = before.message;
      EXPECT_TRUE(after == before);
      EXPECT_EQ(screen->lines(), lines);
      EXPECT_EQ(dailyRecords().size(), daily);
      boxes->answer(platform::kIdYes);
      screen->panel(kKeyFunction, kFunctionCancelSale);
      ASSERT_FALSE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
      continue;
    }
    ASSERT_FALSE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
    int64_t earned = -1;
    for (const Line& l : screen->lines())
      if (getU16(l.data(), line::kKeyCode) == systemLineKey(kLinePointsEarned)) earned = getI32(l.data(), line::kPrice);
    EXPECT_EQ(earned, c.earned);
  }
}

// A customer for a stored sale: the day's receipt file gets the line first
// in that sale; a failure on the way leaves the file byte for byte.
TEST_F(CustomerTest, CustomerIntoAStoredSaleRewritesTheDailyFile) {
  sell("700");
  payCash();
  sell("1000");
  payCash();
  ASSERT_FALSE(screen->view->Sale().SaleOpen());
  const fs::path daily = dailyFile();
  const std::string before = testing_support::readFileBytes(daily);
  const std::vector<Line> records = dailyRecords();
  ASSERT_GE(records.size(), 4u);

  // The copy becomes unusable as soon as it is made.
  SaleCustomers::SetStoredSaleRewriteProbe([](const std::string& copy) {
    fs::remove(copy);
    fs::create_directory(copy);
  });
  boxes->answer(platform::kIdYes);  // name a customer for the receipt
  boxes->answer(platform::kIdYes);  // that customer
  {
    auto driver = customerByCode("取引先挿入", "1001");
    screen->panel(kKeyFunction, kFunctionFormalReceipt);
    EXPECT_TRUE(driver->done());
  }
  EXPECT_TRUE(screen->showsError(kErrBadHandle)) << screen->view->PaneMessage();
  EXPECT_EQ(testing_support::readFileBytes(daily), before);
  SaleCustomers::SetStoredSaleRewriteProbe(nullptr);
  fs::remove_all(daily.string() + ".new");
  // The screen keeps showing what is stored.
  EXPECT_NE(getU16(screen->lines()[0].data(), line::kKeyCode), makeKeyCode(kKeyCustomer, 0));

  boxes->clear();
  boxes->answer(platform::kIdYes);
  boxes->answer(platform::kIdYes);
  {
    auto driver = customerByCode("取引先挿入", "1001");
    WhileModal receipt("領収証発行", [](HWND d) { ui::clickButton(ui::dialogItem(d, 1)); });
    screen->panel(kKeyFunction, kFunctionFormalReceipt);
    EXPECT_TRUE(driver->done());
    EXPECT_TRUE(receipt.done());
  }
  EXPECT_NE(boxes->lastText().find("取引先コード： 1001\n取引先名： 山田商店"), std::string::npos) << boxes->lastText();
  const std::vector<Line> after = dailyRecords();
  ASSERT_EQ(after.size(), records.size() + 1);
  // The first sale ends at its closing record; the customer comes right after.
  size_t firstEnd = 0;
  while (keyType(getU16(records[firstEnd].data(), line::kKeyCode)) != kKeyClosing) ++firstEnd;
  for (size_t i = 0; i <= firstEnd; ++i) EXPECT_EQ(after[i], records[i]) << i;
  EXPECT_EQ(getU16(after[firstEnd + 1].data(), line::kKeyCode), makeKeyCode(kKeyCustomer, 0));
  EXPECT_EQ(getText(after[firstEnd + 1].data(), line::kCode, line::kCodeLen), "1001");
  for (size_t i = firstEnd + 1; i < records.size(); ++i) EXPECT_EQ(after[i + 1], records[i]) << i;
  EXPECT_FALSE(fs::exists(daily.string() + ".new"));
  // The formal receipt names the customer.
  const std::string text = testing_support::pdfText(screen->app->ReceiptPrinter().LastPrintFile());
  EXPECT_NE(text.find(utf8(u8"山田商店")), std::string::npos) << text;
}

// Another register view showing the same finished sale mirrors a customer
// put into it, with its code and name, and leaves the day's file alone.
TEST_F(CustomerTest, FinishedSaleMirrorsACustomerLine) {
  sell("1000");
  payCash();
  const auto lines = screen->lines();
  const Line closing = lines.back();
  ASSERT_EQ(keyType(getU16(closing.data(), line::kKeyCode)), kKeyClosing);
  const int32_t receipt = static_cast<int32_t>(getU32(closing.data(), line::kPrice) & 0xFFFF);
  const std::string daily = testing_support::readFileBytes(dailyFile());
  Line customerLine(line::kSize, 0);
  putText(customerLine.data(), line::kDisplayName, line::kCustomerNameLen, "株式会社　山田商店　本店営業部　御中");
  putText(customerLine.data(), line::kCode, line::kCodeLen, "1001");
  putU16(customerLine.data(), line::kKeyCode, makeKeyCode(kKeyCustomer, 0));
  putI32(customerLine.data(), line::kPrice, 500);
  putI32(customerLine.data(), line::kUnitPrice, 200);
  // Another sale's number: nothing changes.
  ui::sendMessage(screen->view->handle(), WM_REG_CASTINPUT, static_cast<WPARAM>(receipt + 1),
                  reinterpret_cast<LPARAM>(customerLine.data()));
  EXPECT_EQ(screen->lines(), lines);
  ui::sendMessage(screen->view->handle(), WM_REG_CASTINPUT, static_cast<WPARAM>(receipt),
                  reinterpret_cast<LPARAM>(customerLine.data()));
  const auto mirrored = screen->lines();
  ASSERT_EQ(mirrored.size(), lines.size() + 1);
  EXPECT_EQ(mirrored[0], customerLine);
  EXPECT_EQ(testing_support::readFileBytes(dailyFile()), daily);
}

// Points given to the customer cannot be given again by a replay: such a
// sale stays on the register rather than go into a held-sale file that
// could never be brought back.
TEST_F(CustomerTest, SaleWithPointsGivenIsNotPutAside) {
  sell("1000");
  {
    auto driver = customerByCode("取引先挿入", "1001");
    screen->panel(kKeyFunction, kFunctionCustomer);
  }
  screen->type("10");
  screen->panel(kKeyTrans2, kTrans2PointsEarned);
  const size_t count = screen->lines().size();
  ASSERT_EQ(count, 3u) << screen->view->PaneMessage();
  boxes->answer(platform::kIdYes);
  screen->panel(kKeyFunction, kFunctionReprintOrReserve);
  EXPECT_NE(boxes->lastText().find("未サポートのファンクション"), std::string::npos) << boxes->lastText();
  EXPECT_TRUE(fs::is_empty(folder / "hold"));
  EXPECT_TRUE(screen->view->Sale().SaleOpen());
  EXPECT_EQ(screen->lines().size(), count);
}

TEST_F(CustomerTest, FormalReceiptInItsThreeFormats) {
  sell("1000");
  {
    auto driver = customerByCode("取引先挿入", "1001");
    screen->panel(kKeyFunction, kFunctionCustomer);
  }
  payCash();
  const std::string salePdf = screen->app->ReceiptPrinter().LastPrintFile();
  ASSERT_FALSE(salePdf.empty());
  auto& profile = platform::Profile::of(platform::ProfileScope::User);
  const struct {
    int32_t radio;
    const char* note;
    bool details;
  } formats[] = {{shell::IDC_PROVIDE_PLAIN, "お品代として", false},
                 {shell::IDC_PROVIDE_DETAIL_FIRST, nullptr, true},
                 {shell::IDC_PROVIDE_DETAIL_LAST, nullptr, true}};
  std::string lastPdf;
  for (const auto& f : formats) {
    SCOPED_TRACE(f.radio);
    WhileModal dialog("領収証発行", [&](HWND d) {
      ui::clickButton(ui::dialogItem(d, f.radio));
      if (f.note) {
        ui::clickButton(ui::dialogItem(d, shell::IDC_PROVIDE_NOTE_ON));
        EXPECT_TRUE(ui::isWindowEnabled(ui::dialogItem(d, shell::IDC_PROVIDE_NOTE)));
        ui::setDialogItemText(d, shell::IDC_PROVIDE_NOTE, f.note);
        screenshot(d, "formal_receipt_dialog.png");
      } else {
        // With details the note is not offered.
        EXPECT_FALSE(ui::isWindowEnabled(ui::dialogItem(d, shell::IDC_PROVIDE_NOTE_ON)));
      }
      ui::clickButton(ui::dialogItem(d, 1));
    });
    // Each format is printed anew: a reprint replaces the formal receipt's
    // file, and the sale's own receipt stays beside it.
    if (!lastPdf.empty()) std::filesystem::remove(lastPdf);
    screen->panel(kKeyFunction, kFunctionFormalReceipt);
    ASSERT_TRUE(dialog.done());
    const std::string pdf = screen->app->ReceiptPrinter().LastPrintFile();
    ASSERT_TRUE(std::filesystem::exists(pdf)) << pdf;
    ASSERT_NE(pdf, salePdf);
    ASSERT_TRUE(std::filesystem::exists(salePdf)) << salePdf;
    lastPdf = pdf;
    const std::string text = testing_support::pdfText(pdf);
    EXPECT_NE(text.find(utf8(u8"上記の金額正に領収いたしました")), std::string::npos) << text;
    EXPECT_NE(text.find(utf8(u8"山田商店")), std::string::npos) << text;
    const auto department = read(kDepartmentTable, 1);
    (void)department;
    if (f.note) {
      EXPECT_NE(text.find(utf8(u8"お品代として")), std::string::npos) << text;
    }
    EXPECT_EQ(text.find(utf8(u8"明細")) != std::string::npos, f.details) << text;
  }
  EXPECT_EQ(profile.getString(kSettingsSection, "Provide MRU1", ""), "お品代として");
}

// The purpose notes remembered: the newest first, five at most, no twice.
TEST_F(CustomerTest, FormalReceiptNotesAreRemembered) {
  auto& profile = platform::Profile::of(platform::ProfileScope::User);
  for (int i = 1; i <= 5; ++i) profile.setString(kSettingsSection, "Provide MRU" + std::to_string(i), "note" + std::to_string(i));
  auto run = [&](const std::string& note) {
    WhileModal dialog("領収証発行", [&](HWND d) {
      ui::clickButton(ui::dialogItem(d, shell::IDC_PROVIDE_NOTE_ON));
      ui::setDialogItemText(d, shell::IDC_PROVIDE_NOTE, note);
      ui::clickButton(ui::dialogItem(d, 1));
    });
    int32_t kind = 0;
    std::string text;
    EXPECT_TRUE(shell::RunProvideDialog(nullptr, &kind, &text));
    EXPECT_EQ(kind, 0x101);
    EXPECT_EQ(text, note);
  };
  run("note6");
  EXPECT_EQ(profile.getString(kSettingsSection, "Provide MRU1", ""), "note6");
  EXPECT_EQ(profile.getString(kSettingsSection, "Provide MRU5", ""), "note4");
  run("note3");
  EXPECT_EQ(profile.getString(kSettingsSection, "Provide MRU1", ""), "note3");
  EXPECT_EQ(profile.getString(kSettingsSection, "Provide MRU2", ""), "note6");
  EXPECT_EQ(profile.getString(kSettingsSection, "Provide MRU3", ""), "note1");
  EXPECT_EQ(profile.getString(kSettingsSection, "Provide MRU5", ""), "note4");
}

TEST_F(CustomerTest, LineNamesChangeInTheirDialog) {
  sell("300");
  WhileModal dialog("商品名変更", [](HWND d) {
    HWND display = ui::dialogItem(d, shell::IDC_NAME_DISPLAY);
    ui::setWindowText(display, "");
    typeInto(display, "ABC");  // the letter keys, without Shift
    screenshot(d, "name_dialog.png");
    ui::clickButton(ui::dialogItem(d, 1));
  });
  screen->panel(kKeyFunction, kFunctionEditNames);
  ASSERT_TRUE(dialog.done());
  const auto lines = screen->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(getText(lines[0].data(), line::kDisplayName, line::kDisplayNameLen), "abc");
  // The temporary file has the new name too.
  Line stored(line::kSize);
  ASSERT_EQ(FileDBRecRead(screen->view->Sale().TemporaryFile(), 0, stored.data()), 0);
  EXPECT_EQ(stored, lines[0]);
}

// The customer's name is typed in kana and kanji: the name field turns the
// input method on while it has the focus, and the code field does so only
// with the "Cast Code IMC" setting; otherwise it keeps the dialog's own
// (closed) state. Focus moves by Shift+Tab and Tab, as a clerk moves it.
TEST_F(CustomerTest, InputMethodFollowsTheFocusedField) {
  for (const bool codeInputMethod : {false, true}) {
    SCOPED_TRACE(codeInputMethod ? "code field with the input method" : "code field without it");
    struct Seen {
      bool nameOpen = false, codeOpen = true, focusedTakesKanji = false;
    } first, onCode, back;
    WhileModal dialog("取引先挿入", [&](HWND d) {
      HWND code = ui::dialogItem(d, shell::IDC_CAST_CODE), names = ui::dialogItem(d, shell::IDC_CAST_NAME);
      auto look = [&](Seen& seen) {
        ui::processPendingMessages();
        ui::ImeState state;
        seen.nameOpen = ui::imeState(names, state) && state.open;
        seen.codeOpen = ui::imeState(code, state) && state.open;
        // What an input method commits goes to the focused field only when it is open there.
        seen.focusedTakesKanji = ui::sendImeCommit(nullptr, "山田");
      };
      look(first);  // the name field has the focus at opening
      ui::sendKeyInput(nullptr, 0x09, true, true, false, false);
      ui::sendKeyInput(nullptr, 0x09, false, true, false, false);
      look(onCode);
      EXPECT_EQ(ui::focusWindow(), code);
      ui::sendKeyInput(nullptr, 0x09, true, false, false, false);
      ui::sendKeyInput(nullptr, 0x09, false, false, false, false);
      look(back);
      if (codeInputMethod) screenshot(d, "customer_dialog_name_typed.png");
      ui::endDialog(d, 2);
    });
    CustomerChoice choice;
    EXPECT_FALSE(shell::RunEditCastDialog(nullptr, engine.get(), &choice, true, codeInputMethod));
    ASSERT_TRUE(dialog.done());
    EXPECT_TRUE(first.nameOpen);
    EXPECT_FALSE(first.codeOpen);
    EXPECT_TRUE(first.focusedTakesKanji);
    EXPECT_FALSE(onCode.nameOpen);
    EXPECT_EQ(onCode.codeOpen, codeInputMethod);
    EXPECT_EQ(onCode.focusedTakesKanji, codeInputMethod);
    EXPECT_TRUE(back.nameOpen);
    EXPECT_FALSE(back.codeOpen);
    EXPECT_TRUE(back.focusedTakesKanji);
  }
}

// ---- one customer a sale: the sweep ---------------------------------------------------

// A sale rung for 山田商店 (C0001, 120 points, one point a 100 yen), then a
// key or menu a clerk can reach in it, then paid (or given back): after
// each, every customer record in the file is as it was but the sale's own
// customer's, whose balance moved by exactly the points the sale used and
// gave back, and whose points waiting for the settlement moved by those it
// earned; the receipt prints the points he may then spend.
class CustomerSweep;
struct SweepCase {
  const char* name;
  std::function<void(CustomerSweep&)> act;
  const char* own = "C0001";   // the sale's customer once it is paid
  int32_t used = 0, givenBack = 0;
  bool refundScreen = false;   // rung on 戻し instead of 登録
};
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

// The shop of the sweeps: 山田商店 and 田中 with a point rate.
class CustomerShop : public CustomerTest {
 public:
  using CustomerTest::boxes;
  using CustomerTest::screen;
  using CustomerTest::sell;
  using CustomerTest::payCash;
  std::unique_ptr<WhileModal> byCode(const std::string& caption, const std::string& code) {
    return customerByCode(caption, code);
  }
  // 取引先変更 of the customer's row: the code it shows replaced by another.
  std::unique_ptr<WhileModal> codeChangedTo(const std::string& code) {
    return std::make_unique<WhileModal>("取引先変更", [code](HWND d) {
      ui::setDialogItemText(d, shell::IDC_CAST_CODE, "");
      typeInto(ui::dialogItem(d, shell::IDC_CAST_CODE), code, true);
      ui::clickButton(ui::dialogItem(d, 1));
      if (ui::isWindow(d) && ui::isWindowVisible(d)) ui::endDialog(d, 2);
    });
  }
  void holdAndBringBack() {
    screen->app->EditSettings().reserveNameClass = 1;
    screen->app->MakeReserveClassCode();
    boxes->answer(platform::kIdYes);
    screen->panel(kKeyFunction, kFunctionReprintOrReserve);
    ASSERT_FALSE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
    std::string number;
    for (const auto& f : fs::directory_iterator(folder / "hold")) number = f.path().stem().string();
    ASSERT_FALSE(number.empty());
    screen->type(number);
    screen->plu();
    ASSERT_TRUE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
  }

 protected:
  void SetUp() override {
    CustomerTest::SetUp();
    HeldSales::SetHeldSaleClock([](int* y, int* mo, int* d, int* h, int* mi) {
      *y = 2024, *mo = 12, *d = 8, *h = 15, *mi = 30;
    });
    // 山田商店 earns a point a 100 yen; 田中 holds 30 points.
    for (const char* code : {"C0001", "C0002"}) {
      std::vector<uint8_t> record(kTables[kCustomerTable].recordLen);
      const int32_t n = engine->GetCustomerRecord(code, record.data());
      ASSERT_GE(n, 0) << code;
      auto r = read(kCustomerTable, n);
      putI32(r.data(), customer::kPointRate.offset, 100);
      if (std::string(code) == "C0002") putI32(r.data(), customer::kPointBalance.offset, 30);
      write(kCustomerTable, n, r);
    }
  }
  void TearDown() override {
    HeldSales::SetHeldSaleClock(nullptr);
    CustomerTest::TearDown();
  }
  std::vector<std::vector<uint8_t>> customers() {
    std::vector<std::vector<uint8_t>> all;
    for (int32_t n = 0; n < FileDBRecGetSize(engine->Table(kCustomerTable)); ++n) all.push_back(read(kCustomerTable, n));
    return all;
  }
};

class CustomerSweep : public CustomerShop, public testing::WithParamInterface<SweepCase> {};

int32_t sweepLine(CustomerSweep& t, uint16_t key) {
  for (const Line& l : t.screen->lines())
    if (getU16(l.data(), line::kKeyCode) == key) return getI32(l.data(), line::kPrice);
  return -1;
}

const SweepCase kSweepCases[] = {
    {"PaidInCash", [](CustomerSweep&) {}},
    {"PointsUsed",
     [](CustomerSweep& t) {
       t.screen->type("50");
       t.screen->panel(kKeyTrans1, kTenderPoints);
     },
     "C0001", 50},
    {"PointsBeyondHisRefused",
     [](CustomerSweep& t) {
       t.screen->type("121");
       t.screen->panel(kKeyTrans1, kTenderPoints);
       EXPECT_TRUE(t.screen->showsError(kErrPoints)) << t.screen->view->PaneMessage();
     }},
    {"CustomerKeyAgainRefused",
     [](CustomerSweep& t) {
       auto driver = t.byCode("取引先挿入", "C0002");
       t.screen->panel(kKeyFunction, kFunctionCustomer);
       EXPECT_FALSE(driver->done());
       EXPECT_TRUE(t.screen->showsError(kErrCustomerPresent)) << t.screen->view->PaneMessage();
     }},
    {"InsertFromTheItemsNameEditRefused",
     [](CustomerSweep& t) {
       // 取引先／商品名入力 on the item, then its 取引先挿入 button.
       WhileModal names("商品名変更",
                        [](HWND d) { ui::clickButton(ui::dialogItem(d, shell::IDC_NAME_INSERT_CUSTOMER)); });
       auto driver = t.byCode("取引先挿入", "C0002");
       t.screen->panel(kKeyFunction, kFunctionEditNames);
       EXPECT_TRUE(names.done());
       EXPECT_FALSE(driver->done());
       EXPECT_TRUE(t.screen->showsError(kErrCustomerPresent)) << t.screen->view->PaneMessage();
       EXPECT_EQ(t.screen->lines().size(), 2u);
     }},
    {"CorrectedOnHisOwnLine",
     [](CustomerSweep& t) {
       t.screen->focusLine(0);
       auto driver = t.codeChangedTo("C0002");
       t.screen->panel(kKeyFunction, kFunctionEditNames);
       EXPECT_TRUE(driver->done());
       const auto lines = t.screen->lines();
       ASSERT_EQ(lines.size(), 2u);
       EXPECT_EQ(getText(lines[0].data(), line::kCode, line::kCodeLen), "C0002");
       EXPECT_EQ(t.screen->view->Sale().State().pointsAvailable, 30);
       t.screen->type("31");
       t.screen->panel(kKeyTrans1, kTenderPoints);
       EXPECT_TRUE(t.screen->showsError(kErrPoints)) << t.screen->view->PaneMessage();
       t.screen->type("20");
       t.screen->panel(kKeyTrans1, kTenderPoints);
       EXPECT_FALSE(t.screen->showsError(kErrPoints)) << t.screen->view->PaneMessage();
     },
     "C0002", 20},
    // Points already paid with are the new customer's to pay: one who holds
    // fewer is refused, however his row's correction is reached.
    {"CorrectedToOneWithFewerPointsThanUsedRefused",
     [](CustomerSweep& t) {
       t.screen->type("50");
       t.screen->panel(kKeyTrans1, kTenderPoints);
       auto driver = t.codeChangedTo("C0002");
       EXPECT_EQ(t.screen->view->Sale().Customers().EditLineNames(-1, 0), 0);
       EXPECT_TRUE(driver->done());
       EXPECT_TRUE(t.screen->showsError(kErrPoints)) << t.screen->view->PaneMessage();
       EXPECT_EQ(getText(t.screen->lines()[0].data(), line::kCode, line::kCodeLen), "C0001");
       EXPECT_EQ(t.screen->view->Sale().State().pointsAvailable, 70);
     },
     "C0001", 50},
    {"HisLinesNameChangedAlone",
     [](CustomerSweep& t) {
       t.screen->focusLine(0);
       WhileModal driver("取引先変更", [](HWND d) {
         ui::setDialogItemText(d, shell::IDC_CAST_NAME, "山田商店 本店");
         ui::clickButton(ui::dialogItem(d, 1));
       });
       t.screen->panel(kKeyFunction, kFunctionEditNames);
       EXPECT_TRUE(driver.done());
       EXPECT_EQ(t.screen->view->Sale().State().pointsAvailable, 120);
       t.screen->type("100");
       t.screen->panel(kKeyTrans1, kTenderPoints);
       EXPECT_FALSE(t.screen->showsError(kErrPoints)) << t.screen->view->PaneMessage();
     },
     "C0001", 100},
    {"HeldAndBroughtBack",
     [](CustomerSweep& t) {
       t.holdAndBringBack();
       EXPECT_EQ(t.screen->view->Sale().State().pointsAvailable, 120);
       t.screen->type("30");
       t.screen->panel(kKeyTrans1, kTenderPoints);
     },
     "C0001", 30},
    {"EscapeAndModeKeys",
     [](CustomerSweep& t) {
       t.screen->type("5");
       t.screen->press(ui::kVkEscape);
       for (uint32_t key : {ui::kVkF1 + 6, ui::kVkF1 + 11}) t.screen->press(key);  // F7, F12
       ASSERT_TRUE(t.screen->view->Sale().SaleOpen());
     }},
    {"Discount",
     [](CustomerSweep& t) {
       t.screen->type("10");
       t.screen->panel(kKeyTrans2, kTrans2PercentDiscount);
       t.screen->type("10");
       t.screen->panel(kKeyTrans1, kTenderPoints);
     },
     "C0001", 10},
    {"TakenBackByReturnKey",
     [](CustomerSweep& t) {
       t.screen->type("50");
       t.screen->panel(kKeyTrans1, kTenderPoints);
       t.payCash();
       ASSERT_FALSE(t.screen->view->Sale().SaleOpen()) << t.screen->view->PaneMessage();
       t.boxes->answer(platform::kIdYes);
       t.screen->panel(kKeyTrans2, kTrans2RefundShownSale);
     }},
    // On 戻し the points go to him: more than he holds is no bar.
    {"PointsGivenBackOnRefundScreen",
     [](CustomerSweep& t) {
       t.screen->type("200");
       t.screen->panel(kKeyTrans1, kTenderPoints);
       EXPECT_FALSE(t.screen->showsError(kErrPoints)) << t.screen->view->PaneMessage();
       EXPECT_EQ(t.screen->view->Sale().State().pointsAvailable, 320);
     },
     "C0001", 0, 200, true},
};

TEST_P(CustomerSweep, OnlyTheSalesOwnCustomerMovesByItsPoints) {
  const SweepCase& c = GetParam();
  if (c.refundScreen) {
    screen.reset();
    screen = std::make_unique<varnex_test::RegisterScreen>(engine.get(), kViewRefund);
    screen->app->m_strReservePath = (folder / "hold").string();
    boxes->answer(platform::kIdYes);  // the manager is asked before a refund
  }
  const auto before = customers();
  ASSERT_TRUE(chooseCustomer("C0001")) << screen->view->PaneMessage();
  sell("1000");
  c.act(*this);
  if (HasFatalFailure()) return;
  if (screen->view->Sale().SaleOpen()) payCash();
  ASSERT_FALSE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();

  const auto after = customers();
  ASSERT_EQ(after.size(), before.size());
  // What the sale earned, as its own line says (taken back with it by 返品 or 戻し).
  const bool takenBack = std::string(c.name) == "TakenBackByReturnKey";
  const int32_t earned = takenBack ? 0 : sweepLine(*this, systemLineKey(kLinePointsEarned));
  const int32_t earnedSign = c.refundScreen ? -1 : 1;
  int32_t balance = -1, spendable = -1;
  for (size_t n = 0; n < before.size(); ++n) {
    const std::string code = getText(before[n].data(), customer::kCode.offset, customer::kCode.size);
    SCOPED_TRACE(code);
    if (code != c.own) {
      EXPECT_EQ(after[n], before[n]);
      continue;
    }
    // His name and all but his points stay as the file had them.
    auto expected = before[n];
    balance = getI32(before[n].data(), customer::kPointBalance.offset) - c.used + c.givenBack;
    putI32(expected.data(), customer::kPointBalance.offset, balance);
    putI32(expected.data(), customer::kPointsGranted.offset,
           getI32(before[n].data(), customer::kPointsGranted.offset) + earnedSign * earned);
    spendable = customer::pointsToSpend(expected.data());
    EXPECT_EQ(after[n], expected) << "balance " << getI32(after[n].data(), customer::kPointBalance.offset)
                                  << ", waiting " << getI32(after[n].data(), customer::kPointsGranted.offset)
                                  << ", earned " << earned;
  }
  ASSERT_GE(balance, 0) << "no customer " << c.own;
  if (!takenBack) {
    EXPECT_GT(earned, 0);
  }
  // The receipt prints what he may spend: what he holds, less the points
  // a return took back from those waiting.
  if (!takenBack) {
    EXPECT_EQ(sweepLine(*this, systemLineKey(kLinePointBalance)), spendable);
  }
  const std::string text = testing_support::pdfText(screen->app->ReceiptPrinter().LastPrintFile());
  std::smatch printed;
  ASSERT_TRUE(std::regex_search(text, printed, std::regex(utf8(u8"ポイント残高\\s*([0-9,]+)P")))) << text;
  EXPECT_EQ(std::regex_replace(printed[1].str(), std::regex(","), ""), std::to_string(spendable)) << text;
}

INSTANTIATE_TEST_SUITE_P(Keys, CustomerSweep, testing::ValuesIn(kSweepCases),
                         [](const testing::TestParamInfo<SweepCase>& info) {
                           std::string name;
                           for (char ch : std::string(info.param.name))
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

// Every key of the shop's layout, read from its key-layout table, pressed
// once in a sale rung for 山田商店 (by its keyboard key, or by touch when it
// has none), what it opened closed without a choice, then the sale paid
// (or, when it cannot be, cancelled): the customer file moves only as the
// sale that was stored says, by his own points used, earned and given
// back, and the receipt's balance is what he then holds. In four shares,
// each well inside its time.
class CustomerLayoutSweep : public CustomerShop, public testing::WithParamInterface<int> {};

TEST_P(CustomerLayoutSweep, EveryKeyMovesOnlyTheSalesOwnPoints) {
  const int share = GetParam();
  struct Key {
    uint16_t code, word;
  };
  std::vector<Key> keys;
  for (int32_t n = 0; n < FileDBRecGetSize(engine->Table(kKeyLayoutTable)); ++n) {
    const auto r = read(kKeyLayoutTable, n);
    const Key k{getU16(r.data(), keylayout::kFunction.offset), getU16(r.data(), keylayout::kKeyWord.offset)};
    if (k.code != 0) keys.push_back(k);
  }
  ASSERT_GT(keys.size(), 20u);
  // A window the key opens is closed without a choice; a mode is not left.
  std::vector<HWND> before;
  bool pressing = false;
  HWND closer = ui::createWindow({"DialogCloser", "", nullptr, {0, 0, 1, 1}, false},
                                 [&](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
                                   if (m != ui::kWmTimer) return ui::defaultWindowProc(h, m, wp, lp);
                                   if (!pressing) return 0;
                                   for (HWND t : ui::topLevelWindows()) {
                                     if (!ui::isWindowVisible(t) || t == h || t == screen->app->TenKeyPad()) continue;
                                     if (std::find(before.begin(), before.end(), t) == before.end()) ui::endDialog(t, 2);
                                   }
                                   return 0;
                                 });
  ui::setTimer(closer, 1, 20);
  screen->app->m_fnOpenModeView = [](int32_t, int32_t) { return 1; };
  screen->app->EditSettings().reserveNameClass = 1;
  screen->app->MakeReserveClassCode();

  int32_t paid = 0, withPoints = 0;
  for (size_t i = static_cast<size_t>(share); i < keys.size(); i += 4) {
    const Key& k = keys[i];
    SCOPED_TRACE(testing::Message() << "key " << keyType(k.code) << ":" << keyNumber(k.code) << " word 0x" << std::hex
                                    << k.word);
    const auto customersBefore = customers();
    const size_t storedBefore = dailyRecords().size();
    ASSERT_TRUE(chooseCustomer("C0001")) << screen->view->PaneMessage();
    sell("1000");
    ASSERT_TRUE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
    before = ui::topLevelWindows();
    pressing = true;
    if (k.word != 0) screen->pressWord(k.word);
    else screen->panel(keyType(k.code), keyNumber(k.code));
    ui::processPendingMessages();
    pressing = false;
    if (HasFatalFailure()) break;
    if (screen->app->TenKeyPad()) {
      ui::destroyWindow(screen->app->TenKeyPad());
      screen->app->SetTenKeyPad(nullptr);
    }
    // Paid in cash; what is keyed goes first, and a sale that cannot be
    // paid goes.
    if (screen->view->Sale().SaleOpen() && !screen->view->Sale().Entry().empty())
      screen->panel(kKeyFunction, kFunctionCancelLine);
    if (screen->view->Sale().SaleOpen()) payCash();
    if (screen->view->Sale().SaleOpen()) {
      boxes->answer(platform::kIdYes);
      screen->panel(kKeyFunction, kFunctionCancelSale);
    }
    ASSERT_FALSE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();

    // What the stored sale says the customer's points did.
    const auto stored = dailyRecords();
    std::string own;
    int64_t moved = 0, earned = 0;
    int32_t printed = -1;
    int sign = 1;
    for (size_t n = storedBefore; n < stored.size(); ++n) {
      const uint8_t* l = stored[n].data();
      const uint16_t key = getU16(l, line::kKeyCode);
      if (n == storedBefore && keyType(key) == kKeyCustomer) own = getText(l, line::kCode, line::kCodeLen);
      if (key == makeKeyCode(kKeyTrans1, kTenderPoints)) moved -= getI32(l, line::kPrice);
      if (key == makeKeyCode(kKeyTrans2, kTrans2PointsEarned)) moved += getI32(l, line::kPrice);
      if (key == systemLineKey(kLinePointsEarned)) earned += getI32(l, line::kPrice);
      if (key == systemLineKey(kLinePointBalance)) printed = getI32(l, line::kPrice);
      if (keyType(key) == kKeyClosing && keyNumber(key) == kModeRefund) sign = -1;
    }
    paid += own == "C0001" ? 1 : 0;
    withPoints += moved != 0 ? 1 : 0;
    const auto after = customers();
    ASSERT_EQ(after.size(), customersBefore.size());
    for (size_t n = 0; n < after.size(); ++n) {
      const std::string code = getText(customersBefore[n].data(), customer::kCode.offset, customer::kCode.size);
      auto expected = customersBefore[n];
      if (code == own) {
        putI32(expected.data(), customer::kPointBalance.offset,
               static_cast<int32_t>(getI32(expected.data(), customer::kPointBalance.offset) + sign * moved));
        putI32(expected.data(), customer::kPointsGranted.offset,
               static_cast<int32_t>(getI32(expected.data(), customer::kPointsGranted.offset) + sign * earned));
        if (printed >= 0) {
          EXPECT_EQ(printed, getI32(expected.data(), customer::kPointBalance.offset)) << code;
        }
      }
      EXPECT_EQ(after[n], expected) << code << ": balance " << getI32(after[n].data(), customer::kPointBalance.offset)
                                    << ", waiting " << getI32(after[n].data(), customer::kPointsGranted.offset);
    }
  }
  ui::destroyWindow(closer);
  // Most keys leave a sale to pay: the sweep looked at stored sales.
  EXPECT_GT(paid, static_cast<int32_t>(keys.size() / 8)) << "with points " << withPoints;
}

INSTANTIATE_TEST_SUITE_P(Shares, CustomerLayoutSweep, testing::Range(0, 4));

}  // namespace
