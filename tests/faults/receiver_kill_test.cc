// AlertIntake killed outright (SIGKILL, no stop control, no clean-up): the
// node list as it was last saved is whole, and the next start of the service
// loads it, so the heartbeat monitor watches and reports those nodes again.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/services/services.h"
#include "tests/faults/fault_station.h"

namespace faults::testing {
namespace {

using namespace std::chrono_literals;

const std::set<std::string> kNodes = {"127.0.0.41", "127.0.0.42"};  // no card answers there

class ReceiverKillTest : public FaultStationTest {
 protected:
  // Waits for one heartbeat-lost event about each of kNodes.
  void ExpectEachReportedLost() {
    std::set<std::string> reported;
    while (reported != kNodes) {
      auto lost =
          NextFormatted([](const Formatted& f) { return f.specific == 24 && kNodes.count(f.node()) != 0; }, 30s);
      ASSERT_TRUE(lost) << Diagnostics();
      EXPECT_NE(lost->event().find("Heartbeat Lost"), std::string::npos) << lost->event();
      reported.insert(lost->node());
    }
  }
};

TEST_F(ReceiverKillTest, NodeListAsLastSavedIsLoadedAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(StartFaultStation());
  for (const std::string& node : kNodes) ASSERT_NO_FATAL_FAILURE(SendPet(node, kHeartbeatSpecific));
  const std::vector<std::pair<std::string, std::int32_t>> saved = {{"127.0.0.41", 0}, {"127.0.0.42", 0}};
  ASSERT_TRUE(PollUntil([&] { return NodeList() == saved; }, 30s)) << Diagnostics();
  ASSERT_NO_FATAL_FAILURE(ExpectEachReportedLost());

  const pid_t intake = ServicePid("AlertIntake");
  ASSERT_GT(intake, 0);
  ASSERT_EQ(::kill(intake, SIGKILL), 0);
  ASSERT_TRUE(WaitUntilGone(intake, 20s));
  ASSERT_TRUE(PollUntil([] { return ServiceState("AlertIntake") == SERVICE_STOPPED; }, 10s));
  EXPECT_EQ(NodeList(), saved);

  sentravo::testing::RunResult started = Net({"start", "AlertIntake"});
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err << Log("AlertIntake.out");
  EXPECT_NE(ServicePid("AlertIntake"), intake);
  // Lost was never saved: the loaded nodes, still without an interval, are
  // overdue at the first check of the new run.
  ASSERT_NO_FATAL_FAILURE(ExpectEachReportedLost());
  // The new run's log (each run starts it afresh) tells of no missing list.
  const std::string log = Log("PulseWatch.log");
  EXPECT_EQ(log.find("Could not open Nodes list file to read"), std::string::npos) << log;
  EXPECT_TRUE(ForwardsAgain("10.1.2.3", 20s)) << Diagnostics();
}

}  // namespace
}  // namespace faults::testing
