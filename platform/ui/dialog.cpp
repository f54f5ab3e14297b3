#include "platform/ui/dialog.h"
#include "platform/ui/floating.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLocale>
#include <QDialog>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QHash>
#include <QPainter>
#include <QTimer>
#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QTreeView>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/ui/internal.h"

namespace platform::ui {

using namespace detail;

namespace {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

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
    if (!bareCell(cell, style)) style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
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
    if (style != checkedStyle_) {
      checkedStyle_ = style;
      const char* name = style->metaObject()->className();
      bareStyle_ = std::strcmp(name, "QFusionStyle") == 0 || std::strcmp(name, "QWindowsStyle") == 0;
    }
    return bareStyle_;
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
  void setText(int row, int column, const QString& text) {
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
  void setRowData(int row, intptr_t data) { rows_[static_cast<size_t>(row)].data = data; }

  void removeRow(int row) {
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
  }

  // The rows go, the columns stay.
  void clear() {
    beginResetModel();
    rows_.clear();
    makers_.clear();
    endResetModel();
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

  std::vector<Row> rows_;
  std::vector<Maker> makers_;
  QStringList titles_;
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

// The dialog widget: its buttons, Enter and Esc become WM_COMMAND to the
// dialog procedure.
class DialogWidget : public QDialog {
 public:
  explicit DialogWidget(QWidget* parent) : QDialog(parent) {}
  bool modal = false;
  bool ended = false;

  void command(int id, int code, HWND from) {
    HWND self = handleOfWidget(this);
    if (!self) return;
    LRESULT handled = deliver(self, kWmCommand, makeWParam(static_cast<uint32_t>(id), static_cast<uint32_t>(code)),
                              reinterpret_cast<LPARAM>(from));
    if (!handled && code == kBnClicked && (id == kIdOk || id == kIdCancel) && platform::ui::isWindow(self)) endDialog(self, id);
  }

 protected:
  void reject() override {
    if (ended) {
      QDialog::reject();
      return;
    }
    HWND cancel = dialogItem(handleOfWidget(this), kIdCancel);
    command(kIdCancel, kBnClicked, cancel);
  }
  void accept() override {
    if (ended) QDialog::accept();
  }
  void closeEvent(QCloseEvent* event) override {
    if (ended) return;
    event->ignore();
    if (HWND self = handleOfWidget(this)) {
      if (!deliver(self, kWmClose, 0, 0)) reject();
    }
  }
};

DialogWidget* dialogOf(QWidget* w) {
  for (; w; w = w->parentWidget())
    if (auto* d = dynamic_cast<DialogWidget*>(w)) return d;
  return nullptr;
}

void notify(QWidget* control, int code) {
  DialogWidget* d = dialogOf(control->parentWidget());
  HWND h = handleOfWidget(control);
  if (!h) return;
  int id = control->property("platform.ui.id").toInt();
  if (d) {
    d->command(id, code, h);
  } else if (HWND parent = parentWindow(h)) {
    sendMessage(parent, kWmCommand, makeWParam(static_cast<uint32_t>(id), static_cast<uint32_t>(code)),
                reinterpret_cast<LPARAM>(h));
  }
}

const char* classNameOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::PushButton: case ControlKind::DefPushButton: case ControlKind::CheckBox:
    case ControlKind::RadioButton: case ControlKind::GroupBox: return "Button";
    case ControlKind::Edit: return "Edit";
    case ControlKind::Static: return "Static";
    case ControlKind::ListBox: return "ListBox";
    case ControlKind::ComboBox: return "ComboBox";
    case ControlKind::ListView: return "SysListView32";
    case ControlKind::DatePicker: return "SysDateTimePick32";
    case ControlKind::Progress: return "msctls_progress32";
    case ControlKind::Spin: return "msctls_updown32";
  }
  return "Static";
}

// A control tells its parent when it gets the focus and when the user or the
// program moves the focus from it to another control (a one-line edit, a
// combo box). Leaving the window (a message box, another program) or a popup
// (the combo box's own list) is no leaving of the field: the focus comes back
// to it, and a handler run under a box would act in the box's loop; coming
// back is then no new arrival either. An editable combo box's focus is held
// by its edit field, which tells for the box: the flag that pairs the notices
// lives on the control told about.
constexpr const char* kFocusTold = "platform.ui.focusTold";

bool focusWithin(QWidget* control) {
  QWidget* focus = QApplication::focusWidget();
  return focus && (focus == control || control->isAncestorOf(focus));
}

void tellFocus(QWidget* control, bool gotFocus, Qt::FocusReason reason, int code) {
  const bool told = control->property(kFocusTold).toBool();
  if (gotFocus) {
    if (told) return;
    if (!control->isVisible()) {
      // A window shown with the control focused activates before its
      // controls count as shown: tell once they do, if the focus stayed.
      QPointer<QWidget> later(control);
      QMetaObject::invokeMethod(
          control,
          [later, code] {
            if (later && later->isVisible() && focusWithin(later) && !later->property(kFocusTold).toBool())
              tellFocus(later, true, Qt::OtherFocusReason, code);
          },
          Qt::QueuedConnection);
      return;
    }
  } else if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason || !told) {
    return;
  }
  control->setProperty(kFocusTold, gotFocus);
  if (control->isVisible()) notify(control, code);
}

template <class Control>
class FocusTelling : public Control {
 public:
  // teller: the control the notices are about (null: this one).
  template <class... Args>
  FocusTelling(int setFocusCode, int killFocusCode, QWidget* teller, Args&&... args)
      : Control(std::forward<Args>(args)...), setFocusCode_(setFocusCode), killFocusCode_(killFocusCode),
        teller_(teller ? teller : this) {}

