/*
 * Builds a top-level frame window on a QMainWindow that holds either one view or an MDI area of
 * child frames. The frame also carries menus and accelerator tables taken from resource templates,
 * a tool bar, an optional dialog bar, docked panes and status-bar indicators. Each widget gets a
 * window handle through attach, and its window procedure turns messages such as WM_COMMAND and
 * WM_CLOSE into calls on the frame. Commands go through a chain made of the active view, the
 * active child and the frame. Whenever the event loop is about to block or a popup opens,
 * updateCommands asks that chain for each command's state and caches it, and runCommand refuses
 * commands the cache marks disabled. Child frames sit in a list shared with deferred deletions:
 * activating one puts its menu and accelerators in force, and closing one hides it at once and
 * deletes it later, but only if the list still holds it.
 */
#include "platform/ui/frame.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/base/last_error.h"
#include "platform/ui/class_internal.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog.h"
#include "platform/ui/input.h"
#include "platform/ui/internal.h"
#include "platform/ui/resources.h"
#include "platform/ui/view.h"

namespace platform::ui {

using namespace detail;

namespace {

// Dynamic property on each MDI sub window holding its ChildFrame's address as an integer;
// childFrameAbove and childOfSub read it back, and the child's destructor clears it.
constexpr const char* kChildProperty = "platform.ui.childframe";
// Dynamic property on the frame's central widget (the MDI area or the layout host) holding the
// Frame's address; Frame::fromClient reads it.
constexpr const char* kFrameProperty = "platform.ui.frame";

// A widget with a zero-margin, zero-spacing vertical layout, so whatever is put in it fills it
// edge to edge; used for central widgets, child clients, and pane contents and titles.
QWidget* makeLayoutHost(QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return w;
}

// Fallback label text for the four built-in indicator ids when no string resource of that id
// loads; any other id gets an empty string.
std::string builtInIndicatorText(uint32_t id) {
  switch (id) {
    case kIndicatorCaps: return "CAP";
    case kIndicatorNum: return "NUM";
    case kIndicatorScroll: return "SCRL";
    case kIndicatorKana: return toCp932(QString::fromUtf8("ｶﾅ"));
    default: return {};
  }
}

// Dialog units of a template to pixels, with the template's font.
QRect dialogPixels(const Rect& units, const QFontMetrics& metrics) {
  static const QString kSample = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // The base width is the average advance of the 52 letters, rounded: half of (advance / 26 + 1),
  // so an advance of 364 gives (14 + 1) / 2 = 7. Both bases are held at 1 or more, so a rectangle
  // never collapses to nothing for an odd font.
  int baseX = std::max(1, (metrics.horizontalAdvance(kSample) / 26 + 1) / 2);
  int baseY = std::max(1, metrics.height());
  // A horizontal unit is a quarter of the base width and a vertical unit an eighth of the line
  // height: with baseX 7 and height 16, left 8 and top 8 map to x 14 and y 16. Integer division
  // truncates each value separately.
  return QRect(units.left * baseX / 4, units.top * baseY / 8, units.width() * baseX / 4, units.height() * baseY / 8);
}

// The frame's close button (or a close by the window manager) becomes
// WM_CLOSE to the frame's procedure, which may refuse it; the frame's own
// procedure accepts it by hiding the window.
class FrameCloseFilter : public QObject {
 public:
  explicit FrameCloseFilter(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Close) return false;
    HWND h = handleOfWidget(object);
    // A widget with no attached handle closes as Qt would.
    if (!h) return false;
    // The Qt close is refused here; whether the window goes is left to the procedure, which for
    // the frame only hides it.
    event->ignore();
    sendMessage(h, kWmClose, 0, 0);
    return true;
  }
};

// The main window became active: its active child is laid out as a
// maximized child of an active window.
class ActiveChildFilter : public QObject {
 public:
  ActiveChildFilter(QObject* parent, std::function<void()> sync) : QObject(parent), sync_(std::move(sync)) {}

 protected:
  // Never consumes the event; the activation goes on as usual and the sync only follows it.
  bool eventFilter(QObject*, QEvent* event) override {
    // Once the activation is handled: the area has its active child then.
    if (event->type() == QEvent::WindowActivate) QTimer::singleShot(0, this, [this]() { sync_(); });
    return false;
  }

