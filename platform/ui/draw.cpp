/*
 * Wraps Qt painting for the rest of the program. Image keeps a QImage behind a private Data that
 * is read and written as bytes through File, while Qt only decodes and encodes it. DrawContext
 * drives one QPainter on an image, a widget's device or a printer; coordinates are device pixels,
 * or hundredths of a millimetre (2540 to the inch) converted at the context's dpi, and texts are
 * CP932 bytes. PrintTarget opens a QPrinter on a print queue or a PDF through PrintOutput: the
 * painter begins on the first startPage, each later startPage asks for a new page, and finish or
 * abort ends the job exactly once.
 */
#include "platform/ui/draw.h"

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPolygon>
#include <QIcon>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>

#include "platform/base/cp932.h"
#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/ui/class_internal.h"
#include "platform/ui/internal.h"
#include "platform/ui/print_output.h"

namespace platform::ui {

using namespace detail;

namespace {

// Colours are 0x00BBGGRR, red in the low byte: 0x0000FF gives QColor(255, 0, 0). colourRef packs
// the same way and drops alpha.
QColor colourOf(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
uint32_t colourRef(QRgb c) {
  return static_cast<uint32_t>(qRed(c)) | (static_cast<uint32_t>(qGreen(c)) << 8) |
         (static_cast<uint32_t>(qBlue(c)) << 16);
}

}  // namespace

// --- images -------------------------------------------------------------------

struct Image::Data {
  // Each Image owns its own Data, so the copy constructor and assignment copy the QImage rather
  // than the pointer.
  QImage image;
};

Image::Image() : data_(std::make_unique<Data>()) {}
Image::~Image() = default;
Image::Image(const Image& other) : data_(std::make_unique<Data>(*other.data_)) {}
Image& Image::operator=(const Image& other) {
  *data_ = *other.data_;
  return *this;
}

// Paths are the bytes the file system holds (a folder named in code page 932
// is no UTF-8): the file is read and written here, through the files' one
// door, and Qt only decodes and encodes the picture. The door opens a plain
// file only and never waits: a pipe or a device in a picture's place (or,
// in the data folder, a link or a second name) is refused with its own
// error, never read until it ends or memory runs out.
QImage detail::pictureFile(const std::string& path) {
  // Read only, letting others go on reading, writing or deleting the file while it is open.
  File file = File::open(path, kFileRead, kShareRead | kShareWrite | kShareDelete, kOpenExisting,
                         kFileNameAsWritten);
  if (!file.isOpen()) return QImage();
  QByteArray bytes;
  char chunk[65536];
  uint32_t n = 0;
  // Reads in 64 KiB chunks until a read returns no bytes; a failed read gives a null image with no
  // partial picture.
  do {
    if (!file.read(chunk, sizeof chunk, &n)) return QImage();
    bytes.append(chunk, static_cast<qsizetype>(n));
  } while (n > 0);
  file.close();
  QImage loaded;
  // An undecodable file gives a null image with kErrorInvalidData, so callers can tell it apart
  // from a file that could not be opened.
  if (!loaded.loadFromData(bytes)) setLastError(kErrorInvalidData);
  return loaded;
}

bool Image::load(const std::string& path) {
  const QImage loaded = detail::pictureFile(path);
  if (loaded.isNull()) return false;
  // Every loaded picture becomes RGB32, so any alpha in the file is dropped. On failure the image
  // keeps what it held.
  data_->image = loaded.convertToFormat(QImage::Format_RGB32);
  return true;
}

namespace {

bool writeImage(const QImage& image, const std::string& path, const char* format, int quality) {
  // The picture is encoded into memory first, so an encoding failure never creates or truncates
  // the file on disk.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, format, quality)) return false;
  // A picture is the shop's as its data is: made through the files' door,
  // its user and group's only (0660) whatever the umask, and in the data
  // folder never written through a link or a second name in its place.
  File file = File::open(path, kFileWrite, kShareRead, kCreateAlways, kFileNameAsWritten);
  if (!file.isOpen()) return false;
  uint32_t put = 0;
  // True only when every encoded byte reached the file.
  return file.write(bytes.constData(), static_cast<uint32_t>(bytes.size()), &put) &&
         put == static_cast<uint32_t>(bytes.size());
}

}  // namespace

// A refused open keeps the door's own error (a link, a pipe in the
// picture's place); any other failure is a write fault.
bool Image::saveJpeg(const std::string& path, int32_t quality) const {
  // Clearing the error first makes it possible to tell afterwards whether the door set its own
  // error or nothing did.
  setLastError(kErrorSuccess);
  if (!writeImage(data_->image, path, "JPEG", quality)) {
    if (lastError() == kErrorSuccess) setLastError(kErrorWriteFault);
    return false;
  }
  return true;
}

bool Image::savePng(const std::string& path) const {
  setLastError(kErrorSuccess);
  if (!writeImage(data_->image, path, "PNG", -1)) {
    if (lastError() == kErrorSuccess) setLastError(kErrorWriteFault);
    return false;
  }
  return true;
}

Image Image::scaled(int32_t width, int32_t height, bool keepAspect) const {
  Image result;
  // A null source or a width or height of 0 or less yields a null image. With keepAspect the
  // result fits inside width by height.
  if (!isNull() && width > 0 && height > 0)
    result.data_->image = data_->image.scaled(width, height, keepAspect ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio,
                                              Qt::SmoothTransformation);
  return result;
}

int32_t Image::width() const { return data_->image.width(); }
int32_t Image::height() const { return data_->image.height(); }
bool Image::isNull() const { return data_->image.isNull(); }
uint32_t Image::pixel(int32_t x, int32_t y) const {
  // A point outside the image reads as 0, black.
  return data_->image.valid(x, y) ? colourRef(data_->image.pixel(x, y)) : 0;
}

Image Image::blank(int32_t width, int32_t height, uint32_t colour) {
  Image result;
  // Sizes below 1 become 1: blank(0, 5) makes a 1 by 5 image.
  result.data_->image = QImage(std::max(1, width), std::max(1, height), QImage::Format_RGB32);
  result.data_->image.fill(colourOf(colour));
  return result;
}

Image Image::transparent(int32_t width, int32_t height) {
  Image result;
  // Premultiplied ARGB filled fully transparent, so only what is drawn on it shows.
  result.data_->image = QImage(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied);
  result.data_->image.fill(Qt::transparent);
  return result;
}

bool Image::isTransparent(int32_t x, int32_t y) const {
  const QImage& i = data_->image;
  // False for a point outside the image.
  return i.valid(x, y) && qAlpha(i.pixel(x, y)) == 0;
}

// --- pictures on buttons ---------------------------------------------------------

namespace {
// Dynamic property on the button holding the text it showed before it got a picture; its presence
// marks a button carrying a picture.
const char kPictureText[] = "platform.ui.pictureText";
}

bool setButtonImage(HWND button, const Image& image) {
  auto* b = qobject_cast<QPushButton*>(widgetOf(button));
  if (!b) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  if (image.isNull()) {
    // A button that never got a picture has nothing to undo.
    if (!b->property(kPictureText).isValid()) return true;
    b->setIcon(QIcon());
    // The stored text comes back and the property and tooltip are cleared, undoing what a picture
    // set.
    b->setText(b->property(kPictureText).toString());
    b->setProperty(kPictureText, QVariant());
    b->setToolTip(QString());
    return true;
  }
  // A button that already has a picture shows no text, so the first stored text is kept rather
  // than the empty one now on the button.
  const QString text = b->property(kPictureText).isValid() ? b->property(kPictureText).toString() : b->text();
  const QPixmap picture = QPixmap::fromImage(image.data_->image);
  b->setProperty(kPictureText, text);
  b->setText(QString());
  b->setToolTip(text);
  b->setIcon(QIcon(picture));
  // The icon is shown at the picture's own size, not scaled to the button.
  b->setIconSize(picture.size());
  return true;
}

bool buttonHasImage(HWND button) {
  auto* b = qobject_cast<QPushButton*>(widgetOf(button));
  // Needs both the stored text and a non-null icon.
  return b && b->property(kPictureText).isValid() && !b->icon().isNull();
}

// --- the drawing context ------------------------------------------------------

struct DrawContext::Impl {
  QPainter painter;
  // In Device units every value passes through unchanged; otherwise device() and fromDevice()
  // convert at dpi.
  DrawUnits units = DrawUnits::Device;
  int dpi = 96;
  QColor textColour = Qt::black;

