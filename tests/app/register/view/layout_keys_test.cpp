// Every key of the demo shop's layout, read from its key-layout table when
// the test runs, pressed on the registration screen by its keyboard keys and
// by its touch-panel key, between sales (a finished sale on the screen),
// within a sale and in 戻し. Each press must answer the clerk: its function
// runs (the sale, the entry, the list, the receipt switch, a mode, a dialog,
// a question or a printed receipt changes) or the key is refused with an
// error line or a message box. A key that leaves everything as it was is
// dead, and the test names it. A refused key leaves the sale exactly as it
// was, its state (but the error line and the entry, which goes with the
// refusal) and its lines.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/register/demo_project.h"
#include "app/register/engine/engine_settings.h"
#include "app/register/view/register_screen.h"
#include "app/resources/varnex_resources.h"
#include "app/shell/frames/dpt_view.h"
#include "app/shell/frames/main_frame.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/dialog.h"

namespace {

using namespace varnex::reg;
namespace fs = std::filesystem;
namespace ui = platform::ui;

// In a sale the keys are pressed with nothing keyed and with digits keyed.
enum class State { BetweenSales, InSale, InSaleWithEntry, Refund };
const char* StateName(State s) {
  switch (s) {
    case State::BetweenSales: return "between sales";
    case State::InSale: return "in a sale";
    case State::InSaleWithEntry: return "in a sale with 5 keyed";
    default: return "in refund";
  }
}

struct LayoutKey {
  uint16_t keyCode = 0, position = 0, word = 0;
};

// What the clerk could notice of a key, taken before and after it.
struct Seen {
  bool open = false;
  int32_t lines = 0, items = 0, amount = 0, focused = 0, receiptOn = 0, menu = 0;
  std::string entry, message, status;
  std::vector<uint8_t> current;  // the line being built, its key field left out
  size_t boxes = 0, modes = 0, slips = 0, dialogs = 0, receipts = 0;
  uint32_t beeps = 0;
  bool pad = false, picker = false;

  // Everything but the error line and the beep.
  bool SameWork(const Seen& o) const {
    return open == o.open && lines == o.lines && items == o.items && amount == o.amount && focused == o.focused &&
           receiptOn == o.receiptOn && menu == o.menu && entry == o.entry && status == o.status &&
           current == o.current && modes == o.modes && slips == o.slips && dialogs == o.dialogs &&
           receipts == o.receipts && pad == o.pad && picker == o.picker;
  }
};

bool HasErrorLine(const std::string& message) {
  for (int32_t code = 1; code < 1000; ++code) {
    const char* text = RegErrorText(code);
    if (text && message.find(text) != std::string::npos) return true;
  }
  return false;
}

class LayoutKeysTest : public varnex_test::DemoProject {
 protected:
  void SetUp() override {
    DemoProject::SetUp();
    ASSERT_TRUE(varnex::LoadVarnexResources());
    ASSERT_TRUE(open());
    platform::Profile::of(platform::ProfileScope::User).deleteSection(kSettingsSection);
    // A shop with the special local tax (3 % from the first yen), so that its
    // key has a line to add.
    auto settingsRecord = read(kSettingsTable, 0);
    putU16(settingsRecord.data(), settings::kSpecialRate.offset, 300);
    putI32(settingsRecord.data(), settings::kSpecialThreshold.offset, 0);
    write(kSettingsTable, 0, settingsRecord);
    ASSERT_EQ(engine->Preferences().ReloadSettings(), 0);
    // No question before a refund or a cancelled sale: the keys' own answers
    // are what is looked at.
    auto manager = read(kClerkTable, 0);
    manager[clerk::kConfirmLevel.offset] = 2;
    engine->Preferences().SetManager(manager.data());
    // A dialog the key opens is seen and closed; a file dialog is cancelled.
    ui::setFileDialogAnswerer([this](const ui::FileDialogRequest&, std::string&) {
      ++dialogs;
      return false;
    });
    closer = ui::createWindow({"DialogCloser", "", nullptr, {0, 0, 1, 1}, false},
                              [this](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
                                if (m != ui::kWmTimer) return ui::defaultWindowProc(h, m, wp, lp);
                                CloseNewDialogs();
                                return 0;
                              });
    ui::setTimer(closer, 1, 20);
    FileDBHandle t = engine->Table(kKeyLayoutTable);
    for (int32_t n = 0; n < FileDBRecGetSize(t); ++n) {
      const auto r = read(kKeyLayoutTable, n);
      LayoutKey k;
      k.keyCode = getU16(r.data(), keylayout::kFunction.offset);
      k.position = getU16(r.data(), keylayout::kPosition.offset);
      k.word = getU16(r.data(), keylayout::kKeyWord.offset);
      if (k.keyCode != 0) keys.push_back(k);
    }
  }
  void TearDown() override {
    screen.reset();
    ui::destroyWindow(closer);
    ui::setFileDialogAnswerer(nullptr);
    platform::Profile::of(platform::ProfileScope::User).deleteSection(kSettingsSection);
    DemoProject::TearDown();
  }

