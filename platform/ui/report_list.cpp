// The report list: the rows and columns of a list view control, as the
// register's sale list, its readings and the set-up screens' lists use it.
// A list of thousands of rows (a day's PLU reading) is filled in one batch
// and laid out once; rows of one line each keep one height, and each row
// reads its texts only when first shown.
#include "platform/ui/report_list.h"

#include <cassert>
#include <QAbstractTableModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/ui/dialog.h"
#include "platform/ui/internal.h"

namespace platform::ui {

using namespace detail;

namespace {

class ReportModel;

// What a size measured by the style depends on: the text (or a heading's
// titles), the font and the style itself.
template <class Text>
struct MeasuredKey {
  Text text;
  QFont font;
  const QStyle* style;
  bool operator==(const MeasuredKey& other) const {
    return style == other.style && text == other.text && font == other.font;
  }
};
template <class Text>
size_t qHash(const MeasuredKey<Text>& key, size_t seed) {
  return qHashMulti(seed, key.text, key.font);
}

// Paints and measures the cells of a report list. A list of sale lines is
// painted whole whenever a row joins it (the item view lays all rows out
// again and asks the first row's height anew), so each cell's text is shaped
// once, on its first paint or measure, and kept: a cell painted again with
// the same text, width and font only draws the glyphs it has, and its size
// is the one the style gave it before. Selection, focus and background are
// the style's own, as are cells this does not cover (several lines, an icon
// or a check box), which go to the style whole.
class ReportCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem cell = option;
    initCellOption(&cell, index);
    if (!plainLine(cell)) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    const QWidget* widget = cell.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QString text = cell.text;
    cell.text.clear();
    if (!bareCell(cell, style)) drawPanel(painter, cell, style, widget);
    if (text.isEmpty()) return;

    // The room the style gives a text alone in its cell.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect room = cell.rect.adjusted(margin, 0, -margin, 0);
    if (room.width() <= 0) return;
    const QStaticText& shaped = shapedText(text, room.width(), cell.font, cell.textElideMode);
    const QSizeF size = shaped.size();
    const Qt::Alignment align = QStyle::visualAlignment(cell.direction, cell.displayAlignment);
    qreal x = room.left();
    if (align & Qt::AlignRight) x = room.right() + 1 - size.width();
    else if (align & Qt::AlignHCenter) x = room.left() + (room.width() - size.width()) / 2;
    qreal y = room.top() + (room.height() - size.height()) / 2;
    if (align & Qt::AlignTop) y = room.top();
    else if (align & Qt::AlignBottom) y = room.bottom() + 1 - size.height();

    const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (cell.state & QStyle::State_Active) ? QPalette::Normal
                                                                             : QPalette::Inactive;
    painter->save();
    painter->setClipRect(room, Qt::IntersectClip);
    painter->setFont(cell.font);
    painter->setPen(cell.palette.color(group, (cell.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                     : QPalette::Text));
    painter->drawStaticText(QPointF(x, y), shaped);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem cell = option;
    initCellOption(&cell, index);
    if (!plainLine(cell) || cell.widget == nullptr) return QStyledItemDelegate::sizeHint(option, index);
    // The size of one line of text depends on the text, its font and the
    // style that lays it out, not on where the cell is.
    // Kept for every list: a list made anew (a reading) asks its first
    // row's size again.
    static QHash<SizeKey, QSize> sizes;
    const SizeKey key{cell.text, cell.font, cell.widget->style()};
    auto found = sizes.find(key);
    if (found != sizes.end()) return found.value();
    if (sizes.size() > 4096) sizes.clear();
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    sizes.insert(key, size);
    return size;
  }

 private:
  // The cell's option as the style's own question of the model sets it. A
  // report list's rows hold a text and nothing else (no font, colour,
  // alignment, check mark, icon or background of their own), so only their
  // text is asked for: the other roles, asked of every cell painted, would
  // each answer nothing and leave the option as the view gave it.
  void initCellOption(QStyleOptionViewItem* cell, const QModelIndex& index) const;

  // One line of text, or none, alone in its cell.
  static bool plainLine(const QStyleOptionViewItem& cell) {
    return !cell.text.contains(QLatin1Char('\n')) &&
           !(cell.features & (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator |
                              QStyleOptionViewItem::WrapText));
  }

  // A plain cell that is neither selected nor focused and has no background
  // of its own, in a style known to draw nothing of such a cell but its
  // text (the common style's panel and focus frame, unchanged).
  bool bareCell(const QStyleOptionViewItem& cell, const QStyle* style) const {
    if (cell.state & (QStyle::State_Selected | QStyle::State_HasFocus)) return false;
    if (cell.backgroundBrush.style() != Qt::NoBrush) return false;
    return commonStyle(style);
  }