  int device(int32_t v) const {
    // Adding 1270, half of 2540, rounds to nearest for non-negative values; 64 bits keep v * dpi
    // from overflowing. At 300 dpi, 1000 (10 mm) gives 301270 / 2540 = 118 pixels.
    return units == DrawUnits::Device ? v : static_cast<int>((static_cast<int64_t>(v) * dpi + 1270) / 2540);
  }
  int fromDevice(int v) const {
    // The inverse, rounded the same way: 118 pixels at 300 dpi give (299720 + 150) / 300 = 999.
    return units == DrawUnits::Device ? v : static_cast<int>((static_cast<int64_t>(v) * 2540 + dpi / 2) / dpi);
  }
  QRect rect(const Rect& r) const {
    // Rect's right and bottom lie outside it, QRect's corners inside: Rect {0, 0, 10, 10} in
    // device units becomes a 10 by 10 QRect ending at 9.
    return QRect(QPoint(device(r.left), device(r.top)), QPoint(device(r.right) - 1, device(r.bottom) - 1));
  }
};

// The painter is not begun here; DrawAccess::onDevice and PrintTarget::startPage begin it on their
// device.
DrawContext::DrawContext() : impl_(std::make_unique<Impl>()) {}

DrawContext::DrawContext(Image& target) : impl_(std::make_unique<Impl>()) {
  impl_->painter.begin(&target.data_->image);
  // Dpi is taken from the image and falls back to 96 when the image reports none; it drives the
  // unit conversion.
  impl_->dpi = target.data_->image.logicalDpiX() > 0 ? target.data_->image.logicalDpiX() : 96;
  impl_->painter.setRenderHint(QPainter::TextAntialiasing);
}

DrawContext::~DrawContext() {
  // Ending the painter finishes any drawing into the target image.
  if (impl_->painter.isActive()) impl_->painter.end();
}

void DrawContext::setUnits(DrawUnits units) { impl_->units = units; }

void DrawContext::setFont(const std::string& face, int32_t height, int32_t weight) {
  QFont font(fromCp932(face));
  // The height is converted to pixels and is at least 1. The weight is clamped to 100 to 900, the
  // range of QFont::Weight values.
  font.setPixelSize(std::max(1, impl_->device(height)));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  font.setStyleHint(QFont::SansSerif);
  impl_->painter.setFont(font);
}

void DrawContext::setCellFont(const std::string& face, int32_t height, int32_t weight, bool underline,
                              bool strikeOut) {
  QFont font;
  // Families after the named face supply Japanese glyphs when the face lacks them or is not
  // installed.
  font.setFamilies({fromCp932(face), QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans Mono CJK JP"),
                    QStringLiteral("Noto Sans CJK JP")});
  font.setPixelSize(std::max(1, impl_->device(height)));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  font.setFixedPitch(true);
  font.setStyleHint(QFont::Monospace);
  font.setUnderline(underline);
  font.setStrikeOut(strikeOut);
  impl_->painter.setFont(font);
}

void DrawContext::setTextColour(uint32_t colour) { impl_->textColour = colourOf(colour); }

void DrawContext::setPen(uint32_t colour, int32_t width) {
  QPen pen(colourOf(colour));
  // Width 0 or less gives Qt's cosmetic pen, one device pixel whatever the units; a positive width
  // draws at least 1 pixel.
  pen.setWidth(width <= 0 ? 0 : std::max(1, impl_->device(width)));
  impl_->painter.setPen(pen);
}

void DrawContext::setPenStyle(uint32_t colour, int32_t width, int32_t style) {
  static const Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                         Qt::DashDotDotLine, Qt::NoPen};
  QPen pen(colourOf(colour));
  // Width 1 or less is cosmetic too. Styles 0 to 5 index kStyles, with 5 drawing no line; any
  // other style draws solid.
  pen.setWidth(width <= 1 ? 0 : impl_->device(width));
  pen.setStyle(style >= 0 && style <= 5 ? kStyles[style] : Qt::SolidLine);
  impl_->painter.setPen(pen);
}

void DrawContext::setFontCell(const std::string& face, int32_t height, int32_t width, int32_t weight, bool italic,
                              bool underline) {
  QFont font(fromCp932(face));
  font.setStyleHint(QFont::Monospace);
  // The font is first measured at 1000 pixels to learn its ascent plus descent per pixel size.
  font.setPixelSize(1000);
  QFontMetricsF reference(font, impl_->painter.device());
  const double cell = reference.ascent() + reference.descent();
  // The size is scaled so ascent plus descent equals height: a cell of 1160 at 1000 pixels and a
  // height of 24 pixels give 24 * 1000 / 1160, rounded to 21.
  const int pixels = std::max(1, static_cast<int>(std::lround(impl_->device(std::max(1, height)) * 1000.0 /
                                                              (cell > 0 ? cell : 1000.0))));
  font.setPixelSize(pixels);
  if (width > 0) {
    QFontMetricsF sized(font, impl_->painter.device());
    const double average = sized.averageCharWidth();
    // Stretch is the percentage that makes the average character width equal width: an average of
    // 10 pixels and a width of 12 give 120, kept within Qt's 1 to 4000.
    if (average > 0) font.setStretch(std::clamp(static_cast<int>(std::lround(impl_->device(width) * 100.0 / average)), 1, 4000));
  }
  font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  font.setItalic(italic);
  font.setUnderline(underline);
  // Without kerning each glyph keeps its own advance, so characters stay in their cells.
  font.setKerning(false);
  impl_->painter.setFont(font);
}

void DrawContext::pie(const Rect& rect, double startDegrees, double spanDegrees) {
  // Qt takes angles in sixteenths of a degree: 90 degrees becomes 1440.
  impl_->painter.drawPie(impl_->rect(rect), static_cast<int>(std::lround(startDegrees * 16)),
                         static_cast<int>(std::lround(spanDegrees * 16)));
}

void DrawContext::drawImage(const Rect& rect, const Image& image, int32_t alpha) {
  if (image.isNull()) return;
  const double saved = impl_->painter.opacity();
  // Alpha 0 to 255 becomes opacity 0 to 1 for this one image; the earlier opacity is put back
  // after it.
  impl_->painter.setOpacity(std::clamp(alpha, 0, 255) / 255.0);
  impl_->painter.drawImage(impl_->rect(rect), image.data_->image);
  impl_->painter.setOpacity(saved);
}

void DrawContext::setBrush(uint32_t colour) { impl_->painter.setBrush(colourOf(colour)); }
void DrawContext::setNoBrush() { impl_->painter.setBrush(Qt::NoBrush); }

void DrawContext::textOut(int32_t x, int32_t y, const std::string& text) {
  QPen saved = impl_->painter.pen();
  impl_->painter.setPen(impl_->textColour);
  QFontMetrics metrics(impl_->painter.font(), impl_->painter.device());
  // y is the top of the text, so the baseline lies one ascent below it. The text is drawn in the
  // text colour, and the previous pen is restored for later lines.
  impl_->painter.drawText(QPoint(impl_->device(x), impl_->device(y) + metrics.ascent()), fromCp932(text));
  impl_->painter.setPen(saved);
}

int32_t DrawContext::textWidth(const std::string& text) const {
  QFontMetrics metrics(impl_->painter.font(), impl_->painter.device());
  // Measured in device pixels and converted back to the caller's units.
  return impl_->fromDevice(metrics.horizontalAdvance(fromCp932(text)));
}

void DrawContext::line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  impl_->painter.drawLine(impl_->device(x1), impl_->device(y1), impl_->device(x2), impl_->device(y2));
}

