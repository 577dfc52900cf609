// A map application for the tests: connects to the running map session and
// does what its arguments say, in order, printing one line for each thing
// it does and each callback it gets.
//
//   --version N        the interface version _OVwInit asks for (default 5)
//   info               the map's name, permission and root submap
//   symbols NODE       the node's symbols
//   set NODE STATUS    sets the status on each of the node's symbols
//   set-symbol ID STATUS
//   callbacks          registers the end-of-session and catch-all action callbacks
//   action NAME        registers an action callback for NAME alone
//   invoke APP ACTION NODE...
//                      asks the session to hand APP the action (when APP is
//                      this client, the action comes while the call waits)
//   loop               runs the message loop (the callbacks end the program)
//
// It starts with a line naming its application and station root from the
// environment; without "loop" it ends after its commands with 0.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console/map/invoke.h"
#include "platform/console/ovw.h"
#include "platform/winmsg/winuser.h"

namespace {

OVwMapInfo* g_map = nullptr;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string ErrorText() { return std::to_string(OVwError()) + " " + OVwErrorMsg(OVwError()); }

void OnEnd(void* /*data*/, int event, OVwBoolean normal_end) {
  Say("end of session event " + std::to_string(event) + " normal_end=" + std::to_string(normal_end));
  OVwRemoveActionCallback(nullptr);
  OVwFreeMapInfo(g_map);
  std::exit(normal_end ? 0 : 1);
}

void OnAction(void* data, const char* action, const char* menu_item, OVwObjectIdList* selections, int argc,
              char** argv) {
  std::string line =
      std::string(static_cast<const char*>(data)) + " action " + action + " item \"" + menu_item + "\" selections";
  for (int i = 0; i < selections->count; ++i) line += (i == 0 ? " " : ",") + std::to_string(selections->object_ids[i]);
  line += " argc " + std::to_string(argc);
  for (int i = 0; i < argc; ++i) line += " argv[" + std::to_string(i) + "]=" + argv[i];
  Say(line);
}

int Quit(OVwMapInfo* map, int code) {
  OVwFreeMapInfo(map);
  return code;
}

OVwObjectId Node(const std::string& name) {
  if (OVwDbInit() != 0) {
    Say("database: " + ErrorText());
    std::exit(4);
  }
  return OVwDbSelectionNameToObjectId(name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* app = std::getenv("SENTRAVO_OVW_APPLICATION");
  const char* root = std::getenv("SENTRAVO_ROOT");
  Say(std::string("application ") + (app ? app : "(none)") + " root " + (root ? root : "(none)"));
  int version = kOVwInterfaceVersion;
  std::size_t i = 0;
  if (args.size() >= 2 && args[0] == "--version") {
    version = std::atoi(args[1].c_str());
    i = 2;
  }
  if (_OVwInit(version) < 0) {
    Say("init failed: " + ErrorText());
    return 3;
  }
  Say("connected");
  OVwMapInfo* map = g_map = OVwGetMapInfo();
  if (map == nullptr) {
    Say("map info failed: " + ErrorText());
    return 3;
  }
  for (; i < args.size(); ++i) {
    const std::string& command = args[i];
    if (command == "info") {
      Say("map " + std::string(map->map_name) + " permission " + std::to_string(map->permission) + " root " +
          std::to_string(map->root_submap));
    } else if (command == "symbols" && i + 1 < args.size()) {
      std::string node = args[++i];
      OVwSymbolList* list = OVwGetSymbolsByObject(map, Node(node));
      if (list == nullptr) {
        Say("symbols " + node + ": none, error " + ErrorText());
        continue;
      }
      for (int k = 0; k < list->count; ++k) {
        const OVwSymbolInfo& s = list->symbols[k];
        Say("symbol " + std::to_string(s.symbol_id) + " object " + std::to_string(s.object_id) + " submap " +
            std::to_string(s.submap_id) + " status " + std::to_string(s.status));
      }
      OVwFreeSymbolList(list);
    } else if (command == "set" && i + 2 < args.size()) {
      std::string node = args[++i];
      int status = std::atoi(args[++i].c_str());
      OVwSymbolList* list = OVwGetSymbolsByObject(map, Node(node));
      for (int k = 0; list != nullptr && k < list->count; ++k) {
        int result = OVwSetStatusOnSymbol(map, list->symbols[k].symbol_id, status);
        Say("set " + std::to_string(list->symbols[k].symbol_id) + " " + std::to_string(status) + ": " +
            (result == 0 ? "0" : std::to_string(result) + " error " + ErrorText()));
      }
      OVwFreeSymbolList(list);
    } else if (command == "set-symbol" && i + 2 < args.size()) {
      unsigned symbol = static_cast<unsigned>(std::atoi(args[++i].c_str()));
      int status = std::atoi(args[++i].c_str());
      int result = OVwSetStatusOnSymbol(map, symbol, status);
      Say("set " + std::to_string(symbol) + " " + std::to_string(status) + ": " +
          (result == 0 ? "0" : std::to_string(result) + " error " + ErrorText()));
    } else if (command == "callbacks") {
      if (OVwAddCallback(kOVwEndSession, nullptr, OnEnd, nullptr) < 0 ||
          OVwAddActionCallback(nullptr, OnAction, const_cast<char*>("any")) < 0) {
        Say("callbacks failed: " + ErrorText());
        return Quit(map, 3);
      }
      Say("callbacks registered");
    } else if (command == "action" && i + 1 < args.size()) {
      if (OVwAddActionCallback(args[++i].c_str(), OnAction, const_cast<char*>("named")) < 0) {
        Say("action callback failed: " + ErrorText());
        return Quit(map, 3);
      }
      Say("action callback " + args[i] + " registered");
    } else if (command == "invoke" && i + 2 < args.size()) {
      std::string app_name = args[++i];
      std::string action = args[++i];
      std::vector<OVwObjectId> nodes;
      while (i + 1 < args.size() && OVwDbInit() == 0 &&
             !OVwIsIdNull(OVwDbSelectionNameToObjectId(args[i + 1].c_str()))) {
        nodes.push_back(Node(args[++i]));
      }
      int result = console::map::InvokeAction(app_name, action, "Invoked", nodes);
      Say("invoke " + action + ": " + (result == 0 ? "0" : std::to_string(result) + " error " + ErrorText()));
    } else if (command == "loop") {
      Say("looping");
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
      Say("the loop ended");
      return Quit(map, 1);
    } else {
      Say("unknown command " + command);
      return Quit(map, 2);
    }
  }
  OVwFreeMapInfo(map);
  OVwDone();
  return 0;
}
