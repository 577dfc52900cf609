// ovmap: people's tool for the console's maps.
//
//   ovmap list                          the maps and their submaps
//   ovmap create MAP                    a map with its root submap
//   ovmap submap MAP PARENT NAME        a submap under the submap PARENT
//   ovmap place MAP SUBMAP NODE...      symbols of the nodes on a submap
//   ovmap symbols MAP NODE              the node's symbols on the map
//   ovmap set-status MAP NODE STATUS    the status of all the node's symbols
//   ovmap serve MAP [--read-only] [--no-applications]
//                                       runs the map session without a window
//   ovmap action APPLICATION ACTION [--menu ITEM] NODE...
//                                       hands a map application an action
//
// Exit code 0 on success, 1 when the command failed, 2 for a bad command
// line.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/base/usage.h"
#include "platform/console/console_paths.h"
#include "platform/console/map/invoke.h"
#include "platform/console/map/session_host.h"
#include "platform/console/objdb/database.h"
#include "program_usage.h"

namespace {

using console::DbResult;
using console::ObjectDb;

// The usage, from the program's manual page.
constexpr const char* kUsage = program_usage::kUsage;

// Exit code 2 marks a bad command line: the problem comes first, then the whole usage text.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "ovmap: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// Exit code 1 means the command was well formed but failed. The helpers below return this value,
// so a nonzero result from any of them is already the process's exit code.
int Failed(const std::string& message) {
  std::fprintf(stderr, "ovmap: %s\n", message.c_str());
  return 1;
}

// Accepts either a status's number or its name in any case, checked against these six statuses
// only. For example, "3" and "warning" both give kOVwStatusWarning, while "5" matches none and the
// caller turns that into a usage error.
bool ParseStatus(const std::string& text, int* status) {
  for (int candidate :
       {kOVwStatusUnknown, kOVwStatusNormal, kOVwStatusWarning, kOVwStatusCritical, kOVwStatusMinor, kOVwStatusMajor}) {
    if (text == std::to_string(candidate) || ascii::EqualNoCase(text, console::StatusName(candidate))) {
      *status = candidate;
      return true;
    }
  }
  return false;
}

int List(ObjectDb& db) {
  std::vector<console::MapRecord> maps;
  if (DbResult read = db.Maps(&maps); !read.ok()) return Failed(read.message);
  for (const console::MapRecord& map : maps) {
    std::vector<console::SubmapRecord> submaps;
    std::vector<console::SymbolRecord> symbols;
    if (DbResult read = db.Submaps(map.id, &submaps); !read.ok()) return Failed(read.message);
    // The symbol count on the summary line is what Symbols gives for kOVwNullObjectId, that is,
    // with no node chosen.
    if (DbResult read = db.Symbols(map.id, kOVwNullObjectId, &symbols); !read.ok()) return Failed(read.message);
    std::printf("%s (%zu submap%s, %zu symbol%s)\n", map.name.c_str(), submaps.size(), submaps.size() == 1 ? "" : "s",
                symbols.size(), symbols.size() == 1 ? "" : "s");
    for (const console::SubmapRecord& submap : submaps) {
      // The parent's name is found by scanning the same map's submaps; a parent id that matches
      // none leaves the name empty.
      std::string parent;
      for (const console::SubmapRecord& other : submaps) {
        if (other.id == submap.parent) parent = other.name;
      }
      // A submap without a parent is the map's root, as Create makes it.
      if (submap.parent == kOVwNullSubmapId) {
        std::printf("    submap %u %s (root)\n", submap.id, submap.name.c_str());
      } else {
        std::printf("    submap %u %s (in %s)\n", submap.id, submap.name.c_str(), parent.c_str());
      }
    }
  }
  return 0;
}

// FindMap and FindNode return 0 on success, and otherwise print the database's message and return
// exit code 1, so callers pass their result on unchanged.
int FindMap(ObjectDb& db, const std::string& name, console::MapRecord* map) {
  DbResult found = db.FindMap(name, map);
  return found.ok() ? 0 : Failed(found.message);
}

int FindNode(ObjectDb& db, const std::string& name, OVwObjectId* id) {
  DbResult found = db.ObjectByName(name, id);
  return found.ok() ? 0 : Failed(found.message);
}

int Create(ObjectDb& db, const std::string& name) {
  console::MapRecord map;
  if (DbResult made = db.CreateMap(name, &map); !made.ok()) return Failed(made.message);
  std::printf("Created the map %s (root submap %u)\n", map.name.c_str(), map.root);
  return 0;
}

// args holds exactly MAP, PARENT and NAME, as Run checks before calling. The parent is looked up
// by name within this map only.
int Submap(ObjectDb& db, const std::vector<std::string>& args) {
  console::MapRecord map;
  if (int bad = FindMap(db, args[0], &map); bad != 0) return bad;
  console::SubmapRecord parent, made;
  // The database's own message is replaced here so the operator sees which map and which submap
  // name were not found.
  if (DbResult found = db.FindSubmap(map.id, args[1], &parent); !found.ok()) {
    return Failed("the map " + map.name + " has no submap \"" + args[1] + "\"");
  }
  if (DbResult added = db.AddSubmap(map.id, parent.id, args[2], &made); !added.ok()) return Failed(added.message);
  std::printf("Added the submap %s (%u) under %s on %s\n", made.name.c_str(), made.id, parent.name.c_str(),
              map.name.c_str());
  return 0;
}

int Place(ObjectDb& db, const std::vector<std::string>& args) {
  console::MapRecord map;
  if (int bad = FindMap(db, args[0], &map); bad != 0) return bad;
  console::SubmapRecord submap;
  if (DbResult found = db.FindSubmap(map.id, args[1], &submap); !found.ok()) {
    return Failed("the map " + map.name + " has no submap \"" + args[1] + "\"");
  }
  // Nodes are placed one at a time in command-line order. The first node that is unknown or cannot
  // be placed stops the command, and the symbols already placed stay.
  for (std::size_t i = 2; i < args.size(); ++i) {
    OVwObjectId node = kOVwNullObjectId;
    if (int bad = FindNode(db, args[i], &node); bad != 0) return bad;
    OVwSymbolId symbol = kOVwNullSymbolId;
    if (DbResult placed = db.PlaceSymbol(submap.id, node, &symbol); !placed.ok()) {
      return Failed(args[i] + ": " + placed.message);
    }
    std::printf("Placed %s on %s (symbol %u)\n", args[i].c_str(), submap.name.c_str(), symbol);
  }
  return 0;
}

int Symbols(ObjectDb& db, const std::vector<std::string>& args) {
  console::MapRecord map;
  if (int bad = FindMap(db, args[0], &map); bad != 0) return bad;
  OVwObjectId node = kOVwNullObjectId;
  if (int bad = FindNode(db, args[1], &node); bad != 0) return bad;
  std::vector<console::SymbolRecord> symbols;
  std::vector<console::SubmapRecord> submaps;
  if (DbResult read = db.Symbols(map.id, node, &symbols); !read.ok()) return Failed(read.message);
  if (DbResult read = db.Submaps(map.id, &submaps); !read.ok()) return Failed(read.message);
  for (const console::SymbolRecord& symbol : symbols) {
    // Each symbol's submap is named by scanning the map's submaps; a symbol whose submap is not
    // among them prints an empty name.
    std::string submap_name;
    for (const console::SubmapRecord& submap : submaps) {
      if (submap.id == symbol.submap) submap_name = submap.name;
    }
    std::printf("%u %s %d %s\n", symbol.id, submap_name.c_str(), symbol.status, console::StatusName(symbol.status));
  }
  return 0;
}

int SetStatus(ObjectDb& db, const std::vector<std::string>& args) {
  int status = 0;
  // The status is checked before the database is read, so a bad status is a usage error (exit 2)
  // even when the map or node is also unknown.
  if (!ParseStatus(args[2], &status)) {
    return Usage("\"" + args[2] + "\" is no status (1 Unknown, 2 Normal, 3 Warning, 4 Critical, 6 Minor, 7 Major)");
  }
  console::MapRecord map;
  if (int bad = FindMap(db, args[0], &map); bad != 0) return bad;
  OVwObjectId node = kOVwNullObjectId;
  if (int bad = FindNode(db, args[1], &node); bad != 0) return bad;
  std::vector<console::SymbolRecord> symbols;
  if (DbResult read = db.Symbols(map.id, node, &symbols); !read.ok()) return Failed(read.message);
  // A node with no symbol on this map is reported as a failure rather than as a success that set
  // nothing.
  if (symbols.empty()) return Failed(args[1] + " has no symbol on the map " + map.name);
  // Symbols are set one by one. A failure part way stops the loop and leaves the earlier symbols
  // with the new status.
  for (const console::SymbolRecord& symbol : symbols) {
    if (DbResult set = db.SetSymbolStatus(map.id, symbol.id, status); !set.ok()) return Failed(set.message);
  }
  std::printf("Set %zu symbol%s of %s on %s to %d (%s)\n", symbols.size(), symbols.size() == 1 ? "" : "s",
              args[1].c_str(), map.name.c_str(), status, console::StatusName(status));
  return 0;
}

// What the session tells, one line each, as it happens.
class PrintingObserver : public console::map::SessionHost::Observer {
 public:
  // Flushing after each line makes events appear as they happen even when stdout is a pipe or a
  // file, which stdio buffers fully.
  void SymbolStatusChanged(OVwSymbolId symbol, OVwObjectId object, int status) override {
    std::printf("symbol %u of object %u: status %d (%s)\n", symbol, object, status, console::StatusName(status));
    std::fflush(stdout);
  }
  void MapChanged() override {
    std::printf("map changed\n");
    std::fflush(stdout);
  }
};

int Serve(const std::vector<std::string>& args) {
  bool read_only = false, applications = true;
  // args[0] is the map; the options follow it in any order, and Run allows at most two of them.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--read-only") {
      read_only = true;
    } else if (args[i] == "--no-applications") {
      applications = false;
    } else {
      return Usage("unknown option \"" + args[i] + "\" of serve");
    }
  }
  // SIGTERM and SIGINT end the session, from the loop.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // The signals are blocked before the signalfd is made, so they stay pending and are read from
  // the descriptor instead of ending the process by their default action.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  os::UniqueFd signals(os::Sys().signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals) return Failed(std::string("signalfd: ") + std::strerror(errno));

  PrintingObserver observer;
  os::Status status;
  std::unique_ptr<console::map::SessionHost> host =
      console::map::SessionHost::Open(args[0], read_only, applications, &observer, &status);
  if (host == nullptr) return Failed("cannot open the map session: " + status.context());
  // The socket path printed is the one a client's _OVwInit connects to, for example the one "ovmap
  // action" makes.
  std::printf("ovmap: serving the map %s (%s) on %s\n", args[0].c_str(), read_only ? "read-only" : "read-write",
              console::MapSessionSocket().c_str());
  std::fflush(stdout);
  for (;;) {
    // The session's descriptor and the signalfd are waited on together with no timeout; poll is
    // restarted when a signal interrupts it.
    pollfd fds[2] = {{host->Descriptor(), POLLIN, 0}, {signals.get(), POLLIN, 0}};
    if (os::RetryOnEintr([&] { return os::Sys().poll(fds, 2, -1); }) < 0) {
      return Failed(std::string("poll: ") + std::strerror(errno));
    }
    // A pending stop signal ends the loop before the session's work is processed, even when both
    // descriptors became ready in the same wake-up.
    if (fds[1].revents != 0) break;
    host->Process();
  }
  host->End(true);
  std::printf("ovmap: the session of the map %s has ended\n", args[0].c_str());
  return 0;
}

