// The department and PLU picker (see dpt_view.h).
#include "app/shell/frames/dpt_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/register/engine/key_codes.h"
#include "app/register/engine/records.h"
#include "app/register/engine/reg_com.h"
#include "app/register/odbc/outside_link.h"
#include "app/register/print/receipt_format.h"
#include "app/register/view/key_text.h"
#include "app/register/view/panel_picture.h"
#include "app/register/view/reg_view.h"
#include "app/register/view/top_view.h"
#include "app/shell/app/reg_app.h"
#include "app/shell/frames/child_frame.h"
#include "app/shell/frames/main_frame.h"
#include "app/shell/frames/sel_adj_dlg.h"
#include "platform/base/file.h"
#include "platform/base/path.h"
#include "platform/base/profile.h"
#include "platform/ui/accessible.h"
#include "platform/ui/input.h"
#include "platform/ui/menu.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "zemta/filedb.h"
#include "zemta/keys.h"
#include "zemta/tax.h"

namespace varnex::shell {

namespace ui = platform::ui;
using reg::getI32;
using reg::getU16;
using reg::putU16;
namespace plu = reg::plu;

namespace {

// Face name passed to every setFont call in the view, for cell texts and for the empty-list
// message.
const char kFace[] = "ＭＳ ゴシック";
// Colours (0x00BBGGRR).
constexpr uint32_t kBlue = 0xFF0000, kDarkBlue = 0x800000, kBrightBlue = 0xFF3000;
constexpr uint32_t kPictureCell = 0xC8E8E8, kPlainCell = 0xE0FFFF, kBlack = 0, kWhite = 0xFFFFFF;
constexpr int32_t kEntryDigits = 13;
constexpr int32_t kLastOrder = 255;
constexpr uint32_t kBeepAsterisk = 0x40;
// The frame's status panes and its button strip.
constexpr uint32_t kPaneList = 59395, kPaneEntry = 59396;
constexpr int32_t kDialogBar = 130;
constexpr uint32_t kBarClose = 1083;

// The user-scope profile that keeps the picker frame's placement and the "Dpt Dialog Bar" switch,
// all under reg::kSettingsSection.
platform::Profile& profile() { return platform::Profile::of(platform::ProfileScope::User); }

// Reads `width` bytes at `offset` of an item as text and trims it at the right with the receipt
// helper. Used for the item code, which picks the picture file, fills the entry and is matched
// against the PLU table.
std::string textOf(const CDptView::Item& item, size_t offset, size_t width) {
  return reg::receipt::trimRight(reg::getText(item.data(), offset, width));
}

// The one open picker frame, held in a function-local static. Open refuses a second picker while
// it is set, Open sets it before the view's first load, and Finish clears it only when it still
// points at the closing frame.
CDptFrm*& currentFrame() {
  static CDptFrm* frame = nullptr;
  return frame;
}

}  // namespace

// ---- the view ---------------------------------------------------------------------------

CDptView::CDptView(CREGApp* app, reg::CRegCom* engine, int32_t kind, bool embedded, bool displayOrder)
    : app_(app), engine_(engine), kind_(kind), embedded_(embedded), displayOrder_(displayOrder) {}

// An item is empty when each of its bytes is zero. LoadPlu pushes zeroed Items for free
// display-order numbers, so an empty item is a free cell. Drawing, touching, menus and order
// changes all skip or refuse such cells.
bool CDptView::IsEmpty(const Item& item) {
  return std::all_of(item.begin(), item.end(), [](uint8_t b) { return b == 0; });
}

// An index outside 0..Count()-1 gives an empty string, so callers may pass -1 or the spare drag
// cell.
std::string CDptView::CodeOf(int32_t i) const {
  if (i < 0 || i >= Count()) return std::string();
  return textOf(items_[static_cast<size_t>(i)], plu::kCode.offset, plu::kCode.size);
}

// Empty when there is no app, no picture folder or no code. Otherwise the path is folder,
// separator, code and ".jpg", mapped by the platform. Code "123" gives "<folder>/123.jpg".
std::string CDptView::ImagePath(const std::string& code) const {
  const std::string folder = app_ ? app_->Settings().picturePath : std::string();
  if (folder.empty() || code.empty()) return std::string();
  return platform::mapPath(platform::withSeparator(folder) + code + ".jpg");
}

// The frame's view loads here, after Open has registered the frame. The embedded pane loads on
// window creation instead.
void CDptView::onInitialUpdate() { Load(false); }

// Every load starts from nothing: selection, drag, entry, order text, picture flag and scroll are
// all reset. With no engine, or a closed one, the list stays empty and the beep below sounds.
// Callers that want a selection after a refresh set it themselves.
void CDptView::Load(bool refresh) {
  items_.clear();
  pictures_.clear();
  selection_ = dragSource_ = dropTarget_ = -1;
  entry_.clear();
  order_.clear();
  entryShowsSelection_ = false;
  pictureFound_ = false;
  scrollY_ = 0;
  if (engine_ && engine_->IsOpen()) {
    // kind_ 0 is the department list. Any other value is the department whose PLUs are shown. The
    // embedded flag doubles as "show every department when none is marked".
    if (kind_ == 0) LoadDepartments(embedded_);
    else LoadPlu();
  }
  // Pictures: a file named by the item's code in the image folder.
  pictures_.resize(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    Item& item = items_[i];
    if (IsEmpty(item)) continue;
    const std::string path = ImagePath(textOf(item, plu::kCode.offset, plu::kCode.size));
    // pictures_ was resized to items_, so picture i belongs to item i. A loaded picture sets
    // kHasPicture in the item's attributes, and one found picture switches the whole view to
    // picture geometry.
    if (!path.empty() && reg::LoadPanelPicture(pictures_[i], path, app_ ? app_->MainWindow() : nullptr)) {
      const uint16_t flags = getU16(item.data(), plu::kAttributes.offset);
      putU16(item.data(), plu::kAttributes.offset, static_cast<uint16_t>(flags | kHasPicture));
      pictureFound_ = true;
    }
  }
  // Cell geometry.
  const int32_t width = app_ ? app_->m_nBmpWidth : 133, height = app_ ? app_->m_nBmpHeight : 100;
  // Three geometries. A department list without pictures gets text-only cells, (bitmap width + 33)
  // × 36. PLUs without pictures get 166 × 100 cells with a 133 × 44 barcode area. Any picture
  // gives picture-sized areas. With the 133 × 100 default that is 166 × 136 cells.
  textOnly_ = !pictureFound_ && kind_ == 0;
  if (textOnly_) {
    pictureWidth_ = pictureHeight_ = 0;
    cellWidth_ = width + 33;
    cellHeight_ = 36;
  } else if (!pictureFound_) {
    pictureWidth_ = 133;
    pictureHeight_ = 44;
    cellWidth_ = 166;
    cellHeight_ = 100;
  } else {
    pictureWidth_ = width;
    pictureHeight_ = height;
    cellWidth_ = width + 33;
    cellHeight_ = height + 36;
  }
  // keyHeight_ keeps the natural height. Layout may stretch cellHeight_ in the embedded pane, and
  // it computes the stretch from this value each time.
  keyHeight_ = cellHeight_;
  // On a first load the frame selects its first non-empty item, which fills the entry with that
  // item's code. A refresh leaves nothing selected.
  if (!embedded_ && !refresh) {
    for (int32_t i = 0; i < Count(); ++i)
      if (!IsEmpty(items_[static_cast<size_t>(i)])) {
        Select(i);
        break;
      }
  }
  Layout();
  ShowTexts();
  // An empty list is told by a beep as well as by the message onPaint draws.
  if (items_.empty()) ui::messageBeep(ui::kBeepPlain);
  invalidate();
}

void CDptView::LoadDepartments(bool allWhenNone) {
  // Read through the engine, so that a table cut while the register runs is
  // told in one box naming its file, not in the library's own box.
  std::vector<std::vector<uint8_t>> records;
  // No department table, or a failed read, leaves the list empty. Read failures are reported by
  // the engine's own message. Rows are taken from index 1 on.
  if (!engine_->Table(reg::kDepartmentTable) || !engine_->ReadTableTold(reg::kDepartmentTable, records)) return;
  // `all` keeps every department with a nonzero number. `listed` keeps those whose list-select
  // field is 1.
  std::vector<std::array<uint8_t, 64>> listed, all;
  for (size_t n = 1; n < records.size(); ++n) {
    std::array<uint8_t, 64> record{};
    std::memcpy(record.data(), records[n].data(), std::min(record.size(), records[n].size()));
    if (getU16(record.data(), reg::department::kNumber.offset) == 0) continue;
    all.push_back(record);
    if (getU16(record.data(), reg::department::kListSelect.offset) == 1) listed.push_back(record);
  }
  // The embedded pane shows every department when none is marked for the list.
  std::vector<std::array<uint8_t, 64>>& shown = listed.empty() && allWhenNone ? all : listed;
  // Stable sort by department number, so rows with equal numbers keep their table order.
  std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
    return getU16(a.data(), reg::department::kNumber.offset) < getU16(b.data(), reg::department::kNumber.offset);
  });
  for (const auto& record : shown) {
    Item item{};
    // The department's first 36 bytes become the item's, so its name at bytes 0..23 draws like a
    // PLU name. Its number becomes the code text: department 12 gets code "12", which Commit turns
    // back into 12 with atoi.
    std::memcpy(item.data(), record.data(), 36);
    const uint16_t number = getU16(record.data(), reg::department::kNumber.offset);
    const std::string text = std::to_string(number);
    std::memcpy(item.data() + plu::kCode.offset, text.data(), text.size());
    putU16(item.data(), plu::kDepartment.offset, number);
    uint8_t layout[8] = {};
    // When a department key exists in the key layout, its key word is stored in the item. The
    // embedded pane shows that key's caption in place of a zero price.
    if (engine_->FindKeyByCode(reg::makeKeyCode(reg::kKeyDepartment, number), layout) >= 0)
      putU16(item.data(), plu::kPickerKeyWord, getU16(layout, reg::keylayout::kKeyWord.offset));
    reg::putI32(item.data(), plu::kUnitPrice.offset, getI32(record.data(), reg::department::kUnitPrice.offset));
    items_.push_back(item);
  }
}

