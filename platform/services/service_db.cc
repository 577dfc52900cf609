/*
 * Keeps service records as registry keys under kServicesKey and builds the station's service
 * helpers on them. ReadRecord, WriteRecord, RemoveRecord and SetDeleteFlag each work on one key.
 * ListServices and ReadRecord count a key as a record only once it has both Type and ImagePath,
 * which is why WriteRecord writes those two last. RunningDependants and the wait functions reach
 * services through internal::Ask and internal::Watch, and turn their status reports into answers
 * with deadlines. ResolveImage turns an ImagePath into an argv, searching fallback directories
 * when its program is missing.
 */
#include "platform/services/service_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/registry/registry.h"
#include "platform/services/channel.h"
#include "platform/station/station.h"

namespace services {

namespace {

using ascii::Lower;

// Rejects empty names, names over 256 characters and any slash or backslash, so a name always maps
// to one direct subkey of kServicesKey.
bool ValidName(const std::string& name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of("/\\") == std::string::npos;
}

std::string KeyPath(const std::string& name) { return std::string(kServicesKey) + "\\" + name; }

class Key {
 public:
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Asks for the size first, then reads. The size counts the terminating NUL that RegGetValueA adds,
// so "abc" gives 4 and the string is cut back to 3. out is written only on success, so callers can
// leave defaults in place.
bool ReadText(HKEY key, const char* value, std::string* out) {
  DWORD size = 0;
  if (RegGetValueA(key, nullptr, value, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
  std::string text(size, '\0');
  if (RegGetValueA(key, nullptr, value, RRF_RT_REG_SZ, nullptr, text.data(), &size) != ERROR_SUCCESS) return false;
  text.resize(size > 0 ? size - 1 : 0);
  *out = text;
  return true;
}

bool ReadDword(HKEY key, const char* value, DWORD* out) {
  DWORD size = sizeof *out;
  return RegGetValueA(key, nullptr, value, RRF_RT_REG_DWORD, nullptr, out, &size) == ERROR_SUCCESS;
}

LONG WriteText(HKEY key, const char* value, const std::string& text) {
  return RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

LONG WriteDword(HKEY key, const char* value, DWORD number) {
  return RegSetValueExA(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

// Splits on '/' and drops empty pieces: "A//B/" gives {"A", "B"}, and "" gives nothing. The loop
// runs while start <= size so that the text after the last slash is taken too.
std::vector<std::string> SplitDependencies(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    if (slash > start) out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Only a regular file that this process may execute passes; a directory or a non-executable file
// fails.
bool IsProgram(const std::string& path) {
  struct stat st {};
  return os::Sys().stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && os::Sys().access(path.c_str(), X_OK) == 0;
}

// Whether the program path of an unquoted command line also reads as a
// longer path: for each blank with a word after it, the text from the start
// through that word (up to the word's first '/', so that a directory whose
// name holds the blank counts) names something that exists. A relative text
// is taken in the Windows directory, as the program is. Only the text before
// the first double quote counts: the writer grouped what follows.
bool ReadsAsLongerPath(const std::string& line) {
  constexpr const char* kBlanks = " \t";
  const std::string text = line.substr(0, line.find('"'));
  const std::size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string::npos) return false;
  // For "/opt/my tool/run -v", the word after the first blank is "tool/run", so "/opt/my tool" is
  // tried first, then the whole text for "-v". lstat lets even a dangling link count as existing.
  std::size_t blank = text.find_first_of(kBlanks, start);
  while (blank != std::string::npos) {
    const std::size_t word = text.find_first_not_of(kBlanks, blank);
    if (word == std::string::npos) break;  // trailing blanks separate nothing
    const std::size_t end = text.find_first_of(" \t/", word);
    std::string path = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // path is never empty here, because it begins at a non-blank character.
    if (path[0] != '/') path = station::JoinPath(station::WindowsDir(), path);
    struct stat st {};
    if (os::Sys().lstat(path.c_str(), &st) == 0) return true;
    blank = text.find_first_of(kBlanks, word);
  }
  return false;
}

// readlink adds no terminator, so its returned length bounds the string. "/usr/lib/x/svc" gives
// "/usr/lib/x/" with the slash kept; on failure the result is empty.
std::string ProgramDir() {
  char path[4096];
  ssize_t n = os::Sys().readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string text(path, static_cast<std::size_t>(n));
  return text.substr(0, text.rfind('/') + 1);
}

}  // namespace

// Type and ImagePath are required, as in ListServices; without either, the key counts as no
// record. Every other value is optional and, when absent, keeps the default from ServiceRecord.
DWORD ReadRecord(const std::string& name, ServiceRecord* out) {
  if (!ValidName(name)) return ERROR_INVALID_NAME;
  Key key;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, KEY_READ, key.out());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  ServiceRecord record;
  if (!ReadDword(key.get(), "Type", &record.type) || !ReadText(key.get(), "ImagePath", &record.image_path)) {
    return ERROR_SERVICE_DOES_NOT_EXIST;
  }
  // The name as it was created, for the environment and the messages.
  record.name = name;
  // The key opens under any case of the name, so the stored spelling is recovered by comparing the
  // lower-cased name with every listed name.
  for (const std::string& stored : ListServices()) {
    if (Lower(stored) == Lower(name)) record.name = stored;
  }
  // A missing DisplayName falls back to the stored name, not to the name as asked.
  if (!ReadText(key.get(), "DisplayName", &record.display_name)) record.display_name = record.name;
  ReadDword(key.get(), "Start", &record.start_type);
  ReadDword(key.get(), "ErrorControl", &record.error_control);
  std::string text;
  if (ReadText(key.get(), "DependOnService", &text)) record.dependencies = SplitDependencies(text);
  if (ReadText(key.get(), "ObjectName", &text)) record.account = text;
  ReadText(key.get(), "Group", &record.group);
  DWORD flag = 0;
  record.marked_for_delete = ReadDword(key.get(), "DeleteFlag", &flag) && flag != 0;
  *out = record;
  return ERROR_SUCCESS;
}

DWORD WriteRecord(const ServiceRecord& record) {
  if (!ValidName(record.name)) return ERROR_INVALID_NAME;
  Key key;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, KeyPath(record.name).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  // Dependencies are stored as one REG_SZ joined by '/', the form that SplitDependencies reads
  // back: {"A","B"} becomes "A/B".
  std::string dependencies;
  for (const std::string& d : record.dependencies) {
    if (!dependencies.empty()) dependencies += '/';
    dependencies += d;
  }
  // ImagePath and Type last: they make the key a record.
  if ((rc = WriteText(key.get(), "DisplayName", record.display_name)) != ERROR_SUCCESS ||
      (rc = WriteDword(key.get(), "Start", record.start_type)) != ERROR_SUCCESS ||
      (rc = WriteDword(key.get(), "ErrorControl", record.error_control)) != ERROR_SUCCESS ||
      (rc = WriteText(key.get(), "ObjectName", record.account)) != ERROR_SUCCESS) {
    return static_cast<DWORD>(rc);
  }
  // An empty list deletes the value instead of writing an empty string, and a value already absent
  // counts as success, so rewriting a record clears what it no longer has. Group is handled the
  // same way below.
  if (!dependencies.empty()) {
    rc = WriteText(key.get(), "DependOnService", dependencies);
  } else {
    rc = RegDeleteValueA(key.get(), "DependOnService");
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  if (!record.group.empty()) {
    rc = WriteText(key.get(), "Group", record.group);
  } else {
    rc = RegDeleteValueA(key.get(), "Group");
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  // If a write to a newly created key fails before this point, the key lacks Type or ImagePath, so
  // ReadRecord and ListServices ignore it.
  if ((rc = WriteText(key.get(), "ImagePath", record.image_path)) != ERROR_SUCCESS ||
      (rc = WriteDword(key.get(), "Type", record.type)) != ERROR_SUCCESS) {
    return static_cast<DWORD>(rc);
  }
  return ERROR_SUCCESS;
}

DWORD RemoveRecord(const std::string& name) {
  if (!ValidName(name)) return ERROR_INVALID_NAME;
  // Removes the key with all its subkeys and values. A missing key maps to
  // ERROR_SERVICE_DOES_NOT_EXIST, as in ReadRecord.
  LONG rc = RegDeleteTreeA(HKEY_LOCAL_MACHINE, KeyPath(name).c_str());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  return static_cast<DWORD>(rc);
}

DWORD SetDeleteFlag(const std::string& name, bool marked) {
  Key key;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, KEY_ALL_ACCESS, key.out());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  // Marking writes 1; clearing deletes the value, and clearing a record that was never marked
  // succeeds.
  if (marked) return static_cast<DWORD>(WriteDword(key.get(), "DeleteFlag", 1));
  rc = RegDeleteValueA(key.get(), "DeleteFlag");
  return static_cast<DWORD>(rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc);
}

bool ReapIfMarked(const std::string& name) {
  ServiceRecord record;
  // Going through ReadRecord lets the name match in any case and hands RemoveRecord the stored
  // spelling.
  if (ReadRecord(name, &record) != ERROR_SUCCESS || !record.marked_for_delete) return false;
  // The record stays while internal::IsServed reports the service's program as serving.
  if (internal::IsServed(record.name)) return false;
  return RemoveRecord(record.name) == ERROR_SUCCESS;
}

bool RemoveIfMarked(const std::string& name) {
  ServiceRecord record;
  if (ReadRecord(name, &record) != ERROR_SUCCESS || !record.marked_for_delete) return false;
  return RemoveRecord(record.name) == ERROR_SUCCESS;
}

std::vector<std::string> ListServices() {
  std::vector<std::string> names;
  Key key;
  // If the services key cannot be opened, the list is empty.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return names;
  for (DWORD index = 0;; ++index) {
    char name[260];
    DWORD size = sizeof name;
    LONG rc = RegEnumKeyExA(key.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;  // longer than any service name
    if (rc != ERROR_SUCCESS) break;
    Key service;
    DWORD type = 0;
    if (RegOpenKeyExA(key.get(), name, 0, KEY_READ, service.out()) == ERROR_SUCCESS &&
        ReadDword(service.get(), "Type", &type)) {
      std::string image;
      if (ReadText(service.get(), "ImagePath", &image)) names.emplace_back(name);
    }
  }
  return names;
}

std::vector<std::string> RunningDependants(const std::string& name) {
  // Every record's dependencies, once.
  std::vector<ServiceRecord> records;
  for (const std::string& n : ListServices()) {
    ServiceRecord r;
    if (ReadRecord(n, &r) == ERROR_SUCCESS) records.push_back(r);
  }
  std::vector<std::string> order;
  // seen holds lower-cased names and starts with name itself. Each service is therefore visited
  // once, a cycle back to name stops, and name never appears in the result.
  std::set<std::string> seen{Lower(name)};
  std::function<void(const std::string&)> visit = [&](const std::string& of) {
    for (const ServiceRecord& r : records) {
      bool depends = std::any_of(r.dependencies.begin(), r.dependencies.end(),
                                 [&](const std::string& d) { return Lower(d) == Lower(of); });
      if (!depends || !seen.insert(Lower(r.name)).second) continue;
      // Recursing before the push gives post-order. If B depends on A and C depends on B, visiting
      // A yields C and then B, so C stops before B.
      visit(r.name);
      order.push_back(r.name);
    }
  };
  visit(name);
  // A service that reported SERVICE_STOPPED has stopped, even while its
  // program still tidies up.
  std::vector<std::string> running;
  for (const std::string& n : order) {
    internal::Reply reply{};
    DWORD error = ERROR_SUCCESS;
    // Each query waits up to 30 s. A service that cannot be asked is left out, and so is one
    // reporting SERVICE_STOPPED.
    if (internal::Ask(n, internal::Request{internal::kOpQuery, 0}, &reply, 30000, &error) &&
        reply.status.dwCurrentState != SERVICE_STOPPED) {
      running.push_back(n);
    }
  }
  return running;
}

// A quote toggles grouping and marks an argument even when nothing is inside it. So `a "b c" ""`
// gives {"a", "b c", ""}, and ab"c d" gives {"abc d"}. On false, args keeps what was split before
// the unclosed quote.
bool SplitCommandLine(const std::string& line, std::vector<std::string>* args) {
  args->clear();
  std::string current;
  bool in_arg = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_arg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_arg) args->push_back(current);
      current.clear();
      in_arg = false;
    } else {
      current += c;
      in_arg = true;
    }
  }
  if (quoted) return false;
  if (in_arg) args->push_back(current);
  return true;
}

DWORD ResolveImage(const std::string& image_path, std::vector<std::string>* argv, std::string* tried) {
  std::vector<std::string> args;
  // An empty first argument comes from an image path starting with "".
  if (!SplitCommandLine(image_path, &args) || args.empty() || args[0].empty()) return ERROR_INVALID_PARAMETER;
  // The check runs on the raw text before the first quote, so a program path written in quotes
  // passes it.
  if (ReadsAsLongerPath(image_path)) return ERROR_BAD_PATHNAME;
  std::string program = args[0];
  if (program[0] != '/') program = station::JoinPath(station::WindowsDir(), program);
  std::string looked = program;
  if (!IsProgram(program)) {
    // The fallback uses only the file name, with a trailing ".exe" in any case dropped.
    // "/w/Svc.EXE" looks for "Svc" in $SENTRAVO_BIN, then in this program's own directory; a name
    // of just ".exe" keeps its suffix.
    std::string base = program.substr(program.rfind('/') + 1);
    if (base.size() > 4 && Lower(base.substr(base.size() - 4)) == ".exe") base.resize(base.size() - 4);
    std::vector<std::string> dirs;
    const char* bin = std::getenv("SENTRAVO_BIN");
    if (bin != nullptr && *bin != '\0') dirs.emplace_back(bin);
    std::string own = ProgramDir();
    if (!own.empty()) dirs.push_back(own);
    program.clear();
    for (const std::string& dir : dirs) {
      std::string candidate = station::JoinPath(dir, base);
      // Each candidate joins looked even when base is empty and it goes untested, so *tried lists
      // the original path and then every place considered.
      looked += ", " + candidate;
      if (!base.empty() && IsProgram(candidate)) {
        program = candidate;
        break;
      }
    }
    if (program.empty()) {
      if (tried != nullptr) *tried = looked;
      return ERROR_FILE_NOT_FOUND;
    }
  }
  // Only the program is replaced; the other arguments pass through as split.
  args[0] = program;
  *argv = args;
  return ERROR_SUCCESS;
}

DWORD RegisterStationService(const std::string& name, const std::string& display_name, const std::string& image,
                             const std::vector<std::string>& dependencies) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return GetLastError();
  std::string list;
  for (const std::string& d : dependencies) {
    list += d;
    // CreateServiceA takes the names NUL-separated with an extra NUL at the end. {"A","B"} becomes
    // "A\0B\0\0", and an empty list is a lone NUL.
    list += '\0';
  }
  list += '\0';
  SC_HANDLE service = CreateServiceA(manager, name.c_str(), display_name.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(),
                                     nullptr, nullptr, list.c_str(), nullptr, nullptr);
  // The error is read before the handles are closed, since closing could change GetLastError.
  DWORD result = service != nullptr ? ERROR_SUCCESS : GetLastError();
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

bool WaitForServiceEnd(const std::string& name, std::chrono::milliseconds timeout) {
  internal::Watch watch;
  DWORD error = ERROR_SUCCESS;
  // Without a watch, the answer is whether the program has stopped serving.
  if (!watch.Open(name, &error)) return !internal::IsServed(name);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The time left is recomputed after every event, so status reports never extend the deadline.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    internal::Reply reply{};
    if (watch.Next(&reply, static_cast<int>(left)) == internal::Watch::Event::kEnded) return true;
  }
}

bool WaitForServiceStop(const std::string& name, std::chrono::milliseconds linger, SERVICE_STATUS* last) {
  constexpr DWORD kLeastWaitHintMs = 5000;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  // Starting as SERVICE_STOPPED lets *last read stopped when the watch cannot open.
  status.dwCurrentState = SERVICE_STOPPED;
  auto done = [&](bool stopped) {
    if (stopped) status.dwCurrentState = SERVICE_STOPPED;
    if (last != nullptr) *last = status;
    return stopped;
  };
  internal::Watch watch;
  DWORD error = ERROR_SUCCESS;
  if (!watch.Open(name, &error)) return done(!internal::IsServed(name));
  using Clock = std::chrono::steady_clock;
  // Until the first report, the service gets 5 s.
  auto deadline = Clock::now() + std::chrono::milliseconds(kLeastWaitHintMs);
  bool reported_stopped = false;
  DWORD check_point = 0;
  DWORD state = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return done(reported_stopped);
    internal::Reply reply{};
    switch (watch.Next(&reply, static_cast<int>(left))) {
      case internal::Watch::Event::kEnded:
        return done(true);
      case internal::Watch::Event::kTimeout:
        return done(reported_stopped);
      case internal::Watch::Event::kStatus:
        break;
    }
    status = reply.status;
    if (status.dwCurrentState == SERVICE_STOPPED) {
      // Only the first SERVICE_STOPPED report starts the linger, so repeated reports do not extend
      // it. When the linger runs out, the result is still true.
      if (!reported_stopped) deadline = Clock::now() + linger;
      reported_stopped = true;
    } else if (status.dwCurrentState != state || status.dwCheckPoint != check_point) {
      reported_stopped = false;
      deadline = Clock::now() + std::chrono::milliseconds(std::max(status.dwWaitHint, kLeastWaitHintMs));
    }
    state = status.dwCurrentState;
    check_point = status.dwCheckPoint;
  }
}

bool WaitForServiceState(const std::string& name, DWORD state, SERVICE_STATUS* last) {
  constexpr DWORD kLeastWaitHintMs = 5000;
  SERVICE_STATUS status{};
  status.dwCurrentState = SERVICE_STOPPED;
  auto done = [&](bool reached) {
    if (last != nullptr) *last = status;
    return reached;
  };
  internal::Watch watch;
  DWORD error = ERROR_SUCCESS;
  if (!watch.Open(name, &error)) return done(false);
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(kLeastWaitHintMs);
  bool first = true;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return done(false);
    internal::Reply reply{};
    switch (watch.Next(&reply, static_cast<int>(left))) {
      case internal::Watch::Event::kEnded:
        status.dwCurrentState = SERVICE_STOPPED;
        return done(false);
      case internal::Watch::Event::kTimeout:
        return done(false);
      case internal::Watch::Event::kStatus:
        break;
    }
    // The first report always counts as a move, so it sets the deadline from its own wait hint.
    const bool moved = first || reply.status.dwCurrentState != status.dwCurrentState ||
                       reply.status.dwCheckPoint != status.dwCheckPoint;
    status = reply.status;
    first = false;
    if (status.dwCurrentState == state) return done(true);
    // Any other settled state ends the wait as failed, for example asking for SERVICE_PAUSED while
    // the service returns to SERVICE_RUNNING.
    if (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_PAUSED ||
        status.dwCurrentState == SERVICE_STOPPED) {
      return done(false);
    }
    if (moved) deadline = Clock::now() + std::chrono::milliseconds(std::max(status.dwWaitHint, kLeastWaitHintMs));
  }
}

}  // namespace services
