// Setting a document written as HTML into PDF pages: A4, with margins and the
// page numbers at the foot, in the system's Japanese font; a heading is never
// the last thing on a page. The register's
// operation manual is made this way while the program is built, so it needs
// no display (QT_QPA_PLATFORM=offscreen will do).
#pragma once

#include <string>

namespace platform::ui {

// Reads the HTML file (UTF-8) and writes its pages to the PDF file, whole or
// not at all: the pages go to a file beside it that takes the name once it is
// complete. The document's <title> becomes the PDF's title. False with the
// reason (UTF-8) when the source cannot be read or the PDF cannot be written.
bool writeHtmlAsPdf(const std::string& htmlPath, const std::string& pdfPath, std::string& reason);

}  // namespace platform::ui