  // The common style, or the plain one it is made from: they draw an item's
  // panel from its option alone, the same every time.
  bool commonStyle(const QStyle* style) const {
    if (style != checkedStyle_) {
      checkedStyle_ = style;
      const char* name = style->metaObject()->className();
      bareStyle_ = std::strcmp(name, "QFusionStyle") == 0 || std::strcmp(name, "QWindowsStyle") == 0;
    }
    return bareStyle_;
  }

  // The style's panel of a cell, its text left out: the selection, the focus
  // frame. The style works its colours out anew for every cell it draws,
  // which for a selected row costs more than its texts. Most of a selected
  // row is one colour filled over each cell: the panel of a size and state
  // is drawn once, apart, and where it is that one fill over every pixel,
  // the cell is filled with that colour after, giving the very pixels the
  // style gives wherever the cell stands (the style clips its panel to the
  // cell, whatever the painter's own clip: a painter clipped is left to the
  // style). Any other panel (a focus frame, blended at its corners) is the
  // style's to draw each time.
  void drawPanel(QPainter* painter, const QStyleOptionViewItem& cell, QStyle* style, const QWidget* widget) const {
    const QTransform& to = painter->deviceTransform();
    const bool wholePixels = to.type() <= QTransform::TxTranslate && to.dx() == std::floor(to.dx()) &&
                             to.dy() == std::floor(to.dy()) && painter->device()->devicePixelRatio() == 1.0 &&
                             painter->opacity() == 1.0 && !painter->hasClipping() &&
                             painter->compositionMode() == QPainter::CompositionMode_SourceOver;
    if (!wholePixels || !commonStyle(style) || cell.backgroundBrush.style() != Qt::NoBrush || cell.rect.isEmpty() ||
        cell.rect.width() * cell.rect.height() > kLargestPanel) {
      style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
      return;
    }
    if (cell.font != panelFont_ || style != panelStyle_ || panels_.size() > 64) {
      panels_.clear();
      panelFont_ = cell.font;
      panelStyle_ = style;
    }
    const PanelKey key{cell.rect.size(),
                       static_cast<int>(cell.state),
                       static_cast<int>(cell.features),
                       static_cast<int>(cell.viewItemPosition),
                       static_cast<int>(cell.direction),
                       cell.showDecorationSelected,
                       cell.palette.cacheKey()};
    auto found = panels_.find(key);
    if (found == panels_.end()) found = panels_.insert(key, panelFill(painter, cell, style, widget));
    const std::optional<QColor>& fill = found.value();
    if (!fill) {
      style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
      return;
    }
    painter->fillRect(cell.rect, *fill);
  }

  // The one colour the style fills the whole of a cell's panel with, none
  // where it draws anything else. The panel is drawn where the cell stands
  // (the style may place a frame by it), over black and over white, in the
  // pixel format of the painter's device: a pixel that differs between the
  // two is not wholly the style's.
  static std::optional<QColor> panelFill(QPainter* painter, const QStyleOptionViewItem& cell, const QStyle* style,
                                         const QWidget* widget) {
    for (int group = 0; group < QPalette::NColorGroups; ++group)
      for (int role = 0; role < QPalette::NColorRoles; ++role) {
        if (role == QPalette::NoRole) continue;
        const Qt::BrushStyle brush =
            cell.palette.brush(QPalette::ColorGroup(group), QPalette::ColorRole(role)).style();
        if (brush != Qt::SolidPattern && brush != Qt::NoBrush) return std::nullopt;
      }
    const QPaintDevice* device = painter->paintEngine() ? painter->paintEngine()->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return std::nullopt;
    const QImage::Format format = static_cast<const QImage*>(device)->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) return std::nullopt;
    auto drawnOver = [&](Qt::GlobalColor beneath) {
      QImage image(cell.rect.size(), format);
      image.fill(beneath);
      QPainter alone(&image);
      alone.setRenderHints(painter->renderHints());
      alone.setFont(painter->font());
      alone.setPen(painter->pen());
      alone.setBrush(painter->brush());
      alone.translate(-cell.rect.topLeft());
      style->drawControl(QStyle::CE_ItemViewItem, &cell, &alone, widget);
      return image;
    };
    const QImage overBlack = drawnOver(Qt::black);
    const QImage overWhite = drawnOver(Qt::white);
    const QRgb colour = reinterpret_cast<const QRgb*>(overBlack.constScanLine(0))[0];
    if (qAlpha(colour) != 255) return std::nullopt;
    for (int y = 0; y < overBlack.height(); ++y) {
      const auto* black = reinterpret_cast<const QRgb*>(overBlack.constScanLine(y));
      const auto* white = reinterpret_cast<const QRgb*>(overWhite.constScanLine(y));
      for (int x = 0; x < overBlack.width(); ++x)
        if (black[x] != colour || white[x] != colour) return std::nullopt;
    }
    return QColor::fromRgb(colour);
  }