 protected:
  void focusInEvent(QFocusEvent* event) override {
    Control::focusInEvent(event);
    tellFocus(teller_, true, event->reason(), setFocusCode_);
  }
  void focusOutEvent(QFocusEvent* event) override {
    Control::focusOutEvent(event);
    tellFocus(teller_, false, event->reason(), killFocusCode_);
  }

 private:
  int setFocusCode_;
  int killFocusCode_;
  QWidget* teller_;
};

QWidget* makeControl(QWidget* parent, const ControlTemplate& c) {
  QString text = fromCp932(c.text);
  QWidget* w = nullptr;
  switch (c.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
      auto* b = new QPushButton(text, parent);
      b->setAutoDefault(false);
      if (c.kind == ControlKind::DefPushButton) b->setDefault(true);
      QObject::connect(b, &QPushButton::clicked, [b]() { notify(b, kBnClicked); });
      w = b;
      break;
    }
    case ControlKind::CheckBox: {
      auto* b = new QCheckBox(text, parent);
      QObject::connect(b, &QCheckBox::clicked, [b]() { notify(b, kBnClicked); });
      w = b;
      break;
    }
    case ControlKind::RadioButton: {
      auto* b = new QRadioButton(text, parent);
      QObject::connect(b, &QRadioButton::clicked, [b]() { notify(b, kBnClicked); });
      w = b;
      break;
    }
    case ControlKind::GroupBox: w = new QGroupBox(text, parent); break;
    case ControlKind::Static: w = new QLabel(text, parent); break;
    case ControlKind::Edit: {
      if (c.flags & kControlMultiline) {
        auto* e = new QPlainTextEdit(text, parent);
        e->setReadOnly(c.flags & kControlReadOnly);
        QObject::connect(e, &QPlainTextEdit::textChanged, [e]() { notify(e, kEnChange); });
        w = e;
      } else {
        auto* e = new FocusTelling<QLineEdit>(kEnSetFocus, kEnKillFocus, nullptr, text, parent);
        e->setReadOnly(c.flags & kControlReadOnly);
        if (c.flags & kControlPassword) e->setEchoMode(QLineEdit::Password);
        if (c.flags & kControlNumber) e->setInputMask(QString());
        QObject::connect(e, &QLineEdit::textEdited, [e]() { notify(e, kEnChange); });
        w = e;
      }
      break;
    }
    case ControlKind::ListBox: {
      auto* l = new QListWidget(parent);
      QObject::connect(l, &QListWidget::currentRowChanged, [l]() { notify(l, kLbnSelChange); });
      QObject::connect(l, &QListWidget::itemDoubleClicked, [l]() { notify(l, kLbnDblClk); });
      w = l;
      break;
    }
    case ControlKind::ComboBox: {
      auto* b = new FocusTelling<QComboBox>(kCbnSetFocus, kCbnKillFocus, nullptr, parent);
      if (!(c.flags & kControlDropList))
        b->setLineEdit(new FocusTelling<QLineEdit>(kCbnSetFocus, kCbnKillFocus, b, b));
      QObject::connect(b, &QComboBox::activated, [b]() { notify(b, kCbnSelChange); });
      if (QLineEdit* e = b->lineEdit())
        QObject::connect(e, &QLineEdit::textEdited, [b]() { notify(b, kCbnEditChange); });
      w = b;
      break;
    }
    case ControlKind::ListView: {
      auto* t = new ReportView(parent);
      t->setHeader(new ReportHeader(t));
      t->setModel(new ReportModel(t));
      t->setRootIsDecorated(false);
      // Rows are one line of text each: their height is not asked of every
      // row, which a report of thousands of rows would wait for.
      t->setUniformRowHeights(true);
      t->setItemDelegate(new ReportCellDelegate(t));
      t->setContextMenuPolicy(Qt::CustomContextMenu);
      auto clicked = [t](const QPoint& at, int code) {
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
                       [t]() { notify(t, kLvnItemChanged); });
      w = t;
      break;
    }
    case ControlKind::DatePicker: {
      auto* d = new QDateEdit(QDate::currentDate(), parent);
      d->setDisplayFormat(c.format.empty() ? QStringLiteral("yyyy/MM/dd") : fromCp932(c.format));
      w = d;
      break;
    }
    case ControlKind::Progress: {
      auto* p = new QProgressBar(parent);
      p->setRange(0, 100);
      p->setValue(0);
      w = p;
      break;
    }
    case ControlKind::Spin: w = new QSpinBox(parent); break;
  }
  if (c.flags & kControlDisabled) w->setEnabled(false);
  w->setProperty("platform.ui.id", c.id);
  return w;
}

