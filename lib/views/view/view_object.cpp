// Creating and destroying record views, the ways a view is hosted (in the
// caller's window, as an MDI child, as a top-level frame with its menu), the
// host window procedure and the small exports on the view object.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "lib/core/library_locks.h"
#include "lib/core/report.h"
#include "lib/resources/zemta_resources.h"
#include "lib/views/view/view_object.h"
#include "lib/views/view/view_bind.h"
#include "lib/views/view/view_registry.h"
#include "lib/views/edit/edit_object.h"
#include "platform/base/message_box.h"
#include "platform/ui/accessible.h"
#include "platform/ui/dialog.h"
#include "platform/ui/paint.h"
#include "platform/ui/resources.h"
#include "zemta/errors.h"

namespace zemta::views {
namespace ui = platform::ui;

namespace {

// The top-level frame's close runs here after the frame agreed, once the
// close event is over: the frame window cannot go from inside its own close.
constexpr uint32_t kDeferredDelete = ui::kWmUser + 0x7A0;

// The view window: every handler runs the view window procedure.
class ViewWindow : public ui::View {
 public:
  // The draw context goes unused: the view procedure gets an erase-background message and then a
  // paint message, so it clears before it draws.
  void onPaint(ui::DrawContext&) override {
    pass(ui::kWmEraseBkgnd, 0, 0);
    pass(ui::kWmPaint, 0, 0);
  }
  void onSize(int32_t width, int32_t height) override {
    // The size goes out as a size message with wParam 0, width in the low word and height in the
    // high word; for example, 640 by 480 packs to 0x01E00280.
    pass(ui::kWmSize, 0, static_cast<LPARAM>((width & 0xFFFF) | ((height & 0xFFFF) << 16)));
  }
  bool onKeyDown(uint32_t key, LPARAM flags) override { return pass(ui::kWmKeyDown, key, flags) != 0; }
  bool onKeyUp(uint32_t key, LPARAM flags) override { return pass(ui::kWmKeyUp, key, flags) != 0; }
  // A character is passed with a repeat count of 1 in lParam.
  bool onChar(uint8_t c) override { return pass(ui::kWmChar, c, 1) != 0; }
  bool onMouse(uint32_t message, int32_t x, int32_t y, uint32_t keys) override {
    // The key state goes in wParam and the coordinates are packed to 16 bits each, so x = -1
    // arrives as 0xFFFF; the event counts as handled whatever the procedure returns.
    pass(message, keys, static_cast<LPARAM>((x & 0xFFFF) | ((y & 0xFFFF) << 16)));
    return true;
  }
  void onSetFocus() override { pass(ui::kWmSetFocus, 0, 0); }
  void onKillFocus() override { pass(ui::kWmKillFocus, 0, 0); }
  LRESULT onMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override {
    return pass(message, wParam, lParam);
  }

