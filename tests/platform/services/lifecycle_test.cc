// Services started, queried, controlled and stopped: the test service
// program through StartServiceA and ControlService, stop signals,
// dependencies and deletion of a running service.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/registry/registry.h"
#include "tests/platform/services/services_fixture.h"

namespace sentravo::testing {
namespace {

using std::chrono::seconds;

// Opens the service by name and starts it with no arguments. A service that cannot be opened
// yields FALSE.
BOOL Start(const std::string& name) {
  ServiceHandle s(name);
  return s.get() != nullptr && StartServiceA(s.get(), 0, nullptr);
}

TEST_F(ServicesTest, StartReportsPendingCheckPointsThenRunsAndStops) {
  // The test program, given --gate, makes the service wait at the gate during start. The test
  // reads "ready" to know it got there and writes to "go" to let it continue.
  std::string gate = station::TempDir() + "gate";
  ASSERT_TRUE(station::MakeDirs(gate));
  ASSERT_EQ(::mkfifo((gate + "/ready").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((gate + "/go").c_str(), 0600), 0);
  ASSERT_EQ(AddTestService("Alpha", "--record " + RecordPath("Alpha") + " --gate " + gate + " --pending 2"),
            ERROR_SUCCESS);
  ServiceHandle alpha("Alpha");
  ASSERT_NE(alpha.get(), nullptr);

  const char* args[] = {"one", "two words"};
  // StartServiceA runs on another thread because it returns only once the service is past the
  // gate, and that happens only after the write to "go" below.
  auto started = std::async(std::launch::async, [&] {
    BOOL ok = StartServiceA(alpha.get(), 2, args);
    return ok ? ERROR_SUCCESS : GetLastError();
  });
  // The service stands at its gate with check point 1.
  int ready = ::open((gate + "/ready").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(ready, 0);
  pollfd p{ready, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  ::close(ready);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(alpha.get(), &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(status.dwCheckPoint, 1u);
  EXPECT_EQ(status.dwWaitHint, 3000u);
  // While the service is start pending, even an interrogation is refused, and the status still
  // comes back filled in.
  EXPECT_FALSE(ControlService(alpha.get(), SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(status.dwCurrentState, SERVICE_START_PENDING);

  // Opening the FIFO read-write does not block on Linux, even before the service has opened its
  // end.
  int go = ::open((gate + "/go").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(go, 0);
  ASSERT_EQ(::write(go, "g", 1), 1);
  ASSERT_EQ(started.wait_for(seconds(30)), std::future_status::ready);
  ASSERT_EQ(started.get(), ERROR_SUCCESS);
  ::close(go);

  ASSERT_TRUE(QueryServiceStatus(alpha.get(), &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(status.dwControlsAccepted, SERVICE_ACCEPT_STOP);
  EXPECT_EQ(status.dwCheckPoint, 0u);
  EXPECT_FALSE(StartServiceA(alpha.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  ASSERT_TRUE(ControlService(alpha.get(), SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_FALSE(ControlService(alpha.get(), SERVICE_CONTROL_PAUSE, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  // 77 is no known control, which is a different error from a known control the service does not
  // accept.
  EXPECT_FALSE(ControlService(alpha.get(), 77, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);

  // The status comes back after the handler ran: the stop it reported, or,
  // when the service's main thread was quicker than the answer, the end.
  ASSERT_TRUE(ControlService(alpha.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(status.dwCurrentState == SERVICE_STOP_PENDING || status.dwCurrentState == SERVICE_STOPPED)
      << status.dwCurrentState;
  ASSERT_TRUE(services::WaitForServiceStop("Alpha", seconds(10), &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(alpha.State(), SERVICE_STOPPED);
  // Only the accepted controls reach the handler: the interrogation (4) and the stop (1). The
  // refused interrogation during start, the pause and 77 leave no trace in the record.
  EXPECT_EQ(ReadFile(RecordPath("Alpha")), "main Alpha one two words\ncontrol 4\ncontrol 1\nstopped\n");
}

TEST_F(ServicesTest, StopSignalsReachTheHandlerAsStop) {
  // Each signal gets its own service, named after the signal number, so the two passes do not
  // share a record file.
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    std::string name = "Sig" + std::to_string(signal_number);
    ASSERT_EQ(AddTestService(name, "--record " + RecordPath(name)), ERROR_SUCCESS);
    ASSERT_TRUE(Start(name)) << GetLastError();
    pid_t pid = ServicePid(name);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, signal_number), 0);
    ASSERT_TRUE(services::WaitForServiceEnd(name, seconds(10)));
    // The signal arrived at the handler as control 1, a stop, and the service then reported
    // stopped.
    EXPECT_EQ(ReadFile(RecordPath(name)), "main " + name + "\ncontrol 1\nstopped\n");
    // Stopped is stopped: it starts again.
    ASSERT_TRUE(Start(name)) << GetLastError();
    ServiceHandle again(name);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(again.get(), SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(services::WaitForServiceEnd(name, seconds(10)));
  }
}

TEST_F(ServicesTest, AStopSignalWhileStartingIsDeliveredOnceTheServiceRuns) {
  std::string gate = station::TempDir() + "gate";
  ASSERT_TRUE(station::MakeDirs(gate));
  ASSERT_EQ(::mkfifo((gate + "/ready").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((gate + "/go").c_str(), 0600), 0);
  ASSERT_EQ(AddTestService("Early", "--record " + RecordPath("Early") + " --gate " + gate), ERROR_SUCCESS);
  auto started = std::async(std::launch::async, [] { return Start("Early") ? ERROR_SUCCESS : GetLastError(); });
  int ready = ::open((gate + "/ready").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(ready, 0);
  pollfd p{ready, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1);
  ::close(ready);

  // The SIGTERM arrives while the service still waits at its gate. Start must still succeed once
  // "go" is written, and the stop reaches the handler only after main has run.
  ASSERT_EQ(::kill(ServicePid("Early"), SIGTERM), 0);
  int go = ::open((gate + "/go").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(go, 0);
  ASSERT_EQ(::write(go, "g", 1), 1);
  ASSERT_EQ(started.wait_for(seconds(30)), std::future_status::ready);
  EXPECT_EQ(started.get(), ERROR_SUCCESS);
  ::close(go);
  ASSERT_TRUE(services::WaitForServiceEnd("Early", seconds(10)));
  EXPECT_EQ(ReadFile(RecordPath("Early")), "main Early\ncontrol 1\nstopped\n");
}

TEST_F(ServicesTest, ServicesThatCannotStartSayWhy) {
  ASSERT_EQ(AddTestService("Failing", "--fail-start 7"), ERROR_SUCCESS);
  EXPECT_FALSE(Start("Failing"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_SPECIFIC_ERROR);
  EXPECT_EQ(services::LastServiceSpecificExitCode(), 7u);

  // A program that never runs the dispatcher.
  SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // /bin/true exits without ever calling the dispatcher, so the start fails with
  // ERROR_PROCESS_ABORTED.
  SC_HANDLE s =
      CreateServiceA(m, "NoDispatcher", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                     SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(StartServiceA(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PROCESS_ABORTED);
  CloseServiceHandle(s);
  s = CreateServiceA(m, "NoProgram", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                     SERVICE_ERROR_NORMAL, "NoSuchProgram.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(StartServiceA(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseServiceHandle(s);
  CloseServiceHandle(m);

  // A service created with SERVICE_DISABLED can never be started.
  ASSERT_EQ(AddTestService("Off", "", {}, SERVICE_DISABLED), ERROR_SUCCESS);
  EXPECT_FALSE(Start("Off"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
}

TEST_F(ServicesTest, DependenciesStartFirstAndStopRefusedWhileDependantsRun) {
  ASSERT_EQ(AddTestService("Base", "--record " + RecordPath("Base")), ERROR_SUCCESS);
  // The dependency is written as "base" and later looked up as "BASE", so service names are
  // matched regardless of case.
  ASSERT_EQ(AddTestService("Middle", "", {"base"}), ERROR_SUCCESS);
  ASSERT_EQ(AddTestService("Top", "", {"Middle"}), ERROR_SUCCESS);
  ASSERT_TRUE(Start("Top")) << GetLastError();
  ServiceHandle base("Base"), middle("Middle"), top("Top");
  EXPECT_EQ(base.State(), SERVICE_RUNNING);
  EXPECT_EQ(middle.State(), SERVICE_RUNNING);
  EXPECT_EQ(top.State(), SERVICE_RUNNING);
  // Both the direct dependant Middle and the indirect one Top are listed, in exactly this order.
  EXPECT_EQ(services::RunningDependants("BASE"), (std::vector<std::string>{"Top", "Middle"}));

  SERVICE_STATUS status{};
  // Base cannot be stopped while services that depend on it run. The status returned still says it
  // is running.
  EXPECT_FALSE(ControlService(base.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_DEPENDENT_SERVICES_RUNNING);
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);

  ASSERT_EQ(AddTestService("Orphan", "", {"NotThere"}), ERROR_SUCCESS);
  EXPECT_FALSE(Start("Orphan"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DEPENDENCY_DELETED);
  ASSERT_EQ(AddTestService("Ping", "", {"Pong"}), ERROR_SUCCESS);
  ASSERT_EQ(AddTestService("Pong", "", {"Ping"}), ERROR_SUCCESS);
  EXPECT_FALSE(Start("Ping"));
  EXPECT_EQ(GetLastError(), ERROR_CIRCULAR_DEPENDENCY);
  // Broken is created before the service it depends on exists. Dependencies are resolved when it
  // starts, and there Failing's start fails with code 3.
  ASSERT_EQ(AddTestService("Broken", "", {"Failing"}), ERROR_SUCCESS);
  ASSERT_EQ(AddTestService("Failing", "--fail-start 3"), ERROR_SUCCESS);
  EXPECT_FALSE(Start("Broken"));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DEPENDENCY_FAIL);
}

TEST_F(ServicesTest, AServiceThatReportedStoppedHasStoppedWhileItsProgramTidiesUp) {
  std::string linger = station::TempDir() + "linger";
  // The test program, given --linger, keeps running after reporting stopped until a byte arrives
  // on this FIFO.
  ASSERT_EQ(::mkfifo(linger.c_str(), 0600), 0);
  ASSERT_EQ(AddTestService("Base"), ERROR_SUCCESS);
  ASSERT_EQ(AddTestService("Late", "--record " + RecordPath("Late") + " --linger " + linger, {"Base"}), ERROR_SUCCESS);
  ASSERT_TRUE(Start("Late")) << GetLastError();
  ServiceHandle base("Base"), late("Late");
  SERVICE_STATUS status{};
  // The answer to the stop already says SERVICE_STOPPED, even though Late's program keeps running.
  ASSERT_TRUE(ControlService(late.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(late.State(), SERVICE_STOPPED);
  // Late no longer counts as a running dependant, so Base's stop below is allowed.
  EXPECT_TRUE(services::RunningDependants("Base").empty());
  // Its program still runs: the dispatcher waits for the service function.
  EXPECT_FALSE(services::WaitForServiceEnd("Late", std::chrono::milliseconds(0)));
  ASSERT_TRUE(ControlService(base.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  ASSERT_TRUE(services::WaitForServiceEnd("Base", seconds(10)));

  int fd = ::open(linger.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The byte on the FIFO releases Late's program, which can then end.
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ASSERT_TRUE(services::WaitForServiceEnd("Late", seconds(10)));
  ::close(fd);
  EXPECT_EQ(ReadFile(RecordPath("Late")), "main Late\ncontrol 1\nstopped\n");
}

TEST_F(ServicesTest, DeletingARunningServiceMarksItUntilItStops) {
  ASSERT_EQ(AddTestService("Doomed"), ERROR_SUCCESS);
  ASSERT_TRUE(Start("Doomed"));
  {
    ServiceHandle doomed("Doomed");
    ASSERT_TRUE(DeleteService(doomed.get()));
    // The first delete only marks the running service. A second delete, or creating the name again
    // in any case, is refused with ERROR_SERVICE_MARKED_FOR_DELETE.
    EXPECT_FALSE(DeleteService(doomed.get()));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(AddTestService("doomed"), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(doomed.State(), SERVICE_RUNNING);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(doomed.get(), SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(services::WaitForServiceEnd("Doomed", seconds(10)));
  }
  // Once the service has stopped, the marked deletion has taken place: the name no longer opens
  // and can be created anew.
  ServiceHandle after("Doomed");
  EXPECT_EQ(after.get(), nullptr);
  EXPECT_EQ(after.error(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(AddTestService("Doomed"), ERROR_SUCCESS);
}

}  // namespace
}  // namespace sentravo::testing
