/*
 * The customer-facing window on the second monitor: CCdFrm is a frameless, topmost frame that owns
 * a CCdView child filling its client area. The view repaints on WM_CD_UPDATE. A nonzero lParam
 * shows the sale's two text lines in boxes over the "CD0" picture. Zero returns to idle, where
 * pictures from the app's sorted list cycle on timer kTimerCdPicture, each staying up for its
 * record's display time. Destroying the frame saves a hand-moved rect to the user profile, clears
 * the app's pointer and deletes the frame. Each paint records what it drew in painted_, so the
 * accessible parts report the same two lines.
 */
#include "app/shell/display/cd_view.h"

#include <cstring>

#include "app/register/print/receipt_printer.h"
#include "app/register/view/panel_picture.h"
#include "app/shell/app/reg_app.h"
#include "app/shell/display/sorted_record_list.h"
#include "app/shell/frames/main_frame.h"
#include "lib/core/little_endian.h"
#include "platform/base/cp932.h"
#include "platform/base/message_box.h"
#include "platform/base/path.h"
#include "platform/base/profile.h"
#include "platform/ui/accessible.h"
#include "platform/ui/desktop.h"
#include "platform/ui/draw.h"
#include "platform/ui/paint.h"

namespace varnex::shell {

namespace ui = platform::ui;

namespace {

const char kNoSecondDisplay[] = "複数のディスプレイが見つかりませんでした\nサブディスプレイウインドウは使用できません";
const char kDisplayFont[] = "ＭＳ ゴシック";
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000;

// Equal only when all four edges match; OnDestroy uses it to tell a moved window from one still on
// the chosen monitor rect.
bool sameRect(const ui::Rect& a, const ui::Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

// The first line ends where platform::cp932::fitLength puts the cut for 20. All the rest goes on
// the second line without any limit, so a long text runs past the end there.
void SplitDisplayLines(const std::string& text, std::string* first, std::string* second) {
  const size_t cut = platform::cp932::fitLength(text, 20);
  *first = text.substr(0, cut);
  *second = text.substr(cut);
}

// ---- CCdFrm ------------------------------------------------------------------------

CCdFrm::CCdFrm(CREGApp* app) : app_(app) {}

CCdFrm::~CCdFrm() = default;

// The frame is made hidden and is shown only once its view exists, so a failed view never shows an
// empty frame.
bool CCdFrm::Create(const ui::Rect& rect) {
  ui::WindowOptions window;
  window.className = "CCdFrm";
  window.rect = rect;
  window.visible = false;
  // No caption, no sizing border, above the register's own windows, and the
  // clerk's keys stay with the register.
  window.frameless = true;
  window.topmost = true;
  // The procedure captures this, so the object must live as long as the window; OnDestroy is what
  // deletes it.
  hwnd_ = ui::createWindow(window, [this](HWND h, uint32_t m, WPARAM w, LPARAM l) { return WindowProc(h, m, w, l); });
  if (!hwnd_) return false;
  view_ = std::make_unique<CCdView>(app_);
  // The view is placed at the client origin with the frame's size, filling it.
  if (!view_->Create(hwnd_, {0, 0, rect.width(), rect.height()})) {
    view_.reset();
    // Destroying runs OnDestroy, which would delete this object; the caller
    // deletes it on a false answer instead.
    ui::setWindowProc(hwnd_, ui::defaultWindowProc);
    ui::destroyWindow(hwnd_);
    hwnd_ = nullptr;
    return false;
  }
  ui::showWindow(hwnd_, true);
  return true;
}

LRESULT CCdFrm::WindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case ui::kWmSize:
      // Keeps the view covering the whole client area after every resize.
      if (view_) ui::moveWindow(view_->GetSafeHwnd(), ui::clientRect(hwnd));
      return 0;
    case ui::kWmDestroy:
      OnDestroy();
      return 0;  // this object is gone
    default:
      return ui::defaultWindowProc(hwnd, message, wParam, lParam);
  }
}

void CCdFrm::OnDestroy() {
  CREGApp* app = app_;
  // Read while hwnd_ still names the window, since this runs during its destruction.
  const ui::Rect rect = ui::windowRect(hwnd_);
  // Cleared only when the app still points here, so a frame opened later is not forgotten.
  if (app->m_pCdFrm == this) app->m_pCdFrm = nullptr;
  if (m_hOwner && ui::isWindow(m_hOwner)) ui::setFocus(m_hOwner);
  // A zero flag means OnPaint found the second monitor gone. CloseCustomerDisplay sets the flag to
  // 1 around its destroy, so a shutdown goes to the other branch instead.
  if (!app->m_Display.secondDisplay) {
    platform::MessageBoxRequest request;
    request.owner = m_hOwner;
    request.text = kNoSecondDisplay;
    request.style = platform::kMbIconWarning;
    platform::showMessageBox(request);
  } else if (!sameRect(rect, app->m_rcCdMonitor)) {
    // A window the shop placed by hand opens there again next time.
    auto& profile = platform::Profile::of(platform::ProfileScope::User);
    profile.setInt(reg::kSettingsSection, "Cd LeftPt", rect.left);
    profile.setInt(reg::kSettingsSection, "Cd TopPt", rect.top);
    profile.setInt(reg::kSettingsSection, "Cd RightPt", rect.right);
    profile.setInt(reg::kSettingsSection, "Cd BottomPt", rect.bottom);
  }
  // Last step: nothing touches members after this, and WindowProc returns 0 without using the
  // object.
  delete this;
}

// ---- CCdView -----------------------------------------------------------------------

CCdView::CCdView(CREGApp* app) : app_(app) {}

// Stops the timer and drops the paint handler, so no callback reaches this view while its window
// still exists.
CCdView::~CCdView() {
  if (hwnd_ && ui::isWindow(hwnd_)) {
    ui::killTimer(hwnd_, kTimerCdPicture);
    ui::setPaintHandler(hwnd_, {});
  }
}

bool CCdView::Create(HWND parent, const ui::Rect& rect) {
  ui::WindowOptions window;
  window.className = "CCdView";
  window.parent = parent;
  window.rect = rect;
  hwnd_ = ui::createWindow(window, [this](HWND h, uint32_t m, WPARAM w, LPARAM l) { return WindowProc(h, m, w, l); });
  if (!hwnd_) return false;
  // The customer types nothing here: no input method.
  ui::setImeState(hwnd_, ui::ImeState{});
  ui::setPaintHandler(hwnd_, [this](HWND h, ui::DrawContext& dc) { OnPaint(h, dc); });
  // The two lines for screen readers, as the last paint drew them.
  ui::setAccessibleParts(hwnd_, [this] {
    std::vector<ui::AccessiblePart> parts;
    // Empty until a paint has drawn both lines; every paint resets painted_ first.
    if (painted_.texts.size() != 2) return parts;
    const int32_t width = ui::clientRect(hwnd_).width(), bottom = ui::clientRect(hwnd_).bottom;
    // Same geometry as OnPaint, and the two must change together. Width 416 gives n = 20, h = 40,
    // and a text band starting 104 above the bottom.
    const int32_t h = 2 * ((width - 16) / 20), top = bottom - (2 * h + 24);
    parts.push_back({ui::AccessiblePart::Role::Text, "上段", painted_.texts[0], {4, top, width - 4, top + h + 8}, {}});
    parts.push_back({ui::AccessiblePart::Role::Text, "下段", painted_.texts[1],
                     {4, top + h + 12, width - 4, top + 2 * h + 20}, {}});
    return parts;
  });
  return true;
}

LRESULT CCdView::WindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CD_UPDATE:
      return OnCdUpdate(wParam, lParam);
    case ui::kWmTimer:
      OnTimer(static_cast<uint32_t>(wParam));
      return 0;
    case ui::kWmDestroy:
      // The accessible callback captures this, so it is removed before the window goes.
      ui::setAccessibleParts(hwnd, nullptr);
      ui::killTimer(hwnd, kTimerCdPicture);
      return 0;
    default:
      return ui::defaultWindowProc(hwnd, message, wParam, lParam);
  }
}

