/*
 * Installs the suite into a station and takes it out again, keeping an install record in the suite
 * directory of each directory, file, backup, registry key, value and service that setup itself
 * made. Install checks the build's files before touching the station, then copies the suite,
 * writes the product key, registers the SNMP agents and the receiver's service, adds the console's
 * registrations when a console is present, and replaces station files last; the record is saved
 * even when a step fails, so a partial install can still be uninstalled. Uninstall finds the suite
 * through the product key and loads CleanSweep from the build directory. It calls CleanSweep's
 * first half, checks what should now be gone, undoes the record newest first, and then calls
 * CleanSweep's second half.
 */
#include "uninstall/setup/setup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "common/keys/registry_keys.h"
#include "common/keys/trap_community.h"
#include "platform/base/os.h"
#include "platform/console/console_paths.h"
#include "platform/console/spm/registrations.h"
#include "platform/registry/registry.h"
#include "platform/services/service_db.h"
#include "platform/snmpsvc/extension_agent.h"
#include "platform/station/station.h"
#include "uninstall/cleansweep/release.h"
#include "uninstall/cleansweep/sweep.h"

namespace setup {
namespace {

constexpr char kReceiverService[] = "AlertIntake";
constexpr char kReceiverProgram[] = "AlertIntake";
// The service program's name in the Windows directory; CopySuiteFiles makes it a symbolic link to
// the suite's AlertIntake.
constexpr char kReceiverInstalledName[] = "AlertIntake.exe";
// Each of these two libraries is registered as an SNMP extension agent, with its "Pathname" inside
// the suite directory.
constexpr char kTrapRelayLibrary[] = "libTrapRelay.so";
constexpr char kStationStatsLibrary[] = "libStationStats.so";
// Copied from the build into the console's "lrf/" directory and passed to ovaddobj.
constexpr char kMapSyncRegistration[] = "MapSync.lrf";
// The name Uninstall looks for among the console's process manager registrations.
constexpr char kMapSyncProcess[] = "MapSync";
// The receiver's node list in the Windows directory.
constexpr char kNodeList[] = "Nodes.lst";
// Copied from the share's "console/" directory into the console's "fields/" directory.
constexpr char kFieldsFile[] = "sentravo.fields";
// Read from the share's "setup/" directory and passed to "xnmevents -load".
constexpr char kEventsFile[] = "sentravo.events";
// Installed from the share's "help/" directory into the Windows directory, and only when the share
// has it.
constexpr char kHelpFile[] = "Sentravo.hlp";
// MapSync's wait once its sweep is done (milliseconds): events still come at
// once, and an idle MapSync does not keep a core busy.
constexpr DWORD kMapSyncIdleWaitMs = 200;

// The programs and libraries of the suite; the first group must be in the
// build, the others are installed when they are.
// StationStats reads the console's event stream through the console's
// library, so that library is needed wherever the agent is.
constexpr const char* kRequiredFiles[] = {"AlertIntake",           "libPulseWatch.so",   "libWireSend.so",
                                          "libTrapRelay.so",       "libStationStats.so", "libsentravo_platform.so",
                                          "libsentravo_console.so"};
// Each is copied only when present in the build directory; Uninstall loads kCleanSweepLibrary from
// the build directory it is given, not from the suite.
constexpr const char* kOptionalFiles[] = {"MapSync",         "MapPainter", "MapLauncher",     "AlertTuner",
                                          "InventoryScribe", "TrapGate",   kCleanSweepLibrary};
// The map applications' registrations, for the console's registration
// directory.
constexpr const char* kMapApplications[] = {"MapPainter.app", "MapLauncher.app"};

// --------------------------------------------------------------------------
// The install record: one change a line, "kind<TAB>what[<TAB>name]".
//   dir     a directory setup made
//   file    a file setup put there
//   backup  a copy of a station file that setup replaced (CleanSweep's)
//   key     a registry key setup made; it goes again at uninstall, with its
//           values, once no key is left under it
//   value   a registry value setup made
//   service a service setup had registered
struct Entry {
  // "name" is used only by "value" entries, where "what" is the key path; the defaulted == lets
  // Manifest::Add drop exact repeats.
  std::string kind, what, name;
  bool operator==(const Entry&) const = default;
};

// Setup's install record at "path". Load reads it once after construction, Add appends a change,
// and Save writes the record as a whole.
class Manifest {
 public:
  explicit Manifest(std::string path) : path_(std::move(path)) {}

  // Appends to what is already held. A missing file gives no entries. An empty line, or a line
  // with no tab after the kind, is skipped; a third field is optional and leaves "name" empty.
  void Load() {
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      Entry entry;
      if (!std::getline(fields, entry.kind, '\t') || !std::getline(fields, entry.what, '\t')) continue;
      std::getline(fields, entry.name, '\t');
      entries_.push_back(entry);
    }
  }

