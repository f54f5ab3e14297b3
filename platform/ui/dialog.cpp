/*
 * Builds Qt dialogs from dialog templates and drives them through a Win32-style handle API.
 * buildDialog makes a DialogWidget, turns each ControlTemplate into a Qt widget with makeControl,
 * sizes everything from dialog units with pixelsOf, attaches handles and then sends WM_INITDIALOG.
 * User actions on controls reach the dialog procedure as WM_COMMAND through notify and
 * DialogWidget::command, which ends the dialog itself for unhandled OK and Cancel clicks. A modal
 * dialog runs in exec until endDialog stores its result in the "platform.ui.result" property and
 * sets ended; endDialog destroys a modeless dialog instead. Each control's id lives in the
 * "platform.ui.id" property, and the remaining functions cast a handle's widget to the Qt types
 * they serve, returning a failure value for any other.
 */
#include "platform/ui/dialog.h"
#include "platform/ui/floating.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>
#include <QDateEdit>
#include <QLocale>
#include <QDialog>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/ui/internal.h"
#include "platform/ui/report_list.h"

namespace platform::ui {

using namespace detail;

namespace {

// The ids whose unhandled BN_CLICKED ends the dialog in command, with the id as its result.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

// The dialog widget: its buttons, Enter and Esc become WM_COMMAND to the
// dialog procedure.
class DialogWidget : public QDialog {
 public:
  explicit DialogWidget(QWidget* parent) : QDialog(parent) {}
  // Set from buildDialog: endDialog closes a modal dialog with done() and destroys a modeless one.
  bool modal = false;
  // Set only by endDialog; until then reject, accept and closeEvent keep Qt from closing the
  // dialog on its own.
  bool ended = false;

  // Delivers WM_COMMAND to the dialog procedure; a zero answer counts as unhandled. An unhandled
  // click on OK or Cancel ends the dialog with that id, so pressing Cancel yields 2 unless the
  // procedure answers otherwise. isWindow is checked again because the procedure may have
  // destroyed the dialog while handling the message.
  void command(int id, int code, HWND from) {
    HWND self = handleOfWidget(this);
    if (!self) return;
    LRESULT handled = deliver(self, kWmCommand, makeWParam(static_cast<uint32_t>(id), static_cast<uint32_t>(code)),
                              reinterpret_cast<LPARAM>(from));
    if (!handled && code == kBnClicked && (id == kIdOk || id == kIdCancel) && platform::ui::isWindow(self)) endDialog(self, id);
  }

 protected:
  // Esc and close requests arrive here; before endDialog they become a Cancel click, so the
  // procedure can refuse them. The handle of the Cancel control is looked up and passed as the
  // message's source.
  void reject() override {
    if (ended) {
      QDialog::reject();
      return;
    }
    HWND cancel = dialogItem(handleOfWidget(this), kIdCancel);
    command(kIdCancel, kBnClicked, cancel);
  }
  // Ignored until the dialog has ended, so nothing but endDialog closes the dialog this way.
  void accept() override {
    if (ended) QDialog::accept();
  }
  // The window's close button becomes WM_CLOSE; only when the procedure leaves it unhandled does
  // it fall back to the Cancel path. The event is ignored so the window stays up until endDialog
  // runs.
  void closeEvent(QCloseEvent* event) override {
    if (ended) return;
    event->ignore();
    if (HWND self = handleOfWidget(this)) {
      if (!deliver(self, kWmClose, 0, 0)) reject();
    }
  }
};

// Walks up the parent chain to the nearest DialogWidget, or null for a control that lives in a
// plain window.
DialogWidget* dialogOf(QWidget* w) {
  for (; w; w = w->parentWidget())
    if (auto* d = dynamic_cast<DialogWidget*>(w)) return d;
  return nullptr;
}

// Routes a control's notice: inside a dialog it goes through command, so OK and Cancel still end
// the dialog; elsewhere WM_COMMAND is sent to the parent window. A control without a handle (not
// yet attached) sends nothing. The id comes from the property makeControl sets.
void notify(QWidget* control, int code) {
  DialogWidget* d = dialogOf(control->parentWidget());
  HWND h = handleOfWidget(control);
  if (!h) return;
  int id = control->property("platform.ui.id").toInt();
  if (d) {
    d->command(id, code, h);
  } else if (HWND parent = parentWindow(h)) {
    sendMessage(parent, kWmCommand, makeWParam(static_cast<uint32_t>(id), static_cast<uint32_t>(code)),
                reinterpret_cast<LPARAM>(h));
  }
}

// The Win32 class name each control is attached under; every button kind shares "Button", and an
// unlisted kind falls back to "Static".
const char* classNameOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton: case ControlKind::DefPushButton: case ControlKind::CheckBox:
    case ControlKind::RadioButton: case ControlKind::GroupBox: return "Button";
    case ControlKind::Edit: return "Edit";
    case ControlKind::Static: return "Static";
    case ControlKind::ListBox: return "ListBox";
    case ControlKind::ComboBox: return "ComboBox";
    case ControlKind::ListView: return "SysListView32";
    case ControlKind::DatePicker: return "SysDateTimePick32";
    case ControlKind::Progress: return "msctls_progress32";
    case ControlKind::Spin: return "msctls_updown32";
  }
  return "Static";
}