void DrawContext::rectangle(const Rect& rect) { impl_->painter.drawRect(impl_->rect(rect)); }

void DrawContext::roundRectangle(const Rect& rect, int32_t ellipseWidth, int32_t ellipseHeight) {
  impl_->painter.drawRoundedRect(impl_->rect(rect), impl_->device(ellipseWidth) / 2.0,
                                 impl_->device(ellipseHeight) / 2.0);
}

int32_t DrawContext::drawText(const Rect& box, const std::string& text, uint32_t flags) {
  const QRect area = impl_->rect(box);
  QString shown = fromCp932(text);
  QFontMetrics metrics(impl_->painter.font(), impl_->painter.device());
  // Centre wins over right, and vertical centre over bottom, when both flags are given.
  int qtFlags = (flags & kTextCentre) ? Qt::AlignHCenter : (flags & kTextRight) ? Qt::AlignRight : Qt::AlignLeft;
  qtFlags |= (flags & kTextVerticalCentre) ? Qt::AlignVCenter : (flags & kTextBottom) ? Qt::AlignBottom : Qt::AlignTop;
  // Single line wins over word break; with neither, lines break only at line breaks in the text.
  if (flags & kTextSingleLine) {
    qtFlags |= Qt::TextSingleLine;
  } else if (flags & kTextWordBreak) {
    // Japanese has no blanks between words: any character may break a line.
    qtFlags |= Qt::TextWrapAnywhere;
    if (flags & kTextWordEllipsis) {
      // Lines that do not fit the box end in an ellipsis on the last one.
      const QRect needed = metrics.boundingRect(area, qtFlags, shown);
      if (needed.height() > area.height()) {
        // Number of whole lines the box holds, at least 1: a box 50 pixels high at 16 pixels of
        // line spacing holds 3.
        const int lines = std::max(1, area.height() / std::max(1, metrics.lineSpacing()));
        // Characters are removed from the end one at a time until the text plus an ellipsis fits
        // in those lines. Text that never fits ends up as the ellipsis alone.
        while (!shown.isEmpty() &&
               metrics.boundingRect(area, qtFlags, shown + QStringLiteral("…")).height() >
                   lines * metrics.lineSpacing())
          shown.chop(1);
        shown += QStringLiteral("…");
      }
    }
  }
  QPen saved = impl_->painter.pen();
  impl_->painter.setPen(impl_->textColour);
  impl_->painter.save();
  // Clipping to the box keeps text that overflows it from being painted outside.
  impl_->painter.setClipRect(area, Qt::IntersectClip);
  QRect used;
  impl_->painter.drawText(area, qtFlags, shown, &used);
  impl_->painter.restore();
  impl_->painter.setPen(saved);
  // The height the text took, in the caller's units, so callers can stack boxes.
  return impl_->fromDevice(used.height());
}