  // The text as it is drawn in that width (cut with an ellipsis where it
  // does not fit), shaped once.
  const QStaticText& shapedText(const QString& text, int width, const QFont& font, Qt::TextElideMode elide) const {
    if (font != font_) {
      cache_.clear();
      font_ = font;
    }
    // A list of thousands of rows keeps no more than a few screens of them.
    if (cache_.size() > 4096) cache_.clear();
    const Key key{text, width};
    auto found = cache_.find(key);
    if (found != cache_.end()) return found.value();
    // Shaped whole first: most texts fit, and are shaped once. (Its shaped
    // width leaves out spaces at its end, which the text's advance counts.)
    auto shape = [&font](const QString& shown) {
      QStaticText shaped(shown);
      shaped.setTextFormat(Qt::PlainText);
      shaped.setTextWidth(-1);
      shaped.prepare(QTransform(), font);
      return shaped;
    };
    QStaticText shaped = shape(text);
    const bool fits = text.back().isSpace() ? QFontMetrics(font).horizontalAdvance(text) <= width
                                             : shaped.size().width() <= width;
    if (!fits) shaped = shape(QFontMetrics(font).elidedText(text, elide, width));
    return cache_.insert(key, shaped).value();
  }

  struct Key {
    QString text;
    int width;
    bool operator==(const Key& other) const { return width == other.width && text == other.text; }
  };
  friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.text, key.width); }

  mutable QFont font_;
  mutable QHash<Key, QStaticText> cache_;
  mutable const QStyle* checkedStyle_ = nullptr;
  mutable bool bareStyle_ = false;

  // What a panel's pixels depend on besides the style and the font.
  struct PanelKey {
    QSize size;
    int state, features, position, direction;
    bool decorationSelected;
    qint64 palette;
    bool operator==(const PanelKey& o) const {
      return size == o.size && state == o.state && features == o.features && position == o.position &&
             direction == o.direction && decorationSelected == o.decorationSelected && palette == o.palette;
    }
  };
  friend size_t qHash(const PanelKey& key, size_t seed) {
    return qHashMulti(seed, key.size.width(), key.size.height(), key.state, key.features, key.position,
                      key.direction, key.decorationSelected, key.palette);
  }
  // A panel larger than a row of cells is not kept.
  static constexpr int kLargestPanel = 4096 * 64;
  mutable QFont panelFont_;
  mutable const QStyle* panelStyle_ = nullptr;
  mutable QHash<PanelKey, std::optional<QColor>> panels_;

  using SizeKey = MeasuredKey<QString>;
};

// The heading of a report list. Its height is asked at every layout of the
// rows (a row joining a sale list is one), and the view would measure every
// title anew and repaint the heading: its size is kept until a title, the
// number of columns, the font or the style changes, and a layout of the rows
// that leaves the columns as they were, or a new selected row, leaves the
// heading alone.
class ReportHeader : public QHeaderView {
 public:
  explicit ReportHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // As an item view's own heading has them.
    setSectionsMovable(true);
    setStretchLastSection(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }

  void setModel(QAbstractItemModel* model) override {
    if (QAbstractItemModel* old = this->model()) disconnect(old, nullptr, this, nullptr);
    QHeaderView::setModel(model);
    hint_ = QSize();
    laidOut_ = false;
    if (!model) return;
    auto forget = [this]() { hint_ = QSize(); };
    connect(model, &QAbstractItemModel::headerDataChanged, this, forget);
    connect(model, &QAbstractItemModel::columnsInserted, this, forget);
    connect(model, &QAbstractItemModel::columnsRemoved, this, forget);
  }

  QSize sizeHint() const override {
    if (hint_.isValid()) return hint_;
    // The same titles in the same font and style measure the same in every
    // list (a reading opened again, the next reading of its kind).
    HintKey key{{}, font(), style()};
    if (QAbstractItemModel* m = model()) {
      for (int i = 0; i < count(); ++i) key.text.append(m->headerData(i, orientation(), Qt::DisplayRole).toString());
    }
    QHash<HintKey, QSize>& known = knownHints();
    auto found = known.find(key);
    if (found != known.end()) return hint_ = found.value();
    hint_ = QHeaderView::sizeHint();
    if (known.size() > 64) known.clear();
    known.insert(key, hint_);
    return hint_;
  }

  void doItemsLayout() override {
    const int columns = model() ? model()->columnCount(rootIndex()) : 0;
    if (laidOut_ && columns == count()) return;
    laidOut_ = true;
    QHeaderView::doItemsLayout();
  }

