// The tax lines of a receipt rung up on the registration screen: every tax
// the sale contains is on its paper. A sale that mixes non-taxable (免税)
// inner-tax lines with taxable ones shows what its taxable part contains
// (税含む) beside what the exempt part gave up (免税額含む), with "Tax Detail"
// off and on, and with tax-exclusive items printed tax-inclusive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/view/register_screen.h"
#include "platform/base/profile.h"

namespace {

using namespace varnex::reg;
using Printed = std::vector<std::pair<std::string, int32_t>>;

// Departments 5 and 6 are of the standard rate (10 %, slot 0), departments 1
// and 2 of the reduced one (8 %, slot 1); departments 6 and 2 are always of
// outer tax.
constexpr uint16_t kStandard = 5, kStandardOuter = 6, kReduced = 1, kReducedOuter = 2;

struct Ring {
  bool exempt;  // 非課税 first: the line bears no tax
  const char* price;
  uint16_t department;
};

struct Mix {
  const char* what;
  bool innerStandard, innerReduced;  // the departments' prices hold their tax
  bool taxDetail, inclusivePrinting;
  std::vector<Ring> lines;
  Printed expected;  // the receipt's tax lines: print name, amount
};

std::ostream& operator<<(std::ostream& out, const Mix& m) { return out << m.what; }

class ReceiptTaxLines : public varnex_test::DemoProject, public ::testing::WithParamInterface<Mix> {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open());
    auto& profile = platform::Profile::of(platform::ProfileScope::User);
    profile.deleteSection(kSettingsSection);
    const Mix& mix = GetParam();
    profile.setInt(kSettingsSection, "Tax Detail", mix.taxDetail ? 1 : 0);
    profile.setInt(kSettingsSection, "Prn Uchi Hen", mix.inclusivePrinting ? 1 : 0);
    // Tax rounded toward zero, inner and outer.
    auto s = read(kSettingsTable, 0);
    putU16(s.data(), settings::kTaxWord, 0);
    write(kSettingsTable, 0, s);
    for (const auto& [record, inner] : {std::pair{kStandard, mix.innerStandard}, {kReduced, mix.innerReduced}}) {
      auto d = read(kDepartmentTable, record);
      uint16_t a = getU16(d.data(), department::kAttributes.offset);
      a = static_cast<uint16_t>(inner ? a | attribute::kInnerTax : a & ~attribute::kInnerTax);
      putU16(d.data(), department::kAttributes.offset, a);
      write(kDepartmentTable, record, d);
    }
    ASSERT_EQ(engine->Preferences().ReloadSettings(), 0);
    screen = std::make_unique<varnex_test::RegisterScreen>(engine.get());
    screen->app->ReceiptPrinter().m_bReceiptOn = 0;
  }
  void TearDown() override {
    screen.reset();
    platform::Profile::of(platform::ProfileScope::User).deleteSection(kSettingsSection);
    DemoProject::TearDown();
  }

  // The tax lines of the receipt as the printer makes its text: the print
  // name before the amount's blanks, and the amount after the yen sign.
  Printed taxLinesPrinted() {
    Printed out;
    CReceiptPrinter& printer = screen->app->ReceiptPrinter();
    for (const auto& l : screen->lines()) {
      const uint16_t key = getU16(l.data(), line::kKeyCode);
      const std::string text = printer.BuildLineText(l.data(), 0, nullptr, 0);
      if (keyType(key) != kKeySystemLine || text.empty()) continue;
      const uint16_t kind = keyNumber(key);
      const bool taxKind = (kind >= kLineTaxable && kind <= kLineTaxContained) ||
                           (kind >= kLineExemptContained && kind <= kLineTax1 + 2) ||
                           (kind >= kLineTaxIncluded1 && kind <= kLineTaxContained1 + 2);
      if (!taxKind) continue;
      const size_t yen = text.rfind('\x5C');
      EXPECT_NE(yen, std::string::npos) << text;
      std::string figure;
      for (char c : text.substr(yen + 1))
        if (c != ',') figure += c;
      out.emplace_back(text.substr(0, text.find("  ")), std::stoi(figure));
    }
    return out;
  }

  std::unique_ptr<varnex_test::RegisterScreen> screen;
};