void DrawContext::fillRect(const Rect& rect, uint32_t colour) {
  impl_->painter.fillRect(impl_->rect(rect), colourOf(colour));
}

void DrawContext::cellText(const Rect& box, int32_t x, int32_t y, const std::string& text, int32_t cellWidth,
                           uint32_t background) {
  QPainter& p = impl_->painter;
  const QRect area = impl_->rect(box);
  p.save();
  p.setClipRect(area, Qt::IntersectClip);
  // The background fills the whole box first, so blank cells need no drawing.
  p.fillRect(area, colourOf(background));
  p.setPen(impl_->textColour);
  QFontMetrics metrics(p.font(), p.device());
  const int top = impl_->device(y) + metrics.ascent();
  int cell = 0;
  // Each character gets a fixed cell from x: double-byte CP932 characters take two cells,
  // single-byte ones take one. With cellWidth 8, "A", a kanji and "B" start at x, x + 8 and x +
  // 24.
  for (size_t i = 0; i < text.size();) {
    const size_t length = platform::cp932::isDoubleByteAt(text, i) ? 2 : 1;
    const QString glyph = fromCp932(text.substr(i, length));
    // Single-byte blanks are skipped, since the background already shows there.
    if (glyph != QStringLiteral(" "))
      p.drawText(QPoint(impl_->device(x + cell * cellWidth), top), glyph);
    cell += static_cast<int>(length);
    i += length;
  }
  p.restore();
}