LRESULT CCdView::OnCdUpdate(WPARAM, LPARAM lParam) {
  // Nothing is done without a second display, and the answer is then 0 rather than 1.
  if (!app_->m_Display.secondDisplay) return 0;
  // An lParam equal to the main frame's pointer is answered 1 and changes nothing.
  if (app_->m_pMainFrame && lParam == reinterpret_cast<LPARAM>(app_->m_pMainFrame)) return 1;
  if (lParam) {
    // The sale lines themselves are read from the app's m_strCdText when painting.
    m_bSaleShown = 1;
    ui::invalidateWindow(hwnd_);
    return 1;
  }
  // Back to idle. The last sale's lines are always painted over: they must
  // not stay up for the next customer, whatever the idle message and option.
  m_bSaleShown = 0;
  ui::invalidateWindow(hwnd_);
  SortedRecordList* pictures = app_->m_pCdPictures.get();
  if (pictures && pictures->Count() > 0) {
    // The list may have been rebuilt shorter, so an index past its end starts again at 0.
    if (m_nPictureIndex >= pictures->Count()) m_nPictureIndex = 0;
    StartPictureTimer();
  }
  return 1;
}

// Starts timer 106 with the display time of the picture shown, when there
// is more than one to cycle through.
bool CCdView::StartPictureTimer() {
  SortedRecordList* pictures = app_->m_pCdPictures.get();
  uint8_t record[kCdPictureRecordSize];
  // False without a list or when the index is out of range.
  if (!pictures || !pictures->Read(m_nPictureIndex, record)) return false;
  // A single picture stays up with no timer.
  if (pictures->Count() <= 1) return true;
  const int32_t time = zemta::get_i32le(record + 4);
  // A zero or negative time becomes 1 ms rather than a timer that never fires.
  ui::setTimer(hwnd_, kTimerCdPicture, static_cast<uint32_t>(time > 0 ? time : 1));
  return true;
}

