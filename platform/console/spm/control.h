// How the tools talk to the process manager, and where a running manager is
// found.
//
// The manager serves a Unix SOCK_SEQPACKET socket, console::
// ProcessManagerSocket(). A tool connects, sends one request (a
// ControlHeader whose code is the verb, followed by a process name or
// nothing for "all"), and gets one reply (code: the tool's exit code;
// text: what the tool prints). A request may take as long as the starts and
// stops it asks for, each of which is bounded by the manager.
//
// One manager runs per station: it holds an exclusive lock on
// <run>/ovspmd.lock, which holds its process id, for as long as it runs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace spm {

enum class Verb : std::int32_t {
  kStart = 1,   // start the named process (and what it depends on), or all
  kStop = 2,    // stop the named process (its dependants first), or all and then the manager
  kStatus = 3,  // the status table of the named process, or of all
};

inline constexpr std::uint32_t kControlMagic = 0x314d5043;  // "CPM1"
inline constexpr std::size_t kMaxControlText = 60 * 1024;

struct ControlHeader {
  std::uint32_t magic = kControlMagic;
  std::int32_t code = 0;
  std::uint32_t length = 0;
  std::uint32_t reserved = 0;
};
static_assert(sizeof(ControlHeader) == 16);

struct ControlMessage {
  int code = 0;
  std::string text;
};

std::vector<std::uint8_t> EncodeControl(const ControlMessage& message);
bool DecodeControl(std::span<const std::uint8_t> packet, ControlMessage* message);

// <run>/ovspmd.lock
std::string ManagerLockPath();

// Whether a manager holds the station's lock; *pid its process id then.
bool ManagerRunning(pid_t* pid = nullptr);

// Sends a request to the running manager and waits for its reply. False,
// with the reason, when no manager answers ("ovspmd is not running" when
// none runs).
bool SendRequest(Verb verb, const std::string& name, ControlMessage* reply, std::string* error);

// Starts ovspmd (the program beside the calling one) in the background,
// detached from the caller, and waits until it serves its socket. A manager
// that already runs is fine. False, with the reason, otherwise.
bool StartManager(std::string* error);

// Waits until no manager holds the lock, at most timeout_ms. Whether none
// does.
bool WaitForManagerEnd(int timeout_ms);

// One row of the status table.
struct StatusRow {
  std::string name;
  std::string state;    // "NOT RUNNING", "STARTING", "RUNNING", ...
  pid_t pid = 0;        // 0: none
  std::string message;  // the last message, its exit appended
};

// The table ovstatus prints: a header line and one line per row.
std::string FormatStatusTable(const std::vector<StatusRow>& rows);

}  // namespace spm
