// The items of a view (blocks of cells, each drawn by its own edit), their
// field layout, the view's extents, scroll bars and scrolling, and painting
// of the view window.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "lib/core/report.h"
#include "lib/views/edit/edit_object.h"
#include "lib/views/view/view_object.h"
#include "lib/views/view/view_registry.h"
#include "platform/ui/desktop.h"
#include "platform/ui/paint.h"
#include "zemta/errors.h"
#include "zemta/winhelp.h"

namespace zemta::views {
namespace ui = platform::ui;

namespace {

// Thickness of each scroll bar and of the bottom strip, in client units.
constexpr int32_t kBar = 16;
// Edit creation flags that keep an item out of the content size.
constexpr uint32_t kNotCounted = 0x1000000;

bool isEmptyRect(const ui::Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

// The index is compared with tempItemPlusOne - 1 by adding one, so 0 (no edit) never matches.
bool isTempItem(const ViewObject& v, size_t index) { return v.edit.tempItemPlusOne == index + 1; }

// A key of 0 never matches, so unset ids (0) never match either.
bool hasKey(const ViewFieldLayout& f, uint16_t key) {
  return key != 0 && (f.ids[0] == key || f.ids[1] == key || f.ids[2] == key);
}

// The list item that carries the view's virtual rows, or null.
ViewItem* virtualListItem(ViewObject& v) {
  for (ViewItem& item : v.items)
    if ((item.flags & kItemVirtualList) == kItemVirtualList) return &item;
  return nullptr;
}

// Records the list runs through: the record list when one is set, else the
// list item's table.
int64_t listRecords(ViewObject& v) {
  // A record list with entries wins. Otherwise the list item's own count is used when it has a
  // table, else the view's.
  if (v.recordList.count > 0) return v.recordList.count;
  if (ViewItem* list = virtualListItem(v)) return list->table ? list->recordCount : v.recordCount;
  return v.recordCount;
}

// The first pass finds the smallest column and row among the items that are not the open cell
// edit, and the second pass measures from there. Items at (2,1) sized 10x5 and at (4,3) sized 6x4
// give origin (2,1) and an extent of 10 columns by 6 rows. With no items, all four are 0.
void recomputeOrigin(ViewObject& v) {
  bool first = true;
  uint16_t originColumn = 0, originRow = 0;
  int32_t right = 0, bottom = 0;
  for (size_t i = 0; i < v.items.size(); ++i) {
    if (isTempItem(v, i)) continue;
    const ViewItem& item = v.items[i];
    if (first || item.column < originColumn) originColumn = item.column;
    if (first || item.row < originRow) originRow = item.row;
    first = false;
  }
  for (size_t i = 0; i < v.items.size(); ++i) {
    if (isTempItem(v, i)) continue;
    const ViewItem& item = v.items[i];
    right = std::max(right, item.column + item.visibleColumns - originColumn);
    bottom = std::max(bottom, item.row + item.visibleRows - originRow);
  }
  v.originColumn = first ? 0 : originColumn;
  v.originRow = first ? 0 : originRow;
  v.extentColumns = static_cast<uint16_t>(std::max(0, right));
  v.extentRows = static_cast<uint16_t>(std::max(0, bottom));
}

// Width in the low 16 bits and height in the high 16, the layout a size message's parameter uses.
LRESULT sizeParam(int32_t width, int32_t height) {
  return static_cast<LPARAM>((width & 0xFFFF) | ((height & 0xFFFF) << 16));
}

// The locked part of the scrolling area that stays in place: the largest
// locked columns (rows) of the items that scroll by cells.
int32_t lockedWidth(const ViewObject& v) {
  int32_t width = 0;
  for (const ViewItem& item : v.items)
    if (item.edit && (item.edit->createFlags & EDIT_CREATE_HSCROLL_CELLS)) width = std::max(width, item.edit->lx * item.edit->cw);
  return width;
}
int32_t lockedHeight(const ViewObject& v) {
  int32_t height = 0;
  for (const ViewItem& item : v.items)
    if (item.edit && (item.edit->createFlags & EDIT_CREATE_VSCROLL_CELLS)) height = std::max(height, item.edit->ly * item.edit->ch);
  return height;
}

// The items take the area above the bottom strip (record bar, scroll bar)
// down to their last whole row as they stand scrolled: no row shows cut at
// the strip.
void fitItems(ViewObject& v, int32_t areaWidth, int32_t areaHeight) {
  // Each item is shortened so that its last row ends whole. Example: area 100 high, item top at
  // 10, rows 16 high: (100-10)%16 = 10, so it gets 90, which is 5 whole rows below its top. The
  // item then takes back the visible cells its edit computed.
  for (ViewItem& item : v.items) {
    if (!item.edit) continue;
    const EditObject* e = item.edit;
    int32_t itemHeight = areaHeight;
    const int32_t top = e->y * e->ch - e->vpix;
    if (e->ch > 0 && itemHeight > top) itemHeight -= (itemHeight - top) % e->ch;
    EditCallBackProc(item.edit, ui::kWmSize, 0, sizeParam(areaWidth, itemHeight));
    item.visibleColumns = static_cast<uint16_t>(std::max(0, item.edit->visibleColumns));
    item.visibleRows = static_cast<uint16_t>(std::max(0, item.edit->visibleRows));
  }
}

void scrollBy(ViewObject& v, bool horizontal, uint32_t request) {
  HWND bar = horizontal ? v.horizontalBar : v.verticalBar;
  if (!bar) return;
  // The bar turns the request into its new position; a negative value means the bar did not move.
  const int32_t position = ScrollCtlBar(bar, request);
  if (position < 0) return;
  const int32_t unit = horizontal ? v.cellWidth : v.rowHeight;
  const int32_t step = horizontal ? v.stepX : v.stepY;
  // Pixels per bar position are step times unit: position 3 with step 2 and unit 20 gives 120.
  const int32_t offset = position * step * unit;
  int32_t& current = horizontal ? v.scrollX : v.scrollY;
  if (offset == current) return;
  current = offset;
  if (!horizontal && v.virtualRows) {
    // Scrolling a list of records moves the top record and reloads.
    v.topRecord = position * step;
    viewReloadRecords(v, v.topRecord);
  }
  ui::invalidateRect(v.window, v.scrollArea);
  const LPARAM from = reinterpret_cast<LPARAM>(bar);
  // Every item's edit gets the same scroll message with the bar as its source.
  for (ViewItem& item : v.items)
    if (item.edit) EditCallBackProc(item.edit, horizontal ? ui::kWmHScroll : ui::kWmVScroll, request, from);
  // Scrolled by pixels, the rows meet the bottom strip elsewhere.
  if (!horizontal && !v.virtualRows) fitItems(v, v.scrollArea.width(), v.scrollArea.height());
}

void paintItems(ViewObject& v) {
  // Painted from the last item to the first, so where items overlap, the first item is drawn last.
  for (size_t i = v.items.size(); i-- > 0;)
    if (v.items[i].edit) EditCallBackProc(v.items[i].edit, ui::kWmPaint, 0, 0);
}

// The background the items leave: the scrolling area and the corner.
void eraseBackground(ViewObject& v) {
  ui::DrawContext* dc = ui::paintInProgress(v.window, nullptr);
  // Nothing is drawn outside a paint in progress.
  if (!dc) return;
  dc->save();
  for (ViewItem& item : v.items)
    if (item.edit) {
      const ui::Rect r = edit::visibleRect(item.edit);
      // Each item's visible rect is clipped out, so only the parts no item covers are filled;
      // restore then undoes the clip.
      if (!isEmptyRect(r)) dc->excludeClip(r);
    }
  const uint32_t colour = edit::backgroundColour();
  if (!isEmptyRect(v.scrollArea)) dc->fillRect(v.scrollArea, colour);
  if (!isEmptyRect(v.cornerArea)) dc->fillRect(v.cornerArea, colour);
  dc->restore();
}

}  // namespace


// Finds the first item and field, in order, whose ids hold key; item and field are left untouched
// when none does.
bool findField(const ViewObject& v, uint16_t key, size_t& item, size_t& field) {
  for (size_t i = 0; i < v.items.size(); ++i)
    for (size_t f = 0; f < v.items[i].fields.size(); ++f)
      if (hasKey(v.items[i].fields[f], key)) {
        item = i;
        field = f;
        return true;
      }
  return false;
}

// Content size comes from the items that are counted, as (column + ux) * cw across and (row + uy)
// * ch down. Virtual columns or rows replace it with a count times a unit taken from the cell
// font. With apply, the items are also fitted to the area left after the bars.
ViewExtent calcExtent(ViewObject& v, bool apply) {
  ViewExtent x;
  recomputeOrigin(v);
  const ViewItem* first = nullptr;
  for (size_t i = 0; i < v.items.size(); ++i) {
    if (isTempItem(v, i) || !v.items[i].edit) continue;
    const ViewItem& item = v.items[i];
    const EditObject* e = item.edit;
    if (!first) first = &item;
    if (!(e->createFlags & (kNotCounted | EDIT_CREATE_FOLLOW_WIDTH)))
      x.contentWidth = std::max(x.contentWidth, (item.column + e->ux) * e->cw);
    if (!(e->createFlags & (kNotCounted | EDIT_CREATE_FOLLOW_HEIGHT)))
      x.contentHeight = std::max(x.contentHeight, (item.row + e->uy) * e->ch);
  }
  const int32_t font = edit::cellFontHeight();
  if (v.virtualColumns) {
    x.unitX = font / 2 + v.cellGap;
    x.contentWidth = x.unitX * static_cast<int32_t>(v.virtualColumns);
  } else {
    x.unitX = first && (first->edit->createFlags & EDIT_CREATE_HSCROLL_CELLS) ? first->edit->cw : 16;
  }
  if (v.virtualRows) {
    x.unitY = font + v.rowGap;
    const ViewItem* list = virtualListItem(v);
    // Rows are the records, plus the list's rows before its first record, plus one for the append
    // row. With font 16 and rowGap 4, 1000 records, 1 leading row and an append row give 1002 * 20
    // = 20040, capped at the largest int32.
    const int64_t rows = listRecords(v) + (list ? list->firstRecordRow : 0) + ((v.style & kStyleAppendRow) ? 1 : 0);
    x.contentHeight = static_cast<int32_t>(std::min<int64_t>(rows * x.unitY, 0x7FFFFFFF));
  } else {
    x.unitY = first && (first->edit->createFlags & EDIT_CREATE_VSCROLL_CELLS) ? first->edit->ch : 16;
  }
  x.unitX = std::max(1, x.unitX);
  x.unitY = std::max(1, x.unitY);

  const ui::Rect client = v.window ? ui::clientRect(v.window) : ui::Rect{};
  const int32_t width = client.width(), height = client.height();
  // A record bar shares the bottom strip, so it needs that strip even when the content fits
  // across. A vertical bar takes width, so the horizontal need is then checked again: client 300
  // wide and content 290 wide need both bars once the height overflows, since 290 > 284.
  x.horizontalBar = x.contentWidth > width || v.recordBar != nullptr;
  x.verticalBar = x.contentHeight > height - (x.horizontalBar ? kBar : 0);
  if (x.verticalBar && !x.horizontalBar) x.horizontalBar = x.contentWidth > width - kBar;
  const int32_t areaWidth = width - (x.verticalBar ? kBar : 0);
  const int32_t areaHeight = height - (x.horizontalBar ? kBar : 0);
  // No empty space opens at the end.
  v.scrollX = std::clamp(v.scrollX, 0, std::max(0, x.contentWidth - areaWidth));
  if (v.virtualRows) {
    // Without a vertical bar every record fits, so the top record resets; with one, scrollY
    // follows the top record.
    if (!x.verticalBar) v.topRecord = -1;
    v.scrollY = x.verticalBar ? x.unitY * std::max(v.topRecord, 0) : 0;
  } else {
    v.scrollY = std::clamp(v.scrollY, 0, std::max(0, x.contentHeight - areaHeight));
  }
  v.cellWidth = static_cast<uint16_t>(x.unitX);
  v.rowHeight = static_cast<uint16_t>(x.unitY);
  if (apply) fitItems(v, areaWidth, areaHeight);
  return x;
}

// Order matters: extent and fit first, then the bars are created, moved or destroyed, then their
// ranges set, then the record bar and areas placed. A virtual list last adjusts its rows and
// reloads when they change.
int32_t layoutView(ViewObject& v) {
  if (!v.window) return -1;
  const ViewExtent x = calcExtent(v, true);
  const ui::Rect client = ui::clientRect(v.window);
  const int32_t width = client.width(), height = client.height();
  v.clientWidth = width;
  v.clientHeight = height;

  auto place = [&](HWND& bar, bool needed, const ui::Rect& rect, bool vertical) {
    if (!needed) {
      // A bar that is no longer needed is destroyed, and the area it covered is repainted.
      if (bar) {
        ui::invalidateRect(v.window, ui::windowRect(bar));
        ui::destroyWindow(bar);
        bar = nullptr;
      }
      return;
    }
    if (!bar) bar = ui::createScrollBar(v.window, rect, vertical);
    else ui::moveWindow(bar, rect);
  };
  place(v.horizontalBar, x.horizontalBar,
        {v.recordBarWidth, height - kBar, width - (x.verticalBar ? kBar : 0), height}, false);
  place(v.verticalBar, x.verticalBar, {width - kBar, 0, width, height - (x.horizontalBar ? kBar : 0)}, true);

  // Ranges in whole steps; the offset follows what the bar accepted.
  auto range = [&](HWND bar, int32_t content, int32_t window, int32_t unit, int32_t step, int32_t& offset) {
    if (!bar) return;
    const int32_t perPosition = std::max(1, unit * step);
    ui::ScrollInfo info;
    info.minimum = 0;
    // Example: content 1000, unit 20, step 1: 20 per position and a maximum of 49. An offset of
    // 130 becomes position 6, and once the bar accepts it the offset snaps to 120.
    info.maximum = std::max(0, (content + perPosition - 1) / perPosition - 1);
    info.page = std::max(1, window / perPosition);
    info.position = offset / perPosition;
    ui::setScrollInfo(bar, info);
    ui::setScrollPosition(bar, info.position);
    ui::ScrollInfo accepted;
    if (ui::scrollInfo(bar, accepted)) offset = accepted.position * perPosition;
  };
  const int32_t areaWidth = width - (x.verticalBar ? kBar : 0);
  const int32_t areaHeight = height - (x.horizontalBar ? kBar : 0);
  range(v.horizontalBar, x.contentWidth, areaWidth, x.unitX, v.stepX, v.scrollX);
  range(v.verticalBar, x.contentHeight, areaHeight, x.unitY, v.stepY, v.scrollY);

  if (v.recordBar) {
    // Beside a horizontal bar the record bar keeps its own width; alone it spans the strip up to
    // the vertical bar.
    const int32_t barWidth = x.horizontalBar ? v.recordBarWidth : (x.verticalBar ? width - kBar : width);
    ui::moveWindow(v.recordBar, {0, height - kBar, barWidth, height});
  }
  const bool bottomStrip = x.horizontalBar || v.recordBar;
  // The strip is taken out of the scroll area whether it holds a scroll bar or only the record
  // bar.
  v.scrollArea = {0, 0, areaWidth, height - (bottomStrip ? kBar : 0)};
  v.cornerArea = x.horizontalBar && x.verticalBar ? ui::Rect{width - kBar, height - kBar, width, height} : ui::Rect{};

  if (v.virtualRows) {
    const int32_t changed = listAdjustRows(v);
    if (changed < 0) return -1;
    if (changed > 0 && viewReloadRecords(v, v.currentRecord) < 0) return -1;
  }
  return 0;
}

// The list shows the fewest of: rows free below its leading rows, records left from the top (plus
// the append row), and the edit's allocated rows. Example: area 200 high, rows 20, list at row 0
// with 1 leading row gives 9 free; 5 records left plus the append row gives 6; so 6 rows. Returns
// 0 when that is unchanged.
int32_t listAdjustRows(ViewObject& v) {
  ViewItem* list = virtualListItem(v);
  if (!list || !list->edit) return 0;
  EditObject* e = list->edit;
  const int32_t unit = std::max(1, static_cast<int32_t>(v.rowHeight));
  const int32_t freeRows = std::max(0, v.scrollArea.height() / unit - list->row - list->firstRecordRow);
  const int64_t remaining =
      listRecords(v) - std::max(v.topRecord, 0) + ((v.style & kStyleAppendRow) ? 1 : 0);
  const int32_t viewport = std::max(0, e->allocatedRows - list->firstRecordRow);
  const int32_t rows = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>({freeRows, remaining, viewport})));
  if (rows == list->slotRows) return 0;
  return setListRows(v, *list, rows);
}

