// Drawing an edit into its owner window: geometry and layout, its scroll bars
// and the owner's scrolling, painting in runs of equal attribute with ruled
// lines and box frames, invalidation, the caret, the input method and the
// message entry.
#include <algorithm>
#include <string>

#include "lib/core/report.h"
#include "lib/views/edit/edit_object.h"
#include "platform/base/cp932.h"
#include "platform/ui/desktop.h"
#include "platform/ui/paint.h"
#include "platform/ui/view.h"
#include "zemta/winhelp.h"

namespace zemta::edit {

namespace ui = platform::ui;

namespace {

constexpr int32_t kBar = 16;  // scroll-bar thickness
constexpr uint32_t kImnSetConversionMode = 6, kImnSetOpenStatus = 8;

// Ceiling of a / b for b > 0 with either sign of a. For example, ceilDiv(7, 4) = 2 and ceilDiv(-7,
// 4) = -1, where plain integer division would give 1 for the first.
int32_t ceilDiv(int32_t a, int32_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
// Floor of a / b for b > 0. For example, floorDiv(-7, 4) = -((7 + 3) / 4) = -2, where plain
// integer division truncates toward zero and gives -1.
int32_t floorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// The odd pixel of a gap goes before the glyph: half(3) = 2, leaving 1 after it.
int32_t half(int32_t gap) { return (gap + 1) / 2; }  // ceil(gap / 2)

// Right and bottom are exclusive, so left == right is already empty.
bool isEmpty(const ui::Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Gives a default rectangle when the two do not overlap, so callers test the result with isEmpty
// rather than comparing corners.
ui::Rect intersect(const ui::Rect& a, const ui::Rect& b) {
  ui::Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (isEmpty(r)) return {};
  return r;
}

// Half-open test: a point on the right or bottom edge is outside.
bool contains(const ui::Rect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Prefers the client rectangle of the view object bound to the handle, and falls back to the
// window's own client rectangle when there is none.
ui::Rect ownerClient(HWND owner) {
  if (ui::View* view = ui::viewFromHandle(owner)) return view->clientRect();
  return ui::clientRect(owner);
}

// pair must point at a lead byte with its trail byte readable after it. The two bytes form one
// code, lead byte high, and it counts as a ruled line when GetLineCharMask gives it any stroke
// bits.
bool isRuledLine(const char* pair) {
  const uint32_t code = (static_cast<uint8_t>(pair[0]) << 8) | static_cast<uint8_t>(pair[1]);
  return GetLineCharMask(code) != 0;
}

// The attribute a cell is drawn with: the selection and the highlighted row
// of a row-select list swap its paper bit. The highlight ends at the row's
// last cell with content (highlightEnd): the empty cells right of the last
// column keep the paper, not a black block.
uint8_t drawnAtr(EditObject* e, const Block& selection, int32_t column, int32_t row, int32_t highlightEnd) {
  // Cells outside the used area (ux columns, uy rows) have no stored attribute and draw as normal,
  // with no selection or highlight.
  if (column >= e->ux || row >= e->uy) return EDIT_ATR_NORMAL;
  uint8_t a = e->atr[e->index(column, row)];
  // Swapping by XOR means a cell that is both selected and on the highlighted row flips twice and
  // shows its own paper again.
  if ((e->inputFlags & EDIT_INPUT_ROW_SELECT) && row == e->highlightedRow && column < highlightEnd)
    a ^= EDIT_ATR_PAPER;
  if (e->selecting && column >= selection.left && column < selection.left + selection.width && row >= selection.top &&
      row < selection.top + selection.height)
    a ^= EDIT_ATR_PAPER;
  return a;
}

// One past the last cell of the row that is not an empty cell (0xF5).
int32_t contentEnd(EditObject* e, int32_t row) {
  // Rows beyond the used ones give 0, so no highlight is drawn on them. Trailing cells still
  // normal are trimmed: ux = 10 with the last three cells normal gives 7.
  if (row >= e->uy) return 0;
  int32_t end = e->ux;
  while (end > 0 && e->atr[e->index(end - 1, row)] == EDIT_ATR_NORMAL) --end;
  return end;
}

// Draws a ruled-line character as arms from the centre of its two-cell rectangle. The low four
// bits of mask are thin arms and bits 8 to 11 thick ones; within each, 1 is up, 2 right, 4 down
// and 8 left.
void drawStrokes(ui::DrawContext& dc, uint32_t mask, uint32_t colour, const ui::Rect& pair) {
  const int32_t mx = pair.left + (pair.right - pair.left) / 2, my = pair.top + (pair.bottom - pair.top) / 2;
  for (int thick = 0; thick < 2; ++thick) {
    const uint32_t bits = (mask >> (thick * 8)) & 0xF;
    if (!bits) continue;
    dc.setPen(colour, thick ? 2 : 1);
    if (bits & 1) dc.line(mx, pair.top, mx, my);
    if (bits & 2) dc.line(mx, my, pair.right, my);
    if (bits & 4) dc.line(mx, my, mx, pair.bottom);
    if (bits & 8) dc.line(pair.left, my, mx, my);
  }
}

// The frame rectangle of a box row (inclusive right and bottom, as the
// frames are drawn), in the viewport of the paint.
ui::Rect frameRect(EditObject* e, const EditBox& box, int32_t rowOffset) {
  // A floating box adds fx and fy back, which cancels the scroll that paintCells subtracts from x0
  // and y0, so the box keeps its place on screen.
  int32_t left = box.x * e->cw, top = box.y * e->ch;
  if (box.flags & EDIT_BOX_FLOATING) {
    left += e->fx * e->cw;
    top += e->fy * e->ch;
  }
  const bool perRow = box.flags & EDIT_BOX_PER_ROW;
  top += rowOffset * e->ch;
  // The unmargined top is kept so that, with a row gap, the margins added below can be pulled back
  // inside the box's own rows.
  const int32_t top0 = top;
  // Inclusive corners: a box of width 3 with cw 8 at left 0 ends at pixel 23.
  int32_t right = left + box.width * e->cw - 1;
  int32_t bottom = top + (perRow ? e->ch : box.height * e->ch) - 1;
  if (box.flags & EDIT_BOX_OUTSIDE) {
    const uint32_t type = box.flags & EDIT_BOX_TYPE_MASK;
    if (type == EDIT_BOX_RECTANGLE) {
      // With no gap, a rectangle frame moves one pixel out of its cells on that side only.
      if (e->gapX == 0) --left;
      if (e->gapY == 0) --top;
    } else {
      // A wide frame stands four pixels left and five right of its cells;
      // above and below, every frame keeps the margin of the row gap.
      static const int32_t kBefore[4] = {2, 1, 1, 0}, kAfter[4] = {2, 2, 1, 1};
      // The test needs every bit of EDIT_BOX_WIDE, so a flag sharing only some of its bits does
      // not take the wide margins.
      if ((box.flags & EDIT_BOX_WIDE) == EDIT_BOX_WIDE) {
        left -= 4;
        right += 5;
      } else if (e->gapX < 4) {
        left -= kBefore[e->gapX];
        right += kAfter[e->gapX];
      }
      if (e->gapY < 4) {
        top -= kBefore[e->gapY];
        bottom += kAfter[e->gapY];
      }
    }
    // With a row gap, a frame keeps to its own rows' pixels: its top line on
    // the first, its bottom line on the one before the last, which stays
    // paper between the frames of two rows. The glyphs (half the gap down)
    // fill the rows between; drawn higher, a frame covers the foot of the
    // text of the row above.
    if (e->gapY > 0) {
      top = std::max(top, top0);
      // Worked case: ch = 20, gapY = 2, one row. The margins would put the bottom at top0 + 19 + 1
      // = top0 + 20, and the clamp brings it back to top0 + 18.
      bottom = std::min(bottom, top0 + (perRow ? 1 : box.height) * e->ch - 2);
    }
  }
  return {left, top, right, bottom};
}

// Draws box index with its frame rectangles shifted by the paint origin x0, y0. A per-row box gets
// one frame per row; any other box gets one frame around all its rows.
void drawBox(EditObject* e, ui::DrawContext& dc, size_t index, int32_t x0, int32_t y0) {
  const EditBox& box = e->boxes[index];
  if (box.width == 0 || box.height == 0) return;
  // A rectangle frame takes its pen colour from the attribute of the box's top-left cell.
  const uint8_t firstAtr = e->atr[e->index(box.x, box.y)];
  const uint32_t pen = colourOfAtr(firstAtr);
  const uint32_t type = box.flags & EDIT_BOX_TYPE_MASK;
  const bool perRow = box.flags & EDIT_BOX_PER_ROW;
  const int32_t frames = perRow ? box.height : 1;
  for (int32_t r = 0; r < frames; ++r) {
    ui::Rect f = frameRect(e, box, r);
    // Turns the inclusive frame corners into an exclusive rectangle in owner pixels.
    ui::Rect shown{x0 + f.left, y0 + f.top, x0 + f.right + 1, y0 + f.bottom + 1};
    // pressedBox holds the index plus one, so 0 matches no box; a per-row box is pushed only on
    // pressedRow.
    const bool pushed = e->pressedBox == index + 1 && (!perRow || e->pressedRow == r);
    if (type == EDIT_BOX_BUTTON) {
      dc.buttonFrame(shown, pushed);
      const char first = e->text[e->index(box.x, box.y + (perRow ? r : 0))];
      // An arrow is drawn only when the frame's first cell holds something other than a blank.
      if ((box.flags & EDIT_BOX_ARROW) && first != ' ') {
        // A pushed button moves its arrow one pixel right and down. The three corners form a
        // triangle pointing right, 9 pixels tall.
        const int32_t mx = (shown.left + shown.right - 1) / 2 + (pushed ? 1 : 0);
        const int32_t my = (shown.top + shown.bottom - 1) / 2 + (pushed ? 1 : 0);
        const ui::Point corners[3] = {{mx - 3, my - 4}, {mx + 1, my}, {mx - 3, my + 4}};
        dc.setPen(0x808000);
        dc.setBrush(0x808000);
        dc.polygon(corners, 3);
        dc.setNoBrush();
      }
    } else if (type == EDIT_BOX_SUNKEN) {
      // A frame in a row gap has room for one line above its text and one
      // below: the edge's inner lines and the paper margin around it are
      // drawn at the sides only, and nothing leaves its rows.
      const bool withinRow = e->gapY > 0 && (box.flags & EDIT_BOX_OUTSIDE);
      if (withinRow) {
        // Saved here and restored after the edge, so the narrowed clip stays within this frame.
        dc.save();
        const int32_t rows = perRow ? 1 : box.height;
        // Clips to the frame's own rows, widened 8 pixels on each side so the edge and the wide
        // outline still show at the sides.
        const ui::Rect row{shown.left - 8, shown.top, shown.right + 8, shown.top + rows * e->ch};
        dc.intersectClip(&row, 1);
        // Leaves out the inside of the frame, so lines drawn outside the row clip cannot cover the
        // text.
        dc.excludeClip({shown.left + 2, shown.top + 1, shown.right - 2, shown.bottom - 1});
      }
      dc.sunkenEdge(shown);
      if ((box.flags & EDIT_BOX_WIDE) == EDIT_BOX_WIDE) {
        const uint8_t rowAtr = e->atr[e->index(box.x, box.y + (perRow ? r : 0))];
        // The two outer rings take the row's colour when its first cell has the paper bit, and
        // colour 0 otherwise.
        const uint32_t colour = (rowAtr & EDIT_ATR_PAPER) ? colourOfAtr(rowAtr) : 0;
        dc.setPen(colour);
        dc.setNoBrush();
        for (int32_t out = 1; out <= 2; ++out)
          dc.rectangle({shown.left - out, shown.top - out, shown.right + out, shown.bottom + out});
      }
      if (withinRow) dc.restore();
    } else if (type == EDIT_BOX_RECTANGLE) {
      dc.setPen(pen);
      dc.setNoBrush();
      dc.rectangle(shown);
    }
  }
}

// Paints cells column..column+columns, row..row+rows of the buffer. mode bit
// 1: the columns are the locked ones, drawn unscrolled; bit 2: the rows.
void paintCells(EditObject* e, ui::DrawContext& dc, int32_t column, int32_t row, int32_t columns, int32_t rows,
                int32_t mode) {
  // Nothing is drawn for an empty block or before layout has given the edit a text area.
  if (columns <= 0 || rows <= 0 || isEmpty(e->textRegion)) return;
  dc.save();
  ui::Rect base = e->textRegion;
  if (e->parent) base = intersect(base, e->parent->editRegion);
  // The clip is the text area, cut to the parent's edit area for a child edit, plus the corner
  // square between the two bars when there is one.
  ui::Rect clip[2] = {base, e->cornerRegion};
  dc.intersectClip(clip, isEmpty(e->cornerRegion) ? 1 : 2);
  HostView host;
  // When a host view shows this edit as an item, painting keeps to the item and leaves out the
  // areas of the item edits listed after it.
  if (findHost(e, host) && host.editIsItem) {
    dc.intersectClip(&host.itemRegion, 1);
    for (EditObject* later : host.laterItemEdits)
      if (!isEmpty(later->editRegion)) dc.excludeClip(later->editRegion);
  }
  // Locked columns (mode bit 1) use the unscrolled origin; the others shift left by fx columns.
  // For example, x = 2, fx = 5, cw = 8, hpix = 0 gives x0 = -24 for scrolled cells.
  int32_t x0 = ((mode & 1) ? e->x : e->x - e->fx) * e->cw - e->hpix;
  int32_t y0 = ((mode & 2) ? e->y : e->y - e->fy) * e->ch - e->vpix;
  if (e->parent) {
    const int32_t lockWidth = e->parent->cw * e->parent->lx, lockHeight = e->parent->ch * e->parent->ly;
    // Inside a parent, an origin inside the parent's locked strip is pushed past the strip by its
    // width.
    if (x0 < lockWidth) x0 += lockWidth;
    if (y0 < lockHeight) y0 += lockHeight;
  }
  const Block selection = selectionBlock(e);
  const int32_t height = cellFontHeight();
  std::string run;
  for (int32_t r = row; r < row + rows && r < e->allocatedRows; ++r) {
    // The range is cut to the allocated columns; cells between ux and allocatedColumns are drawn
    // as blanks.
    int32_t first = std::min(column, e->allocatedColumns - 1), last = std::min(column + columns, e->allocatedColumns);
    if (r < e->uy) {
      // A run never starts on a trail byte (byteKind 2) nor ends on a lead byte (byteKind 1); the
      // range grows by one cell each way so the whole character is drawn.
      if (first < e->ux && byteKind(e, first, r) == 2) --first;
      if (last - 1 < e->ux && last - 1 >= 0 && byteKind(e, last - 1, r) == 1) last = std::min(last + 1, e->ux);
    }
    // Only the highlighted row needs its content end; other rows pass 0, so no cell qualifies.
    const int32_t highlightEnd = r == e->highlightedRow ? contentEnd(e, r) : 0;
    for (int32_t c = first; c < last;) {
      const uint8_t a = drawnAtr(e, selection, c, r, highlightEnd);
      int32_t end = c;
      // A run collects cells while the drawn attribute stays the same. A lead byte steps two
      // cells, so its trail byte is never tested on its own. This can overshoot last by one, hence
      // the clamp below.
      while (end < last && drawnAtr(e, selection, end, r, highlightEnd) == a) {
        end += (end < e->ux && r < e->uy && byteKind(e, end, r) == 1) ? 2 : 1;
      }
      end = std::min(end, e->allocatedColumns);
      // Cells outside the used area stay blank in the run.
      run.assign(static_cast<size_t>(end - c), ' ');
      if (r < e->uy)
        for (int32_t i = c; i < end && i < e->ux; ++i) run[static_cast<size_t>(i - c)] = e->row(r)[i];
      const uint32_t colour = colourOfAtr(a);
      // A paper attribute draws reversed: its colour fills the background and the text takes
      // colour 0. Otherwise the background is 0 and the text takes the colour.
      const uint32_t background = (a & EDIT_ATR_PAPER) ? colour : 0;
      const uint32_t textColour = (a & EDIT_ATR_PAPER) ? 0 : colour;
      const ui::Rect box{x0 + c * e->cw, y0 + r * e->ch, x0 + end * e->cw, y0 + (r + 1) * e->ch};
      if (a & EDIT_ATR_VISIBLE) {
        // Ruled-line characters are drawn as strokes over two blank cells.
        std::vector<std::pair<int32_t, uint32_t>> strokes;
        // i + 1 < size keeps the trail byte inside the run. The ++i at the end skips the trail
        // byte of every two-byte character, ruled or not, so a trail byte is never read as a lead
        // byte.
        for (size_t i = 0; i + 1 < run.size(); ++i) {
          if (!platform::cp932::isLeadByte(static_cast<uint8_t>(run[i]))) continue;
          if (isRuledLine(&run[i])) {
            const uint32_t code = (static_cast<uint8_t>(run[i]) << 8) | static_cast<uint8_t>(run[i + 1]);
            strokes.emplace_back(c + static_cast<int32_t>(i), GetLineCharMask(code));
            run[i] = run[i + 1] = ' ';
          }
          ++i;
        }
        dc.setCellFont(kCellFace, height, 500, (a & EDIT_ATR_UNDERLINE) != 0, (a & EDIT_ATR_STRIKE) != 0);
        dc.setTextColour(textColour);
        // Each glyph starts half the gap into its cell, which leaves the odd pixel of the gap
        // before the text.
        dc.cellText(box, box.left + half(e->gapX), box.top + half(e->gapY), run, e->cw, background);
        for (auto& [at, mask] : strokes)
          drawStrokes(dc, mask, textColour, {x0 + at * e->cw, box.top, x0 + (at + 2) * e->cw, box.bottom});
      } else {
        // Invisible runs show only the background, with no text and no strokes.
        dc.fillRect(box, backgroundColour());
      }
      c = end;
    }
  }
  // Boxes that meet the block.
  for (size_t i = 0; i < e->boxes.size(); ++i) {
    const EditBox& b = e->boxes[i];
    int32_t bx = b.x, by = b.y;
    if (b.flags & EDIT_BOX_FLOATING) {
      bx += e->fx;
      by += e->fy;
    }
    // Skips boxes that lie wholly apart from the painted block. The one-cell margin still redraws
    // frames whose outside margins reach into the neighbouring cells.
    if (bx + b.width + 1 < column || bx > column + columns || by + b.height + 1 < row || by > row + rows) continue;
    // A button without an arrow removes its inner cells from the clip first, so the button frame
    // drawn next cannot paint over the text already drawn there.
    if ((b.flags & EDIT_BOX_TYPE_MASK) == EDIT_BOX_BUTTON && !(b.flags & EDIT_BOX_ARROW)) {
      const int32_t frames = (b.flags & EDIT_BOX_PER_ROW) ? b.height : 1;
      for (int32_t r = 0; r < frames; ++r) {
        const int32_t top = y0 + (by + r) * e->ch + half(e->gapY);
        const int32_t bottom = (b.flags & EDIT_BOX_PER_ROW) ? top + e->ch - e->gapY : y0 + (by + b.height) * e->ch;
        dc.excludeClip({x0 + bx * e->cw + half(e->gapX), top, x0 + (bx + b.width) * e->cw, bottom});
      }
    }
    drawBox(e, dc, i, x0, y0);
  }
  // The corner is filled after the restore, because the clip above also admitted it for text.
  dc.restore();
  if (!isEmpty(e->cornerRegion)) dc.fillRect(e->cornerRegion, backgroundColour());
}

// The owner's scroll position on one axis and the unit it counts in; false
// when the edit does not follow that axis.
bool ownerScroll(EditObject* e, bool horizontal, int32_t& position, int32_t& unit) {
  // A fixed axis never follows the owner.
  if (e->createFlags & (horizontal ? EDIT_CREATE_FIXED_H : EDIT_CREATE_FIXED_V)) return false;
  unit = 1;
  position = 0;
  // A record view scrolls by itself (its window is a view without scroll
  // sizes of its own), so its lookup comes first.
  HostView host;
  if (findHost(e, host)) {
    unit = std::max(1, horizontal ? host.unitX : host.unitY);
    // The host's scroll offset is turned into whole units; followOwner multiplies back, so 25
    // pixels with unit 10 becomes 20.
    position = (horizontal ? host.scrollX : host.scrollY) / unit;
    return true;
  }
  // Without a host or view, position stays 0 and the axis still counts as followed.
  if (ui::View* view = ui::viewFromHandle(e->owner)) {
    const ui::Point p = view->scrollPosition();
    position = horizontal ? p.x : p.y;
  }
  return true;
}

// Follows the owner on one axis; true when the edit moved.
bool followOwner(EditObject* e, bool horizontal) {
  int32_t position = 0, unit = 1;
  if (!ownerScroll(e, horizontal, position, unit)) return false;
  const bool cells = e->createFlags & (horizontal ? EDIT_CREATE_HSCROLL_CELLS : EDIT_CREATE_VSCROLL_CELLS);
  int32_t& target = cells ? (horizontal ? e->fx : e->fy) : (horizontal ? e->hpix : e->vpix);
  // In cell mode the position is divided by the cell size and rounded up: 17 with cw 8 gives fx 3.
  // Otherwise position times unit goes straight into hpix or vpix.
  const int32_t value = cells ? ceilDiv(position, horizontal ? e->cw : e->ch) : position * unit;
  // An unchanged target returns false, so callers skip invalidation and layout.
  if (value == target) return false;
  target = value;
  return true;
}

void applyImeState(EditObject* e, int32_t open, uint32_t conversion, uint32_t sentence) {
  // Does nothing while the edit has no input context.
  if (e->inputContext) ImeSetStatus(reinterpret_cast<HIMC>(e->inputContext), open, conversion, sentence, nullptr);
}

bool imeBitsSet(const EditObject* e) {
  return (e->inputFlags & (EDIT_INPUT_IME_FULLWIDTH | EDIT_INPUT_IME_ENFORCED)) != 0;
}

void imeNotify(EditObject* e, uint32_t what) {
  // Acts only while the caret exists, and only on the open-status and conversion-mode
  // notifications.
  if (!e->caretCreated || (what != kImnSetOpenStatus && what != kImnSetConversionMode)) return;
  int32_t open = 0;
  uint32_t conversion = 0, sentence = 0;
  if (!ImeGetStatus(e->owner, &open, &conversion, &sentence, nullptr)) return;
  const bool enforced = e->inputFlags & EDIT_INPUT_IME_ENFORCED;
  // When open, an enforced full-width field adds the full-width bit, and an enforced katakana
  // field resets a wrong mode from savedConversion. Any other enforced field closes the input
  // method and returns without recording the state.
  if (open) {
    if (enforced) {
      if (e->inputFlags & EDIT_INPUT_IME_FULLWIDTH) {
        conversion |= 0x8;  // full-width
      } else if (e->inputFlags & EDIT_INPUT_IME_KATAKANA) {
        if ((conversion & ~0x910u) != 3) {
          conversion = (e->savedConversion & 0x10) | 0x903;
          sentence = 0;
        }
      } else {
        applyImeState(e, 0, conversion, sentence);
        return;
      }
      applyImeState(e, 1, conversion, sentence);
    }
    // The state in force while the method is open is remembered as the edit's own, and is pushed
    // back when a new caret is created.
    e->ownConversion = conversion;
    e->ownSentence = sentence;
  } else if (enforced) {
    if (e->inputFlags & EDIT_INPUT_IME_FULLWIDTH) {
      applyImeState(e, 1, e->ownConversion, e->ownSentence);
    } else if (e->ownConversion != e->savedConversion || e->ownSentence != e->savedSentence ||
               e->ownOpen != e->savedOpen) {
      e->ownOpen = e->savedOpen;
      e->ownConversion = e->savedConversion;
      e->ownSentence = e->savedSentence;
      applyImeState(e, e->ownOpen, e->ownConversion, e->ownSentence);
    }
  }
}

// The edit's own bar moved by a request (WM_HSCROLL, WM_VSCROLL).
void ownBarScroll(EditObject* e, bool horizontal, WPARAM request) {
  HWND bar = horizontal ? e->horizontalBar : e->verticalBar;
  // ScrollCtlBar gives the bar's new position; a negative result or an unchanged first cell does
  // nothing.
  const int32_t position = ScrollCtlBar(bar, static_cast<uint32_t>(request));
  int32_t& first = horizontal ? e->fx : e->fy;
  if (position < 0 || position == first) return;
  first = position;
  // Scrolling a choice list vertically marks the edit modified.
  if (!horizontal && (e->inputFlags & EDIT_INPUT_CHOICE_LIST)) e->modified = true;
  // The text area beyond the locked columns (rows) shows other cells now.
  ui::Rect area = e->textRegion;
  // The locked strip does not move with the bar, so only the area beyond it is invalidated.
  if (horizontal) area.left += e->lx * e->cw;
  else area.top += e->ly * e->ch;
  if (!isEmpty(area)) ui::invalidateRect(e->owner, area);
  // The caret follows the scroll and hides if its cell left the shown cells.
  updateCaret(e);
}

void eraseBackground(EditObject* e) {
  ui::Rect damaged;
  // Acts only while a paint is in progress on the owner; outside one, nothing is drawn.
  ui::DrawContext* dc = ui::paintInProgress(e->owner, &damaged);
  if (!dc) return;
  const ui::Rect client = ownerClient(e->owner);
  dc->save();
  dc->intersectClip(&client, 1);
  // Fills the whole client except the edit's own area, which paint covers cell by cell.
  if (!isEmpty(e->editRegion)) dc->excludeClip(e->editRegion);
  dc->fillRect(client, backgroundColour());
  dc->restore();
}

}  // namespace

std::vector<ShownField> shownFields(EditObject* e) {
  std::vector<ShownField> fields;
  // Child edits and empty edits list no fields.
  if (!e || e->parent || e->text.empty()) return fields;
  const int32_t x0 = (e->x - e->fx) * e->cw - e->hpix, y0 = (e->y - e->fy) * e->ch - e->vpix;
  // The glyph rectangle trims the gap on each side: gapX = 3 gives 2 pixels before and 1 after.
  const int32_t before = half(e->gapX), after = e->gapX - half(e->gapX);
  const int32_t above = half(e->gapY), below = e->gapY - half(e->gapY);
  // Strips trailing blanks and colons, then one two-byte colon, then blanks on both ends. For
  // example, "  Name :" becomes "Name".
  auto trimmed = [](std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == ':')) s.pop_back();
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\x81\x46") == 0) s.erase(s.size() - 2);  // a wide colon
    while (!s.empty() && s.back() == ' ') s.pop_back();
    const size_t first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first);
  };
  for (const EditBox& box : e->boxes) {
    const uint32_t type = box.flags & EDIT_BOX_TYPE_MASK;
    // Only whole, fixed, single-frame sunken or rectangle boxes are listed.
    if (box.width == 0 || box.height == 0 || (box.flags & (EDIT_BOX_PER_ROW | EDIT_BOX_FLOATING)) ||
        (type != EDIT_BOX_SUNKEN && type != EDIT_BOX_RECTANGLE))
      continue;
    // A box reaching past the allocated cells is skipped, so the row reads below stay in the
    // buffer.
    if (box.y + box.height > e->allocatedRows || box.x + box.width > e->allocatedColumns) continue;
    ShownField field;
    const ui::Rect f = frameRect(e, box, 0);
    field.frame = {x0 + f.left, y0 + f.top, x0 + f.right + 1, y0 + f.bottom + 1};
    // The caption: what is written between the field before it on its row
    // (or the row's start) and the field.
    int32_t from = 0;
    // from becomes the right end of the nearest box on this box's first row that ends at or before
    // its left column.
    for (const EditBox& other : e->boxes)
      if (&other != &box && other.y <= box.y && box.y < other.y + other.height && other.x + other.width <= box.x)
        from = std::max<int32_t>(from, other.x + other.width);
    if (box.y < e->uy && from < e->ux)
      field.caption = trimmed(std::string(e->row(box.y) + from, e->row(box.y) + std::min<int32_t>(box.x, e->ux)));
    // Each character with its place; the blanks around the text go after.
    std::vector<std::pair<std::string, ui::Rect>> shown;
    for (int32_t r = box.y; r < box.y + box.height; ++r) {
      // A newline with an empty rectangle separates rows, keeping one rectangle per entry.
      if (r > box.y) shown.push_back({"\n", {}});
      for (int32_t c = box.x; c < box.x + box.width;) {
        const bool used = r < e->uy && c < e->ux;
        // A lead byte takes two cells unless it sits in the box's last column, where it stands
        // alone.
        const int32_t cells = used && c + 1 < box.x + box.width && byteKind(e, c, r) == 1 ? 2 : 1;
        const std::string character = used ? std::string(e->row(r) + c, e->row(r) + c + cells) : std::string(" ");
        shown.push_back({character, {x0 + c * e->cw + before, y0 + r * e->ch + above,
                                     x0 + (c + cells) * e->cw - after, y0 + (r + 1) * e->ch - below}});
        c += cells;
      }
    }
    size_t first = 0, last = shown.size();
    while (first < last && shown[first].first == " ") ++first;
    while (last > first && (shown[last - 1].first == " " || shown[last - 1].first == "\n")) --last;
    for (size_t i = first; i < last; ++i) {
      field.text += shown[i].first;
      field.characters.push_back(shown[i].second);
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

// Finds the rectangle an edit may draw in. It is that of the nearest earlier live edit on the same
// owner whose shown cells cover this one's; else the host's client without its locked strip and
// bars; else the owner's client area.
ui::Rect clipRect(EditObject* e) {
  const auto& edits = liveEdits();
  auto self = std::find(edits.begin(), edits.end(), e);
  // Walks back from this edit; if e is not in the list, find gives end and the whole list is
  // searched.
  for (auto it = self; it != edits.begin();) {
    EditObject* o = *--it;
    if (o->owner != e->owner) continue;
    // std::max(…, 1) makes an edit with no visible columns or rows still need covering of one
    // cell.
    if (o->x <= e->x && o->y <= e->y && o->x + o->visibleColumns >= e->x + std::max(e->visibleColumns, 1) &&
        o->y + o->visibleRows >= e->y + std::max(e->visibleRows, 1))
      return visibleRect(o);
  }
  HostView host;
  if (findHost(e, host)) {
    ui::Rect r = host.client;
    r.left = host.lockLeft;
    r.top = host.lockTop;
    if (host.verticalBar) r.right -= kBar;
    if (host.horizontalBar) r.bottom -= kBar;
    return r;
  }
  return ownerClient(e->owner);
}

ui::Rect visibleRect(EditObject* e) {
  ui::Rect r;
  // Negative origins clamp to the client's top-left corner.
  r.left = std::max(e->x * e->cw - e->hpix, 0);
  r.top = std::max(e->y * e->ch - e->vpix, 0);
  // Child and following edits show their visible counts; others show all used cells.
  const int32_t columns = (e->parent || (e->createFlags & EDIT_CREATE_FOLLOW_WIDTH)) ? e->visibleColumns : e->ux;
  const int32_t rows = (e->parent || (e->createFlags & EDIT_CREATE_FOLLOW_HEIGHT)) ? e->visibleRows : e->uy;
  r.right = std::min(r.left + columns * e->cw, e->clientWidth);
  r.bottom = std::min(r.top + rows * e->ch, e->clientHeight);
  // Once layout has set the edit region, its right and bottom edges win over the computed ones.
  if (!isEmpty(e->editRegion)) {
    r.right = e->editRegion.right;
    r.bottom = e->editRegion.bottom;
  }
  if (e->verticalBar) r.right -= kBar;
  if (e->horizontalBar) r.bottom -= kBar;
  return intersect(r, clipRect(e));
}

// Places the edit in the owner's client area. It creates, moves or destroys its scroll bars; sets
// the edit, text and corner regions and the shown counts sx, sy; and clamps fx, fy to what the
// bars accept. Callers run it after the client size or scroll changes.
void layout(EditObject* e) {
  int32_t contentColumns = e->ux, contentRows = e->uy;
  if (e->parent) {
    // A child follows its parent's pixel scroll by moving its own x, y; a parent scrolling in
    // cells leaves them at home.
    e->x = e->homeX - ((e->parent->createFlags & EDIT_CREATE_HSCROLL_CELLS) ? 0 : e->parent->fx);
    e->y = e->homeY - ((e->parent->createFlags & EDIT_CREATE_VSCROLL_CELLS) ? 0 : e->parent->fy);
    contentColumns = e->visibleColumns;
    contentRows = e->visibleRows;
  }
  int32_t width = contentColumns * e->cw, height = contentRows * e->ch;
  if (e->createFlags & EDIT_CREATE_FOLLOW_WIDTH) {
    // A following edit fills the client: clientWidth 100, cw 8 and x 2 give ceilDiv = 13, minus 2
    // = 11 columns, clamped to 1..allocatedColumns.
    e->visibleColumns = std::clamp(ceilDiv(e->clientWidth, e->cw) - e->x, 1, e->allocatedColumns);
    width = e->visibleColumns * e->cw;
  }
  if (e->createFlags & EDIT_CREATE_FOLLOW_HEIGHT) {
    e->visibleRows = std::clamp(ceilDiv(e->clientHeight, e->ch) - e->y, 1, e->allocatedRows);
    height = e->visibleRows * e->ch;
  }
  const int32_t ox = e->x * e->cw - e->hpix, oy = e->y * e->ch - e->vpix;
  int32_t neededH = 0, neededV = 0;
  // The edit runs past the client edge and is cut. For a following edit, one more column counts as
  // needed in the bar test, because its last column is partly hidden.
  if (ox + width > e->clientWidth) {
    width = std::max(e->clientWidth - ox, 0);
    if (e->createFlags & EDIT_CREATE_FOLLOW_WIDTH) neededH = 1;
  }
  if (oy + height > e->clientHeight) {
    height = std::max(e->clientHeight - oy, 0);
    if (e->createFlags & EDIT_CREATE_FOLLOW_HEIGHT) neededV = 1;
  }
  // When both axes follow and the content fits on neither, even after taking a bar's thickness,
  // each axis counts one more cell so both bars appear.
  if ((e->createFlags & EDIT_CREATE_FOLLOW_WIDTH) && (e->createFlags & EDIT_CREATE_FOLLOW_HEIGHT) &&
      (width < e->ux * e->cw || height < e->uy * e->ch) && width - kBar < e->ux * e->cw &&
      height - kBar < e->uy * e->ch) {
    ++neededH;
    ++neededV;
  }
  // A bar appears only when there is room for it: width over 15, and height for a full row plus
  // the bar.
  bool hbar = (e->createFlags & EDIT_CREATE_HSCROLL) && e->visibleColumns < e->ux + neededH && width > 15 &&
              height >= e->ch + kBar;
  bool vbar = (e->createFlags & EDIT_CREATE_VSCROLL) && e->visibleRows < e->uy + neededV && width > kBar && height > 15;
  // Returns whether a bar stands after the call. A bar no longer wanted is destroyed; an existing
  // one is moved; a new one is made only on a live owner.
  auto place = [&](HWND& bar, bool wanted, const ui::Rect& rect, bool vertical) {
    if (!wanted) {
      if (bar) ui::destroyWindow(bar);
      bar = nullptr;
      return false;
    }
    if (bar && ui::isWindow(bar)) return ui::moveWindow(bar, rect);
    bar = ui::isWindow(e->owner) ? ui::createScrollBar(e->owner, rect, vertical) : nullptr;
    return bar != nullptr;
  };
  // The horizontal bar is placed from the vertical bar's wish; the vertical bar then uses the
  // horizontal bar's actual result.
  hbar = place(e->horizontalBar, hbar, {ox, oy + height - kBar, ox + width - (vbar ? kBar : 0), oy + height}, false);
  vbar = place(e->verticalBar, vbar, {ox + width - kBar, oy, ox + width, oy + height - (hbar ? kBar : 0)}, true);
  e->editRegion = (width > 0 && height > 0) ? ui::Rect{ox, oy, ox + width, oy + height} : ui::Rect{};
  const int32_t textWidth = std::max(width - (vbar ? kBar : 0), 0), textHeight = std::max(height - (hbar ? kBar : 0), 0);
  // Whole cells only, as the bar's page size: textWidth 100 with cw 8 gives 12.
  e->sx = textWidth / e->cw;
  e->sy = textHeight / e->ch;
  if (hbar) {
    // The range is 0..ux-1 with page sx, and fx is clamped to ux - sx. The position is read back
    // in case the bar adjusts it.
    ui::setScrollInfo(e->horizontalBar, {0, std::max(e->ux - 1, 0), e->sx, std::min(e->fx, std::max(e->ux - e->sx, 0))});
    ui::ScrollInfo info;
    if (ui::scrollInfo(e->horizontalBar, info)) e->fx = info.position;
  }
  if (vbar) {
    ui::setScrollInfo(e->verticalBar, {0, std::max(e->uy - 1, 0), e->sy, std::min(e->fy, std::max(e->uy - e->sy, 0))});
    ui::ScrollInfo info;
    if (ui::scrollInfo(e->verticalBar, info)) e->fy = info.position;
  }
  // After the bars are set, a partly shown cell counts too, so 100 pixels with cw 8 gives sx 13.
  if (textWidth % e->cw) ++e->sx;
  if (textHeight % e->ch) ++e->sy;
  e->textRegion =
      (textWidth > 0 && textHeight > 0) ? ui::Rect{ox, oy, ox + textWidth, oy + textHeight} : ui::Rect{};
  // The corner square between the bars is painted with the background by paintCells.
  e->cornerRegion = (hbar && vbar && !isEmpty(e->textRegion))
                        ? ui::Rect{e->textRegion.right, e->textRegion.bottom, e->textRegion.right + kBar,
                                   e->textRegion.bottom + kBar}
                        : ui::Rect{};
}

// Updates only the scroll values, without invalidating; the size handler lays out and repaints
// afterwards.
void syncScroll(EditObject* e) {
  followOwner(e, true);
  followOwner(e, false);
}

void syncHScroll(EditObject* e) {
  // The old visible area is invalidated before layout and the new one after, so both the place the
  // edit left and the place it reached are redrawn.
  if (!followOwner(e, true)) return;
  invalidateVisible(e);
  layout(e);
  invalidateVisible(e);
  updateCaret(e);
}

void syncVScroll(EditObject* e) {
  if (!followOwner(e, false)) return;
  invalidateVisible(e);
  layout(e);
  invalidateVisible(e);
  updateCaret(e);
}

void invalidateCells(EditObject* e, int32_t column, int32_t row, int32_t columns, int32_t rows) {
  // Takes cell coordinates in the buffer, counting locked ones from 0. Nothing happens when no
  // cell is shown or the owner is gone.
  if (e->sx == 0 || e->sy == 0 || !ui::isWindow(e->owner)) return;
  bool outside = false, allRectangles = true;
  for (const EditBox& b : e->boxes) {
    if (!(b.flags & EDIT_BOX_OUTSIDE)) continue;
    if (b.x > column + columns || b.x + b.width < column || b.y > row + rows || b.y + b.height < row) continue;
    outside = true;
    if ((b.flags & EDIT_BOX_TYPE_MASK) != EDIT_BOX_RECTANGLE) allRectangles = false;
  }
  // Frames outside their cells reach into the neighbours: rectangles by one cell, other types by
  // two.
  if (outside) {
    if (column > 0) --column;
    if (row > 0) --row;
    columns += allRectangles ? 1 : 2;
    rows += allRectangles ? 1 : 2;
  }
  // The area is clamped to the used cells, plus one for a following axis, whose partly shown cell
  // may hold a frame.
  const int32_t maxColumns = e->ux + ((e->createFlags & EDIT_CREATE_FOLLOW_WIDTH) ? 1 : 0);
  const int32_t maxRows = e->uy + ((e->createFlags & EDIT_CREATE_FOLLOW_HEIGHT) ? 1 : 0);
  columns = std::min(columns, maxColumns - column);
  rows = std::min(rows, maxRows - row);
  if (columns <= 0 || rows <= 0) return;
  ui::Rect r;
  // Locked columns (rows) stay put; the others shift by the scroll fx (fy).
  r.left = (column + e->x) * e->cw - e->hpix - (column >= e->lx ? e->fx * e->cw : 0);
  r.top = (row + e->y) * e->ch - e->vpix - (row >= e->ly ? e->fy * e->ch : 0);
  r.right = r.left + columns * e->cw;
  r.bottom = r.top + rows * e->ch;
  HostView host;
  const bool hosted = findHost(e, host);
  const ui::Rect visible = visibleRect(e);
  // An area ending within one host unit of cells (one cell outside a host) of the visible edge is
  // stretched to it, so partly shown cells there repaint.
  if (r.right + (hosted ? host.unitX : 1) * e->cw >= visible.right) r.right = std::max(r.right, visible.right);
  if (r.bottom + (hosted ? host.unitY : 1) * e->ch >= visible.bottom) r.bottom = std::max(r.bottom, visible.bottom);
  // Frames outside the cells reach a few pixels further.
  if (outside) r = {r.left - 5, r.top - 5, r.right + 6, r.bottom + 6};
  ui::invalidateRect(e->owner, r);
}

int32_t invalidateBox(EditObject* e, size_t index, int32_t pointY) {
  if (index >= e->boxes.size()) return 0;
  const EditBox& b = e->boxes[index];
  int32_t row = 0;
  if (b.flags & EDIT_BOX_PER_ROW) {
    // The row under pointY: with pointY 45, vpix 0 and ch 20, the row is 2. Subtract y, add fy,
    // subtract b.y, then clamp into the box. A negative pointY takes pressedRow instead.
    if (pointY >= 0) row = std::clamp((pointY + e->vpix) / e->ch - e->y + e->fy - b.y, 0, b.height - 1);
    else row = e->pressedRow;
    invalidateCells(e, b.x, b.y + row, b.width, 1);
  } else {
    invalidateCells(e, b.x, b.y, b.width, b.height);
  }
  // Returns the affected row of a per-row box, 0 for any other.
  return row;
}

void invalidateVisible(EditObject* e) {
  if (!ui::isWindow(e->owner)) return;
  ui::Rect r = visibleRect(e);
  // The edit region, once laid out, replaces the computed rectangle; the margins match those of
  // frames outside their cells.
  if (!isEmpty(e->editRegion)) r = e->editRegion;
  if (isEmpty(r)) return;
  ui::invalidateRect(e->owner, {r.left - 5, r.top - 5, r.right + 6, r.bottom + 6});
}

// Hides the caret first, then either destroys it when no caret is wanted (restoring the saved
// input-method state) or rebuilds it for the current cell. A new caret is made only when the size
// changes, and it is shown only when its cell is on screen.
void updateCaret(EditObject* e) {
  if (e->caretShown) {
    ui::hideCaret(e->owner);
    e->caretShown = false;
  }
  const bool readOnly = e->createFlags & EDIT_CREATE_READONLY;
  if (readOnly || !e->hasFocus || !e->caretWanted) {
    if (e->caretCreated) {
      if (imeBitsSet(e)) {
        int32_t open = 0;
        // Remembers whether the method was open, so a later caret can reopen it before the saved
        // state is put back.
        if (ImeGetStatus(e->owner, &open, nullptr, nullptr, nullptr)) e->ownOpen = open;
        applyImeState(e, e->savedOpen, e->savedConversion, e->savedSentence);
      }
      if (ui::caretOwner() == e->owner) ui::destroyCaret();
      e->caretCreated = false;
    }
    e->wideCaret = false;
    e->extending = false;
    return;
  }
  if (e->caretColumn < e->ux && e->caretRow < e->uy) {
    // A caret on a trail byte moves to its lead byte.
    if (byteKind(e, e->caretColumn, e->caretRow) == 2) --e->caretColumn;
  }
  const bool wide = e->caretColumn < e->ux && e->caretRow < e->uy && byteKind(e, e->caretColumn, e->caretRow) == 1;
  e->wideCaret = wide;
  const int32_t height = cellFontHeight();
  // A numeric field takes its characters at its right end: a caret after the
  // last cell stands at that cell's right edge, where the digits come in,
  // clear of the digits.
  const bool pastNumber = e->isNumeric() && e->ux > 0 && e->caretColumn >= e->ux;
  const int32_t cellColumn = pastNumber ? e->ux - 1 : e->caretColumn;
  int32_t px = (cellColumn + e->x - e->fx) * e->cw + half(e->gapX) - e->hpix;
  int32_t py = (e->caretRow + e->y - e->fy) * e->ch + half(e->gapY) - e->vpix;
  // Insert mode, or the last shown column, gives a 2-pixel bar. Otherwise the caret is as wide as
  // the font height for a two-byte character and half of it for one byte: 16 or 8 for height 16.
  int32_t width = (e->insertMode || cellColumn - e->fx >= e->sx - 1) ? 2 : (wide ? height : height / 2);
  // Past a numeric field's end, the caret's right edge meets the last cell's right edge.
  if (pastNumber) px = (e->ux + e->x - e->fx) * e->cw - e->hpix - width;
  int32_t caretHeight = height - 1;
  ui::Rect limit;
  // Inside a parent, the caret keeps to the parent's visible area beyond its locked strip.
  if (e->parent) {
    const ui::Rect pv = visibleRect(e->parent);
    limit = {pv.left + e->parent->lx * e->parent->cw, pv.top + e->parent->ly * e->parent->ch, pv.right, pv.bottom};
  } else {
    limit = {0, 0, e->clientWidth, e->clientHeight};
  }
  // Clipping at the left or top shrinks the caret: px -3 with width 8 and limit 0 gives px 0 and
  // width 5.
  if (px < limit.left) {
    width -= limit.left - px;
    px = limit.left;
  }
  if (py < limit.top) {
    caretHeight -= limit.top - py;
    py = limit.top;
  }
  width = std::max(0, std::min(width, limit.right - px));
  caretHeight = std::max(0, std::min(caretHeight, limit.bottom - py));
  // The caret is rebuilt when its size changed or another window now owns the system caret.
  const bool sameShape = e->caretCreated && e->caretWidth == width && e->caretHeight == caretHeight &&
                         ui::caretOwner() == e->owner;
  if (!sameShape) {
    if (e->caretCreated) {
      if (ui::caretOwner() == e->owner) ui::destroyCaret();
      e->caretCreated = false;
    } else if (imeBitsSet(e)) {
      applyImeState(e, e->ownOpen, e->ownConversion, e->ownSentence);
    }
    e->caretWidth = width;
    e->caretHeight = caretHeight;
    if (width > 0 && caretHeight > 0 && ui::isWindow(e->owner) && ui::createCaret(e->owner, width, caretHeight))
      e->caretCreated = true;
  }
  if (!e->caretCreated) return;
  ui::setCaretPos(px, py);
  // Shown only where the caret's cell can be seen.
  const bool inParent = !e->parent || contains(e->parent->textRegion, px, py);
  const bool shownCell = cellColumn >= e->fx && cellColumn < e->fx + e->sx && e->caretRow >= e->fy &&
                         e->caretRow < e->fy + e->sy;
  if (e->hasFocus && inParent && shownCell) {
    ui::showCaret(e->owner);
    e->caretShown = true;
    // The composition window starts at the caret and is at least 1 by 1 pixel.
    ui::setImeCompositionWindow(e->owner, {px, py, px + std::max(width, 1), py + std::max(caretHeight, 1)});
  }
}

// Converts the damaged pixel rectangle to cells and paints up to four parts: the scrolled body,
// the locked rows over it, the locked columns, and the locked corner. For example, rect.left 20,
// hpix 0, cw 8 gives cell 2; with x = 1, firstColumn is 1.
void paint(EditObject* e, ui::DrawContext& dc, const ui::Rect& rect) {
  if (e->text.empty()) return;
  const int32_t left = floorDiv(rect.left + e->hpix, e->cw), top = floorDiv(rect.top + e->vpix, e->ch);
  const int32_t firstColumn = std::max(left - e->x, 0), firstRow = std::max(top - e->y, 0);
  const int32_t columns = ceilDiv(rect.right + e->hpix, e->cw) - left;
  const int32_t rows = ceilDiv(rect.bottom + e->vpix, e->ch) - top;
  const int32_t startColumn = std::max(firstColumn, e->lx), startRow = std::max(firstRow, e->ly);
  // The body is cut at sx (sy), the shown cells counted by layout, and starts past the locked
  // strip.
  const int32_t countColumns = std::min(firstColumn + columns, e->sx) - startColumn;
  const int32_t countRows = std::min(firstRow + rows, e->sy) - startRow;
  // The body goes first; the locked strips are painted after it, at their unscrolled places.
  paintCells(e, dc, e->fx + startColumn, e->fy + startRow, countColumns, countRows, 0);
  const int32_t lockedRows = std::min(e->ly, firstRow + rows) - firstRow;
  const int32_t lockedColumns = std::min(e->lx, firstColumn + columns) - firstColumn;
  if (firstRow < e->ly) paintCells(e, dc, e->fx + startColumn, firstRow, countColumns, lockedRows, 2);
  if (firstColumn < e->lx) paintCells(e, dc, firstColumn, e->fy + startRow, lockedColumns, countRows, 1);
  if (firstRow < e->ly && firstColumn < e->lx) paintCells(e, dc, firstColumn, firstRow, lockedColumns, lockedRows, 3);
}

LRESULT EditWndProc(EditObject* e, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // The coordinates are read as signed 16-bit values, so points left of or above the client come
  // out negative.
  const int32_t px = static_cast<int16_t>(ui::lowWord(static_cast<uintptr_t>(lParam)));
  const int32_t py = static_cast<int16_t>(ui::highWord(static_cast<uintptr_t>(lParam)));
  switch (message) {
    case ui::kWmDestroy:
      EditDelete(e);
      return 0;
    case ui::kWmSize:
      e->clientWidth = static_cast<int32_t>(ui::lowWord(static_cast<uintptr_t>(lParam)));
      e->clientHeight = static_cast<int32_t>(ui::highWord(static_cast<uintptr_t>(lParam)));
      // Scroll values are synced before layout, because layout places the edit from hpix, vpix, fx
      // and fy.
      syncScroll(e);
      layout(e);
      updateCaret(e);
      return 0;
    case ui::kWmActivate:
      // Activation with a non-zero low word is ignored; deactivation falls through and acts as a
      // loss of focus.
      if (ui::lowWord(wParam) != 0) return 0;
      [[fallthrough]];
    case ui::kWmKillFocus:
      e->hasFocus = false;
      updateCaret(e);
      return 0;
    case ui::kWmSetFocus:
      e->hasFocus = true;
      // A read-only edit never asks for a caret.
      if (!(e->createFlags & EDIT_CREATE_READONLY)) e->caretWanted = true;
      updateCaret(e);
      return 0;
    case ui::kWmPaint: {
      ui::Rect damaged = e->paintRect;
      // A context set on the edit, with its paintRect, wins over the paint in progress on the
      // owner.
      ui::DrawContext* dc = e->paintContext ? e->paintContext : ui::paintInProgress(e->owner, &damaged);
      if (dc) paint(e, *dc, damaged);
      return 0;
    }
    case ui::kWmEraseBkgnd:
      // A child edit erases nothing and reports 0. A top edit fills around its own area and
      // reports 1.
      if (e->parent) return 0;
      eraseBackground(e);
      return 1;
    case ui::kWmKeyDown:
      return EditKeyDown(e, static_cast<uint32_t>(wParam));
    case ui::kWmKeyUp:
      return EditKeyUp(e, static_cast<uint32_t>(wParam));
    case ui::kWmChar:
      return EditChar(e, static_cast<uint32_t>(wParam));
    case ui::kWmHScroll:
    case ui::kWmVScroll: {
      const bool horizontal = message == ui::kWmHScroll;
      HWND from = reinterpret_cast<HWND>(lParam);
      // A scroll from the parent's bar re-lays this child, whose x, y follow the parent's first
      // cell. The edit's own bar scrolls its cells. Any other source syncs it with the owner's
      // scroll.
      if (e->parent && from && from == (horizontal ? e->parent->horizontalBar : e->parent->verticalBar)) {
        layout(e);
        updateCaret(e);
      } else if (from && from == (horizontal ? e->horizontalBar : e->verticalBar)) {
        ownBarScroll(e, horizontal, wParam);
      } else if (horizontal) {
        syncHScroll(e);
      } else {
        syncVScroll(e);
      }
      return 0;
    }
    case ui::kWmMouseWheel: {
      const uint32_t keys = ui::lowWord(wParam);
      // The wheel acts only with a vertical bar and without Shift or Control; otherwise it reports
      // 0.
      if (!e->verticalBar || (keys & (ui::kMkShift | ui::kMkControl))) return 0;
      const int16_t delta = static_cast<int16_t>(ui::highWord(wParam));
      // A negative delta sends request 1 to the own bar and a positive one request 0, which are
      // the line-down and line-up scroll requests.
      if (delta != 0) ownBarScroll(e, false, delta < 0 ? 1 : 0);
      return 1;
    }
    case ui::kWmMouseMove:
      return mouseMove(e, static_cast<uint32_t>(wParam), px, py);
    case ui::kWmLButtonDown:
      return mouseDown(e, px, py);
    case ui::kWmLButtonUp:
      return mouseUp(e, px, py);
    case ui::kWmImeNotify:
      imeNotify(e, static_cast<uint32_t>(wParam));
      return 0;
    default:
      return 0;
  }
}

}  // namespace zemta::edit
