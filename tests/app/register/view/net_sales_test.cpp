// Net sales and every figure built on a sale's total, against what the
// customers paid: a day of sales rung up on the registration screen, with
// discounts and surcharges whose tax does not come out whole, items whose
// tax rounds to less than the sale's, a card payment and a return, in each
// tax base, tax rounding and unit rounding. Net sales, returns, the month
// and the clerk's net amount must come to the receipts' totals in the day's
// file, to the yen, and so must the X and Z readings of the totalizers.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_files.h"
#include "app/register/view/register_screen.h"
#include "zemta/filedb.h"

namespace {

using namespace varnex::reg;
using Line = varnex_test::RegisterScreen::Line;

struct TaxCase {
  const char* name;
  uint16_t taxWord;  // rounding of outer and inner tax, and the tax base
  bool innerItems;   // the departments' prices hold their tax
};

// What the day's file says of one transaction: the money taken (tenders less
// the change) and the tax its receipt charged.
struct Receipt {
  bool refund, card;
  int64_t paid, tax;
};

class NetSalesTest : public varnex_test::DemoProject, public ::testing::WithParamInterface<TaxCase> {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open());
    auto& profile = platform::Profile::of(platform::ProfileScope::User);
    profile.deleteSection(kSettingsSection);
    profile.setInt(kSettingsSection, "Tax Detail", 0);
    auto manager = read(kClerkTable, 0);
    manager[clerk::kConfirmLevel.offset] = 2;  // the shown sale is taken back without a question
    engine->Preferences().SetManager(manager.data());
    auto s = read(kSettingsTable, 0);
    putU16(s.data(), settings::kTaxWord, GetParam().taxWord);
    write(kSettingsTable, 0, s);
    // Department 5 is of the standard rate (10 %), department 1 of the
    // reduced one (8 %).
    for (int32_t record : {1, 5}) {
      auto d = read(kDepartmentTable, record);
      uint16_t a = getU16(d.data(), department::kAttributes.offset);
      a = static_cast<uint16_t>(GetParam().innerItems ? a | attribute::kInnerTax : a & ~attribute::kInnerTax);
      putU16(d.data(), department::kAttributes.offset, a);
      write(kDepartmentTable, record, d);
    }
    ASSERT_EQ(engine->Preferences().ReloadSettings(), 0);
    screen = std::make_unique<varnex_test::RegisterScreen>(engine.get());
    screen->app->ReceiptPrinter().m_bReceiptOn = 0;
    screen->view->Sale().Settings().rollback = 0;
  }
  void TearDown() override {
    screen.reset();
    platform::Profile::of(platform::ProfileScope::User).deleteSection(kSettingsSection);
    DemoProject::TearDown();
  }

  void item(const std::string& price, uint16_t department) { screen->panel(price, kKeyDepartment, department); }
  // A discount or surcharge key, which must write its line.
  void discount(const std::string& entry, uint16_t code) {
    const int32_t lines = screen->view->Sale().LineCount();
    screen->panel(entry, kKeyTrans2, code);
    ASSERT_GT(screen->view->Sale().LineCount(), lines) << screen->view->PaneMessage();
  }
  void pay(uint16_t tender) {
    const int32_t due = engine->RoundUnit(screen->view->Sale().Amount());
    // Cash with a note over; the card for the amount due.
    screen->panel(std::to_string(tender == kTenderCash ? due + 1000 : due), kKeyTrans1, tender);
    ASSERT_FALSE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
  }
  int32_t amountOf(TableIndex table, int32_t record, const FieldPlace& field) {
    return getI32(read(table, record).data(), field.offset);
  }

  // The transactions of today's file, each up to its closing record.
  std::vector<Receipt> receipts() {
    std::vector<Receipt> out;
    FileDBHandle daily = engine->DayFiles().PrfOpen(3, nullptr);
    EXPECT_TRUE(daily) << "today's file";
    if (!daily) return out;
    Receipt r{false, false, 0, 0};
    const int32_t count = FileDBRecGetSize(daily);
    for (int32_t n = 0; n < count; ++n) {
      Line l(line::kSize);
      EXPECT_EQ(FileDBRecRead(daily, n, l.data()), 0);
      const uint16_t key = getU16(l.data(), line::kKeyCode);
      const int32_t price = getI32(l.data(), line::kPrice);
      if (keyType(key) == kKeyTrans1) r.paid += price;
      if (key == makeKeyCode(kKeyTrans1, kTenderCard)) r.card = true;
      if (key == systemLineKey(kLineChange)) r.paid -= price;
      for (uint16_t kind : {kLineTax, kLineTaxContained}) {
        if (key == systemLineKey(kind)) r.tax += price;
      }
      if (keyType(key) == kKeyClosing) {
        r.refund = keyNumber(key) == kModeRefund;
        out.push_back(r);
        r = Receipt{false, false, 0, 0};
      }
    }
    FileDBDelete(daily);
    return out;
  }

  std::unique_ptr<varnex_test::RegisterScreen> screen;
};

