// The drawing layer: a page device's resolution, printable area and margins,
// lengths in 0.01 mm, a grid of form-unit stops for text cells and ruled
// lines, boxes, text, plot markers, pictures and a chart of up to eight data
// series. Coordinates are the device's dots from the printable area's corner.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/core/report.h"
#include "zemta/scan.h"
#include "lib/views/print/print_internal.h"
#include "zemta/winhelp.h"

// Implements a print drawing layer behind DCHandle. DCCreate builds a ZemtaDC from a target device
// and a reference device whose page capabilities supply the resolution and the printable offset
// and size, and it turns margins in 0.01 mm into an origin and a limit. The setters only store
// colours, line style, font and text format; every drawing call goes through ready, which puts
// them on the target's draw context, so each drawing sees the latest settings. Stop lists from
// DCSetHFU and DCSetVFU define the form grid that DCDrawTextFU and DCDrawLineFU address by index.
// DCDrawProfile builds a ProfileChart and, for bars and lines, a ProfilePlot whose axis maximum
// comes from DCMakeScale, then draws the backdrop, axes, series and legend in that order.
static_assert(offsetof(DCProfileData, background) == 260 && offsetof(DCProfileData, pointCount) == 296 &&
                  offsetof(DCProfileData, xCaption) == 1324 && offsetof(DCProfileData, values) == 1392,
              "the chart record's layout");

// The state behind a DCHandle: the devices, the page geometry in dots and the current drawing
// settings.
struct ZemtaDC {
  zemta::print::Device* target = nullptr;
  // The reference supplies the page capabilities; DCCreate makes it the target when none is given.
  zemta::print::Device* reference = nullptr;
  // offsetX/Y is the printable area's corner from the page corner in dots; printableRight and
  // printableBottom add the printable size to it.
  int32_t dpiX = 96, dpiY = 96, offsetX = 0, offsetY = 0, printableRight = 0, printableBottom = 0;
  // origin and limit bound the page inside the margins, in dots from the printable corner;
  // DCGetPageSize returns their difference.
  int32_t originX = 0, originY = 0, limitX = 0, limitY = 0;
  int32_t horzRes = 0, vertRes = 0;
  // shadow fills the offset copy behind a shadowed box and the chart's back wall; light fills the
  // chart's floor and left wall.
  uint32_t textColour = 0, background = 0xFFFFFF, shadow = 0x808080, light = 0xC0C0C0;
  int32_t lineStyle = 0, lineWidth = 1;
  uint32_t lineColour = 0;
  // A font height of 0 means a sixth of an inch (dpiY / 6) when drawn; the signs of height and
  // width are dropped.
  int32_t fontHeight = 0, fontWidth = 0, fontWeight = 500, italic = 0, underline = 0;
  std::string face = "ＭＳ 明朝";
  // ORed into each text call's own format before both are cut to their low six bits.
  uint32_t textFormat = 0;
  // Dot positions of the form grid's column and row lines, in the order given; cell n spans stops
  // n to n+1.
  std::vector<int32_t> hStops, vStops;

  platform::ui::DrawContext* context() const { return target ? target->context() : nullptr; }
  // Puts the layer's pen, brush, font and text colour on the surface.
  platform::ui::DrawContext* ready() const {
    // Each drawing call runs this first, so settings changed since the last call take effect. Null
    // when the target has no draw context, and callers then draw nothing.
    platform::ui::DrawContext* dc = context();
    if (!dc) return nullptr;
    dc->setUnits(platform::ui::DrawUnits::Device);
    dc->setPenStyle(lineColour, lineWidth, lineStyle);
    dc->setBrush(background);
    dc->setTextColour(textColour);
    const int32_t height = fontHeight != 0 ? std::abs(fontHeight) : std::max(1, dpiY / 6);
    dc->setFontCell(face, height, std::abs(fontWidth), fontWeight, italic != 0, underline != 0);
    return dc;
  }
};

