// The report list control of dialogs and views (report_list.cpp). The
// calls that fill and read it are declared with the other controls' calls
// in dialog.h; these are the pieces the dialog's own code needs.
#pragma once

#include <cstdint>

class QWidget;

namespace platform::ui::detail {

// Makes the control in parent; a click, a right click and a new current row
// are told to its owner through notify (the control and the code).
QWidget* makeReportList(QWidget* parent, void (*notify)(QWidget* control, int code));

// The list calls that every list control answers, for a report list; a
// control that is none gets false or -1.
bool isReportList(QWidget* w);
int32_t reportRowCount(QWidget* w);
int32_t reportCurrentRow(QWidget* w);  // -1 for none
bool setReportCurrentRow(QWidget* w, int32_t row);
bool clearReportRows(QWidget* w);

}  // namespace platform::ui::detail
