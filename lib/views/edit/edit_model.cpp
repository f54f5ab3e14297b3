// The edit object: the table of live edits, the shared fonts and cell size,
// creation and deletion, geometry settings and the content of the planes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "lib/core/report.h"
#include "lib/core/zemta_app.h"
#include "lib/views/edit/edit_object.h"
#include "platform/base/cp932.h"
#include "platform/ui/desktop.h"
#include "platform/ui/paint.h"

namespace zemta::edit {

namespace ui = platform::ui;

namespace {

// Keeps one process-wide Library that holds the table of live edits, the cell font height, the
// four shared cell fonts and the composition font, and implements the flat edit exports on top of
// it. EditCreate checks the geometry, allocates the text and attribute planes, builds the shared
// fonts on the first creation, records the owner's input-method state and registers the edit in
// the table. EditDelete gives that state back, drops the caret and removes the edit; once the
// table empties, the fonts are marked unmade so the next creation rebuilds them. Every export
// resolves its handle through checked first, and a handle the table rejects gives -1, or 0 for the
// callback. EditSetFontHeight has effect only while no edit lives.
constexpr uint32_t kCheckBase = 0xEACC0000u;

// One set per process, used on the owners' thread only.
struct Library {
  // Capped at kMaxEdits; EditCreate also refuses a new edit once liveEdits reports that many.
  EditTable edits{EditHandles(), SlotGrowth{0, 1, kMaxEdits, false, true}};  // live edits in creation order
  // Pixel height of a cell, whose width is half of it; it changes only through EditSetFontHeight
  // while no edit lives.
  int32_t fontHeight = 16;
  // Cleared when the last edit goes, so the next creation rebuilds the fonts from the current
  // fontHeight.
  bool fontsMade = false;
  // Indexed by two bits: bit 0 underlines and bit 1 strikes out, giving plain, underlined, struck
  // out and both.
  EditFont fonts[4];
  // Handed to the owner's input context as its composition font while an edit lives.
  ZemtaLogFont compositionFont{};
  // Empty until the views install one through setHostLookup; until then findHost always fails.
  HostLookup hostLookup;
};

Library& library() {
  // Allocated once and never deleted, so the state lives until the process ends.
  static Library* state = new Library;
  return *state;
}

}  // namespace

// Keeps only the low 16 bits of the handle: an owner handle of 0x00012345 gives 0xEACC2345.
uint32_t checkWordOf(HWND owner) {
  return kCheckBase | static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner) & 0xFFFF);
}

namespace {

// Fills the four shared fonts and the composition font from fontHeight; a height of 16 gives a
// composition font 16 high and 8 wide.
void makeSharedFonts() {
  Library& lib = library();
  for (int i = 0; i < 4; ++i) {
    lib.fonts[i].height = lib.fontHeight;
    lib.fonts[i].underline = (i & 1) != 0;
    lib.fonts[i].strikeOut = (i & 2) != 0;
  }
  ZemtaLogFont& f = lib.compositionFont;
  f = ZemtaLogFont{};
  f.height = lib.fontHeight;
  f.width = lib.fontHeight / 2;
  f.weight = 500;
  f.charSet = 128;       // Shift-JIS
  f.outPrecision = 4;    // TrueType
  f.quality = 2;         // proof
  f.pitchAndFamily = 1;  // fixed pitch
  // The font was value-initialised just above, so the byte strncpy leaves untouched stays zero and
  // terminates the name.
  std::strncpy(f.faceName, kCellFace, sizeof f.faceName - 1);
  lib.fontsMade = true;
}

// Frees what deletion frees and takes the edit out of the table, closing the
// gap so that the survivors keep their order.
void destroyObject(EditObject* e) {
  // The scroll bar windows are destroyed and nulled before the object itself leaves the table.
  for (HWND* bar : {&e->horizontalBar, &e->verticalBar})
    if (*bar) {
      ui::destroyWindow(*bar);
      *bar = nullptr;
    }
  e->checkWord = 0;
  Library& lib = library();
  lib.edits.remove(e);  // the edit goes with its slot
  // The next creation rebuilds the fonts and so picks up any height set by EditSetFontHeight in
  // between.
  if (lib.edits.count() == 0) lib.fontsMade = false;
}

}  // namespace