 private:
  // Holds the frame's syncActiveSub call; the timer is parented to this filter, so deleting the
  // filter also drops a pending call.
  std::function<void()> sync_;
};

// The frame's central area tells its procedure of each new size it is laid
// out at (WM_SIZE, as a window of the program's own does): the docked panes
// beside it can follow at every layout pass of the frame.
class ClientSizeNotifier : public QObject {
 public:
  explicit ClientSizeNotifier(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    // Only resizes of widgets are reported, and the event always passes on, so layout is
    // unaffected.
    if (event->type() != QEvent::Resize || !object->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(object);
    // The size is packed as WM_SIZE carries it, width in the low 16 bits and height in the high
    // 16, each masked to 16 bits: 800 by 600 becomes 0x02580320. WPARAM is 0.
    if (HWND h = handleOfWidget(w))
      sendMessage(h, kWmSize, 0, static_cast<LPARAM>((w->width() & 0xFFFF) | ((w->height() & 0xFFFF) << 16)));
    return false;
  }
};

}  // namespace

// State behind Frame. window and area are QPointers, so they read null once Qt deletes those
// widgets.
struct Frame::Impl {
  Frame* self = nullptr;
  FrameKind kind = FrameKind::Single;
  QPointer<QMainWindow> window;
  QPointer<QMdiArea> area;
  // Handle attached to the main window; the frame's window procedure runs for it.
  HWND handle = nullptr;
  // Handle of the central widget: the MDI area for an MDI frame, else the layout host a single
  // view is created in.
  HWND client = nullptr;
  // Fixed tool bar holding addToolButton's buttons; the dialog bar's holder is inserted before it.
  QToolBar* toolBar = nullptr;
  QPointer<QToolBar> dialogBarHolder;
  HWND dialogBar = nullptr;
  CommandHandler commandHandler;
  UpdateHandler updateHandler;
  // States from the last updateCommands pass, by command id. runCommand refuses ids stored as
  // disabled, while ids never updated still run.
  std::map<uint32_t, CommandState> states;
  std::vector<AcceleratorEntry> accelerators;
  // own* are what the frame itself asked for; shown* are what is in force, which an active child's
  // ids may override. 0 means none.
  int32_t ownMenu = 0, ownAccelerators = 0;
  int32_t shownMenu = 0, shownAccelerators = 0;
  // Indicators in the order given, each label paired with the command id it is updated by;
  // statusPaneText counts them from index 1.
  std::vector<std::pair<uint32_t, QPointer<QLabel>>> indicators;
  // Docked panes by id: the dock widget and the handle attached to its content.
  std::map<uint32_t, std::pair<QPointer<QDockWidget>, HWND>> panes;
  std::unique_ptr<View> view;
  // Shared with the deferred deletions of closed child frames, which check
  // that the frame still lists the child before deleting it.
  std::shared_ptr<std::vector<ChildFrame*>> children = std::make_shared<std::vector<ChildFrame*>>();
  // The active child as the frame keeps it, which may differ from Qt's active sub window while the
  // window is inactive; null when there is none.
  ChildFrame* active = nullptr;
  // Id returned by addKeyHook, removed in the destructor.
  int keyHook = 0;
  // Connection that runs updateCommands each time the event loop is about to block.
  QMetaObject::Connection idle;
  // Guards updateCommands against re-entry from the update handlers it calls.
  bool updating = false;

  // All menu actions that carry a command id, at every popup depth under the menu bar.
  std::vector<QAction*> actions() const {
    std::vector<QAction*> out;
    if (window) collect(window->menuBar()->actions(), out);
    return out;
  }

  // Recurses into submenus; actions with no data, such as separators, are left out.
  static void collect(const QList<QAction*>& list, std::vector<QAction*>& out) {
    for (QAction* a : list) {
      if (a->menu()) collect(a->menu()->actions(), out);
      else if (a->data().isValid()) out.push_back(a);
    }
  }

  // A popup asks the update handlers as it opens: its items show what the
  // commands allow now, not what they allowed when the loop last fell idle.
  QMenu* addPopup(QMenu* menu) {
    Frame* frame = self;
    QObject::connect(menu, &QMenu::aboutToShow, [frame]() { frame->updateCommands(); });
    return menu;
  }

  // Adds one level of template items to a menu: separators, nested popups built recursively, and
  // leaf actions whose data holds the command id that updateCommands and chooseMenuItem look them
  // up by.
  void addItems(QMenu* menu, const std::vector<MenuItemTemplate>& items) {
    for (const MenuItemTemplate& item : items) {
      if (item.separator) {
        menu->addSeparator();
      } else if (!item.children.empty()) {
        addItems(addPopup(menu->addMenu(fromCp932(item.text))), item.children);
      } else {
        QAction* action = menu->addAction(fromCp932(item.text));
        action->setData(item.command);
        uint32_t command = item.command;
        Frame* frame = self;
        // A triggered item goes through runCommand, so an item disabled at the last update does
        // nothing even when triggered.
        QObject::connect(action, &QAction::triggered, [frame, command]() { frame->runCommand(command); });
      }
    }
  }

  // Rebuilds the menu bar from template menuId, or clears it for 0. An unknown id returns false
  // and leaves the bar as it was, since the check comes before the clear.
  bool buildMenu(int32_t menuId) {
    if (!window) return false;
    const MenuTemplate* tmpl = menuId ? findMenuTemplate(menuId) : nullptr;
    if (menuId && !tmpl) return false;
    QMenuBar* bar = window->menuBar();
    std::vector<QMenu*> old;
    for (QAction* a : bar->actions())
      if (a->menu()) old.push_back(a->menu());
    bar->clear();
    for (QMenu* m : old) m->deleteLater();  // a menu may be running the command that swaps it
    // Set even for 0, so applyHandles sees the empty bar as the one in force.
    shownMenu = menuId;
    if (!tmpl) return true;
    for (const MenuItemTemplate& item : tmpl->items) {
      // Top-level items without children become actions directly on the bar; the rest become
      // popups.
      if (item.children.empty()) {
        QAction* action = bar->addAction(fromCp932(item.text));
        action->setData(item.command);
        uint32_t command = item.command;
        Frame* frame = self;
        QObject::connect(action, &QAction::triggered, [frame, command]() { frame->runCommand(command); });
      } else {
        addItems(addPopup(bar->addMenu(fromCp932(item.text))), item.children);
      }
    }
    return true;
  }

  // Copies the table's entries, so a later change to the table reaches the frame only when it is
  // loaded again. 0 clears the list; an unknown id changes nothing and returns false.
  bool loadAccelerators(int32_t tableId) {
    if (tableId == 0) {
      accelerators.clear();
      shownAccelerators = 0;
      return true;
    }
    const AcceleratorTable* table = findAcceleratorTable(tableId);
    if (!table) return false;
    accelerators = table->entries;
    shownAccelerators = tableId;
    return true;
  }

  // Puts in force the active child's menu and table, or the frame's own.
  void applyHandles();

  // True when the focus widget is the main window or inside it, or, with no focus widget, when the
  // main window is the active window; accelerators fire only then.
  bool focusInside() const {
    if (!window) return false;
    QWidget* focus = QApplication::focusWidget();
    if (focus) return focus == window || window->isAncestorOf(focus);
    return QApplication::activeWindow() == window;
  }

  std::vector<CommandTarget*> chain() const;