  // While a key is pressed, every visible window that was not up before it
  // is a dialog of the key's: it is counted and cancelled.
  void CloseNewDialogs() {
    if (!pressing) return;
    for (HWND t : ui::topLevelWindows()) {
      if (!ui::isWindowVisible(t) || t == closer) continue;
      bool known = false;
      for (HWND k : before) known = known || k == t;
      if (known) continue;
      if (screen && t == screen->app->TenKeyPad()) continue;
      if (varnex::shell::CDptFrm* picker = varnex::shell::CDptFrm::Current(); picker && t == picker->handle()) continue;
      ++dialogs;
      dialogCaptions += "[" + ui::windowText(t) + "]";
      ui::endDialog(t, 2);
    }
  }

  void OpenScreen(State state) {
    screen.reset();
    screen = std::make_unique<varnex_test::RegisterScreen>(engine.get(), state == State::Refund ? kViewRefund
                                                                                                  : kViewRegister1);
    screen->app->ReceiptPrinter().m_bReceiptOn = 0;
    screen->app->m_fnOpenModeView = [this](int32_t, int32_t) {
      ++modes;
      return 1;
    };
    screen->frame->mapCommand(varnex::shell::ID_SALES_SLIP, [this](uint32_t) { ++slips; });
    sale().Settings().smpLink = "/opt/slips/slip";
  }
  CRegSale& sale() { return screen->view->Sale(); }

  // The state a key is pressed in, made again after each key.
  void Prepare(State state) {
    if (varnex::shell::CDptFrm* picker = varnex::shell::CDptFrm::Current()) picker->Close();
    if (screen->app->TenKeyPad()) {
      ui::destroyWindow(screen->app->TenKeyPad());
      screen->app->SetTenKeyPad(nullptr);
    }
    ui::processPendingMessages();
    if (sale().SaleOpen()) screen->panel(kKeyFunction, kFunctionCancelSale);
    ASSERT_FALSE(sale().SaleOpen()) << screen->view->PaneMessage();
    screen->app->ReceiptPrinter().m_bReceiptOn = 0;
    if (state == State::BetweenSales && sale().LineCount() == 0) {
      screen->type("300");
      screen->panel(kKeyDepartment, 2);
      screen->press(ui::kVkReturn);
      ASSERT_FALSE(sale().SaleOpen()) << screen->view->PaneMessage();
    }
    if (state == State::InSale || state == State::InSaleWithEntry) {
      screen->type("300");
      screen->panel(kKeyDepartment, 2);
      ASSERT_TRUE(sale().SaleOpen()) << screen->view->PaneMessage();
      ASSERT_EQ(sale().LineCount(), 1);
    }
    if (state == State::InSaleWithEntry) screen->type("5");
    before = ui::topLevelWindows();
  }

