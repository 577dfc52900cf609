// The map viewer's hold on the running map session: it opens the session
// host, serves it from the Qt event loop (a QSocketNotifier on its
// descriptor), and keeps a MapWindow in step with it: statuses as they
// change (one symbol at a time), the whole map only when symbols or submaps
// come or go, the applications when they come, go or register, the
// operator's actions sent to the applications.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <string>

#include "platform/base/status.h"
#include "platform/console/map/session_host.h"

class QSocketNotifier;

namespace console::viewer {

class MapWindow;

class SessionLink : public QObject, public map::SessionHost::Observer {
  Q_OBJECT

 public:
  // Opens map_name as SessionHost::Open does; NULL with *status on failure.
  static std::unique_ptr<SessionLink> Open(const std::string& map_name, bool read_only, bool start_applications,
                                           os::Status* status);
  ~SessionLink() override;  // ends the session (normal end) unless End was called

  map::SessionHost& host() { return *host_; }

  // Shows the session in window and keeps it in step from now on; the
  // window must outlive the link or be detached by its destruction.
  void Attach(MapWindow* window);

  // Ends the session: every application gets the end with normal_end.
  void End(bool normal_end);

 private:
  SessionLink() = default;
  void SymbolStatusChanged(OVwSymbolId symbol, OVwObjectId object, int status) override;
  void MapChanged() override;
  void ApplicationsChanged() override;
  // Shows the applications, and the map when it changed since.
  void Refresh();

  std::unique_ptr<map::SessionHost> host_;
  QSocketNotifier* notifier_ = nullptr;
  MapWindow* window_ = nullptr;
  // Several changes in a row (a node added with its symbols, an application
  // connecting and registering) refresh the window once.
  QTimer refresh_;
  bool map_changed_ = false;
  bool ended_ = false;
};

}  // namespace console::viewer