  void activated(QMdiSubWindow* sub);
  // The active child, maximized while the window was inactive, fills the
  // area once the window is active.
  void syncActiveSub();
  QPointer<QObject> activeChildFilter;
};

struct ChildFrame::Impl {
  Frame* frame = nullptr;
  QPointer<QMdiSubWindow> sub;
  // Layout host inside the sub window; child views are created in the handle attached to it.
  QWidget* clientWidget = nullptr;
  HWND handle = nullptr;
  HWND client = nullptr;
  // Menu and accelerator ids the child puts in force while active; 0 leaves the frame's own in
  // place.
  int32_t menu = 0, accelerators = 0;
  // Views owned by the child, in order of creation; activeView points at one of them or is null.
  std::vector<std::unique_ptr<View>> views;
  View* activeView = nullptr;
  // Set once close is accepted; from then on activation, childFrames and fromHandle skip the child
  // until it is deleted.
  bool closing = false;
  // True for the length of the constructor, so an activation there defers onActivate until the
  // object is whole.
  bool constructing = true;
};

namespace detail {

// Walks up from the widget through its parents to the nearest one carrying the child-frame
// property and returns that child; null when none carries it.
ChildFrame* childFrameAbove(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    QVariant v = w->property(kChildProperty);
    if (v.isValid()) return reinterpret_cast<ChildFrame*>(static_cast<quintptr>(v.toULongLong()));
  }
  return nullptr;
}

}  // namespace detail

namespace {

// Reads the property on the sub window itself only; null for a null sub window or one whose
// property was cleared.
ChildFrame* childOfSub(QMdiSubWindow* sub) {
  if (!sub) return nullptr;
  QVariant v = sub->property(kChildProperty);
  return v.isValid() ? reinterpret_cast<ChildFrame*>(static_cast<quintptr>(v.toULongLong())) : nullptr;
}

// A child frame's close button asks the frame object, which may refuse.
class ChildCloseFilter : public QObject {
 public:
  explicit ChildCloseFilter(QObject* parent) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Close) return false;
    ChildFrame* child = childOfSub(qobject_cast<QMdiSubWindow*>(object));
    if (!child) return false;
    event->ignore();
    // WM_CLOSE is posted rather than sent, so onClose runs on a later turn of the loop instead of
    // inside the close event.
    if (HWND h = child->handle()) postMessage(h, kWmClose, 0, 0);
    return true;
  }
};

}  // namespace

// An active child's nonzero menu or table wins over the frame's own, and each is rebuilt only when
// it differs from what is shown. With the frame's menu 100, a child's 200 shows 200, while a
// child's 0 shows 100.
void Frame::Impl::applyHandles() {
  int32_t menu = ownMenu, table = ownAccelerators;
  if (active) {
    if (active->impl_->menu) menu = active->impl_->menu;
    if (active->impl_->accelerators) table = active->impl_->accelerators;
  }
  if (menu != shownMenu) buildMenu(menu);
  if (table != shownAccelerators) loadAccelerators(table);
}

// Targets in the order they are offered a command: for an MDI frame the active child's active
// view, then that child; for a single frame its view; in both cases the frame last. An MDI frame
// with no active child offers only itself.
std::vector<CommandTarget*> Frame::Impl::chain() const {
  std::vector<CommandTarget*> out;
  if (kind == FrameKind::Mdi) {
    if (active) {
      if (View* v = active->activeView()) out.push_back(v);
      out.push_back(active);
    }
  } else if (view) {
    out.push_back(view.get());
  }
  out.push_back(self);
  return out;
}

void Frame::Impl::syncActiveSub() {
  if (!area || !active || active->impl_->closing) return;
  QMdiSubWindow* sub = active->impl_->sub;
  // A child maximized while the window was not active (behind the sign-on
  // dialog, say) keeps the margins of its title bar and edges inside the
  // area: maximized again it fills the area, as a child maximized in an
  // active window does.
  if (sub && sub->isMaximized() && sub->contentsMargins().top() > 0) {
    // Going through the normal state first makes Qt lay the child out maximized again.
    sub->showNormal();
    sub->showMaximized();
  }
}

void Frame::Impl::activated(QMdiSubWindow* sub) {
  ChildFrame* child = childOfSub(sub);
  // Qt reports no active child while the whole window is inactive; the MDI
  // frame keeps its active child until another is activated or it closes.
  if (!child || child->impl_->closing) return;
  // Maximised frames lie one over the other: the active one is the one on
  // top, whatever order they were shown in, so that the clerk sees the frame
  // the keys go to.
  sub->raise();
  // raise runs before this check, so the child already active is also brought to the top.
  if (child == active) return;
  ChildFrame* previous = active;
  active = child;
  // The previous child hears of its deactivation before the handles change, and the new child
  // after them.
  if (previous) previous->onActivate(false);
  applyHandles();
  if (!child->impl_->constructing) {
    child->onActivate(true);
    return;
  }
  // A frame activated as it is made hears of it once its object is whole.
  std::weak_ptr<std::vector<ChildFrame*>> list = children;
  Impl* frame = this;
  QTimer::singleShot(0, QCoreApplication::instance(), [list, frame, child]() {
    auto alive = list.lock();
    if (alive && std::find(alive->begin(), alive->end(), child) != alive->end() && frame->active == child)
      child->onActivate(true);
  });
}

