/*
 * Draws a submap's symbols as a grid of status-coloured discs with labels under them, with the
 * number of columns set by the widget's width. SetSubmap replaces the symbols and builds index_
 * from symbol id to position. SetSymbolStatus changes one symbol and queues its position in
 * changed_, and RepaintChanged repaints each batch of queued cells, with repaints spaced
 * kRepaintMs apart. The selection is a list of symbol ids changed by click, Ctrl+click,
 * rubber-band drag or context menu, all through SetSelection. CellRect, DiscRect, IndexAt and
 * IndexesIn take the column count from the current width, so painting, hit testing and selection
 * agree on where each symbol is.
 */
#include "platform/console/viewer/map_canvas.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QRegion>
#include <QRubberBand>
#include <QToolTip>
#include <algorithm>

#include "platform/console/viewer/status_colors.h"

namespace console::viewer {

namespace {

// The grid: a cell per symbol, its disc centred at the top and the label
// under it.
constexpr int kMargin = 16;
constexpr int kCellWidth = 128;
constexpr int kCellHeight = 96;
constexpr int kDisc = 44;
constexpr int kDiscTop = 8;
constexpr int kLabelGap = 6;
constexpr int kDefaultColumns = 5;
// Above this many changed cells on the screen, one rectangle around them all
// is repainted rather than a region of each.
constexpr std::size_t kMostChangedCells = 64;

}  // namespace

MapCanvas::MapCanvas(QWidget* parent) : QWidget(parent) {
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  setMouseTracking(false);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Height-for-width lets a layout give the canvas exactly the height its wrapped rows need.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The timer is single-shot because MarkChanged starts each wait itself.
  repaint_.setSingleShot(true);
  // Never sooner than asked: the spacing of repaints is what it promises.
  repaint_.setTimerType(Qt::PreciseTimer);
  connect(&repaint_, &QTimer::timeout, this, &MapCanvas::RepaintChanged);
}

void MapCanvas::SetSubmap(const map::SubmapView& submap) {
  submap_ = submap;
  index_.clear();
  index_.reserve(submap_.symbols.size());
  // If two symbols share an id, emplace keeps the first one's position.
  for (std::size_t i = 0; i < submap_.symbols.size(); ++i) index_.emplace(submap_.symbols[i].id, i);
  // The whole drawing is repainted below.
  changed_.clear();
  // Only ids that are still on the new submap stay selected, in their old order; SymbolRect is
  // empty for an unknown id.
  std::vector<OVwSymbolId> kept;
  for (OVwSymbolId id : selection_) {
    if (!SymbolRect(id).isEmpty()) kept.push_back(id);
  }
  const bool changed = kept != selection_;
  selection_ = std::move(kept);
  updateGeometry();
  update();
  if (changed) emit selectionChanged();
}

bool MapCanvas::SetSymbolStatus(OVwSymbolId symbol, int status) {
  auto at = index_.find(symbol);
  if (at == index_.end()) return false;
  map::SymbolView& s = submap_.symbols[at->second];
  // An unchanged status queues no repaint, but the call still succeeds because the symbol is
  // known.
  if (s.status != status) {
    s.status = status;
    MarkChanged(at->second);
  }
  return true;
}

void MapCanvas::MarkChanged(std::size_t index) {
  // The same index can be queued more than once, and each copy counts toward kMostChangedCells.
  changed_.push_back(index);
  if (repaint_.isActive()) return;
  // A change after a quiet while is shown at once; the changes of a storm
  // wait for the next repaint in turn.
  const qint64 since = last_repaint_.isValid() ? last_repaint_.elapsed() : kRepaintMs;
  repaint_.start(static_cast<int>(std::max<qint64>(0, kRepaintMs - since)));
}

void MapCanvas::RepaintChanged() {
  last_repaint_.start();
  std::vector<std::size_t> changed;
  // Swapping empties changed_, so changes that arrive during this repaint wait for the next timer.
  changed.swap(changed_);
  // Cells off the screen are drawn afresh when they come into view.
  const QRect visible = visibleRegion().boundingRect();
  // While the canvas is hidden, queued changes are dropped; the next full paint draws the current
  // statuses anyway.
  if (visible.isEmpty()) return;
  QRegion cells;
  QRect around;
  std::size_t count = 0;
  for (std::size_t index : changed) {
    // An index past the end of the current symbols is passed over.
    if (index >= submap_.symbols.size()) continue;
    const QRect cell = CellRect(index) & visible;
    if (cell.isEmpty()) continue;
    around |= cell;
    // around collects every changed cell, and cells holds only the first kMostChangedCells; once
    // the count goes past that, around is repainted instead.
    if (++count <= kMostChangedCells) cells += cell;
  }
  if (count == 0) return;
  if (count > kMostChangedCells) {
    update(around);
  } else {
    update(cells);
  }
}

std::vector<OVwObjectId> MapCanvas::SelectedObjects() const {
  std::vector<OVwObjectId> objects;
  for (OVwSymbolId id : selection_) {
    auto at = index_.find(id);
    if (at == index_.end()) continue;
    const OVwObjectId object = submap_.symbols[at->second].object;
    // Several symbols may stand for one object, so each object is listed once, in the order it is
    // first met.
    if (std::find(objects.begin(), objects.end(), object) == objects.end()) objects.push_back(object);
  }
  return objects;
}

void MapCanvas::ClearSelection() { SetSelection({}); }

QRect MapCanvas::SymbolRect(OVwSymbolId symbol) const {
  auto at = index_.find(symbol);
  return at == index_.end() ? QRect() : DiscRect(at->second);
}

// Example: a width of 700 gives (700 - 32) / 128 = 5 columns; any width below 160 still gives 1
// column.
int MapCanvas::Columns(int width) const { return std::max(1, (width - 2 * kMargin) / kCellWidth); }

int MapCanvas::heightForWidth(int width) const {
  const int count = static_cast<int>(submap_.symbols.size());
  const int columns = Columns(width);
  // Rows round up, with at least one row so that an empty submap has room for its placeholder
  // text. Example: 11 symbols in 5 columns make 3 rows, and a height of 32 + 288 = 320.
  const int rows = std::max(1, (count + columns - 1) / columns);
  return 2 * kMargin + rows * kCellHeight;
}

QSize MapCanvas::sizeHint() const {
  // The preferred width is 2 * 16 + 5 * 128 = 672.
  const int width = 2 * kMargin + kDefaultColumns * kCellWidth;
  return QSize(width, heightForWidth(width));
}

QSize MapCanvas::minimumSizeHint() const { return QSize(2 * kMargin + kCellWidth, 2 * kMargin + kCellHeight); }

QRect MapCanvas::CellRect(std::size_t index) const {
  const int columns = Columns(width());
  const int column = static_cast<int>(index) % columns;
  const int row = static_cast<int>(index) / columns;
  return QRect(kMargin + column * kCellWidth, kMargin + row * kCellHeight, kCellWidth, kCellHeight);
}

QRect MapCanvas::DiscRect(std::size_t index) const {
  const QRect cell = CellRect(index);
  return QRect(cell.center().x() - kDisc / 2 + 1, cell.top() + kDiscTop, kDisc, kDisc);
}

int MapCanvas::IndexAt(const QPoint& point) const {
  // The left and top margins lie outside every cell; a point right of the last column or below the
  // last symbol is refused by the checks that follow.
  if (point.x() < kMargin || point.y() < kMargin) return -1;
  const int columns = Columns(width());
  const int column = (point.x() - kMargin) / kCellWidth;
  if (column >= columns) return -1;
  const std::size_t index =
      static_cast<std::size_t>((point.y() - kMargin) / kCellHeight) * static_cast<std::size_t>(columns) +
      static_cast<std::size_t>(column);
  if (index >= submap_.symbols.size()) return -1;
  // The disc and the label under it; the rest of the cell is empty space
  // where a rubber band may start.
  const QRect cell = CellRect(index);
  // The hit area leaves out 4 pixels on each side and the space above the disc, apart from 2
  // pixels.
  const QRect hit(cell.left() + 4, cell.top() + kDiscTop - 2, cell.width() - 8, cell.height() - kDiscTop);
  return hit.contains(point) ? static_cast<int>(index) : -1;
}

std::pair<std::size_t, std::size_t> MapCanvas::IndexesIn(const QRect& area) const {
  const std::size_t columns = static_cast<std::size_t>(Columns(width()));
  // The result is a half-open range of whole rows from area's top to its bottom, so callers still
  // test each cell. Example: top 20 and bottom 200 with 5 columns give rows 0 and 1, which is [0,
  // 10) clipped to the symbol count.
  const auto row = [](int y) { return static_cast<std::size_t>(std::max(0, (y - kMargin) / kCellHeight)); };
  const std::size_t count = submap_.symbols.size();
  return {std::min(count, row(area.top()) * columns), std::min(count, (row(area.bottom()) + 1) * columns)};
}

bool MapCanvas::IsSelected(OVwSymbolId symbol) const {
  return std::find(selection_.begin(), selection_.end(), symbol) != selection_.end();
}

void MapCanvas::SetSelection(std::vector<OVwSymbolId> selection) {
  // The comparison includes order, so the same ids in another order count as a change.
  if (selection == selection_) return;
  selection_ = std::move(selection);
  update();
  emit selectionChanged();
}

bool MapCanvas::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QWidget::event(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const int index = IndexAt(help->pos());
  if (index < 0) {
    QToolTip::hideText();
    // With no symbol under the pointer, any shown tip is hidden and the event is ignored.
    event->ignore();
    return true;
  }
  const map::SymbolView& symbol = submap_.symbols[static_cast<std::size_t>(index)];
  QToolTip::showText(help->globalPos(),
                     tr("%1: %2 (object %3, symbol %4)")
                         .arg(QString::fromStdString(symbol.label), tr(StatusName(symbol.status)))
                         .arg(symbol.object)
                         .arg(symbol.id),
                     this, CellRect(static_cast<std::size_t>(index)));
  return true;
}

void MapCanvas::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& colors = palette();
  if (submap_.symbols.empty()) {
    painter.setPen(colors.color(QPalette::PlaceholderText));
    painter.drawText(rect(), Qt::AlignCenter, tr("No symbols on this submap"));
    return;
  }
  const QFontMetrics metrics = fontMetrics();
  const QRect exposed = event->rect();
  // Only the rows that the exposed rectangle touches are visited.
  const auto [first, last] = IndexesIn(exposed);
  for (std::size_t i = first; i < last; ++i) {
    const QRect cell = CellRect(i);
    if (!cell.intersects(exposed)) continue;
    const map::SymbolView& symbol = submap_.symbols[i];
    const QRect disc = DiscRect(i);
    const QRect label(cell.left() + 4, disc.bottom() + kLabelGap, cell.width() - 8, metrics.height() + 4);
    const bool selected = IsSelected(symbol.id);
    // The frame and the highlighted label are drawn before the disc, so the disc lies on top of
    // them.
    if (selected) {
      painter.setPen(QPen(colors.color(QPalette::Highlight), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(QRect(label.left(), disc.top() - 4, label.width(), label.bottom() - disc.top() + 6), 6,
                              6);
      painter.fillRect(label, colors.color(QPalette::Highlight));
    }
    painter.setPen(QPen(colors.color(QPalette::Text), 1));
    painter.setBrush(StatusColor(symbol.status));
    painter.drawEllipse(disc);
    painter.setPen(colors.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter.drawText(label, Qt::AlignCenter,
                     metrics.elidedText(QString::fromStdString(symbol.label), Qt::ElideRight, label.width() - 4));
  }
}

void MapCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const bool add = event->modifiers() & Qt::ControlModifier;
  const int index = IndexAt(event->position().toPoint());
  if (index >= 0) {
    const OVwSymbolId id = submap_.symbols[static_cast<std::size_t>(index)].id;
    // Without Ctrl, a click selects only that symbol; with Ctrl, the click toggles that symbol
    // within the current selection.
    std::vector<OVwSymbolId> selection = add ? selection_ : std::vector<OVwSymbolId>{};
    auto at = std::find(selection.begin(), selection.end(), id);
    if (at != selection.end()) {
      selection.erase(at);
    } else {
      selection.push_back(id);
    }
    SetSelection(std::move(selection));
    return;
  }
  dragging_ = true;
  band_origin_ = event->position().toPoint();
  // A press on empty space starts a rubber band. With Ctrl, the band adds to the current
  // selection; without it, the selection is cleared at once.
  band_base_ = add ? selection_ : std::vector<OVwSymbolId>{};
  SetSelection(band_base_);
  // The band is created once, as a child of the canvas, and reused for later drags.
  if (!band_) band_ = new QRubberBand(QRubberBand::Rectangle, this);
  band_->setGeometry(QRect(band_origin_, QSize()));
  band_->show();
}

void MapCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  const QRect area = QRect(band_origin_, event->position().toPoint()).normalized();
  band_->setGeometry(area);
  // Each move starts again from band_base_, so symbols the band no longer covers are deselected
  // again.
  std::vector<OVwSymbolId> selection = band_base_;
  const auto [first, last] = IndexesIn(area);
  for (std::size_t i = first; i < last; ++i) {
    const OVwSymbolId id = submap_.symbols[i].id;
    // A symbol is taken when the band touches its disc; touching only its label is not enough.
    if (area.intersects(DiscRect(i)) && std::find(selection.begin(), selection.end(), id) == selection.end()) {
      selection.push_back(id);
    }
  }
  SetSelection(std::move(selection));
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  band_->hide();
  band_base_.clear();
}

void MapCanvas::contextMenuEvent(QContextMenuEvent* event) {
  const int index = IndexAt(event->pos());
  if (index < 0) return;
  const OVwSymbolId id = submap_.symbols[static_cast<std::size_t>(index)].id;
  // A right-click on an unselected symbol selects only that symbol; on a selected one, the whole
  // selection stays, so the menu acts on all of it.
  if (!IsSelected(id)) SetSelection({id});
  emit actionMenuRequested(event->globalPos());
}

}  // namespace console::viewer