// A control tells its parent when it gets the focus and when the user or the
// program moves the focus from it to another control (a one-line edit, a
// combo box). Leaving the window (a message box, another program) or a popup
// (the combo box's own list) is no leaving of the field: the focus comes back
// to it, and a handler run under a box would act in the box's loop; coming
// back is then no new arrival either. An editable combo box's focus is held
// by its edit field, which tells for the box: the flag that pairs the notices
// lives on the control told about.
constexpr const char* kFocusTold = "platform.ui.focusTold";

// True when the focus is on the control or on a widget inside it, such as an editable combo box's
// edit field.
bool focusWithin(QWidget* control) {
  QWidget* focus = QApplication::focusWidget();
  return focus && (focus == control || control->isAncestorOf(focus));
}

// Pairs set-focus and kill-focus notices through the kFocusTold flag: a second arrival without a
// departure is dropped, and so is a departure that was never announced. A hidden control defers
// its arrival notice to a queued call, which re-checks visibility, focus and the flag. A departure
// from a hidden control clears the flag without telling anyone.
void tellFocus(QWidget* control, bool gotFocus, Qt::FocusReason reason, int code) {
  const bool told = control->property(kFocusTold).toBool();
  if (gotFocus) {
    if (told) return;
    if (!control->isVisible()) {
      // A window shown with the control focused activates before its
      // controls count as shown: tell once they do, if the focus stayed.
      QPointer<QWidget> later(control);
      QMetaObject::invokeMethod(
          control,
          [later, code] {
            if (later && later->isVisible() && focusWithin(later) && !later->property(kFocusTold).toBool())
              tellFocus(later, true, Qt::OtherFocusReason, code);
          },
          Qt::QueuedConnection);
      return;
    }
  } else if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || !told) {
    return;
  }
  control->setProperty(kFocusTold, gotFocus);
  if (control->isVisible()) notify(control, code);
}

// Wraps a Qt control so its focus events feed tellFocus with the given EN_ or CBN_ codes; the base
// handler runs first so the widget's own focus state is updated before the notice goes out.
template <class Control>
class FocusTelling : public Control {
 public:
  // teller: the control the notices are about (null: this one).
  template <class... Args>
  FocusTelling(int setFocusCode, int killFocusCode, QWidget* teller, Args&&... args)
      : Control(std::forward<Args>(args)...), setFocusCode_(setFocusCode), killFocusCode_(killFocusCode),
        teller_(teller ? teller : this) {}

 protected:
  void focusInEvent(QFocusEvent* event) override {
    Control::focusInEvent(event);
    tellFocus(teller_, true, event->reason(), setFocusCode_);
  }
  void focusOutEvent(QFocusEvent* event) override {
    Control::focusOutEvent(event);
    tellFocus(teller_, false, event->reason(), killFocusCode_);
  }

 private:
  int setFocusCode_;
  int killFocusCode_;
  QWidget* teller_;
};

