/*
 * Installs and removes the service through the service control manager, and adds this station to
 * the SNMP service's trap destinations. Install leaves an existing service alone. Otherwise it
 * creates the service and registers the trap destination, but it registers nothing when the
 * service already exists or the Windows directory cannot be read. Remove stops a running service,
 * polls until it leaves stop-pending, then deletes it. Failures are logged with ErrorText's system
 * message and are not returned.
 */
#include "receiver/service/install.h"

#include <cstdio>
#include <string>
#include <thread>

#include "common/keys/trap_community.h"
#include "common/log/log.h"
#include "platform/base/message.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "platform/snmpsvc/extension_agent.h"
#include "platform/station/station.h"

namespace alertintake {
namespace {

// ErrorText also rejects a message whose length plus 14 bytes of room for the suffix would exceed
// this.
constexpr std::size_t kErrorTextSize = 256;

std::string LastErrorText() { return ErrorText(GetLastError()); }

// Folds only ASCII A to Z to lower case, and is true only when both strings end together, so
// "installer" does not match "install".
bool SameLetters(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace

std::string ErrorText(DWORD code) {
  char message[kErrorTextSize];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, message,
                                sizeof message, nullptr);
  // The message's trailing line end is cut off by length - 2. For example, a 243-byte message
  // gives 243 + 14 = 257, which is over 256, so the result is empty.
  if (length == 0 || length + 14 > kErrorTextSize) return "";
  char code_text[16];
  std::snprintf(code_text, sizeof code_text, " (0x%x)", static_cast<unsigned>(code));
  return std::string(message, length - 2) + code_text;  // without the line end
}

Command ParseCommand(const char* first_argument) {
  // No argument, or an empty one, means run as the service.
  if (first_argument == nullptr || first_argument[0] == '\0') return Command::kRun;
  // The first character is skipped whatever it is, so "-install", "/INSTALL" and "xinstall" all
  // install, and any other word yields kNone.
  const char* word = first_argument + 1;
  if (SameLetters(word, "install")) return Command::kInstall;
  if (SameLetters(word, "remove")) return Command::kRemove;
  return Command::kNone;
}

void Install() {
  char windows[512];
  if (GetWindowsDirectoryA(windows, sizeof windows) == 0) {
    WriteLog("AlertIntake : Unable to install %s - %s", kServiceName, LastErrorText().c_str());
    return;
  }
  // Quoted: the Windows directory may hold a blank, and ImagePath is a command
  // line.
  const std::string program = "\"" + station::JoinPath(windows, kProgramFile) + "\"";
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager != nullptr) {
    SC_HANDLE existing = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (existing != nullptr) {
      // Installed already: nothing else is done.
      CloseServiceHandle(existing);
      CloseServiceHandle(manager);
      return;
    }
    SC_HANDLE service =
        CreateServiceA(manager, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
                       SERVICE_ERROR_NORMAL, program.c_str(), nullptr, nullptr, kDependencies, nullptr, nullptr);
    if (service == nullptr) {
      WriteLog("AlertIntake : CreateService failed - %s", LastErrorText().c_str());
    } else {
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  } else {
    WriteLog("AlertIntake : OpenSCManager failed - %s", LastErrorText().c_str());
  }
  // Also reached when the manager could not be opened or CreateService failed, so the destination
  // is registered on those paths too.
  RegisterTrapDestination();
}

void Remove() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    WriteLog("AlertIntake : OpenSCManager failed - %s", LastErrorText().c_str());
    return;
  }
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    WriteLog("AlertIntake : OpenService failed - %s", LastErrorText().c_str());
    CloseServiceHandle(manager);
    return;
  }
  SERVICE_STATUS status{};
  // The wait only happens when the stop control is accepted; otherwise deletion follows at once.
  if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    // Polls once a second while the state stays stop-pending; a failed query ends the wait with
    // the last status read.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOP_PENDING) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    if (status.dwCurrentState != SERVICE_STOPPED) WriteLog("AlertIntake : %s failed to stop.", kServiceName);
  }
  // Deletion is tried even when the service did not reach the stopped state.
  if (!DeleteService(service)) WriteLog("AlertIntake : DeleteService failed - %s", LastErrorText().c_str());
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

void RegisterTrapDestination() {
  // Only the first address the station's host name resolves to is registered.
  std::vector<in_addr> addresses = net::ResolveHost(net::StationHostName());
  if (addresses.empty()) return;
  const std::string local = net::AddressText(addresses.front());

  const std::string key_path = std::string(snmpsvc::kTrapConfigurationKey) + "\\" + sentravo::TrapCommunity();
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) return;
  // Walks the numbered values 1, 2, 3 and so on upward. The first missing number receives the
  // local address, and a value equal to it ends the walk without writing. For example, with 1 and
  // 2 holding other hosts, the address becomes value 3.
  for (int n = 1;; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%d", n);
    char value[64] = {};
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS) {
      RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(local.c_str()),
                     static_cast<DWORD>(local.size()));
      break;
    }
    // Ends the text at the returned size, capped at the buffer's last byte, so a value stored
    // without a terminator still compares as a string.
    value[size < sizeof value ? size : sizeof value - 1] = '\0';
    if (local == value) break;
  }
  RegCloseKey(key);
}

}  // namespace alertintake