  // The view asks this at every layout of its rows; the heading stretches
  // its last column anew (and repaints itself whole) only when its width or
  // its columns changed. A column resized by hand or by the program stretches
  // the last one by itself.
  void updateGeometries() override {
    const QSize size = viewport()->size();
    if (size == geometrySize_ && count() == geometryColumns_) return;
    geometrySize_ = size;
    geometryColumns_ = count();
    QHeaderView::updateGeometries();
  }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) hint_ = QSize();
    return QHeaderView::event(e);
  }

  // The heading shares the rows' selection, and would repaint the columns
  // of every selected row; it shows nothing of a selection unless it
  // highlights the sections of one.
  QRegion visualRegionForSelection(const QItemSelection& selection) const override {
    return highlightSections() ? QHeaderView::visualRegionForSelection(selection) : QRegion();
  }
  // Nor of the focused cell: the section of its column would be repainted
  // each time the focus leaves the rows or comes back to them (a sale's list
  // emptied as the next sale opens, its first row focused).
  void currentChanged(const QModelIndex& current, const QModelIndex& old) override {
    if (highlightSections()) QHeaderView::currentChanged(current, old);
  }

 private:
  using HintKey = MeasuredKey<QStringList>;
  static QHash<HintKey, QSize>& knownHints() {
    static QHash<HintKey, QSize> hints;
    return hints;
  }

  mutable QSize hint_;
  bool laidOut_ = false;
  QSize geometrySize_;
  int geometryColumns_ = -1;
};

// The view of a report list. Rows appended to the list leave the rows above
// them where they were and as they looked, but the item view lays out and
// repaints the whole list for them: a sale's list would repaint every line
// at every line rung up. After a layout for appended rows alone, only the
// new rows are repainted.
class ReportView : public QTreeView {
 public:
  explicit ReportView(QWidget* parent) : QTreeView(parent) {}

  void setModel(QAbstractItemModel* model) override {
    if (QAbstractItemModel* old = this->model()) disconnect(old, nullptr, this, nullptr);
    QTreeView::setModel(model);
    wholeLayout_ = true;
    if (!model) return;
    auto whole = [this]() { wholeLayout_ = true; };
    connect(model, &QAbstractItemModel::rowsRemoved, this, whole);
    connect(model, &QAbstractItemModel::rowsMoved, this, whole);
    connect(model, &QAbstractItemModel::modelReset, this, whole);
    connect(model, &QAbstractItemModel::layoutChanged, this, whole);
    connect(model, &QAbstractItemModel::columnsInserted, this, whole);
    connect(model, &QAbstractItemModel::columnsRemoved, this, whole);
  }

  void doItemsLayout() override {
    const int from = wholeLayout_ ? -1 : appendedFrom_;
    wholeLayout_ = false;
    appendedFrom_ = -1;
    if (from <= 0 || !isVisible()) {
      QTreeView::doItemsLayout();
      return;
    }
    QWidget* port = viewport();
    port->setAttribute(Qt::WA_UpdatesDisabled, true);
    QTreeView::doItemsLayout();
    port->setAttribute(Qt::WA_UpdatesDisabled, false);
    // The new rows only: the list below them was blank and stays so.
    const int top = std::max(0, visualRect(model()->index(from, 0)).top());
    const QRect last = visualRect(model()->index(model()->rowCount() - 1, 0));
    const int bottom = last.isValid() ? std::min(last.bottom(), port->height() - 1) : port->height() - 1;
    if (bottom >= top) port->update(QRect(0, top, port->width(), bottom - top + 1));
  }

 protected:
  // A flat list without a root decoration has no room for branches: the
  // style would be asked to paint the background of an empty rectangle for
  // every row painted.
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override {
    if (rect.isEmpty() && !rootIsDecorated() && !index.parent().isValid()) return;
    QTreeView::drawBranches(painter, rect, index);
  }

  void rowsInserted(const QModelIndex& parent, int start, int end) override {
    // Rows after every row there was, while no other change waits for the
    // layout.
    if (!parent.isValid() && end == model()->rowCount() - 1) {
      if (appendedFrom_ < 0 || start < appendedFrom_) appendedFrom_ = start;
    } else {
      wholeLayout_ = true;
    }
    QTreeView::rowsInserted(parent, start, end);
  }

 private:
  bool wholeLayout_ = true;
  int appendedFrom_ = -1;
};

// The rows of a report list: each row's texts, one per column, and the
// number kept with it. A row added with a maker has its texts made on the
// first question for them (shown, measured or read); a text set afterwards
// replaces the made one. Rows are a flat list under the root. The makers
// are kept beside the rows, one for many rows, each row naming its maker
// and its key for it, and a row's texts are apart from it: a row of a long
// report is three words.
class ReportModel : public QAbstractTableModel {
 public:
  using Maker = std::function<std::vector<std::string>(size_t key)>;
  struct Row {
    mutable std::unique_ptr<QStringList> texts;  // none until made or set
    intptr_t data = -1;
    mutable uint32_t maker = 0;  // 1 + its maker's place; 0 once made, or for a row of texts
    uint32_t key = 0;
  };

