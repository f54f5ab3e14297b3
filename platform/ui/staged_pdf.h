// The one way this layer writes a PDF file that must be whole or not at all
// (a receipt, the operation manual): the pages go to a file under a
// temporary name beside the target, each write checked; once the last byte
// is written and on the disk, the file takes the target's name and the
// folder's entry goes to the disk. A full disk, a folder gone or a program
// killed half-way leaves the target as it was. Included only inside
// platform/ui.
#pragma once

#include <QPdfWriter>

#include <functional>

#include "platform/ui/print_output.h"

namespace platform::ui {

// Draws through a PDF writer (draw sets its pages up and paints them; false
// when it could not) into the staged file of output (useStagedPdf or
// useStagedPdfAt), then puts it in place as above. false with the last
// error set when it was not put in place: 112 for a full disk, as the system
// reports it; the staged file is then removed.
bool writeStagedPdf(PrintOutput& output, const std::function<bool(QPdfWriter&)>& draw);

}  // namespace platform::ui