 private:
  // Every handler funnels into viewWndProc with this window's handle, so the view is always found
  // through viewOfWindow.
  LRESULT pass(uint32_t message, WPARAM wParam, LPARAM lParam) {
    return viewWndProc(handle(), message, wParam, lParam);
  }
};

// Scroll offsets kept while the host is minimised, brought back on restore.
void hostSized(ViewObject& v, WPARAM how) {
  // A size type of 1 is taken as minimise: the offsets are saved and no layout runs.
  if (how == 1) {  // minimised
    v.savedScrollX = v.scrollX;
    v.savedScrollY = v.scrollY;
    return;
  }
  // On any other size type, a nonzero saved X restores both offsets. Otherwise a nonzero saved Y
  // restores Y alone with X at 0; for example, saved (0, 5) gives scroll (0, 5). With nothing
  // saved, the offsets stay as they are.
  if (v.savedScrollX != 0) {
    v.scrollX = v.savedScrollX;
    v.scrollY = v.savedScrollY;
    v.savedScrollX = v.savedScrollY = 0;
  } else if (v.savedScrollY != v.savedScrollX) {
    v.scrollX = 0;
    v.scrollY = v.savedScrollY;
    v.savedScrollX = v.savedScrollY = 0;
  }
  // Layout and repaint follow every size change that is not a minimise, even when nothing was
  // restored.
  layoutView(v);
  ui::invalidateWindow(v.window);
}

// The commands a host runs for its view: 1 when handled and it succeeded, 0
// when it failed, -1 when the command is not the host's.
int32_t hostCommand(ViewObject& v, uint32_t command) {
  // Without a project, record stepping and saving fail with 0; every other command still falls
  // through to -1.
  if (!v.project && (command == kCmdNextRecord || command == kCmdPrevRecord || command == kCmdSave)) return 0;
  switch (command) {
    case kCmdNextRecord:
      // Any non-negative result from the step counts as success.
      return viewRecordStep(v, kBarNext) >= 0 ? 1 : 0;
    case kCmdPrevRecord:
      return viewRecordStep(v, kBarPrev) >= 0 ? 1 : 0;
    case kCmdSave:
      return viewFileSave(v, 1) >= 0 ? 1 : 0;
    default:
      return -1;
  }
}

// An MDI child frame hosting one view.
class ViewChildFrame : public ui::ChildFrame {
 public:
  ViewChildFrame(ui::Frame& frame, const std::string& title) : ChildFrame(frame, title, kChildClass) {}
  // The frame is going: the view goes with it, and leaves the frame alone.
  ~ViewChildFrame() override {
    // A view already being destroyed closes this frame itself. Otherwise the host link is cleared
    // before ViewDelete, so destroyView does not try to close this frame a second time.
    ViewObject* v = viewOfHandle(view);
    if (!v || v->destroying) return;
    v->hostIsChildFrame = false;
    v->host = nullptr;
    ViewDelete(view);
  }
  // The value 0 means no view is attached; destroyView and destroyHost set it before they close
  // the frame.
  ViewHandle view = 0;

  // Close goes through the frame's own close path and Find is forwarded as a command to the view
  // window. For the remaining commands, both "failed" (0) and "not the host's" (-1) give false.
  bool handleCommand(uint32_t command) override {
    ViewObject* v = viewOfHandle(view);
    if (!v) return false;
    if (command == kCmdClose) return close();
    if (command == kCmdFind) return ui::sendMessage(v->window, ui::kWmCommand, command, 0) != 0;
    return hostCommand(*v, command) > 0;
  }
  bool handlesCommand(uint32_t command) const override {
    return command == kCmdNextRecord || command == kCmdPrevRecord || command == kCmdSave || command == kCmdClose;
  }