// Turns one template entry into a Qt widget parented to the dialog and wires its signals to notify
// with the matching Win32 notification code. Text and format strings are CP932 and are converted
// first. Every widget gets the template id as "platform.ui.id", and the disabled flag is applied
// after construction.
QWidget* makeControl(QWidget* parent, const ControlTemplate& c) {
  QString text = fromCp932(c.text);
  QWidget* w = nullptr;
  switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
      auto* b = new QPushButton(text, parent);
      // With auto-default off, a focused button does not take over Enter in a QDialog; only a
      // DefPushButton answers it.
      b->setAutoDefault(false);
      if (c.kind == ControlKind::DefPushButton) b->setDefault(true);
      QObject::connect(b, &QPushButton::clicked, [b]() { notify(b, kBnClicked); });
      w = b;
      break;
    }
    case ControlKind::CheckBox: {
      auto* b = new QCheckBox(text, parent);
      QObject::connect(b, &QCheckBox::clicked, [b]() { notify(b, kBnClicked); });
      w = b;
      break;
    }
    case ControlKind::RadioButton: {
      auto* b = new QRadioButton(text, parent);
      QObject::connect(b, &QRadioButton::clicked, [b]() { notify(b, kBnClicked); });
      w = b;
      break;
    }
    case ControlKind::GroupBox: w = new QGroupBox(text, parent); break;
    case ControlKind::Static: w = new QLabel(text, parent); break;
    case ControlKind::Edit: {
      if (c.flags & kControlMultiline) {
        auto* e = new QPlainTextEdit(text, parent);
        e->setReadOnly(c.flags & kControlReadOnly);
        // textChanged also fires on setPlainText, so text the program sets raises EN_CHANGE too.
        QObject::connect(e, &QPlainTextEdit::textChanged, [e]() { notify(e, kEnChange); });
        w = e;
      } else {
        auto* e = new FocusTelling<QLineEdit>(kEnSetFocus, kEnKillFocus, nullptr, text, parent);
        e->setReadOnly(c.flags & kControlReadOnly);
        if (c.flags & kControlPassword) e->setEchoMode(QLineEdit::Password);
        if (c.flags & kControlNumber) e->setInputMask(QString());
        // The single-line edit uses textEdited, which fires only for user edits, not for setText.
        QObject::connect(e, &QLineEdit::textEdited, [e]() { notify(e, kEnChange); });
        w = e;
      }
      break;
    }
    case ControlKind::ListBox: {
      auto* l = new QListWidget(parent);
      // currentRowChanged also fires on setCurrentRow, so setListSelection raises LBN_SELCHANGE as
      // well.
      QObject::connect(l, &QListWidget::currentRowChanged, [l]() { notify(l, kLbnSelChange); });
      QObject::connect(l, &QListWidget::itemDoubleClicked, [l]() { notify(l, kLbnDblClk); });
      w = l;
      break;
    }
    case ControlKind::ComboBox: {
      auto* b = new FocusTelling<QComboBox>(kCbnSetFocus, kCbnKillFocus, nullptr, parent);
      if (!(c.flags & kControlDropList)) {
        // The edit field is created with the box as teller, so its focus changes are reported as
        // CBN_SETFOCUS and CBN_KILLFOCUS of the box.
        b->setLineEdit(new FocusTelling<QLineEdit>(kCbnSetFocus, kCbnKillFocus, b, b));
        // The edit field holds what was typed, nothing more: no completion
        // from the list (typed "VK_J" is not "VK_JUNJA"), and Enter adds
        // nothing to the list.
        b->setCompleter(nullptr);
        b->setInsertPolicy(QComboBox::NoInsert);
      }
      // activated fires only on a user's choice; setCurrentIndex from the program sends no
      // CBN_SELCHANGE.
      QObject::connect(b, &QComboBox::activated, [b]() { notify(b, kCbnSelChange); });
      if (QLineEdit* e = b->lineEdit())
        QObject::connect(e, &QLineEdit::textEdited, [b, e](const QString& text) {
          // Text that equals an item selects that item; the text and the
          // caret stay as typed.
          const int match = b->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
          // For example, typing "abc" while item 0 is current and item 2 reads "abc" makes item 2
          // current. Signals are blocked so no selection notice fires, and the text and caret are
          // put back because setCurrentIndex replaces the edit text.
          if (match >= 0 && match != b->currentIndex()) {
            const int caret = e->cursorPosition();
            const QSignalBlocker quiet(b);
            b->setCurrentIndex(match);
            e->setText(text);
            e->setCursorPosition(caret);
          }
          notify(b, kCbnEditChange);
        });
      w = b;
      break;
    }
    case ControlKind::ListView: {
      w = makeReportList(parent, notify);
      break;
    }
    case ControlKind::DatePicker: {
      auto* d = new QDateEdit(QDate::currentDate(), parent);
      // An empty template format falls back to year/month/day with slashes.
      d->setDisplayFormat(c.format.empty() ? QStringLiteral("yyyy/MM/dd") : fromCp932(c.format));
      w = d;
      break;
    }
    case ControlKind::Progress: {
      auto* p = new QProgressBar(parent);
      p->setRange(0, 100);
      p->setValue(0);
      w = p;
      break;
    }
    case ControlKind::Spin: w = new QSpinBox(parent); break;
  }
  if (c.flags & kControlDisabled) w->setEnabled(false);
  w->setProperty("platform.ui.id", c.id);
  return w;
}

