/*
 * Builds the viewer's main window, with a submap tree on the left. On the right, a stack holds one
 * scroll-area page per submap, each wrapping a MapCanvas, above a status-colour legend. SetMap
 * keeps canvases_ in step with the map's submaps, reusing the page kept for each submap id, then
 * rebuilds the tree and returns to the submap that was shown. The tree's current item and
 * ShowSubmap update each other with signals blocked, so neither re-enters the other. A canvas's
 * context-menu request opens ActionMenu, whose items call SendAction with the current canvas's
 * selected objects, and the outcome is reported in the status bar.
 */
#include "platform/console/viewer/map_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <set>

#include "platform/console/viewer/map_canvas.h"
#include "platform/console/viewer/status_colors.h"

namespace console::viewer {

namespace {

// Tree items carry their submap id under this role, read back with toUInt when the operator picks
// an item.
constexpr int kSubmapRole = Qt::UserRole;
// Only success messages expire after this many milliseconds; failure messages stay until another
// message replaces them.
constexpr int kMessageMs = 8000;

// One disc and name per status colour.
class Legend : public QWidget {
 public:
  explicit Legend(QWidget* parent) : QWidget(parent) {
    setObjectName("legend");
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

  QSize sizeHint() const override {
    int width = kPad;
    // Entries sit side by side, so the width is their sum plus the leading pad.
    for (const StatusLegendEntry& entry : StatusLegend()) width += EntryWidth(entry);
    return QSize(width, fontMetrics().height() + 2 * kPad);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The disc is two pixels smaller than a text line and is centred vertically in the widget.
    const int disc = fontMetrics().height() - 2;
    int x = kPad;
    for (const StatusLegendEntry& entry : StatusLegend()) {
      painter.setPen(palette().color(QPalette::WindowText));
      painter.setBrush(entry.color);
      painter.drawEllipse(QRect(x, (height() - disc) / 2, disc, disc));
      painter.drawText(QRect(x + disc + 6, 0, EntryWidth(entry), height()), Qt::AlignLeft | Qt::AlignVCenter,
                       tr(entry.name));
      x += EntryWidth(entry);
    }
  }

 private:
  static constexpr int kPad = 8;
  // Disc width plus a 6-pixel gap plus the name plus 3*kPad of spacing; with a 16-pixel font and a
  // 40-pixel name, that is 16+6+40+24 = 86.
  int EntryWidth(const StatusLegendEntry& entry) const {
    return fontMetrics().height() + 6 + fontMetrics().horizontalAdvance(tr(entry.name)) + 3 * kPad;
  }
};

}  // namespace

MapWindow::MapWindow(QWidget* parent) : QMainWindow(parent) {
  tree_ = new QTreeWidget;
  tree_->setObjectName("submaps");
  tree_->setHeaderLabel(tr("Submaps"));
  tree_->setRootIsDecorated(true);
  pages_ = new QStackedWidget;
  pages_->setObjectName("pages");

  auto* drawing = new QWidget;
  auto* column = new QVBoxLayout(drawing);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(pages_, 1);
  column->addWidget(new Legend(drawing));

  auto* split = new QSplitter;
  split->addWidget(tree_);
  split->addWidget(drawing);
  // With these stretch factors, a resize of the window widens only the drawing and leaves the tree
  // at its width.
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({180, 720});
  setCentralWidget(split);
  summary_ = new QLabel;
  summary_->setObjectName("summary");
  statusBar()->addPermanentWidget(summary_);
  resize(900, 560);
  setWindowTitle(tr("ovw"));

  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item, QTreeWidgetItem*) { ChooseSubmap(item); });
}

MapWindow::~MapWindow() = default;