 protected:
  // The frame may close when the view is gone or going; otherwise it closes only when
  // viewCloseQuery returns 0.
  bool onClose() override {
    ViewObject* v = viewOfHandle(view);
    if (!v || v->destroying) return true;
    return viewCloseQuery(*v) == 0;
  }
  // On activation, focus moves from the frame to the view window.
  void onActivate(bool active) override {
    ViewObject* v = viewOfHandle(view);
    if (active && v && v->window) ui::setFocus(v->window);
  }
};

// The procedure around a host's own: size, focus, close and commands.
LRESULT hostProc(const ui::WindowProc& base, ViewHandle handle, HWND window, uint32_t message, WPARAM wParam,
                 LPARAM lParam) {
  ViewObject* v = viewOfHandle(handle);
  // Messages are passed straight to the previous procedure when the view is gone or being
  // destroyed, or when the view's host is another window. With no previous procedure, the result
  // is 0.
  if (!v || v->destroying || v->host != window) return base ? base(window, message, wParam, lParam) : 0;
  switch (message) {
    case ui::kWmSize:
      // The previous procedure sizes the host first, and only then are the view's scroll offsets
      // handled.
      if (base) base(window, message, wParam, lParam);
      hostSized(*v, wParam);
      return 0;
    case ui::kWmSetFocus:
      ui::setFocus(v->window);
      return 0;
    // This message is posted by the close branch below, so the deletion runs after the close
    // message has returned.
    case kDeferredDelete:
      ViewDelete(handle);
      return 0;
    case ui::kWmClose:
      // A child frame closes through its own onClose, which asks the view.
      if (v->hostIsChildFrame) return base ? base(window, message, wParam, lParam) : 0;
      // A nonzero refusal from the close query is returned unchanged; on agreement, the host is
      // hidden at once and deleted later.
      if (LRESULT refused = viewCloseQuery(*v); refused != 0) return refused;
      ui::showWindow(window, false);
      ui::postMessage(window, kDeferredDelete, 0, 0);
      return 0;
    default:
      return base ? base(window, message, wParam, lParam) : 0;
  }
}

void wrapHost(HWND host, ViewHandle handle) {
  // The shared pointer is captured before setWindowProc returns the previous procedure and is
  // filled in after, so the lambda reads it at call time; an empty value makes hostProc answer 0.
  auto base = std::make_shared<ui::WindowProc>();
  *base = ui::setWindowProc(host, [base, handle](HWND w, uint32_t m, WPARAM wp, LPARAM lp) {
    return hostProc(*base, handle, w, m, wp, lp);
  });
}

// Collects the control ids of the parent's children and returns the lowest id from
// kFirstViewChildId upward that no child uses.
int32_t firstFreeChildId(HWND parent) {
  std::set<int32_t> used;
  for (HWND child : ui::childWindows(parent)) used.insert(ui::controlId(child));
  int32_t id = kFirstViewChildId;
  while (used.count(id)) ++id;
  return id;
}

// The store's calls of zemta/view.h reach the views from the first view on.
void bindStoreCalls() {
  static std::once_flag once;
  // call_once binds the backend a single time, even when views are created from several threads.
  std::call_once(once, [] {
    ViewBackend backend;
    backend.destroy = [](ZemtaView view) { return destroyView(view); };
    // Clearing the project first makes destroyView skip removing each item's buffer slot from the
    // project.
    backend.destroyWithProject = [](ZemtaView view) {
      if (ViewObject* v = checkView(view)) v->project = 0;
      return destroyView(view);
    };
    backend.deleteItem = [](ZemtaView view, int32_t item, int32_t drop) -> int32_t {
      ViewObject* v = checkView(view);
      if (!v) return 0;
      // An item index that is negative or not below the item count is reported as a bad parameter
      // and gives 0.
      if (item < 0 || static_cast<size_t>(item) >= v->items.size()) {
        ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
        return 0;
      }
      return deleteItem(*v, item, drop);
    };
    backend.projRefresh = [](ZemtaView view) -> int32_t {
      ViewObject* v = checkView(view);
      // An unknown view gives -1.
      return v ? viewRefreshChanged(*v) : -1;
    };
    // The calls that follow a bound table (record counts, list rows) come
    // with the binding of views to tables.
    bindBackend(backend);
  });
}

// Frees a top-level frame if there is one. Otherwise it closes the MDI child after setting its
// view to 0, so the child's destructor does not delete a view through that handle.
void destroyHost(std::unique_ptr<ui::Frame>& frame, ViewChildFrame* child) {
  frame.reset();
  if (child) {
    child->view = 0;
    child->close();
  }
}

}  // namespace

LRESULT viewWndProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  ViewObject* v = viewOfWindow(window);
  if (!v) {
    // ViewCreate registers the view before its window exists, so the create message for a window
    // no view owns is matched to the first live view that has no window. Earlier messages go to
    // the default procedure.
    if (message == ui::kWmCreate) {
      // The window being made belongs to the first view still without one.
      for (ViewObject* candidate : liveViews()) {
        if (candidate->window) continue;
        candidate->window = window;
        // The high word holds kCheckBase and the low word holds the low 16 bits of the window
        // handle; for example, a handle ending in 0x1234 gives kCheckBase | 0x1234. Only the high
        // word is checked below.
        candidate->checkWord = kCheckBase | (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)) & 0xFFFF);
        // The view paints its fields itself: a reader sees each by its
        // caption, with the text it shows and where that text is drawn.
        ui::setAccessibleParts(window, [window] {
          std::vector<ui::AccessiblePart> parts;
          ViewObject* view = viewOfWindow(window);
          if (!view) return parts;
          for (const ViewItem& item : view->items)
            for (zemta::edit::ShownField& field : zemta::edit::shownFields(zemta::edit::checked(item.edit)))
              parts.push_back({ui::AccessiblePart::Role::Text, std::move(field.caption), std::move(field.text),
                               field.frame, std::move(field.characters)});
          return parts;
        });
        break;
      }
      return 0;
    }
    return ui::defaultWindowProc(window, message, wParam, lParam);
  }
  // A cleared check word, which destroyView sets to 0, makes the procedure answer 0 to everything.
  if ((v->checkWord & 0xFFFF0000u) != kCheckBase) return 0;
  // The record count changed under a bound view: back to its record.
  if (message == ui::kWmCommand && ui::lowWord(wParam) == kCmdReload) {
    reloadView(*v);
    return 1;
  }
  if (message == kWmShowRefusal) {
    // The refusal is taken and cleared before it is shown, so it is shown once; an empty refusal
    // shows nothing.
    const std::string text = std::move(v->refusal);
    v->refusal.clear();
    if (!text.empty()) ui::messageBox(window, text, std::string(), platform::kMbIconWarning);
    return 0;
  }
  LRESULT result = 0;
  // Item windows get the message first; messages they do not claim go to the item handling of the
  // view.
  if (itemWindowMessage(*v, message, wParam, lParam, result)) return result;
  return viewItemsMessage(*v, message, wParam, lParam);
}

