// The map session's host side: what the map viewer (ovw) runs while a map is
// open, and what "ovmap serve" runs without a window.
//
// The host opens one map of the object database, read-write or read-only,
// listens on console::MapSessionSocket() (one running session per station:
// a second host is refused while the first lives), starts the registered
// map applications (applications.h) with SENTRAVO_ROOT and
// SENTRAVO_OVW_APPLICATION in their environment, and serves the calls of
// ovw.h that they make. Symbol statuses they set are written to the
// database and reported to the observer; actions the operator chooses go to
// the connected application that registered the action. Closing the host
// sends every application the end of the session.
//
// Single-threaded: the owner watches Descriptor() (readable whenever there
// is work) in its own loop (a QSocketNotifier, poll) and calls Process().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/console/map/applications.h"
#include "platform/console/ovw.h"

namespace console::map {

struct SymbolView {
  OVwSymbolId id = kOVwNullSymbolId;
  OVwObjectId object = kOVwNullObjectId;
  std::string label;  // the object's selection name
  int status = kOVwStatusUnknown;
};

struct SubmapView {
  OVwSubmapId id = kOVwNullSubmapId;
  OVwSubmapId parent = kOVwNullSubmapId;  // null for the root submap
  std::string name;
  std::vector<SymbolView> symbols;  // by symbol ID
};

struct MapView {
  std::string name;
  int permission = kOVwMapReadWrite;
  std::vector<SubmapView> submaps;  // the root submap first, then by ID
};

// A map application as the session sees it now.
struct ApplicationState {
  ApplicationDecl decl;
  int pid = -1;                        // the process the session started, -1 when none
  bool connected = false;              // it has called _OVwInit and is still there
  bool all_actions = false;            // it registered a catch-all callback
  std::vector<std::string> callbacks;  // actions it registered by name
  // Whether an action reaches it now: connected, with a callback for it.
  bool Serves(const std::string& action) const;
};

class SessionHost {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    // A symbol's status changed (an application set it, or the database
    // changed under the map).
    virtual void SymbolStatusChanged(OVwSymbolId symbol, OVwObjectId object, int status) = 0;
    // Symbols or submaps came or went (nodes added or removed).
    virtual void MapChanged() = 0;
    // An application connected, registered callbacks or went away (the map
    // itself is as it was). An observer that does not tell the two apart
    // takes it as a change of the map.
    virtual void ApplicationsChanged() { MapChanged(); }
  };

  // Opens map_name (the database must have it) and starts serving;
  // start_applications false leaves the registered applications to the
  // caller (tests). NULL with *status on failure: no database, no such map,
  // another session running.
  static std::unique_ptr<SessionHost> Open(const std::string& map_name, bool read_only, bool start_applications,
                                           Observer* observer, os::Status* status);
  ~SessionHost();  // ends the session (normal end) when End was not called

  int Descriptor() const;
  void Process();

  // The map as it is now, read from the database.
  MapView Map() const;
  std::vector<ApplicationState> Applications() const;

  // Sends the operator's action to the application of that name: false with
  // *why when it does not serve the action now.
  bool SendAction(const std::string& application, const std::string& action, const std::string& menu_item,
                  const std::vector<OVwObjectId>& selections, std::string* why);

  // Ends the session: every application gets the end of the session with
  // normal_end, the socket closes.
  void End(bool normal_end);

 private:
  class Impl;
  explicit SessionHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace console::map