void MapWindow::SetMap(const map::MapView& map) {
  // The shown submap is read before map_ is replaced, so that the window can return to it after
  // the rebuild.
  const OVwSubmapId shown = CurrentCanvas() ? CurrentCanvas()->Submap().id : kOVwNullSubmapId;
  map_ = map;
  const bool read_only = map_.permission != kOVwMapReadWrite;
  setWindowTitle(read_only ? tr("Map %1 (read-only) - ovw").arg(QString::fromStdString(map_.name))
                           : tr("Map %1 - ovw").arg(QString::fromStdString(map_.name)));

  // Pages of submaps that went away go; the others keep their canvas (and
  // with it the selection).
  std::set<OVwSubmapId> present;
  for (const map::SubmapView& submap : map_.submaps) present.insert(submap.id);
  for (auto it = canvases_.begin(); it != canvases_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    pages_->removeWidget(it->second.scroll);
    // The page is deleted when control returns to the event loop, not within this call.
    it->second.scroll->deleteLater();
    // erase returns the next element, so the loop goes on without touching the erased entry.
    it = canvases_.erase(it);
  }
  for (const map::SubmapView& submap : map_.submaps) {
    auto at = canvases_.find(submap.id);
    if (at == canvases_.end()) {
      auto* scroll = new QScrollArea;
      auto* canvas = new MapCanvas;
      canvas->setObjectName(QString("submap-%1").arg(submap.id));
      scroll->setWidget(canvas);
      scroll->setWidgetResizable(true);
      scroll->setFrameShape(QFrame::NoFrame);
      pages_->addWidget(scroll);
      // The menu is built at request time from the applications of that moment. The unique_ptr
      // deletes it once the blocking exec returns.
      connect(canvas, &MapCanvas::actionMenuRequested, this, [this](const QPoint& where) {
        std::unique_ptr<QMenu> menu = ActionMenu(this);
        menu->exec(where);
      });
      connect(canvas, &MapCanvas::selectionChanged, this, &MapWindow::ShowSummary);
      at = canvases_.emplace(submap.id, Page{scroll, canvas}).first;
    }
    // Both new and kept canvases get the new submap; a kept canvas keeps the selected symbols that
    // are still there.
    at->second.canvas->SetSubmap(submap);
  }

  // The tree: every submap under its parent (one whose parent is not on the
  // map sits at the top, as the root does).
  QSignalBlocker quiet(tree_);
  tree_->clear();
  std::map<OVwSubmapId, QTreeWidgetItem*> items;
  for (const map::SubmapView& submap : map_.submaps) {
    auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(submap.name)));
    item->setData(0, kSubmapRole, submap.id);
    items[submap.id] = item;
  }
  for (const map::SubmapView& submap : map_.submaps) {
    auto parent = items.find(submap.parent);
    // A submap naming itself as parent goes to the top level instead of becoming its own child.
    if (parent != items.end() && submap.parent != submap.id) {
      parent->second->addChild(items[submap.id]);
    } else {
      tree_->addTopLevelItem(items[submap.id]);
    }
  }
  tree_->expandAll();
  quiet.unblock();
  // With no submaps, every page was removed above, so CurrentCanvas is null and the summary
  // reports an empty map.
  if (map_.submaps.empty()) {
    ShowSummary();
    return;
  }
  ShowSubmap(canvases_.count(shown) ? shown : map_.submaps.front().id);
}

bool MapWindow::SetSymbolStatus(OVwSymbolId symbol, int status) {
  bool shown = false;
  // Every canvas is asked, and the call sits before || so that short-circuiting never skips a
  // canvas once one has reported the symbol.
  for (auto& [id, page] : canvases_) shown = page.canvas->SetSymbolStatus(symbol, status) || shown;
  return shown;
}

void MapWindow::SetApplications(std::vector<map::ApplicationState> applications) {
  applications_ = std::move(applications);
}

MapCanvas* MapWindow::Canvas(OVwSubmapId submap) const {
  auto at = canvases_.find(submap);
  return at == canvases_.end() ? nullptr : at->second.canvas;
}

MapCanvas* MapWindow::CurrentCanvas() const {
  for (const auto& [id, page] : canvases_) {
    if (page.scroll == pages_->currentWidget()) return page.canvas;
  }
  return nullptr;
}

