// A window that draws its own content is read part by part: the parts a
// reader sees are the window's parts as they are now, at their places on the
// screen, and a key part pressed is a click at its centre.
#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <tuple>
#include <vector>

#include "platform/base/message_box.h"
#include "platform/ui/accessible.h"
#include "platform/ui/dialog.h"
#include "platform/ui/paint.h"
#include "tests/platform/ui/ui_fixture.h"

namespace ui = platform::ui;

namespace {

class AccessibleTest : public UiTest {};

QWidget* widgetOf(HWND window) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->property("platform.ui.handle").toULongLong() == reinterpret_cast<uintptr_t>(window)) return w;
  return nullptr;
}

TEST_F(AccessibleTest, ReadersSeeThePartsAsTheyAreNowAndPressKeysByClick) {
  std::vector<std::tuple<uint32_t, int, int>> clicks;
  auto proc = [&](HWND h, uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == ui::kWmLButtonDown || m == ui::kWmLButtonUp)
      clicks.emplace_back(m, static_cast<int16_t>(l & 0xFFFF), static_cast<int16_t>((l >> 16) & 0xFFFF));
    return ui::defaultWindowProc(h, m, w, l);
  };
  ui::WindowOptions window;
  window.rect = {40, 30, 340, 230};
  HWND top = ui::createWindow(window, nullptr);
  window.parent = top;
  window.rect = {10, 20, 210, 120};
  HWND pane = ui::createWindow(window, proc);
  int32_t subtotal = 1100;
  // "小計" and "青果" in code page 932.
  ui::setAccessibleParts(pane, [&] {
    std::vector<ui::AccessiblePart> parts;
    parts.push_back({ui::AccessiblePart::Role::Text, "\x8f\xac\x8c\x76", std::to_string(subtotal), {0, 0, 100, 20}, {}});
    if (subtotal > 0) parts.push_back({ui::AccessiblePart::Role::Key, "\x90\xc2\x89\xca", "F1", {100, 40, 160, 80}, {}});
    return parts;
  });

  QWidget* widget = widgetOf(pane);
  ASSERT_NE(widget, nullptr);
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(widget);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->childCount(), 2);
  QAccessibleInterface* figure = reader->child(0);
  QAccessibleInterface* key = reader->child(1);
  ASSERT_TRUE(figure && key);
  EXPECT_EQ(figure->role(), QAccessible::StaticText);
  EXPECT_EQ(figure->text(QAccessible::Name), QString::fromUtf8("小計"));
  EXPECT_EQ(figure->text(QAccessible::Description), QString("1100"));
  EXPECT_EQ(key->role(), QAccessible::Button);
  EXPECT_EQ(key->text(QAccessible::Name), QString::fromUtf8("青果"));
  EXPECT_EQ(key->parent(), reader);
  EXPECT_EQ(reader->indexOfChild(key), 1);
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(key->rect(), QRect(origin + QPoint(100, 40), QSize(60, 40)));
  EXPECT_EQ(reader->childAt(origin.x() + 120, origin.y() + 50), key);

  // The value read is the one shown now, not the one of the first look.
  subtotal = 2930;
  EXPECT_EQ(figure->text(QAccessible::Description), QString("2930"));

  ASSERT_NE(key->actionInterface(), nullptr);
  EXPECT_TRUE(figure->actionInterface() == nullptr || figure->actionInterface()->actionNames().isEmpty());
  key->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0], std::make_tuple(uint32_t(ui::kWmLButtonDown), 130, 60));
  EXPECT_EQ(clicks[1], std::make_tuple(uint32_t(ui::kWmLButtonUp), 130, 60));

  // A part that went away is no longer there, and its old interface says so.
  subtotal = 0;
  EXPECT_EQ(reader->childCount(), 1);
  EXPECT_FALSE(key->isValid());
  ui::destroyWindow(top);
}

// A text part that tells where its characters are drawn is read as a text:
// its characters, each at its place on the screen (a double-byte one is one
// character), and none where it did not tell.
TEST_F(AccessibleTest, TextPartsTellWhereEachCharacterIsDrawn) {
  ui::WindowOptions window;
  window.rect = {40, 30, 340, 230};
  HWND top = ui::createWindow(window, nullptr);
  window.parent = top;
  window.rect = {10, 20, 210, 120};
  HWND pane = ui::createWindow(window, nullptr);
  // "6" and "円" (code page 932) in cells of 8 by 16 pixels.
  ui::setAccessibleParts(pane, [] {
    std::vector<ui::AccessiblePart> parts;
    parts.push_back({ui::AccessiblePart::Role::Text, "a", "6\x89\x7e", {10, 10, 50, 30}, {{12, 12, 20, 28}, {20, 12, 36, 28}}});
    parts.push_back({ui::AccessiblePart::Role::Text, "b", "1000", {10, 40, 50, 60}, {}});
    return parts;
  });
  QWidget* widget = widgetOf(pane);
  ASSERT_NE(widget, nullptr);
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(widget);
  ASSERT_NE(reader, nullptr);
  QAccessibleTextInterface* text = reader->child(0)->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->characterCount(), 2);
  EXPECT_EQ(text->text(0, -1), QString::fromUtf8("6円"));
  const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(text->characterRect(1), QRect(origin + QPoint(20, 12), QSize(16, 16)));
  EXPECT_EQ(text->offsetAtPoint(origin + QPoint(14, 20)), 0);
  EXPECT_EQ(text->characterRect(2), QRect());
  QAccessibleTextInterface* untold = reader->child(1)->textInterface();
  ASSERT_NE(untold, nullptr);
  EXPECT_EQ(untold->text(1, 3), QString("00"));
  EXPECT_EQ(untold->characterRect(0), QRect());
  ui::destroyWindow(top);
}