// Converts dialog units to pixels: a horizontal unit is a quarter of the average character width
// and a vertical unit an eighth of the font height. With a 364-pixel sample advance, baseX is
// (364/26+1)/2 = 7, and a 50-unit width becomes 50*7/4 = 87 pixels. A height of 16 makes 14 units
// 14*16/8 = 28 pixels. Both bases are at least 1.
QRect pixelsOf(const Rect& units, const QFontMetrics& metrics) {
  static const QString kSample = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  int baseX = std::max(1, (metrics.horizontalAdvance(kSample) / 26 + 1) / 2);
  int baseY = std::max(1, metrics.height());
  auto x = [&](int v) { return v * baseX / 4; };
  auto y = [&](int v) { return v * baseY / 8; };
  return QRect(x(units.left), y(units.top), x(units.width()), y(units.height()));
}

// Activates a window once the event at hand is handled: the window
// manager's own answer to a click comes first.
void activateSoon(QWidget* window) {
  // The QPointer and the timer's context object both drop the call if the window is deleted first.
  QPointer<QWidget> target = window;
  QTimer::singleShot(0, window, [target]() {
    if (!target) return;
    target->activateWindow();
    QApplication::setActiveWindow(target);
  });
}

// Has the window manager keep the dialog above the owner's window (named
// before the dialog is shown: the manager reads it when the window is
// mapped). While the owner is disabled, the focus the manager gives it (a
// click on it) goes on to the dialog: the keys typed next are the dialog's,
// not lost on a window that takes none.
void keepAbove(DialogWidget* d, QWidget* owner) {
  QWidget* top = owner->window();
  // winId forces native windows so that windowHandle() exists before the transient parent is set.
  d->winId();
  top->winId();
  if (!d->windowHandle() || !top->windowHandle()) return;
  d->windowHandle()->setTransientParent(top->windowHandle());
  QPointer<QWidget> watched = top;
  // The connection's context is the dialog, so it ends when the dialog is deleted.
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, d, [d, watched](QWindow* focused) {
    if (watched && !watched->isEnabled() && d->isVisible() && focused == watched->windowHandle()) activateSoon(d);
  });
}

// Controls are created in template order, which also sets the tab order, the first focus and the
// label partners. WM_INITDIALOG is delivered only after every control is attached, so the
// procedure can reach them through dialogItem. If the procedure calls endDialog during init, ended
// is already set when the caller receives the dialog.
DialogWidget* buildDialog(const DialogTemplate& tmpl, HWND parent, DialogProc proc, LPARAM initParam, bool modal) {
  ensureApplication();
  auto* d = new DialogWidget(widgetOf(parent));
  d->modal = modal;
  d->setWindowTitle(fromCp932(tmpl.caption));
  if (!tmpl.fontFace.empty()) d->setFont(QFont(fromCp932(tmpl.fontFace), tmpl.fontPoints));
  QFontMetrics metrics(d->font());
  QRect outer = pixelsOf(tmpl.rect, metrics);
  // A dialog keeps the size its template gives it: the user does not
  // resize it, so the window manager draws no resize handle at its foot.
  d->setFixedSize(outer.size());
  // Only a parentless dialog takes its template position; a dialog with a parent keeps the
  // placement Qt gives it.
  if (!parent) d->move(outer.topLeft());
  HWND self = attach(d, "#32770", std::move(proc));
  bool focusSet = false;
  // A static text's mnemonic ("&O") leads to the next control that takes the
  // focus, as on the desktop the program was written for; without a partner
  // the label would show the "&" itself.
  QLabel* pendingLabel = nullptr;
  for (const ControlTemplate& c : tmpl.controls) {
    QWidget* w = makeControl(d, c);
    w->setGeometry(pixelsOf(c.rect, metrics));
    attach(w, classNameOf(c.kind));
    if (auto* label = qobject_cast<QLabel*>(w)) {
      // A later label with "&" replaces the pending one, while a label without "&" leaves it
      // pending.
      if (label->text().contains(u'&')) pendingLabel = label;
    } else if (pendingLabel && w->focusPolicy() != Qt::NoFocus) {
      pendingLabel->setBuddy(w);
      pendingLabel = nullptr;
    }
    // The first enabled control that accepts focus gets it, unless the procedure moves it during
    // WM_INITDIALOG.
    if (!focusSet && w->focusPolicy() != Qt::NoFocus && w->isEnabled()) {
      w->setFocus();
      focusSet = true;
    }
  }
  // A procedure that answers 0 to WM_INITDIALOG has set the focus itself.
  deliver(self, kWmInitDialog, 0, initParam);
  return d;
}

}  // namespace