// PLUs of department kind_ come from the outside database when the link is both configured and
// open, and from the PLU table otherwise. Either way, rows without a code are dropped.
void CDptView::LoadPlu() {
  std::vector<Item> found;
  // The rows of department kind_ are fetched one by one while the link returns 1. Each row's bytes
  // fill an item.
  if (engine_->Link().OdbcPluLinked() && engine_->Link().OdbcIsOpen()) {
    // The shop's items live in its own database: the rows of the department.
    ui::overrideCursor(ui::CursorShape::Wait);
    uint8_t row[reg::odbcplu::kLen] = {};
    reg::OdbcStmt statement;
    for (int32_t r = engine_->Link().OdbcSelectByNumber(kind_, row, &statement); r == 1;
         r = engine_->Link().OdbcFetchNextByNumber(row, &statement)) {
      Item item{};
      std::memcpy(item.data(), row, item.size());
      if (textOf(item, plu::kCode.offset, plu::kCode.size).empty()) continue;
      const uint16_t flags = getU16(item.data(), plu::kAttributes.offset);
      // The low four attribute bits are cleared on each row. Load then sets kHasPicture only where
      // a picture file actually loads.
      putU16(item.data(), plu::kAttributes.offset, static_cast<uint16_t>(flags & ~0x000F));
      found.push_back(item);
    }
    // The statement is dropped and the wait cursor restored whatever the loop ended on.
    reg::OdbcDrop(&statement);
    ui::restoreCursor();
  } else {
    std::vector<std::vector<uint8_t>> records;
    if (!engine_->Table(reg::kPluTable) || !engine_->ReadTableTold(reg::kPluTable, records)) return;
    for (size_t n = 1; n < records.size(); ++n) {
      Item item{};
      std::memcpy(item.data(), records[n].data(), std::min(item.size(), records[n].size()));
      // Only rows whose department field equals kind_ and whose code is not blank are kept.
      if (getU16(item.data(), plu::kDepartment.offset) != kind_) continue;
      if (textOf(item, plu::kCode.offset, plu::kCode.size).empty()) continue;
      const uint16_t flags = getU16(item.data(), plu::kAttributes.offset);
      putU16(item.data(), plu::kAttributes.offset, static_cast<uint16_t>(flags & ~0x000F));
      found.push_back(item);
    }
  }
  // In display order, then by name.
  std::stable_sort(found.begin(), found.end(), [](const Item& a, const Item& b) {
    const uint16_t oa = getU16(a.data(), plu::kDisplayOrder.offset), ob = getU16(b.data(), plu::kDisplayOrder.offset);
    if (oa != ob) return oa < ob;
    return std::memcmp(a.data(), b.data(), 24) < 0;
  });
  // In the frame every display-order number from the first to the last has
  // its cell: a free number is an empty cell.
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0 && !embedded_) {
      const uint16_t before = getU16(found[i - 1].data(), plu::kDisplayOrder.offset);
      const uint16_t order = getU16(found[i].data(), plu::kDisplayOrder.offset);
      for (int32_t free = order - before - 1; free > 0; --free) items_.push_back(Item{});
    }
    items_.push_back(found[i]);
  }
}

// Columns are the whole cells that fit across, at least 1. During a drag one spare cell is
// counted, so an item can be dropped after the last. Rows round up: 9 cells in 4 columns make 3
// rows.
void CDptView::Layout() {
  const ui::Rect client = clientRect();
  columns_ = std::max(1, client.width() / std::max(1, cellWidth_));
  const int32_t count = Count() + (dragSource_ >= 0 ? 1 : 0);
  rows_ = (count + columns_ - 1) / columns_;
  if (embedded_) {
    // A pane too short for all its keys shares its height among the rows it
    // shows, so that no key is cut at its foot; the wheel brings the others
    // a whole row at a time.
    const int32_t shown = std::max(1, client.height() / std::max(1, keyHeight_));
    // Pane height 250 with 100-pixel keys shows 2 rows. With 5 rows in all, each shown row becomes
    // 250 / 2 = 125 pixels high, so two rows fill the pane exactly.
    cellHeight_ = rows_ > shown && client.height() > 0 ? client.height() / shown : keyHeight_;
  }
  // The scroll is clamped to its range. In the pane it is then cut back to a whole row, so a
  // resize never leaves a row cut at the top.
  scrollY_ = std::clamp(scrollY_, 0, MostScroll());
  if (embedded_) scrollY_ -= scrollY_ % std::max(1, cellHeight_);
}

int32_t CDptView::MostScroll() const {
  const int32_t height = clientRect().height();
  // The pane scrolls by whole rows: its last row comes to its top row's place.
  if (embedded_) return std::max(0, (rows_ - std::max(1, height / std::max(1, cellHeight_))) * cellHeight_);
  return std::max(0, rows_ * cellHeight_ - height);
}

