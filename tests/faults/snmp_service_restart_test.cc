// The SNMP service stopped, or killed outright, while heartbeat events are
// due, then started again: the events go out after the restart, none is lost
// or doubled, and AlertIntake stays up throughout.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/services/services.h"
#include "tests/faults/fault_station.h"

namespace faults::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kNode[] = "127.0.0.31";  // no card answers there: the node has no interval
constexpr char kNotLoaded[] =
    "IAlertIntake : Error  <TrapInit> : OpenEvent - "
    "The extension agent dll not loaded";
// A record written just as the service died (not copied), or not written
// because the dying service had let go of half its events: kept due.
constexpr char kNotCopied[] = "; it stays due";

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class SnmpServiceRestartTest : public FaultStationTest {
 protected:
  // SIGKILL gives the service no chance to unload TrapRelay.
  void TakeDown(bool kill) {
    if (!kill) {
      sentravo::testing::RunResult stopped = Net({"stop", "SNMP"});
      ASSERT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
      return;
    }
    const pid_t service = ServicePid("SNMP");
    ASSERT_GT(service, 0);
    ASSERT_EQ(::kill(service, SIGKILL), 0);
    ASSERT_TRUE(WaitUntilGone(service, 20s));
  }
};

TEST_F(SnmpServiceRestartTest, HeartbeatEventsDueWhileItIsDownGoOutAfterItsRestart) {
  ASSERT_NO_FATAL_FAILURE(StartFaultStation());
  const pid_t intake = ServicePid("AlertIntake");
  ASSERT_GT(intake, 0);

  // Stopped before the node is learned: its loss, due at the next check,
  // finds no forwarding channel, check after check.
  ASSERT_NO_FATAL_FAILURE(TakeDown(false));
  ASSERT_NO_FATAL_FAILURE(SendPet(kNode, kHeartbeatSpecific));
  ASSERT_TRUE(PollUntil([&] { return Count(Log("PulseWatch.log"), kNotLoaded) >= 2; }, 30s)) << Diagnostics();
  EXPECT_FALSE(NextEventFor(kNode, 3 * std::chrono::milliseconds(kCheckIntervalMs))) << Diagnostics();

  sentravo::testing::RunResult started = Net({"start", "SNMP"});
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err;
  auto lost = NextEventFor(kNode, 30s);
  ASSERT_TRUE(lost) << Diagnostics();
  EXPECT_EQ(lost->event(), CanPing() ? kLostMachineUp : kLostMachineDown) << Diagnostics();
  EXPECT_EQ(lost->texts.size(), 21u) << Diagnostics();
  EXPECT_FALSE(NextEventFor(kNode, 5 * std::chrono::milliseconds(kCheckIntervalMs))) << "sent twice\n" << Diagnostics();

  // Killed when the lost node beats: its return is kept due and goes out
  // with the heartbeat after the restart.
  ASSERT_NO_FATAL_FAILURE(TakeDown(true));
  auto failures = [&] { return Count(Log("PulseWatch.log"), kNotLoaded) + Count(Log("PulseWatch.log"), kNotCopied); };
  const std::size_t before = failures();
  ASSERT_NO_FATAL_FAILURE(SendPet(kNode, kHeartbeatSpecific));
  ASSERT_TRUE(PollUntil([&] { return failures() > before; }, 30s)) << Diagnostics();
  started = Net({"start", "SNMP"});
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err;
  ASSERT_NO_FATAL_FAILURE(SendPet(kNode, kHeartbeatSpecific));
  auto received = NextEventFor(kNode, 30s);
  ASSERT_TRUE(received) << Diagnostics();
  EXPECT_EQ(received->event(), kReceived) << Diagnostics();

  // The receiver never went down and still forwards.
  EXPECT_EQ(ServicePid("AlertIntake"), intake) << Diagnostics();
  EXPECT_EQ(ServiceState("AlertIntake"), static_cast<DWORD>(SERVICE_RUNNING)) << Diagnostics();
  EXPECT_TRUE(ForwardsAgain("10.1.2.3", 20s)) << Diagnostics();
}

}  // namespace
}  // namespace faults::testing