namespace {

using platform::ui::Rect;

Rect rectOf(const DCRect& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

// Scales each of the three colour bytes by num/den: 0xFF8000 by 2/5 gives 0x663300.
uint32_t scaleColour(uint32_t c, int num, int den) {
  auto part = [&](int shift) { return static_cast<uint32_t>(((c >> shift) & 0xFF) * num / den) << shift; };
  return part(0) | part(8) | part(16);
}

// A count of zero or below, or a null list, leaves no stops.
void setStops(std::vector<int32_t>& stops, int32_t count, const int32_t* values) {
  stops.clear();
  if (count <= 0 || !values) return;
  stops.assign(values, values + count);
}

// Flag 0x1 outlines the rectangle with the current pen and brush, and with 0x10000 it first fills
// a copy in the shadow colour shifted down and right by a tenth of the shorter side (10 dots for a
// 200 by 100 box). Flag 0x2 alone fills the rectangle with the background and draws no outline;
// with neither flag nothing is drawn.
void drawBox(ZemtaDC& d, const DCRect& r, uint32_t flags) {
  platform::ui::DrawContext* dc = d.ready();
  if (!dc) return;
  if (flags & 0x1) {
    if (flags & 0x10000) {
      const int32_t shift = std::min(std::abs(r.right - r.left), std::abs(r.bottom - r.top)) / 10;
      dc->fillRect(Rect{r.left + shift, r.top + shift, r.right + shift, r.bottom + shift}, d.shadow);
    }
    dc->rectangle(rectOf(r));
  } else if (flags & 0x2) {
    dc->fillRect(rectOf(r), d.background);
  }
}

void drawTextIn(ZemtaDC& d, const std::string& text, const DCRect& r, uint32_t format) {
  platform::ui::DrawContext* dc = d.ready();
  // Empty text draws nothing.
  if (!dc || text.empty()) return;
  dc->drawText(rectOf(r), text, (format | d.textFormat) & 0x3F);
}

void drawText(ZemtaDC& d, const char* text, const DCRect& rect, uint32_t format, uint32_t boxFlags,
              uint32_t second) {
  drawBox(d, rect, boxFlags);
  if (!text) return;
  // At most 4096 bytes of the text are taken.
  std::string copy(text, strnlen(text, 4096));
  DCRect r = rect;
  // A framed box insets the text by a sixtieth of an inch on each side, 10 dots at 600 dpi.
  if (boxFlags & 0x1) {
    r.left += d.dpiX / 60;
    r.right -= d.dpiX / 60;
    r.top += d.dpiY / 60;
    r.bottom -= d.dpiY / 60;
  }
  const size_t feed = copy.find('\n');
  // With a second format and a line feed, the text before the feed (a trailing CR dropped) goes in
  // the top half with format, and everything after it goes in the bottom half with second.
  if (second && feed != std::string::npos) {
    const int32_t middle = r.top + (r.bottom - r.top) / 2;
    std::string upper = copy.substr(0, feed);
    if (!upper.empty() && upper.back() == '\r') upper.pop_back();
    drawTextIn(d, upper, DCRect{r.left, r.top, r.right, middle}, format);
    drawTextIn(d, copy.substr(feed + 1), DCRect{r.left, middle, r.right, r.bottom}, second);
  } else {
    drawTextIn(d, copy, r, format);
  }
}

// Type 0 draws a diamond reaching c from the centre. Type 1 draws a square whose corners lie c
// away (half-side c/√2, so 7 for c 10). Type 2 draws an equilateral triangle inscribed in the
// circle of radius c, and type 3 an X along that square's diagonals. Other types draw nothing.
void symbol(platform::ui::DrawContext& dc, int32_t x, int32_t y, int32_t c, int32_t type) {
  const int32_t h = static_cast<int32_t>(std::lround(c / std::sqrt(2.0)));
  switch (type) {
    case 0: dc.polygon({{x, y - c}, {x + c, y}, {x, y + c}, {x - c, y}}); break;
    case 1: dc.polygon({{x - h, y - h}, {x + h, y - h}, {x + h, y + h}, {x - h, y + h}}); break;
    case 2: {
      const int32_t w = static_cast<int32_t>(std::lround(c * std::sqrt(3.0) / 2));
      dc.polygon({{x, y - c}, {x + w, y + c / 2}, {x - w, y + c / 2}});
      break;
    }
    case 3:
      dc.line(x - h, y - h, x + h, y + h);
      dc.line(x - h, y + h, x + h, y - h);
      break;
    default: break;
  }
}

// Rounds v to a whole number, passes it through StrCnvf mode 18 in a field whose width is clamped
// to 2..40, and strips leading spaces. When that fails or yields nothing, the result is width
// minus 1 asterisks, 11 for width 12.
std::string numberLabel(double v, int32_t width) {
  char raw[64];
  std::snprintf(raw, sizeof raw, "%ld", static_cast<long>(std::lround(v)));
  char field[64];
  std::memset(field, 0, sizeof field);
  std::snprintf(field, sizeof field, "%s", raw);
  const int32_t size = std::clamp(width, 2, 40);
  if (StrCnvf(18, size, field) != 0 || field[0] == 0) return std::string(static_cast<size_t>(size - 1), '*');
  std::string text(field);
  const size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? text : text.substr(start);
}

}  // namespace

// ---- exports -----------------------------------------------------------------

using zemta::print::deviceOf;

ZEMTA_API DCHandle DCCreate(HDC target, HDC reference, const int32_t* margins) {
  // With a reference device but a missing or zero resolution, 96 dpi is used; without any device,
  // the printable size stays 0.
  auto* d = new (std::nothrow) ZemtaDC;
  if (!d) {
    ZEMTA_REPORT(ZEMTA_ERR_NO_MEMORY);
    return nullptr;
  }
  d->target = deviceOf(target);
  d->reference = reference ? deviceOf(reference) : d->target;
  if (d->reference) {
    const platform::ui::PageCaps& c = d->reference->caps;
    d->dpiX = c.dotsPerInchX > 0 ? c.dotsPerInchX : 96;
    d->dpiY = c.dotsPerInchY > 0 ? c.dotsPerInchY : 96;
    d->offsetX = c.offsetX;
    d->offsetY = c.offsetY;
    d->horzRes = c.printableWidth;
    d->vertRes = c.printableHeight;
  }
  d->printableRight = d->offsetX + d->horzRes;
  d->printableBottom = d->offsetY + d->vertRes;
  d->limitX = d->horzRes;
  d->limitY = d->vertRes;
  // Margins are left, top, right and bottom in 0.01 mm from the page edge. Each becomes dots less
  // the unprintable offset, never below 0: a 20 mm left margin at 600 dpi with an offset of 100
  // gives 2000*600/2540 = 472, less 100, so the origin is 372.
  if (margins) {
    d->originX = std::max(0, margins[0] * d->dpiX / 2540 - d->offsetX);
    d->originY = std::max(0, margins[1] * d->dpiY / 2540 - d->offsetY);
    d->limitX = d->horzRes - std::max(0, margins[2] * d->dpiX / 2540 - d->offsetX);
    d->limitY = d->vertRes - std::max(0, margins[3] * d->dpiY / 2540 - d->offsetY);
  }
  return d;
}

// The default destructor frees only the layer; the devices it points to are left alone.
ZEMTA_API void DCDelete(DCHandle dc) { delete dc; }

ZEMTA_API void DCGetDPI(DCHandle dc, int32_t* xy) {
  if (dc && xy) xy[0] = dc->dpiX, xy[1] = dc->dpiY;
}
ZEMTA_API void DCGetOrigin(DCHandle dc, int32_t* xy) {
  if (dc && xy) xy[0] = dc->originX, xy[1] = dc->originY;
}
ZEMTA_API void DCGetPageSize(DCHandle dc, int32_t* wh) {
  if (dc && wh) wh[0] = dc->limitX - dc->originX, wh[1] = dc->limitY - dc->originY;
}

// Converts a point in 0.01 mm from the page corner to dots from the printable corner, computing in
// 64 bits. Returns 1 when the point lies inside the printable area. (2540, 2540) at 300 dpi with
// offset (50,50) gives (250,250).
ZEMTA_API int32_t DCMMtoP(DCHandle dc, int32_t* point) {
  if (!dc || !point) return 0;
  point[0] = static_cast<int32_t>(int64_t{point[0]} * dc->dpiX / 2540) - dc->offsetX;
  point[1] = static_cast<int32_t>(int64_t{point[1]} * dc->dpiY / 2540) - dc->offsetY;
  return point[0] >= 0 && point[0] < dc->horzRes && point[1] >= 0 && point[1] < dc->vertRes ? 1 : 0;
}

// The same scale without the offset, for lengths.
ZEMTA_API void DCMMtoS(DCHandle dc, int32_t* size) {
  if (!dc || !size) return;
  size[0] = static_cast<int32_t>(int64_t{size[0]} * dc->dpiX / 2540);
  size[1] = static_cast<int32_t>(int64_t{size[1]} * dc->dpiY / 2540);
}

// The variadic arguments must be count int32_t values; they are gathered and stored as
// DCSetHFUList would store them.
ZEMTA_API void DCSetHFU(DCHandle dc, int32_t count, ...) {
  if (!dc) return;
  std::vector<int32_t> v;
  va_list args;
  va_start(args, count);
  for (int32_t i = 0; i < count; ++i) v.push_back(va_arg(args, int32_t));
  va_end(args);
  setStops(dc->hStops, count, v.data());
}
ZEMTA_API void DCSetVFU(DCHandle dc, int32_t count, ...) {
  if (!dc) return;
  std::vector<int32_t> v;
  va_list args;
  va_start(args, count);
  for (int32_t i = 0; i < count; ++i) v.push_back(va_arg(args, int32_t));
  va_end(args);
  setStops(dc->vStops, count, v.data());
}
ZEMTA_API void DCSetHFUList(DCHandle dc, int32_t count, const int32_t* stops) {
  if (dc) setStops(dc->hStops, count, stops);
}
ZEMTA_API void DCSetVFUList(DCHandle dc, int32_t count, const int32_t* stops) {
  if (dc) setStops(dc->vStops, count, stops);
}

ZEMTA_API void DCSetTextColor(DCHandle dc, uint32_t colour) {
  if (dc) dc->textColour = colour;
}
ZEMTA_API void DCSetBkColor(DCHandle dc, uint32_t colour) {
  if (dc) dc->background = colour;
}
ZEMTA_API void DCSetShadowColor(DCHandle dc, uint32_t colour) {
  if (dc) dc->shadow = colour;
}
ZEMTA_API void DCSetLineStyle(DCHandle dc, int32_t style, int32_t width, uint32_t colour) {
  if (!dc) return;
  dc->lineStyle = style;
  dc->lineWidth = width;
  dc->lineColour = colour;
}

// A null face keeps the current one. Returns 1 when any setting changed and 0 when all of them
// match the stored ones.
ZEMTA_API int32_t DCSetFont(DCHandle dc, int32_t height, int32_t width, int32_t weight, int32_t italic,
                            int32_t underline, const char* face) {
  if (!dc) return 0;
  const std::string name = face ? face : dc->face;
  if (height == dc->fontHeight && width == dc->fontWidth && weight == dc->fontWeight && italic == dc->italic &&
      underline == dc->underline && name == dc->face)
    return 0;
  dc->fontHeight = height;
  dc->fontWidth = width;
  dc->fontWeight = weight;
  dc->italic = italic;
  dc->underline = underline;
  dc->face = name;
  return 1;
}

ZEMTA_API void DCSetTextFormat(DCHandle dc, uint32_t format) {
  if (dc) dc->textFormat = format;
}

ZEMTA_API void DCDrawBox(DCHandle dc, const DCRect* rect, uint32_t flags) {
  if (dc && rect) drawBox(*dc, *rect, flags);
}

ZEMTA_API void DCDrawText(DCHandle dc, const char* text, const DCRect* rect, uint32_t format, uint32_t boxFlags,
                          uint32_t secondFormat) {
  if (dc && rect) drawText(*dc, text, *rect, format, boxFlags, secondFormat);
}

// cell is a column and row index into the stops and needs a stop on each side, so cell (2,0) needs
// at least four horizontal and two vertical stops. Without cell, the whole grid from the first to
// the last stop is used. Returns 0 when the cell falls outside the grid and 1 once drawn.
ZEMTA_API int32_t DCDrawTextFU(DCHandle dc, const char* text, const int32_t* cell, uint32_t format,
                               uint32_t boxFlags, uint32_t secondFormat) {
  if (!dc) return 0;
  const auto& h = dc->hStops;
  const auto& v = dc->vStops;
  DCRect r;
  if (cell) {
    const int32_t c = cell[0], row = cell[1];
    if (c < 0 || row < 0 || c + 1 >= static_cast<int32_t>(h.size()) || row + 1 >= static_cast<int32_t>(v.size()))
      return 0;
    r = DCRect{h[c], v[row], h[c + 1], v[row + 1]};
  } else {
    if (h.size() < 2 || v.size() < 2) return 0;
    r = DCRect{h.front(), v.front(), h.back(), v.back()};
  }
  drawText(*dc, text, r, format, boxFlags, secondFormat);
  return 1;
}

// range is the first column, first row, last column and last row as stop indices; null means the
// whole grid. At least one cell each way is needed. Flags 0x1, 0x2, 0x4 and 0x8 draw the left,
// top, right and bottom edges, 0x10 the inner column lines and 0x20 the inner row lines.
ZEMTA_API void DCDrawLineFU(DCHandle dc, const int32_t* range, uint32_t flags) {
  if (!dc) return;
  const auto& h = dc->hStops;
  const auto& v = dc->vStops;
  int32_t c0, r0, c1, r1;
  if (range) {
    c0 = range[0], r0 = range[1], c1 = range[2], r1 = range[3];
  } else {
    c0 = 0, r0 = 0, c1 = static_cast<int32_t>(h.size()) - 1, r1 = static_cast<int32_t>(v.size()) - 1;
  }
  if (c0 < 0 || r0 < 0 || c0 >= c1 || r0 >= r1 || c1 >= static_cast<int32_t>(h.size()) ||
      r1 >= static_cast<int32_t>(v.size()))
    return;
  platform::ui::DrawContext* p = dc->ready();
  if (!p) return;
  const int32_t x0 = h[c0], x1 = h[c1], y0 = v[r0], y1 = v[r1];
  if (flags & 0x1) p->line(x0, y0, x0, y1 + 1);
  if (flags & 0x2) p->line(x0, y0, x1 + 1, y0);
  if (flags & 0x4) p->line(x1, y0, x1, y1 + 1);
  if (flags & 0x8) p->line(x0, y1, x1 + 1, y1);
  if (flags & 0x10)
    for (int32_t c = c0 + 1; c < c1; ++c) p->line(h[c], y0, h[c], y1 + 1);
  if (flags & 0x20)
    for (int32_t r = r0 + 1; r < r1; ++r) p->line(x0, v[r], x1 + 1, v[r]);
}

// Turns *value into an axis maximum made of a whole count of round steps, at least six of them,
// keeping its sign, and stores the count in *steps. Zero or a non-finite value gives 1 and 1. For
// 37, step 10 gives 4 steps, too few, and step 5 gives 8, so the result is 40 in 8 steps.
ZEMTA_API void DCMakeScale(double* value, int32_t* steps) {
  if (!value) return;
  const double v = *value;
  if (v == 0 || !std::isfinite(v)) {
    *value = 1;
    if (steps) *steps = 1;
    return;
  }
  const double magnitude = std::fabs(v);
  double step = std::pow(10.0, std::floor(std::log10(magnitude)));
  auto count = [&](double s) { return static_cast<int32_t>(std::ceil(magnitude / s - 1e-9)); };
  int32_t n = count(step);
  // The steps run 1, 0.5, 0.2, 0.1, 0.05, ... times the power of ten.
  for (int shrink = 0; n < 6; ++shrink) {
    step *= (shrink % 3 == 1) ? 0.4 : 0.5;
    // A step that shrank to zero would divide by zero in count, so it falls back to 1.
    if (step <= 0) {
      step = 1;
      break;
    }
    n = count(step);
  }
  // Ten to a negative power is not exact in binary: 0.049999... is 0.05.
  const double exact = std::pow(10.0, std::floor(std::log10(step)) - 1);
  // Rounds the step to two significant figures, then the count is taken again from the rounded
  // step.
  step = std::round(step / exact) * exact;
  n = count(step);
  *value = (v < 0 ? -1 : 1) * n * step;
  if (steps) *steps = n;
}

// The marker is filled with the line colour; size is the reach c that symbol uses.
ZEMTA_API void DCDrawSymbol(DCHandle dc, int32_t x, int32_t y, int32_t size, int32_t type) {
  if (!dc) return;
  if (platform::ui::DrawContext* p = dc->ready()) {
    p->setBrush(dc->lineColour);
    symbol(*p, x, y, size, type);
  }
}

namespace {

// A profile chart being drawn: the series and points to draw (clamped to the
// 8 series and 32 points the data holds) and the text height everything is
// measured in.
struct ProfileChart {
  ZemtaDC& dc;
  platform::ui::DrawContext& p;
  const DCProfileData& data;
  // Clamped to 1..8 by DCDrawProfile, so a record with no series still draws one.
  int32_t series;
  // Clamped to 0..32 by DCDrawProfile.
  int32_t points;
  // The font height, or a sixth of an inch when it is 0; all chart spacings are multiples or
  // fractions of it.
  int32_t textHeight;

