#include "platform/console/viewer/map_canvas.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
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

}  // namespace

MapCanvas::MapCanvas(QWidget* parent) : QWidget(parent) {
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  setMouseTracking(false);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void MapCanvas::SetSubmap(const map::SubmapView& submap) {
  submap_ = submap;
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
  for (map::SymbolView& s : submap_.symbols) {
    if (s.id != symbol) continue;
    if (s.status != status) {
      s.status = status;
      update(CellRect(static_cast<std::size_t>(&s - submap_.symbols.data())));
    }
    return true;
  }
  return false;
}

std::vector<OVwObjectId> MapCanvas::SelectedObjects() const {
  std::vector<OVwObjectId> objects;
  for (OVwSymbolId id : selection_) {
    for (const map::SymbolView& s : submap_.symbols) {
      if (s.id == id && std::find(objects.begin(), objects.end(), s.object) == objects.end()) {
        objects.push_back(s.object);
      }
    }
  }
  return objects;
}

void MapCanvas::ClearSelection() { SetSelection({}); }

QRect MapCanvas::SymbolRect(OVwSymbolId symbol) const {
  for (std::size_t i = 0; i < submap_.symbols.size(); ++i) {
    if (submap_.symbols[i].id == symbol) return DiscRect(i);
  }
  return QRect();
}

int MapCanvas::Columns(int width) const { return std::max(1, (width - 2 * kMargin) / kCellWidth); }

int MapCanvas::heightForWidth(int width) const {
  const int count = static_cast<int>(submap_.symbols.size());
  const int columns = Columns(width);
  const int rows = std::max(1, (count + columns - 1) / columns);
  return 2 * kMargin + rows * kCellHeight;
}

QSize MapCanvas::sizeHint() const {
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
  for (std::size_t i = 0; i < submap_.symbols.size(); ++i) {
    // The disc and the label under it; the rest of the cell is empty space
    // where a rubber band may start.
    const QRect cell = CellRect(i);
    const QRect hit(cell.left() + 4, cell.top() + kDiscTop - 2, cell.width() - 8, cell.height() - kDiscTop);
    if (hit.contains(point)) return static_cast<int>(i);
  }
  return -1;
}

bool MapCanvas::IsSelected(OVwSymbolId symbol) const {
  return std::find(selection_.begin(), selection_.end(), symbol) != selection_.end();
}

void MapCanvas::SetSelection(std::vector<OVwSymbolId> selection) {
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

void MapCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& colors = palette();
  if (submap_.symbols.empty()) {
    painter.setPen(colors.color(QPalette::PlaceholderText));
    painter.drawText(rect(), Qt::AlignCenter, tr("No symbols on this submap"));
    return;
  }
  const QFontMetrics metrics = fontMetrics();
  for (std::size_t i = 0; i < submap_.symbols.size(); ++i) {
    const map::SymbolView& symbol = submap_.symbols[i];
    const QRect cell = CellRect(i);
    const QRect disc = DiscRect(i);
    const QRect label(cell.left() + 4, disc.bottom() + kLabelGap, cell.width() - 8, metrics.height() + 4);
    const bool selected = IsSelected(symbol.id);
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
  band_base_ = add ? selection_ : std::vector<OVwSymbolId>{};
  SetSelection(band_base_);
  if (!band_) band_ = new QRubberBand(QRubberBand::Rectangle, this);
  band_->setGeometry(QRect(band_origin_, QSize()));
  band_->show();
}

void MapCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  const QRect area = QRect(band_origin_, event->position().toPoint()).normalized();
  band_->setGeometry(area);
  std::vector<OVwSymbolId> selection = band_base_;
  for (std::size_t i = 0; i < submap_.symbols.size(); ++i) {
    const OVwSymbolId id = submap_.symbols[i].id;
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
  if (!IsSelected(id)) SetSelection({id});
  emit actionMenuRequested(event->globalPos());
}

}  // namespace console::viewer