Frame::Frame(const std::string& className, const std::string& title, const Rect& rect, FrameKind kind)
    : impl_(std::make_unique<Impl>()) {
  ensureApplication();
  impl_->self = this;
  impl_->kind = kind;
  auto* w = new QMainWindow;
  w->setWindowTitle(fromCp932(title));
  w->setGeometry(rect.left, rect.top, rect.width(), rect.height());
  impl_->window = w;
  // WM_COMMAND runs wParam's low word as a command, returning 0 when a target took it and 1
  // otherwise. WM_CLOSE hides the window and leaves the frame object alive. Everything else goes
  // to the default procedure.
  impl_->handle = attach(w, className, [this](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == kWmCommand) return runCommand(lowWord(wp)) ? 0 : 1;
    if (m == kWmClose) {
      if (impl_->window) impl_->window->hide();
      return 0;
    }
    return defaultWindowProc(h, m, wp, lp);
  });
  // The filter is parented to the window and goes with it.
  w->installEventFilter(new FrameCloseFilter(w));
  // The rectangle is the frame's outside, title bar included.
  moveWindow(impl_->handle, rect);
  if (kind == FrameKind::Mdi) {
    auto* area = new QMdiArea(w);
    // Activation history order lets childFrames, close and the child's destructor find the most
    // recently active remaining child.
    area->setActivationOrder(QMdiArea::ActivationHistoryOrder);
    impl_->area = area;
    // WM_MDIACTIVATE activates the child whose handle is in wParam, only if it belongs to this
    // frame. WM_MDIGETACTIVE answers with the active child's handle, or null.
    impl_->client = attach(area, "MDIClient", [this](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == kWmMdiActivate) {
        if (ChildFrame* child = ChildFrame::fromHandle(reinterpret_cast<HWND>(wp)))
          if (&child->mainFrame() == this) child->activate();
        return 0;
      }
      if (m == kWmMdiGetActive) return reinterpret_cast<LRESULT>(impl_->active ? impl_->active->handle() : nullptr);
      return defaultWindowProc(h, m, wp, lp);
    });
    area->setProperty(kFrameProperty, QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(this)));
    area->installEventFilter(new ClientSizeNotifier(area));
    w->setCentralWidget(area);
    // Every activation Qt reports passes through activated, which ignores the null Qt sends while
    // the window is inactive.
    QObject::connect(area, &QMdiArea::subWindowActivated, [this](QMdiSubWindow* sub) { impl_->activated(sub); });
    impl_->activeChildFilter = new ActiveChildFilter(w, [this]() { impl_->syncActiveSub(); });
    w->installEventFilter(impl_->activeChildFilter);
  } else {
    // A single frame's central widget is a layout host; setView creates the view in its handle.
    QWidget* central = makeLayoutHost(w);
    central->setProperty(kFrameProperty, QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(this)));
    impl_->client = attach(central, "FrameClient");
    central->installEventFilter(new ClientSizeNotifier(central));
    w->setCentralWidget(central);
  }
  impl_->toolBar = w->addToolBar(QStringLiteral("tools"));
  impl_->toolBar->setMovable(false);
  // Calling statusBar creates the bar now, so it is shown from the start.
  w->statusBar();
  // Only key presses count, only while the frame holds focus with no modal or popup widget up, and
  // only with a nonempty table. A match on key and exact modifiers is consumed. The command is
  // posted as WM_COMMAND with the accelerator flag in the high word, but not for auto-repeats, so
  // holding a key runs it once.
  impl_->keyHook = addKeyHook([this](const KeyInput& key) {
    if (!key.down || impl_->accelerators.empty() || !impl_->focusInside()) return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    for (const AcceleratorEntry& e : impl_->accelerators) {
      if (e.virtualKey == key.virtualKey && e.shift == key.shift && e.ctrl == key.ctrl && e.alt == key.alt) {
        if (!key.repeat) postMessage(impl_->handle, kWmCommand, makeWParam(e.command, kCommandFromAccelerator), 0);
        return true;
      }
    }
    return false;
  });
  // Built-in indicators: caps follows the lock state, num is always enabled, scroll never, and
  // kana while the focus window's input method is open. A label shows its text only while enabled.
  mapUpdate(kIndicatorCaps, [](uint32_t, CommandState& s) { s.enabled = isCapsLockOn(); });
  mapUpdate(kIndicatorNum, [](uint32_t, CommandState& s) { s.enabled = true; });
  mapUpdate(kIndicatorScroll, [](uint32_t, CommandState& s) { s.enabled = false; });
  mapUpdate(kIndicatorKana, [](uint32_t, CommandState& s) {
    ImeState ime;
    HWND focus = focusWindow();
    s.enabled = focus && imeState(focus, ime) && ime.open;
  });
  // aboutToBlock fires each time the loop is about to wait, so states are refreshed after every
  // batch of events.
  impl_->idle = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                 [this]() { updateCommands(); });
  w->show();
}

Frame::~Frame() {
  QObject::disconnect(impl_->idle);
  // The window may outlive the frame (its deletion is deferred): the filter
  // that reaches the frame goes now, its pending call with it.
  delete impl_->activeChildFilter;
  removeInputHook(impl_->keyHook);
  // Copied first, because each child's destructor erases itself from the list.
  std::vector<ChildFrame*> left = *impl_->children;
  for (ChildFrame* child : left) delete child;
  impl_->view.reset();
  if (isWindow(impl_->handle)) {
    // The procedures are detached before the window is destroyed, so no message reaches the frame
    // being torn down.
    setWindowProc(impl_->handle, nullptr);
    if (isWindow(impl_->client)) setWindowProc(impl_->client, nullptr);
    destroyWindow(impl_->handle);
  }
}

HWND Frame::handle() const { return impl_->handle; }
HWND Frame::client() const { return impl_->client; }
bool Frame::isMdi() const { return impl_->kind == FrameKind::Mdi; }

// An unknown id fails with nothing changed. A valid one becomes the frame's own. While the active
// child has a menu of its own, that one stays shown, and the frame's takes effect only when
// applyHandles next runs.
bool Frame::setMenu(int32_t menuId) {
  if (menuId != 0 && !findMenuTemplate(menuId)) return false;
  impl_->ownMenu = menuId;
  if (impl_->active && impl_->active->impl_->menu) return true;  // the child's stays in force
  return impl_->buildMenu(menuId);
}

// Same rules as setMenu, for the accelerator table.
bool Frame::setAccelerators(int32_t tableId) {
  if (tableId != 0 && !findAcceleratorTable(tableId)) return false;
  impl_->ownAccelerators = tableId;
  if (impl_->active && impl_->active->impl_->accelerators) return true;
  return impl_->loadAccelerators(tableId);
}