// Wheel and page keys both scroll through here, so the same limits as Layout apply.
void CDptView::ScrollBy(int32_t pixels) {
  scrollY_ = std::clamp(scrollY_ + pixels, 0, MostScroll());
  invalidate();
}

void CDptView::onSize(int32_t, int32_t) {
  Layout();
  invalidate();
}

// Cell i sits at column i % columns_ and row i / columns_, moved up by the scroll. With 4 columns
// 166 wide, cell 6 starts at x 332 in row 1.
ui::Rect CDptView::CellRect(int32_t i) const {
  const int32_t left = (i % columns_) * cellWidth_, top = (i / columns_) * cellHeight_ - scrollY_;
  return {left, top, left + cellWidth_, top + cellHeight_};
}

// The result may lie past Count(), in the spare drag cell or in blank space. Callers check the
// range before treating it as an item.
int32_t CDptView::IndexAt(int32_t x, int32_t y) const {
  if (x < 0 || y < 0) return -1;
  const int32_t column = x / cellWidth_;
  if (column >= columns_) return -1;
  const int32_t index = ((y + scrollY_) / cellHeight_) * columns_ + column;
  // In the pane, an index from the last drawn cell on is refused, so a row only partly visible
  // cannot be touched.
  if (embedded_) {
    // Only a key drawn is there to touch.
    int32_t first = 0, last = 0;
    DrawnCells(&first, &last);
    if (index >= last) return -1;
  }
  return index;
}

// Selecting the current index does nothing. Otherwise the old and new cells repaint, and the entry
// shows the new item's code and display order. Selecting -1 or an index out of range clears the
// entry only when it showed a selection, so typed digits survive.
void CDptView::Select(int32_t index) {
  if (index == selection_) return;
  if (selection_ >= 0) invalidate(CellRect(selection_));
  selection_ = index;
  if (index >= 0 && index < Count()) {
    invalidate(CellRect(index));
    entry_ = CodeOf(index);
    order_ = std::to_string(getU16(ItemAt(index).data(), plu::kDisplayOrder.offset));
    entryShowsSelection_ = true;
  } else {
    if (entryShowsSelection_) entry_.clear();
    order_.clear();
    entryShowsSelection_ = false;
  }
  ShowTexts();
}

// Pane 1 names the list shown; pane 2 shows the entry, or the display order in display-order mode.
// The frame's status indicators ask for these texts on each command update.
std::string CDptView::PaneText(int32_t pane) const {
  if (pane == 1) return kind_ == 0 ? "部門一覧" : "部門№" + std::to_string(kind_);
  return displayOrder_ ? "表示順: " + order_ : "入力: " + entry_;
}

// Only the frame has a title. A PLU list is titled with its department's name (record bytes
// 0..23), or with a "no such department" text when the record is not found. The frame then updates
// its commands, which refreshes the status panes.
void CDptView::ShowTexts() {
  if (!frame_ || embedded_) return;
  std::string title = "Varnex - 部門一覧選択";
  if (kind_ != 0) {
    uint8_t record[64] = {};
    std::string name = "該当する部門はありません";
    if (engine_ && engine_->GetDepartmentRecord(static_cast<uint32_t>(kind_), record) >= 0)
      name = reg::receipt::trimRight(reg::getText(record, 0, 24));
    title = std::string(displayOrder_ ? "Varnex - PLU 表示順設定 - [" : "Varnex - PLU 選択 - [") + name + "]";
  }
  frame_->ShowTexts(title);
}

// ---- drawing ----------------------------------------------------------------------------

void CDptView::onPaint(ui::DrawContext& dc) {
  // An empty list shows a message in a box two cells wide, at the top left.
  const ui::Rect client = clientRect();
  dc.fillRect(client, kWhite);
  if (items_.empty()) {
    const ui::Rect box{0, 0, cellWidth_ * 2, cellHeight_};
    dc.setFont(kFace, 14);
    dc.setTextColour(kBlack);
    dc.drawText(box, "該当するＰＬＵはありません", ui::kTextCentre | ui::kTextVerticalCentre | ui::kTextSingleLine);
    return;
  }
  int32_t first = 0, last = 0;
  DrawnCells(&first, &last);
  for (int32_t i = first; i < last; ++i) DrawCell(dc, i);
}

// first is the first cell of the top row at the current scroll. In the pane, whose scroll is whole
// rows, below counts only full rows. Scroll 125, height 250, rows 125 high, 3 columns gives cells
// 3..8. The frame adds one row that may show in part.
void CDptView::DrawnCells(int32_t* first, int32_t* last) const {
  const int32_t count = Count() + (dragSource_ >= 0 ? 1 : 0);
  const int32_t height = clientRect().height();
  *first = (scrollY_ / std::max(1, cellHeight_)) * columns_;
  // The pane draws whole keys only: the sliver of a row below them stays
  // empty (the frame's picker may show a row in part).
  const int32_t below = embedded_ ? (scrollY_ + height) / std::max(1, cellHeight_)
                                  : (scrollY_ + height) / std::max(1, cellHeight_) + 1;
  *last = std::min(count, std::max(*first, below * columns_));
}

// A cell is lit when it is the selection or, during a drag, the drop target. Its rounded outline
// is drawn even for the spare drag cell and for empty cells.
void CDptView::DrawCell(ui::DrawContext& dc, int32_t index) {
  const ui::Rect cell = CellRect(index);
  const bool lit = index == selection_ || (dragSource_ >= 0 && index == dropTarget_);
  if (lit) {
    dc.setPen(kDarkBlue);
    dc.setBrush(kBrightBlue);
  } else {
    dc.setPen(kBlue);
    dc.setBrush(pictureFound_ ? kPictureCell : kPlainCell);
  }
  dc.roundRectangle({cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1}, 12, 12);
  if (index >= Count()) return;  // the spare cell of a drag
  const Item& item = ItemAt(index);
  if (IsEmpty(item)) return;
  const std::string code = textOf(item, plu::kCode.offset, plu::kCode.size);

  // The name above the picture area, the price below it; a text-only cell
  // has the two lines one under the other.
  ui::Rect nameBox{cell.left + 4, cell.top + 2, cell.right - 4, cell.top + 18};
  ui::Rect priceBox{cell.left + 4, cell.top + 18, cell.right - 6, cell.bottom - 2};
  if (!textOnly_) {
    // The picture area is centred across the cell, and vertically between the name and price
    // lines. For a 136-high cell with a 100-high picture, its top lies (136 − 100 − 32) / 2 + 15 =
    // 17 pixels down.
    const int32_t top = cell.top + (cellHeight_ - pictureHeight_ - 32) / 2 + 15;
    const ui::Rect area{cell.left + (cellWidth_ - pictureWidth_) / 2, top,
                        cell.left + (cellWidth_ - pictureWidth_) / 2 + pictureWidth_, top + pictureHeight_};
    // A PLU list without any picture shows each item's barcode. In a picture list, an item without
    // its own picture gets a grey placeholder. A text-only department list skips this block
    // entirely.
    if (!pictureFound_ && kind_ != 0) {
      DrawBarcode(dc, area, code);
    } else if (!pictures_[static_cast<size_t>(index)].isNull()) {
      dc.drawImage(area, pictures_[static_cast<size_t>(index)]);
    } else {
      // No picture of its own: a plain placeholder frame.
      dc.setPen(0x808080);
      dc.setBrush(0xF0F0F0);
      dc.rectangle(area);
    }
    nameBox.bottom = area.top - 1;
    priceBox.top = area.bottom + 1;
  }
  // A lit text-only cell turns white on bright blue. In a picture list, the name strip of an unlit
  // cell is white, while a lit one keeps the picture-cell colour.
  uint32_t text = kBlack, back = pictureFound_ ? kPictureCell : kPlainCell;
  if (lit && textOnly_) {
    text = kWhite;
    back = kBrightBlue;
  } else if (!lit && pictureFound_) {
    back = kWhite;
  }
  if (pictureFound_) dc.fillRect(nameBox, back);
  // The font follows the box height minus 2, clamped to 10..14: a 16-high box gets 14, and a
  // 10-high box gets 10.
  auto fontFor = [](const ui::Rect& box) { return std::clamp(box.height() - 2, 10, 14); };
  dc.setFont(kFace, fontFor(nameBox));
  dc.setTextColour(text);
  dc.drawText(nameBox, reg::receipt::trimRight(reg::getText(item.data(), 0, 24)),
              ui::kTextLeft | ui::kTextVerticalCentre | ui::kTextSingleLine);
  // Price (right-aligned), or in the embedded department list the keyboard
  // key of a department without a price.
  const int32_t price = getI32(item.data(), plu::kUnitPrice.offset);
  std::string priceText;
  // In the pane's department list, a zero price shows the department key's caption, or nothing
  // when function keys are hidden. Every other cell shows the screen price, even when it is zero.
  if (embedded_ && kind_ == 0 && price == 0) {
    if (!(app_ && app_->m_bHideFunctionFKey)) priceText = reg::KeyWordCaption(getU16(item.data(), plu::kPickerKeyWord));
  } else {
    priceText = reg::ScreenPrice(price);
  }
  if (!priceText.empty()) {
    dc.setFont(kFace, fontFor(priceBox));
    dc.drawText(priceBox, priceText, ui::kTextRight | ui::kTextVerticalCentre | ui::kTextSingleLine);
  }
}