// Returns 2 when the rows now used exceed the edit's previous uy, 1 for any other change, and -1
// on failure. uy is capped at the edit's allocated rows.
int32_t setListRows(ViewObject& v, ViewItem& list, int32_t rows) {
  EditObject* e = edit::checked(list.edit);
  if (!e) return -1;
  int32_t result = 1;
  const int32_t usedRows = list.firstRecordRow + rows;
  if (usedRows > e->uy) result = 2;
  e->uy = std::min(usedRows, e->allocatedRows);
  e->visibleRows = e->uy;
  list.visibleRows = static_cast<uint16_t>(e->uy);
  // Each stored field draws and boxes the new rows.
  for (ViewFieldLayout& field : list.fields)
    if (!(field.offset & kNotStored)) field.lines = std::max<uint16_t>(field.lines, static_cast<uint16_t>(rows));
  // Box f belongs to field f; each stored field's box spans the new rows, at least one, and fields
  // with no ids lock the caret.
  for (size_t f = 0; f < list.fields.size() && f < e->boxes.size(); ++f) {
    const ViewFieldLayout& field = list.fields[f];
    if (field.offset & kNotStored) continue;
    const bool noIds = field.ids[0] == 0 && field.ids[1] == 0 && field.ids[2] == 0;
    if (EditSetAtrEx(e, field.column, list.firstRecordRow, field.width, std::max(rows, 1),
                     kListColumnFrame | (noIds ? EDIT_LOCK_CARET : 0u), static_cast<int32_t>(f)) < 0)
      return -1;
  }
  // The current-row box is set again with its stored geometry after the column boxes.
  if (list.currentRowBox >= 0 && static_cast<size_t>(list.currentRowBox) < e->boxes.size()) {
    const EditBox box = e->boxes[static_cast<size_t>(list.currentRowBox)];
    if (EditSetAtrEx(e, box.x, box.y, box.width, box.height, 0x71100000u, list.currentRowBox) < 0) return -1;
  }
  list.slotRows = rows;
  // The project's buffer slot is told the new row count, so records fill exactly these rows.
  if (list.slot && v.project && FileProjBufSetRows(v.project, list.slot, rows) < 0) return -1;
  edit::layout(e);
  edit::invalidateVisible(e);
  return result;
}