  // Linear search: adding the same change twice, e.g. a second install over the first, keeps one
  // line. Example: Add("file", "/s/x") twice gives a single "file\t/s/x".
  void Add(const std::string& kind, const std::string& what, const std::string& name = "") {
    Entry entry{kind, what, name};
    for (const Entry& e : entries_) {
      if (e == entry) return;
    }
    entries_.push_back(entry);
  }

  // Writes "path.new" and renames it over the record, so on disk the record is either the old list
  // or the new one. An empty name writes no third field, which is how Load reads it back.
  bool Save(std::string* why) const {
    const std::string temporary = path_ + ".new";
    {
      std::ofstream out(temporary, std::ios::trunc);
      for (const Entry& e : entries_) out << e.kind << '\t' << e.what << (e.name.empty() ? "" : "\t" + e.name) << '\n';
      out.flush();
      // Stream failure is checked only after the flush; on failure the rename is skipped and the
      // old record stays.
      if (!out) return *why = "cannot write " + temporary + ": " + std::strerror(errno), false;
    }
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
      return *why = "cannot write " + path_ + ": " + std::strerror(errno), false;
    }
    return true;
  }

  const std::vector<Entry>& entries() const { return entries_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<Entry> entries_;
};

// lstat, so a symbolic link counts as present even when what it points to is gone, e.g. the
// AlertIntake.exe link.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Strips trailing slashes but leaves a lone "/". Example: "a/b//" gives "a/b", and "/" stays "/".
std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Makes a directory and the missing ones above it, recording each it made.
bool MakeDir(const std::string& path, Manifest* manifest, std::string* why) {
  // Walks each prefix that ends before a slash, then the whole path. Example: "/s/Zorv" tries
  // "/s", then "/s/Zorv". Only directories that were missing are recorded, so Uninstall's rmdir
  // touches no directory the station already had.
  const std::string dir = WithoutSlash(path);
  std::size_t slash = 0;
  while (slash != std::string::npos) {
    slash = dir.find('/', slash + 1);
    const std::string part = dir.substr(0, slash);
    // A prefix that already exists is not recorded. When it is the last prefix, slash is npos and
    // the loop ends.
    if (part.empty() || Exists(part)) continue;
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return *why = "cannot make " + part + ": " + std::strerror(errno), false;
    }
    manifest->Add("dir", part);
  }
  return true;
}

// Copies a file through a temporary file renamed into place; keep_stamp
// carries the source's mode and times over.
bool CopyFile(const std::string& from, const std::string& to, bool keep_stamp, std::string* why) {
  // The source's permission bits are always carried to the copy; its access and write times only
  // with keep_stamp. The final rename replaces "to" in one step, so a reader never sees a
  // half-written file.
  std::ifstream in(from, std::ios::binary);
  if (!in) return *why = "cannot read " + from + ": " + std::strerror(errno), false;
  struct stat st {};
  ::stat(from.c_str(), &st);
  // A leftover ".new" from an earlier run is removed first so the truncating open starts clean.
  const std::string temporary = to + ".new";
  ::unlink(temporary.c_str());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.flush();
    if (!out) {
      ::unlink(temporary.c_str());
      return *why = "cannot write " + temporary + ": " + std::strerror(errno), false;
    }
  }
  ::chmod(temporary.c_str(), st.st_mode & 07777);
  if (keep_stamp) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, temporary.c_str(), times, 0);
  }
  if (::rename(temporary.c_str(), to.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return *why = "cannot write " + to + ": " + std::strerror(errno), false;
  }
  return true;
}

// The file is recorded only after the copy succeeded, so a failed copy adds nothing for Uninstall
// to remove.
bool InstallFile(const std::string& from, const std::string& to, Manifest* manifest, std::string* why) {
  if (!CopyFile(from, to, false, why)) return false;
  manifest->Add("file", to);
  return true;
}

// Runs a program with its arguments and waits for it. False, with *why
// naming the command and what it said, when it could not run or failed.
bool RunProgram(const std::vector<std::string>& argv, std::string* why) {
  // O_CLOEXEC keeps the pipe's ends out of the executed program except where dup2 places the write
  // end on its stdout and stderr. Both streams are gathered into one text.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return *why = std::string("pipe: ") + std::strerror(errno), false;
  // The argument array is built before fork; execv needs argv[0] to be a path, as no PATH search
  // is made.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return *why = std::string("fork failed: ") + std::strerror(errno), false;
  }
  // Child: stdin comes from /dev/null so the program cannot wait on input; exit code 127 means
  // execv failed.
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  // Reads until end of file, which comes once every holder of the write end has closed it; an
  // interrupted read is retried.
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Success is only a normal exit with code 0; death by a signal counts as a failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  // Example: {"/p/ovobj", "fields", "f"} printing "bad\n" gives *why = "\"/p/ovobj fields f\"
  // failed: bad".
  std::string command;
  for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  *why = "\"" + command + "\" failed" + (output.empty() ? "" : ": " + output);
  return false;
}