  // A box of the series' names and colours whose bottom right corner is
  // at (right, bottom): coloured boxes, or the line and its symbol.
  void legend(int32_t right, int32_t bottom, bool boxes, bool reverse) {
    // With textHeight 30, the swatch is 20, a row is 37 and the box is 240 wide; three series make
    // it 126 high, set in by 15 from the given corner.
    const int32_t boxSide = textHeight * 2 / 3;
    const int32_t rowH = textHeight + textHeight / 4;
    const int32_t width = textHeight * 8, height = rowH * series + textHeight / 2;
    const DCRect box{right - width - textHeight / 2, bottom - height - textHeight / 2, right - textHeight / 2,
                     bottom - textHeight / 2};
    p.setBrush(0xFFFFFF);
    p.setPen(0);
    p.rectangle(rectOf(box));
    for (int32_t i = 0; i < series; ++i) {
      // reverse lists the series from last to first; the pie and the line charts ask for it.
      const int32_t s = reverse ? series - 1 - i : i;
      const int32_t y = box.top + textHeight / 4 + i * rowH;
      const uint32_t colour = data.seriesColours[s];
      p.setBrush(colour);
      p.setPen(colour);
      if (boxes) {
        p.rectangle(Rect{box.left + textHeight / 4, y + rowH / 4, box.left + textHeight / 4 + boxSide,
                         y + rowH / 4 + boxSide});
      } else {
        p.line(box.left + textHeight / 4, y + rowH / 2, box.left + textHeight * 5 / 4, y + rowH / 2);
        // The marker type is the series index, so series 4 to 7 show the line without a marker.
        symbol(p, box.left + textHeight * 3 / 4, y + rowH / 2, textHeight / 3, s);
      }
      p.setTextColour(dc.textColour);
      p.drawText(Rect{box.left + textHeight * 3 / 2, y, box.right, y + rowH},
                 std::string(data.seriesNames[s], strnlen(data.seriesNames[s], 32)), 0x24);
    }
  }