int32_t destroyView(ViewHandle handle) {
  if (!checkView(handle)) return -1;
  // removeView hands over ownership, so the object is freed on return. Setting destroying first
  // makes hostProc, the child frame and the frame's command handler ignore the view while it is
  // torn down.
  std::unique_ptr<ViewObject> owned = removeView(handle);
  ViewObject& v = *owned;
  v.destroying = true;
  unregisterView(handle);
  bool editFailed = false;
  // Every item is freed even after one fails; any failure is only remembered for the result.
  for (ViewItem& item : v.items) {
    if (item.edit && EditDelete(item.edit) != 0) editFailed = true;
    item.edit = nullptr;
    if (item.slot && v.project && FileProjBufRemove(v.project, item.slot) != 0) editFailed = true;
    item.slot = 0;
  }
  v.items.clear();
  v.scrollArea = v.cornerArea = {};
  bool listFailed = false;
  // The record list is freed only when it holds items.
  if (v.recordList.items && FileDeleteRecList(&v.recordList) != 0) listFailed = true;
  v.recordList = FileRecList{};
  v.stagingText.clear();
  v.stagingColour.clear();
  if (v.recordBar) ui::destroyWindow(v.recordBar);
  if (v.verticalBar) ui::destroyWindow(v.verticalBar);
  if (v.horizontalBar) ui::destroyWindow(v.horizontalBar);
  if (v.windowObject) v.windowObject->destroy();
  v.windowObject.reset();
  v.frame.reset();
  // The child's view is set to 0 before it closes, so its destructor does not call ViewDelete
  // again.
  if (v.hostIsChildFrame) {
    if (auto* child = dynamic_cast<ViewChildFrame*>(ui::ChildFrame::fromHandle(v.host))) {
      child->view = 0;
      child->close();
    }
  }
  v.filterRange.clear();
  v.checkWord = 0;
  // The result is -1 if any edit, buffer or list removal failed, though the view is removed either
  // way.
  return listFailed || editFailed ? -1 : 0;
}

}  // namespace zemta::views