void DrawContext::polygon(const Point* points, int32_t count) {
  QPolygon shape;
  // count points are read from points and converted to device pixels; the shape is outlined with
  // the pen and filled with the brush.
  for (int32_t i = 0; i < count; ++i) shape << QPoint(impl_->device(points[i].x), impl_->device(points[i].y));
  impl_->painter.drawPolygon(shape);
}

namespace {
// The classic three-dimensional colours of the system.
const QColor kButtonFace(0xF0, 0xF0, 0xF0), kHighlight(0xFF, 0xFF, 0xFF), kLight(0xE3, 0xE3, 0xE3),
    kShadow(0xA0, 0xA0, 0xA0), kDarkShadow(0x69, 0x69, 0x69);

// Two one-pixel lines along the top and left (first colour) and along the
// bottom and right (second colour) of r.
void edgeLines(QPainter& p, const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
  p.setPen(topLeft);
  // The top-left colour is drawn first, so the bottom-right colour covers the two corners where
  // the lines meet.
  p.drawLine(r.left(), r.bottom(), r.left(), r.top());
  p.drawLine(r.left(), r.top(), r.right(), r.top());
  p.setPen(bottomRight);
  p.drawLine(r.right(), r.top(), r.right(), r.bottom());
  p.drawLine(r.right(), r.bottom(), r.left(), r.bottom());
}
}  // namespace