QRect pixelsOf(const Rect& units, const QFontMetrics& metrics) {
  static const QString kSample = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  int baseX = std::max(1, (metrics.horizontalAdvance(kSample) / 26 + 1) / 2);
  int baseY = std::max(1, metrics.height());
  auto x = [&](int v) { return v * baseX / 4; };
  auto y = [&](int v) { return v * baseY / 8; };
  return QRect(x(units.left), y(units.top), x(units.width()), y(units.height()));
}

DialogWidget* buildDialog(const DialogTemplate& tmpl, HWND parent, DialogProc proc, LPARAM initParam, bool modal) {
  ensureApplication();
  auto* d = new DialogWidget(widgetOf(parent));
  d->modal = modal;
  d->setWindowTitle(fromCp932(tmpl.caption));
  if (!tmpl.fontFace.empty()) d->setFont(QFont(fromCp932(tmpl.fontFace), tmpl.fontPoints));
  QFontMetrics metrics(d->font());
  QRect outer = pixelsOf(tmpl.rect, metrics);
  // A dialog keeps the size its template gives it: the user does not
  // resize it, so the window manager draws no resize handle at its foot.
  d->setFixedSize(outer.size());
  if (!parent) d->move(outer.topLeft());
  HWND self = attach(d, "#32770", std::move(proc));
  bool focusSet = false;
  // A static text's mnemonic ("&O") leads to the next control that takes the
  // focus, as on the desktop the program was written for; without a partner
  // the label would show the "&" itself.
  QLabel* pendingLabel = nullptr;
  for (const ControlTemplate& c : tmpl.controls) {
    QWidget* w = makeControl(d, c);
    w->setGeometry(pixelsOf(c.rect, metrics));
    attach(w, classNameOf(c.kind));
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().contains(u'&')) pendingLabel = label;
    } else if (pendingLabel && w->focusPolicy() != Qt::NoFocus) {
      pendingLabel->setBuddy(w);
      pendingLabel = nullptr;
    }
    if (!focusSet && w->focusPolicy() != Qt::NoFocus && w->isEnabled()) {
      w->setFocus();
      focusSet = true;
    }
  }
  // A procedure that answers 0 to WM_INITDIALOG has set the focus itself.
  deliver(self, kWmInitDialog, 0, initParam);
  return d;
}

}  // namespace