TEST_P(ReceiptTaxLines, EveryTaxTheSaleContainsIsPrinted) {
  const Mix& mix = GetParam();
  for (const Ring& r : mix.lines) {
    if (r.exempt) screen->panel(kKeyFunction, kFunctionNonTaxable);
    screen->panel(r.price, kKeyDepartment, r.department);
  }
  ASSERT_TRUE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
  const int32_t due = engine->RoundUnit(screen->view->Sale().Amount());
  screen->panel(std::to_string(due), kKeyTrans1, kTenderCash);
  ASSERT_FALSE(screen->view->Sale().SaleOpen()) << screen->view->PaneMessage();
  EXPECT_EQ(taxLinesPrinted(), mix.expected);
}

// 1,100 at 10 % holds 100 of tax, 1,080 at 8 % holds 80; outer 1,000 at 8 %
// adds 80. A non-taxable inner-tax line gives its tax up (免税額含む); the
// rest of the inner-tax lines keep theirs (税含む).
INSTANTIATE_TEST_SUITE_P(
    Mixes, ReceiptTaxLines,
    ::testing::Values(
        Mix{"inner taxable only", true, true, false, false, {{false, "1100", kStandard}}, {{"税含む", 100}}},
        Mix{"inner exempt only",
            true, true, false, false,
            {{true, "1100", kStandard}},
            {{"税込額", 1100}, {"免税額含む", 100}}},
        Mix{"exempt and taxable inner, one rate",
            true, true, false, false,
            {{true, "1100", kStandard}, {false, "1100", kStandard}},
            {{"税込額", 2200}, {"税含む", 100}, {"免税額含む", 100}}},
        Mix{"exempt and taxable inner, two rates",
            true, true, false, false,
            {{true, "1100", kStandard}, {false, "1080", kReduced}},
            {{"税込額", 2180}, {"税含む", 80}, {"免税額含む", 100}}},
        Mix{"exempt inner beside outer taxable",
            true, false, false, false,
            {{true, "1100", kStandard}, {false, "1000", kReduced}},
            {{"課税額", 1000}, {"消費税", 80}, {"税込額", 1100}, {"免税額含む", 100}}},
        Mix{"exempt and taxable inner beside outer taxable",
            true, false, false, false,
            {{true, "1100", kStandard}, {false, "2200", kStandard}, {false, "1000", kReduced}},
            {{"課税額", 1000}, {"消費税", 80}, {"税込額", 3300}, {"税含む", 200}, {"免税額含む", 100}}},
        Mix{"exempt and taxable inner, one rate, tax detail",
            true, true, true, false,
            {{true, "1100", kStandard}, {false, "1100", kStandard}},
            {{"税込額x(10%)", 2200}, {"税含む(10%)", 100}, {"免税額(10%)", 100}}},
        Mix{"exempt and taxable inner, two rates, tax detail",
            true, true, true, false,
            {{true, "1100", kStandard}, {false, "1080", kReduced}, {true, "2160", kReduced}},
            {{"税込額x(10%)", 1100}, {"免税額(10%)", 100}, {"税込額x(8%)", 3240}, {"税含む(8%)", 80},
             {"免税額(8%)", 160}}},
        Mix{"exempt and taxable inner beside outer taxable of the same rate, printed tax-inclusive",
            true, true, false, true,
            {{true, "1100", kStandard}, {false, "2200", kStandard}, {false, "1000", kStandardOuter}},
            {{"税込額", 4400}, {"税含む", 300}, {"免税額含む", 100}}},
        Mix{"exempt inner beside outer taxable of the same rate, printed tax-inclusive",
            true, true, false, true,
            {{true, "1100", kStandard}, {false, "1000", kStandardOuter}},
            {{"税込額", 2200}, {"税含む", 100}, {"免税額含む", 100}}},
        Mix{"taxable inner beside outer taxable of the reduced rate, tax detail, printed tax-inclusive",
            true, true, true, true,
            {{false, "1080", kReduced}, {false, "1000", kReducedOuter}},
            {{"税込額x(8%)", 2160}, {"税含む(8%)", 160}}},
        Mix{"exempt and taxable inner beside outer taxable of another rate, tax detail, printed tax-inclusive",
            true, false, true, true,
            {{true, "1100", kStandard}, {false, "1100", kStandard}, {false, "1000", kReduced}},
            {{"税込額x(8%)", 1080}, {"税含む(8%)", 80}, {"税込額x(10%)", 2200}, {"税含む(10%)", 100},
             {"免税額(10%)", 100}}}));

}  // namespace
