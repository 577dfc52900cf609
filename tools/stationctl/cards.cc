/*
 * Starts, stops and lists card emulator processes, each serving DMI on its own loopback address
 * and tracked by a pid file in the run directory. StartCard reads the pid file and spawns cardsim
 * detached only when that pid is not already a live cardsim for the address. It then waits for
 * "serving DMI" in the card's output file, writes the heartbeat interval and alert target over
 * DMI, and waits until the output shows the card took them. StopCard and ListCards use the same
 * pid files, and IsCardProcess checks /proc so that a stale or reused pid is not taken for a card.
 */
#include "tools/stationctl/cards.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/card/card_constants.h"
#include "common/dmiaccess/dmiaccess.h"
#include "platform/net/net.h"
#include "platform/services/error_text.h"
#include "platform/services/spawn.h"
#include "platform/station/station.h"
#include "tools/cardsim/card_settings.h"
#include "tools/stationctl/station_setup.h"

extern char** environ;

namespace stationctl {
namespace {

using namespace std::chrono_literals;

constexpr int kFirstCardHost = 10;  // card N is 127.0.0.(10 + N)
constexpr char kPidPrefix[] = "cardsim-";
constexpr char kPidSuffix[] = ".pid";
constexpr auto kCardStartTimeout = 20s;
constexpr auto kSettingsTimeout = 15s;
constexpr auto kCardStopTimeout = 10s;
// Spacing between checks in WaitUntil; a 20 s timeout allows about a thousand checks.
constexpr auto kPoll = 20ms;

// A file that cannot be opened yields an empty string, which callers read as nothing written or
// nothing found.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

// Whether pid is a live process (not ended, not a zombie).
bool IsAlive(pid_t pid) {
  // The pid <= 0 guard matters because kill with 0 or a negative pid addresses process groups;
  // signal 0 only tests that the process exists.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the command name, which is in parentheses and may itself contain ')',
  // so the last ')' is used: in "42 (a) b) S ..." the state 'S' sits two characters after it.
  std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Whether pid is a live cardsim serving address: a pid file outlives its
// process, and the number may have been reused. (A process that is just
// taking on its program shows no command line for a moment, so this is for
// pids of earlier runs; one just started is followed with IsAlive.)
bool IsCardProcess(pid_t pid, const std::string& address) {
  if (!IsAlive(pid)) return false;
  std::string command_line = ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  // cmdline is NUL-separated with a trailing NUL, so "cardsim\0--address\0127.0.0.11\0" splits
  // into three arguments and the loop ends with at equal to the size.
  for (std::size_t at = 0; at < command_line.size();) {
    std::size_t end = command_line.find('\0', at);
    if (end == std::string::npos) end = command_line.size();
    args.push_back(command_line.substr(at, end - at));
    at = end + 1;
  }
  if (args.empty()) return false;
  const std::string& program = args[0];
  std::size_t slash = program.rfind('/');
  // Only the base name counts, so "/opt/bin/cardsim" matches while "cardsim2" does not.
  if (program.substr(slash == std::string::npos ? 0 : slash + 1) != "cardsim") return false;
  // The bound i + 1 < size ensures "--address" has a value after it.
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--address" && args[i + 1] == address) return true;
  }
  return false;
}

pid_t ReadPid(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  // A missing, empty or non-positive pid file gives 0, which IsAlive treats as not running.
  if (!(in >> pid) || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// The condition is tested before any sleep, so one that already holds returns at once; the
// deadline is checked only after a failed test.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// Walks back over at most three newlines: "a\nb\nc\nd\n" is trimmed to "a\nb\nc\nd", and newlines
// at 5, 3 and 1 are found, giving "b\nc\nd". With fewer lines rfind reaches npos and the whole
// text is returned.
std::string LastLines(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  if (trimmed.empty()) return "it wrote nothing";
  std::size_t start = trimmed.size();
  for (int lines = 0; lines < 3 && start != std::string::npos && start > 0; ++lines) {
    start = trimmed.rfind('\n', start - 1);
  }
  return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

// Writes one attribute of the card's alerts group over DMI.
bool WriteCardValue(const std::string& address, DWORD attribute, DWORD type, const void* input, DWORD count,
                    std::string* why) {
  DmiConnection connection;
  DmiStatus status = MakeRemoteConnection(connection, address.c_str(), kDmiRpcKind, kDmiProtocolSequence);
  // The comma expression stores the reason and returns false in one statement.
  if (status != 0) return *why = "cannot connect to the card's DMI at " + address + ": " + StatusText(status), false;
  // A component id of -1 means the lookup failed; status then holds the reason.
  LONG component = GetComponentId(connection, sentravo::card::kComponentName, &status);
  if (component == -1) {
    *why = "the card at " + address + " has no component \"" + sentravo::card::kComponentName + "\" (" +
           StatusText(status) + ")";
    return false;
  }
  DmiDataUnion value{};
  if (!BuildAttributeValue(connection, type, input, count, &value, &status)) {
    return *why = "cannot build a DMI value: " + StatusText(status), false;
  }
  status = SetAttributeValue(connection, component, sentravo::card::kAlertsGroup, attribute, &value);
  // The built value is freed whether or not the write succeeded.
  FreeBuiltValue(connection, &value);
  if (status != 0) {
    *why = "cannot write attribute " + std::to_string(attribute) + " of the card at " + address + ": " +
           StatusText(status);
    return false;
  }
  return true;
}

// SIGTERM first, then SIGKILL after up to 10 s, each followed by a wait of up to 10 s. Ending is
// judged by IsCardProcess, so a pid reused by another program counts as ended.
bool StopProcess(pid_t pid, const std::string& address, std::string* why) {
  ::kill(pid, SIGTERM);
  if (WaitUntil([&] { return !IsCardProcess(pid, address); }, kCardStopTimeout)) return true;
  ::kill(pid, SIGKILL);
  if (WaitUntil([&] { return !IsCardProcess(pid, address); }, kCardStopTimeout)) return true;
  *why = "the card at " + address + " (pid " + std::to_string(pid) + ") did not end";
  return false;
}

}  // namespace

std::string CardAddress(int number) { return "127.0.0." + std::to_string(kFirstCardHost + number); }

std::string CardPidPath(const std::string& address) { return station::RunDir() + kPidPrefix + address + kPidSuffix; }

std::string CardOutputPath(const std::string& address) { return station::TempDir() + "cardsim-" + address + ".out"; }

std::vector<CardInfo> ListCards() {
  std::vector<CardInfo> cards;
  const std::string run = station::RunDir();
  DIR* dir = ::opendir(run.c_str());
  if (dir == nullptr) return cards;
  const std::string prefix = kPidPrefix, suffix = kPidSuffix;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // The name must be longer than prefix and suffix together so that the address between them is
    // not empty.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    CardInfo card;
    card.address = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    in_addr bytes{};
    if (::inet_pton(AF_INET, card.address.c_str(), &bytes) != 1) continue;
    int host = static_cast<int>(ntohl(bytes.s_addr) & 0xFF);
    if ((ntohl(bytes.s_addr) >> 8) != 0x7F0000 || host <= kFirstCardHost) continue;
    card.number = host - kFirstCardHost;
    card.pid = ReadPid(run + name);
    // A pid file left behind by StopCard keeps the card listed, with running false.
    card.running = IsCardProcess(card.pid, card.address);
    cards.push_back(card);
  }
  ::closedir(dir);
  // readdir returns entries in no fixed order, so the list is sorted by card number.
  std::sort(cards.begin(), cards.end(), [](const CardInfo& a, const CardInfo& b) { return a.number < b.number; });
  return cards;
}

bool StartCard(const std::string& program_dir, int number, const CardStart& settings, bool* started, pid_t* pid,
               std::string* why) {
  *started = false;
  if (number < 1 || number > kMaxCards) {
    *why = "no card " + std::to_string(number) + ": cards are numbered 1 to " + std::to_string(kMaxCards);
    return false;
  }
  const std::string address = CardAddress(number);
  const std::string pid_path = CardPidPath(address);
  const std::string output = CardOutputPath(address);
  *pid = ReadPid(pid_path);
  // A card already running under this pid file is not spawned again; *started stays false and only
  // its settings are rewritten.
  if (!IsCardProcess(*pid, address)) {
    services::internal::SpawnRequest request;
    request.argv = {program_dir + "/cardsim", "--address", address};
    // The emulator inherits stationctl's whole environment, including a SENTRAVO_ROOT that up may
    // have set.
    for (char** variable = environ; *variable != nullptr; ++variable) request.environment.push_back(*variable);
    request.output_path = output;
    request.work_dir = station::SystemDir();
    DWORD error = services::internal::SpawnDetached(request, pid);
    if (error != ERROR_SUCCESS) {
      *why = "cannot start " + request.argv[0] + ": " + services::ErrorText(error);
      return false;
    }
    std::ofstream(pid_path, std::ios::trunc) << *pid << "\n";
    *started = true;
    // The emulator was started just now, so its pid is its own while it
    // lives, even before its command line shows.
    bool serving =
        WaitUntil([&] { return ReadWholeFile(output).find("serving DMI") != std::string::npos || !IsAlive(*pid); },
                  kCardStartTimeout);
    // The wait can end because the process died, so liveness is checked again to tell a timeout
    // from an early exit.
    const bool alive = IsAlive(*pid);
    // In either failure case the pid file is removed, so the card is not listed afterwards.
    if (!serving || !alive) {
      std::string unused;
      if (alive) StopProcess(*pid, address, &unused);
      ::unlink(pid_path.c_str());
      *why = "the card at " + address + " (pid " + std::to_string(*pid) + ")" +
             (alive ? " did not come up in time: " : " ended before it came up: ") + LastLines(ReadWholeFile(output));
      return false;
    }
  }

  // The card is configured as a management program does it: over DMI.
  in_addr target{};
  ::inet_pton(AF_INET, kStationAddress, &target);
  // The interval is handed to BuildAttributeValue as decimal text, e.g. 5 becomes "5".
  std::string heartbeat_text = std::to_string(settings.heartbeat_seconds);
  // The interval first: the first heartbeat leaves as soon as the card has
  // a target, and the monitor reads the interval when that heartbeat comes.
  bool configured =
      (settings.heartbeat_seconds <= 0 || WriteCardValue(address, sentravo::card::kHeartbeatIntervalAttribute,
                                                         kDmiInteger, heartbeat_text.c_str(), 0, why)) &&
      WriteCardValue(address, sentravo::card::kAlertTargetAttribute, kDmiOctetStringType, &target, sizeof target, why);
  // The card says so once it has taken them.
  const std::string taken = settings.heartbeat_seconds > 0
                                ? "heartbeat every " + heartbeat_text + " s to " + kStationAddress + " "
                                : std::string("s to ") + kStationAddress + " ";
  // With heartbeat 5 the wait is for "heartbeat every 5 s to " plus the station address; without
  // one, for "s to " plus that address. The trailing space keeps the address from matching the
  // start of a longer one.
  if (configured &&
      !WaitUntil([&] { return ReadWholeFile(output).find(taken) != std::string::npos; }, kSettingsTimeout)) {
    *why = "the card at " + address + " did not take its heartbeat settings: " + LastLines(ReadWholeFile(output));
    configured = false;
  }
  // Only a card this call spawned is stopped again and its pid file removed; a card that was
  // already running keeps running even when its settings failed.
  if (!configured && *started) {
    std::string unused;
    StopProcess(*pid, address, &unused);
    ::unlink(pid_path.c_str());
  }
  return configured;
}

// No pid file or a stale pid returns true with *stopped false; the pid file is never removed here.
bool StopCard(int number, bool* stopped, std::string* why) {
  *stopped = false;
  const std::string address = CardAddress(number);
  const std::string pid_path = CardPidPath(address);
  pid_t pid = ReadPid(pid_path);
  if (IsCardProcess(pid, address)) {
    if (!StopProcess(pid, address, why)) return false;
    *stopped = true;
  }
  return true;
}

// The settings are read back from the card itself, not from its output file.
std::string DescribeCardSettings(const std::string& address) {
  cardsim::HeartbeatSettings settings;
  std::string why;
  if (!cardsim::ReadHeartbeatSettings(address, &settings, &why)) return "settings unreadable: " + why;
  if (!settings.active()) return "heartbeat off";
  return "heartbeat every " + std::to_string(settings.interval) + " s to " + net::AddressText(settings.target);
}

}  // namespace stationctl