// Returns true when the message is handled, with result set. Scroll messages from any window other
// than the view's own bar are left to the caller.
bool itemWindowMessage(ViewObject& v, uint32_t message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  switch (message) {
    case ui::kWmSize:
      layoutView(v);
      ui::invalidateWindow(v.window);
      return true;
    case ui::kWmHScroll:
    case ui::kWmVScroll: {
      const bool horizontal = message == ui::kWmHScroll;
      HWND from = reinterpret_cast<HWND>(lParam);
      if (!from || from != (horizontal ? v.horizontalBar : v.verticalBar)) return false;
      scrollBy(v, horizontal, static_cast<uint32_t>(wParam));
      return true;
    }
    case ui::kWmMouseWheel: {
      const uint32_t keys = ui::lowWord(wParam);
      const int16_t delta = static_cast<int16_t>(ui::highWord(wParam));
      // A wheel with shift or control held, or with no vertical bar, is left to the caller;
      // otherwise it scrolls one step up or down.
      if (!v.verticalBar || delta == 0 || (keys & (ui::kMkShift | ui::kMkControl))) return false;
      scrollBy(v, false, delta > 0 ? 0 : 1);
      result = 1;
      return true;
    }
    case ui::kWmPaint:
      paintItems(v);
      return true;
    case ui::kWmEraseBkgnd:
      eraseBackground(v);
      result = 1;
      return true;
    default:
      return false;
  }
}

