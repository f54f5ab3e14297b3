// Dialogs made from templates (resources.h) with a dialog procedure, and the
// standard controls addressed by id. A dialog procedure answers non-zero for
// a message it handled; WM_COMMAND with IDOK (1) or IDCANCEL (2) that it
// leaves unhandled ends the dialog with that id. Enter presses the default
// button, Esc sends IDCANCEL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/resources.h"
#include "platform/ui/window.h"

namespace platform::ui {

using DialogProc = WindowProc;

// Modal: runs until endDialog and returns its result; -1 when the template
// does not exist.
intptr_t dialogBox(int32_t templateId, HWND parent, DialogProc proc, LPARAM initParam = 0);
intptr_t dialogBoxFromTemplate(const DialogTemplate& tmpl, HWND parent, DialogProc proc, LPARAM initParam = 0);
// Modeless: shown and returned at once; destroyWindow closes it.
HWND createDialog(int32_t templateId, HWND parent, DialogProc proc, LPARAM initParam = 0);
HWND createDialogFromTemplate(const DialogTemplate& tmpl, HWND parent, DialogProc proc, LPARAM initParam = 0);
// Modeless, a window of its own rather than a child of owner (it stays
// enabled while owner is disabled), which the window manager keeps above
// owner: a click on owner does not hide it.
HWND createDialogAbove(int32_t templateId, HWND owner, DialogProc proc, LPARAM initParam = 0);
// Ends a modal dialog with the result (a modeless one is destroyed).
bool endDialog(HWND dialog, intptr_t result);

// Creates one control from a template entry on any window (positions in
// pixels here).
HWND createControl(HWND parent, const ControlTemplate& control);
// Makes a label's mnemonic ("&K") lead to its partner control, as the
// dialogs made from templates do; false when either is not a window.
bool setLabelPartner(HWND label, HWND partner);

HWND dialogItem(HWND dialog, int32_t id);
int32_t controlId(HWND control);
bool setDialogItemText(HWND dialog, int32_t id, const std::string& text);
std::string dialogItemText(HWND dialog, int32_t id);

// Check boxes and radio buttons: 0 unchecked, 1 checked.
bool checkButton(HWND control, int32_t state);
int32_t buttonState(HWND control);
// Presses a button as a click would (WM_COMMAND to its dialog).
bool clickButton(HWND control);
// The default-push-button style of a push button (the one Enter presses and
// that is drawn highlighted).
bool setDefaultButton(HWND control, bool isDefault);
bool isDefaultButton(HWND control);

// List boxes, combo boxes and report lists (row texts): index of the added
// row, or -1.
int32_t addListItem(HWND control, const std::string& text);
int32_t listItemCount(HWND control);
std::string listItemText(HWND control, int32_t index);
int32_t listSelection(HWND control);  // -1 when none
bool setListSelection(HWND control, int32_t index);
bool clearList(HWND control);

// Report-style list controls (report_list.cpp). A change of the current row
// (by the user or the program) is sent to the parent as WM_COMMAND with
// kLvnItemChanged.
inline constexpr uint32_t kLvnItemChanged = 0xFF9B;
int32_t addReportColumn(HWND control, const std::string& title, int32_t widthPixels);
bool setReportColumnWidth(HWND control, int32_t column, int32_t widthPixels);
int32_t reportColumnWidth(HWND control, int32_t column);  // -1 when there is no such column
// The room a list leaves its columns inside its frame and its vertical scroll
// bar, when one shows.
int32_t reportColumnRoom(HWND control);
int32_t addReportRow(HWND control, const std::vector<std::string>& cells);
// Rows with their cells and kept numbers appended in one insertion (a long
// report joins the list at once, not row by row); the index of the first,
// -1 when the control is no report list. A row with makeCells has `columns`
// cells that are made when first asked for (shown, measured or read), so
// that a report of thousands of rows formats only the rows that show.
struct ReportRow {
  std::vector<std::string> cells;
  intptr_t data = -1;
  size_t columns = 0;
  std::function<std::vector<std::string>()> makeCells;
};
int32_t addReportRows(HWND control, const std::vector<ReportRow>& rows);
// The same, taking the rows' makers over rather than copying them.
int32_t addReportRows(HWND control, std::vector<ReportRow>&& rows);
// Rows whose `columns` cells one maker makes when they are first asked for,
// from the key of the row (below 2^32): a report of thousands of rows keeps
// a number and a key for each, not a maker of its own.
struct MadeReportRow {
  intptr_t data = -1;
  size_t key = 0;
};
int32_t addReportRows(HWND control, const std::vector<MadeReportRow>& rows, size_t columns,
                      std::function<std::vector<std::string>(size_t key)> make);
// A report list whose rows another object keeps: the list asks it for its
// number of rows and each row's kept number, and for a row's cells only when
// the row is first shown, measured or read. The texts made are kept until the
// source tells the list the row changed.
class ReportSource {
 public:
  virtual ~ReportSource() = default;
  virtual int32_t rowCount() const = 0;
  virtual intptr_t rowData(int32_t row) const = 0;
  virtual std::vector<std::string> rowCells(int32_t row) const = 0;
};
// The list shows the source's rows in place of its own, each with `columns`
// cells (null: the list has no rows again, and keeps rows of its own).
bool setReportSource(HWND control, std::shared_ptr<const ReportSource> source, size_t columns);
// The source's rows first..last changed, and its number of rows may have:
// rows past its count leave the list, new rows join it at the end, and a
// changed row already shown is made again and repainted only when a text of
// it differs. Rows outside the range are left as the list has them.
bool reportSourceChanged(HWND control, int32_t first, int32_t last);
std::string reportCell(HWND control, int32_t row, int32_t column);
bool setReportCell(HWND control, int32_t row, int32_t column, const std::string& text);
// A number kept with a row (item data); -1 for a row without one.
bool setReportRowData(HWND control, int32_t row, intptr_t data);
intptr_t reportRowData(HWND control, int32_t row);
bool deleteReportRow(HWND control, int32_t row);
// Scrolls the list so the row is in view.
bool showReportRow(HWND control, int32_t row);
// The first row in view, and scrolling by whole rows (negative: up).
int32_t reportTopRow(HWND control);
// The whole row lies in the list's view.
bool reportRowInView(HWND control, int32_t row);
bool scrollReportRows(HWND control, int32_t rows);
// The height of the list, at most height, that shows its heading and whole
// rows only, so that no row is cut at the bottom (height itself while the
// list has no row to measure, when it holds no whole row, or for a control
// that is no report list).
int32_t reportHeightForWholeRows(HWND control, int32_t height);
// The height a report list needs to show its heading and that many whole
// rows (the rows' height taken from the list's font while it has none).
int32_t reportHeightForRows(HWND control, int32_t rows);
// The row of the last click on a report list (-1: none was hit) and its
// screen point; a click is sent to the parent as WM_COMMAND with kNmClick or
// kNmRClick.
int32_t listClickRow(HWND control);
bool listClickPoint(HWND control, int32_t* x, int32_t* y);
// Clicks a report list at a row (-1: below the rows) as the mouse would.
bool clickReportRow(HWND control, int32_t row, bool rightButton);

// Progress bars and spins.
bool setControlRange(HWND control, int32_t minimum, int32_t maximum);
bool setControlPosition(HWND control, int32_t position);
int32_t controlPosition(HWND control);

// Date pickers.
struct Date { int32_t year = 0, month = 0, day = 0; };
bool setPickerDate(HWND control, const Date& date);
Date pickerDate(HWND control);
bool setPickerFormat(HWND control, const std::string& format);  // "yyyy/MM/dd"
std::string pickerText(HWND control);                           // as shown

// Edits: read-only and the caret.
bool setEditReadOnly(HWND control, bool readOnly);
bool setCaretPosition(HWND control, int32_t position);
// Selects the whole text of an edit (or of a combo box's edit field).
bool selectAllText(HWND control);

}  // namespace platform::ui