using namespace zemta::views;
namespace ui = platform::ui;

// The host depends on the arguments. With a caller, the view is made in the caller's window and
// there is no host. With only an MDI client, the host is a new child frame. With neither, it is a
// top-level 640 by 480 frame at (40, 40) with kFrameMenu. Creation is refused once kMaxViews views
// exist.
ZEMTA_API ViewHandle ViewCreate(uint32_t flags, const char* title, HWND caller, HWND mdiClient) {
  if (liveViewCount() >= kMaxViews) return 0;
  ui::ensureApplication();
  zemta::loadLibraryResources();
  bindStoreCalls();
  installEditHost();
  installPrintSource();
  // The title is cut to at most 255 characters.
  std::string text = title ? std::string(title).substr(0, 255) : std::string();

  // The host, when the view is not made in the caller's window.
  std::unique_ptr<ui::Frame> frame;
  ViewChildFrame* child = nullptr;
  HWND host = nullptr, parent = caller;
  if (caller) {
    // An invalid caller window is refused before anything is created.
    if (!ui::isWindow(caller)) return 0;
  } else if (mdiClient) {
    ui::Frame* mdi = ui::Frame::fromClient(mdiClient);
    if (!mdi || !mdi->isMdi()) return 0;
    child = new ViewChildFrame(*mdi, text);
    host = child->handle();
    parent = child->client();
  } else {
    if (!ui::findMenuTemplate(kFrameMenu)) return 0;
    frame = std::make_unique<ui::Frame>(kFrameClass, text, ui::Rect{40, 40, 40 + 640, 40 + 480});
    if (!frame->setMenu(kFrameMenu)) return 0;
    host = frame->handle();
    parent = frame->client();
  }

  // When allocation fails, the failure is reported and the host made above is torn down.
  std::unique_ptr<ViewObject> object(new (std::nothrow) ViewObject);
  if (!object) {
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    destroyHost(frame, child);
    return 0;
  }
  zemta::ApiLockGuard lock;
  if (!lock.ok()) {
    destroyHost(frame, child);
    return 0;
  }
  ViewObject* v = object.get();
  // The view is registered before its window is created so that the create message in viewWndProc
  // can find it.
  const ViewHandle handle = addView(std::move(object));
  if (!handle) {
    destroyHost(frame, child);
    return 0;
  }
  v->host = host;
  v->menu = frame ? kFrameMenu : 0;
  v->frame = std::move(frame);
  v->hostIsChildFrame = child != nullptr;
  if (child) child->view = handle;
  v->title = text;
  v->cellWidth = v->rowHeight = 16;
  v->stepX = v->stepY = 1;
  // The value -1 means no record is shown yet.
  v->topRecord = v->currentRecord = -1;

  const ui::Rect area = ui::clientRect(parent);
  const int32_t id = firstFreeChildId(parent);
  v->windowObject = std::make_unique<ViewWindow>();
  HWND window = v->windowObject->create(parent, id, kViewClass);
  // Creation fails unless the create message bound this window to this very view. In that case the
  // window is destroyed, the view is removed and its host is torn down.
  if (!window || v->window != window) {
    if (window) v->windowObject->destroy();
    v->windowObject.reset();
    std::unique_ptr<ViewObject> back = removeView(handle);
    destroyHost(back->frame, child);
    return 0;
  }
  // Only a view in the caller's window is moved to fill the client area read before its creation.
  if (caller) ui::moveWindow(window, area);
  v->flags = flags;
  v->caller = caller;
  // A view in the caller's window has no host procedure to wrap.
  if (host) wrapHost(host, handle);
  if (v->frame) {
    // Close is posted as a close message, so hostProc runs the close query and the deferred
    // delete. Find is sent to the view window, and the other commands go to hostCommand.
    v->frame->onCommand([handle](uint32_t command) {
      ViewObject* o = viewOfHandle(handle);
      if (!o || o->destroying) return false;
      if (command == kCmdClose) return ui::postMessage(o->host, ui::kWmClose, 0, 0);
      if (command == kCmdFind) return ui::sendMessage(o->window, ui::kWmCommand, command, 0) != 0;
      return hostCommand(*o, command) > 0;
    });
  }

  // If the record bar cannot be made, the whole view is destroyed.
  if (flags & kViewRecordBar) {
    HWND bar = createRecordBar(*v);
    if (!bar) {
      destroyView(handle);
      return 0;
    }
    v->recordBar = bar;
    // A negative bar width is clamped to 0 before it is stored in 16 bits.
    v->recordBarWidth = static_cast<uint16_t>(std::max(0, ui::clientRect(bar).width()));
    const ui::Rect client = ui::clientRect(window);
    // The bar takes the bottom 16 pixels of the view, starting at its left edge.
    ui::moveWindow(bar, {0, client.bottom - 16, v->recordBarWidth, client.bottom});
  }
  layoutView(*v);
  if (host) {
    ui::showWindow(host, true);
    // Activating a child frame moves focus into the view through onActivate; a top-level frame is
    // repainted at once.
    if (child) child->activate();
    else ui::updateWindow(host);
  }
  return handle;
}