// The item count is capped at kMaxItems. Edits that follow the window's width or height get at
// least 256 columns or 64 rows. A failed parent, gap or buffer setup deletes the edit and returns
// null.
EditHandle createItem(ViewObject& v, uint32_t editFlags, int32_t bufferColumns, int32_t bufferRows, int32_t column,
                      int32_t row, int32_t visibleColumns, int32_t visibleRows, uint32_t attribute,
                      EditHandle parent) {
  if (v.items.size() >= kMaxItems) return nullptr;
  const ViewExtent before = calcExtent(v, false);
  if (editFlags & EDIT_CREATE_FOLLOW_WIDTH) bufferColumns = std::max(bufferColumns, 256);
  if (editFlags & EDIT_CREATE_FOLLOW_HEIGHT) bufferRows = std::max(bufferRows, 64);
  EditHandle e = EditCreate(editFlags, column, row, visibleColumns, visibleRows, bufferColumns, bufferRows, v.window,
                            attribute);
  if (!e) return nullptr;
  const bool ok = parent ? EditSetParent(e, parent) == 0
                         : ((v.cellGap == 0 && v.rowGap == 0) || EditSetViewGap(e, v.cellGap, v.rowGap) == 0);
  if (!ok) {
    EditDelete(e);
    return nullptr;
  }
  ViewItem item;
  item.bufferColumns = static_cast<uint16_t>(bufferColumns);
  item.bufferRows = static_cast<uint16_t>(bufferRows);
  item.column = static_cast<uint16_t>(column);
  item.row = static_cast<uint16_t>(row);
  item.visibleColumns = static_cast<uint16_t>(visibleColumns);
  item.visibleRows = static_cast<uint16_t>(visibleRows);
  item.edit = e;
  item.createFlags = editFlags;
  v.items.push_back(std::move(item));
  // The staging buffers carry the cells prepared for the item; an item made
  // before anything was prepared starts blank.
  const size_t cells = static_cast<size_t>(bufferColumns) * static_cast<size_t>(bufferRows);
  if (v.stagingText.size() < cells || v.stagingColour.size() < cells) {
    v.stagingText.assign(cells, ' ');
    v.stagingColour.assign(cells, static_cast<uint8_t>(EDIT_ATR_NORMAL));
  }
  if (EditSetBuf(e, bufferColumns, bufferRows, v.stagingText.c_str(), v.stagingColour.data()) != 0) {
    v.items.pop_back();
    EditDelete(e);
    return nullptr;
  }
  const ViewExtent after = calcExtent(v, false);
  // When the content size changes, every edit is resized to the whole client and the view laid out
  // again; a failed layout removes the new item.
  if (after.contentWidth != before.contentWidth || after.contentHeight != before.contentHeight) {
    const ui::Rect client = ui::clientRect(v.window);
    for (ViewItem& other : v.items)
      if (other.edit) EditCallBackProc(other.edit, ui::kWmSize, 0, sizeParam(client.width(), client.height()));
    if (layoutView(v) < 0) {
      v.items.pop_back();
      EditDelete(e);
      calcExtent(v, false);
      return nullptr;
    }
  }
  ui::invalidateWindow(v.window);
  return e;
}