  // One slice a series (its points summed), the last pulled out towards the
  // middle of the first.
  void pie(const DCRect& rect) {
    // A slice's share is its series sum over the total, with negative spans accumulated from angle
    // 0. A total of 0 or less draws nothing, not even the legend.
    std::vector<double> sums(series, 0.0);
    double total = 0;
    for (int32_t s = 0; s < series; ++s) {
      for (int32_t i = 0; i < points; ++i) sums[s] += data.values[s][i];
      total += sums[s];
    }
    if (total <= 0) return;
    const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
    // The radius leaves an eighth of the half side spare for the pulled-out slice: a 400 by 300
    // area gives 150*7/8 = 131.
    const int32_t radius = std::min(w, h) / 2 * 7 / 8;
    const int32_t cx = rect.left + w / 2, cy = rect.top + h / 2;
    double start = 0;
    // Half of the first slice's span, the angle of its middle.
    const double firstHalf = -360.0 * sums[0] / total / 2;
    for (int32_t s = 0; s < series; ++s) {
      const double span = -360.0 * sums[s] / total;
      if (sums[s] != 0) {
        int32_t x = cx, y = cy;
        if (s == series - 1) {
          // The last slice moves 70% of the spare margin along that angle, (150-131)*0.7 = 13.3
          // dots in the example above.
          const double pull = (std::min(w, h) / 2 - radius) * 0.7;
          const double angle = firstHalf * M_PI / 180.0;
          x += static_cast<int32_t>(std::lround(std::cos(angle) * pull));
          y -= static_cast<int32_t>(std::lround(std::sin(angle) * pull));
        }
        p.setBrush(data.seriesColours[s]);
        p.setPen(0);
        p.pie(Rect{x - radius, y - radius, x + radius, y + radius}, start, span);
      }
      start += span;
    }
    legend(rect.right, rect.bottom, true, true);
  }