int32_t Frame::currentMenu() const { return impl_->shownMenu; }
int32_t Frame::currentAccelerators() const { return impl_->shownAccelerators; }

void Frame::onCommand(CommandHandler handler) { impl_->commandHandler = std::move(handler); }
void Frame::onUpdate(UpdateHandler handler) { impl_->updateHandler = std::move(handler); }

// The id is stored on the button so updateCommands can enable and relabel it. NoFocus leaves
// keyboard focus where it was when the button is clicked. Returns the handle attached to the
// button.
HWND Frame::addToolButton(uint32_t command, const std::string& text) {
  auto* button = new QPushButton(fromCp932(text), impl_->toolBar);
  button->setProperty("platform.ui.id", command);
  button->setFocusPolicy(Qt::NoFocus);
  impl_->toolBar->addWidget(button);
  QObject::connect(button, &QPushButton::clicked, [this, command]() { runCommand(command); });
  return attach(button, "Button");
}

void Frame::setStatusText(const std::string& text) {
  if (impl_->window) impl_->window->statusBar()->showMessage(fromCp932(text));
}

// Replaces every indicator: old labels are removed and deleted later, then one label is added per
// id, in order. Text comes from the string resource of that id, else the built-in text. It is kept
// in a property and shown only while the id's state is enabled, which the closing updateCommands
// sets.
bool Frame::setStatusIndicators(const std::vector<uint32_t>& ids) {
  if (!impl_->window) return false;
  QStatusBar* bar = impl_->window->statusBar();
  for (auto& [id, label] : impl_->indicators)
    if (label) {
      bar->removeWidget(label);
      label->deleteLater();
    }
  impl_->indicators.clear();
  for (uint32_t id : ids) {
    std::string text;
    if (!loadString(static_cast<int32_t>(id), text)) text = builtInIndicatorText(id);
    auto* label = new QLabel(bar);
    label->setProperty("platform.ui.text", fromCp932(text));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    // The minimum width fits the text plus 8 pixels, so the panel keeps its width while its text
    // is blanked.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(fromCp932(text)) + 8);
    bar->addPermanentWidget(label);
    impl_->indicators.emplace_back(id, label);
  }
  updateCommands();
  return true;
}

// Index 0 is the status message and 1 onward the indicators in order, so index 2 reads the second
// indicator. A negative or out-of-range index gives an empty string.
std::string Frame::statusPaneText(int32_t index) const {
  if (!impl_->window || index < 0) return {};
  if (index == 0) return toCp932(impl_->window->statusBar()->currentMessage());
  size_t i = static_cast<size_t>(index - 1);
  if (i >= impl_->indicators.size() || !impl_->indicators[i].second) return {};
  return toCp932(impl_->indicators[i].second->text());
}

// Template 0 removes the dialog bar and returns null. An unknown id sets the invalid-parameter
// error and keeps the present bar. Otherwise the old bar is torn down and a new one is built from
// the template, laid out in dialog units of the template's font.
HWND Frame::setDialogBar(int32_t templateId) {
  if (!impl_->window) return nullptr;
  const DialogTemplate* tmpl = templateId ? findDialogTemplate(templateId) : nullptr;
  if (templateId && !tmpl) {
    setLastError(kErrorInvalidParameter);
    return nullptr;
  }
  if (impl_->dialogBarHolder) {
    if (isWindow(impl_->dialogBar)) destroyWindow(impl_->dialogBar);
    impl_->window->removeToolBar(impl_->dialogBarHolder);
    impl_->dialogBarHolder->deleteLater();
  }
  impl_->dialogBar = nullptr;
  if (!tmpl) return nullptr;
  auto* holder = new QToolBar(QStringLiteral("dialogbar"), impl_->window);
  holder->setMovable(false);
  auto* bar = new QWidget(holder);
  // Bar buttons carry whole captions in little room: no inner padding.
  bar->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 1px; }"));
  if (!tmpl->fontFace.empty()) bar->setFont(QFont(fromCp932(tmpl->fontFace), tmpl->fontPoints));
  QFontMetrics metrics(bar->font());
  // The bar is fixed at the template's size in pixels; its controls are placed with the same
  // metrics.
  bar->setFixedSize(dialogPixels(tmpl->rect, metrics).size());
  // Button clicks in the bar (WM_COMMAND with the clicked notification in the high word) run the
  // control's id as a command.
  HWND barHandle = attach(bar, "DialogBar", [this](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == kWmCommand && highWord(wp) == kBnClicked) {
      runCommand(lowWord(wp));
      return 0;
    }
    return defaultWindowProc(h, m, wp, lp);
  });
  bar->setProperty("platform.ui.id", templateId);
  for (const ControlTemplate& c : tmpl->controls) {
    ControlTemplate copy = c;
    QRect r = dialogPixels(c.rect, metrics);
    // The rect is left, top, right, bottom, so the pixel width and height are added back to the
    // corner.
    copy.rect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    if (HWND h = createControl(barHandle, copy))
      if (auto* b = qobject_cast<QPushButton*>(widgetOf(h))) b->setFocusPolicy(Qt::TabFocus);
  }
  holder->addWidget(bar);
  // Inserted before the tool bar with a break between them, so the dialog bar gets a row of its
  // own above the tools.
  impl_->window->insertToolBar(impl_->toolBar, holder);
  impl_->window->insertToolBarBreak(impl_->toolBar);
  impl_->dialogBarHolder = holder;
  impl_->dialogBar = barHandle;
  return barHandle;
}

// Null once the bar's window is gone.
HWND Frame::dialogBar() const { return isWindow(impl_->dialogBar) ? impl_->dialogBar : nullptr; }

void Frame::showToolBar(bool show) { impl_->toolBar->setVisible(show); }
// isVisibleTo answers whether the bar would show with the window, so the answer holds while the
// window is hidden.
bool Frame::isToolBarVisible() const { return impl_->toolBar->isVisibleTo(impl_->window); }
void Frame::showStatusBar(bool show) {
  if (impl_->window) impl_->window->statusBar()->setVisible(show);
}
bool Frame::isStatusBarVisible() const {
  return impl_->window && impl_->window->statusBar()->isVisibleTo(impl_->window);
}

