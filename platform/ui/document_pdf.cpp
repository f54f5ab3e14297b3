#include "platform/ui/document_pdf.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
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

bool isHeading(const QTextBlock& block) { return block.isValid() && block.blockFormat().headingLevel() > 0; }

// The top of a block's first or last line, in the document laid out in pages.
qreal lineTop(const QTextDocument& document, const QTextBlock& block, bool last) {
  const QRectF box = document.documentLayout()->blockBoundingRect(block);
  const QTextLayout* lines = block.layout();
  if (!lines || lines->lineCount() == 0) return box.top();
  return box.top() + lines->lineAt(last ? lines->lineCount() - 1 : 0).y();
}

// A heading is never the last thing on a page: where the text after a
// heading (or after a run of headings, a chapter's and its first section's)
// begins on a later page, the run starts that page instead. Each break
// moves what follows, so the pages are laid out again after each one; a run
// that is the first thing on its page already stays (it has the page to
// itself and its text would not follow it anywhere).
void keepHeadingsWithTheirText(QTextDocument& document, qreal pageHeight) {
  // The layout keeps its lengths in 64ths of a pixel: a line put at the top
  // of a page may lie a fraction above where that page begins here.
  auto pageOf = [&](qreal y) { return static_cast<int>((y + 1) / pageHeight); };
  for (bool moved = true; moved;) {
    moved = false;
    document.pageCount();  // the whole document laid out anew
    for (QTextBlock block = document.begin(); block.isValid() && !moved; block = block.next()) {
      const QTextBlock text = block.next();
      if (!isHeading(block) || !text.isValid() || isHeading(text)) continue;
      QTextBlock first = block;
      while (isHeading(first.previous())) first = first.previous();
      const int page = pageOf(lineTop(document, first, false));
      if (pageOf(lineTop(document, text, false)) == page) continue;
      const QTextBlock before = first.previous();
      if (!before.isValid() || pageOf(lineTop(document, before, true)) != page) continue;
      QTextBlockFormat format;
      format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
      QTextCursor(first).mergeBlockFormat(format);
      moved = true;
    }
  }
}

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
    writer.setCreator(QStringLiteral("Varnex"));
    QPainter painter(&writer);
    if (!painter.isActive()) {
      reason = "cannot write " + pdfPath;
      return false;
    }
    // A4 with margins of 22 mm, and the page numbers at the foot, right.
    // The pages are laid out here, not by the document's own printing, so
    // that the breaks can be chosen: the document is laid out in the pages'
    // text area, one page below the other, and each page is painted from
    // its stretch of it.
    const qreal dotsPerInch = writer.logicalDpiY();
    const qreal margin = 22 / 25.4 * dotsPerInch;
    document.documentLayout()->setPaintDevice(&writer);
    QTextFrameFormat frame = document.rootFrame()->frameFormat();
    frame.setMargin(0);
    document.rootFrame()->setFrameFormat(frame);
    const QSizeF paper(writer.width(), writer.height());
    const QSizeF area(paper.width() - 2 * margin, paper.height() - 2 * margin);
    document.setPageSize(area);
    keepHeadingsWithTheirText(document, area.height());

    const QFont numberFont = document.defaultFont();
    const qreal numberBaseline =
        paper.height() - margin + QFontMetricsF(numberFont, &writer).ascent() + 5 * dotsPerInch / 72.0;
    for (int index = 0; index < document.pageCount(); ++index) {
      if (index > 0 && !writer.newPage()) {
        reason = "cannot write " + pdfPath;
        return false;
      }
      const QRectF view(0, index * area.height(), area.width(), area.height());
      painter.save();
      painter.translate(margin, margin - view.top());
      painter.setClipRect(view);
      QAbstractTextDocumentLayout::PaintContext context;
      context.clip = view;
      context.palette.setColor(QPalette::Text, Qt::black);
      document.documentLayout()->draw(&painter, context);
      painter.restore();
      painter.setFont(numberFont);
      const QString number = QString::number(index + 1);
      painter.drawText(QPointF(paper.width() - margin - painter.fontMetrics().horizontalAdvance(number), numberBaseline),
                       number);
    }
    return true;
  });
  if (!written) {
    if (reason.empty()) reason = "cannot write " + pdfPath + " (error " + std::to_string(lastError()) + ")";
    return false;
  }
  return true;
}

}  // namespace platform::ui
