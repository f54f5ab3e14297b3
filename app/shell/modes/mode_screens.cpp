#include "app/shell/modes/mode_screens.h"

#include <cassert>
#include <optional>
#include <string>

#include "app/register/engine/engine_settings.h"
#include "app/register/engine/reg_com.h"
#include "app/register/view/reg_view.h"
#include "app/register/view/sale_readings.h"
#include "app/shell/app/reg_app.h"
#include "app/shell/frames/child_frame.h"
#include "app/shell/frames/main_frame.h"
#include "app/shell/modes/accelerators.h"
#include "app/shell/modes/mode_table.h"
#include "app/shell/signon/manager_dialogs.h"
#include "platform/base/message_box.h"
#include "platform/ui/window.h"
#include "zemta/errors.h"

namespace varnex::shell {

namespace ui = platform::ui;

int32_t CModeScreens::AcceleratorsOf(int32_t mode) const {
  const int32_t a = ModeInfoOf(mode).accelerators;
  if (a >= 0) return a;
  const int32_t id = LayoutTableId(-a - 1);
  // Before the layout tables exist the menu modes keep the mode keys.
  return ui::findAcceleratorTable(id) ? id : 122;
}

HWND CModeScreens::Owner() const { return m_app.m_pMainFrame ? m_app.m_pMainFrame->GetSafeHwnd() : nullptr; }

// How many of the main frame's child frames show the mode: a mode has at
// most one frame, which FindModeFrame finds and the openers reuse.
int32_t CModeScreens::FramesOfMode(int32_t mode) const {
  int32_t count = 0;
  if (m_app.m_pMainFrame)
    for (ui::ChildFrame* child : m_app.m_pMainFrame->Frame().childFrames())
      if (auto* frame = dynamic_cast<CChildFrame*>(child); frame && frame->ViewMode() == mode) ++count;
  return count;
}

CChildFrame* CModeScreens::FindModeFrame(int32_t mode, int32_t* isActive) {
  if (isActive) *isActive = 1;
  if (!m_app.m_pMainFrame) return nullptr;
  assert(FramesOfMode(mode) <= 1);
  bool first = true;
  for (ui::ChildFrame* child : m_app.m_pMainFrame->Frame().childFrames()) {
    auto* frame = dynamic_cast<CChildFrame*>(child);
    if (!frame) return nullptr;
    if (!first && isActive) *isActive = 0;
    if (frame->ViewMode() == mode) {
      if (isActive && !frame->isActive()) *isActive = 0;
      return frame;
    }
    first = false;
  }
  return nullptr;
}

int32_t CModeScreens::SaleOpenMode() const {
  if (!m_app.m_pMainFrame) return 0;
  for (ui::ChildFrame* child : m_app.m_pMainFrame->Frame().childFrames())
    if (auto* frame = dynamic_cast<CChildFrame*>(child);
        frame && frame->RegView() && IsSaleMode(frame->ViewMode()) && frame->RegView()->Sale().SaleOpen())
      return frame->ViewMode();
  return 0;
}

int32_t CModeScreens::OpenModeView(int32_t mode, int32_t bNoCheck) {
  reg::CRegCom* engine = m_app.m_pRegCom;
  if (!m_app.m_bStartupOpening && !(engine && m_app.m_bManagerSelected)) return 0;
  if (!m_app.m_pMainFrame) return 0;
  // The settlement waits for every open sale, whichever registration screen
  // holds it: a sale rung before the settlement and paid after it would be
  // missing from it. Its menu and its readings say so and stay shut.
  if (!bNoCheck && (mode == reg::kViewZMenu || (mode >= 39 && mode <= 46)))
    if (const int32_t saleMode = SaleOpenMode()) {
      ui::messageBox(Owner(), reg::SettlementWaitsForSale(saleMode), "", platform::kMbIconWarning);
      return 0;
    }
  const ModeInfo info = ModeInfoOf(mode);
  // The engine shows its own refusal (and asks before a settlement).
  if (!bNoCheck && info.right && (!engine || !engine->Preferences().CheckPermission(info.right, 0))) return 0;
  if (m_app.TenKeyPad()) {
    if (ui::isWindow(m_app.TenKeyPad())) ui::destroyWindow(m_app.TenKeyPad());
    m_app.SetTenKeyPad(nullptr);
  }
  int32_t active = 0;
  CChildFrame* open = FindModeFrame(mode, &active);
  // An X reading shows the totals of the moment it was made: asked for
  // again it is made again, so that it never shows figures a settlement or
  // later sales have overtaken. A cash count being entered is kept, and so
  // is the frame the main frame only brings back (bNoCheck).
  std::optional<ui::Date> keptDate;  // the journal's chosen day goes on
  if (open && !bNoCheck && IsXReadingMode(mode) && !open->CashCountOpen()) {
    if (mode == 38) keptDate = open->FrameDate();
    if (!open->close()) return 0;
    open = nullptr;
  }
  if (CChildFrame* frame = open) {
    if (active) {
      if (ui::View* view = frame->activeView()) view->setFocus();
    } else {
      frame->activate();
    }
    return 1;
  }
  assert(FramesOfMode(mode) == 0);
  auto* frame = new CChildFrame(*this, mode, ModeName(mode, m_app.ReserveFile()));
  if (keptDate) frame->SetFrameDate(*keptDate);
  const int32_t resumedBefore = m_nResumedHere;
  m_nResumedHere = 0;
  const bool made = frame->setHandles(info.menu, AcceleratorsOf(mode)) && frame->CreateModeView();
  const int32_t resumed = m_nResumedHere;
  m_nResumedHere = resumedBefore;
  if (!made) {
    frame->close();
    return 0;
  }
  frame->showMaximized();
  frame->activate();
  // The new frame's scan handed an interrupted sale to the frame of the
  // sale's own mode: that sale is what the clerk goes on with, in front.
  if (resumed != 0 && resumed != mode)
    if (CChildFrame* sale = FindModeFrame(resumed, nullptr)) sale->activate();
  return 1;
}

void CModeScreens::NoteResumedSale(int32_t mode) {
  // The application's mode follows the sale: the first
  // sign-on opens no other registration screen in front of it, and start-up
  // ends with its frame in front.
  m_app.m_nResumedMode = mode;
  m_app.m_nLastShownMode = mode;
  m_nResumedHere = mode;
}

bool CModeScreens::ResumeSaleInMode(int32_t mode, FileDBHandle file) {
  if (m_hResumeFile || !file) return false;
  // The registration modes' frames open for anyone (their keys ask for the
  // rights); a sale handed over is asked for them now, so that a manager who
  // may not use its mode is told and the sale stays on disk for one who may.
  // While the program starts nobody is signed on yet: the first key asks.
  reg::CRegCom* engine = m_app.m_pRegCom;
  const uint32_t code = mode == reg::kViewRefund      ? reg::kModeRefund
                        : mode == reg::kViewRegister2 ? reg::kModeRegister2
                                                      : reg::kModeRegister1;
  if (!m_app.m_bStartupOpening && (!engine || !engine->Preferences().CheckPermission(code, 0))) {
    FileDBCloseEx(file);
    FileDBDelete(file);
    return false;
  }
  m_nResumeMode = mode;
  m_hResumeFile = file;
  OpenModeView(mode, 1);
  // A frame of the mode made now has taken it; one that was open already
  // takes it when it holds no sale of its own.
  FileDBHandle left = TakePendingResume(mode);
  if (!left) {
    NoteResumedSale(mode);
    return true;
  }
  CChildFrame* frame = FindModeFrame(mode, nullptr);
  if (frame && frame->RegView() && !frame->RegView()->Sale().SaleOpen()) {
    if (frame->RegView()->TakeOverSale(left) == 0) return false;
    NoteResumedSale(mode);
    return true;
  }
  FileDBCloseEx(left);
  FileDBDelete(left);
  return false;
}

FileDBHandle CModeScreens::TakePendingResume(int32_t mode) {
  if (!m_hResumeFile || m_nResumeMode != mode) return 0;
  FileDBHandle file = m_hResumeFile;
  m_hResumeFile = 0;
  m_nResumeMode = 0;
  return file;
}

void CModeScreens::OpenProgramView(int32_t resource) {
  reg::CRegCom* engine = m_app.m_pRegCom;
  if (!engine || !m_app.m_bManagerSelected) return;
  if (!engine->IsOpen()) {
    engine->ReportError("CRegCom", 0x200000FFu);
    return;
  }
  if (reg::getU16(engine->Preferences().Manager(), reg::clerk::kForbiddenModes) & reg::kForbidProgram) {
    ui::messageBox(Owner(), "現在の責任者には、設定に関する権限がありません\nシステム管理者にご相談下さい", "",
                   platform::kMbIconWarning);
    return;
  }
  int32_t active = 0;
  if (CChildFrame* frame = FindModeFrame(resource, &active)) {
    if (!active) frame->activate();
    return;
  }
  if (!m_app.m_pMainFrame) return;
  assert(FramesOfMode(resource) == 0);
  auto* frame = new CChildFrame(*this, resource, ModeName(resource, m_app.ReserveFile()));
  // A table cut inside a record while the register runs keeps its view
  // shut, and the library would tell that as a damaged disk, naming no file:
  // the view is opened with the library quiet, and when a lost table is what
  // kept it shut, the loss is named in the one box of the refusal. Any other
  // failure is left for the library to tell, as it finds it again.
  bool opened = frame->setHandles(124, 124);
  std::string lost;
  if (opened) {
    ZemtaQuietMessages(1);
    opened = frame->OpenLibraryView(engine->Project());
    ZemtaQuietMessages(0);
    if (!opened) lost = engine->TableLostText();
    if (!opened && lost.empty()) opened = frame->OpenLibraryView(engine->Project());
  }
  if (!opened) {
    ui::messageBox(Owner(), (lost.empty() ? "" : lost + "\n") + "リソースのオープンに失敗しました", "",
                   platform::kMbIconWarning);
    frame->close();
    return;
  }
  frame->showMaximized();
  frame->activate();
}

bool CModeScreens::BuildAccelerators() {
  if (!BuildLayoutTables(m_app.m_pRegCom)) return false;
  if (!m_app.m_pMainFrame) return true;
  // Open menu frames take the new tables; the OFF frame keeps its own.
  for (ui::ChildFrame* child : m_app.m_pMainFrame->Frame().childFrames()) {
    auto* frame = dynamic_cast<CChildFrame*>(child);
    if (!frame) break;
    const int32_t mode = frame->ViewMode();
    if (mode == 4 || mode == 9 || mode == 10) frame->setHandles(122, AcceleratorsOf(mode));
  }
  return true;
}

std::shared_ptr<CModeScreens> InstallModeScreens(CREGApp& app) {
  auto screens = std::make_shared<CModeScreens>(app);
  app.m_fnOpenModeView = [screens](int32_t mode, int32_t flag) { return screens->OpenModeView(mode, flag); };
  app.m_fnBuildAccelerators = [screens]() { return screens->BuildAccelerators(); };
  app.m_fnCreateAccountDialog = [&app](HWND owner) { return CAccountDlg::Create(app, owner); };
  app.m_fnMakeClerkCode = [&app](HWND owner) { CMakeCasCodeDlg(app).DoModal(owner); };
  return screens;
}

}  // namespace varnex::shell