  explicit ReportModel(QObject* parent) : QAbstractTableModel(parent) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(titles_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
      const QStringList& texts = textsOf(row);
      return index.column() < texts.size() ? QVariant(texts[index.column()]) : QVariant();
    }
    if (role == Qt::UserRole && index.column() == 0) return QVariant::fromValue<qlonglong>(row.data);
    return {};
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
      return QAbstractTableModel::headerData(section, orientation, role);
    // A column added by a row longer than the titles shows its number.
    if (role == Qt::DisplayRole) return titles_[section].isNull() ? QString::number(section + 1) : titles_[section];
    return {};
  }

  int rows() const { return static_cast<int>(rows_.size()); }
  bool hasRow(int row) const { return row >= 0 && row < rows(); }

  // At least this many columns (new ones without a title).
  void ensureColumns(int columns) {
    if (columns <= columnCount()) return;
    beginInsertColumns(QModelIndex(), columnCount(), columns - 1);
    while (titles_.size() < columns) titles_.append(QString());
    endInsertColumns();
  }

  int addColumn(const QString& title) {
    const int column = columnCount();
    beginInsertColumns(QModelIndex(), column, column);
    titles_.append(title);
    endInsertColumns();
    return column;
  }

  // A maker for rows appended after: the number their `maker` takes.
  uint32_t addMaker(Maker make) {
    makers_.push_back(std::move(make));
    return static_cast<uint32_t>(makers_.size());
  }

  // Appends the rows in one insertion; the index of the first.
  int append(std::vector<Row>&& added) {
    const int first = rows();
    if (added.empty()) return first;
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
    if (rows_.empty()) {
      rows_ = std::move(added);
    } else {
      rows_.reserve(rows_.size() + added.size());
      std::move(added.begin(), added.end(), std::back_inserter(rows_));
    }
    endInsertRows();
    return first;
  }

  QString text(int row, int column) const {
    if (!hasRow(row)) return {};
    const QStringList& texts = textsOf(rows_[static_cast<size_t>(row)]);
    return column >= 0 && column < texts.size() ? texts[column] : QString();
  }

  // A text set as it was changes nothing on the screen.
  // The callers check the row: the rows below are always in range.
  void setText(int row, int column, const QString& text) {
    assert(hasRow(row) && column >= 0);
    Row& r = rows_[static_cast<size_t>(row)];
    textsOf(r);
    if (!r.texts) r.texts = std::make_unique<QStringList>();
    QStringList& texts = *r.texts;
    if (column < texts.size() && texts[column] == text && texts[column].isNull() == text.isNull()) return;
    while (texts.size() <= column) texts.append(QString());
    texts[column] = text;
    emit dataChanged(index(row, column), index(row, column), {Qt::DisplayRole, Qt::EditRole});
  }

  intptr_t rowData(int row) const { return hasRow(row) ? rows_[static_cast<size_t>(row)].data : -1; }
  void setRowData(int row, intptr_t data) {
    assert(hasRow(row));
    rows_[static_cast<size_t>(row)].data = data;
  }

  void removeRow(int row) {
    assert(hasRow(row));
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
  }

  // The rows go, the columns stay; a source the rows came from is let go.
  void clear() {
    beginResetModel();
    rows_.clear();
    makers_.clear();
    source_.reset();
    endResetModel();
  }

  // The rows become the source's, made from it when first asked for.
  void setSource(std::shared_ptr<const ReportSource> source, int columns) {
    beginResetModel();
    rows_.clear();
    makers_.clear();
    source_ = std::move(source);
    if (source_) {
      addMaker([source = source_](size_t key) { return source->rowCells(static_cast<int32_t>(key)); });
      rows_.resize(static_cast<size_t>(std::max(0, source_->rowCount())));
      for (size_t r = 0; r < rows_.size(); ++r) rows_[r] = sourceRow(static_cast<int>(r));
    }
    endResetModel();
    ensureColumns(columns);
  }

  // The source's rows first..last changed, and its count may have.
  void sourceChanged(int first, int last) {
    if (!source_) return;
    const int count = std::max(0, source_->rowCount());
    if (count < rows()) {
      beginRemoveRows(QModelIndex(), count, rows() - 1);
      rows_.resize(static_cast<size_t>(count));
      endRemoveRows();
    }
    const int kept = rows();
    for (int r = std::max(0, first); r <= std::min(last, kept - 1); ++r) {
      Row& row = rows_[static_cast<size_t>(r)];
      row.data = source_->rowData(r);
      // A row never shown is made when it first is.
      if (row.maker != 0) continue;
      Row made = sourceRow(r);
      const QStringList& texts = textsOf(made);
      if (row.texts && *row.texts == texts) continue;
      row.texts = std::make_unique<QStringList>(texts);
      emit dataChanged(index(r, 0), index(r, std::max(0, columnCount() - 1)), {Qt::DisplayRole, Qt::EditRole});
    }
    if (count > kept) {
      std::vector<Row> added(static_cast<size_t>(count - kept));
      for (int r = kept; r < count; ++r) added[static_cast<size_t>(r - kept)] = sourceRow(r);
      append(std::move(added));
    }
  }

 private:
  const QStringList& textsOf(const Row& row) const {
    if (row.maker != 0) {
      const std::vector<std::string> cells = makers_[row.maker - 1](row.key);
      row.maker = 0;
      auto texts = std::make_unique<QStringList>();
      texts->reserve(static_cast<qsizetype>(cells.size()));
      for (const std::string& cell : cells) texts->append(fromCp932(cell));
      row.texts = std::move(texts);
    }
    static const QStringList kNone;
    return row.texts ? *row.texts : kNone;
  }

  // A row of the source, its texts not yet made (the source's maker is the
  // first).
  Row sourceRow(int r) const {
    Row row;
    row.data = source_->rowData(r);
    row.maker = 1;
    row.key = static_cast<uint32_t>(r);
    return row;
  }

  std::vector<Row> rows_;
  std::vector<Maker> makers_;
  QStringList titles_;
  std::shared_ptr<const ReportSource> source_;
};