// Only codes of 8 or 13 characters are made into EAN patterns. Any other length, or a failed make,
// draws the grey placeholder.
void CDptView::DrawBarcode(ui::DrawContext& dc, const ui::Rect& area, const std::string& code) {
  char pattern[64] = {};
  const int32_t elements = code.size() == 13 || code.size() == 8
                               ? BarCodeMake(BARCODE_EAN, code.c_str(), static_cast<int32_t>(code.size()), pattern,
                                             sizeof pattern)
                               : 0;
  if (elements <= 0) {
    dc.setPen(0x808080);
    dc.setBrush(0xF0F0F0);
    dc.rectangle(area);
    return;
  }
  // Each pattern character, minus '0', is one element's width. The bars are centred on a white
  // field with 4 spare pixels at each side, and odd elements are black. Pattern "1112" is 5 wide:
  // black at offsets 1 and 3..4.
  int32_t total = 0;
  for (int32_t i = 0; i < elements; ++i) total += pattern[i] - '0';
  int32_t x = area.left + std::max(0, (area.width() - total) / 2);
  dc.fillRect({x - 4, area.top, x + total + 4, area.bottom}, kWhite);
  for (int32_t i = 0; i < elements; ++i) {
    const int32_t w = pattern[i] - '0';
    if (i % 2 == 1 && w > 0) dc.fillRect({x, area.top, x + w, area.bottom}, kBlack);
    x += w;
  }
}

// ---- input ------------------------------------------------------------------------------

void CDptView::Refuse() {
  ui::messageBeep(ui::kBeepPlain);
  if (selection_ >= 0) {
    entry_ = CodeOf(selection_);
    order_ = std::to_string(getU16(ItemAt(selection_).data(), plu::kDisplayOrder.offset));
    entryShowsSelection_ = true;
  } else {
    entry_.clear();
    order_.clear();
  }
  ShowTexts();
}

// Returns true for the messages it handles, so the base view leaves them alone. Any other message
// returns false.
bool CDptView::onMouse(uint32_t message, int32_t x, int32_t y, uint32_t) {
  // On the register's own pane every touch is a pick: the second of two
  // quick touches on one key (two of the same item) comes as a double click,
  // and picks like the first. The picker's own window closes on one.
  if (message == ui::kWmLButtonDblClk && embedded_) message = ui::kWmLButtonDown;
  // A touch on the floating pad above the picker is the pad's.
  if ((message == ui::kWmMouseMove || message == ui::kWmLButtonDown) && app_ &&
      app_->IsOverTenKeyPad(handle(), false, x, y))
    return true;
  const ui::Rect client = clientRect();
  // A point outside the client area maps to no index. onItem needs an index in range and a
  // non-empty item.
  const bool inside = x >= 0 && y >= 0 && x < client.width() && y < client.height();
  const int32_t index = inside ? IndexAt(x, y) : -1;
  const bool onItem = index >= 0 && index < Count() && !IsEmpty(ItemAt(index));
  switch (message) {
    case ui::kWmMouseMove:
      // During a drag, the drop target may be Count(), the spare cell after the last item. Leaving
      // the client area drops the drag and its spare cell without moving anything.
      if (dragSource_ >= 0) {
        if (!inside) {
          // Leaving the view ends the drag.
          dragSource_ = dropTarget_ = -1;
          Select(-1);
          Layout();
          invalidate();
          if (captured_) ui::releaseCapture();
          captured_ = false;
          return true;
        }
        const int32_t target = index >= 0 && index <= Count() ? index : -1;
        if (target != dropTarget_) {
          dropTarget_ = target;
          invalidate();
        }
        return true;
      }
      // Hovering selects. The pane also captures the mouse while over a key, so that leaving it
      // still arrives here and clears the selection. In the frame, moving onto blank space keeps
      // the last selection.
      if (onItem) {
        Select(index);
        if (embedded_ && !captured_) {
          ui::setCapture(handle());
          captured_ = true;
        }
      } else if (embedded_) {
        Select(-1);
        if (captured_) ui::releaseCapture();
        captured_ = false;
      }
      return true;
    case ui::kWmLButtonDown:
      // In display-order mode, a press only starts a drag, and only on the item already lit by
      // hovering. Layout then adds the spare cell. Anything else beeps.
      if (displayOrder_ && !embedded_) {
        if (onItem && index == selection_) {
          dragSource_ = dropTarget_ = index;
          ui::setCapture(handle());
          captured_ = true;
          Layout();
          invalidate();
        } else {
          ui::messageBeep(ui::kBeepPlain);
        }
        return true;
      }
      // Outside display-order mode, a press on an item delivers it to the register at once (Commit
      // with delivery). A press on blank space beeps.
      if (onItem) {
        // A touch picks the item it lands on. A finger that lands where the
        // pointer already rests (the same key twice) brings no move first,
        // and the pick before cleared the selection.
        if (index != selection_) Select(index);
        entry_ = CodeOf(index);
        Commit(true);
      } else {
        ui::messageBeep(ui::kBeepPlain);
      }
      return true;
    case ui::kWmLButtonUp:
      // Releasing over another cell moves the item. Otherwise Layout and a repaint remove the
      // spare cell.
      if (dragSource_ >= 0) {
        const int32_t from = dragSource_, to = dropTarget_;
        dragSource_ = dropTarget_ = -1;
        if (captured_) ui::releaseCapture();
        captured_ = false;
        if (to >= 0 && to != from) MoveItem(from, to);
        else Layout(), invalidate();
      }
      return true;
    // A popup result of 0 means nothing was chosen.
    case ui::kWmRButtonDown: {
      // The embedded department list has no menu.
      if (embedded_ && kind_ == 0) return true;
      const ui::Point at = ui::clientToScreen(handle(), x, y);
      if (const uint32_t chosen = ui::trackPopupMenu(BuildPopupMenu(), handle(), at.x, at.y, false))
        RunCommand(chosen);
      return true;
    }
    case ui::kWmLButtonDblClk:
      // Closing: the cancel key follows unless a pick was delivered already.
      if (frame_ && !embedded_) frame_->CloseWith(0, "CLEAR", sent_);
      return true;
    default:
      return false;
  }
}