TEST_P(NetSalesTest, NetSalesAreTheMoneyTaken) {
  const bool netOfTax = GetParam().taxWord & 0x200;
  struct Figures {
    int32_t net, returns, month, clerk;
  };
  auto figures = [&] {
    return Figures{amountOf(kFixedTotalTable, 0, fixedtotal::kAmount),
                   amountOf(kFixedTotalTable, 2, fixedtotal::kAmount),
                   amountOf(kFixedTotalTable, 4, fixedtotal::kAmount), amountOf(kClerkTable, 0, clerk::kNetAmount)};
  };
  const struct {
    const char* what;
    std::function<void()> ring;
  } sales[] = {
      {"three items whose tax, line by line, comes to nothing",
       [&] {
         for (int i = 0; i < 3; ++i) item("10", 1);
         pay(kTenderCash);
       }},
      {"percent discounts of 10 % and 15 %, paid by card",
       [&] {
         item("333", 5);
         discount("10", kTrans2PercentDiscount);
         item("257", 1);
         discount("15", kTrans2PercentDiscount);
         pay(kTenderCard);
       }},
      {"amount discounts on both rates",
       [&] {
         item("455", 5);
         discount("37", kTrans2AmountDiscount);
         item("128", 1);
         discount("11", kTrans2AmountDiscount);
         pay(kTenderCash);
       }},
      {"percent and amount surcharges",
       [&] {
         item("173", 5);
         discount("7", kTrans2PercentSurcharge);
         item("64", 1);
         discount("9", kTrans2AmountSurcharge);
         pay(kTenderCash);
       }},
      {"a tax-exempt sale with a discount",
       [&] {
         item("487", 5);
         item("215", 1);
         discount("10", kTrans2PercentDiscount);
         screen->panel(kKeyFunction, kFunctionTaxExempt);
         ASSERT_TRUE(flagsOf(screen->lines()[0].data()) & line::kTaxExempt) << screen->view->PaneMessage();
         pay(kTenderCash);
       }},
      {"non-taxable items",
       [&] {
         for (const auto& [price, department] : {std::pair{"77", 5}, std::pair{"58", 1}}) {
           screen->panel(kKeyFunction, kFunctionNonTaxable);
           item(price, static_cast<uint16_t>(department));
         }
         for (const Line& l : screen->lines())
           ASSERT_TRUE(flagsOf(l.data()) & line::kNonTaxable) << screen->view->PaneMessage();
         pay(kTenderCash);
       }},
      {"a sale with a discount",
       [&] {
         item("265", 1);
         discount("15", kTrans2PercentDiscount);
         item("35", 5);
         pay(kTenderCash);
       }},
      {"that sale taken back at once",
       [&] {
         screen->panel(kKeyTrans2, kTrans2RefundShownSale);
         ASSERT_EQ(screen->view->Sale().LineCount(), 0) << screen->view->PaneMessage();
       }},
  };
  const Figures first = figures();
  int64_t taken = 0, givenBack = 0;
  for (size_t n = 0; n < std::size(sales); ++n) {
    SCOPED_TRACE(sales[n].what);
    const Figures before = figures();
    sales[n].ring();
    if (HasFatalFailure()) return;
    const std::vector<Receipt> day = receipts();
    ASSERT_EQ(day.size(), n + 1);
    const Receipt& r = day.back();
    // Net sales count the money the receipt took; with the net base, less
    // the tax it charged.
    const int64_t sale = netOfTax ? r.paid - r.tax : r.paid;
    const Figures after = figures();
    EXPECT_EQ(r.refund ? -sale : sale, after.net - before.net) << "純売上";
    EXPECT_EQ(r.refund ? sale : 0, after.returns - before.returns) << "返品";
    EXPECT_EQ(r.refund ? -sale : sale, after.month - before.month) << "月間売上";
    EXPECT_EQ(r.refund ? -sale : sale, after.clerk - before.clerk) << "担当者";
    (r.refund ? givenBack : taken) += sale;
  }
  const std::vector<Receipt> day = receipts();
  EXPECT_TRUE(day[1].card);
  EXPECT_EQ(day[7].paid, day[6].paid);
  const Figures last = figures();
  EXPECT_EQ(last.net - first.net, taken - givenBack);
  EXPECT_EQ(last.returns - first.returns, givenBack);
  ASSERT_EQ(first.net, 0);

  // The readings of the fixed totalizers (X, then Z, whose lines the
  // settlement's outside row is made from) tell the same.
  for (int32_t viewMode : {36, 44}) {
    SCOPED_TRACE(viewMode);
    screen->reopenFrame(viewMode);
    int32_t net = -1, returned = -1, customers = 0, average = -1;
    for (const Line& l : screen->lines()) {
      const uint16_t k = getU16(l.data(), line::kKeyCode);
      if (k == makeKeyCode(kKeyReportTotal, 0)) {
        net = getI32(l.data(), line::kPrice);
        customers = getI32(l.data(), line::kUnit);
      }
      if (k == makeKeyCode(kKeyReportTotal, 2)) returned = getI32(l.data(), line::kPrice);
      if (k == makeKeyCode(kKeyReportTotal, kFunctionPersons)) average = getI32(l.data(), line::kPrice);
    }
    EXPECT_EQ(net, taken - givenBack) << "純売上";
    EXPECT_EQ(returned, givenBack) << "返品";
    ASSERT_GT(customers, 0);
    EXPECT_EQ(average, (taken - givenBack) / customers) << "客平均";
  }
  EXPECT_EQ(amountOf(kFixedTotalTable, 0, fixedtotal::kAmount), 0);
}

