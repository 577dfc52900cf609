/*
 * Sets up a simulated station for the SNMP trap suite and then drives its services. It prepares
 * the station root, fills the station's services and hosts files with loopback ports and a name
 * address, and writes registry keys for the extension agents, the trap community and the check
 * interval. It also registers and installs the services, then starts, stops, pauses and queries
 * them. Registry work goes through the scoped Key wrapper, and service control goes through the
 * Manager and Service handle wrappers, which close their handles when destroyed. RegisterTrapRelay
 * has to create the trap community key before InstallReceiver can find the station listed under
 * it. Every failure comes back as false with a readable reason in *why.
 */
#include "tools/stationctl/station_setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>

#include "common/keys/registry_keys.h"
#include "common/keys/trap_community.h"
#include "emitters/wiresend/trap_sender.h"
#include "heartbeat/nodes/node_table.h"
#include "platform/dmi/dmiclient.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/services/channel.h"
#include "platform/services/error_text.h"
#include "platform/services/service_db.h"
#include "platform/services/services.h"
#include "platform/snmpsvc/extension_agent.h"
#include "platform/station/station.h"

namespace stationctl {
namespace {

using sentravo::keys::kTrapRelayKey;
// The libraries TrapRelay's and StationStats's keys name.
constexpr char kTrapRelayLibrary[] = "libTrapRelay.so";
constexpr char kStationStatsLibrary[] = "libStationStats.so";

// How long a running service may take to answer a status query.
constexpr int kQueryTimeoutMs = 5000;

// How long a service that reported it stopped may take to end.
constexpr std::chrono::milliseconds kStopLinger(5000);

// Formats a service error code as "error N" and appends the text from services::ErrorText in
// parentheses only when that text is non-null and non-empty.
std::string SystemText(DWORD code) {
  const char* text = services::ErrorText(code);
  std::string result = "error " + std::to_string(code);
  if (text != nullptr && *text != '\0') result += " (" + std::string(text) + ")";
  return result;
}

// Reads the file in binary mode; a missing or unreadable file yields an empty string rather than
// an error, which callers treat as an empty services, hosts or log file.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// Truncates and rewrites the whole file; checking the stream after close() catches failures from
// opening, writing or the final flush, and errno is reported as it stands then.
bool WriteWholeFile(const std::string& path, const std::string& data, std::string* why) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  out.close();
  if (!out) {
    *why = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// A port of 127.0.0.1 that was free a moment ago (the system picks it).
int FreePort(bool udp) {
  // Binding to port 0 lets the system assign a port, which getsockname reads back before the
  // socket is closed; a failure of socket, bind or getsockname returns 0.
  int fd = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// ASCII-only case-insensitive equality: only 'A' to 'Z' are folded, so "SNMP" equals "snmp" but
// other bytes must match exactly, and different lengths are unequal at once.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// The port the station's own services file gives the service, or 0.
int OwnServicePort(const std::string& text, const std::string& name, const std::string& protocol) {
  // Each line is cut at '#' and read as "name port/protocol"; lines with fewer than two words or
  // no slash are skipped, and the first line whose name and protocol match case-insensitively
  // wins, so aliases after the port are never matched.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string service, port_protocol;
    if (!(words >> service >> port_protocol)) continue;
    std::size_t slash = port_protocol.find('/');
    if (slash == std::string::npos || !SameText(service, name) ||
        !SameText(port_protocol.substr(slash + 1), protocol)) {
      continue;
    }
    // atoi stops at the slash, e.g. "SNMP 161/UDP" gives 161 for "snmp" and "udp"; a non-numeric
    // port gives 0, the same as not found.
    return std::atoi(port_protocol.c_str());
  }
  return 0;
}

// Scoped handle to a key under HKEY_LOCAL_MACHINE: Create opens it for reading and writing, making
// it when absent, while Open only reads; the destructor closes whatever was opened.
class Key {
 public:
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  LONG Create(const std::string& path) {
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                           nullptr, &key_, nullptr);
  }
  LONG Open(const std::string& path) { return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key_); }
  // The text of a REG_SZ value; false when there is none.
  bool Text(const std::string& name, std::string* text) {
    // One byte is kept spare so strnlen stays in the buffer even when the stored value has no
    // terminator; a value too long for the buffer fails the query and counts as none.
    char value[1024] = {};
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
      return false;
    }
    *text = std::string(value, ::strnlen(value, size));
    return true;
  }
  LONG SetText(const std::string& name, const std::string& text) {
    // The size includes the terminating NUL, which REG_SZ data carries.
    return RegSetValueExA(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  }
  LONG SetNumber(const std::string& name, DWORD number) {
    return RegSetValueExA(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  }
  // Whether one of the values "1", "2", ... holds text; *next gets the
  // first number without a value.
  bool ListHolds(const std::string& text, int* next) {
    // Scans from "1" upward and stops at the first number with no value at all; a non-REG_SZ value
    // is skipped, not taken as the end. Example: "1"="a", "2" a DWORD, "3" absent, looking for "b"
    // gives false with *next = 3. Matching is exact and case-sensitive.
    for (int n = 1;; ++n) {
      std::string value;
      if (!Text(std::to_string(n), &value)) {
        if (RegQueryValueExA(key_, std::to_string(n).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
          continue;  // a value of another kind keeps its number
        }
        *next = n;
        return false;
      }
      if (value == text) return true;
    }
  }

 private:
  // Null until Create or Open succeeds; the destructor closes it only when set.
  HKEY key_ = nullptr;
};

std::string RegistryFailure(const std::string& what, LONG code) {
  return "cannot write the registry (" + what + "): " + SystemText(static_cast<DWORD>(code));
}

// The last line of a log of the station's temporary directory.
std::string LastLogLine(const std::string& name) {
  // Trailing CR and LF are stripped first so a log ending in a newline yields its last written
  // line, not an empty one; a missing log gives an empty string.
  std::string text = ReadWholeFile(station::TempDir() + name);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

class Manager {
 public:
  // Opens the service control manager with full access; get() is null when that failed.
  Manager() : handle_(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {}
  ~Manager() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

class Service {
 public:
  // Stays null without calling OpenServiceA when the manager handle is null.
  Service(SC_HANDLE manager, const std::string& name)
      : handle_(manager == nullptr ? nullptr : OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS)) {}
  ~Service() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

// Stops one running service and waits for its end.
bool StopOne(SC_HANDLE manager, const std::string& name, bool* stopped, std::string* why) {
  *stopped = false;
  // A service that does not exist or is not running counts as success with *stopped left false, so
  // callers can stop unconditionally; *stopped becomes true only after the stop was accepted and
  // WaitForServiceStop saw the end within kStopLinger.
  Service service(manager, name);
  if (service.get() == nullptr) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return true;
    *why = "cannot open the service " + name + ": " + SystemText(GetLastError());
    return false;
  }
  SERVICE_STATUS status{};
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    DWORD error = GetLastError();
    if (error == ERROR_SERVICE_NOT_ACTIVE) return true;
    *why = "cannot stop " + name + ": " + SystemText(error);
    return false;
  }
  if (!services::WaitForServiceStop(name, kStopLinger, &status)) {
    *why = name + " did not stop in time (state " + std::to_string(status.dwCurrentState) + ")";
    return false;
  }
  *stopped = true;
  return true;
}

// A service left paused (a "down" that did not finish) is running again.
bool ContinueIfPaused(SC_HANDLE service, const std::string& name, std::string* why) {
  // A service whose status cannot be queried, or that is not paused, is left alone and reported as
  // success; only SERVICE_PAUSED gets a continue request and a wait for SERVICE_RUNNING.
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_PAUSED) return true;
  if (!ControlService(service, SERVICE_CONTROL_CONTINUE, &status)) {
    *why = "cannot continue the paused service " + name + ": " + SystemText(GetLastError());
    return false;
  }
  if (!services::WaitForServiceState(name, SERVICE_RUNNING, &status)) {
    *why = "the paused service " + name + " did not run again (state " + std::to_string(status.dwCurrentState) + ")";
    return false;
  }
  return true;
}

}  // namespace

std::string ProgramDir() {
  // A non-empty SENTRAVO_BIN wins over the executable's own location.
  if (const char* bin = std::getenv("SENTRAVO_BIN"); bin != nullptr && *bin != '\0') return bin;
  char path[4096];
  // readlink adds no terminator, hence the explicit length; a failed readlink gives ".", and a
  // program directly under / gives "/".
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string program(path, static_cast<std::size_t>(length));
  std::size_t slash = program.rfind('/');
  return slash == 0 ? "/" : program.substr(0, slash);
}

bool RootExists() {
  struct stat info {};
  // True only when the station root exists and is a directory; a plain file of that name or a
  // failed stat gives false.
  return ::stat(station::Root().c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PrepareRoot(std::string* why) {
  if (!station::MakeDirs(station::Root(), 0700)) {
    *why = "cannot make the station root " + station::Root() + ": " + std::strerror(errno);
    return false;
  }
  // Each station directory function reports through its Status whether it could make its
  // directory; the first failure stops the loop and reports that status's error.
  for (auto dir : {station::WindowsDir, station::SystemDir, station::TempDir, station::RunDir, station::EtcDir}) {
    os::Status status;
    dir(&status);
    if (!status.ok()) {
      *why =
          "cannot make the directories of the station root " + station::Root() + ": " + std::strerror(status.error());
      return false;
    }
  }
  return true;
}

// Takes each of the three ports from the station's services file when listed, otherwise picks a
// free loopback port and appends a matching line, so a second run reuses the ports and adds
// nothing. It then ensures the station name resolves to name_address: when the first resolved
// address already matches, the hosts file is left untouched.
bool WriteNetworkFiles(StationPorts* ports, std::string* why, const std::string& name_address) {
  const std::string services_file = net::ServicesFile();
  std::string services_text = ReadWholeFile(services_file);
  ports->trap_port = OwnServicePort(services_text, "snmp-trap", "udp");
  ports->dmi_port = OwnServicePort(services_text, kDmiServiceName, "tcp");
  ports->agent_port = OwnServicePort(services_text, "snmp", "udp");
  std::string added;
  if (ports->trap_port == 0) {
    ports->trap_port = FreePort(true);
    added += "snmp-trap " + std::to_string(ports->trap_port) + "/udp\n";
  }
  if (ports->dmi_port == 0) {
    ports->dmi_port = FreePort(false);
    added += std::string(kDmiServiceName) + " " + std::to_string(ports->dmi_port) + "/tcp\n";
  }
  if (ports->agent_port == 0) {
    // Asked while the trap port's probe is closed: the system may offer it again.
    for (int attempt = 0; attempt < 8 && (ports->agent_port == 0 || ports->agent_port == ports->trap_port); ++attempt) {
      ports->agent_port = FreePort(true);
    }
    // If all eight tries returned the trap port, the agent port is zeroed so the check below fails
    // instead of two services sharing one UDP port.
    if (ports->agent_port == ports->trap_port) ports->agent_port = 0;
    added += "snmp " + std::to_string(ports->agent_port) + "/udp\n";
  }
  if (ports->trap_port == 0 || ports->dmi_port == 0 || ports->agent_port == 0) {
    *why = std::string("cannot find a free loopback port: ") + std::strerror(errno);
    return false;
  }
  // A missing final newline is added so appended lines start on their own line.
  if (!services_text.empty() && services_text.back() != '\n') services_text += '\n';
  // The services file is rewritten only when at least one port was added.
  if (!added.empty() && !WriteWholeFile(services_file, services_text + added, why)) return false;

  const std::string name = net::StationHostName();
  if (name.empty()) {
    *why =
        "the station has no name (neither ComputerName in the registry nor "
        "a host name)";
    return false;
  }
  std::vector<in_addr> addresses = net::ResolveHost(name);
  // Only the first resolved address is compared with name_address.
  if (!addresses.empty() && net::AddressText(addresses.front()) == name_address) return true;
  const std::string hosts_file = net::HostsFile();
  std::string hosts_text = ReadWholeFile(hosts_file);
  if (!hosts_text.empty() && hosts_text.back() != '\n') hosts_text += '\n';
  // First in the file, so that the name resolves here before any older line.
  return WriteWholeFile(hosts_file, name_address + " " + name + "\n" + hosts_text, why);
}

namespace {

// Registers an extension agent (its key with the library's "Pathname") in
// the SNMP service's list of agents, once.
bool RegisterAgent(const char* key_path, const char* library, std::string* why) {
  // Creating the agent key and setting Pathname both succeed on an existing key, so a rerun just
  // rewrites the value; the list gets key_path under the first free number only when no numbered
  // value holds it yet, e.g. after "1" and "2" it is written as "3".
  Key agent;
  LONG result = agent.Create(key_path);
  if (result == ERROR_SUCCESS) result = agent.SetText(snmpsvc::kPathnameValue, library);
  // The comma operator stores the reason and returns false in one statement.
  if (result != ERROR_SUCCESS) return *why = RegistryFailure(key_path, result), false;

  Key agents;
  result = agents.Create(snmpsvc::kExtensionAgentsKey);
  int next = 0;
  if (result == ERROR_SUCCESS && !agents.ListHolds(key_path, &next)) {
    result = agents.SetText(std::to_string(next), key_path);
  }
  if (result != ERROR_SUCCESS) return *why = RegistryFailure(snmpsvc::kExtensionAgentsKey, result), false;
  return true;
}

}  // namespace

// Registers both agents, stopping at the first failure, then creates or opens the trap community's
// key under the trap configuration key, which InstallReceiver later expects to list the station's
// address.
bool RegisterTrapRelay(std::string* why) {
  if (!RegisterAgent(kTrapRelayKey, kTrapRelayLibrary, why) ||
      !RegisterAgent(sentravo::keys::kStationStatsKey, kStationStatsLibrary, why)) {
    return false;
  }

  const std::string community_key = std::string(snmpsvc::kTrapConfigurationKey) + "\\" + sentravo::TrapCommunity();
  Key community;
  const LONG result = community.Create(community_key);
  if (result != ERROR_SUCCESS) return *why = RegistryFailure(community_key, result), false;
  return true;
}

bool SetCheckInterval(DWORD milliseconds, std::string* why) {
  Key settings;
  LONG result = settings.Create(sentravo::keys::kPulseWatchKey);
  // Stored as a REG_DWORD under the pulse watch key, created when absent; the value is written as
  // given, with no range check.
  if (result == ERROR_SUCCESS) result = settings.SetNumber(sentravo::keys::kIntervalValue, milliseconds);
  if (result != ERROR_SUCCESS) return *why = RegistryFailure(sentravo::keys::kPulseWatchKey, result), false;
  return true;
}

// The trap service comes first because the SNMP service lists it as a dependency; both image paths
// are quoted so a program_dir with spaces stays one word, and a non-empty trap_address adds
// "--address" to the trap service's command line. ERROR_SERVICE_EXISTS counts as success.
bool RegisterServices(const std::string& program_dir, std::string* why, const std::string& trap_address) {
  struct Registration {
    const char* name;
    const char* display_name;
    std::string image;
    std::vector<std::string> dependencies;
  };
  const std::string trap_image =
      "\"" + program_dir + "/snmptrapsvc\"" + (trap_address.empty() ? "" : " --address " + trap_address);
  const Registration registrations[] = {
      {kTrapServiceName, "SNMP Trap Service", trap_image, {}},
      {kSnmpServiceName, "SNMP Service", "\"" + program_dir + "/snmpsvc\"", {kTrapServiceName}},
  };
  for (const Registration& r : registrations) {
    DWORD result = services::RegisterStationService(r.name, r.display_name, r.image, r.dependencies);
    if (result != ERROR_SUCCESS && result != ERROR_SERVICE_EXISTS) {
      *why = std::string("cannot register the service ") + r.name + ": " + SystemText(result);
      return false;
    }
  }
  return true;
}

bool InstallReceiver(const std::string& program_dir, std::string* why) {
  services::ServiceRecord record;
  // "AlertIntake -install" runs only when the receiver has no service record yet; the child exits
  // with 127 if exec fails, and the parent retries waitpid on EINTR and requires a normal exit
  // with status 0.
  if (services::ReadRecord(kReceiverServiceName, &record) != ERROR_SUCCESS) {
    const std::string program = program_dir + "/AlertIntake";
    // Checked before forking so a missing or non-executable program is reported with its errno.
    if (::access(program.c_str(), X_OK) != 0) {
      *why = "cannot run " + program + ": " + std::strerror(errno);
      return false;
    }
    pid_t pid = ::fork();
    if (pid < 0) return *why = std::string("fork failed: ") + std::strerror(errno), false;
    if (pid == 0) {
      ::execl(program.c_str(), program.c_str(), "-install", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      *why = "\"AlertIntake -install\" failed (status " + std::to_string(status) + ")";
      return false;
    }
    if (services::ReadRecord(kReceiverServiceName, &record) != ERROR_SUCCESS) {
      *why =
          "\"AlertIntake -install\" did not create the service AlertIntake; "
          "its log says: " +
          LastLogLine("AlertIntake.log");
      return false;
    }
  }
  // The install registers the station under the trap community's key.
  std::vector<in_addr> addresses = net::ResolveHost(net::StationHostName());
  const std::string local = addresses.empty() ? "" : net::AddressText(addresses.front());
  Key community;
  int next = 0;
  if (community.Open(std::string(snmpsvc::kTrapConfigurationKey) + "\\" + sentravo::TrapCommunity()) != ERROR_SUCCESS ||
      local.empty() || !community.ListHolds(local, &next)) {
    *why = "the station (" + (local.empty() ? net::StationHostName() : local) +
           ") is no destination of the SNMP service's traps: the receiver was "
           "installed before the trap "
           "community's key existed";
    return false;
  }
  return true;
}

bool InstallSuite(const std::string& program_dir, std::string* report, std::string* why) {
  // Runs sentravo-setup install with --from program_dir through RunProgram, passing report and why
  // on.
  return RunProgram(program_dir, {"sentravo-setup", "install", "--from", program_dir}, report, why);
}

DWORD ServiceState(const std::string& name) {
  // Asked of the running service itself, so that one a supervisor runs
  // without a record is seen too.
  services::internal::Reply reply{};
  DWORD error = ERROR_SUCCESS;
  // A reply within kQueryTimeoutMs gives the live state; otherwise a registered service counts as
  // SERVICE_STOPPED and an unknown one gives 0, which StopStationService reads as nothing to stop.
  if (services::internal::Ask(name, {services::internal::kOpQuery, 0}, &reply, kQueryTimeoutMs, &error)) {
    return reply.status.dwCurrentState;
  }
  return ServiceRegistered(name) ? SERVICE_STOPPED : 0;
}

bool ServiceRegistered(const std::string& name) {
  services::ServiceRecord record;
  return services::ReadRecord(name, &record) == ERROR_SUCCESS;
}

std::string SupervisingUnit(const std::string& name) {
  services::internal::Reply reply{};
  DWORD error = ERROR_SUCCESS;
  // No reply or a pid of 0 gives an empty unit name; otherwise the unit comes from that process's
  // /proc cgroup file.
  if (!services::internal::Ask(name, {services::internal::kOpQuery, 0}, &reply, kQueryTimeoutMs, &error) ||
      reply.pid == 0) {
    return "";
  }
  return ServiceUnitOfCgroup(ReadWholeFile("/proc/" + std::to_string(reply.pid) + "/cgroup"));
}

// Prefers the cgroup v2 line (id "0", no controllers) and falls back to the name=systemd line when
// the v2 path is absent or just "/". Example: "0::/system.slice/snmpsvc.service" gives
// "snmpsvc.service", while "0::/user.slice" gives "".
std::string ServiceUnitOfCgroup(const std::string& cgroup_text) {
  std::string unified, named;
  std::istringstream lines(cgroup_text);
  for (std::string line; std::getline(lines, line);) {
    // id:controllers:path
    const std::size_t first = line.find(':');
    // A line with fewer than two colons is skipped; when first is npos, second stays npos.
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) unified = line.substr(second + 1);
    if (controllers == "name=systemd") named = line.substr(second + 1);
  }
  const std::string& path = unified.empty() || unified == "/" ? named : unified;
  // rfind returning npos plus one wraps to 0, so a path without a slash, including an empty one,
  // is taken whole.
  const std::string unit = path.substr(path.rfind('/') + 1);
  constexpr std::string_view kSuffix = ".service";
  // The last component counts as a unit only if it ends in ".service" and has something before it.
  if (unit.size() <= kSuffix.size() || !unit.ends_with(kSuffix)) return "";
  return unit;
}

std::string DisplayName(const std::string& name) {
  services::ServiceRecord record;
  // Falls back to the service name when there is no record or its display name is empty.
  if (services::ReadRecord(name, &record) != ERROR_SUCCESS || record.display_name.empty()) return name;
  return record.display_name;
}

bool StartStationService(const std::string& name, bool* started, std::string* why) {
  *started = false;
  Manager manager;
  if (manager.get() == nullptr) return *why = "cannot open the services: " + SystemText(GetLastError()), false;
  Service service(manager.get(), name);
  if (service.get() == nullptr)
    return *why = "cannot open the service " + name + ": " + SystemText(GetLastError()), false;
  if (StartServiceA(service.get(), 0, nullptr)) {
    *started = true;
    return true;
  }
  DWORD error = GetLastError();
  if (error == ERROR_SERVICE_ALREADY_RUNNING) return ContinueIfPaused(service.get(), name, why);
  *why = "the service " + name + " did not start: " + SystemText(error);
  // A service-specific failure also reports the code from LastServiceSpecificExitCode.
  if (error == ERROR_SERVICE_SPECIFIC_ERROR) {
    *why += ", its own code " + std::to_string(services::LastServiceSpecificExitCode());
  }
  return false;
}

bool StopStationService(const std::string& name, bool* stopped, std::string* why) {
  *stopped = false;
  // State 0 means neither running nor registered, so there is nothing to stop.
  if (ServiceState(name) == 0) return true;
  Manager manager;
  if (manager.get() == nullptr) return *why = "cannot open the services: " + SystemText(GetLastError()), false;
  // Running dependants are stopped first; the first failure aborts before the named service is
  // touched, and their own stopped flags are dropped so *stopped reports only the named service.
  for (const std::string& dependant : services::RunningDependants(name)) {
    bool unused = false;
    if (!StopOne(manager.get(), dependant, &unused, why)) return false;
  }
  return StopOne(manager.get(), name, stopped, why);
}

bool PauseStationService(const std::string& name, bool* paused, std::string* why) {
  *paused = false;
  // Only a service whose live state is SERVICE_RUNNING gets a pause request; any other state,
  // including already paused, returns success with *paused false.
  if (ServiceState(name) != SERVICE_RUNNING) return true;
  Manager manager;
  if (manager.get() == nullptr) return *why = "cannot open the services: " + SystemText(GetLastError()), false;
  Service service(manager.get(), name);
  if (service.get() == nullptr) {
    return *why = "cannot open the service " + name + ": " + SystemText(GetLastError()), false;
  }
  SERVICE_STATUS status{};
  if (!ControlService(service.get(), SERVICE_CONTROL_PAUSE, &status)) {
    DWORD error = GetLastError();
    // A service that stopped in between likewise counts as nothing to pause.
    if (error == ERROR_SERVICE_NOT_ACTIVE) return true;
    return *why = "cannot pause " + name + ": " + SystemText(error), false;
  }
  if (!services::WaitForServiceState(name, SERVICE_PAUSED, &status)) {
    *why = name + " did not pause (state " + std::to_string(status.dwCurrentState) + ")";
    return false;
  }
  *paused = true;
  return true;
}

bool ReadKnownNodes(std::vector<pulsewatch::NodeRecordFields>* nodes, std::string* why) {
  nodes->clear();
  const std::string path = pulsewatch::NodeListPath();
  // A missing node list is not an error and leaves nodes empty.
  if (::access(path.c_str(), F_OK) != 0) return true;
  pulsewatch::NodeTable table;
  int error = pulsewatch::LoadNodeList(path, 0, &table);
  // A nonzero result of LoadNodeList is reported as an errno value through strerror.
  if (error != 0) {
    *why = "cannot read " + path + ": " + std::strerror(error);
    return false;
  }
  pulsewatch::NodeTable::Access held(table);
  // Copies each entry's name and interval while the table's Access object is held.
  for (std::size_t i = 0; i < held.size(); ++i) {
    nodes->push_back({held.At(i)->name, held.At(i)->interval});
  }
  return true;
}

}  // namespace stationctl
