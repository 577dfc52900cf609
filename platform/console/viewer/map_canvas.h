// The drawing of one submap: each symbol as a disc in its status colour with
// the object's selection name under it, on a grid that fills the width
// row by row in the submap's symbol order.
//
// Selection: a click selects one symbol, Ctrl-click adds or removes one, a
// drag from empty space draws a rubber band that selects what it touches
// (with Ctrl, in addition to what was selected). The selection keeps the
// order in which the operator selected the symbols. A context menu request
// on a symbol (which selects it alone unless it is already selected) is
// passed on as actionMenuRequested.
//
// A map may hold thousands of symbols whose statuses change hundreds of
// times a second: a status change only marks its symbol's cell, and the
// marked cells that are on the screen are repainted together, at most once
// every kRepaintMs; a repaint draws only the cells it exposes.
#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/console/map/session_host.h"

class QRubberBand;

namespace console::viewer {

class MapCanvas : public QWidget {
  Q_OBJECT

 public:
  // The shortest time between two repaints of changed statuses.
  static constexpr int kRepaintMs = 25;

  explicit MapCanvas(QWidget* parent = nullptr);

  // Shows submap; symbols still there stay selected.
  void SetSubmap(const map::SubmapView& submap);
  const map::SubmapView& Submap() const { return submap_; }
  // Changes one symbol's status (shown with the next repaint); false when
  // the submap does not show it.
  bool SetSymbolStatus(OVwSymbolId symbol, int status);

  // The selected symbols, in selection order.
  const std::vector<OVwSymbolId>& Selection() const { return selection_; }
  // Their objects, in selection order, each once.
  std::vector<OVwObjectId> SelectedObjects() const;
  void ClearSelection();

  // Where a symbol's disc is drawn; empty for a symbol not on the submap.
  QRect SymbolRect(OVwSymbolId symbol) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void selectionChanged();
  void actionMenuRequested(const QPoint& global_position);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  int Columns(int width) const;
  // The cell of the symbol at index in the grid (disc and label).
  QRect CellRect(std::size_t index) const;
  QRect DiscRect(std::size_t index) const;
  // The index of the symbol whose disc or label is at point; -1 for none.
  int IndexAt(const QPoint& point) const;
  // The indexes [first, second) of the rows of cells that area meets.
  std::pair<std::size_t, std::size_t> IndexesIn(const QRect& area) const;
  // The cell of the symbol at index is to be repainted.
  void MarkChanged(std::size_t index);
  void RepaintChanged();
  bool IsSelected(OVwSymbolId symbol) const;
  void SetSelection(std::vector<OVwSymbolId> selection);

  map::SubmapView submap_;
  // Where each symbol is in submap_.symbols.
  std::unordered_map<OVwSymbolId, std::size_t> index_;
  // Symbols whose status changed since the last repaint (by index; a symbol
  // may be there more than once).
  std::vector<std::size_t> changed_;
  QTimer repaint_;
  QElapsedTimer last_repaint_;
  std::vector<OVwSymbolId> selection_;
  // The rubber band while the operator drags one, and what was selected
  // before it began (kept when Ctrl was held).
  QRubberBand* band_ = nullptr;
  QPoint band_origin_;
  bool dragging_ = false;
  std::vector<OVwSymbolId> band_base_;
};

}  // namespace console::viewer
