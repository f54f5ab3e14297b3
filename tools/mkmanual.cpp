// Makes the register's operation manual: its HTML source set into a PDF.
// Run by the build, without a display:
//
//     QT_QPA_PLATFORM=offscreen mkmanual <source.html> <manual.pdf>
#include <cstdio>
#include <string>

#include "platform/ui/document_pdf.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkmanual <source.html> <manual.pdf>\n");
    return 2;
  }
  std::string reason;
  if (!platform::ui::writeHtmlAsPdf(argv[1], argv[2], reason)) {
    std::fprintf(stderr, "mkmanual: %s\n", reason.c_str());
    return 1;
  }
  return 0;
}