// A duplicate id or a missing window fails with the invalid-parameter error. The pane is a fixed
// dock with no title and no features. size is its thickness, at least 1: height for top and
// bottom, width for left and right.
HWND Frame::addPane(uint32_t id, DockSide side, int32_t size) {
  if (!impl_->window || impl_->panes.count(id)) {
    setLastError(kErrorInvalidParameter);
    return nullptr;
  }
  auto* dock = new QDockWidget(impl_->window);
  dock->setObjectName(QStringLiteral("pane%1").arg(id));
  dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
  // No title: an empty layout host rather than a bare widget, whose size hint
  // of -1 would give the dock a negative minimum height.
  dock->setTitleBarWidget(makeLayoutHost(dock));
  QWidget* content = makeLayoutHost(dock);
  content->setProperty("platform.ui.id", id);
  dock->setWidget(content);
  Qt::DockWidgetArea area = Qt::TopDockWidgetArea;
  Qt::Orientation across = Qt::Vertical;
  switch (side) {
    case DockSide::Top: area = Qt::TopDockWidgetArea; break;
    case DockSide::Bottom: area = Qt::BottomDockWidgetArea; break;
    case DockSide::Left: area = Qt::LeftDockWidgetArea; across = Qt::Horizontal; break;
    case DockSide::Right: area = Qt::RightDockWidgetArea; across = Qt::Horizontal; break;
  }
  // Kept on the dock for resizePane, which resizes along the same orientation.
  dock->setProperty("platform.ui.across", static_cast<int>(across));
  impl_->window->addDockWidget(area, dock);
  impl_->window->resizeDocks({dock}, {std::max(1, size)}, across);
  HWND h = attach(content, "ControlBar");
  impl_->panes[id] = {dock, h};
  return h;
}

HWND Frame::pane(uint32_t id) const {
  auto it = impl_->panes.find(id);
  return it != impl_->panes.end() && it->second.first && isWindow(it->second.second) ? it->second.second : nullptr;
}

// The entry is erased first, so pane() forgets the id at once although the dock is deleted only
// later.
bool Frame::removePane(uint32_t id) {
  auto it = impl_->panes.find(id);
  if (it == impl_->panes.end()) return false;
  QPointer<QDockWidget> dock = it->second.first;
  HWND h = it->second.second;
  impl_->panes.erase(it);
  if (isWindow(h)) destroyWindow(h);
  if (dock) {
    impl_->window->removeDockWidget(dock);
    dock->deleteLater();
  }
  return true;
}

bool Frame::resizePane(uint32_t id, int32_t size) {
  auto it = impl_->panes.find(id);
  if (it == impl_->panes.end() || !it->second.first) return false;
  QDockWidget* dock = it->second.first;
  auto across = static_cast<Qt::Orientation>(dock->property("platform.ui.across").toInt());
  impl_->window->resizeDocks({dock}, {std::max(1, size)}, across);
  return true;
}

// The old view is dropped even when the new one is refused. An MDI frame takes no view, and a view
// that fails to create in the client is discarded; both return null.
View* Frame::setView(std::unique_ptr<View> view) {
  impl_->view.reset();
  if (!view || impl_->kind == FrameKind::Mdi) return nullptr;
  if (!view->create(impl_->client)) return nullptr;
  impl_->view = std::move(view);
  return impl_->view.get();
}

View* Frame::activeView() const {
  if (impl_->kind == FrameKind::Mdi) return impl_->active ? impl_->active->activeView() : nullptr;
  return impl_->view.get();
}

ChildFrame* Frame::activeChild() const { return impl_->active; }

// The active child comes first, then the others from the most recently active back, each once,
// with closing children left out.
std::vector<ChildFrame*> Frame::childFrames() const {
  std::vector<ChildFrame*> out;
  if (!impl_->area) return out;
  if (impl_->active) out.push_back(impl_->active);
  QList<QMdiSubWindow*> list = impl_->area->subWindowList(QMdiArea::ActivationHistoryOrder);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    ChildFrame* c = childOfSub(*it);
    if (c && !c->impl_->closing && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

// The onCommand handler goes first; when it returns false, the base target's handling is tried.
bool Frame::handleCommand(uint32_t command) {
  if (impl_->commandHandler && impl_->commandHandler(command)) return true;
  return CommandTarget::handleCommand(command);
}

// Here the base target goes first and the onUpdate handler after it; with a handler set, the
// command counts as updated whatever the handler does.
bool Frame::updateCommand(uint32_t command, CommandState& state) {
  if (CommandTarget::updateCommand(command, state)) return true;
  if (!impl_->updateHandler) return false;
  impl_->updateHandler(command, state);
  return true;
}

// With any command handler set, the frame claims every command.
bool Frame::handlesCommand(uint32_t command) const {
  return impl_->commandHandler || CommandTarget::handlesCommand(command);
}

// A command left disabled by the last update is refused without reaching any target; enabled and
// never-updated commands route through the chain.
bool Frame::runCommand(uint32_t command) {
  auto it = impl_->states.find(command);
  if (it != impl_->states.end() && !it->second.enabled) return false;
  return routeCommand(impl_->chain(), command);
}

// One pass over every command source (menu items, tool buttons, dialog bar controls and
// indicators). Each takes the state the chain reports, which is also cached for runCommand and
// commandState. The chain is built once per pass.
void Frame::updateCommands() {
  if (impl_->updating || !impl_->window) return;
  impl_->updating = true;
  std::vector<CommandTarget*> chain = impl_->chain();
  auto update = [&](uint32_t command, HWND control) {
    CommandState s = routeUpdate(chain, command, control);
    impl_->states[command] = s;
    return s;
  };
  for (QAction* a : impl_->actions()) {
    CommandState s = update(a->data().toUInt(), nullptr);
    a->setEnabled(s.enabled);
    // An item becomes checkable the first time it is reported checked and stays so.
    a->setCheckable(s.checked || a->isCheckable());
    a->setChecked(s.checked);
    if (s.hasText) a->setText(fromCp932(s.text));
  }
  for (QObject* child : impl_->toolBar->children())
    if (auto* b = qobject_cast<QPushButton*>(child)) {
      CommandState s = update(b->property("platform.ui.id").toUInt(), handleOfWidget(b));
      b->setEnabled(s.enabled);
      if (s.hasText) b->setText(fromCp932(s.text));
    }
  // Only the bar's direct children are treated as controls.
  if (QWidget* bar = widgetOf(impl_->dialogBar)) {
    for (QWidget* w : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      int id = w->property("platform.ui.id").toInt();
      HWND h = handleOfWidget(w);
      if (id <= 0 || id == 0xFFFF || !h || qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w)) continue;
      CommandState s = update(static_cast<uint32_t>(id), h);
      if (!isWindow(h)) continue;  // the update rebuilt the bar
      w->setEnabled(s.enabled);
      // Text is set only when it differs, so a control is not reset on every idle pass.
      if (s.hasText && windowText(h) != s.text) setWindowText(h, s.text);
      if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) b->setChecked(s.checked);
    }
  }
  for (auto& [id, label] : impl_->indicators) {
    if (!label) continue;
    CommandState s = update(id, nullptr);
    QString text = s.hasText ? fromCp932(s.text) : label->property("platform.ui.text").toString();
    // A disabled indicator shows an empty panel. An enabled one shows the handler's text if it
    // gave one, else its stored text.
    label->setText(s.enabled ? text : QString());
  }
  impl_->updating = false;
}

