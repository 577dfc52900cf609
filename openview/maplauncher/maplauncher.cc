#include "openview/maplauncher/maplauncher.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/log/log.h"
#include "platform/base/ascii.h"
#include "platform/console/objdb/database.h"
#include "platform/net/net.h"
#include "platform/process/winexec.h"
#include "platform/winmsg/winuser.h"

namespace maplauncher {

namespace {

// WinExec's results below this mean the program did not start.
constexpr UINT kWinExecFailed = 31;

// An argument as the Windows command-line rules give it back unchanged:
// quoted when it holds a blank, a tab or a double quote (or is empty), with
// the backslashes before a quote, and before the closing quote, doubled.
std::string QuotedArgument(const std::string& text) {
  if (!text.empty() && text.find_first_of(" \t\"") == std::string::npos) return text;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

void LaunchAlertTuner(const OVwObjectIdList* selections) {
  const std::string list = AddressList(selections);
  // The names go to AlertTuner as they are; the log shows their control
  // characters escaped, so that a name cannot add lines of its own.
  WriteLog("MapLauncher : Address list : %s", console::PrintableName(list).c_str());
  const std::string command = AlertTunerCommandLine(list);
  WriteLog("MapLauncher : Command line : %s", console::PrintableName(command).c_str());
  if (WinExec(command.c_str(), SW_SHOWNORMAL) < kWinExecFailed) WriteLog("MapLauncher : Unable to launch AlertTuner");
}

void LaunchHelp() {
  if (WinExec(kHelpCommand, SW_SHOWNORMAL) < kWinExecFailed)
    WriteLog("MapLauncher : Unable to launch Help for Sentravo");
}

// Joins the running map session and its object database, where the
// selected nodes' names are.
bool ConnectToMap() { return _OVwInit(kOVwInterfaceVersion) >= 0 && OVwDbInit() == 0; }

void EndOfSession(void* /*user_data*/, int /*event*/, OVwBoolean normal_end) {
  OVwRemoveActionCallback(nullptr);
  CloseLog();
  std::exit(normal_end ? 0 : 1);
}

}  // namespace

std::string AddressList(const OVwObjectIdList* selections) {
  std::string list;
  const int count = selections != nullptr ? selections->count : 0;
  for (int i = 0; i < count; ++i) {
    const char* name = OVwDbObjectIdToSelectionName(selections->object_ids[i]);
    const std::vector<in_addr> addresses = name != nullptr ? net::ResolveHost(name) : std::vector<in_addr>{};
    std::string entry;
    if (!addresses.empty()) {
      entry = net::AddressText(addresses.front());
    } else {
      WriteLog("MapLauncher : Unable to get selection name, gethostbyname failed");
      // An object gone from the database has no name to pass on.
      if (name == nullptr) continue;
      // AlertTuner cuts its address list at every blank, quoted or not: a
      // name with a blank would become several targets, and one with a quote
      // names no machine.
      if (std::string_view(name).find_first_of(" \"") != std::string_view::npos) {
        WriteLog("MapLauncher : %s cannot be one AlertTuner target (it holds a blank or a quote); left out",
                 console::PrintableName(name).c_str());
        continue;
      }
      entry = QuotedArgument(name);
    }
    if (!list.empty()) list += ' ';
    list += entry;
  }
  return list;
}

std::string AlertTunerCommandLine(const std::string& address_list) {
  return std::string(kAlertTuner) + " -a " + address_list;
}

void ActionCallback(void* /*user_data*/, const char* /*action*/, const char* /*menu_item*/, OVwObjectIdList* selections,
                    int argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
  if (ascii::EqualNoCase(argv[0], kConfigureAction)) {
    LaunchAlertTuner(selections);
  } else if (ascii::EqualNoCase(argv[0], kHelpAction)) {
    LaunchHelp();
  }
}

int Run(int /*argc*/, char** /*argv*/) {
  OpenLog("MapLauncher.log");
  if (!ConnectToMap()) {
    WriteLog("MapLauncher : OVwInit failed. err : %s", OVwErrorMsg(OVwError()));
    // Started by hand with no map session to serve: say what it is.
    std::fprintf(stderr,
                 "MapLauncher is a map application of the console, started by the map session (ovw, or \"ovmap "
                 "serve MAP\"): %s\n",
                 OVwErrorMsg(OVwError()));
    CloseLog();
    return -1;
  }
  if (OVwAddCallback(kOVwEndSession, nullptr, EndOfSession, nullptr) < 0) {
    WriteLog("MapLauncher : OVwAddCallback failed. err : %s", OVwErrorMsg(OVwError()));
    CloseLog();
    return -1;
  }
  if (OVwAddActionCallback(nullptr, ActionCallback, nullptr) < 0) {
    WriteLog("MapLauncher : OVwAddActionCallback failed. err : %s", OVwErrorMsg(OVwError()));
    CloseLog();
    return -1;
  }
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  CloseLog();
  return 1;
}

}  // namespace maplauncher