void ReportCellDelegate::initCellOption(QStyleOptionViewItem* cell, const QModelIndex& index) const {
  if (!dynamic_cast<const ReportModel*>(index.model())) {
    initStyleOption(cell, index);
    return;
  }
  // What the style's question sets of a cell whose model answers its text
  // alone.
  cell->index = index;
  const QVariant value = index.data(Qt::DisplayRole);
  if (value.isValid() && !value.isNull()) {
    cell->features |= QStyleOptionViewItem::HasDisplay;
    cell->text = displayText(value, cell->locale);
  }
  cell->backgroundBrush = QBrush();
  cell->styleObject = nullptr;
}

// The report list of a control and its rows; both null for another control.
struct Report {
  QTreeView* view = nullptr;
  ReportModel* model = nullptr;
  explicit operator bool() const { return model != nullptr; }
};

Report reportOf(QWidget* w) {
  auto* view = qobject_cast<QTreeView*>(w);
  if (!view) return {};
  auto* model = dynamic_cast<ReportModel*>(view->model());
  return model ? Report{view, model} : Report{};
}

Report reportOf(HWND control) { return reportOf(widgetOf(control)); }

// A row's place in the view, across the columns in view.
QRect rowRect(QTreeView* view, const QModelIndex& index) {
  const QHeaderView* header = view->header();
  const int first = header->logicalIndexAt(-header->offset());
  const int last = header->logicalIndexAt(header->length() - header->offset() - 1);
  return view->visualRect(index.siblingAtColumn(first)) | view->visualRect(index.siblingAtColumn(last));
}

}  // namespace

namespace detail {

QWidget* makeReportList(QWidget* parent, void (*notify)(QWidget* control, int code)) {
  auto* t = new ReportView(parent);
  t->setHeader(new ReportHeader(t));
  t->setModel(new ReportModel(t));
  t->setRootIsDecorated(false);
  // Rows are one line of text each: their height is not asked of every
  // row, which a report of thousands of rows would wait for.
  t->setUniformRowHeights(true);
  t->setItemDelegate(new ReportCellDelegate(t));
  t->setContextMenuPolicy(Qt::CustomContextMenu);
  auto clicked = [t, notify](const QPoint& at, int code) {
    const QModelIndex index = t->indexAt(at);
    const QPoint global = t->viewport()->mapToGlobal(at);
    t->setProperty("platform.ui.clickRow", index.isValid() ? index.row() : -1);
    t->setProperty("platform.ui.clickX", global.x());
    t->setProperty("platform.ui.clickY", global.y());
    notify(t, code);
  };
  QObject::connect(t, &QTreeView::customContextMenuRequested,
                   [clicked](const QPoint& at) { clicked(at, static_cast<int>(kNmRClick)); });
  QObject::connect(t, &QTreeView::clicked, [t, clicked](const QModelIndex& index) {
    clicked(rowRect(t, index).center(), static_cast<int>(kNmClick));
  });
  QObject::connect(t->selectionModel(), &QItemSelectionModel::currentChanged, t,
                   [t, notify]() { notify(t, kLvnItemChanged); });
  return t;
}

bool isReportList(QWidget* w) { return static_cast<bool>(reportOf(w)); }

int32_t reportRowCount(QWidget* w) {
  Report r = reportOf(w);
  return r ? r.model->rows() : -1;
}

int32_t reportCurrentRow(QWidget* w) {
  Report r = reportOf(w);
  return r && r.view->currentIndex().isValid() ? r.view->currentIndex().row() : -1;
}

bool setReportCurrentRow(QWidget* w, int32_t row) {
  Report r = reportOf(w);
  if (!r) return false;
  const QModelIndex index = r.model->hasRow(row) ? r.model->index(row, 0) : QModelIndex();
  // The focus already on the row and the row alone selected (a key typed
  // into the entry leaves the cursor where it was): setting it again would
  // take the selection apart and put it back together for nothing.
  if (index.isValid() && index == r.view->currentIndex()) {
    const QItemSelection selected = r.view->selectionModel()->selection();
    if (selected.size() == 1 && selected.front().top() == row && selected.front().bottom() == row &&
        selected.front().left() == 0 && selected.front().right() == r.model->columnCount() - 1)
      return true;
  }
  r.view->setCurrentIndex(index);
  return true;
}

bool clearReportRows(QWidget* w) {
  Report r = reportOf(w);
  if (!r) return false;
  r.model->clear();
  return true;
}

}  // namespace detail