// The yen sign of an amount (the single byte 0x5C, which the screen's font
// draws as ¥) reads as the yen sign, not as a backslash; a 0x5C that is the
// second byte of a double-byte character ("ソ", 83 5C) stays that character.
TEST_F(AccessibleTest, TheYenSignReadsAsTheYenSign) {
  ui::WindowOptions window;
  window.rect = {40, 30, 340, 230};
  HWND top = ui::createWindow(window, nullptr);
  ui::setAccessibleParts(top, [] {
    std::vector<ui::AccessiblePart> parts;
    parts.push_back({ui::AccessiblePart::Role::Text, "\x83\x5C\x83\x74\x83\x67", "\\5", {10, 10, 50, 30}, {}});
    return parts;
  });
  QWidget* widget = widgetOf(top);
  ASSERT_NE(widget, nullptr);
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(widget);
  ASSERT_NE(reader, nullptr);
  QAccessibleInterface* figure = reader->child(reader->childCount() - 1);
  EXPECT_EQ(figure->text(QAccessible::Name), QString::fromUtf8("ソフト"));
  EXPECT_EQ(figure->text(QAccessible::Description), QString::fromUtf8("¥5"));
  ASSERT_NE(figure->textInterface(), nullptr);
  EXPECT_EQ(figure->textInterface()->text(0, -1), QString::fromUtf8("¥5"));
  EXPECT_EQ(figure->textInterface()->characterCount(), 2);
  ui::destroyWindow(top);
}

// Every box and label reads the yen sign as the screen shows it, whatever
// shows the text: a message box (the settlement's question), a label, a
// button and a field; a field's text comes back as the byte it was, and a
// 0x5C inside a double-byte character ("ソ", 83 5C) stays that character.
TEST_F(AccessibleTest, TheYenSignReadsAsTheYenSignInEveryBoxAndLabel) {
  const std::string amount = "\x8d\xb7\x88\xf8\x8e\x63\x8d\x82\x82\xaa \\69,946 \x83\x5c";  // 差引残高が \69,946 ソ
  const QString read = QString::fromUtf8("差引残高が ¥69,946 ソ");
  QString boxRead;
  QTimer::singleShot(50, [&] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    // The box's text is read from its label, as a reader finds it.
    std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(box)};
    while (!pending.empty()) {
      QAccessibleInterface* node = pending.back();
      pending.pop_back();
      if (!node) continue;
      if (node->role() == QAccessible::StaticText && node->text(QAccessible::Name).contains(QString::fromUtf8("差引")))
        boxRead = node->text(QAccessible::Name);
      for (int i = 0; i < node->childCount(); ++i) pending.push_back(node->child(i));
    }
    static_cast<QMessageBox*>(box)->accept();
  });
  ui::messageBox(nullptr, amount, "", platform::kMbOk);
  EXPECT_EQ(boxRead, read);

  ui::WindowOptions window;
  window.rect = {40, 30, 440, 230};
  HWND top = ui::createWindow(window, nullptr);
  for (ui::ControlKind kind : {ui::ControlKind::Static, ui::ControlKind::PushButton, ui::ControlKind::Edit}) {
    ui::ControlTemplate control;
    control.kind = kind;
    control.id = 10 + static_cast<int32_t>(kind);
    control.rect = {4, 4, 396, 30};
    control.text = amount;
    HWND h = ui::createControl(top, control);
    ASSERT_NE(h, nullptr);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(widgetOf(h));
    ASSERT_NE(reader, nullptr);
    const QString text = kind == ui::ControlKind::Edit ? reader->text(QAccessible::Value) : reader->text(QAccessible::Name);
    EXPECT_EQ(text, read) << static_cast<int>(kind);
    EXPECT_EQ(ui::windowText(h), amount) << static_cast<int>(kind);
    ui::destroyWindow(h);
  }
  ui::destroyWindow(top);
}

}  // namespace
