// Test support for the service layer: a station per test whose service
// programs are ended when the test ends, whatever became of it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/services/channel.h"
#include "platform/services/service_db.h"
#include "platform/services/services.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"

namespace sentravo::testing {

class ServicesTest : public StationTest {
 protected:
  void TearDown() override { KillServicePrograms(); }

  // Every instance lock still held in the station's run directory belongs
  // to a service program this test left running.
  static void KillServicePrograms() {
    std::string dir = station::RunDir();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
      std::string file = e->d_name;
      if (file.rfind("svc.", 0) != 0 || file.size() < 5 || file.substr(file.size() - 5) != ".lock") continue;
      int fd = ::open((dir + file).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = {};
        if (::pread(fd, text, sizeof text - 1, 0) > 0 && std::atoi(text) > 0) ::kill(std::atoi(text), SIGKILL);
      }
      ::close(fd);
    }
    ::closedir(d);
  }

  // Registers the test service program under name, with its arguments.
  static DWORD AddTestService(const std::string& name, const std::string& args = "",
                              const std::vector<std::string>& dependencies = {}, DWORD start = SERVICE_DEMAND_START) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return GetLastError();
    std::string list;
    for (const auto& d : dependencies) list += d + '\0';
    list += '\0';
    std::string image = std::string("\"") + TEST_SERVICE_PATH + "\" " + args;
    SC_HANDLE service = CreateServiceA(manager, name.c_str(), (name + " Display").c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL, image.c_str(), nullptr,
                                       nullptr, list.c_str(), nullptr, nullptr);
    DWORD result = service != nullptr ? ERROR_SUCCESS : GetLastError();
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
  }

  // Moves the station into "<root>/x y", beside an executable "<root>/x" that
  // appends its arguments to "<root>/x.ran" whenever it runs: every unquoted
  // absolute path of the station then also reads as "<root>/x" with
  // arguments. Returns "<root>". The station root is put back at the end of
  // the test.
  std::string StationBesideProgramX() {
    const std::string base = root_.path();
    EXPECT_TRUE(WriteFile(base + "/x", "#!/bin/sh\necho \"$@\" >> '" + base + "/x.ran'\n"));
    EXPECT_EQ(::chmod((base + "/x").c_str(), 0755), 0);
    EXPECT_TRUE(station::MakeDirs(base + "/x y"));
    ::setenv("SENTRAVO_ROOT", (base + "/x y").c_str(), 1);
    return base;
  }

  // A record file for a test service, in the station.
  static std::string RecordPath(const std::string& name) { return station::TempDir() + name + ".record"; }

  // The process id of a running service, from its instance lock.
  static pid_t ServicePid(const std::string& name) {
    std::string path = services::internal::RunFilePath(name, ".lock");
    return static_cast<pid_t>(std::atoi(ReadFile(path).c_str()));
  }
};

// An open service handle, closed at the end of the scope.
class ServiceHandle {
 public:
  ServiceHandle(const std::string& name, DWORD access = SERVICE_ALL_ACCESS) {
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager_ != nullptr) service_ = OpenServiceA(manager_, name.c_str(), access);
    error_ = service_ != nullptr ? ERROR_SUCCESS : GetLastError();
  }
  ~ServiceHandle() {
    if (service_ != nullptr) CloseServiceHandle(service_);
    if (manager_ != nullptr) CloseServiceHandle(manager_);
  }
  SC_HANDLE get() const { return service_; }
  DWORD error() const { return error_; }

  DWORD State() const {
    SERVICE_STATUS s{};
    return QueryServiceStatus(service_, &s) ? s.dwCurrentState : 0;
  }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace sentravo::testing