// Returns 1 on success; 0 for a bad index, a failed commit, or a failed edit or buffer removal;
// and -1 when discarding the edit's action fails.
int32_t deleteItem(ViewObject& v, int32_t index, int32_t discard) {
  if (index < 0 || static_cast<size_t>(index) >= v.items.size()) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return 0;
  }
  const size_t n = static_cast<size_t>(index);
  int32_t result = 1;
  const bool wasEditItem = isTempItem(v, n);
  if (wasEditItem && v.edit.lines > 0) {
    ViewItem& item = v.items[n];
    if (discard) {
      if (v.project && item.image && FileProjRbfSetAct(v.project, item.image, 0x10, 0) < 0) return -1;
    } else if (viewCommitEdit(v) < 0) {
      result = 0;
    }
  }
  ViewItem& item = v.items[n];
  if (item.edit && EditDelete(item.edit) != 0) return 0;
  item.edit = nullptr;
  if (item.slot && v.project && FileProjBufRemove(v.project, item.slot) != 0) result = 0;
  item.slot = 0;
  v.items.erase(v.items.begin() + static_cast<std::ptrdiff_t>(n));
  if (wasEditItem) {
    v.edit = ViewCurrentEdit{};
    setEditItem(v.handle, 0);
  } else {
    // Items after the deleted one move down one: with the open edit at item 3 (stored as 4),
    // deleting item 1 leaves it stored as 3.
    if (v.edit.tempItemPlusOne > n + 1) {
      --v.edit.tempItemPlusOne;
      setEditItem(v.handle, v.edit.tempItemPlusOne);
    }
    if (v.edit.tempItemPlusOne && v.edit.item > n) --v.edit.item;
  }
  calcExtent(v, false);
  ui::invalidateWindow(v.window);
  return result;
}