intptr_t dialogBoxFromTemplate(const DialogTemplate& tmpl, HWND parent, DialogProc proc, LPARAM initParam) {
  QPointer<DialogWidget> d = buildDialog(tmpl, parent, std::move(proc), initParam, true);
  intptr_t result = -1;
  if (d && !d->ended) {
    d->setModal(true);
    d->exec();
  }
  if (d) {
    result = d->property("platform.ui.result").toLongLong();
    if (HWND h = handleOfWidget(d)) destroyWindow(h);
    else d->deleteLater();
  }
  return result;
}

intptr_t dialogBox(int32_t templateId, HWND parent, DialogProc proc, LPARAM initParam) {
  const DialogTemplate* tmpl = findDialogTemplate(templateId);
  if (!tmpl) {
    setLastError(kErrorInvalidParameter);
    return -1;
  }
  DialogTemplate copy = *tmpl;
  return dialogBoxFromTemplate(copy, parent, std::move(proc), initParam);
}

HWND createDialogFromTemplate(const DialogTemplate& tmpl, HWND parent, DialogProc proc, LPARAM initParam) {
  DialogWidget* d = buildDialog(tmpl, parent, std::move(proc), initParam, false);
  HWND h = handleOfWidget(d);
  if (h) d->show();
  return h;
}

HWND createDialog(int32_t templateId, HWND parent, DialogProc proc, LPARAM initParam) {
  const DialogTemplate* tmpl = findDialogTemplate(templateId);
  if (!tmpl) {
    setLastError(kErrorInvalidParameter);
    return nullptr;
  }
  DialogTemplate copy = *tmpl;
  return createDialogFromTemplate(copy, parent, std::move(proc), initParam);
}

namespace {

// A platform that activates whatever is shown (no window manager asked to
// leave it alone) has the pad hand the activation back to the window that
// had it, or else to the pad's owner.
class GiveActivationBack : public QObject {
 public:
  GiveActivationBack(QWidget* pad, QWidget* before) : QObject(pad), pad_(pad), before_(before) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object != pad_ || event->type() != QEvent::WindowActivate) return false;
    QWidget* back = before_ && before_ != pad_ ? before_.data() : pad_->parentWidget();
    if (back && back->window() != pad_) {
      QWidget* target = back->window();
      QTimer::singleShot(0, target, [target]() {
        target->activateWindow();
        QApplication::setActiveWindow(target);
      });
    }
    return false;
  }

 private:
  QWidget* pad_;
  QPointer<QWidget> before_;
};

}  // namespace