void DrawContext::buttonFrame(const Rect& rect, bool pushed) {
  QPainter& p = impl_->painter;
  const QRect r = impl_->rect(rect);
  p.save();
  p.fillRect(r, kButtonFace);
  // Pushed: dark outer lines all round with a shadow inside. Raised: a light top-left and a dark
  // bottom-right, doubled.
  if (pushed) {
    edgeLines(p, r, kDarkShadow, kDarkShadow);
    edgeLines(p, r.adjusted(1, 1, -1, -1), kShadow, kButtonFace);
  } else {
    edgeLines(p, r, kHighlight, kDarkShadow);
    edgeLines(p, r.adjusted(1, 1, -1, -1), kLight, kShadow);
  }
  p.restore();
}

void DrawContext::sunkenEdge(const Rect& rect) {
  QPainter& p = impl_->painter;
  const QRect r = impl_->rect(rect);
  p.save();
  // The reverse of a raised frame, so the area looks set into the surface.
  edgeLines(p, r, kShadow, kHighlight);
  edgeLines(p, r.adjusted(1, 1, -1, -1), kDarkShadow, kLight);
  p.restore();
}

void DrawContext::save() { impl_->painter.save(); }
void DrawContext::restore() { impl_->painter.restore(); }

void DrawContext::intersectClip(const Rect* rects, int32_t count) {
  QRegion region;
  for (int32_t i = 0; i < count; ++i) region += impl_->rect(rects[i]);
  // The union of the rectangles is intersected with the current clip.
  impl_->painter.setClipRegion(region, Qt::IntersectClip);
}

void DrawContext::excludeClip(const Rect& rect) {
  QPainter& p = impl_->painter;
  // With no clip set, the whole viewport is the starting area the rectangle is cut out of.
  if (!p.hasClipping()) {
    p.setClipRegion(QRegion(p.viewport()).subtracted(impl_->rect(rect)));
    return;
  }
  p.setClipRegion(p.clipRegion().subtracted(impl_->rect(rect)));
}

void DrawContext::drawImage(const Rect& rect, const Image& image) {
  if (!image.isNull()) impl_->painter.drawImage(impl_->rect(rect), image.data_->image);
}

void DrawContext::setClip(const Rect& rect) { impl_->painter.setClipRect(impl_->rect(rect)); }
// Turns clipping off entirely, including any clip set before a save.
void DrawContext::clearClip() { impl_->painter.setClipping(false); }
int32_t DrawContext::dotsPerInch() const { return impl_->dpi; }

namespace detail {

std::unique_ptr<DrawContext> DrawAccess::onDevice(QPaintDevice* device) {
  std::unique_ptr<DrawContext> dc(new DrawContext);
  // Null when the device cannot be painted on. The context starts with the application's font.
  if (!dc->impl_->painter.begin(device)) return nullptr;
  dc->impl_->dpi = device->logicalDpiX() > 0 ? device->logicalDpiX() : 96;
  dc->impl_->painter.setRenderHint(QPainter::TextAntialiasing);
  dc->impl_->painter.setFont(QApplication::font());
  return dc;
}

QPainter& DrawAccess::painter(DrawContext& dc) { return dc.impl_->painter; }

}  // namespace detail

// --- printing -----------------------------------------------------------------

struct PrintTarget::Impl {
  PageCaps caps;
  std::unique_ptr<QPrinter> printer;
  std::unique_ptr<DrawContext> context;
  PrintOutput output;
  // pageOpen lies between startPage and endPage; started is set once the painter has begun;
  // finished is set by finish or abort; failed records a page that could not begin.
  bool pageOpen = false, started = false, finished = false, failed = false;
};

PrintTarget::PrintTarget() : impl_(std::make_unique<Impl>()) {}

PrintTarget::~PrintTarget() {
  // A target dropped without finish is aborted, so its output is discarded rather than left half
  // made.
  if (!impl_->finished) abort();
}