void CCdView::OnTimer(uint32_t id) {
  if (id != kTimerCdPicture) return;
  // One-shot: each picture restarts the timer with its own time.
  ui::killTimer(hwnd_, kTimerCdPicture);
  SortedRecordList* pictures = app_->m_pCdPictures.get();
  // If the display flag or the list is gone, cycling stops until the next idle update.
  if (!app_->m_Display.secondDisplay || !pictures) return;
  const int32_t count = pictures->Count();
  if (count == 0) return;
  // Wraps around: with 3 pictures, index 2 goes to 0.
  m_nPictureIndex = m_nPictureIndex + 1 >= count ? 0 : m_nPictureIndex + 1;
  ui::invalidateWindow(hwnd_);
  StartPictureTimer();
}

void CCdView::OnPaint(HWND hwnd, ui::DrawContext& dc) {
  // Cleared first, so an early return leaves the accessible parts empty.
  painted_ = Painted{};
  if (!app_->m_Display.secondDisplay || !app_->m_pCdFrm) return;
  if (ui::screens().size() < 2) {
    // The second monitor is gone: the window closes and says why.
    app_->m_Display.secondDisplay = 0;
    ui::postMessage(app_->m_pCdFrm->GetSafeHwnd(), ui::kWmClose, 0, 0);
    return;
  }
  const ui::Rect client = ui::clientRect(hwnd);
  const int32_t width = client.width();
  // h is twice n, where n = (width - 16) / 20. Width 816 gives n = 40 and h = 80: two bands 88
  // high, 4 apart, ending 4 above the bottom, 184 in all.
  const int32_t n = (width - 16) / 20, h = 2 * n;
  const int32_t top = client.bottom - (2 * h + 24);
  const ui::Rect first{4, top, width - 4, top + h + 8};
  const ui::Rect second{4, top + h + 12, width - 4, top + 2 * h + 20};
  const bool idle = !m_bSaleShown;
  // Text boxes appear during a sale, and at idle only when idleOption is 0; otherwise the picture
  // fills the window.
  const bool boxes = !idle || app_->m_Display.idleOption == 0;

  dc.fillRect(client, kWhite);
  // The picture: while idle the one at the picture index, else "CD0".
  std::string name = "CD0";
  uint8_t record[kCdPictureRecordSize];
  // A failed read falls back to "CD0", even at idle.
  if (idle && app_->m_pCdPictures && app_->m_pCdPictures->Read(m_nPictureIndex, record)) {
    // Forces a terminator, so a title filling all 256 bytes still ends.
    record[kCdPictureRecordSize - 1] = 0;
    name = reinterpret_cast<const char*>(record + 8);
  }
  const std::string file = platform::mapPath(app_->Settings().picturePath + name + ".jpg");
  ui::Image picture;
  // When loading fails the window stays white and painted_.picture stays empty.
  if (reg::LoadPanelPicture(picture, file, app_->MainWindow())) {
    // The text band stays clear of the picture.
    if (boxes) dc.setClip({0, 0, width, first.top - 4});
    dc.drawImage(client, picture);
    dc.clearClip();
    painted_.picture = name;
  }
  if (!boxes) return;

  std::string line1, line2;
  SplitDisplayLines(idle ? app_->m_strMsgCD : app_->m_strCdText, &line1, &line2);
  dc.setPen(kBlack);
  dc.setBrush(kWhite);
  if (idle) {
    // At idle one box surrounds both bands; during a sale each band gets its own box.
    dc.rectangle({first.left, first.top, second.right, second.bottom});
  } else {
    dc.rectangle(first);
    dc.rectangle(second);
  }
  dc.setFont(kDisplayFont, h, 400);
  dc.setTextColour(kBlack);
  // Idle text is left-aligned and sale text right-aligned, both centred vertically on one line.
  const uint32_t align = (idle ? ui::kTextLeft : ui::kTextRight) | ui::kTextVerticalCentre | ui::kTextSingleLine;
  dc.drawText({8, first.top, width - 8, first.bottom}, line1, align);
  dc.drawText({8, second.top, width - 8, second.bottom}, line2, align);
  // Kept for the accessible parts, which read them from here.
  painted_.texts = {line1, line2};
}

}  // namespace varnex::shell