// Returns -1 when the dialog is gone before it could run, and otherwise the result stored by
// endDialog (0 if none was stored). The QPointer notices a dialog the procedure destroyed during
// init, and exec is skipped for one it already ended.
intptr_t dialogBoxFromTemplate(const DialogTemplate& tmpl, HWND parent, DialogProc proc, LPARAM initParam) {
  QPointer<DialogWidget> d = buildDialog(tmpl, parent, std::move(proc), initParam, true);
  intptr_t result = -1;
  if (d && !d->ended) {
    d->setModal(true);
    d->exec();
  }
  if (d) {
    result = d->property("platform.ui.result").toLongLong();
    // Destroys the dialog through its handle when it has one, so the handle is released together
    // with the widget.
    if (HWND h = handleOfWidget(d)) destroyWindow(h);
    else d->deleteLater();
  }
  return result;
}

// An unknown template id sets invalid-parameter and returns -1, the same value as a dialog that
// failed to run.
intptr_t dialogBox(int32_t templateId, HWND parent, DialogProc proc, LPARAM initParam) {
  const DialogTemplate* tmpl = findDialogTemplate(templateId);
  if (!tmpl) {
    setLastError(kErrorInvalidParameter);
    return -1;
  }
  DialogTemplate copy = *tmpl;
  return dialogBoxFromTemplate(copy, parent, std::move(proc), initParam);
}

// The modeless dialog is shown only once it has a handle; the handle is returned for later calls
// such as endDialog.
HWND createDialogFromTemplate(const DialogTemplate& tmpl, HWND parent, DialogProc proc, LPARAM initParam) {
  DialogWidget* d = buildDialog(tmpl, parent, std::move(proc), initParam, false);
  HWND h = handleOfWidget(d);
  if (h) d->show();
  return h;
}

// Needs a template, and the owner, when given, must be a known widget: a missing template sets
// invalid-parameter, an unknown owner invalid-handle. The dialog is built without a parent, so it
// is top-level and takes its template position, and keepAbove runs before show as it requires.
HWND createDialogAbove(int32_t templateId, HWND owner, DialogProc proc, LPARAM initParam) {
  const DialogTemplate* tmpl = findDialogTemplate(templateId);
  QWidget* ownerWidget = owner ? widgetOf(owner) : nullptr;
  if (!tmpl || (owner && !ownerWidget)) {
    setLastError(tmpl ? kErrorInvalidHandle : kErrorInvalidParameter);
    return nullptr;
  }
  const DialogTemplate copy = *tmpl;
  DialogWidget* d = buildDialog(copy, nullptr, std::move(proc), initParam, false);
  HWND h = handleOfWidget(d);
  if (!h) return nullptr;
  if (ownerWidget) keepAbove(d, ownerWidget);
  d->show();
  return h;
}

HWND createDialog(int32_t templateId, HWND parent, DialogProc proc, LPARAM initParam) {
  const DialogTemplate* tmpl = findDialogTemplate(templateId);
  if (!tmpl) {
    setLastError(kErrorInvalidParameter);
    return nullptr;
  }
  DialogTemplate copy = *tmpl;
  return createDialogFromTemplate(copy, parent, std::move(proc), initParam);
}

namespace {

// A platform that activates whatever is shown (no window manager asked to
// leave it alone) has the pad hand the activation back to the window that
// had it, or else to the pad's owner.
class GiveActivationBack : public QObject {
 public:
  // Parented to the pad, so the filter is deleted with it; before_ is the window that was active
  // when the pad was made.
  GiveActivationBack(QWidget* pad, QWidget* before) : QObject(pad), pad_(pad), before_(before) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    // Returns false in every case so the pad's activation still proceeds; the activation is only
    // handed back afterwards.
    if (object != pad_ || event->type() != QEvent::WindowActivate) return false;
    // Falls back to the pad's parent when the earlier window is gone or was the pad itself.
    QWidget* back = before_ && before_ != pad_ ? before_.data() : pad_->parentWidget();
    if (back && back->window() != pad_) activateSoon(back->window());
    return false;
  }

 private:
  QWidget* pad_;
  QPointer<QWidget> before_;
};

}  // namespace

