#include "uninstall/cleansweep/sweep.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/keys/registry_keys.h"
#include "common/log/log.h"
#include "common/textfile/textfile.h"
#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/console/console_paths.h"
#include "platform/process/winexec.h"
#include "platform/registry/registry.h"
#include "platform/station/station.h"
#include "uninstall/cleansweep/release.h"

namespace cleansweep {
namespace {

constexpr DWORD kPathSize = 256;
constexpr DWORD kFlagSize = 8;
// A result above this means the command was started.
constexpr UINT kStartedAbove = 31;
// Lines of the trap configuration are read in pieces of this many characters.
constexpr std::size_t kTrapdPiece = 255;

// The OpenView events the suite adds, in the order they are deleted.
constexpr const char* kSuiteEvents[] = {
    "ZorvNICTraps",
    "GenericDeviceAvailability",
    "GenericDeviceAvailabilityFromAlertIntake",
    "GenericDeviceState",
    "GenericDeviceStateFromAlertIntake",
    "GenericFailure",
    "GenericFailureFromAlertIntake",
    "GenericLimit",
    "GenericLimitFromAlertIntake",
    "GenericPerformance",
    "GenericPerformanceFromAlertIntake",
    "GenericRedundancy",
    "GenericRedundancyFromAlertIntake",
    "GenericSeverity",
    "GenericSeverityFromAlertIntake",
    "GenericState",
    "GenericStateFromAlertIntake",
    "GenericThreshold",
    "GenericThresholdFromAlertIntake",
    "GenericTransition",
    "GenericTransitionFromAlertIntake",
    "GenericUsage",
    "GenericUsageFromAlertIntake",
    "SensorSpecific",
    "SensorSpecificFromAlertIntake",
};

// The suite's logs in the temporary directory; CleanSweep's own goes last.
constexpr const char* kSuiteLogs[] = {"MapPainter.log",  "TrapRelay.log",    "AlertIntake.log", "MapSync.log",
                                      "MapLauncher.log", "ConfigStatus.log", "PulseWatch.log"};

// "%s%s%s" of a directory, a sub-path and a file: no second separator when
// the directory ends with one.
std::string Under(const std::string& dir, const std::string& sub, const std::string& file) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  return path + sub + file;
}

// One argument of a command line, quoted as the command line splitting of
// WinExec reads it back whole: blanks stay inside, a backslash run before a
// quote is doubled and the quote escaped.
std::string QuotedArgument(const std::string& text) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  out.append(backslashes, '\\');
  return out + "\"";
}

// Starts a command and waits for its end, at most wait_ms. A command that
// could not be started logs failure_format with the result, when given.
UINT Run(const std::string& command, DWORD wait_ms, const char* failure_format = nullptr) {
  UINT result = process::WinExecAndWait(command.c_str(), SW_HIDE, wait_ms);
  if (result <= kStartedAbove && failure_format != nullptr) WriteLog(failure_format, static_cast<int>(result));
  return result;
}

bool ReadText(HKEY key, const char* name, std::string* text) {
  char buffer[kPathSize] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  if (result != ERROR_SUCCESS || type != REG_SZ) return false;
  *text = std::string(buffer, ::strnlen(buffer, size));
  return true;
}

bool FlagSet(HKEY key, const char* name) {
  BYTE data[kFlagSize];
  DWORD size = sizeof data;
  return RegQueryValueExA(key, name, nullptr, nullptr, data, &size) == ERROR_SUCCESS;
}