// Every key is consumed: returns true whether the key acts, is ignored or is refused.
bool CDptView::onKeyDown(uint32_t virtualKey, LPARAM) {
  // F10 closes the frame with no result, so nothing is delivered.
  if (virtualKey == ui::kVkF1 + 9) {  // F10
    if (frame_ && !embedded_) frame_->Close();
    return true;
  }
  // Shift, Control and Alt on their own are ignored. They are read below as modifiers of the next
  // key.
  if (virtualKey == ui::kVkShift || virtualKey == ui::kVkControl || virtualKey == ui::kVkMenu) return true;
  const int32_t character = ZemtaVKeyToChar(virtualKey);
  // The first digit typed replaces a code shown from the selection. The entry keeps only its last
  // 13 digits, so a 14th digit drops the first.
  if (character >= '0' && character <= '9') {
    if (entryShowsSelection_) entry_.clear();
    entryShowsSelection_ = false;
    entry_ += static_cast<char>(character);
    if (static_cast<int32_t>(entry_.size()) > kEntryDigits) entry_.erase(0, 1);
    ShowTexts();
    return true;
  }
  // Any other key means what the key layout gives it.
  uint16_t word = static_cast<uint16_t>(reg::keylayout::kVirtual | (virtualKey & 0xFF));
  if (ui::isShiftDown()) word |= reg::keylayout::kShift;
  if (ui::isAltDown()) word |= reg::keylayout::kAlt;
  if (ui::isControlDown()) word |= reg::keylayout::kCtrl;
  uint8_t layout[8] = {};
  if (!engine_ || (engine_->GetKeyByCode(word, layout) < 0 &&
                   (character <= 0 || engine_->GetKeyByCode(static_cast<uint16_t>(character), layout) < 0))) {
    ui::messageBeep(ui::kBeepPlain);
    return true;
  }
  // The layout entry's function word splits into a key type and a key number.
  const uint16_t key = getU16(layout, reg::keylayout::kFunction.offset);
  const uint16_t type = reg::keyType(key), code = reg::keyNumber(key);
  auto move = [this](int32_t to) {
    if (to < 0 || to >= Count()) return Refuse();
    Select(to);
  };
  // A department key opens that department's PLUs only outside display-order mode, and only when
  // the department exists and is marked for the list.
  if (type == reg::kKeyDepartment) {
    uint8_t record[64] = {};
    if (displayOrder_ || engine_->GetDepartmentRecord(code, record) < 0 ||
        getU16(record, reg::department::kListSelect.offset) != 1)
      return Refuse(), true;
    SwitchKind(code);
    return true;
  }
  // Keys that are neither department nor function keys are refused.
  if (type != reg::kKeyFunction) return Refuse(), true;
  switch (code) {
    case reg::kFunctionCursorUp: move(selection_ - columns_); break;
    case reg::kFunctionCursorDown: move(selection_ + columns_); break;
    case reg::kFunctionCursorLeft: move(selection_ + 1); break;
    case reg::kFunctionCursorRight: move(selection_ - 1); break;
    // A page is the number of rows shown. Page up stops at the selection's column in the first
    // row: with 4 columns and 2 rows shown, selection 5 goes to max(1, −3) = 1. Page down stops at
    // the last item. No selection, or no move, is refused.
    case reg::kFunctionPageUp:
    case reg::kFunctionPageDown: {
      // A page is the rows the view shows; the selection moves as far.
      const int32_t page = std::max(1, clientRect().height() / std::max(1, cellHeight_));
      const int32_t step = code == reg::kFunctionPageUp ? -page : page;
      int32_t to = selection_ + step * columns_;
      if (code == reg::kFunctionPageUp) to = std::max(selection_ % std::max(1, columns_), to);
      else if (to >= Count()) to = Count() - 1;
      if (selection_ < 0 || to == selection_) return Refuse(), true;
      ScrollBy(step * cellHeight_);
      move(to);
      break;
    }
    // The typed digits go to the register with wParam −1. A result of 0 closes the frame, marked
    // as sent so they are not delivered twice. Otherwise the selection is cleared and set again,
    // because Select ignores the same index, and that restores the entry.
    case reg::kFunctionQuantity: {
      // The typed digits go to the register as an entry with the quantity key.
      if (displayOrder_ || !frame_ || !frame_->Target() || !ui::isWindow(frame_->Target())) return Refuse(), true;
      const std::string typed = entry_;
      const LRESULT kept = ui::sendMessage(frame_->Target(), reg::WM_REG_DPTSELECT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(typed.c_str()));
      if (kept == 0) {
        sent_ = true;
        frame_->CloseWith(kind_, typed, true);
      } else {
        const int32_t at = selection_;
        selection_ = -1;
        Select(at);
      }
      break;
    }
    case reg::kFunctionFirstRow: move(0); break;
    case reg::kFunctionLastRow: move(Count() - 1); break;
    // A typed department number from 1 to 4095 opens that department's PLUs, when the department
    // exists and is marked for the list. An entry still showing the selection is refused.
    case reg::kFunctionDepartmentLink: {
      const int32_t number = std::atoi(entry_.c_str());
      uint8_t record[64] = {};
      if (displayOrder_ || entryShowsSelection_ || number < 1 || number > 4095 ||
          engine_->GetDepartmentRecord(static_cast<uint32_t>(number), record) < 0 ||
          getU16(record, reg::department::kListSelect.offset) != 1)
        return Refuse(), true;
      SwitchKind(number);
      break;
    }
    // The PLU key needs a selection, plus either the selection's own code or a typed 8- or
    // 13-digit code. Commit without delivery then closes the frame, and Finish hands the code
    // over.
    case reg::kFunctionPlu:
      if (displayOrder_ || selection_ < 0) return Refuse(), true;
      if (!entryShowsSelection_ && entry_.size() != 8 && entry_.size() != 13) return Refuse(), true;
      Commit(false);
      break;
    // In the department list, cancel closes with "CLEAR". In a PLU list, it goes back to the
    // departments.
    case reg::kFunctionCancelLine:
      if (displayOrder_) return Refuse(), true;
      if (kind_ == 0) {
        entry_ = "CLEAR";
        Commit(false);
      } else {
        SwitchKind(0);
      }
      break;
    default:
      Refuse();
      break;
  }
  return true;
}

// The new list loads as a first load would, selecting its first item.
void CDptView::SwitchKind(int32_t kind) {
  kind_ = kind;
  Load(false);
}