// Makes a tool window that never takes the keyboard: flags and attributes are set before show, the
// focus buildDialog gave is cleared, and the dialog and every child refuse focus, so clicks act on
// controls without stealing the keys.
HWND createPadDialog(int32_t templateId, HWND parent, DialogProc proc, LPARAM initParam) {
  const DialogTemplate* tmpl = findDialogTemplate(templateId);
  if (!tmpl) {
    setLastError(kErrorInvalidParameter);
    return nullptr;
  }
  DialogWidget* d = buildDialog(*tmpl, parent, std::move(proc), initParam, false);
  HWND h = handleOfWidget(d);
  if (!h) return nullptr;
  d->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowDoesNotAcceptFocus);
  d->setAttribute(Qt::WA_ShowWithoutActivating);
  if (QWidget* focused = d->focusWidget()) focused->clearFocus();
  for (QWidget* w : d->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
  d->setFocusPolicy(Qt::NoFocus);
  d->installEventFilter(new GiveActivationBack(d, QApplication::activeWindow()));
  // The window manager draws the caption in a bold face of about the
  // desktop's size, beside its icon and buttons (room for four of them).
  QFont captionFont = QApplication::font();
  captionFont.setBold(true);
  // For example, a 120-pixel title needs 120 + 4*24 + 16 = 232 pixels, and a narrower pad is
  // widened to that.
  const int captionWidth = QFontMetrics(captionFont).horizontalAdvance(d->windowTitle()) + 4 * 24 + 16;
  if (d->width() < captionWidth) d->setFixedSize(captionWidth, d->height());
  d->show();
  return h;
}

// Stores the result and sets ended so the dialog's close paths pass through. A modal dialog that
// is not yet visible (ended during WM_INITDIALOG) only keeps the flag, and dialogBoxFromTemplate
// then skips exec. A modeless dialog is destroyed at once.
bool endDialog(HWND dialog, intptr_t result) {
  auto* d = dynamic_cast<DialogWidget*>(widgetOf(dialog));
  if (!d) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  d->setProperty("platform.ui.result", QVariant::fromValue<qlonglong>(result));
  d->ended = true;
  if (d->modal) {
    if (d->isVisible()) d->done(static_cast<int>(result));
  } else {
    destroyWindow(dialog);
  }
  return true;
}

// Both handles must resolve and the first must be a label, otherwise invalid-handle is set and
// false is returned.
bool setLabelPartner(HWND label, HWND partner) {
  auto* l = qobject_cast<QLabel*>(widgetOf(label));
  QWidget* p = widgetOf(partner);
  if (!l || !p) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  l->setBuddy(p);
  return true;
}

// Unlike buildDialog, the template rectangle is taken as pixels, with no dialog-unit conversion.
// The control is shown because its parent may already be visible.
HWND createControl(HWND parent, const ControlTemplate& control) {
  QWidget* p = widgetOf(parent);
  if (!p) {
    setLastError(kErrorInvalidHandle);
    return nullptr;
  }
  QWidget* w = makeControl(p, control);
  const Rect& r = control.rect;
  w->setGeometry(r.left, r.top, r.width(), r.height());
  w->show();
  return attach(w, classNameOf(control.kind));
}

// Searches all descendants, not only direct children, and returns the first widget whose id
// matches; a control without the id property never matches.
HWND dialogItem(HWND dialog, int32_t id) {
  QWidget* d = widgetOf(dialog);
  if (!d) return nullptr;
  for (QWidget* child : d->findChildren<QWidget*>()) {
    QVariant v = child->property("platform.ui.id");
    if (v.isValid() && v.toInt() == id) return handleOfWidget(child);
  }
  return nullptr;
}

// Returns 0 for an unknown handle or a widget without an id.
int32_t controlId(HWND control) {
  QWidget* w = widgetOf(control);
  return w ? w->property("platform.ui.id").toInt() : 0;
}

// Reads the text each widget type shows, converted to CP932; any other widget, such as a dialog,
// gives its window title. An unknown handle gives an empty string.
std::string windowText(HWND window) {
  QWidget* w = widgetOf(window);
  if (!w) return {};
  if (auto* e = qobject_cast<QLineEdit*>(w)) return toCp932(e->text());
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return toCp932(e->toPlainText());
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    // A button that shows a picture keeps its text aside.
    const QVariant kept = b->property("platform.ui.pictureText");
    return toCp932(kept.isValid() ? kept.toString() : b->text());
  }
  if (auto* l = qobject_cast<QLabel*>(w)) return toCp932(l->text());
  if (auto* g = qobject_cast<QGroupBox*>(w)) return toCp932(g->title());
  if (auto* c = qobject_cast<QComboBox*>(w)) return toCp932(c->currentText());
  if (auto* d = qobject_cast<QDateEdit*>(w)) return toCp932(d->text());
  if (auto* s = qobject_cast<QSpinBox*>(w)) return toCp932(s->text());
  return toCp932(w->windowTitle());
}