namespace {

// What an edit drawn in a view window reads of the view.
bool hostOf(HWND owner, EditObject* e, edit::HostView& host) {
  // Returns false for windows that are not views. scrollY is 0 with virtual rows because those
  // rows scroll by reloading records. An edit that is one of the items also gets the scroll area
  // and the edits of every item after it.
  ViewObject* v = viewOfWindow(owner);
  if (!v) return false;
  host.client = ui::clientRect(owner);
  host.lockLeft = lockedWidth(*v);
  host.lockTop = lockedHeight(*v);
  host.verticalBar = v->verticalBar != nullptr;
  host.horizontalBar = v->horizontalBar != nullptr || v->recordBar != nullptr;
  host.scrollX = v->scrollX;
  host.scrollY = v->virtualRows ? 0 : v->scrollY;
  host.unitX = host.unitY = 1;
  for (size_t i = 0; i < v->items.size(); ++i) {
    if (v->items[i].edit != e) continue;
    host.editIsItem = true;
    host.itemRegion = v->scrollArea;
    host.laterItemEdits.clear();
    for (size_t j = i + 1; j < v->items.size(); ++j)
      if (v->items[j].edit) host.laterItemEdits.push_back(v->items[j].edit);
    break;
  }
  return true;
}

}  // namespace

// The lookup is installed once, even when several threads call this.
void installEditHost() {
  static std::once_flag once;
  std::call_once(once, [] { edit::setHostLookup(hostOf); });
}

}  // namespace zemta::views

using namespace zemta::views;
namespace ui = platform::ui;

namespace {

// A bad index is reported as a bad parameter.
ViewItem* checkedItem(ViewObject& v, int32_t item) {
  if (item < 0 || static_cast<size_t>(item) >= v.items.size()) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return nullptr;
  }
  return &v.items[static_cast<size_t>(item)];
}

// Only the low 16 bits of key count: 0x10005 matches id 5, and a key whose low 16 bits are 0
// matches nothing.
bool matches(const ViewFieldLayout& f, int32_t key) {
  const uint16_t k = static_cast<uint16_t>(key);
  return k != 0 && (f.ids[0] == k || f.ids[1] == k || f.ids[2] == k);
}

}  // namespace

