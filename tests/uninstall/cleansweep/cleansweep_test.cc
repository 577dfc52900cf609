// CleanSweep: the trap configuration's rewrite, the restore of the station's
// trap service files, its waits and its exports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "common/keys/registry_keys.h"
#include "common/log/log.h"
#include "platform/base/os.h"
#include "platform/console/console_paths.h"
#include "platform/registry/registry.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"
#include "uninstall/cleansweep/release.h"
#include "uninstall/cleansweep/sweep.h"

namespace {

using sentravo::testing::BinDir;
using sentravo::testing::ReadFile;
using sentravo::testing::RunResult;
using sentravo::testing::StationRoot;
using sentravo::testing::StationTest;
using sentravo::testing::WriteFile;

// A whole line of n characters that holds "PET Alarms" at position at (or
// nowhere when at is npos), ended by CR LF.
std::string LongLine(std::size_t n, std::size_t at) {
  std::string line(n, 'x');
  if (at != std::string::npos) line.replace(at, 10, "PET Alarms");
  return line + "\r\n";
}

class TrapdRewriteTest : public StationTest {
 protected:
  void SetUp() override {
    path_ = station::JoinPath(root_.path(), "trapd.conf");
    OpenLog(cleansweep::kLogName);
  }
  void TearDown() override {
    os::ResetForTests();
    CloseLog();
  }
  std::string Log() { return ReadFile(station::TempDir() + cleansweep::kLogName); }
  std::string path_;
};

// Every line that mentions the category anywhere goes, however long; the
// others stay whole and in their order, comments included.
TEST_F(TrapdRewriteTest, DropsEveryLineMentioningPetAlarmsAndKeepsTheOthersWhole) {
  const std::string kept_long = LongLine(300, std::string::npos);
  const std::string before =
      "# comment about PET Alarms\r\n"
      "# another comment\r\n"
      "EVENT Foreign\r\n"
      "CATEGORY PET Alarms\r\n"
      "SEVERITY Normal\r\n"
      "END\r\n" +
      LongLine(300, 280) + kept_long + LongLine(260, 250) + "FORMAT ends in PET Alarms\r\n" +
      "last line without an end";
  ASSERT_TRUE(WriteFile(path_, before));
  cleansweep::RewriteTrapdConf(path_);
  EXPECT_EQ(ReadFile(path_), "# another comment\r\nEVENT Foreign\r\nSEVERITY Normal\r\nEND\r\n" + kept_long +
                                 "last line without an end");
  EXPECT_NE(::access(station::JoinPath(root_.path(), "trapd.temp").c_str(), F_OK), 0);
}

// A configuration that cannot be opened, or a temporary file that cannot be
// written, leaves the configuration as it was.
TEST_F(TrapdRewriteTest, FailuresLeaveTheConfigurationAsItWas) {
  cleansweep::RewriteTrapdConf(path_);
  EXPECT_NE(Log().find("Could not open " + path_), std::string::npos) << Log();

  const std::string before = "# keep\r\nCATEGORY PET Alarms\r\n" + LongLine(1000, std::string::npos);
  ASSERT_TRUE(WriteFile(path_, before));
  os::FailNthCall(os::Call::pwrite, 1, ENOSPC);
  cleansweep::RewriteTrapdConf(path_);
  os::ResetForTests();
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_NE(::access(station::JoinPath(root_.path(), "trapd.temp").c_str(), F_OK), 0);
  EXPECT_NE(Log().find("Could not write " + path_), std::string::npos) << Log();
}

TEST(CleanSweepWaitsTest, OneSettingScalesEveryWait) {
  const cleansweep::Waits full = cleansweep::ScaledWaits(100);
  EXPECT_EQ(full.stop_snmp, 1500u);
  EXPECT_EQ(full.remove_receiver, 3000u);
  EXPECT_EQ(full.stop_mapsync, 4000u);
  EXPECT_EQ(full.start_trap_service, 3000u);
  const cleansweep::Waits tenth = cleansweep::ScaledWaits(10);
  EXPECT_EQ(tenth.stop_snmp, 150u);
  EXPECT_EQ(tenth.stop_mapsync, 400u);
  EXPECT_EQ(tenth.delete_events, 400u);
  EXPECT_EQ(cleansweep::ScaledWaits(-5).start_trapd, 0u);
  EXPECT_EQ(cleansweep::ScaledWaits(500).start_trapd, 3000u);

  ::setenv(cleansweep::kWaitPercentVariable, "50", 1);
  EXPECT_EQ(cleansweep::CurrentWaits().stop_snmp, 750u);
  ::setenv(cleansweep::kWaitPercentVariable, "fifty", 1);
  EXPECT_EQ(cleansweep::CurrentWaits().stop_snmp, 1500u);
  ::unsetenv(cleansweep::kWaitPercentVariable);
}

// ---------------------------------------------------------------------------
// The restore of the station's trap service files, through the procedure's
// first half as the uninstaller calls it.

void SetText(const char* key_path, const char* name, const std::string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Gives a file the release stamp of its replacement, moved by offset seconds.
void Stamp(const std::string& path, const char* release_time, int offset) {
  std::tm local{};
  local.tm_year = cleansweep::kReleaseYear - 1900;
  local.tm_mon = cleansweep::kReleaseMonth - 1;
  local.tm_mday = cleansweep::kReleaseDay;
  std::sscanf(release_time, "%d:%d:%d", &local.tm_hour, &local.tm_min, &local.tm_sec);
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local) + offset;
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct RestoreCase {
  const char* name;
  bool console_key;
  const char* flag;  // the flags' text; nullptr: no flags
  int offset;        // seconds off the release stamp
  bool backups;
  bool copy_fails;
  bool restored;
  bool ov_path = true;  // "OVPath" in the product key
};

TEST(CleanSweepRestoreTest, PutsBackOnlyWhatStillCarriesItsReplacementsStamp) {
  const RestoreCase cases[] = {
      {"stamp and flag match", true, "1", 0, true, false, true},
      {"a flag of any content counts", true, "no", 0, true, false, true},
      {"one second later", true, "1", 1, true, false, false},
      {"one second earlier", true, "1", -1, true, false, false},
      {"no flag", true, nullptr, 0, true, false, false},
      {"no backup", true, "1", 0, false, false, false},
      {"the copy fails", true, "1", 0, true, true, false},
      {"no console key", false, "1", 0, true, false, false},
      {"no OVPath: the import library stays", true, "1", 0, true, false, true, false},
  };
  // The station's own programs, and no others, answer the procedure's
  // commands.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", BinDir().c_str(), 1);
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    StationRoot root;
    const std::string suite = station::JoinPath(root.path(), "Zorv/Sentravo/");
    const std::string console_dir = station::JoinPath(root.path(), "OpenView");
    ASSERT_TRUE(station::MakeDirs(suite) && station::MakeDirs(console_dir + "/lib"));
    SetText(sentravo::keys::kProductKey, cleansweep::kPathValue, suite);
    if (c.ov_path) SetText(sentravo::keys::kProductKey, cleansweep::kOVPathValue, console_dir);
    if (c.flag != nullptr) {
      SetText(sentravo::keys::kProductKey, cleansweep::kSnmpTrapFlag, c.flag);
      SetText(sentravo::keys::kProductKey, cleansweep::kWsnmp32Flag, c.flag);
    }
    if (c.console_key) SetText(console::kConsoleKey, console::kConsolePathValue, console_dir);
    struct File {
      std::string path, backup, release_time;
    };
    const File files[] = {
        {station::SystemDir() + cleansweep::kSnmpTrapFile, suite + cleansweep::kSnmpTrapBackup,
         cleansweep::kSnmpTrapReleaseTime},
        {station::SystemDir() + cleansweep::kWsnmp32File, suite + cleansweep::kWsnmp32Backup,
         cleansweep::kWsnmp32ReleaseTime},
        {console_dir + "/lib/" + cleansweep::kWsnmp32LibFile, suite + cleansweep::kWsnmp32LibBackup, ""},
    };
    for (const File& f : files) {
      ASSERT_TRUE(WriteFile(f.path, "the suite's " + f.path));
      if (!f.release_time.empty()) Stamp(f.path, f.release_time.c_str(), c.offset);
      if (c.backups) {
        ASSERT_TRUE(WriteFile(f.backup, "the station's " + f.path));
      }
    }
    // The trap configuration's rewrite renames too: it has no file here.
    if (c.copy_fails) os::FailNthCall(os::Call::rename, 1, EIO, /*persistent=*/true);
    cleansweep::Initialize();
    os::ResetForTests();
    const std::string log = ReadFile(station::TempDir() + cleansweep::kLogName);
    CloseLog();

    for (const File& f : files) {
      // The import library (no stamp of its own) needs the console's
      // directory from "OVPath".
      const bool restored = c.restored && (c.ov_path || !f.release_time.empty());
      if (restored) {
        EXPECT_EQ(ReadFile(f.path), "the station's " + f.path);
        EXPECT_NE(::access(f.backup.c_str(), F_OK), 0) << f.backup;
      } else {
        EXPECT_EQ(ReadFile(f.path), "the suite's " + f.path);
        EXPECT_EQ(::access(f.backup.c_str(), F_OK) == 0, c.backups) << f.backup;
      }
    }
    // Steps of the console part leave their trace in the log: the trap
    // configuration that is not there.
    EXPECT_EQ(log.find("Could not open " + console_dir + "/conf/C/trapd.conf") != std::string::npos, c.console_key)
        << log;
  }
  ::setenv("PATH", path.c_str(), 1);
}

// A console key without "PathName": the steps that need the console's
// directory are skipped and say so, the others run.
class CleanSweepConsoleTest : public StationTest {};

TEST_F(CleanSweepConsoleTest, AConsoleDirectoryThatCannotBeReadIsNotGuessed) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, console::kConsoleKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", BinDir().c_str(), 1);
  cleansweep::Initialize();
  ::setenv("PATH", path.c_str(), 1);
  const std::string log = ReadFile(station::TempDir() + cleansweep::kLogName);
  CloseLog();
  EXPECT_NE(log.find("Returned Error 2"), std::string::npos) << log;
  EXPECT_NE(log.find("MapSync.lrf is not unregistered"), std::string::npos) << log;
  EXPECT_NE(log.find("trapd.conf is left unchanged"), std::string::npos) << log;
  EXPECT_EQ(log.find("Could not open"), std::string::npos) << log;
}

// ---------------------------------------------------------------------------

TEST(CleanSweepLibraryTest, ExportsExactlyTheTwoEntryPoints) {
  RunResult nm = sentravo::testing::Run({"nm", "-D", "--defined-only", BinDir() + "/libCleanSweep.so"});
  ASSERT_EQ(nm.exit_code, 0) << nm.err;
  std::istringstream lines(nm.out);
  std::vector<std::string> ours;
  for (std::string line; std::getline(lines, line);) {
    std::string name = line.substr(line.rfind(' ') + 1);
    // The standard library's template instances and the toolchain's symbols.
    for (const char* standard : {"_ZSt", "_ZNSt", "_ZNKSt", "_ZN9__gnu_cxx", "_ZNK9__gnu_cxx", "_ZTVSt", "_ZTISt",
                                 "_ZTSSt", "_ZGVZN", "_ZZNSt", "_ZZSt", "_ZZNKSt", "__asan", "__ubsan", "__sanitizer",
                                 "__lsan", "_edata", "_end", "__bss_start"}) {
      if (name.rfind(standard, 0) == 0) name.clear();
    }
    if (!name.empty()) ours.push_back(name);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"UninstInitialize", "UninstUnInitialize"})) << nm.out;
}

}  // namespace