// Sets the text in the way each widget type expects; for a spin box only a whole number is
// applied, and other text is dropped though true is still returned.
bool setWindowText(HWND window, const std::string& text) {
  QWidget* w = widgetOf(window);
  if (!w) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  QString t = fromCp932(text);
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(t);
  else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) e->setPlainText(t);
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (b->property("platform.ui.pictureText").isValid()) {
      b->setProperty("platform.ui.pictureText", t);
      b->setToolTip(t);
    } else {
      b->setText(t);
    }
  }
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(t);
  else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(t);
  else if (auto* c = qobject_cast<QComboBox*>(w)) c->setEditText(t);
  else if (auto* s = qobject_cast<QSpinBox*>(w)) {
    bool number = false;
    const int value = t.trimmed().toInt(&number);
    if (number) s->setValue(value);  // kept within its range
  }
  else w->setWindowTitle(t);
  return true;
}

// False when the dialog has no control with that id.
bool setDialogItemText(HWND dialog, int32_t id, const std::string& text) {
  HWND h = dialogItem(dialog, id);
  return h && setWindowText(h, text);
}

std::string dialogItemText(HWND dialog, int32_t id) { return windowText(dialogItem(dialog, id)); }

// Any nonzero state checks the button; a button that cannot be checked is refused.
bool checkButton(HWND control, int32_t state) {
  auto* b = qobject_cast<QAbstractButton*>(widgetOf(control));
  if (!b || !b->isCheckable()) return false;
  b->setChecked(state != 0);
  return true;
}

// Gives 1 only for a checked button, and 0 for anything else, including a handle that is no
// button.
int32_t buttonState(HWND control) {
  auto* b = qobject_cast<QAbstractButton*>(widgetOf(control));
  return b && b->isChecked() ? 1 : 0;
}

bool clickButton(HWND control) {
  auto* b = qobject_cast<QAbstractButton*>(widgetOf(control));
  if (!b) return false;
  // click() emits clicked, so the procedure gets BN_CLICKED just as for a user's click.
  b->click();
  return true;
}

bool setDefaultButton(HWND control, bool isDefault) {
  auto* b = qobject_cast<QPushButton*>(widgetOf(control));
  if (!b) return false;
  b->setDefault(isDefault);
  b->update();
  return true;
}

bool isDefaultButton(HWND control) {
  auto* b = qobject_cast<QPushButton*>(widgetOf(control));
  return b && b->isDefault();
}

// Returns the new item's index; a report list gets a single-cell row, and any other control gives
// -1.
int32_t addListItem(HWND control, const std::string& text) {
  QWidget* w = widgetOf(control);
  if (auto* l = qobject_cast<QListWidget*>(w)) {
    l->addItem(fromCp932(text));
    return l->count() - 1;
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    c->addItem(fromCp932(text));
    return c->count() - 1;
  }
  if (isReportList(w)) return addReportRow(control, {text});
  return -1;
}

int32_t listItemCount(HWND control) {
  QWidget* w = widgetOf(control);
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->count();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->count();
  if (isReportList(w)) return reportRowCount(w);
  return -1;
}

std::string listItemText(HWND control, int32_t index) {
  QWidget* w = widgetOf(control);
  // An index outside the list gives an empty string.
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->item(index) ? toCp932(l->item(index)->text()) : std::string();
  if (auto* c = qobject_cast<QComboBox*>(w)) return index >= 0 && index < c->count() ? toCp932(c->itemText(index)) : std::string();
  if (isReportList(w)) return reportCell(control, index, 0);
  return {};
}

// Gives -1 when nothing is selected or the control keeps no list.
int32_t listSelection(HWND control) {
  QWidget* w = widgetOf(control);
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->currentRow();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
  if (isReportList(w)) return reportCurrentRow(w);
  return -1;
}

bool setListSelection(HWND control, int32_t index) {
  QWidget* w = widgetOf(control);
  if (auto* l = qobject_cast<QListWidget*>(w)) { l->setCurrentRow(index); return true; }
  if (auto* c = qobject_cast<QComboBox*>(w)) { c->setCurrentIndex(index); return true; }
  if (isReportList(w)) return setReportCurrentRow(w, index);
  return false;
}

