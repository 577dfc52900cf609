// The map viewer's window: the submaps as a tree (the root submap first)
// beside the drawing of the chosen one, the legend of the status colours
// under it, and a status bar for what the operator's actions did.
//
// The window shows the data it is given (SetMap, SetSymbolStatus,
// SetApplications) and hands the operator's actions to the ActionSender;
// session_link.h connects it to a running map session.
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/map/session_host.h"

class QLabel;
class QMenu;
class QScrollArea;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace console::viewer {

class MapCanvas;

class MapWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Sends an action to an application with the selected objects: false
  // with *why when it could not.
  using ActionSender =
      std::function<bool(const std::string& application, const std::string& action, const std::string& menu_item,
                         const std::vector<OVwObjectId>& selections, std::string* why)>;

  explicit MapWindow(QWidget* parent = nullptr);
  ~MapWindow() override;

  // Shows map: its submaps, their symbols and the title. The submap shown
  // and the selections stay where they still exist.
  void SetMap(const map::MapView& map);
  // Changes a symbol's status wherever it is drawn; false when no submap
  // shows it.
  bool SetSymbolStatus(OVwSymbolId symbol, int status);
  // The applications whose actions the context menu offers.
  void SetApplications(std::vector<map::ApplicationState> applications);
  void SetActionSender(ActionSender sender) { sender_ = std::move(sender); }

  // The drawing of a submap; NULL for a submap the map does not have.
  MapCanvas* Canvas(OVwSubmapId submap) const;
  MapCanvas* CurrentCanvas() const;
  void ShowSubmap(OVwSubmapId submap);

  // The actions menu for the current submap's selection: each registered
  // action under its label, enabled while its application serves it.
  std::unique_ptr<QMenu> ActionMenu(QWidget* parent = nullptr);

 private:
  struct Page {
    QScrollArea* scroll;
    MapCanvas* canvas;
  };

  void ChooseSubmap(QTreeWidgetItem* item);
  void SendAction(const map::ApplicationState& application, const map::ActionDecl& action);
  void ShowSummary();

  map::MapView map_;
  std::vector<map::ApplicationState> applications_;
  ActionSender sender_;
  QTreeWidget* tree_;
  QStackedWidget* pages_;
  QLabel* summary_;
  std::map<OVwSubmapId, Page> canvases_;
};

}  // namespace console::viewer