// An empty entry commits nothing.
void CDptView::Commit(bool delivery) {
  if (entry_.empty()) return;
  // In the frame's department list, a department with price 0 (or no selection) is opened for its
  // PLUs instead of being picked. "CLEAR" is excluded, so cancel still closes.
  if (!embedded_ && kind_ == 0 && entry_ != "CLEAR") {
    const bool noPrice = selection_ < 0 || getI32(ItemAt(selection_).data(), plu::kUnitPrice.offset) == 0;
    if (noPrice) {
      // A department without its own price: its items are picked next.
      SwitchKind(std::atoi(entry_.c_str()));
      return;
    }
  }
  // The capture is released before anything is sent, so the register's handling does not run with
  // the picker still holding the mouse.
  const std::string picked = entry_;
  if (captured_) {
    captured_ = false;
    ui::releaseCapture();
  }
  // The pane sends the pick to whichever register view is active, then clears its selection. It
  // never closes.
  if (embedded_) {
    HWND target = activeView_ ? activeView_() : nullptr;
    if (target) ui::sendMessage(target, reg::WM_REG_DPTSELECT, static_cast<WPARAM>(kind_),
                                reinterpret_cast<LPARAM>(picked.c_str()));
    Select(-1);
    return;
  }
  bool sent = false;
  // Delivery sends at once. A nonzero answer keeps the frame open for the next item, with a beep.
  // A zero answer closes it, marked as sent. Without delivery the frame closes unsent, and Finish
  // delivers the result after the frame is gone.
  if (delivery && frame_ && frame_->Target() && ui::isWindow(frame_->Target())) {
    const LRESULT kept = ui::sendMessage(frame_->Target(), reg::WM_REG_DPTSELECT, static_cast<WPARAM>(kind_),
                                         reinterpret_cast<LPARAM>(picked.c_str()));
    sent_ = true;
    if (kept) {
      // Taken: the picker stays for the next item.
      ui::messageBeep(kBeepAsterisk);
      entry_.clear();
      entryShowsSelection_ = false;
      ShowTexts();
      return;
    }
    sent = true;
  }
  if (frame_) frame_->CloseWith(kind_, picked, sent);
}

// ---- the right-button menu -------------------------------------------------------------

std::vector<ui::PopupItem> CDptView::BuildPopupMenu() const {
  // Cancel and Close are always offered. Display-order mode adds the order commands; a PLU list
  // adds the way back to departments.
  std::vector<ui::PopupItem> items;
  auto add = [&items](uint32_t command, const char* text, bool enabled) {
    ui::PopupItem i;
    i.command = command;
    i.text = text;
    i.enabled = enabled;
    items.push_back(i);
  };
  const bool selected = selection_ >= 0 && selection_ < Count() && !IsEmpty(ItemAt(selection_));
  add(kCmdCancel, "ｷｬﾝｾﾙ", true);
  add(kCmdClose, "閉じる", true);
  if (displayOrder_) {
    ui::PopupItem separator;
    separator.separator = true;
    items.push_back(separator);
    // Opening numbers needs a selected item past the first cell. Closing them needs the cell just
    // before it to be free.
    add(kCmdOpenOrder, "表示順を空ける...", selected && selection_ > 0);
    add(kCmdCloseOrder, "表示順を詰める...", selected && selection_ > 0 && IsEmpty(ItemAt(selection_ - 1)));
    add(kCmdChangeOrder, "表示順を変える...", selected);
  } else if (kind_ != 0) {
    add(kCmdBackToDepartments, "部門一覧選択に戻る", true);
  }
  return items;
}

// Each command repeats its own mode checks, so a command that does not suit the mode does nothing.
void CDptView::RunCommand(uint32_t command) {
  switch (command) {
    case kCmdClose:
      if (frame_ && !embedded_) frame_->CloseWith(0, "CLEAR", sent_);
      break;
    case kCmdBackToDepartments:
      if (!displayOrder_ && kind_ != 0) SwitchKind(0);
      break;
    case kCmdChangeOrder:
      ChangeOrder();
      break;
    case kCmdOpenOrder:
      OpenOrder();
      break;
    case kCmdCloseOrder:
      CloseOrder();
      break;
    default:  // ｷｬﾝｾﾙ: the menu goes, nothing else
      break;
  }
}

// ---- display order ----------------------------------------------------------------------

int32_t CDptView::OrderAt(int32_t i) const { return getU16(ItemAt(i).data(), plu::kDisplayOrder.offset); }

// Display orders are always stored within 1..255, so shifting past either end sticks at the end.
void CDptView::SetOrderAt(int32_t i, int32_t order) {
  putU16(items_[static_cast<size_t>(i)].data(), plu::kDisplayOrder.offset,
         static_cast<uint16_t>(std::clamp(order, 1, kLastOrder)));
}

// The order of the last non-empty cell, the highest in this list. 0 when the list has no items.
int32_t CDptView::LastOrder() const {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (!IsEmpty(ItemAt(i))) return OrderAt(i);
  return 0;
}

// before is a copy of items_ taken ahead of the changes. Order changes only rewrite fields in
// place, so the indices still match. Every item from the first changed one to the last changed one
// is written. No change at all counts as success.
bool CDptView::WriteChanged(const std::vector<Item>& before) {
  // Only the items whose number moved are written.
  int32_t first = -1, last = -1;
  for (int32_t i = 0; i < Count(); ++i)
    if (!IsEmpty(ItemAt(i)) && getU16(before[static_cast<size_t>(i)].data(), plu::kDisplayOrder.offset) != OrderAt(i)) {
      if (first < 0) first = i;
      last = i;
    }
  if (first < 0) return true;
  return WriteOrders(first, last);
}

// n may be any order up to one past the last, at most 255. Choosing 0 or the current order changes
// nothing. After the change, the list reloads with nothing selected.
void CDptView::ChangeOrder() {
  const int32_t sel = selection_;
  if (!displayOrder_ || sel < 0 || sel >= Count() || IsEmpty(ItemAt(sel))) return Refuse();
  const int32_t n = CSelAdjDlg::Ask(handle(), CSelAdjDlg::kMove, std::min(kLastOrder, LastOrder() + 1));
  if (n <= 0) return;
  const int32_t current = OrderAt(sel);
  if (n == current) return;
  const std::vector<Item> before = items_;
  // The non-empty neighbours: a number shared with one of them means the
  // item leaves no gap behind.
  int32_t previous = -1, next = -1;
  for (int32_t i = sel - 1; i >= 0 && previous < 0; --i)
    if (!IsEmpty(ItemAt(i))) previous = i;
  for (int32_t i = sel + 1; i < Count() && next < 0; ++i)
    if (!IsEmpty(ItemAt(i))) next = i;
  // shared: a neighbour already has the same order, so moving this item leaves no free number
  // behind.
  const bool shared = (previous >= 0 && OrderAt(previous) == current) || (next >= 0 && OrderAt(next) == current);
  int32_t holder = -1;  // the first other item numbered n
  for (int32_t i = 0; i < Count() && holder < 0; ++i)
    if (i != sel && !IsEmpty(ItemAt(i)) && OrderAt(i) == n) holder = i;
  auto shift = [this](int32_t from, int32_t to, int32_t by, int32_t skip) {
    for (int32_t i = from; i < to; ++i)
      if (i != skip && !IsEmpty(ItemAt(i))) SetOrderAt(i, OrderAt(i) + by);
  };
  // Orders A1 B2 C2 D3, C changed to 1: shared, so A, B, D each rise by 1 and C gets 1. A1 B2 C3,
  // C to 1, not shared: A and B rise and C gets 1. A1 B2 C3 D4, B to 3: C drops to 2 and B gets 3.
  if (holder >= 0) {
    if (shared) {
      shift(holder, Count(), 1, sel);
    } else if (n > current) {
      int32_t above = sel + 1;
      while (above < Count() && (IsEmpty(ItemAt(above)) || OrderAt(above) <= n)) ++above;
      shift(sel + 1, above, -1, sel);
    } else {
      shift(holder, sel, 1, sel);
    }
    SetOrderAt(sel, n);
  } else if (shared) {
    SetOrderAt(sel, n);
  } else {
    // Moving up into a free number takes n − 1, because the items after it then close its old gap
    // by 1. A1 B2 C3, B to 4: B gets 3 and C drops to 2, giving A1 C2 B3.
    SetOrderAt(sel, n > current && current != n - 1 ? n - 1 : n);
    shift(sel + 1, Count(), -1, sel);
  }
  if (!WriteChanged(before)) ui::messageBeep(ui::kBeepPlain);
  Load(true);
}