void MapWindow::ShowSubmap(OVwSubmapId submap) {
  auto at = canvases_.find(submap);
  // An id with no page is ignored, leaving the shown page and the tree unchanged.
  if (at == canvases_.end()) return;
  pages_->setCurrentWidget(at->second.scroll);
  QTreeWidgetItemIterator it(tree_);
  for (; *it; ++it) {
    if ((*it)->data(0, kSubmapRole).toUInt() == submap) {
      // The blocker stops setCurrentItem from calling ChooseSubmap and then ShowSubmap again.
      QSignalBlocker quiet(tree_);
      tree_->setCurrentItem(*it);
      break;
    }
  }
  ShowSummary();
}

void MapWindow::ChooseSubmap(QTreeWidgetItem* item) {
  if (item) ShowSubmap(item->data(0, kSubmapRole).toUInt());
}

std::unique_ptr<QMenu> MapWindow::ActionMenu(QWidget* parent) {
  auto menu = std::make_unique<QMenu>(parent);
  menu->setObjectName("actions");
  for (const map::ApplicationState& application : applications_) {
    if (application.decl.actions.empty()) continue;
    // Each application's actions form one group, with a separator between groups.
    if (!menu->isEmpty()) menu->addSeparator();
    for (const map::ActionDecl& action : application.decl.actions) {
      QAction* item = menu->addAction(QString::fromStdString(action.label));
      item->setObjectName(QString::fromStdString(action.name));
      item->setToolTip(
          tr("%1 of %2").arg(QString::fromStdString(action.name), QString::fromStdString(application.decl.name)));
      item->setEnabled(application.Serves(action.name));
      // application and action are captured by value, so a triggered item stays valid even if
      // SetApplications replaces applications_ while the menu is open.
      connect(item, &QAction::triggered, this, [this, application, action] { SendAction(application, action); });
    }
  }
  menu->setToolTipsVisible(true);
  // A menu with no actions still shows one disabled line instead of opening empty.
  if (menu->isEmpty()) menu->addAction(tr("No actions registered"))->setEnabled(false);
  return menu;
}

void MapWindow::SendAction(const map::ApplicationState& application, const map::ActionDecl& action) {
  MapCanvas* canvas = CurrentCanvas();
  const std::vector<OVwObjectId> selections = canvas ? canvas->SelectedObjects() : std::vector<OVwObjectId>{};
  // This text is kept only when no sender is set; otherwise the sender may overwrite it when it
  // fails.
  std::string why = "the viewer is not connected to a map session";
  const bool sent = sender_ && sender_(application.decl.name, action.name, action.label, selections, &why);
  const QString what = QString::fromStdString(action.label);
  if (sent) {
    // For example, three selected objects give "3 nodes", and one gives "1 node".
    const QString nodes = selections.size() == 1 ? tr("1 node") : tr("%1 nodes").arg(selections.size());
    statusBar()->showMessage(
        tr("%1: sent to %2 for %3").arg(what, QString::fromStdString(application.decl.name), nodes), kMessageMs);
  } else {
    statusBar()->showMessage(tr("%1 failed: %2").arg(what, QString::fromStdString(why)));
  }
}

void MapWindow::ShowSummary() {
  MapCanvas* canvas = CurrentCanvas();
  if (!canvas) {
    summary_->setText(tr("The map has no submaps"));
    return;
  }
  const map::SubmapView& submap = canvas->Submap();
  const int symbols = static_cast<int>(submap.symbols.size());
  const int selected = static_cast<int>(canvas->Selection().size());
  const QString count = symbols == 1 ? tr("1 symbol") : tr("%1 symbols").arg(symbols);
  // For example: "Routers: 12 symbols, 3 selected"; the selected part is left out when nothing is
  // selected.
  QString text = tr("%1: %2").arg(QString::fromStdString(submap.name), count);
  if (selected > 0) text += tr(", %1 selected").arg(selected);
  summary_->setText(text);
}

}  // namespace console::viewer