  // The largest value (of a point's sums when stacked).
  double largestValue(bool stacked) const {
    // Starts at 0, so all-negative data gives 0.
    double largest = 0;
    for (int32_t i = 0; i < points; ++i) {
      double sum = 0;
      for (int32_t s = 0; s < series; ++s) {
        if (stacked)
          sum += data.values[s][i];
        else
          largest = std::max(largest, data.values[s][i]);
      }
      if (stacked) largest = std::max(largest, sum);
    }
    return largest;
  }
};

// Where a bar or line chart goes: the plot area, a point's width, the depth
// offset (0 when flat) and the value axis (maximum at top, in steps).
struct ProfilePlot {
  // The plot area inside the rectangle: four text heights on the left for the value labels, three
  // on the right, and two at the top and bottom.
  DCRect area;
  // slots is the point count, at least 1; in depth, dx and dy are the offset of the back plane.
  int32_t slots, pointWidth, dx = 0, dy = 0;
  int32_t top, bottom, height;
  double maximum;
  int32_t steps;

  // In depth, a point narrows so that all the slots plus two fifths of a point fit the area,
  // leaving room for dx (two fifths of a point) and dy (a third). 1000 dots and 10 points give
  // 5000/52 = 96, dx 38 and dy 32.
  ProfilePlot(const DCRect& rect, int32_t textHeight, int32_t points, bool depth, double maximumIn, int32_t stepsIn)
      : area{rect.left + textHeight * 4, rect.top + textHeight * 2, rect.right - textHeight * 3,
             rect.bottom - textHeight * 2},
        slots(std::max(1, points)),
        pointWidth((area.right - area.left) / slots),
        maximum(maximumIn),
        steps(stepsIn) {
    if (depth) {
      pointWidth = (area.right - area.left) * 5 / (slots * 5 + 2);
      dx = pointWidth * 2 / 5;
      dy = pointWidth / 3;
    }
    bottom = area.bottom;
    // The top drops by dy, so the raised back wall stays inside the area.
    top = area.top + dy;
    height = std::max(1, bottom - top);
  }
  // Maps 0 to bottom and maximum to top; DCMakeScale never yields a maximum of 0.
  int32_t yOf(double value) const { return bottom - static_cast<int32_t>(std::lround(value / maximum * height)); }
  // The end of the last slot, which can fall short of area.right by the remainder of the division.
  int32_t right() const { return area.left + pointWidth * slots; }
};

// The plot's back wall and floor (or its flat background).
void drawProfileBackdrop(ProfileChart& c, const ProfilePlot& plot, bool depth) {
  // In depth, the back wall is raised by dx and dy in the shadow colour, then the floor and left
  // wall are drawn in light; flat, the plot area is filled with the chart's background.
  const int32_t left = plot.area.left, right = plot.right(), top = plot.top, bottom = plot.bottom;
  const int32_t dx = plot.dx, dy = plot.dy;
  if (depth) {
    c.p.setPen(0x808080);
    c.p.setBrush(c.dc.shadow);
    c.p.polygon({{left + dx, top - dy}, {right + dx, top - dy}, {right + dx, bottom - dy}, {left + dx, bottom - dy}});
    c.p.setBrush(c.dc.light);
    c.p.polygon({{left, bottom}, {right, bottom}, {right + dx, bottom - dy}, {left + dx, bottom - dy}});
    c.p.polygon({{left, top}, {left + dx, top - dy}, {left + dx, bottom - dy}, {left, bottom}});
  } else {
    c.p.fillRect(Rect{left, top, right, bottom}, c.data.background);
  }
}

// Grid lines and their labels, the captions, the axes and the points' labels.
void drawProfileAxes(ProfileChart& c, const ProfilePlot& plot, const DCRect& rect) {
  platform::ui::DrawContext& p = c.p;
  const int32_t textHeight = c.textHeight, left = plot.area.left, bottom = plot.bottom;
  p.setPenStyle(0x808080, 1, 2);
  p.setTextColour(c.dc.textColour);
  // One grid line and one value label per step from 0 to maximum; the grid lines lie on the back
  // wall, shifted by dx and dy.
  for (int32_t i = 0; i <= plot.steps; ++i) {
    const double value = plot.maximum * i / plot.steps;
    const int32_t y = plot.yOf(value);
    p.line(left + plot.dx, y - plot.dy, plot.right() + plot.dx, y - plot.dy);
    p.drawText(Rect{rect.left, y - textHeight / 2, left - textHeight / 4, y + textHeight / 2},
               numberLabel(value, 12), 0x22);
  }
  p.drawText(Rect{rect.left, rect.top + textHeight / 4, rect.right, rect.top + textHeight * 3 / 2},
             std::string(c.data.yCaption, strnlen(c.data.yCaption, 32)), 0x20);
  p.drawText(Rect{plot.right() + plot.dx, bottom - textHeight / 2, rect.right, bottom + textHeight},
             std::string(c.data.xCaption, strnlen(c.data.xCaption, 32)), 0x20);
  // The axes take the first series' colour through ZemtaChangeContrast.
  const uint32_t axis = ZemtaChangeContrast(c.data.seriesColours[0], 100);
  p.setPen(axis);
  p.line(left, plot.top, left, bottom);
  p.line(left, bottom, plot.right(), bottom);
  for (int32_t i = 0; i < c.points; ++i) {
    const int32_t x = left + i * plot.pointWidth;
    p.setPen(axis);
    // Each point's tick stands at its slot's right edge, and its label fills the slot below the
    // axis.
    p.line(x + plot.pointWidth, bottom, x + plot.pointWidth, bottom + textHeight / 4);
    p.drawText(Rect{x, bottom + textHeight / 4, x + plot.pointWidth, bottom + textHeight * 3 / 2},
               std::string(c.data.pointLabels[i], strnlen(c.data.pointLabels[i], 32)), 0x21);
  }
}

// The series as stacked bars (with sides and a top when in depth) or as
// lines (bands in depth, lines with symbols when flat).
void drawProfileSeries(ProfileChart& c, const ProfilePlot& plot, bool bars, bool depth) {
  platform::ui::DrawContext& p = c.p;
  const int32_t pointWidth = plot.pointWidth, dx = plot.dx, dy = plot.dy;
  // Each point's running total, so every bar series stands on the ones before it; lines plot the
  // raw values.
  std::vector<double> stacked(static_cast<size_t>(c.points), 0.0);
  for (int32_t s = 0; s < c.series; ++s) {
    const uint32_t colour = c.data.seriesColours[s];
    const uint32_t side = scaleColour(colour, 2, 5);
    // Only the last series' bars get a top face, coloured from that series at 70%.
    const uint32_t topFace = scaleColour(c.data.seriesColours[c.series - 1], 7, 10);
    for (int32_t i = 0; i < c.points; ++i) {
      const double value = c.data.values[s][i];
      const int32_t x = plot.area.left + i * pointWidth;
      if (bars) {
        // A bar is two fifths of the slot wide, starting 15/50 in when flat, which centres it, or
        // 1/50 in depth, which leaves room for its side.
        const int32_t barLeft = x + pointWidth * (depth ? 1 : 15) / 50, barRight = barLeft + pointWidth * 2 / 5;
        const int32_t y0 = plot.yOf(stacked[i]), y1 = plot.yOf(stacked[i] + value);
        stacked[i] += value;
        p.setPen(colour);
        p.setBrush(colour);
        p.rectangle(Rect{barLeft, y1, barRight, y0});
        if (depth) {
          p.setBrush(side);
          p.polygon({{barRight, y1}, {barRight + dx, y1 - dy}, {barRight + dx, y0 - dy}, {barRight, y0}});
          if (s == c.series - 1) {
            p.setBrush(topFace);
            p.polygon({{barLeft, y1}, {barLeft + dx, y1 - dy}, {barRight + dx, y1 - dy}, {barRight, y1}});
          }
        }
      } else if (i > 0) {
        const int32_t xPrev = x - pointWidth + pointWidth / 2, xNow = x + pointWidth / 2;
        const int32_t yPrev = plot.yOf(c.data.values[s][i - 1]), yNow = plot.yOf(value);
        if (depth) {
          p.setPen(colour);
          p.setBrush(side);
          p.polygon({{xPrev, yPrev}, {xNow, yNow}, {xNow + dx, yNow - dy}, {xPrev + dx, yPrev - dy}});
        } else {
          p.setPenStyle(colour, c.dc.lineWidth, c.dc.lineStyle);
          p.line(xPrev, yPrev, xNow, yNow);
        }
      }
      // Flat lines add a marker at each point, typed by the series index.
      if (!bars && !depth) {
        p.setPen(colour);
        p.setBrush(colour);
        symbol(p, x + pointWidth / 2, plot.yOf(value), c.textHeight / 3, s);
      }
    }
  }
}

}  // namespace

// Type 1 stacked bars, 3 a pie, any other lines; flag 0x10000 draws in depth.
ZEMTA_API void DCDrawProfile(DCHandle dc, uint32_t typeFlags, const DCRect* rect, const DCProfileData* data) {
  if (!dc || !rect || !data) return;
  platform::ui::DrawContext* p = dc->ready();
  if (!p) return;
  const int32_t type = static_cast<int32_t>(typeFlags & 0xFFFF);
  const bool depth = (typeFlags & 0x10000) != 0;
  // The rectangle is framed before any chart, the pie included.
  drawBox(*dc, *rect, 0x1);
  ProfileChart chart{*dc, *p, *data, std::clamp(data->seriesCount, 1, 8), std::clamp(data->pointCount, 0, 32),
                     dc->fontHeight != 0 ? std::abs(dc->fontHeight) : std::max(1, dc->dpiY / 6)};
  if (type == 3) {
    chart.pie(*rect);
    return;
  }
  // The axis: the largest value made a nice maximum.
  const double largest = chart.largestValue(type == 1);
  // The largest value is rounded up to a whole number before scaling: 37.2 becomes 38, then 40 in
  // 8 steps.
  double maximum = largest < 0 ? std::floor(largest) : std::ceil(largest);
  int32_t steps = 1;
  DCMakeScale(&maximum, &steps);
  const ProfilePlot plot(*rect, chart.textHeight, chart.points, depth, maximum, std::max(1, steps));
  drawProfileBackdrop(chart, plot, depth);
  drawProfileAxes(chart, plot, *rect);
  drawProfileSeries(chart, plot, type == 1, depth);
  // The legend sits at the plot's bottom-right corner: swatches for bars or depth, line and marker
  // for flat lines, listed in reverse except for bars.
  chart.legend(plot.right(), plot.bottom, type == 1 || depth, type != 1);
}

// Draws in device units through the raw context, so the layer's pen, brush and font are not
// applied. A missing or empty rectangle keeps the image's own size at that corner, and a file that
// fails to load draws nothing.
ZEMTA_API void DCDrawImageFile(DCHandle dc, const char* path, const DCRect* rect, int32_t alpha) {
  if (!dc || !path) return;
  platform::ui::DrawContext* p = dc->context();
  if (!p) return;
  platform::ui::Image image;
  if (!image.load(path)) return;
  const int32_t left = rect ? rect->left : 0, top = rect ? rect->top : 0;
  const int32_t width = rect && rect->right > rect->left ? rect->right - rect->left : image.width();
  const int32_t height = rect && rect->bottom > rect->top ? rect->bottom - rect->top : image.height();
  p->setUnits(platform::ui::DrawUnits::Device);
  p->drawImage(Rect{left, top, left + width, top + height}, image, alpha);
}