// The local last-write date ("M/D/YYYY") and time ("HH:MM:SS") of a file;
// false when it is not there.
bool FileStamp(const std::string& path, std::string* date, std::string* time_text) {
  struct stat st;
  if (os::Sys().stat(path.c_str(), &st) != 0) return false;
  std::tm local{};
  const std::time_t when = st.st_mtim.tv_sec;
  if (::localtime_r(&when, &local) == nullptr) return false;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d/%d/%d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  *date = buffer;
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  *time_text = buffer;
  return true;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().write(fd, data, size); });
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies from over to (overwriting it) through a file beside it that is
// renamed into place, so to is whole either way. The copy takes the backup's
// mode and stamp: the backup is the station's own file, whose mode (a program
// is executable) the suite's replacement need not share. False when nothing
// was changed.
bool CopyOver(const std::string& from, const std::string& to) {
  os::UniqueFd in(os::Sys().open(from.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!in) return false;
  struct stat from_stat;
  if (os::Sys().fstat(in.get(), &from_stat) != 0) return false;
  const mode_t mode = from_stat.st_mode & 07777;
  const std::string temporary = to + ".restore";
  os::UniqueFd out(os::Sys().open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return false;
  char buffer[65536];
  // The mode is set whole, past the umask, as the backup has it.
  bool ok = os::Sys().fchmod(out.get(), mode) == 0;
  while (ok) {
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().read(in.get(), buffer, sizeof buffer); });
    if (n == 0) break;
    if (n < 0 || !WriteAll(out.get(), buffer, static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  // The backup's own stamp comes along, as a copy of the file keeps it.
  if (ok) {
    const timespec times[2] = {from_stat.st_atim, from_stat.st_mtim};
    os::Sys().futimens(out.get(), times);
  }
  ok = ok && os::Sys().fsync(out.get()) == 0;
  ok = os::Sys().close(out.release()) == 0 && ok;
  if (ok && os::Sys().rename(temporary.c_str(), to.c_str()) == 0) return true;
  os::Sys().unlink(temporary.c_str());
  return false;
}

// Copies a backup over its system file; the backup goes only when that
// worked.
void PutBack(const std::string& backup, const std::string& system_file) {
  if (CopyOver(backup, system_file)) {
    os::Sys().unlink(backup.c_str());
  } else if (os::Sys().access(backup.c_str(), F_OK) == 0) {
    WriteLog("Could not restore %s from %s, the backup is kept", system_file.c_str(), backup.c_str());
  }
}

std::string ConsoleDirectory(bool* key_open, bool* known) {
  *key_open = false;
  *known = false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, console::kConsoleKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
    return "";
  *key_open = true;
  char buffer[kPathSize] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  LONG result =
      RegQueryValueExA(key, console::kConsolePathValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (result == ERROR_SUCCESS && type != REG_SZ) result = ERROR_INVALID_DATA;
  if (result != ERROR_SUCCESS) {
    WriteLog("Returned Error %d", static_cast<int>(result));
    return "";
  }
  std::string dir(buffer, ::strnlen(buffer, size));
  *known = !dir.empty();
  return dir;
}

}  // namespace

Waits ScaledWaits(int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  Waits waits;
  for (DWORD* wait : {&waits.stop_snmp, &waits.stop_trap_service, &waits.remove_receiver, &waits.stop_mapsync,
                      &waits.unregister_mapsync, &waits.delete_fields, &waits.delete_events, &waits.start_snmp_service,
                      &waits.start_trap_service, &waits.start_trapd}) {
    *wait = static_cast<DWORD>(static_cast<unsigned long long>(*wait) * static_cast<unsigned>(percent) / 100);
  }
  return waits;
}

Waits CurrentWaits() {
  const char* text = std::getenv(kWaitPercentVariable);
  if (text == nullptr || *text == '\0') return Waits{};
  char* end = nullptr;
  long percent = std::strtol(text, &end, 10);
  if (*end != '\0') return Waits{};
  return ScaledWaits(static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent));
}

ProductKey ReadProductKey() {
  ProductKey product;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sentravo::keys::kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return product;
  ReadText(key, kPathValue, &product.path);
  ReadText(key, kOVPathValue, &product.ov_path);
  product.snmp_trap = FlagSet(key, kSnmpTrapFlag);
  product.wsnmp32 = FlagSet(key, kWsnmp32Flag);
  RegCloseKey(key);
  return product;
}

void RewriteTrapdConf(const std::string& path) {
  const std::string dir = path.substr(0, path.rfind('/') + 1);
  const std::string temporary = dir + "trapd.temp";
  textfile::TextFile conf;
  if (conf.Open(path, textfile::Mode::kReadUpdate) != 0) {
    WriteLog("Could not open %s", path.c_str());
    return;
  }
  textfile::TextFile kept;
  if (kept.Open(temporary, textfile::Mode::kWriteUpdate) != 0) {
    WriteLog("Could not open %s", temporary.c_str());
    return;
  }
  // A line is taken whole, however many pieces it comes in, and judged as
  // a whole: a long line is never half kept.
  std::string line, piece;
  bool ok = true;
  for (;;) {
    line.clear();
    while (conf.ReadLine(&piece, kTrapdPiece)) {
      line += piece;
      if (line.back() == '\n') break;
    }
    if (line.empty()) break;
    if (line.find(kPetCategoryText) == std::string::npos && kept.Write(line) != line.size()) {
      ok = false;
      break;
    }
  }
  ok = ok && conf.error() == 0;
  conf.Close();
  ok = kept.Sync() == 0 && ok;
  ok = kept.Close() == 0 && ok;
  if (!ok || os::Sys().rename(temporary.c_str(), path.c_str()) != 0) {
    WriteLog("Could not write %s, it is left unchanged", path.c_str());
    os::Sys().unlink(temporary.c_str());
  }
}

Keep WhyKept(const ProductKey& product, const std::string& file_name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, console::kConsoleKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) {
    return Keep::kNoConsoleKey;
  }
  RegCloseKey(key);
  const bool snmptrap = file_name == kSnmpTrapFile;
  std::string date, time_text;
  if (!FileStamp(station::SystemDir() + file_name, &date, &time_text)) return Keep::kNoStationFile;
  if (!(snmptrap ? product.snmp_trap : product.wsnmp32)) return Keep::kFlagClear;
  if (!ascii::EqualNoCase(date, kReleaseDate) ||
      !ascii::EqualNoCase(time_text, snmptrap ? kSnmpTrapReleaseTime : kWsnmp32ReleaseTime)) {
    return Keep::kStampChanged;
  }
  return Keep::kPutBack;
}

void RestoreSystemFiles(const ProductKey& product) {
  struct File {
    const char* name;
    const char* backup;
  };
  const File files[] = {{kSnmpTrapFile, kSnmpTrapBackup}, {kWsnmp32File, kWsnmp32Backup}};
  const std::string system_dir = station::SystemDir();
  for (const File& file : files) {
    const std::string system_file = system_dir + file.name;
    if (WhyKept(product, file.name) != Keep::kPutBack) continue;
    if (product.path.empty()) {
      WriteLog("The suite's directory is not known, %s is not restored", file.name);
      continue;
    }
    PutBack(station::JoinPath(product.path, file.backup), system_file);
    if (file.name == std::string(kWsnmp32File)) {
      if (product.ov_path.empty()) {
        WriteLog("The console's directory is not known, %s is not restored", kWsnmp32LibFile);
        continue;
      }
      PutBack(station::JoinPath(product.path, kWsnmp32LibBackup), Under(product.ov_path, "lib/", kWsnmp32LibFile));
    }
  }
}

void Initialize() {
  const Waits waits = CurrentWaits();
  OpenLog(kLogName);
  const ProductKey product = ReadProductKey();

  Run("net STOP SNMP /y", waits.stop_snmp, "WinExec of STOP SNMP failed Error %d");
  Run("net STOP \"SNMP Trap Service\" /y", waits.stop_trap_service, "WinExec of STOP SNMP Trap Service Error %d");
  Run("ovstop ovtrapd", 0);
  if (Run("AlertIntake.exe -remove", waits.remove_receiver) <= kStartedAbove) WriteLog("Unable to Remove NTService");

  bool key_open = false, known = false;
  const std::string console_dir = ConsoleDirectory(&key_open, &known);
  if (key_open) {
    Run("ovstop MapSync", waits.stop_mapsync);
    if (known) {
      // Waited for, so that the uninstaller can tell whether it worked.
      Run("ovdelobj " + QuotedArgument(Under(console_dir, "lrf/", "MapSync.lrf")), waits.unregister_mapsync);
    } else {
      WriteLog("The console's directory is not known, MapSync.lrf is not unregistered");
    }
    Run("MapSync -fields", waits.delete_fields);
    std::string events = "xnmevents -delete";
    for (const char* event : kSuiteEvents) events += std::string(" ") + event;
    bool ended = false;
    process::WinExecAndWait(events.c_str(), SW_HIDE, waits.delete_events, &ended);
    if (!known) {
      WriteLog("The console's directory is not known, trapd.conf is left unchanged");
    } else if (!ended) {
      WriteLog("xnmevents did not end in time, trapd.conf is left unchanged");
    } else {
      RewriteTrapdConf(Under(console_dir, "conf/C/", "trapd.conf"));
    }
    RestoreSystemFiles(product);
  }
  const std::string temp_dir = station::TempDir();
  for (const char* log : kSuiteLogs) {
    os::Sys().unlink((temp_dir + log).c_str());
    os::Sys().unlink((temp_dir + log + ".1").c_str());  // the previous run's
  }
}

void UnInitialize() {
  const Waits waits = CurrentWaits();
  WriteLog("Before UpdateSystemFiles");
  struct ServiceStart {
    const char* command;
    DWORD wait;
    const char* failure;
  };
  const ServiceStart starts[] = {
      {"net start \"SNMP EMANATE Master Agent\"", waits.start_snmp_service,
       "WinExec of start SNMP  EMANATE Master Agent failed Error %d"},
      {"net start \"SNMP EMANATE Adapter for NT\"", waits.start_snmp_service,
       "WinExec of start SNMP EMANATE Adapter for NT failed Error %d"},
      {"net start SNMP", waits.start_snmp_service, "WinExec of start SNMP failed Error %d"},
      {"net start \"SNMP Trap Service\"", waits.start_trap_service, "WinExec of start SNMP Trap Service %d"},
  };
  for (const ServiceStart& start : starts) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (Run(start.command, start.wait, start.failure) > kStartedAbove) break;
    }
  }
  Run("ovstart ovtrapd", waits.start_trapd);
  CloseLog();
  os::Sys().unlink((station::TempDir() + kLogName).c_str());
}

}  // namespace cleansweep
