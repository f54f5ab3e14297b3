// What a refused key leaves for the next one, on the demo shop's layout by
// real key events: nothing. A refused code or amount takes its digits with
// it, a sale that holds no line once a key is done ends by itself (the
// bare F-keys are the mode keys again), and a paid-out is only ever booked
// from digits typed for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/engine/sale_journals.h"
#include "app/register/view/register_screen.h"
#include "platform/base/message_box.h"

namespace {

using namespace varnex::reg;
namespace ui = platform::ui;
using Line = varnex_test::RegisterScreen::Line;

class RefusedEntryTest : public varnex_test::DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(open());
    auto& profile = platform::Profile::of(platform::ProfileScope::User);
    profile.deleteSection(kSettingsSection);
    profile.setInt(kSettingsSection, "Tax Detail", 0);
    engine->Preferences().SetManager(read(kClerkTable, 0).data());
    ASSERT_EQ(engine->Preferences().ReloadSettings(), 0);
    screen = std::make_unique<varnex_test::RegisterScreen>(engine.get());
  }
  void TearDown() override {
    screen.reset();
    platform::Profile::of(platform::ProfileScope::User).deleteSection(kSettingsSection);
    DemoProject::TearDown();
  }

  CRegView& view() { return *screen->view; }
  void fkey(int n) { screen->press(ui::kVkF1 + static_cast<uint32_t>(n - 1)); }

  // The day's file: every line of every committed sale.
  std::vector<Line> dailyRecords() { return varnex_test::dayFileRecords(*engine); }
  int countKey(const std::vector<Line>& lines, uint16_t keyCode) {
    int n = 0;
    for (const Line& l : lines) n += getU16(l.data(), line::kKeyCode) == keyCode;
    return n;
  }

  std::unique_ptr<varnex_test::RegisterScreen> screen;
};

// The clerk's keys after a code the register refused: the price keyed by
// hand, Enter, then F10. The price rings, Enter pays it, F10 is the mode key
// it says it is, and no paid-out is ever booked; the next sale rings.
TEST_F(RefusedEntryTest, ARefusedCodeLeavesNothingForTheNextKey) {
  const struct {
    const char* name;
    const char* code;
    bool byPluKey;  // else ended by Enter, as the scanner sends it
    int32_t error;
  } cases[] = {
      {"check digit, scanned", "4901234567890", false, kErrCheckDigit},
      {"check digit, PLU key", "4901234567890", true, kErrCheckDigit},
      {"unknown code, scanned", "4900000000016", false, kErrUnknownPlu},
      {"too short, PLU key", "4", true, kErrCheckDigit},
  };
  int sales = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen->type(c.code);
    if (c.byPluKey) screen->plu();
    else screen->press(ui::kVkReturn);
    EXPECT_TRUE(screen->showsError(c.error)) << view().PaneMessage();
    EXPECT_EQ(view().Sale().Entry(), "");
    // No sale is left open without a line: the mode keys are the mode keys.
    EXPECT_FALSE(view().Sale().SaleOpen());

    screen->type("300");
    screen->press('D');
    ASSERT_TRUE(view().Sale().SaleOpen()) << view().PaneMessage();
    ASSERT_EQ(screen->lines().size(), 1u) << view().PaneMessage();
    EXPECT_EQ(getI32(screen->lines()[0].data(), line::kUnitPrice), 300);
    screen->press(ui::kVkReturn);
    EXPECT_FALSE(view().Sale().SaleOpen()) << view().PaneMessage();
    ++sales;
    fkey(10);
    EXPECT_FALSE(view().Sale().SaleOpen());
  }
  // The next sale rings as any.
  screen->type("100");
  screen->press('A');
  screen->press(ui::kVkReturn);
  ++sales;
  const auto day = dailyRecords();
  EXPECT_EQ(countKey(day, makeKeyCode(kKeyTrans2, kTrans2PaidOut)), 0);
  EXPECT_EQ(countKey(day, makeKeyCode(kKeyTrans2, kTrans2PaidIn)), 0);
  EXPECT_EQ(countKey(day, makeKeyCode(kKeyTrans1, kTenderCash)), sales);
}