// A command never updated gets a default-constructed state.
CommandState Frame::commandState(uint32_t command) const {
  auto it = impl_->states.find(command);
  return it == impl_->states.end() ? CommandState{} : it->second;
}

// Triggers the first enabled menu item with that id, as a click would; false when no item with the
// id is enabled.
bool Frame::chooseMenuItem(uint32_t command) {
  for (QAction* a : impl_->actions())
    if (a->data().toUInt() == command && a->isEnabled()) {
      a->trigger();
      return true;
    }
  return false;
}

std::vector<std::string> Frame::menuTitles() const {
  std::vector<std::string> titles;
  if (!impl_->window) return titles;
  // Texts of the top-level bar entries, popups and plain items alike.
  for (QAction* a : impl_->window->menuBar()->actions()) titles.push_back(toCp932(a->text()));
  return titles;
}

// Item states come from the chain before the menu shows; separators and items with command 0 keep
// theirs. A nonzero choice is routed through a chain rebuilt after the menu closes.
uint32_t Frame::trackPopupMenu(std::vector<PopupItem> items, int32_t x, int32_t y) {
  std::vector<CommandTarget*> chain = impl_->chain();
  for (PopupItem& item : items) {
    if (item.separator || item.command == 0) continue;
    CommandState s = routeUpdate(chain, item.command);
    item.enabled = s.enabled;
    item.checked = s.checked;
    if (s.hasText) item.text = s.text;
  }
  uint32_t chosen = platform::ui::trackPopupMenu(items, impl_->handle, x, y, false);
  if (chosen) routeCommand(impl_->chain(), chosen);
  return chosen;
}

// --- child frames ------------------------------------------------------------------

ChildFrame::ChildFrame(Frame& mdiFrame, const std::string& title, const std::string& className)
    : impl_(std::make_unique<Impl>()) {
  impl_->frame = &mdiFrame;
  QMdiArea* area = mdiFrame.impl_->area;
  auto* sub = new QMdiSubWindow;
  // Qt must not delete the sub window on close: close decides, and the child's destructor removes
  // the window.
  sub->setAttribute(Qt::WA_DeleteOnClose, false);
  // The address stored here lets handles and widgets be mapped back to this child.
  sub->setProperty(kChildProperty, QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(this)));
  sub->setWindowTitle(fromCp932(title));
  sub->installEventFilter(new ChildCloseFilter(sub));
  impl_->clientWidget = makeLayoutHost(sub);
  sub->setWidget(impl_->clientWidget);
  impl_->sub = sub;
  // WM_CLOSE runs close, which may refuse. WM_COMMAND is offered to the active view and then the
  // child, not to the main frame.
  impl_->handle = attach(sub, className, [this](HWND h, uint32_t m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == kWmClose) {
      close();
      return 0;
    }
    if (m == kWmCommand) return routeCommand({activeView(), this}, lowWord(wp)) ? 0 : 1;
    return defaultWindowProc(h, m, wp, lp);
  });
  impl_->client = attach(impl_->clientWidget, "MDIChildClient");
  // Registered before activation, so the deferred onActivate that looks for the child in the list
  // finds it.
  mdiFrame.impl_->children->push_back(this);
  if (area) {
    area->addSubWindow(sub);
    // At least 320 by 240 when its content asks for less.
    sub->resize(sub->sizeHint().expandedTo(QSize(320, 240)));
    sub->show();
  }
  // constructing is still true here, so onActivate for this activation is deferred.
  activate();
  impl_->constructing = false;
}