const char kCellFace[] = "ＭＳ ゴシック";

// A snapshot: the vector does not change when edits are created or deleted afterwards.
std::vector<EditObject*> liveEdits() {
  std::vector<EditObject*> edits;
  library().edits.forEach([&](const void*, EditObject& e) { edits.push_back(&e); });
  return edits;
}
int32_t cellFontHeight() { return library().fontHeight; }
bool sharedFontsExist() { return library().fontsMade; }

void setHostLookup(HostLookup lookup) { library().hostLookup = std::move(lookup); }

// False when no lookup is installed, when the edit has no owner, or when the lookup reports no
// host; host is meaningful only on true.
bool findHost(EditObject* e, HostView& host) {
  const HostLookup& lookup = library().hostLookup;
  return lookup && e->owner && lookup(e->owner, e, host);
}

// Packs the button-face bytes as red, green and blue into the low, middle and high bytes, so
// {0xC0, 0xC0, 0xC0} gives 0xC0C0C0.
uint32_t backgroundColour() {
  const uint8_t* face = theApp().palette().buttonFace;
  return face[0] | (face[1] << 8) | (face[2] << 16);
}

// With EDIT_ATR_SYSTEM, a set bit takes its component from the button face and a clear bit from
// the application workspace; without it, a set bit gives 0xFF and a clear bit 0. Red and blue set
// without the system bit give 0xFF00FF.
uint32_t colourOfAtr(uint8_t atr) {
  const LibPalette& palette = theApp().palette();
  // Red, green and blue: each from its bit.
  const bool bits[3] = {(atr & EDIT_ATR_RED) != 0, (atr & EDIT_ATR_GREEN) != 0, (atr & EDIT_ATR_BLUE) != 0};
  uint32_t colour = 0;
  for (int i = 0; i < 3; ++i) {
    uint32_t component;
    if (atr & EDIT_ATR_SYSTEM) component = bits[i] ? palette.buttonFace[i] : palette.appWorkspace[i];
    else component = bits[i] ? 0xFF : 0;
    colour |= component << (8 * i);
  }
  return colour;
}

EditObject* checked(EditHandle edit) { return library().edits.find(edit); }

// Walks the row from column 0, stepping two over each lead/trail pair and one otherwise, so a pair
// that straddles the column is found. If the walk overshoots, the column is a trail byte. With a
// pair at columns 0 and 1 and column 1 asked for, i jumps from 0 to 2, past 1, so the result is 2.
int32_t byteKind(EditObject* e, int32_t column, int32_t row) {
  const char* r = e->row(row);
  int32_t i = 0;
  while (i < column) {
    if (i + 1 < e->allocatedColumns && platform::cp932::isLeadByte(static_cast<uint8_t>(r[i])) &&
        platform::cp932::isTrailByte(static_cast<uint8_t>(r[i + 1])))
      i += 2;
    else
      i += 1;
  }
  if (i > column) return 2;
  // At a character boundary, the column is a lead only when a trail byte follows inside the
  // allocated row.
  if (column + 1 < e->allocatedColumns && platform::cp932::isLeadByte(static_cast<uint8_t>(r[column])) &&
      platform::cp932::isTrailByte(static_cast<uint8_t>(r[column + 1])))
    return 1;
  return 0;
}

// Without a gap the advance table stays empty; with one, each allocated column advances by cw. The
// assign can throw bad_alloc, which every caller catches.
void rebuildAdvance(EditObject* e) {
  if (e->gapX == 0) {
    e->advance.clear();
    return;
  }
  e->advance.assign(static_cast<size_t>(e->allocatedColumns), e->cw);
}

}  // namespace zemta::edit

using namespace zemta::edit;
namespace ui = platform::ui;