// Opens free numbers before the selection by raising it and every later item by the chosen count,
// asked for up to 255 minus the last order.
void CDptView::OpenOrder() {
  const int32_t sel = selection_;
  if (!displayOrder_ || sel <= 0 || sel >= Count() || IsEmpty(ItemAt(sel))) return Refuse();
  const int32_t count = CSelAdjDlg::Ask(handle(), CSelAdjDlg::kOpen, kLastOrder - LastOrder());
  if (count <= 0) return;
  const std::vector<Item> before = items_;
  bool capped = false;
  for (int32_t i = sel; i < Count(); ++i) {
    if (IsEmpty(ItemAt(i))) continue;
    // capped notes an order pushed past 255 and clamped. The cells then shift in another way, so
    // no reselection is attempted.
    capped = capped || OrderAt(i) + count > kLastOrder;
    SetOrderAt(i, OrderAt(i) + count);
  }
  if (!WriteChanged(before)) ui::messageBeep(ui::kBeepPlain);
  Load(true);
  // The free numbers stand before the item, which stays selected.
  if (!capped && sel + count < Count()) Select(sel + count);
}

// Free numbers are counted as empty cells directly before the selection. At least one is needed,
// and the count may be up to that many.
void CDptView::CloseOrder() {
  const int32_t sel = selection_;
  if (!displayOrder_ || sel <= 0 || sel >= Count() || IsEmpty(ItemAt(sel))) return Refuse();
  int32_t free = 0;
  for (int32_t i = sel - 1; i >= 0 && IsEmpty(ItemAt(i)); --i) ++free;
  if (free == 0) return Refuse();
  const int32_t count = CSelAdjDlg::Ask(handle(), CSelAdjDlg::kClose, free);
  if (count <= 0) return;
  const std::vector<Item> before = items_;
  // Cells X, free, free, Y(selected at 3), closing 2: Y and all later items drop by 2. Y reloads
  // at cell 1, which is selected again.
  for (int32_t i = sel; i < Count(); ++i)
    if (!IsEmpty(ItemAt(i))) SetOrderAt(i, OrderAt(i) - count);
  if (!WriteChanged(before)) ui::messageBeep(ui::kBeepPlain);
  Load(true);
  Select(sel - count);
}

// A move that lands on its own cell, or has no source, only reloads, which also removes the drag's
// spare cell.
void CDptView::MoveItem(int32_t from, int32_t to) {
  // The moved item takes the number of the cell it lands on; the items in
  // between shift by one cell, keeping the free numbers where they are.
  if (to >= Count()) to = Count() - 1;
  if (from == to || from < 0 || to < 0) {
    Load(true);
    return;
  }
  // Cell i shows display order first + i.
  int32_t firstOrder = -1;
  for (int32_t i = 0; i < Count() && firstOrder < 0; ++i)
    if (!IsEmpty(ItemAt(i))) firstOrder = getU16(ItemAt(i).data(), plu::kDisplayOrder.offset) - i;
  if (firstOrder < 1) firstOrder = 1;
  Item moved = items_[static_cast<size_t>(from)];
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, moved);
  const int32_t low = std::min(from, to), high = std::max(from, to);
  for (int32_t i = low; i <= high; ++i) {
    Item& item = items_[static_cast<size_t>(i)];
    if (IsEmpty(item)) continue;
    putU16(item.data(), plu::kDisplayOrder.offset, static_cast<uint16_t>(std::min(kLastOrder, firstOrder + i)));
  }
  if (!WriteOrders(low, high)) ui::messageBeep(ui::kBeepPlain);
  Load(true);
}

// Writes stop at the first failure, and the result tells whether every write went through.
bool CDptView::WriteOrders(int32_t first, int32_t last) {
  if (engine_ && engine_->Link().OdbcPluLinked() && engine_->Link().OdbcIsOpen()) {
    // The items are the outside database's: their numbers go there.
    ui::overrideCursor(ui::CursorShape::Wait);
    bool ok = true;
    reg::OdbcStmt statement;
    for (int32_t i = first; i <= last && ok; ++i)
      if (!IsEmpty(ItemAt(i))) ok = engine_->Link().OdbcExecText(&statement, ItemAt(i).data()) == 1;
    reg::OdbcDrop(&statement);
    ui::restoreCursor();
    return ok;
  }
  FileDBHandle table = engine_ ? engine_->Table(reg::kPluTable) : 0;
  // The PLU table is opened read-write for the writes and closed afterwards.
  if (!table || FileDBOpenEx(table, FILEDB_MODE_READ_WRITE) != 0) return false;
  bool ok = true;
  for (int32_t i = first; i <= last && ok; ++i) {
    const Item& item = ItemAt(i);
    if (IsEmpty(item)) continue;
    uint8_t record[80] = {};
    // Each item's stored record is found again by its code and gets only its display order
    // replaced. Its other fields stay as they are stored.
    const int32_t n = engine_->GetPluRecord(CodeOf(i).c_str(), record);
    if (n < 0) {
      ok = false;
      break;
    }
    putU16(record, plu::kDisplayOrder.offset, getU16(item.data(), plu::kDisplayOrder.offset));
    ok = FileDBRecWrite(table, n, record) == 0;
  }
  FileDBCloseEx(table);
  return ok;
}

// Messages not handled here go to the base view.
LRESULT CDptView::onMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case ui::kWmCreate:
      // The cells for screen readers: each item by its name, with the price (or
      // keyboard key) its cell shows.
      // The view is looked up by its window at each look: a reader that
      // asks while the view is being destroyed finds none.
      ui::setAccessibleParts(handle(), [window = handle()] {
        std::vector<ui::AccessiblePart> parts;
        const auto* self = dynamic_cast<const CDptView*>(ui::viewFromHandle(window));
        if (!self) return parts;
        for (int32_t i = 0; i < self->Count(); ++i) {
          const Item& item = self->ItemAt(i);
          if (IsEmpty(item)) continue;
          const int32_t price = getI32(item.data(), plu::kUnitPrice.offset);
          std::string shown = reg::ScreenPrice(price);
          if (self->embedded_ && self->kind_ == 0 && price == 0)
            shown = self->app_ && self->app_->m_bHideFunctionFKey
                        ? std::string()
                        : reg::KeyWordCaption(getU16(item.data(), plu::kPickerKeyWord));
          parts.push_back({ui::AccessiblePart::Role::Key, reg::receipt::trimRight(reg::getText(item.data(), 0, 24)),
                           shown, self->CellRect(i), {}});
        }
        return parts;
      });
      // The pane loads here, since it gets no onInitialUpdate from a picker frame.
      if (embedded_) Load(false);
      break;
    case WM_DPT_REFRESH:
      // Reloads with nothing selected and answers 1.
      Load(true);
      return 1;
    case ui::kWmMouseWheel: {
      const uint32_t keys = static_cast<uint32_t>(wParam & 0xFFFF);
      // Control or Shift with the wheel is left alone. Otherwise each message scrolls one row,
      // down or up by the delta's sign, whatever its size.
      if (keys & (ui::kMkControl | ui::kMkShift)) return 0;
      const int16_t delta = static_cast<int16_t>((wParam >> 16) & 0xFFFF);
      ScrollBy(delta < 0 ? cellHeight_ : delta > 0 ? -cellHeight_ : 0);
      return 0;
    }
    case ui::kWmCaptureChanged:
      // Once the capture is taken elsewhere, the view stops believing it holds it, so it does not
      // release another window's capture later.
      captured_ = false;
      return 0;
    default:
      break;
  }
  return View::onMessage(message, wParam, lParam);
}