ChildFrame::~ChildFrame() {
  Frame::Impl& f = *impl_->frame->impl_;
  // Leaving the shared list first makes any pending deferred delete of this child do nothing.
  std::erase(*f.children, this);
  bool wasActive = f.active == this;
  if (wasActive) f.active = nullptr;
  impl_->views.clear();
  if (impl_->sub) {
    // Cleared so the sub window no longer maps back to this child.
    impl_->sub->setProperty(kChildProperty, QVariant());
    QMdiSubWindow* sub = impl_->sub;
    // With a live handle, the procedure is detached before the window is destroyed; without one,
    // the sub window is only deleted later.
    if (isWindow(impl_->handle)) {
      setWindowProc(impl_->handle, nullptr);
      destroyWindow(impl_->handle);
    } else {
      sub->deleteLater();
    }
    if (f.area) f.area->removeSubWindow(sub);
  }
  // When the active child goes and others remain, the most recently active child that is not
  // closing is activated. When it was the only one, the frame's own menu and table come back.
  if (wasActive && !f.children->empty()) {
    // The most recently active of the others takes over.
    ChildFrame* next = nullptr;
    if (f.area) {
      QList<QMdiSubWindow*> list = f.area->subWindowList(QMdiArea::ActivationHistoryOrder);
      for (auto it = list.rbegin(); it != list.rend() && !next; ++it)
        if (ChildFrame* c = childOfSub(*it); c && !c->impl_->closing) next = c;
    }
    if (next) next->activate();
  } else if (wasActive) {
    f.applyHandles();
  }
}

HWND ChildFrame::handle() const { return impl_->sub ? impl_->handle : nullptr; }
Frame& ChildFrame::mainFrame() const { return *impl_->frame; }
HWND ChildFrame::client() const { return impl_->client; }

bool ChildFrame::setHandles(int32_t menuId, int32_t acceleratorsId) {
  // Both ids are checked before either is stored; a failure sets the invalid-parameter error and
  // changes nothing.
  if ((menuId && !findMenuTemplate(menuId)) || (acceleratorsId && !findAcceleratorTable(acceleratorsId))) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  impl_->menu = menuId;
  impl_->accelerators = acceleratorsId;
  if (isActive()) {
    // The table may have been rebuilt under the same id: load it again.
    impl_->frame->impl_->shownAccelerators = -1;
    // -1 matches no id, so applyHandles reloads the table; the menu is rebuilt only if its id
    // differs.
    impl_->frame->impl_->applyHandles();
  }
  return true;
}

int32_t ChildFrame::menuId() const { return impl_->menu; }
int32_t ChildFrame::acceleratorsId() const { return impl_->accelerators; }

// Each new view is kept and becomes the active one; earlier views stay owned by the child.
View* ChildFrame::setView(std::unique_ptr<View> view) {
  if (!view || !view->create(impl_->client)) return nullptr;
  impl_->views.push_back(std::move(view));
  impl_->activeView = impl_->views.back().get();
  // A maximized frame keeps the area's size: fitted to the view's wish it
  // would reach past the area, under the status bar.
  if (impl_->sub && !impl_->sub->isMaximized()) impl_->sub->adjustSize();
  return impl_->activeView;
}

View* ChildFrame::activeView() const { return impl_->activeView; }
void ChildFrame::setActiveView(View* view) { impl_->activeView = view; }

void ChildFrame::setTitle(const std::string& title) {
  if (impl_->sub) impl_->sub->setWindowTitle(fromCp932(title));
}

std::string ChildFrame::title() const { return impl_->sub ? toCp932(impl_->sub->windowTitle()) : std::string(); }

void ChildFrame::activate() {
  Frame::Impl& f = *impl_->frame->impl_;
  if (impl_->closing) return;
  // Qt's active sub window is set first; activated then runs whether or not Qt reports the change.
  if (f.area && impl_->sub) f.area->setActiveSubWindow(impl_->sub);
  // Offscreen, or while the main window is inactive, Qt may not report the
  // activation: the frame's own bookkeeping decides.
  f.activated(impl_->sub);
  // Focus moves to the active view's widget when it has one.
  if (impl_->activeView && impl_->activeView->handle()) {
    if (QWidget* w = widgetOf(impl_->activeView->handle())) w->setFocus(Qt::OtherFocusReason);
  }
}

bool ChildFrame::isActive() const { return impl_->frame->impl_->active == this; }

void ChildFrame::showMaximized() {
  if (impl_->sub) impl_->sub->showMaximized();
}

// True when the child is closed or already closing, false when onClose refuses. The sub window is
// hidden now and the object deleted on a later turn of the loop; the deletion is skipped if the
// frame's list is gone or no longer holds the child.
bool ChildFrame::close() {
  if (impl_->closing) return true;
  if (!onClose()) return false;
  impl_->closing = true;
  Frame::Impl& f = *impl_->frame->impl_;
  if (impl_->sub) impl_->sub->hide();
  if (f.active == this) {
    // Hand the menus and the commands to the next frame at once.
    f.active = nullptr;
    ChildFrame* next = nullptr;
    if (f.area) {
      QList<QMdiSubWindow*> list = f.area->subWindowList(QMdiArea::ActivationHistoryOrder);
      for (auto it = list.rbegin(); it != list.rend() && !next; ++it)
        if (ChildFrame* c = childOfSub(*it); c && !c->impl_->closing) next = c;
    }
    // The closing child hears of its deactivation before the next one takes over.
    onActivate(false);
    if (next) next->activate();
    else f.applyHandles();
  }
  std::weak_ptr<std::vector<ChildFrame*>> list = f.children;
  ChildFrame* self = this;
  QTimer::singleShot(0, QCoreApplication::instance(), [list, self]() {
    auto children = list.lock();
    if (children && std::find(children->begin(), children->end(), self) != children->end()) delete self;
  });
  return true;
}

// Maps a central widget's handle back to its frame; null for any handle whose widget lacks the
// frame property.
Frame* Frame::fromClient(HWND client) {
  QWidget* w = widgetOf(client);
  if (!w) return nullptr;
  QVariant v = w->property(kFrameProperty);
  return v.isValid() ? reinterpret_cast<Frame*>(static_cast<quintptr>(v.toULongLong())) : nullptr;
}

// Null for a handle that is not a child's sub window, or for a child already closing.
ChildFrame* ChildFrame::fromHandle(HWND window) {
  ChildFrame* c = childOfSub(qobject_cast<QMdiSubWindow*>(widgetOf(window)));
  return c && !c->impl_->closing ? c : nullptr;
}

}  // namespace platform::ui