// Rounding 0 cuts the tax, 1 rounds it half up, 2 rounds it up; bits 0-1
// are the outer tax's, bits 2-3 the inner tax's; 0x200 keeps the sales net
// of tax.
const TaxCase kTaxCases[] = {
    {"OuterCut", 0x000, false},          {"OuterHalf", 0x001, false},         {"OuterUp", 0x002, false},
    {"InnerCut", 0x000, true},           {"InnerHalf", 0x004, true},          {"InnerUp", 0x008, true},
    {"NetBaseOuterCut", 0x200, false},   {"NetBaseOuterHalf", 0x201, false},  {"NetBaseOuterUp", 0x202, false},
    {"NetBaseInnerCut", 0x200, true},    {"NetBaseInnerHalf", 0x204, true},   {"NetBaseInnerUp", 0x208, true},
    // Bits 4-5: the sale rounded down to 5 or 10 yen, the rest given as service.
    {"OuterHalfToFive", 0x011, false},   {"InnerUpToTen", 0x028, true},       {"NetBaseOuterCutToTen", 0x220, false},
    {"NetBaseInnerHalfToFive", 0x214, true},
};

INSTANTIATE_TEST_SUITE_P(TaxBasesAndRoundings, NetSalesTest, ::testing::ValuesIn(kTaxCases),
                         [](const ::testing::TestParamInfo<TaxCase>& info) { return std::string(info.param.name); });

}  // namespace
