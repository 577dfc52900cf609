// The trap service goes away under a running receiver, stopped by its own
// stop signal or killed outright, and is started again on its own:
// AlertIntake, still the same process, subscribes again by itself and the
// traps sent after the restart come out as formatted traps.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "platform/services/services.h"
#include "tests/faults/fault_station.h"

namespace faults::testing {
namespace {

using namespace std::chrono_literals;

using TrapServiceRestartTest = FaultStationTest;

TEST_F(TrapServiceRestartTest, AlertIntakeListensAgainAfterTheTrapServiceIsStoppedOrKilled) {
  ASSERT_NO_FATAL_FAILURE(StartFaultStation());
  const pid_t intake = ServicePid("AlertIntake");
  ASSERT_GT(intake, 0);

  for (int signal_number : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(::strsignal(signal_number));
    const pid_t trap_service = ServicePid("SNMPTRAP");
    ASSERT_GT(trap_service, 0);
    ASSERT_EQ(::kill(trap_service, signal_number), 0);
    ASSERT_TRUE(WaitUntilGone(trap_service, 20s));
    ASSERT_TRUE(PollUntil([] { return ServiceState("SNMPTRAP") == SERVICE_STOPPED; }, 10s));
    EXPECT_EQ(ServicePid("AlertIntake"), intake);

    sentravo::testing::RunResult started = Net({"start", "SNMPTRAP"});
    ASSERT_EQ(started.exit_code, 0) << started.out << started.err << Log("SNMPTRAP.out");
    ASSERT_TRUE(ForwardsAgain("10.1.2.3", 30s)) << Diagnostics();
    // Listening again, not just once: the next trap is forwarded too.
    ASSERT_NO_FATAL_FAILURE(SendPet("10.1.2.4", kTemperatureSpecific));
    EXPECT_TRUE(NextForwardedFrom("10.1.2.4", 10s)) << Diagnostics();
  }
  EXPECT_EQ(ServicePid("AlertIntake"), intake);
  EXPECT_EQ(ServiceState("AlertIntake"), static_cast<DWORD>(SERVICE_RUNNING));
}

}  // namespace
}  // namespace faults::testing