// --------------------------------------------------------------------------
// The registry.

class Key {
 public:
  // Closes the handle only when Open or Create set it.
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // Paths are relative to HKEY_LOCAL_MACHINE; the default access is read only.
  LONG Open(const std::string& path, REGSAM sam = KEY_READ) {
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, sam, &key_);
  }
  // Opens the key for writing, making it when needed; each key it made is
  // recorded.
  LONG Create(const std::string& path, Manifest* manifest) {
    // Probes each prefix split at backslashes and records those that do not open, parent before
    // child. Example: with "Software" present, "Software\Zorv\Sentravo" records "Software\Zorv"
    // and then the full path; Uninstall, going newest first, deletes the child first.
    std::size_t start = 0;
    for (;;) {
      std::size_t slash = path.find('\\', start);
      const std::string part = path.substr(0, slash);
      HKEY probe = nullptr;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, part.c_str(), 0, KEY_READ, &probe) == ERROR_SUCCESS) {
        RegCloseKey(probe);
      } else {
        manifest->Add("key", part);
      }
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // Opened for both reading and writing, so Has and Text work on a created key as well as Set.
    return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                           nullptr, &key_, nullptr);
  }
  // Any type of value counts.
  bool Has(const std::string& name) {
    return RegQueryValueExA(key_, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }
  // Only REG_SZ values that fit in 1023 bytes are read. The buffer keeps its last byte zero, and
  // strnlen cuts the text at the first NUL, so the stored terminator is dropped.
  bool Text(const std::string& name, std::string* text) {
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
  // Sets a value; a value setup makes is recorded under the key's path.
  LONG Set(const std::string& path, const std::string& name, DWORD type, const void* data, DWORD size,
           Manifest* manifest) {
    // A value that already existed is not recorded, so Uninstall leaves it in place, although its
    // data is overwritten here.
    if (!Has(name)) manifest->Add("value", path, name);
    return RegSetValueExA(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  }
  LONG Delete(const std::string& name) { return RegDeleteValueA(key_, name.c_str()); }
  LONG SetText(const std::string& path, const std::string& name, const std::string& text, Manifest* manifest) {
    // The size includes the terminating NUL. Example: "abc" is stored as 4 bytes.
    return Set(path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1), manifest);
  }
  LONG SetNumber(const std::string& path, const std::string& name, DWORD number, Manifest* manifest) {
    return Set(path, name, REG_DWORD, &number, sizeof number, manifest);
  }

 private:
  HKEY key_ = nullptr;
};

// Always false, so callers can return it directly.
bool RegistryFailed(const std::string& what, LONG code, std::string* why) {
  *why = "cannot write the registry (" + what + "): error " + std::to_string(code);
  return false;
}

// Whether the console is set up in this station: its key names its
// directory, and that directory is there.
bool ConsolePresent(std::string* dir) {
  // *dir may hold the recorded path even when false is returned because the directory is missing;
  // callers use it only when true.
  Key key;
  if (key.Open(console::kConsoleKey) != ERROR_SUCCESS || !key.Text(console::kConsolePathValue, dir) || dir->empty()) {
    return false;
  }
  struct stat st;
  return ::stat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --------------------------------------------------------------------------
// Install steps.

bool CopySuiteFiles(const std::string& program_dir, const std::string& suite, Manifest* manifest, Report* report,
                    std::string* why) {
  // A missing required file stops the copy, but files already copied stay recorded, and Install
  // saves the record anyway.
  int copied = 0;
  for (const char* name : kRequiredFiles) {
    if (!InstallFile(station::JoinPath(program_dir, name), station::JoinPath(suite, name), manifest, why)) return false;
    ++copied;
  }
  for (const char* name : kOptionalFiles) {
    const std::string from = station::JoinPath(program_dir, name);
    if (!Exists(from)) continue;
    if (!InstallFile(from, station::JoinPath(suite, name), manifest, why)) return false;
    ++copied;
  }
  report->push_back("Copied " + std::to_string(copied) + " programs and libraries from " + program_dir + " to " +
                    suite);
  // The service program the receiver's service names lives in the Windows
  // directory; it is the suite's copy, so that it finds its libraries.
  const std::string program = station::WindowsDir() + kReceiverInstalledName;
  ::unlink(program.c_str());
  // The old file or link is unlinked first because symlink fails on an existing path. The link is
  // recorded as a "file", so Uninstall unlinks it.
  if (::symlink(station::JoinPath(suite, kReceiverProgram).c_str(), program.c_str()) != 0) {
    return *why = "cannot make " + program + ": " + std::strerror(errno), false;
  }
  manifest->Add("file", program);
  return true;
}

bool WriteProductKey(const std::string& suite, const std::string& console_dir, Manifest* manifest, std::string* why) {
  // Each write runs only while the previous one succeeded, and the first failing code is the one
  // reported.
  const std::string path = sentravo::keys::kProductKey;
  Key product;
  LONG result = product.Create(path, manifest);
  if (result == ERROR_SUCCESS) result = product.SetText(path, cleansweep::kPathValue, suite, manifest);
  if (result == ERROR_SUCCESS && !console_dir.empty()) {
    result = product.SetText(path, cleansweep::kOVPathValue, console_dir, manifest);
  }
  // The trap community is written only when absent, so one already there, from an earlier install
  // or set by hand, is kept.
  if (result == ERROR_SUCCESS && !product.Has(sentravo::keys::kTrapCommunityValue)) {
    result = product.SetText(path, sentravo::keys::kTrapCommunityValue, sentravo::TrapCommunity(), manifest);
  }
  if (result == ERROR_SUCCESS && !console_dir.empty()) {
    result = product.SetNumber(path, sentravo::keys::kMapSyncIdleWaitValue, kMapSyncIdleWaitMs, manifest);
  }
  if (result != ERROR_SUCCESS) return RegistryFailed(path, result, why);
  return true;
}

// Registers an extension agent of the suite (its key with the library's
// "Pathname") in the SNMP service's list of agents, "1", "2", ..., once.
bool RegisterAgent(const std::string& suite, const std::string& agent_path, const char* library, Manifest* manifest,
                   std::string* why) {
  // The agent's own key and "Pathname" come first, then its entry in the SNMP service's numbered
  // list.
  Key agent;
  LONG result = agent.Create(agent_path, manifest);
  if (result == ERROR_SUCCESS) {
    result = agent.SetText(agent_path, snmpsvc::kPathnameValue, station::JoinPath(suite, library), manifest);
  }
  if (result != ERROR_SUCCESS) return RegistryFailed(agent_path, result, why);

  const std::string agents_path = snmpsvc::kExtensionAgentsKey;
  Key agents;
  result = agents.Create(agents_path, manifest);
  // Scans "1", "2", ...: a text value equal to agent_path means it is already listed and nothing
  // is written. Any other value under a number is passed over, and the first number with no value
  // gets agent_path. Example: "1" holds TrapRelay's key, so StationStats goes in "2".
  for (int n = 1; result == ERROR_SUCCESS; ++n) {
    std::string value;
    if (agents.Text(std::to_string(n), &value)) {
      if (value == agent_path) break;
      continue;
    }
    if (agents.Has(std::to_string(n))) continue;
    result = agents.SetText(agents_path, std::to_string(n), agent_path, manifest);
    break;
  }
  if (result != ERROR_SUCCESS) return RegistryFailed(agents_path, result, why);
  return true;
}

// TrapRelay and the statistics agent StationStats.
bool RegisterAgents(const std::string& suite, Manifest* manifest, std::string* why) {
  if (!RegisterAgent(suite, sentravo::keys::kTrapRelayKey, kTrapRelayLibrary, manifest, why) ||
      !RegisterAgent(suite, sentravo::keys::kStationStatsKey, kStationStatsLibrary, manifest, why)) {
    return false;
  }

  // The community's key, so that the receiver's install adds the station as
  // a destination of the SNMP service's traps.
  const std::string community_path = std::string(snmpsvc::kTrapConfigurationKey) + "\\" + sentravo::TrapCommunity();
  // Only the key is made; no value is set under it here.
  Key community;
  const LONG result = community.Create(community_path, manifest);
  if (result != ERROR_SUCCESS) return RegistryFailed(community_path, result, why);
  return true;
}

// An already registered service is left alone and not recorded, so this run does not claim it.
bool InstallReceiver(const std::string& suite, Manifest* manifest, std::string* why) {
  services::ServiceRecord record;
  if (services::ReadRecord(kReceiverService, &record) == ERROR_SUCCESS) return true;
  if (!RunProgram({station::JoinPath(suite, kReceiverProgram), "-install"}, why)) return false;
  // The service record is read again, as "-install" exiting with 0 is not taken as proof of
  // registration.
  if (services::ReadRecord(kReceiverService, &record) != ERROR_SUCCESS) {
    *why = "\"AlertIntake -install\" did not register the service AlertIntake (see " + station::TempDir() +
           "AlertIntake.log)";
    return false;
  }
  manifest->Add("service", kReceiverService);
  return true;
}

// Sets a file's last-write time to the release stamp, in local time.
bool StampRelease(const std::string& path, const char* release_time, std::string* why) {
  // Builds the release date from CleanSweep's constants and the time from release_time as "H:M:S",
  // in local time; tm_isdst -1 lets mktime decide daylight time. Example: "12:30:00" gives
  // 12:30:00 local on the release day. Fields sscanf does not fill stay 0. Both access and write
  // time are set.
  std::tm local{};
  local.tm_year = cleansweep::kReleaseYear - 1900;
  local.tm_mon = cleansweep::kReleaseMonth - 1;
  local.tm_mday = cleansweep::kReleaseDay;
  std::sscanf(release_time, "%d:%d:%d", &local.tm_hour, &local.tm_min, &local.tm_sec);
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  const timespec times[2] = {{when, 0}, {when, 0}};
  if (when == static_cast<std::time_t>(-1) || ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return *why = "cannot set the time of " + path + ": " + std::strerror(errno), false;
  }
  return true;
}

// Replaces one station file with the suite's, backing the station's up
// first (once: a second install finds the backup and keeps it).
bool ReplaceSystemFile(const std::string& system_file, const std::string& backup, const std::string& replacement,
                       const char* release_time, Manifest* manifest, Report* report, std::string* why) {
  if (!Exists(system_file)) {
    report->push_back("No " + system_file + " in the station: nothing to replace");
    return true;
  }
  // The backup is taken only when none exists, so a second install cannot overwrite the station's
  // original with the suite's replacement. keep_stamp keeps the original's times on the backup.
  if (!Exists(backup)) {
    if (!CopyFile(system_file, backup, true, why)) return false;
    // Backups are recorded but Uninstall never deletes them; taking them back is CleanSweep's
    // work.
    manifest->Add("backup", backup);
  }
  // The release stamp is what lets CleanSweep tell later whether the station file is still the
  // suite's replacement.
  if (!CopyFile(replacement, system_file, false, why) || !StampRelease(system_file, release_time, why)) return false;
  report->push_back("Replaced " + system_file + " (the station's is kept as " + backup + ")");
  return true;
}

bool ReplaceSystemFiles(const std::string& share, const std::string& suite, const std::string& console_dir,
                        Manifest* manifest, Report* report, std::string* why) {
  using namespace cleansweep;
  const std::string replacements = share + "setup/system/";
  const std::string system_dir = station::SystemDir();
  const std::string product_path = sentravo::keys::kProductKey;
  // The product key must already exist, which WriteProductKey ensures earlier in Install; the
  // flags are written into it.
  Key product;
  if (product.Open(product_path, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) {
    return RegistryFailed(product_path, ERROR_FILE_NOT_FOUND, why);
  }
  const std::string snmptrap = system_dir + kSnmpTrapFile;
  if (Exists(snmptrap)) {
    if (!ReplaceSystemFile(snmptrap, station::JoinPath(suite, kSnmpTrapBackup), replacements + kSnmpTrapFile,
                           kSnmpTrapReleaseTime, manifest, report, why)) {
      return false;
    }
    // The flag is set only after the replacement succeeded; it is recorded as a value only the
    // first time, since a flag already present is not recorded.
    LONG result = product.SetNumber(product_path, kSnmpTrapFlag, 1, manifest);
    if (result != ERROR_SUCCESS) return RegistryFailed(product_path, result, why);
  } else {
    report->push_back("No " + snmptrap + " in the station: nothing to replace");
  }
  const std::string wsnmp32 = system_dir + kWsnmp32File;
  if (Exists(wsnmp32)) {
    if (!ReplaceSystemFile(wsnmp32, station::JoinPath(suite, kWsnmp32Backup), replacements + kWsnmp32File,
                           kWsnmp32ReleaseTime, manifest, report, why)) {
      return false;
    }
    // The console's import library is replaced along with wsnmp32, under the same release time and
    // flag, only when there is a console.
    if (!console_dir.empty() &&
        !ReplaceSystemFile(station::JoinPath(console_dir, std::string("lib/") + kWsnmp32LibFile),
                           station::JoinPath(suite, kWsnmp32LibBackup), replacements + kWsnmp32LibFile,
                           kWsnmp32ReleaseTime, manifest, report, why)) {
      return false;
    }
    LONG result = product.SetNumber(product_path, kWsnmp32Flag, 1, manifest);
    if (result != ERROR_SUCCESS) return RegistryFailed(product_path, result, why);
  } else {
    report->push_back("No " + wsnmp32 + " in the station: nothing to replace");
  }
  return true;
}

bool InstallConsoleRegistrations(const std::string& program_dir, const std::string& share,
                                 const std::string& console_dir, Manifest* manifest, Report* report, std::string* why) {
  // Steps run in order and the first failure stops the rest; what was already installed stays
  // recorded.
  const std::string install = WithoutSlash(console_dir) + "/";
  // The suite's fields.
  const std::string fields_dir = install + "fields/";
  if (!MakeDir(fields_dir, manifest, why)) return false;
  const std::string fields = fields_dir + kFieldsFile;
  if (!InstallFile(share + "console/" + kFieldsFile, fields, manifest, why)) return false;
  // The installed fields file is passed to the build's ovobj program, so the copy must come first.
  if (!RunProgram({station::JoinPath(program_dir, "ovobj"), "fields", fields}, why)) return false;
  // MapSync under the process manager.
  const std::string lrf_dir = install + "lrf/";
  if (!MakeDir(lrf_dir, manifest, why)) return false;
  const std::string lrf = lrf_dir + kMapSyncRegistration;
  if (!InstallFile(station::JoinPath(program_dir, kMapSyncRegistration), lrf, manifest, why)) return false;
  if (!RunProgram({station::JoinPath(program_dir, "ovaddobj"), lrf}, why)) return false;
  // The map applications, when the build has them.
  std::string applications;
  for (const char* name : kMapApplications) {
    const std::string from = station::JoinPath(program_dir, name);
    if (!Exists(from)) continue;
    // Made only when at least one map application is in the build.
    const std::string registration_dir = install + "registration/C/";
    if (!MakeDir(registration_dir, manifest, why) || !InstallFile(from, registration_dir + name, manifest, why)) {
      return false;
    }
    // Example: both present gives "MapPainter.app, MapLauncher.app" in the report.
    applications += std::string(applications.empty() ? "" : ", ") + name;
  }
  // The suite's events under "PET Alarms".
  if (!RunProgram({station::JoinPath(program_dir, "xnmevents"), "-load", share + "setup/" + kEventsFile}, why)) {
    return false;
  }
  report->push_back("Console at " + install + ": fields registered, MapSync registered with the process manager, " +
                    "the suite's events loaded" +
                    (applications.empty() ? std::string() : ", map applications " + applications));
  return true;
}

// CleanSweep's entry points.
using EntryPoint = int (*)();

}  // namespace

// Always under the station root, "Zorv/Sentravo", whatever was recorded in an earlier install.
std::string SuiteDir() { return station::JoinPath(station::Root(), "Zorv/Sentravo"); }

bool Install(const std::string& program_dir, Report* report, std::string* why) {
  const std::string suite = SuiteDir();
  const std::string share = station::JoinPath(program_dir, "../share/");
  // The source is looked at before the station is changed at all: a wrong
  // --from leaves no trace.
  {
    // The conditions mirror what the later steps need: console files only with a console, a system
    // replacement only for a station file that exists, and the import library only with both a
    // console and wsnmp32.
    std::string console_dir;
    const bool console = ConsolePresent(&console_dir);
    std::vector<std::string> needed;
    for (const char* name : kRequiredFiles) needed.push_back(station::JoinPath(program_dir, name));
    if (console) {
      needed.push_back(station::JoinPath(program_dir, kMapSyncRegistration));
      needed.push_back(share + "console/" + kFieldsFile);
      needed.push_back(share + "setup/" + kEventsFile);
    }
    // Looked at without making the directory, as the rest of this check.
    const std::string system_dir = station::Root() + "/Windows/System32/";
    for (const char* file : {cleansweep::kSnmpTrapFile, cleansweep::kWsnmp32File}) {
      if (Exists(system_dir + file)) needed.push_back(share + "setup/system/" + file);
    }
    if (console && Exists(system_dir + cleansweep::kWsnmp32File)) {
      needed.push_back(share + "setup/system/" + cleansweep::kWsnmp32LibFile);
    }
    for (const std::string& path : needed) {
      if (!Exists(path)) {
        *why = "no suite to install from " + program_dir + ": " + path + " is missing (nothing was changed)";
        return false;
      }
    }
  }
  // Each call is made only while the previous one worked, and the first error names the reason.
  os::Status status;
  station::WindowsDir(&status);
  if (status.ok()) station::SystemDir(&status);
  if (status.ok()) station::TempDir(&status);
  if (!status.ok()) {
    *why = "cannot make the station's directories under " + station::Root() + ": " + std::strerror(status.error());
    return false;
  }
  // The record is loaded before MakeDir, so a reinstall adds to the earlier record and
  // Manifest::Add skips what it already holds.
  Manifest manifest(station::JoinPath(suite, kManifestName));
  manifest.Load();
  if (!MakeDir(suite, &manifest, why)) return false;
  std::string console_dir;
  const bool console = ConsolePresent(&console_dir);

  // Short-circuits: each step runs only when all before it succeeded.
  bool ok = CopySuiteFiles(program_dir, suite, &manifest, report, why) &&
            WriteProductKey(suite, console ? console_dir : "", &manifest, why) &&
            RegisterAgents(suite, &manifest, why) && InstallReceiver(suite, &manifest, why);
  if (ok) report->push_back("Registered TrapRelay and StationStats with the SNMP service and AlertIntake as a service");
  if (ok && console) ok = InstallConsoleRegistrations(program_dir, share, console_dir, &manifest, report, why);
  if (ok && !console) report->push_back("No console in the station: its registrations are left out");
  if (ok) {
    const std::string help = share + "help/" + kHelpFile;
    if (Exists(help)) {
      ok = InstallFile(help, station::WindowsDir() + kHelpFile, &manifest, why);
      if (ok) report->push_back("Installed the help file " + station::WindowsDir() + kHelpFile);
    }
  }
  // Station files are replaced last, after the product key they flag exists.
  if (ok) ok = ReplaceSystemFiles(share, suite, console ? console_dir : "", &manifest, report, why);
  std::string save_why;
  // Saved even after a failed step, so Uninstall can undo a partial install; when both fail, the
  // step's reason is kept over the save's.
  if (!manifest.Save(&save_why)) {
    if (ok) *why = save_why;
    return false;
  }
  return ok;
}

// Refuses when the product key names no suite or the record is empty; returns false when anything
// CleanSweep or this function should remove is still there.
bool Uninstall(const std::string& program_dir, Report* report, std::string* why) {
  std::string suite;
  {
    Key product;
    if (product.Open(sentravo::keys::kProductKey) != ERROR_SUCCESS || !product.Text(cleansweep::kPathValue, &suite) ||
        suite.empty()) {
      *why = "the suite is not installed in " + station::Root();
      return false;
    }
  }
  Manifest manifest(station::JoinPath(suite, kManifestName));
  manifest.Load();
  if (manifest.entries().empty()) {
    *why = "no install record at " + manifest.path();
    return false;
  }
  // RTLD_NOW resolves the library's symbols at load, so a broken CleanSweep fails here before the
  // station is changed.
  const std::string library = station::JoinPath(program_dir, kCleanSweepLibrary);
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return *why = std::string("cannot load CleanSweep: ") + ::dlerror(), false;
  // The int results of both entry points are never read; what remains afterwards is checked
  // instead.
  auto initialize = reinterpret_cast<EntryPoint>(::dlsym(handle, "UninstInitialize"));
  auto uninitialize = reinterpret_cast<EntryPoint>(::dlsym(handle, "UninstUnInitialize"));
  if (initialize == nullptr || uninitialize == nullptr) {
    ::dlclose(handle);
    *why = library + " lacks UninstInitialize or UninstUnInitialize";
    return false;
  }

  // Why CleanSweep will leave each backup, as it looks before it acts.
  std::map<std::string, std::string> kept_why;
  {
    using namespace cleansweep;
    // Read before either half of CleanSweep runs and before any recorded value, such as the flags,
    // is removed.
    const ProductKey product = ReadProductKey();
    const struct {
      const char* backup;
      const char* file;
      const char* flag;
    } backups[] = {{kSnmpTrapBackup, kSnmpTrapFile, kSnmpTrapFlag},
                   {kWsnmp32Backup, kWsnmp32File, kWsnmp32Flag},
                   {kWsnmp32LibBackup, kWsnmp32File, kWsnmp32Flag}};
    for (const auto& b : backups) {
      std::string reason;
      // The import library's backup follows wsnmp32's verdict. Under kPutBack, a backup still
      // present later is explained by a failed copy, or, for the import library, by the product
      // key lacking the console path. Example: wsnmp32 restorable with ov_path empty keeps the
      // library backup for that reason.
      switch (WhyKept(product, b.file)) {
        case Keep::kNoConsoleKey:
          reason = std::string("the console's registry key HKEY_LOCAL_MACHINE\\") + console::kConsoleKey +
                   " is absent, so the station's files are not put back";
          break;
        case Keep::kNoStationFile:
          reason = std::string("the station has no ") + b.file + " to put it back over";
          break;
        case Keep::kFlagClear:
          reason = std::string("the product key's flag \"") + b.flag + "\" is clear";
          break;
        case Keep::kStampChanged:
          reason = std::string("the station's ") + b.file + " was changed since setup (its time stamp differs)";
          break;
        case Keep::kPutBack:
          reason = b.backup == std::string(kWsnmp32LibBackup) && product.ov_path.empty()
                       ? std::string("the product key records no \"") + kOVPathValue + "\""
                       : "it could not be copied back";
          break;
      }
      kept_why[station::JoinPath(suite, b.backup)] = reason;
    }
  }

  // CleanSweep only knows whether its commands started; what they were to
  // take out is looked at here, and what is still there is a failure.
  initialize();
  // Each item here makes Uninstall return false at the end.
  std::vector<std::string> left;
  services::ServiceRecord receiver;
  if (services::ReadRecord(kReceiverService, &receiver) == ERROR_SUCCESS) {
    left.push_back(std::string("the service ") + kReceiverService + " is still registered");
  }
  std::vector<spm::Registration> registrations;
  std::string load_error;
  if (!spm::LoadRegistrations(&registrations, &load_error)) {
    left.push_back("the console's process manager cannot be read (" + load_error + ")");
  } else if (spm::FindRegistration(registrations, kMapSyncProcess) != nullptr) {
    left.push_back(std::string(kMapSyncProcess) + " is still registered with the console's process manager");
  }
  // The receiver's node list is the suite's own file; it goes once the
  // receiver is gone (it saves the list when it stops).
  // The lost machines' file beside it goes with it.
  if (services::ReadRecord(kReceiverService, &receiver) != ERROR_SUCCESS) {
    const std::string node_list = station::WindowsDir() + kNodeList;
    for (const std::string& file : {node_list, node_list + ".lost"}) {
      if (os::Sys().unlink(file.c_str()) == 0) {
        report->push_back("Removed the receiver's node list " + file);
      } else if (errno != ENOENT) {
        report->push_back("Could not remove " + file + ": " + std::strerror(errno));
      }
    }
  }
  if (left.empty()) {
    report->push_back(
        "CleanSweep: services stopped, the receiver's service removed, the console's registrations and "
        "events taken out, the station's files put back where they were unchanged, the logs deleted");
  } else {
    for (const std::string& what : left) report->push_back("CleanSweep did not finish: " + what);
  }

  // What setup made, newest first. Backups are CleanSweep's: one still
  // there belongs to a station file that was changed since, and stays.
  int files = 0, values = 0, keys = 0;
  // Newest first, so values go before the keys that hold them, and child keys before their
  // parents.
  const std::vector<Entry>& entries = manifest.entries();
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (e->kind == "file") {
      if (::unlink(e->what.c_str()) == 0) {
        ++files;
      } else if (errno != ENOENT) {
        report->push_back("Could not remove " + e->what + ": " + std::strerror(errno));
      }
    } else if (e->kind == "backup") {
      if (Exists(e->what)) {
        auto reason = kept_why.find(e->what);
        report->push_back("Kept " + e->what + ": " +
                          (reason != kept_why.end() ? reason->second : std::string("CleanSweep does not know it")));
      }
    } else if (e->kind == "value") {
      Key key;
      // A key or value already gone is passed over silently.
      LONG result = key.Open(e->what, KEY_READ | KEY_WRITE);
      if (result == ERROR_SUCCESS) result = key.Delete(e->name);
      if (result == ERROR_SUCCESS) {
        ++values;
      } else if (result != ERROR_FILE_NOT_FOUND) {
        report->push_back("Could not remove the registry value " + e->name + " of " + e->what + ": error " +
                          std::to_string(result));
      }
    } else if (e->kind == "key") {
      // A key that something else has put a key under since stays.
      LONG result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, e->what.c_str());
      if (result == ERROR_SUCCESS) {
        ++keys;
      } else if (result == ERROR_ACCESS_DENIED) {
        report->push_back("Kept the registry key " + e->what + ": it holds keys that setup did not make");
      } else if (result != ERROR_FILE_NOT_FOUND) {
        report->push_back("Could not remove the registry key " + e->what + ": error " + std::to_string(result));
      }
    } else if (e->kind == "service") {
      services::ServiceRecord record;
      // The receiver was checked above, so only other recorded services are checked here.
      if (e->what != kReceiverService && services::ReadRecord(e->what, &record) == ERROR_SUCCESS) {
        left.push_back("the service " + e->what + " is still registered");
        report->push_back("The service " + e->what + " is still registered");
      }
    }
  }
  ::unlink(manifest.path().c_str());
  // Newest first removes deeper directories before their parents; rmdir leaves any directory still
  // holding something, e.g. the suite directory with a kept backup.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (e->kind == "dir") ::rmdir(e->what.c_str());
  }
  report->push_back("Removed " + std::to_string(files) + " files and " + std::to_string(keys) + " registry keys and " +
                    std::to_string(values) + " values that setup had made");

  // Second half, after setup's own changes are taken out; the library is closed only after it.
  uninitialize();
  ::dlclose(handle);
  report->push_back("CleanSweep: services started again");
  // Only the first leftover is named; the rest are already in the report.
  if (!left.empty()) {
    *why = "the uninstall is not complete: " + left.front() + (left.size() > 1 ? " (and more, said above)" : "");
    return false;
  }
  return true;
}

}  // namespace setup