// Unlike the internal destroyView, this call takes the API lock; an unknown view or a failed lock
// gives -1.
ZEMTA_API int32_t ViewDelete(ViewHandle view) {
  if (!checkView(view)) return -1;
  zemta::ApiLockGuard lock;
  if (!lock.ok()) return -1;
  return destroyView(view);
}

// The message is handled as if it had been sent to the view's window; an unknown view gives 0.
ZEMTA_API LRESULT ViewProc(ViewHandle view, uint32_t message, WPARAM wParam, LPARAM lParam) {
  ViewObject* v = checkView(view);
  return v ? viewWndProc(v->window, message, wParam, lParam) : 0;
}

// The previously focused window is returned so that the caller can give focus back.
ZEMTA_API HWND ViewSetFocus(ViewHandle view) {
  ViewObject* v = checkView(view);
  if (!v) return nullptr;
  HWND previous = ui::focusWindow();
  ui::setFocus(v->window);
  return previous;
}

// The second argument is ignored: the window keeps its left and top and takes the new width and
// height.
ZEMTA_API int32_t ViewSize(ViewHandle view, int32_t, int32_t width, int32_t height) {
  ViewObject* v = checkView(view);
  if (!v) return 0;
  ui::Rect r = ui::windowRect(v->window);
  return ui::moveWindow(v->window, {r.left, r.top, r.left + width, r.top + height}) ? 1 : 0;
}

// At most length bytes are copied, with a terminator only if there is room. For example, a title
// "Orders" with length 6 gets six bytes and no terminator, while length 10 gets "Orders" and '\0'.
// A null buffer or a non-positive length writes nothing and still returns 0.
ZEMTA_API int32_t ViewGetTitle(ViewHandle view, char* buffer, int32_t length) {
  ViewObject* v = checkView(view);
  if (!v) return -1;
  if (!buffer || length <= 0) return 0;
  const size_t n = std::min(v->title.size(), static_cast<size_t>(length));
  std::memcpy(buffer, v->title.data(), n);
  if (n < static_cast<size_t>(length)) buffer[n] = '\0';
  return 0;
}

// An unknown view gives -1.
ZEMTA_API int32_t ViewGetResStyle(ViewHandle view) {
  ViewObject* v = checkView(view);
  return v ? static_cast<int32_t>(v->style) : -1;
}

// The call takes no view: it sets the height for every view at once and returns the edit call's
// result unchanged.
ZEMTA_API int32_t ViewSetFontHeight(float size, int32_t mode) {
  // The views draw with the edits' cell font: one height for both.
  return EditSetFontHeight(size, mode);
}