bool clearList(HWND control) {
  QWidget* w = widgetOf(control);
  if (auto* l = qobject_cast<QListWidget*>(w)) { l->clear(); return true; }
  if (auto* c = qobject_cast<QComboBox*>(w)) { c->clear(); return true; }
  if (isReportList(w)) return clearReportRows(w);
  return false;
}

bool setControlRange(HWND control, int32_t minimum, int32_t maximum) {
  QWidget* w = widgetOf(control);
  if (auto* p = qobject_cast<QProgressBar*>(w)) { p->setRange(minimum, maximum); return true; }
  if (auto* s = qobject_cast<QSpinBox*>(w)) { s->setRange(minimum, maximum); return true; }
  return false;
}

// A spin box keeps the value within its range.
bool setControlPosition(HWND control, int32_t position) {
  QWidget* w = widgetOf(control);
  if (auto* p = qobject_cast<QProgressBar*>(w)) { p->setValue(position); return true; }
  if (auto* s = qobject_cast<QSpinBox*>(w)) { s->setValue(position); return true; }
  return false;
}

int32_t controlPosition(HWND control) {
  QWidget* w = widgetOf(control);
  if (auto* p = qobject_cast<QProgressBar*>(w)) return p->value();
  if (auto* s = qobject_cast<QSpinBox*>(w)) return s->value();
  return 0;
}

// An impossible date such as February 30 is refused and leaves the picker unchanged.
bool setPickerDate(HWND control, const Date& date) {
  auto* d = qobject_cast<QDateEdit*>(widgetOf(control));
  QDate value(date.year, date.month, date.day);
  if (!d || !value.isValid()) return false;
  d->setDate(value);
  return true;
}

// A handle that is no picker gives a value-initialized Date.
Date pickerDate(HWND control) {
  auto* d = qobject_cast<QDateEdit*>(widgetOf(control));
  if (!d) return {};
  QDate v = d->date();
  return {v.year(), v.month(), v.day()};
}

// Copies the format character by character, changing only a run of exactly three y's to yyyy:
// "yyy/MM/dd" becomes "yyyy/MM/dd", while runs of 1, 2, 4 or 5 stay as they are. Quoted text is
// copied with its quotes, and an unclosed quote runs to the end.
bool setPickerFormat(HWND control, const std::string& format) {
  auto* d = qobject_cast<QDateEdit*>(widgetOf(control));
  if (!d) return false;
  // The Windows picker's "yyy" is the whole year (Qt knows only yy and
  // yyyy), and day names are the Japanese ones the captions go with.
  QString qt = fromCp932(format);
  QString converted;
  for (int i = 0; i < qt.size();) {
    int n = 0;
    while (i + n < qt.size() && qt[i + n] == QLatin1Char('y')) ++n;
    if (n == 3) {
      converted += QStringLiteral("yyyy");
      i += 3;
    } else if (n > 0) {
      converted += QString(n, QLatin1Char('y'));
      i += n;
    } else if (qt[i] == QLatin1Char('\'')) {
      int end = qt.indexOf(QLatin1Char('\''), i + 1);
      if (end < 0) end = qt.size() - 1;
      converted += qt.mid(i, end - i + 1);
      i = end + 1;
    } else {
      converted += qt[i++];
    }
  }
  d->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
  d->setDisplayFormat(converted);
  return true;
}

std::string pickerText(HWND control) {
  auto* d = qobject_cast<QDateEdit*>(widgetOf(control));
  return d ? toCp932(d->text()) : std::string();
}

bool setEditReadOnly(HWND control, bool readOnly) {
  QWidget* w = widgetOf(control);
  if (auto* e = qobject_cast<QLineEdit*>(w)) { e->setReadOnly(readOnly); return true; }
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) { e->setReadOnly(readOnly); return true; }
  return false;
}

// Only single-line edits keep a caret position here.
bool setCaretPosition(HWND control, int32_t position) {
  auto* e = qobject_cast<QLineEdit*>(widgetOf(control));
  if (!e) return false;
  e->setCursorPosition(position);
  return true;
}

// An editable combo box selects the text in its edit field; a drop-down list has no edit field and
// gives false.
bool selectAllText(HWND control) {
  QWidget* w = widgetOf(control);
  QLineEdit* e = qobject_cast<QLineEdit*>(w);
  if (auto* c = qobject_cast<QComboBox*>(w)) e = c->lineEdit();
  if (!e) return false;
  e->selectAll();
  return true;
}

}  // namespace platform::ui