// Returns null without a report for a full table, a null owner or bad geometry. The visible size
// must be positive, the allocated size must cover it and fit 16 bits in each direction, and the
// position must not be negative. Returns null with a no-memory report when allocation fails.
EditHandle EditCreate(uint32_t createFlags, int32_t x, int32_t y, int32_t visibleColumns, int32_t visibleRows,
                      int32_t allocatedColumns, int32_t allocatedRows, HWND ownerWindow, uint32_t inputFlags) {
  if (liveEdits().size() >= kMaxEdits || !ownerWindow || visibleColumns <= 0 || visibleRows <= 0 ||
      allocatedColumns < visibleColumns || allocatedRows < visibleRows || x < 0 || y < 0 || allocatedColumns > 0xFFFF ||
      allocatedRows > 0xFFFF)
    return nullptr;
  // The unique_ptr owns the edit until the table takes it, so each early return frees it.
  std::unique_ptr<EditObject> owned(new (std::nothrow) EditObject);
  if (!owned) {
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return nullptr;
  }
  EditObject* e = owned.get();
  e->createFlags = createFlags;
  e->x = e->homeX = x;
  e->y = e->homeY = y;
  e->visibleColumns = visibleColumns;
  e->visibleRows = visibleRows;
  e->allocatedColumns = allocatedColumns;
  e->allocatedRows = allocatedRows;
  e->owner = ownerWindow;
  e->inputFlags = inputFlags;
  // The same value checkWordOf(ownerWindow) gives.
  e->checkWord = 0xEACC0000u | static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ownerWindow) & 0xFFFF);
  e->insertMode = true;
  try {
    // Both planes are row-major and allocatedColumns wide. Each dimension is at most 0xFFFF, so
    // the product fits even a 32-bit size_t.
    const size_t cells = static_cast<size_t>(allocatedColumns) * static_cast<size_t>(allocatedRows);
    e->text.assign(cells, ' ');
    e->atr.assign(cells, EDIT_ATR_NORMAL);
  } catch (const std::bad_alloc&) {
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return nullptr;
  }
  Library& lib = library();
  if (!lib.fontsMade) makeSharedFonts();
  // A new edit has no gap: its cells are half the font height wide and the font height high, as
  // EditSetViewGap gives with gaps of 0.
  e->cw = lib.fontHeight / 2;
  e->ch = lib.fontHeight;
  for (int i = 0; i < 4; ++i) e->fonts[i] = lib.fonts[i];

  // The input method as the owner had it, kept to be given back; the edit's
  // own state starts from it.
  int32_t open = 0;
  uint32_t conversion = 0, sentence = 0;
  // Saves the owner's open state, its conversion and sentence modes and its composition font for
  // EditDelete, then gives the context the shared composition font.
  HIMC context = ImeGetStatus(ownerWindow, &open, &conversion, &sentence, &e->savedCompositionFont);
  e->inputContext = reinterpret_cast<HWND>(context);
  e->savedOpen = open;
  e->savedConversion = conversion;
  e->savedSentence = sentence;
  if (context) ImeSetStatus(context, open, conversion, sentence, &lib.compositionFont);
  e->ownOpen = open;
  e->ownConversion = conversion;
  e->ownSentence = sentence;
  // Only an exact EDIT_INPUT_IME_ENFORCED value in these bits closes the context below.
  const uint32_t imeBits = inputFlags & 0x07000000u;
  // Either flag fixes the edit's own open state: open with the full-width flag, closed with the
  // enforced flag alone.
  if (inputFlags & (EDIT_INPUT_IME_FULLWIDTH | EDIT_INPUT_IME_ENFORCED)) {
    e->ownOpen = (inputFlags & EDIT_INPUT_IME_FULLWIDTH) ? 1 : 0;
    if (context) ImeSetStatus(context, e->ownOpen, conversion, sentence, nullptr);
  }
  if (imeBits == EDIT_INPUT_IME_ENFORCED && context) {
    // Detached: no input method reaches the owner while the edit lives.
    ImeSetStatus(context, 0, conversion, sentence, nullptr);
  }
  e->imeManaged = true;
  // A read-only edit starts without wanting a caret; EditSetReadOnly can raise it again.
  e->caretWanted = !(createFlags & EDIT_CREATE_READONLY);
  // 0xFFFF marks that no row is highlighted.
  e->highlightedRow = 0xFFFF;
  // From here the table owns the edit, so a later failure must go through EditDelete rather than a
  // bare return.
  lib.edits.add(std::move(owned));

  // The client size comes from the clip rectangle's right and bottom, and scrolling and layout are
  // computed after it.
  const ui::Rect clip = clipRect(e);
  e->clientWidth = clip.right;
  e->clientHeight = clip.bottom;
  syncScroll(e);
  layout(e);
  try {
    e->boxes.reserve(32);
    e->boxCapacity = 32;
  } catch (const std::bad_alloc&) {
    // The edit is already registered, so EditDelete gives back the input method and takes the edit
    // out of the table.
    EditDelete(e);
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return nullptr;
  }
  return e;
}

