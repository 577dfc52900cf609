// Service records in the registry, image paths, and the dispatcher of a
// program that the service layer did not start.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/platform/services/services_fixture.h"

namespace sentravo::testing {
namespace {

std::string RegText(const std::string& key, const char* value) {
  char data[512] = {};
  DWORD size = sizeof data;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return "<none>";
  }
  return data;
}

// Reads a DWORD value; the read's result is not checked, so a missing value shows up as whatever
// data holds, which no expectation matches.
DWORD RegDword(const std::string& key, const char* value) {
  DWORD data = 0xdeadbeef;
  DWORD size = sizeof data;
  RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data, &size);
  return data;
}

class RecordsTest : public ServicesTest {
 protected:
  void SetUp() override {
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  // The manager handle is closed before the base TearDown kills any service programs still
  // running.
  void TearDown() override {
    CloseServiceHandle(manager_);
    ServicesTest::TearDown();
  }

  // The defaults describe an auto-start LocalSystem service that depends on SNMPTRAP; the literal
  // "SNMPTRAP\0" ends with the double NUL that dependency lists need.
  SC_HANDLE Create(const char* name, const char* display = nullptr, DWORD type = 0x110,
                   DWORD start = SERVICE_AUTO_START, const char* dependencies = "SNMPTRAP\0",
                   const char* account = "LocalSystem", const char* image = "/opt/AlertIntake.exe") {
    return CreateServiceA(manager_, name, display, SERVICE_ALL_ACCESS, type, start, SERVICE_ERROR_NORMAL, image,
                          nullptr, nullptr, dependencies, account, nullptr);
  }

  SC_HANDLE manager_ = nullptr;
};

TEST_F(RecordsTest, CreateWritesTheRecordWhereTheRegistryKeepsServices) {
  // Two dependencies, to see how a multi-entry list is stored.
  SC_HANDLE s = Create("AlertIntake", "AlertIntake", 0x110, SERVICE_AUTO_START, "SNMPTRAP\0Other\0");
  ASSERT_NE(s, nullptr) << GetLastError();
  CloseServiceHandle(s);
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\AlertIntake";
  EXPECT_EQ(RegText(key, "ImagePath"), "/opt/AlertIntake.exe");
  EXPECT_EQ(RegText(key, "DisplayName"), "AlertIntake");
  // The type value is stored as given, and QueryServiceStatus reports it back the same way.
  EXPECT_EQ(RegDword(key, "Type"), 0x110u);
  EXPECT_EQ(RegDword(key, "Start"), SERVICE_AUTO_START);
  EXPECT_EQ(RegDword(key, "ErrorControl"), SERVICE_ERROR_NORMAL);
  // Read as text through RegText, the dependency list comes back with its entries joined by '/'.
  EXPECT_EQ(RegText(key, "DependOnService"), "SNMPTRAP/Other");
  EXPECT_EQ(RegText(key, "ObjectName"), "LocalSystem");

  // Opened in any case; a stopped service queries as stopped.
  SC_HANDLE opened = OpenServiceA(manager_, "alertINTAKE", SERVICE_ALL_ACCESS);
  ASSERT_NE(opened, nullptr);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(opened, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwServiceType, 0x110u);
  // Stopping a service that is not running fails with ERROR_SERVICE_NOT_ACTIVE instead of
  // succeeding quietly.
  EXPECT_FALSE(ControlService(opened, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  CloseServiceHandle(opened);

  // The second install finds it.
  EXPECT_EQ(Create("ALERTINTAKE"), nullptr);
  // The name comparison ignores case, so "ALERTINTAKE" collides with "AlertIntake".
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
}

TEST_F(RecordsTest, OpenAndDeleteOfMissingAndPresentServices) {
  EXPECT_EQ(OpenServiceA(manager_, "Nothing", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

  SC_HANDLE s = Create("Gone");
  ASSERT_NE(s, nullptr);
  // The service is deleted while stopped; its record and its registry key are both gone at once,
  // as the checks below show.
  ASSERT_TRUE(DeleteService(s));
  CloseServiceHandle(s);
  EXPECT_EQ(OpenServiceA(manager_, "Gone", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Gone", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);

  // Deleting needs the right; a handle once closed is no handle.
  s = Create("Kept");
  ASSERT_NE(s, nullptr);
  CloseServiceHandle(s);
  SC_HANDLE query_only = OpenServiceA(manager_, "Kept", SERVICE_QUERY_STATUS);
  ASSERT_NE(query_only, nullptr);
  // A handle opened only for SERVICE_QUERY_STATUS lacks the right to delete.
  EXPECT_FALSE(DeleteService(query_only));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseServiceHandle(query_only));
  // Closing the same handle twice fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseServiceHandle(query_only));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A null manager handle is refused in the same way.
  EXPECT_EQ(OpenServiceA(nullptr, "Kept", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(RecordsTest, ParametersWrittenBeforeTheServiceAreNoRecordAndStay) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                            "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\TrapConfiguration\\public", 0,
                            nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // A Services subkey that holds only Parameters is not a service: opening it still reports that
  // no such service exists.
  EXPECT_EQ(OpenServiceA(manager_, "SNMP", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // Registering over that key succeeds; a second registration then finds the record and fails with
  // ERROR_SERVICE_EXISTS.
  EXPECT_EQ(services::RegisterStationService("SNMP", "SNMP Service", "snmpsvc", {"SNMPTRAP"}), ERROR_SUCCESS);
  EXPECT_EQ(services::RegisterStationService("SNMP", "SNMP Service", "snmpsvc", {}), ERROR_SERVICE_EXISTS);
  // The Parameters subtree written earlier survives the registration.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\TrapConfiguration\\public", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  services::ServiceRecord record;
  // The lower-case lookup returns the record with the name as registered, "SNMP", and with the
  // auto start type.
  ASSERT_EQ(services::ReadRecord("snmp", &record), ERROR_SUCCESS);
  EXPECT_EQ(record.name, "SNMP");
  EXPECT_EQ(record.start_type, SERVICE_AUTO_START);
  EXPECT_EQ(record.dependencies, std::vector<std::string>{"SNMPTRAP"});

  char name[64];
  DWORD size = sizeof name;
  // The display name, in any case, maps back to the key name.
  ASSERT_TRUE(GetServiceKeyNameA(manager_, "snmp service", name, &size));
  EXPECT_STREQ(name, "SNMP");
}

TEST_F(RecordsTest, CreateRefusesWhatNoRecordCanHold) {
  // Each row is one creation that must fail, with the error expected for it.
  struct Case {
    const char* what;
    const char* name;
    const char* display;
    DWORD type;
    DWORD start;
    const char* dependencies;
    const char* account;
    const char* image;
    DWORD error;
  } cases[] = {
      {"empty name", "", nullptr, 0x10, 2, nullptr, nullptr, "/x", ERROR_INVALID_NAME},
      {"backslash", "A\\B", nullptr, 0x10, 2, nullptr, nullptr, "/x", ERROR_INVALID_NAME},
      {"slash", "A/B", nullptr, 0x10, 2, nullptr, nullptr, "/x", ERROR_INVALID_NAME},
      {"driver", "Drv", nullptr, SERVICE_KERNEL_DRIVER, 2, nullptr, nullptr, "/x", ERROR_INVALID_PARAMETER},
      {"shared process", "Shr", nullptr, 0x20, 2, nullptr, nullptr, "/x", ERROR_NOT_SUPPORTED},
      {"boot start", "Boot", nullptr, 0x10, SERVICE_BOOT_START, nullptr, nullptr, "/x", ERROR_INVALID_PARAMETER},
      {"no image", "NoImage", nullptr, 0x10, 2, nullptr, nullptr, "", ERROR_INVALID_PARAMETER},
      {"group dependency", "Grp", nullptr, 0x10, 2, "+Net\0", nullptr, "/x", ERROR_NOT_SUPPORTED},
      {"account", "Acct", nullptr, 0x10, 2, nullptr, "someone", "/x", ERROR_INVALID_SERVICE_ACCOUNT},
      {"display of another", "Dup", "Taken Display", 0x10, 2, nullptr, nullptr, "/x", ERROR_DUPLICATE_SERVICE_NAME},
  };
  // "Taken" holds the display name "Taken Display", so the last row's display name collides with
  // it.
  SC_HANDLE taken = Create("Taken", "Taken Display");
  ASSERT_NE(taken, nullptr);
  CloseServiceHandle(taken);
  for (const Case& c : cases) {
    // The error is cleared first, so a value left by the previous row cannot pass the check.
    SetLastError(0);
    EXPECT_EQ(CreateServiceA(manager_, c.name, c.display, SERVICE_ALL_ACCESS, c.type, c.start, SERVICE_ERROR_NORMAL,
                             c.image, nullptr, nullptr, c.dependencies, c.account, nullptr),
              nullptr)
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // A manager opened only to connect lacks the right to create services.
  SC_HANDLE read_only = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  EXPECT_EQ(CreateServiceA(read_only, "Fine", nullptr, SERVICE_ALL_ACCESS, 0x10, 2, 1, "/x", nullptr, nullptr, nullptr,
                           nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseServiceHandle(read_only);
  // Only the local database is served: a remote machine name is not supported.
  EXPECT_EQ(OpenSCManagerA("\\\\elsewhere-not-this-station", nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // A named database other than the default does not exist.
  EXPECT_EQ(OpenSCManagerA(nullptr, "OtherDatabase", SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DATABASE_DOES_NOT_EXIST);
}

// A program file that runs: a copy of /bin/true is enough to be found.
void MakeProgram(const std::string& path) {
  // The file only has to exist and be executable for resolution to find it; running it just runs
  // /bin/true.
  ASSERT_TRUE(WriteFile(path, "#!/bin/true\n"));
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

TEST_F(RecordsTest, ImagePathsResolveInTheWindowsDirectoryThenBesideTheSuite) {
  std::string windows = station::WindowsDir();
  std::string bin = station::Root() + "/bin";
  ASSERT_TRUE(station::MakeDirs(bin));
  MakeProgram(windows + "Here.exe");
  MakeProgram(bin + "/AlertIntake");
  MakeProgram(bin + "/plain");
  // SENTRAVO_BIN is saved and restored at the end, because setenv changes the environment for
  // every later test in the process.
  const char* old_bin = std::getenv("SENTRAVO_BIN");
  std::string saved = old_bin != nullptr ? old_bin : "";
  ::setenv("SENTRAVO_BIN", bin.c_str(), 1);

  struct Case {
    std::string image;
    DWORD error;
    std::vector<std::string> argv;
  } cases[] = {
      {"Here.exe", ERROR_SUCCESS, {windows + "Here.exe"}},
      {windows + "Here.exe -k x", ERROR_SUCCESS, {windows + "Here.exe", "-k", "x"}},
      {windows + "AlertIntake.exe", ERROR_SUCCESS, {bin + "/AlertIntake"}},
      {"plain", ERROR_SUCCESS, {bin + "/plain"}},
      {"\"" + bin + "/plain\" \"two words\" last", ERROR_SUCCESS, {bin + "/plain", "two words", "last"}},
      {"Missing.exe", ERROR_FILE_NOT_FOUND, {}},
      {"", ERROR_INVALID_PARAMETER, {}},
      {"\"unclosed", ERROR_INVALID_PARAMETER, {}},
  };
  // argv is compared only on success, since its contents after a failure are not part of the
  // checks.
  for (const Case& c : cases) {
    std::vector<std::string> argv;
    EXPECT_EQ(services::ResolveImage(c.image, &argv), c.error) << c.image;
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(argv, c.argv) << c.image;
    }
  }
  if (old_bin != nullptr) {
    ::setenv("SENTRAVO_BIN", saved.c_str(), 1);
  } else {
    ::unsetenv("SENTRAVO_BIN");
  }
}

// An unquoted program path is refused when its text, read on past a blank,
// names something that exists; command lines whose arguments name nothing of
// the kind keep working unquoted.
TEST_F(RecordsTest, UnquotedImagePathsThatAlsoReadAsALongerPathAreRefused) {
  const std::string base = StationBesideProgramX();
  const std::string windows = station::WindowsDir();
  // The Windows directory lies under "x y", so every absolute path in it holds a blank.
  ASSERT_EQ(windows, base + "/x y/Windows/");
  MakeProgram(windows + "Here.exe");
  // A second program whose own name holds a blank, so "Here.exe now" can also read as Here.exe
  // with the argument "now".
  MakeProgram(windows + "Here.exe now");
  ASSERT_TRUE(station::MakeDirs(windows + "Tools dir"));
  MakeProgram(windows + "Tools dir/Prog");

  struct Case {
    std::string image;
    DWORD error;
    std::vector<std::string> argv;
  } cases[] = {
      // "<base>/x" with the argument "y/Windows/Here.exe", or the program in
      // the station: refused, whichever exists.
      {windows + "Here.exe", ERROR_BAD_PATHNAME, {}},
      {windows + "Here.exe -k x", ERROR_BAD_PATHNAME, {}},
      {base + "/x y", ERROR_BAD_PATHNAME, {}},
      {"  " + windows + "Here.exe \"quoted argument\"", ERROR_BAD_PATHNAME, {}},
      {windows + "Missing.exe", ERROR_BAD_PATHNAME, {}},
      // Relative ones are read in the Windows directory; the blank in a
      // directory's name or in the program's.
      {"Tools dir/Prog", ERROR_BAD_PATHNAME, {}},
      {"Here.exe now", ERROR_BAD_PATHNAME, {}},
      // Quoted, each is one program.
      {"\"" + windows + "Here.exe\" -k x", ERROR_SUCCESS, {windows + "Here.exe", "-k", "x"}},
      {"\"" + windows + "Here.exe now\"", ERROR_SUCCESS, {windows + "Here.exe now"}},
      {"\"Tools dir/Prog\" now", ERROR_SUCCESS, {windows + "Tools dir/Prog", "now"}},
      // Unquoted programs with arguments that name nothing there.
      {"Here.exe -k x", ERROR_SUCCESS, {windows + "Here.exe", "-k", "x"}},
      {base + "/x --address 127.0.0.1", ERROR_SUCCESS, {base + "/x", "--address", "127.0.0.1"}},
      {base + "/x -f /etc/hosts", ERROR_SUCCESS, {base + "/x", "-f", "/etc/hosts"}},
      {base + "/x \"y\" z", ERROR_SUCCESS, {base + "/x", "y", "z"}},
      {base + "/x   ", ERROR_SUCCESS, {base + "/x"}},
      {"Here.exe\tnow", ERROR_SUCCESS, {windows + "Here.exe", "now"}},  // a tab is no space
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv;
    EXPECT_EQ(services::ResolveImage(c.image, &argv), c.error) << c.image;
    if (c.error == ERROR_SUCCESS) {
      EXPECT_EQ(argv, c.argv) << c.image;
    }
  }
}

// With the service-name variable unset, the test program runs as if started from a terminal; its
// dispatcher cannot connect, so it exits 3 and prints the error code.
TEST_F(ServicesTest, DispatcherFromATerminalCannotConnect) {
  ::unsetenv(services::kServiceNameVariable);
  RunResult r = sentravo::testing::Run({TEST_SERVICE_PATH});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "dispatcher: " + std::to_string(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) + "\n");

  // Nor do the calls of a service work outside a dispatcher.
  EXPECT_EQ(RegisterServiceCtrlHandlerA("TestService", [](DWORD) {}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
  // Setting a status with a null status handle fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(SetServiceStatus(nullptr, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace sentravo::testing