ZEMTA_API EditHandle ViewGetEdit(ViewHandle view, int32_t item) {
  ViewObject* v = checkView(view);
  if (!v) return nullptr;
  ViewItem* i = checkedItem(*v, item);
  return i ? i->edit : nullptr;
}

// The colour is cut to 8 bits and written over each matching field's cells, its width by its lines
// (at least one), within the allocated buffer. Fields already in that colour are skipped. The
// result is 0 even when nothing matches.
ZEMTA_API int32_t ViewSetItemAtrGrp(ViewHandle view, int32_t key, int32_t colour) {
  ViewObject* v = checkView(view);
  if (!v) return -1;
  const uint8_t c = static_cast<uint8_t>(colour);
  for (ViewItem& item : v->items) {
    EditObject* e = item.edit;
    for (ViewFieldLayout& f : item.fields) {
      if (!matches(f, key) || f.colour == c) continue;
      f.colour = c;
      if (!e) continue;
      const int32_t lines = std::max<int32_t>(f.lines, 1);
      for (int32_t r = f.row; r < f.row + lines && r < e->allocatedRows; ++r)
        for (int32_t col = f.column; col < f.column + f.width && col < e->allocatedColumns; ++col)
          e->atr[e->index(col, r)] = c;
      zemta::edit::invalidateCells(e, f.column, f.row, f.width, lines);
    }
  }
  return 0;
}

// A field's box is the edit box of the same index: the binding adds one box
// per layout entry, in order.
ZEMTA_API int32_t ViewGetItemAtrExGrp(ViewHandle view, int32_t key) {
  // Only the first matching field counts. Its edit having no box gives 0, and no matching field
  // gives -1.
  ViewObject* v = checkView(view);
  if (!v) return -1;
  for (ViewItem& item : v->items)
    for (size_t f = 0; f < item.fields.size(); ++f) {
      if (!matches(item.fields[f], key)) continue;
      EditObject* e = zemta::edit::checked(item.edit);
      if (!e || f >= e->boxes.size()) return 0;
      return static_cast<int32_t>(e->boxes[f].flags);
    }
  return -1;
}

// The low 8 bits of the box's flags are copied into its lock cells. A matching field with no box
// or lock returns -1, and changes already made stay.
ZEMTA_API int32_t ViewSetItemAtrExGrp(ViewHandle view, int32_t key, uint32_t bits, int32_t on) {
  ViewObject* v = checkView(view);
  if (!v) return -1;
  for (ViewItem& item : v->items)
    for (size_t f = 0; f < item.fields.size(); ++f) {
      if (!matches(item.fields[f], key)) continue;
      EditObject* e = zemta::edit::checked(item.edit);
      if (!e || f >= e->boxes.size() || e->lock.empty()) return -1;
      EditBox& box = e->boxes[f];
      box.flags = on ? (box.flags | bits) : (box.flags & ~bits);
      for (int32_t r = box.y; r < box.y + box.height && r < e->allocatedRows; ++r)
        for (int32_t c = box.x; c < box.x + box.width && c < e->allocatedColumns; ++c)
          e->lock[e->index(c, r)] = static_cast<uint8_t>(box.flags & 0xFF);
      zemta::edit::invalidateBox(e, f, -1);
    }
  return 0;
}

ZEMTA_API int32_t ViewDeleteItemGrp(ViewHandle view, int32_t key) {
  ViewObject* v = checkView(view);
  if (!v) return -1;
  for (ViewItem& item : v->items)
    for (size_t f = item.fields.size(); f-- > 0;) {
      if (!matches(item.fields[f], key)) continue;
      if (EditDeleteBox(item.edit, static_cast<int32_t>(f)) < 0) return -1;
      item.fields.erase(item.fields.begin() + static_cast<std::ptrdiff_t>(f));
      if (f < item.changed.size()) item.changed.erase(item.changed.begin() + static_cast<std::ptrdiff_t>(f));
    }
  return 0;
}

ZEMTA_API int32_t ViewGetEditListIndex(ViewHandle view, int32_t* item, int32_t flag) {
  ViewObject* v = checkView(view);
  // Needs an open edit spanning more than one line. With flag 0 the project's action bits for that
  // line must also pass. Returns the line and, if asked, the item.
  if (!v || !v->edit.tempItemPlusOne || v->edit.lines <= 1 || v->edit.item >= v->items.size()) return -1;
  if (!flag) {
    const ViewItem& edited = v->items[v->edit.item];
    const int32_t act = FileProjGetAct(v->project, v->handle, edited.table, v->edit.line);
    if (act < 0 || (act & 0x24) != 0x20) return -1;
  }
  if (item) *item = v->edit.item;
  return v->edit.line;
}