// Returns -1 for a handle the table rejects, otherwise 0.
int32_t EditDelete(EditHandle edit) {
  EditObject* e = checked(edit);
  if (!e) return -1;
  e->imeManaged = false;
  // The owner's input method as it was before the edit (a context detached
  // for the edit's life is attached again by this).
  HIMC context = reinterpret_cast<HIMC>(e->inputContext);
  // Nothing is given back when there is no context or the owner window no longer exists.
  if (context && ui::isWindow(e->owner)) {
    // Outside enforced mode, the owner's current modes are read and set again, so changes made
    // while the edit lived stay and only the composition font returns. In enforced mode, the state
    // saved at creation comes back whole.
    if (!(e->inputFlags & EDIT_INPUT_IME_ENFORCED)) {
      int32_t open = 0;
      uint32_t conversion = 0, sentence = 0;
      ImeGetStatus(e->owner, &open, &conversion, &sentence, nullptr);
      e->savedOpen = open;
      e->savedConversion = conversion;
      e->savedSentence = sentence;
    }
    ImeSetStatus(context, e->savedOpen, e->savedConversion, e->savedSentence, &e->savedCompositionFont);
  }
  if (e->caretCreated) {
    // The caret is destroyed only when the owner still holds it.
    if (ui::caretOwner() == e->owner) {
      ui::hideCaret(e->owner);
      ui::destroyCaret();
    }
    e->caretCreated = false;
  }
  // Invalidated while the object still exists, since the area to repaint is taken from it.
  invalidateVisible(e);
  destroyObject(e);
  return 0;
}

int32_t EditSetFontHeight(float size, int32_t inPoints) {
  if (!liveEdits().empty()) return cellFontHeight();
  const double v = inPoints ? static_cast<double>(size) * 8.0 / 10.5 : static_cast<double>(size) * 0.5;
  int32_t height = 2 * static_cast<int32_t>(std::floor(v + 0.5));
  if (height < 2) height = 16;
  // The shared fonts are made from it at the next creation.
  library().fontHeight = height;
  return height;
}

// A null parent handle detaches the edit. A non-null parent that fails the check leaves the edit
// unchanged and returns -1.
int32_t EditSetParent(EditHandle edit, EditHandle parentHandle) {
  EditObject* e = checked(edit);
  if (!e) return -1;
  EditObject* parent = nullptr;
  if (parentHandle) {
    parent = checked(parentHandle);
    if (!parent) return -1;
  }
  e->parent = parent;
  if (!parent) return 0;
  // The edit's caret in the parent's grid is its home cell plus the caret offset minus the
  // parent's top-left. Home (5,2), caret (3,0) and a parent at (1,1) put the parent's caret at
  // (7,1).
  const int32_t column = e->homeX + e->caretColumn - parent->x;
  const int32_t row = e->homeY + e->caretRow - parent->y;
  if (column >= 0 && row >= 0 && (parent->caretColumn != column || parent->caretRow != row))
    EditMoveCaret(parent, column, row, false);
  // The child takes the parent's gaps and cell size, so both use the same cell metrics.
  const bool gapChanged = parent->gapX != e->gapX || parent->gapY != e->gapY;
  if (gapChanged) {
    e->gapX = parent->gapX;
    e->gapY = parent->gapY;
    e->cw = parent->cw;
    e->ch = parent->ch;
    try {
      rebuildAdvance(e);
    } catch (const std::bad_alloc&) {
      ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
      return -1;
    }
  }
  layout(e);
  if (gapChanged) invalidateVisible(e);
  return 0;
}