std::unique_ptr<PrintTarget> PrintTarget::open(const std::string& printer, const std::string& pdfFolder,
                                               const std::string& documentName) {
  // This form passes false for keepOlder to usePdf.
  return openTarget(printer, pdfFolder, documentName, false);
}

std::unique_ptr<PrintTarget> PrintTarget::openTarget(const std::string& printer, const std::string& pdfFolder,
                                                     const std::string& documentName, bool keepOlder) {
  ensureApplication();
  std::unique_ptr<PrintTarget> target(new PrintTarget);
  Impl& d = *target->impl_;
  // Only a queue named so prints: an empty name goes to the PDF target.
  const std::string queue = printQueueFor(printer, false);
  d.printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  d.printer->setDocName(fromCp932(documentName));
  if (!queue.empty()) {
    d.output.useQueue(queue);
    d.printer->setPrinterName(QString::fromStdString(queue));
  } else {
    QString base = fromCp932Name(documentName);
    // Slashes in the document name would name subfolders, so they become underscores in the PDF's
    // name.
    base.replace(QLatin1Char('/'), QLatin1Char('_'));
    // Null when the PDF output cannot be prepared in the folder.
    if (!d.output.usePdf(pdfFolder, base.toStdString(), keepOlder)) return nullptr;
    d.printer->setOutputFormat(QPrinter::PdfFormat);
    d.printer->setOutputFileName(QString::fromStdString(d.output.pdfPath()));
  }
  return target;
}

namespace {

QPageSize pageSizeOf(const PageSetup& setup) {
  auto millimetres = [](double w, double h) { return QPageSize(QSizeF(w, h), QPageSize::Millimeter); };
  switch (setup.paperCode) {
    case 8: return QPageSize(QPageSize::A3);
    case 9: return QPageSize(QPageSize::A4);
    case 12: return QPageSize(QPageSize::B4);  // JIS B4: 257 x 364 mm
    case 45: return QPageSize(QSizeF(10, 11), QPageSize::Inch);
    case 46: return QPageSize(QSizeF(15, 11), QPageSize::Inch);
    case 73: return QPageSize(QPageSize::EnvelopeChou3);
    case 76: return millimetres(420, 297);
    case 77: return millimetres(297, 210);
    case 79: return millimetres(364, 257);
    default:
      // Any other code uses the setup's own size in tenths of a millimetre: 2100 by 2970 gives 210
      // by 297 mm. Without one, A4.
      if (setup.paperWidth > 0 && setup.paperLength > 0)
        return millimetres(setup.paperWidth / 10.0, setup.paperLength / 10.0);
      return QPageSize(QPageSize::A4);
  }
}

// Whether a queue takes raw bytes past its filters.
bool queueTakesRaw(const std::string& queue) {
  cups_dest_t* dests = nullptr;
  // Looks the queue up among all destinations; an unknown queue, or one whose details cannot be
  // fetched, counts as not taking raw bytes.
  int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  cups_dest_t* dest = cupsGetDest(queue.c_str(), nullptr, count, dests);
  bool raw = false;
  if (dest) {
    if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest)) {
      raw = cupsCheckDestSupported(CUPS_HTTP_DEFAULT, dest, info, "document-format", CUPS_FORMAT_RAW) != 0;
      cupsFreeDestInfo(info);
    }
  }
  // The destination list is freed on every path, found or not.
  cupsFreeDests(count, dests);
  return raw;
}

}  // namespace