HWND createPadDialog(int32_t templateId, HWND parent, DialogProc proc, LPARAM initParam) {
  const DialogTemplate* tmpl = findDialogTemplate(templateId);
  if (!tmpl) {
    setLastError(kErrorInvalidParameter);
    return nullptr;
  }
  DialogWidget* d = buildDialog(*tmpl, parent, std::move(proc), initParam, false);
  HWND h = handleOfWidget(d);
  if (!h) return nullptr;
  d->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowDoesNotAcceptFocus);
  d->setAttribute(Qt::WA_ShowWithoutActivating);
  if (QWidget* focused = d->focusWidget()) focused->clearFocus();
  for (QWidget* w : d->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
  d->setFocusPolicy(Qt::NoFocus);
  d->installEventFilter(new GiveActivationBack(d, QApplication::activeWindow()));
  // The window manager draws the caption in a bold face of about the
  // desktop's size, beside its icon and buttons (room for four of them).
  QFont captionFont = QApplication::font();
  captionFont.setBold(true);
  const int captionWidth = QFontMetrics(captionFont).horizontalAdvance(d->windowTitle()) + 4 * 24 + 16;
  if (d->width() < captionWidth) d->setFixedSize(captionWidth, d->height());
  d->show();
  return h;
}

bool endDialog(HWND dialog, intptr_t result) {
  auto* d = dynamic_cast<DialogWidget*>(widgetOf(dialog));
  if (!d) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  d->setProperty("platform.ui.result", QVariant::fromValue<qlonglong>(result));
  d->ended = true;
  if (d->modal) {
    if (d->isVisible()) d->done(static_cast<int>(result));
  } else {
    destroyWindow(dialog);
  }
  return true;
}

bool setLabelPartner(HWND label, HWND partner) {
  auto* l = qobject_cast<QLabel*>(widgetOf(label));
  QWidget* p = widgetOf(partner);
  if (!l || !p) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  l->setBuddy(p);
  return true;
}

HWND createControl(HWND parent, const ControlTemplate& control) {
  QWidget* p = widgetOf(parent);
  if (!p) {
    setLastError(kErrorInvalidHandle);
    return nullptr;
  }
  QWidget* w = makeControl(p, control);
  const Rect& r = control.rect;
  w->setGeometry(r.left, r.top, r.width(), r.height());
  w->show();
  return attach(w, classNameOf(control.kind));
}

HWND dialogItem(HWND dialog, int32_t id) {
  QWidget* d = widgetOf(dialog);
  if (!d) return nullptr;
  for (QWidget* child : d->findChildren<QWidget*>()) {
    QVariant v = child->property("platform.ui.id");
    if (v.isValid() && v.toInt() == id) return handleOfWidget(child);
  }
  return nullptr;
}

int32_t controlId(HWND control) {
  QWidget* w = widgetOf(control);
  return w ? w->property("platform.ui.id").toInt() : 0;
}

std::string windowText(HWND window) {
  QWidget* w = widgetOf(window);
  if (!w) return {};
  if (auto* e = qobject_cast<QLineEdit*>(w)) return toCp932(e->text());
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return toCp932(e->toPlainText());
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    // A button that shows a picture keeps its text aside.
    const QVariant kept = b->property("platform.ui.pictureText");
    return toCp932(kept.isValid() ? kept.toString() : b->text());
  }
  if (auto* l = qobject_cast<QLabel*>(w)) return toCp932(l->text());
  if (auto* g = qobject_cast<QGroupBox*>(w)) return toCp932(g->title());
  if (auto* c = qobject_cast<QComboBox*>(w)) return toCp932(c->currentText());
  if (auto* d = qobject_cast<QDateEdit*>(w)) return toCp932(d->text());
  if (auto* s = qobject_cast<QSpinBox*>(w)) return toCp932(s->text());
  return toCp932(w->windowTitle());
}

bool setWindowText(HWND window, const std::string& text) {
  QWidget* w = widgetOf(window);
  if (!w) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  QString t = fromCp932(text);
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(t);
  else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) e->setPlainText(t);
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (b->property("platform.ui.pictureText").isValid()) {
      b->setProperty("platform.ui.pictureText", t);
      b->setToolTip(t);
    } else {
      b->setText(t);
    }
  }
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(t);
  else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(t);
  else if (auto* c = qobject_cast<QComboBox*>(w)) c->setEditText(t);
  else if (auto* s = qobject_cast<QSpinBox*>(w)) {
    bool number = false;
    const int value = t.trimmed().toInt(&number);
    if (number) s->setValue(value);  // kept within its range
  }
  else w->setWindowTitle(t);
  return true;
}