// A cell is the font's half-width and full height plus the gaps: with a font of 16 and gaps (2,4),
// cells are 10 by 20.
int32_t EditSetViewGap(EditHandle edit, int32_t gapX, int32_t gapY) {
  EditObject* e = checked(edit);
  if (!e || gapX < 0 || gapY < 0) return -1;
  e->gapX = gapX;
  e->gapY = gapY;
  e->cw = gapX + cellFontHeight() / 2;
  e->ch = gapY + cellFontHeight();
  layout(e);
  try {
    rebuildAdvance(e);
  } catch (const std::bad_alloc&) {
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return -1;
  }
  invalidateVisible(e);
  return 0;
}

// Negative counts are refused; other counts are stored as given and the visible cells repainted.
int32_t EditSetViewLock(EditHandle edit, int32_t lockedColumns, int32_t lockedRows) {
  EditObject* e = checked(edit);
  if (!e || lockedColumns < 0 || lockedRows < 0) return -1;
  e->lx = lockedColumns;
  e->ly = lockedRows;
  invalidateVisible(e);
  return 0;
}

// Pixel offset of the edit's top-left cell: cell coordinates times the cell size, so x 3 with cw
// 10 gives 30.
int32_t EditGetViewPos(EditHandle edit, int32_t* point) {
  EditObject* e = checked(edit);
  if (!e || !point) return -1;
  point[0] = e->x * e->cw;
  point[1] = e->y * e->ch;
  return 0;
}

// With a follow flag, a dimension is the visible rectangle plus 16 pixels when the scroll bar
// across it exists; otherwise it is the used cells times the cell size.
int32_t EditGetViewSize(EditHandle edit, int32_t* size) {
  EditObject* e = checked(edit);
  if (!e || !size) return -1;
  const ui::Rect visible = visibleRect(e);
  size[0] = (e->createFlags & EDIT_CREATE_FOLLOW_WIDTH) ? visible.width() + (e->verticalBar ? 16 : 0) : e->ux * e->cw;
  size[1] =
      (e->createFlags & EDIT_CREATE_FOLLOW_HEIGHT) ? visible.height() + (e->horizontalBar ? 16 : 0) : e->uy * e->ch;
  return 0;
}

// caretWanted is raised only when read-only is turned off while the edit has focus; updateCaret
// then applies the state.
int32_t EditSetReadOnly(EditHandle edit, int32_t on) {
  EditObject* e = checked(edit);
  if (!e) return -1;
  if (on) e->createFlags |= EDIT_CREATE_READONLY;
  else e->createFlags &= ~EDIT_CREATE_READONLY;
  if (!on && e->hasFocus) e->caretWanted = true;
  updateCaret(e);
  return 0;
}