std::unique_ptr<PrintTarget> PrintTarget::open(const std::string& printer, const std::string& pdfFolder,
                                               const std::string& documentName, const PageSetup& setup) {
  std::unique_ptr<PrintTarget> target = openTarget(printer, pdfFolder, documentName, setup.keepOlderPdf);
  if (!target) return nullptr;
  Impl& d = *target->impl_;
  QPrinter& p = *d.printer;
  if (d.output.isPdf()) {
    // A PDF gets at least 72 dpi and covers the full page with no margins, so drawing starts at
    // the paper's corner.
    p.setResolution(std::max(72, setup.pdfDotsPerInch));
    p.setFullPage(true);
  }
  p.setPageSize(pageSizeOf(setup));
  p.setPageOrientation(setup.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  if (d.output.isPdf()) p.setPageMargins(QMarginsF(0, 0, 0, 0));
  p.setColorMode(setup.colour ? QPrinter::Color : QPrinter::GrayScale);
  p.setCopyCount(std::max(1, setup.copies));
  p.setCollateCopies(setup.collate);
  PageCaps& c = d.caps;
  const int dpi = p.resolution();
  c.dotsPerInchX = c.dotsPerInchY = dpi;
  // Both rectangles are in pixels at the printer's resolution; the offsets are how far the
  // printable area starts from the paper's corner.
  const QRect paint = p.pageLayout().paintRectPixels(dpi);
  const QRect full = p.pageLayout().fullRectPixels(dpi);
  c.offsetX = paint.left() - full.left();
  c.offsetY = paint.top() - full.top();
  c.printableWidth = paint.width();
  c.printableHeight = paint.height();
  c.paperWidth = full.width();
  c.paperHeight = full.height();
  // For a PDF the setup decides pass-through; for a queue, whether it takes raw bytes.
  c.passThrough = d.output.isPdf() ? setup.pdfPassThrough : queueTakesRaw(d.output.queue());
  return target;
}

const PageCaps& PrintTarget::caps() const { return impl_->caps; }

bool PrintTarget::isPdf() const { return impl_->output.isPdf(); }
std::string PrintTarget::pdfPath() const { return impl_->output.pdfPath(); }
std::string PrintTarget::binPath() const { return impl_->output.binPath(); }

bool PrintTarget::startPage() {
  Impl& d = *impl_;
  // Refused while a page is open or once the job is finished.
  if (d.pageOpen || d.finished) return false;
  if (!d.started) {
    d.context.reset(new DrawContext);
    // The first page begins the painter, which starts the job; later pages ask the printer for a
    // new page.
    if (!d.context->impl_->painter.begin(d.printer.get())) {
      d.failed = true;
      setLastError(kErrorWriteFault);
      return false;
    }
    d.context->impl_->dpi = d.printer->resolution();
    d.started = true;
  } else if (!d.printer->newPage()) {
    d.failed = true;
    setLastError(kErrorWriteFault);
    return false;
  }
  d.pageOpen = true;
  return true;
}

// Valid only after a startPage that succeeded.
DrawContext& PrintTarget::context() { return *impl_->context; }

bool PrintTarget::endPage() {
  if (!impl_->pageOpen) return false;
  // Only bookkeeping: the page itself is emitted on the next newPage or when the painter ends.
  impl_->pageOpen = false;
  return true;
}

bool PrintTarget::passThrough(const std::string& bytes) {
  Impl& d = *impl_;
  // Bytes are refused once the job is finished; otherwise PrintOutput takes them.
  if (d.finished) return false;
  return d.output.passThrough(bytes);
}

bool PrintTarget::finish() {
  Impl& d = *impl_;
  if (d.finished) return false;
  d.finished = true;
  // Ending the painter completes the printed or PDF document before pass-through bytes are sent.
  if (d.started) d.context->impl_->painter.end();
  bool ok = !d.failed;
  // The bytes are sent even after an earlier failure, since the send is evaluated before ok.
  ok = d.output.sendPassThrough() && ok;
  if (isPdf() && !d.started) {
    // A job without pages still leaves a (one blank page) document, so the
    // caller finds the file it was told of.
    QPainter painter;
    ok = painter.begin(d.printer.get()) && ok;
    painter.end();
  }
  // Any failure on the way sets kErrorWriteFault.
  if (!ok) setLastError(kErrorWriteFault);
  return ok;
}

bool PrintTarget::abort() {
  Impl& d = *impl_;
  if (d.finished) return false;
  d.finished = true;
  if (d.started) {
    // The printer is aborted before the painter ends, so ending the painter does not complete the
    // job.
    d.printer->abort();
    d.context->impl_->painter.end();
  }
  // Whatever the output had made is thrown away; a second abort, or an abort after finish, returns
  // false.
  d.output.discard();
  return true;
}

std::vector<std::string> fontFamilies() {
  ensureApplication();
  std::vector<std::string> out;
  for (const QString& family : QFontDatabase::families()) {
    const std::string name = toCp932(family);
    // Families whose names come back empty from toCp932 are dropped.
    if (!name.empty()) out.push_back(name);
  }
  // Sorted, with duplicate names removed.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace platform::ui