int32_t addReportColumn(HWND control, const std::string& title, int32_t widthPixels) {
  Report r = reportOf(control);
  if (!r) return -1;
  const int column = r.model->addColumn(fromCp932(title));
  r.view->setColumnWidth(column, widthPixels);
  return column;
}

bool setReportColumnWidth(HWND control, int32_t column, int32_t widthPixels) {
  Report r = reportOf(control);
  if (!r || column < 0 || column >= r.model->columnCount()) return false;
  r.view->setColumnWidth(column, widthPixels);
  return true;
}

int32_t reportColumnWidth(HWND control, int32_t column) {
  Report r = reportOf(control);
  if (!r || column < 0 || column >= r.model->columnCount()) return -1;
  return r.view->columnWidth(column);
}

int32_t reportColumnRoom(HWND control) {
  Report r = reportOf(control);
  if (!r) return 0;
  int room = r.view->width() - 2 * r.view->frameWidth();
  if (r.view->verticalScrollBar() && r.view->verticalScrollBar()->isVisible())
    room -= r.view->verticalScrollBar()->width();
  return std::max(0, room);
}

namespace {

ReportModel::Row rowOf(const std::vector<std::string>& cells) {
  ReportModel::Row row;
  row.texts = std::make_unique<QStringList>();
  row.texts->reserve(static_cast<qsizetype>(cells.size()));
  for (const std::string& cell : cells) row.texts->append(fromCp932(cell));
  return row;
}

// Rows join the list in one insertion: the view lays out and paints the
// list once for them, and the number of columns grows first for the longest.
int32_t appendRows(Report r, std::vector<ReportModel::Row>&& rows, size_t columns) {
  r.model->ensureColumns(static_cast<int>(columns));
  return r.model->append(std::move(rows));
}

}  // namespace

int32_t addReportRow(HWND control, const std::vector<std::string>& cells) {
  Report r = reportOf(control);
  if (!r) return -1;
  std::vector<ReportModel::Row> rows;
  rows.push_back(rowOf(cells));
  return appendRows(r, std::move(rows), cells.size());
}

int32_t addReportRows(HWND control, std::vector<ReportRow>&& rows) {
  Report r = reportOf(control);
  if (!r) return -1;
  size_t columns = 0;
  std::vector<ReportModel::Row> added;
  added.reserve(rows.size());
  for (ReportRow& row : rows) {
    if (row.makeCells) {
      ReportModel::Row made;
      made.maker = r.model->addMaker([make = std::move(row.makeCells)](size_t) { return make(); });
      made.data = row.data;
      added.push_back(std::move(made));
      columns = std::max(columns, row.columns);
    } else {
      added.push_back(rowOf(row.cells));
      added.back().data = row.data;
      columns = std::max(columns, row.cells.size());
    }
  }
  return appendRows(r, std::move(added), columns);
}

int32_t addReportRows(HWND control, const std::vector<ReportRow>& rows) {
  return addReportRows(control, std::vector<ReportRow>(rows));
}

int32_t addReportRows(HWND control, const std::vector<MadeReportRow>& rows, size_t columns,
                      std::function<std::vector<std::string>(size_t key)> make) {
  Report r = reportOf(control);
  if (!r) return -1;
  if (rows.empty()) return r.model->rows();
  const uint32_t maker = r.model->addMaker(std::move(make));
  std::vector<ReportModel::Row> added(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    added[i].data = rows[i].data;
    added[i].maker = maker;
    added[i].key = static_cast<uint32_t>(rows[i].key);
  }
  return appendRows(r, std::move(added), columns);
}

bool setReportSource(HWND control, std::shared_ptr<const ReportSource> source, size_t columns) {
  Report r = reportOf(control);
  if (!r) return false;
  r.model->setSource(std::move(source), static_cast<int>(columns));
  return true;
}

bool reportSourceChanged(HWND control, int32_t first, int32_t last) {
  Report r = reportOf(control);
  if (!r) return false;
  r.model->sourceChanged(first, last);
  return true;
}

std::string reportCell(HWND control, int32_t row, int32_t column) {
  Report r = reportOf(control);
  if (!r || !r.model->hasRow(row)) return {};
  return toCp932(r.model->text(row, column));
}