int Action(const std::vector<std::string>& args) {
  // The menu item defaults to the action's name, and --menu, which may stand anywhere after
  // ACTION, replaces it; every other word is a node. For "ovmap action MapLauncher VelmoHelp
  // --menu Help n1", menu_item is "Help" and nodes is {"n1"}.
  std::string menu_item = args[1];
  std::vector<std::string> nodes;
  for (std::size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--menu") {
      if (i + 1 == args.size()) return Usage("--menu needs a menu item");
      menu_item = args[++i];
    } else {
      nodes.push_back(args[i]);
    }
  }
  std::vector<OVwObjectId> selections;
  // The object database is opened only to turn node names into object ids, and only when nodes
  // were named. This happens before connecting, so an unknown node fails without touching the
  // session.
  if (!nodes.empty()) {
    std::unique_ptr<ObjectDb> db;
    if (DbResult opened = ObjectDb::Open(console::DatabaseFile(), &db); !opened.ok()) return Failed(opened.message);
    for (const std::string& node : nodes) {
      OVwObjectId id = kOVwNullObjectId;
      if (int bad = FindNode(*db, node, &id); bad != 0) return bad;
      selections.push_back(id);
    }
  }
  if (_OVwInit(kOVwInterfaceVersion) < 0) return Failed(OVwErrorMsg(OVwError()));
  int result = console::map::InvokeAction(args[0], args[1], menu_item, selections);
  // The error text is taken before OVwDone, which notes success and would replace it.
  std::string why = result < 0 ? OVwErrorMsg(OVwError()) : "";
  OVwDone();
  if (result < 0) return Failed(why);
  std::printf("Handed %s the action %s\n", args[0].c_str(), args[1].c_str());
  return 0;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("no command");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  struct Shape {
    const char* name;
    std::size_t least;
    std::size_t most;
    const char* needs;
  };
  // least and most bound the number of words after the command; SIZE_MAX as most leaves the count
  // unbounded, for place and action.
  static constexpr Shape kShapes[] = {
      {"list", 0, 0, "list takes no arguments"},
      {"create", 1, 1, "create needs MAP"},
      {"submap", 3, 3, "submap needs MAP PARENT-SUBMAP NAME"},
      {"place", 3, static_cast<std::size_t>(-1), "place needs MAP SUBMAP NODE..."},
      {"symbols", 2, 2, "symbols needs MAP NODE"},
      {"set-status", 3, 3, "set-status needs MAP NODE STATUS"},
      {"serve", 1, 3, "serve needs MAP [--read-only] [--no-applications]"},
      {"action", 2, static_cast<std::size_t>(-1), "action needs APPLICATION ACTION [--menu ITEM] [NODE...]"},
  };
  const Shape* shape = nullptr;
  for (const Shape& known : kShapes) {
    if (command == known.name) shape = &known;
  }
  if (shape == nullptr) return Usage("unknown command \"" + command + "\"");
  if (rest.size() < shape->least || rest.size() > shape->most) return Usage(shape->needs);
  // Only the first argument is checked for being empty, since it is the map or application name
  // for every command.
  if (!rest.empty() && rest[0].empty()) return Usage("an empty name");
  // serve and action do not open the database here: Serve opens the session by map name, and
  // Action opens the database itself only when it needs node ids.
  if (command == "serve") return Serve(rest);
  if (command == "action") return Action(rest);

  std::unique_ptr<ObjectDb> db;
  if (DbResult opened = ObjectDb::Open(console::DatabaseFile(), &db); !opened.ok()) return Failed(opened.message);
  if (command == "list") return List(*db);
  if (command == "create") return Create(*db, rest[0]);
  if (command == "submap") return Submap(*db, rest);
  if (command == "place") return Place(*db, rest);
  if (command == "symbols") return Symbols(*db, rest);
  // set-status is the only command left once all the others have been matched.
  return SetStatus(*db, rest);
}

}  // namespace

int main(int argc, char** argv) {
  // HandleHelp returns a non-negative exit code when it has dealt with the command line itself,
  // and a negative value for the program to go on.
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  std::vector<std::string> args(argv + 1, argv + argc);
  return Run(args);
}
