#include "platform/ui/document_pdf.h"

#include <QFile>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <string>

#include "platform/base/last_error.h"
#include "platform/ui/staged_pdf.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace {

// The body in IPA P Gothic and code in IPA Gothic, installed with the
// program (a font without kanji would draw boxes). Tables and headings are styled here, so that the
// source stays plain HTML.
constexpr const char* kStyle =
    "body { font-family: 'IPAPGothic', 'IPAGothic'; }"
    "h1 { font-size: 20pt; margin-top: 0px; margin-bottom: 12px; }"
    "h2 { font-size: 15pt; margin-top: 22px; margin-bottom: 8px; }"
    "h3 { font-size: 12pt; margin-top: 14px; margin-bottom: 6px; }"
    "code { font-family: 'IPAGothic'; }"
    "p, li { line-height: 140%; }"
    "table { border-collapse: collapse; margin-top: 4px; margin-bottom: 8px; }"
    "th { background-color: #e4e4e4; font-weight: bold; }"
    "th, td { border: 1px solid #808080; padding: 3px; }";

}  // namespace

bool writeHtmlAsPdf(const std::string& htmlPath, const std::string& pdfPath, std::string& reason) {
  ensureApplication();
  QFile source(QString::fromStdString(htmlPath));
  if (!source.open(QIODevice::ReadOnly)) {
    reason = "cannot read " + htmlPath + ": " + source.errorString().toStdString();
    return false;
  }
  const QString html = QString::fromUtf8(source.readAll());
  source.close();

  QTextDocument document;
  document.setDefaultStyleSheet(QString::fromLatin1(kStyle));
  document.setDefaultFont(QFont(QStringLiteral("IPAPGothic"), 10));
  document.setHtml(html);

  PrintOutput output;
  if (!output.useStagedPdfAt(pdfPath)) {
    reason = "cannot write into the folder of " + pdfPath;
    return false;
  }
  const bool written = writeStagedPdf(output, [&](QPdfWriter& writer) {
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setResolution(300);
    writer.setTitle(document.metaInformation(QTextDocument::DocumentTitle));
    // A document without a page size of its own is set in pages of the
    // writer's size with 2 cm margins and its page numbers at the foot.
    document.print(&writer);
    return true;
  });
  if (!written) {
    reason = "cannot write " + pdfPath + " (error " + std::to_string(lastError()) + ")";
    return false;
  }
  return true;
}

}  // namespace platform::ui