// ---- the frame --------------------------------------------------------------------------

CDptFrm* CDptFrm::Current() { return currentFrame(); }

// The frame allocates itself and deletes itself in Finish. Each failure before it is registered
// frees it again and returns null.
CDptFrm* CDptFrm::Open(CREGApp& app, reg::CRegCom* engine, int32_t kind, bool displayOrder, HWND target,
                       HWND owner) {
  if (currentFrame()) return nullptr;  // one picker at a time
  auto* self = new CDptFrm();
  self->app_ = &app;
  self->owner_ = owner;
  self->target_ = target;
  self->kind_ = kind;
  // Where the clerk left it, else over the main window.
  ui::Rect rect = owner ? ui::windowRect(owner) : ui::Rect{0, 0, 640, 480};
  const auto& p = profile();
  ui::Rect saved{static_cast<int32_t>(p.getInt(reg::kSettingsSection, "Dpt LeftPt", rect.left)),
                 static_cast<int32_t>(p.getInt(reg::kSettingsSection, "Dpt TopPt", rect.top)),
                 static_cast<int32_t>(p.getInt(reg::kSettingsSection, "Dpt RightPt", rect.right)),
                 static_cast<int32_t>(p.getInt(reg::kSettingsSection, "Dpt BottomPt", rect.bottom))};
  // A saved placement is used only when it is over 100 pixels in both directions. Otherwise the
  // picker covers the owner, or 640 × 480 when there is none.
  if (saved.width() > 100 && saved.height() > 100) rect = saved;
  self->frame_ = std::make_unique<ui::Frame>("VarnexDptFrame", "Varnex - 部門一覧選択", rect);
  HWND h = self->frame_->handle();
  if (!h) {
    delete self;
    return nullptr;
  }
  // Closing the window goes through Finish, which saves the placement, hands on the result and
  // frees the frame.
  self->defaultProc_ = ui::setWindowProc(h, [self](HWND w, uint32_t m, WPARAM wp, LPARAM lp) {
    return self->WindowProc(w, m, wp, lp);
  });
  // The status bar's two panes: the list shown and the entry (or the
  // display order); the button strip when the shop wants one.
  self->frame_->setStatusIndicators({kPaneList, kPaneEntry});
  self->frame_->mapUpdate(kPaneList, [self](uint32_t, ui::CommandState& s) {
    s.enabled = true;
    s.hasText = true;
    s.text = self->view_ ? self->view_->PaneText(1) : std::string();
  });
  self->frame_->mapUpdate(kPaneEntry, [self](uint32_t, ui::CommandState& s) {
    s.enabled = true;
    s.hasText = true;
    s.text = self->view_ ? self->view_->PaneText(2) : std::string();
  });
  // The button strip appears only outside display-order mode, and only when the profile asks for
  // it. Failing to make it fails the whole open.
  if (!displayOrder && profile().getInt(reg::kSettingsSection, "Dpt Dialog Bar", 0) != 0) {
    if (!self->frame_->setDialogBar(kDialogBar)) {
      self->frame_.reset();
      delete self;
      return nullptr;
    }
    self->frame_->mapCommand(kBarClose, [self](uint32_t) { self->Close(); });
    self->frame_->mapUpdate(kBarClose, [](uint32_t, ui::CommandState& s) { s.enabled = true; });
  }
  auto view = std::make_unique<CDptView>(&app, engine, kind, false, displayOrder);
  view->SetFrame(self);
  self->view_ = static_cast<CDptView*>(self->frame_->setView(std::move(view)));
  if (!self->view_) {
    self->frame_.reset();
    delete self;
    return nullptr;
  }
  // The frame is registered before the first load, then the owner is disabled until Finish enables
  // it again.
  currentFrame() = self;
  self->view_->onInitialUpdate();
  if (owner) ui::enableWindow(owner, false);
  ui::showWindow(h, true);
  self->view_->setFocus();
  return self;
}

HWND CDptFrm::handle() const { return frame_ ? frame_->handle() : nullptr; }

// Setting the title also updates the commands, which refreshes both status panes.
void CDptFrm::ShowTexts(const std::string& title) {
  if (!frame_) return;
  ui::setWindowText(frame_->handle(), title);
  frame_->updateCommands();
}

// kind, result and sent are kept for Finish. With sent true, the result was delivered already and
// is not delivered again.
void CDptFrm::CloseWith(int32_t kind, const std::string& result, bool sent) {
  kind_ = kind;
  result_ = result;
  hasResult_ = true;
  sent_ = sent;
  // The view that asked is still on the stack: the frame goes once it returns.
  ui::postMessage(handle(), ui::kWmClose, 0, 0);
}

// Closing without a result: Finish delivers nothing.
void CDptFrm::Close() {
  hasResult_ = false;
  ui::postMessage(handle(), ui::kWmClose, 0, 0);
}

// WM_CLOSE is taken here and never reaches the default procedure, so Finish alone destroys the
// frame.
LRESULT CDptFrm::WindowProc(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == ui::kWmClose) {
    Finish();
    return 0;
  }
  return defaultProc_ ? defaultProc_(window, message, wParam, lParam)
                      : ui::defaultWindowProc(window, message, wParam, lParam);
}

// The order matters. The frame is unregistered and its owning child frame is told first. The
// result is copied to locals, because delete this frees the members. Only after the window is gone
// does the register view get it.
void CDptFrm::Finish() {
  if (currentFrame() == this) currentFrame() = nullptr;
  if (owningFrame_) owningFrame_->PickerClosed(this);
  owningFrame_ = nullptr;
  HWND self = handle();
  // Where the picker stood, unless it covered the main window.
  const ui::Rect at = ui::windowRect(self);
  // The placement is saved unless it exactly matches the owner's rectangle. Open uses the owner's
  // rectangle anyway when nothing is saved.
  if (!owner_ || !(at.left == ui::windowRect(owner_).left && at.top == ui::windowRect(owner_).top &&
                   at.right == ui::windowRect(owner_).right && at.bottom == ui::windowRect(owner_).bottom)) {
    auto& p = profile();
    p.setInt(reg::kSettingsSection, "Dpt LeftPt", at.left);
    p.setInt(reg::kSettingsSection, "Dpt TopPt", at.top);
    p.setInt(reg::kSettingsSection, "Dpt RightPt", at.right);
    p.setInt(reg::kSettingsSection, "Dpt BottomPt", at.bottom);
  }
  if (owner_ && ui::isWindow(owner_)) {
    ui::enableWindow(owner_, true);
    // Back to the screen that opened the picker, with its keys.
    ui::setFocus(target_ && ui::isWindow(target_) ? target_ : owner_);
  }
  const HWND target = target_;
  // A result is delivered only when one was set, was not sent already, is not empty, and its
  // target window still exists.
  const bool deliver = hasResult_ && !sent_ && !result_.empty() && target && ui::isWindow(target);
  const int32_t kind = kind_;
  const std::string result = result_;
  // The frame and its view go first; the register view then takes the key
  // through the same gate and checks as a typed key.
  ui::setWindowProc(self, nullptr);
  frame_.reset();
  delete this;
  // Delivery happens only when the target is still a register view.
  if (deliver)
    if (auto* view = dynamic_cast<reg::CRegView*>(ui::viewFromHandle(target))) {
      view->setFocus();
      view->DeliverPickerResult(kind, result);
    }
}

}  // namespace varnex::shell