bool setReportCell(HWND control, int32_t row, int32_t column, const std::string& text) {
  Report r = reportOf(control);
  if (!r || !r.model->hasRow(row) || column < 0) return false;
  r.model->ensureColumns(column + 1);
  r.model->setText(row, column, fromCp932(text));
  return true;
}

bool setReportRowData(HWND control, int32_t row, intptr_t data) {
  Report r = reportOf(control);
  if (!r || !r.model->hasRow(row)) return false;
  r.model->setRowData(row, data);
  return true;
}

intptr_t reportRowData(HWND control, int32_t row) {
  Report r = reportOf(control);
  if (!r || !r.model->hasRow(row)) return -1;
  return r.model->rowData(row);
}

bool deleteReportRow(HWND control, int32_t row) {
  Report r = reportOf(control);
  if (!r || !r.model->hasRow(row)) return false;
  r.model->removeRow(row);
  return true;
}

bool showReportRow(HWND control, int32_t row) {
  Report r = reportOf(control);
  if (!r || !r.model->hasRow(row)) return false;
  r.view->scrollTo(r.model->index(row, 0));
  return true;
}

int32_t reportTopRow(HWND control) {
  Report r = reportOf(control);
  if (!r) return -1;
  const QModelIndex top = r.view->indexAt(QPoint(1, 1));
  return top.isValid() ? top.row() : -1;
}

bool reportRowInView(HWND control, int32_t row) {
  Report r = reportOf(control);
  if (!r || !r.model->hasRow(row)) return false;
  const QRect place = r.view->visualRect(r.model->index(row, 0));
  return !place.isEmpty() && r.view->viewport()->rect().contains(place);
}

int32_t reportHeightForWholeRows(HWND control, int32_t height) {
  Report r = reportOf(control);
  if (!r) return height;
  QTreeView* t = r.view;
  const int32_t frame = 2 * t->frameWidth();
  const int32_t heading = t->isHeaderHidden() ? 0 : t->header()->sizeHint().height();
  const int32_t bar = t->horizontalScrollBar()->isVisible() ? t->horizontalScrollBar()->sizeHint().height() : 0;
  // Rows share one height, known once there is a row.
  const int32_t row = r.model->rows() > 0 ? t->sizeHintForRow(0) : 0;
  if (row <= 0) return height;
  const int32_t rows = (height - frame - heading - bar) / row;
  if (rows < 1) return height;
  return frame + heading + bar + rows * row;
}

int32_t reportHeightForRows(HWND control, int32_t rows) {
  Report r = reportOf(control);
  if (!r) return 0;
  QTreeView* t = r.view;
  const int32_t frame = 2 * t->frameWidth();
  const int32_t heading = t->isHeaderHidden() ? 0 : t->header()->sizeHint().height();
  const int32_t bar = t->horizontalScrollBar()->isVisible() ? t->horizontalScrollBar()->sizeHint().height() : 0;
  // A row is its text's height and the delegate's margins; once there is a
  // row, its own height.
  const int32_t row = r.model->rows() > 0 ? t->sizeHintForRow(0) : t->fontMetrics().height() + 4;
  return frame + heading + bar + std::max(0, rows) * std::max(1, row);
}

bool scrollReportRows(HWND control, int32_t rows) {
  Report r = reportOf(control);
  if (!r || r.model->rows() == 0) return false;
  const int32_t top = std::max(0, reportTopRow(control));
  const int32_t to = std::clamp(top + rows, 0, r.model->rows() - 1);
  r.view->scrollTo(r.model->index(to, 0), QAbstractItemView::PositionAtTop);
  return true;
}

int32_t listClickRow(HWND control) {
  QTreeView* t = reportOf(control).view;
  if (!t) return -1;
  const QVariant row = t->property("platform.ui.clickRow");
  return row.isValid() ? row.toInt() : -1;
}

bool listClickPoint(HWND control, int32_t* x, int32_t* y) {
  QTreeView* t = reportOf(control).view;
  if (!t || !t->property("platform.ui.clickX").isValid()) return false;
  if (x) *x = t->property("platform.ui.clickX").toInt();
  if (y) *y = t->property("platform.ui.clickY").toInt();
  return true;
}

bool clickReportRow(HWND control, int32_t row, bool rightButton) {
  Report r = reportOf(control);
  QTreeView* t = r.view;
  if (!t) return false;
  QPoint at(4, t->viewport()->height() - 2);
  if (row >= 0) {
    if (!r.model->hasRow(row)) return false;
    const QModelIndex item = r.model->index(row, 0);
    t->scrollTo(item);
    at = rowRect(t, item).center();
  }
  const Qt::MouseButton button = rightButton ? Qt::RightButton : Qt::LeftButton;
  QWidget* port = t->viewport();
  const QPointF global = port->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
  QCoreApplication::sendEvent(port, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(port, &release);
  if (rightButton) {
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, global.toPoint());
    QCoreApplication::sendEvent(port, &menu);
  }
  return true;
}

}  // namespace platform::ui