bool setDialogItemText(HWND dialog, int32_t id, const std::string& text) {
  HWND h = dialogItem(dialog, id);
  return h && setWindowText(h, text);
}

std::string dialogItemText(HWND dialog, int32_t id) { return windowText(dialogItem(dialog, id)); }

bool checkButton(HWND control, int32_t state) {
  auto* b = qobject_cast<QAbstractButton*>(widgetOf(control));
  if (!b || !b->isCheckable()) return false;
  b->setChecked(state != 0);
  return true;
}

int32_t buttonState(HWND control) {
  auto* b = qobject_cast<QAbstractButton*>(widgetOf(control));
  return b && b->isChecked() ? 1 : 0;
}

bool clickButton(HWND control) {
  auto* b = qobject_cast<QAbstractButton*>(widgetOf(control));
  if (!b) return false;
  b->click();
  return true;
}

bool setDefaultButton(HWND control, bool isDefault) {
  auto* b = qobject_cast<QPushButton*>(widgetOf(control));
  if (!b) return false;
  b->setDefault(isDefault);
  b->update();
  return true;
}

bool isDefaultButton(HWND control) {
  auto* b = qobject_cast<QPushButton*>(widgetOf(control));
  return b && b->isDefault();
}

int32_t addListItem(HWND control, const std::string& text) {
  QWidget* w = widgetOf(control);
  if (auto* l = qobject_cast<QListWidget*>(w)) {
    l->addItem(fromCp932(text));
    return l->count() - 1;
  }
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    c->addItem(fromCp932(text));
    return c->count() - 1;
  }
  if (reportOf(w)) return addReportRow(control, {text});
  return -1;
}

int32_t listItemCount(HWND control) {
  QWidget* w = widgetOf(control);
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->count();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->count();
  if (Report r = reportOf(w)) return r.model->rows();
  return -1;
}

std::string listItemText(HWND control, int32_t index) {
  QWidget* w = widgetOf(control);
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->item(index) ? toCp932(l->item(index)->text()) : std::string();
  if (auto* c = qobject_cast<QComboBox*>(w)) return index >= 0 && index < c->count() ? toCp932(c->itemText(index)) : std::string();
  if (reportOf(w)) return reportCell(control, index, 0);
  return {};
}

int32_t listSelection(HWND control) {
  QWidget* w = widgetOf(control);
  if (auto* l = qobject_cast<QListWidget*>(w)) return l->currentRow();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
  if (Report r = reportOf(w)) return r.view->currentIndex().isValid() ? r.view->currentIndex().row() : -1;
  return -1;
}

bool setListSelection(HWND control, int32_t index) {
  QWidget* w = widgetOf(control);
  if (auto* l = qobject_cast<QListWidget*>(w)) { l->setCurrentRow(index); return true; }
  if (auto* c = qobject_cast<QComboBox*>(w)) { c->setCurrentIndex(index); return true; }
  if (Report r = reportOf(w)) {
    r.view->setCurrentIndex(r.model->hasRow(index) ? r.model->index(index, 0) : QModelIndex());
    return true;
  }
  return false;
}

bool clearList(HWND control) {
  QWidget* w = widgetOf(control);
  if (auto* l = qobject_cast<QListWidget*>(w)) { l->clear(); return true; }
  if (auto* c = qobject_cast<QComboBox*>(w)) { c->clear(); return true; }
  if (Report r = reportOf(w)) { r.model->clear(); return true; }
  return false;
}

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

bool scrollReportRows(HWND control, int32_t rows) {
  Report r = reportOf(control);
  if (!r || r.model->rows() == 0) return false;
  const int32_t top = std::max(0, reportTopRow(control));
  const int32_t to = std::clamp(top + rows, 0, r.model->rows() - 1);
  r.view->scrollTo(r.model->index(to, 0), QAbstractItemView::PositionAtTop);
  return true;
}

