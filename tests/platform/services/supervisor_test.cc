// A service program under a supervisor (a systemd unit of Type=notify): run
// in the foreground with SENTRAVO_SERVICE_NAME set by the supervisor, it is
// the service all the same, and the supervisor's socket learns when it runs
// and when it stops. One the service layer starts tells only the layer.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/platform/services/services_fixture.h"
#include "tests/support/background_program.h"
#include "tests/support/supervisor_socket.h"

namespace sentravo::testing {
namespace {

using std::chrono::seconds;

TEST_F(ServicesTest, UnderASupervisorTheForegroundProgramIsTheServiceAndSaysWhenItRunsAndStops) {
  ASSERT_EQ(AddTestService("Supervised"), ERROR_SUCCESS);
  SupervisorSocket supervisor(station::TempDir() + "notify.sock");
  ASSERT_TRUE(supervisor.bound()) << std::strerror(errno);

  BackgroundProgram program;
  ASSERT_TRUE(program.Start({TEST_SERVICE_PATH, "--record", RecordPath("Supervised")},
                            {{"SENTRAVO_SERVICE_NAME", "Supervised"}, {"NOTIFY_SOCKET", supervisor.path()}}));
  ASSERT_EQ(supervisor.Next(20000), "READY=1") << program.output();
  ServiceHandle service("Supervised");
  EXPECT_EQ(service.State(), SERVICE_RUNNING);
  EXPECT_EQ(ServicePid("Supervised"), program.pid());
  // The service layer knows it runs: a second instance is refused.
  EXPECT_FALSE(StartServiceA(service.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  // The supervisor stops it with SIGTERM, as systemd does.
  program.Signal(SIGTERM);
  EXPECT_EQ(supervisor.Next(10000), "STOPPING=1");
  EXPECT_EQ(program.Wait(seconds(10)), 0) << program.output();
  EXPECT_EQ(ReadFile(RecordPath("Supervised")), "main Supervised\ncontrol 1\nstopped\n");
  EXPECT_EQ(supervisor.Next(0), "");
}

TEST_F(ServicesTest, AServiceTheServiceLayerStartsTellsNoSupervisor) {
  ASSERT_EQ(AddTestService("Layered"), ERROR_SUCCESS);
  SupervisorSocket supervisor(station::TempDir() + "notify.sock");
  ASSERT_TRUE(supervisor.bound()) << std::strerror(errno);
  // The starter runs under a supervisor of its own; the service it starts
  // must not speak for it.
  ::setenv("NOTIFY_SOCKET", supervisor.path().c_str(), 1);
  ServiceHandle service("Layered");
  BOOL started = StartServiceA(service.get(), 0, nullptr);
  DWORD error = GetLastError();
  ::unsetenv("NOTIFY_SOCKET");
  ASSERT_TRUE(started) << error;
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  ASSERT_TRUE(services::WaitForServiceEnd("Layered", seconds(10)));
  EXPECT_EQ(supervisor.Next(0), "");
}

}  // namespace
}  // namespace sentravo::testing