namespace {

int32_t changeListIndex(ViewHandle view, int32_t item, int32_t line, bool insert) {
  ViewObject* v = checkView(view);
  if (!v) return -1;
  ViewItem* i = checkedItem(*v, item);
  if (!i) return -1;
  // The line must lie within the first field's lines.
  if (i->fields.empty() || line < 0 || line >= i->fields[0].lines) {
    ZEMTA_REPORT(ZEMTA_ERR_BAD_PARAMETER);
    return -1;
  }
  const int32_t table = i->table;
  // An open cell edit is dropped first, so its rows are not carried over when the lines shift.
  if (v->edit.tempItemPlusOne && deleteItem(*v, v->edit.tempItemPlusOne - 1, 1) < 0) return -1;
  const int32_t r = insert ? FileProjRbfInsertIndex(v->project, v->handle, table, line)
                           : FileProjRbfDeleteIndex(v->project, v->handle, table, line);
  if (r < 0) return -1;
  if (viewRefreshChanged(*v) < 0) return -1;
  return r;
}

}  // namespace

ZEMTA_API int32_t ViewInsertListIndex(ViewHandle view, int32_t item, int32_t line) {
  return changeListIndex(view, item, line, true);
}

ZEMTA_API int32_t ViewDeleteListIndex(ViewHandle view, int32_t item, int32_t line) {
  return changeListIndex(view, item, line, false);
}

ZEMTA_API int32_t ViewSetScrollPos(ViewHandle view, int32_t bar, int32_t position) {
  ViewObject* v = checkView(view);
  if (!v) return -1;
  // Bar 0 is horizontal; any other value is vertical.
  HWND control = bar == 0 ? v->horizontalBar : v->verticalBar;
  if (!control || position < 0 || position > 0x7FFF) return -1;
  const uint32_t message = bar == 0 ? ui::kWmHScroll : ui::kWmVScroll;
  const LPARAM from = reinterpret_cast<LPARAM>(control);
  // The view receives two scroll messages, the first carrying the position. The result is the
  // offset it then took in positions: scrollY 240 with rows 20 high and step 2 gives 6.
  viewWndProc(v->window, message, ui::makeWParam(4, static_cast<uint32_t>(position)), from);
  viewWndProc(v->window, message, 8, from);
  const int32_t unit = bar == 0 ? v->cellWidth : v->rowHeight;
  const int32_t step = bar == 0 ? v->stepX : v->stepY;
  return (bar == 0 ? v->scrollX : v->scrollY) / std::max(1, unit) / std::max(1, step);
}

ZEMTA_API int32_t ViewSetScrollVirtual(ViewHandle view, int32_t bar, int32_t count) {
  ViewObject* v = checkView(view);
  if (!v || count == -1) return -1;
  // The step keeps positions at or below 0x7FFF: count 100000 gives (100001 >> 15) + 1 = 4, and
  // 100001 / 4 is about 25000.
  const uint32_t n = static_cast<uint32_t>(count);
  // Positions stay at or below 0x7FFF.
  const uint16_t step = static_cast<uint16_t>(((n + 1) >> 15) + 1);
  if (bar == 0) {
    v->stepX = step;
    v->virtualColumns = n + 1;
  } else {
    v->stepY = step;
    // One row more than count, and one more again for the append row.
    v->virtualRows = n + ((v->style & kStyleAppendRow) ? 2 : 1);
  }
  return layoutView(*v) < 0 ? -1 : 0;
}

ZEMTA_API int32_t ViewGetScrollStep(HWND viewWindow, int32_t bar) {
  ViewObject* v = viewOfWindow(viewWindow);
  // An unknown window gives a step of 1.
  if (!v) return 1;
  return bar == 0 ? v->stepX : v->stepY;
}

ZEMTA_API int32_t ViewGetScrollPos(HWND viewWindow, int32_t bar) {
  ViewObject* v = viewOfWindow(viewWindow);
  if (!v) return 0;
  const int32_t step = std::max<int32_t>(1, bar == 0 ? v->stepX : v->stepY);
  // The pixel offset is divided by the step alone, not by the unit.
  return (bar == 0 ? v->scrollX : v->scrollY) / step;
}

ZEMTA_API HWND ViewGetScrollBarCtrl(HWND viewWindow, int32_t bar) {
  ViewObject* v = viewOfWindow(viewWindow);
  if (!v) return nullptr;
  return bar == 0 ? v->horizontalBar : v->verticalBar;
}