// An amount a key refused goes with the refusal (the message shows what was
// refused): the next digits start a new amount, the key after them takes
// only those, and no tender or paid-out takes what was refused.
TEST_F(RefusedEntryTest, ARefusedAmountGoesWithItsRefusal) {
  screen->type("500");
  screen->press('A');
  ASSERT_EQ(screen->lines().size(), 1u);
  // 青果 takes six digits at most.
  auto d = read(kDepartmentTable, 1);
  putU16(d.data(), department::kAttributes.offset,
         static_cast<uint16_t>((getU16(d.data(), department::kAttributes.offset) & ~attribute::kDigitLimitMask) | 6));
  write(kDepartmentTable, 1, d);
  screen->type("1234567");
  screen->press('A');
  EXPECT_TRUE(screen->showsError(kErrDigitLimit)) << view().PaneMessage();
  EXPECT_NE(view().PaneMessage().find("１２３４５６７"), std::string::npos) << view().PaneMessage();
  EXPECT_EQ(view().Sale().Entry(), "");
  // Paid-out (F10 while the sale is open) with nothing typed: refused.
  fkey(10);
  EXPECT_TRUE(view().Sale().SaleOpen());
  EXPECT_EQ(screen->lines().size(), 1u);
  screen->type("250");
  screen->press('A');
  ASSERT_EQ(screen->lines().size(), 2u) << view().PaneMessage();
  EXPECT_EQ(getI32(screen->lines()[1].data(), line::kUnitPrice), 250);
  screen->type("1000");
  screen->press(ui::kVkReturn);
  EXPECT_FALSE(view().Sale().SaleOpen()) << view().PaneMessage();
  const auto day = dailyRecords();
  EXPECT_EQ(countKey(day, makeKeyCode(kKeyTrans2, kTrans2PaidOut)), 0);
}

// A sale whose only content was an entry the clerk cleared ends with it:
// F9, F10 and F4 are mode keys again without 登録 → 取消.
TEST_F(RefusedEntryTest, AClearedEntryEndsTheSaleThatHeldNothingElse) {
  for (uint32_t clear : {ui::kVkEscape, ui::kVkBack}) {
    SCOPED_TRACE(clear);
    screen->type("7");
    ASSERT_TRUE(view().Sale().SaleOpen());
    screen->press(clear);
    EXPECT_FALSE(view().Sale().SaleOpen());
  }
  // A sale with a line stays open whatever is cleared.
  screen->type("100");
  screen->press('A');
  screen->type("5");
  screen->press(ui::kVkEscape);
  EXPECT_TRUE(view().Sale().SaleOpen());
  EXPECT_EQ(screen->lines().size(), 1u);
}

// The change of a paid sale stays on the screen until the next sale's first
// key: a second Enter (or another tender key) with nothing rung only beeps,
// books nothing and leaves the paid sale and its change where they were.
TEST_F(RefusedEntryTest, ASecondEnterKeepsTheChange) {
  screen->type("300");
  screen->press('A');
  screen->type("1000");
  screen->press(ui::kVkReturn);
  ASSERT_FALSE(view().Sale().SaleOpen()) << view().PaneMessage();
  const std::string change = view().PaneMessage();
  ASSERT_NE(change.find("釣銭"), std::string::npos) << change;
  const int32_t amount = view().PaneAmount();
  const size_t records = dailyRecords().size();
  const uint32_t beeps = ui::beepCount();
  const size_t shown = screen->lines().size();
  for (int second = 0; second < 2; ++second) {
    screen->press(ui::kVkReturn);
    screen->panel(kKeyTrans1, kTenderCard);  // クレジット on the touch panel
    EXPECT_FALSE(view().Sale().SaleOpen());
    EXPECT_EQ(view().PaneMessage(), change);
    EXPECT_EQ(view().PaneAmount(), amount);
    EXPECT_EQ(screen->lines().size(), shown);
  }
  EXPECT_GE(ui::beepCount(), beeps + 4);
  EXPECT_TRUE(screen->grab("second_enter_keeps_change.png"));
  EXPECT_EQ(dailyRecords().size(), records);
  // The next sale's first key takes the change off.
  screen->type("1");
  EXPECT_TRUE(view().Sale().SaleOpen());
  EXPECT_EQ(view().PaneMessage().find("釣銭"), std::string::npos) << view().PaneMessage();
}

// F7 取消 does what its name, the README and the manual say: it takes the
// whole sale back, after the question unless the manager's 確認レベル is 2,
// and nothing of it is charged. いいえ keeps the sale as it was.
TEST_F(RefusedEntryTest, F7TakesTheWholeSaleBack) {
  for (uint8_t confirm : {uint8_t{2}, uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(confirm));
    auto manager = read(kClerkTable, 0);
    manager[clerk::kConfirmLevel.offset] = confirm;
    engine->Preferences().SetManager(manager.data());
    screen->type("500");
    screen->press('A');
    ASSERT_EQ(screen->lines().size(), 1u) << view().PaneMessage();
    const size_t asked = boxes->count();
    if (confirm < 2) {
      boxes->answer(platform::kIdNo);
      fkey(7);
      ASSERT_EQ(boxes->count(), asked + 1);
      EXPECT_EQ(boxes->lastText(), "画面に表示している売上登録について、登録をすべて取り消し、元に戻しますか?");
      EXPECT_TRUE(view().Sale().SaleOpen());
      EXPECT_EQ(screen->lines().size(), 1u);
      boxes->answer(platform::kIdYes);
    }
    fkey(7);
    EXPECT_EQ(boxes->count(), asked + (confirm < 2 ? 2 : 0));
    EXPECT_FALSE(view().Sale().SaleOpen()) << view().PaneMessage();
    EXPECT_EQ(view().Sale().LineCount(), 0);
    EXPECT_EQ(view().PaneAmount(), 0);
  }
  EXPECT_TRUE(dailyRecords().empty());
}

}  // namespace