bool setControlRange(HWND control, int32_t minimum, int32_t maximum) {
  QWidget* w = widgetOf(control);
  if (auto* p = qobject_cast<QProgressBar*>(w)) { p->setRange(minimum, maximum); return true; }
  if (auto* s = qobject_cast<QSpinBox*>(w)) { s->setRange(minimum, maximum); return true; }
  return false;
}

bool setControlPosition(HWND control, int32_t position) {
  QWidget* w = widgetOf(control);
  if (auto* p = qobject_cast<QProgressBar*>(w)) { p->setValue(position); return true; }
  if (auto* s = qobject_cast<QSpinBox*>(w)) { s->setValue(position); return true; }
  return false;
}

int32_t controlPosition(HWND control) {
  QWidget* w = widgetOf(control);
  if (auto* p = qobject_cast<QProgressBar*>(w)) return p->value();
  if (auto* s = qobject_cast<QSpinBox*>(w)) return s->value();
  return 0;
}

bool setPickerDate(HWND control, const Date& date) {
  auto* d = qobject_cast<QDateEdit*>(widgetOf(control));
  QDate value(date.year, date.month, date.day);
  if (!d || !value.isValid()) return false;
  d->setDate(value);
  return true;
}

Date pickerDate(HWND control) {
  auto* d = qobject_cast<QDateEdit*>(widgetOf(control));
  if (!d) return {};
  QDate v = d->date();
  return {v.year(), v.month(), v.day()};
}

bool setPickerFormat(HWND control, const std::string& format) {
  auto* d = qobject_cast<QDateEdit*>(widgetOf(control));
  if (!d) return false;
  // The Windows picker's "yyy" is the whole year (Qt knows only yy and
  // yyyy), and day names are the Japanese ones the captions go with.
  QString qt = fromCp932(format);
  QString converted;
  for (int i = 0; i < qt.size();) {
    int n = 0;
    while (i + n < qt.size() && qt[i + n] == QLatin1Char('y')) ++n;
    if (n == 3) {
      converted += QStringLiteral("yyyy");
      i += 3;
    } else if (n > 0) {
      converted += QString(n, QLatin1Char('y'));
      i += n;
    } else if (qt[i] == QLatin1Char('\'')) {
      int end = qt.indexOf(QLatin1Char('\''), i + 1);
      if (end < 0) end = qt.size() - 1;
      converted += qt.mid(i, end - i + 1);
      i = end + 1;
    } else {
      converted += qt[i++];
    }
  }
  d->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
  d->setDisplayFormat(converted);
  return true;
}

std::string pickerText(HWND control) {
  auto* d = qobject_cast<QDateEdit*>(widgetOf(control));
  return d ? toCp932(d->text()) : std::string();
}

bool setEditReadOnly(HWND control, bool readOnly) {
  QWidget* w = widgetOf(control);
  if (auto* e = qobject_cast<QLineEdit*>(w)) { e->setReadOnly(readOnly); return true; }
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) { e->setReadOnly(readOnly); return true; }
  return false;
}

bool setCaretPosition(HWND control, int32_t position) {
  auto* e = qobject_cast<QLineEdit*>(widgetOf(control));
  if (!e) return false;
  e->setCursorPosition(position);
  return true;
}

int32_t caretPosition(HWND control) {
  auto* e = qobject_cast<QLineEdit*>(widgetOf(control));
  return e ? e->cursorPosition() : -1;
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

bool selectAllText(HWND control) {
  QWidget* w = widgetOf(control);
  QLineEdit* e = qobject_cast<QLineEdit*>(w);
  if (auto* c = qobject_cast<QComboBox*>(w)) e = c->lineEdit();
  if (!e) return false;
  e->selectAll();
  return true;
}

}  // namespace platform::ui