  Seen Look() {
    Seen s;
    s.open = sale().SaleOpen();
    s.lines = sale().LineCount();
    s.items = screen->view->PaneItems();
    s.amount = screen->view->PaneAmount();
    s.focused = screen->view->FocusedListNumber();
    s.receiptOn = screen->app->ReceiptPrinter().m_bReceiptOn;
    s.menu = screen->view->CurrentMenu();
    s.entry = sale().Entry();
    s.message = screen->view->PaneMessage();
    s.status = screen->view->StatusText();
    const uint8_t* c = sale().CurrentLine();
    s.current.assign(c, c + line::kSize);
    std::memset(s.current.data() + line::kKeyCode, 0, 2);
    s.boxes = boxes->count();
    s.modes = modes;
    s.slips = slips;
    s.dialogs = dialogs;
    s.beeps = ui::beepCount();
    s.pad = screen->app->TenKeyPad() && ui::isWindowVisible(screen->app->TenKeyPad());
    s.picker = varnex::shell::CDptFrm::Current() != nullptr;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder / "receipts", ec), end; !ec && it != end; it.increment(ec)) ++s.receipts;
    return s;
  }

  // The keys of the layout in the state, by keyboard and by touch; returns
  // what each did, one line a key, and fails on every dead one.
  void PressEveryKey(State state) {
    OpenScreen(state);
    for (const LayoutKey& k : keys) {
      for (bool touch : {false, true}) {
        if (touch ? k.position == 0 : k.word == 0) continue;
        Prepare(state);
        if (HasFatalFailure()) return;
        const Seen was = Look();
        const SaleState stateWas = sale().State();
        const auto linesWere = screen->lines();
        dialogCaptions.clear();
        pressing = true;
        if (touch) screen->panel(keyType(k.keyCode), keyNumber(k.keyCode));
        else screen->pressWord(k.word);
        ui::processPendingMessages();
        pressing = false;
        const Seen now = Look();
        const bool refused = now.boxes > was.boxes || (now.beeps > was.beeps && HasErrorLine(now.message));
        const bool ran = !now.SameWork(was) || (!refused && now.message != was.message);
        const bool beeped = now.beeps > was.beeps;
        std::ostringstream what;
        what << StateName(state) << ", " << (touch ? "touch" : "keyboard") << ": key " << keyType(k.keyCode) << ":"
             << keyNumber(k.keyCode) << " word 0x" << std::hex << k.word << std::dec << " position " << k.position;
        // Only the list keys answer with the beep alone: at the end of the
        // list, and ← and → always.
        const bool listKey = keyType(k.keyCode) == kKeyFunction && keyNumber(k.keyCode) >= kFunctionCursorUp &&
                             keyNumber(k.keyCode) <= kFunctionLastRow;
        // The bare F1 to F10 are the frame's mode keys while no sale is open:
        // the register screen itself leaves them alone.
        const uint16_t vk = k.word & 0xFF;
        const bool modeKey = !touch && !was.open && (k.word & ~0xFF) == keylayout::kVirtual &&
                             vk >= ui::kVkF1 && vk <= ui::kVkF1 + 9;
        if (modeKey) {
          EXPECT_TRUE(now.SameWork(was) && !beeped) << what.str() << ": a mode key did something on the screen";
          continue;
        }
        // 取消 clears what is keyed for the line being built; between sales
        // and before anything is keyed there is nothing to clear.
        const bool nothingToClear = k.keyCode == makeKeyCode(kKeyFunction, kFunctionCancelLine) && was.entry.empty();
        // A tender with nothing rung since the sale on the screen was paid
        // answers with the beep alone: the paid sale's change stays.
        const bool tenderOnPaidSale = keyType(k.keyCode) == kKeyTrans1 && !was.open && was.lines > 0;
        if (tenderOnPaidSale) {
          EXPECT_TRUE(beeped && now.SameWork(was) && now.message == was.message)
              << what.str() << ": the paid sale's change did not stay (message \"" << now.message << "\")";
          continue;
        }
        EXPECT_TRUE(ran || refused || (beeped && listKey) || nothingToClear)
            << what.str() << ": nothing happened (message \"" << now.message << "\", dialogs " << dialogCaptions
            << ")";
        // A key refused before its sale leaves none open.
        if (refused && !ran) {
          EXPECT_EQ(now.open, was.open) << what.str();
        }
        // A key refused with its error line leaves the sale as it was, and
        // takes what was keyed for it with it.
        if (beeped && now.message != was.message && HasErrorLine(now.message) && now.open) {
          SaleState stateNow = sale().State();
          stateNow.message = stateWas.message;
          EXPECT_EQ(stateNow.entry, "") << what.str() << ": the refused key left its entry";
          stateNow.entry = stateWas.entry;
          EXPECT_TRUE(stateNow == stateWas) << what.str() << ": the refused key changed the sale's state";
          EXPECT_EQ(screen->lines(), linesWere) << what.str() << ": the refused key changed the sale's lines";
        }
        // Between sales, once the clerk has closed what the key opened
        // without choosing anything in it (the picker by F10, the pad), no
        // sale stands open that holds nothing: the list shows no row of a
        // sale the clerk never began.
        if (!was.open) {
          if (varnex::shell::CDptFrm* picker = varnex::shell::CDptFrm::Current()) picker->Close();
          ui::processPendingMessages();
          if (sale().SaleOpen() && sale().LineCount() == 0) {
            std::string row;
            HWND list = screen->view->ListControl();
            for (int32_t c = 0; c < 4; ++c) row += "[" + ui::reportCell(list, 0, c) + "]";
            const SaleState& open = sale().State();
            EXPECT_FALSE(open.words == SaleState::Words{} && open.entry.empty() && !open.taxFree && !open.taxReduced)
                << what.str() << ": a sale stands open with nothing in it, its row " << row << ", status \""
                << screen->view->StatusText() << "\"";
          }
        }
      }
    }
  }

  std::unique_ptr<varnex_test::RegisterScreen> screen;
  std::vector<LayoutKey> keys;
  std::vector<HWND> before;
  HWND closer = nullptr;
  bool pressing = false;
  size_t modes = 0, slips = 0, dialogs = 0;
  std::string dialogCaptions;
};

TEST_F(LayoutKeysTest, EveryKeyAnswersBetweenSales) {
  ASSERT_GT(keys.size(), 20u);
  PressEveryKey(State::BetweenSales);
}

TEST_F(LayoutKeysTest, EveryKeyAnswersInASale) {
  PressEveryKey(State::InSale);
  PressEveryKey(State::InSaleWithEntry);
}

TEST_F(LayoutKeysTest, EveryKeyAnswersInRefund) { PressEveryKey(State::Refund); }

}  // namespace