// The used size must be at least 1 by 1 and within the allocation. When atr is given, it is read
// in step with text by the same index, so it needs one byte for every byte of text consumed, line
// breaks included.
int32_t EditSetBuf(EditHandle edit, int32_t usedColumns, int32_t usedRows, const char* text, const uint8_t* atr) {
  EditObject* e = checked(edit);
  if (!e || !text || usedColumns < 1 || usedRows < 1 || usedColumns > e->allocatedColumns ||
      usedRows > e->allocatedRows)
    return -1;
  e->ux = usedColumns;
  e->uy = usedRows;
  layout(e);
  try {
    rebuildAdvance(e);
  } catch (const std::bad_alloc&) {
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return -1;
  }
  // Row by row: a row takes characters until it is full; LF, CR or CR LF end
  // it, so a line break right after a full row makes an empty row; NUL ends
  // the load and the rows after keep what they held.
  const size_t limit = static_cast<size_t>(usedColumns) * static_cast<size_t>(usedRows);
  size_t i = 0;
  bool ended = false;
  // With three used columns and "ab\ncdef", row 0 gets ab, row 1 gets cde, and row 2 starts at f.
  // Cells not written keep their earlier content.
  for (int32_t r = 0; r < usedRows && !ended; ++r) {
    char* row = e->row(r);
    uint8_t* atrRow = e->atrRow(r);
    int32_t column = 0;
    for (;;) {
      if (column >= usedColumns) break;  // full: a line break after it makes an empty row
      const char c = text[i];
      if (c == '\0') {
        ended = true;
        break;
      }
      if (c == '\n') {
        ++i;
        break;
      }
      if (c == '\r') {
        ++i;
        // The limit bounds only this look-ahead; a CR LF pair counts as one break.
        if (i < limit && text[i] == '\n') ++i;
        break;
      }
      row[column] = c;
      if (atr) atrRow[column] = atr[i];
      ++column;
      ++i;
    }
  }
  // A date/time field's caret stands at the end of a digit group.
  const int32_t group = (e->inputFlags & EDIT_INPUT_FULLWIDTH_DIGITS) ? 4 : 2;
  // A date/time field with full-width digits and its caret at column 1 moves to column 4, or to ux
  // when the used width is smaller.
  if (e->isNumeric() && (e->inputFlags & EDIT_INPUT_DATE_TIME) && e->caretColumn < group)
    e->caretColumn = std::min(group, e->ux);
  // Keeps the caret inside the new used area; the column may equal ux, one past the last used
  // cell.
  e->caretRow = std::min(e->caretRow, e->uy - 1);
  e->caretColumn = std::min(e->caretColumn, e->ux);
  invalidateVisible(e);
  updateCaret(e);
  return 0;
}

// text must hold ux times uy bytes (ux for a choice list), packed without the rest of the
// allocated width; atr, when given, likewise.
int32_t EditGetBuf(EditHandle edit, char* text, uint8_t* atr) {
  EditObject* e = checked(edit);
  if (!e || !text || e->text.empty()) return -1;
  if (e->inputFlags & EDIT_INPUT_CHOICE_LIST) {
    // A choice list returns one row: the first visible row fy, clamped to the last used row.
    const int32_t chosen = std::min(e->fy, std::max(e->uy - 1, 0));
    std::memcpy(text, e->row(chosen), static_cast<size_t>(e->ux));
    if (atr) std::memcpy(atr, e->atrRow(chosen), static_cast<size_t>(e->ux));
    return 0;
  }
  for (int32_t r = 0; r < e->uy; ++r) {
    std::memcpy(text + static_cast<size_t>(r) * e->ux, e->row(r), static_cast<size_t>(e->ux));
    if (atr) std::memcpy(atr + static_cast<size_t>(r) * e->ux, e->atrRow(r), static_cast<size_t>(e->ux));
  }
  return 0;
}

int32_t EditGetCaretPos(EditHandle edit, int32_t* point) {
  EditObject* e = checked(edit);
  // Fails while no caret has been created, even when the handle is valid.
  if (!e || !point || !e->caretCreated) return -1;
  point[0] = e->caretColumn;
  point[1] = e->caretRow;
  return 0;
}

// Returns 0 for a rejected handle; otherwise the message goes to the edit's window procedure.
LRESULT EditCallBackProc(EditHandle edit, uint32_t message, WPARAM wParam, LPARAM lParam) {
  EditObject* e = checked(edit);
  if (!e) return 0;
  return EditWndProc(e, message, wParam, lParam);
}
