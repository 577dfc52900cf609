// AlertIntake killed outright (SIGKILL, no stop control, no clean-up): the
// node list as it was last saved is whole, and the next start of the service
// loads it with the nodes' lost state, so the heartbeat monitor watches those
// nodes again: reported back when they return, never lost twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "heartbeat/nodes/node_list.h"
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
  // Killed once the loss is written beside the list.
  const std::string lost_list = pulsewatch::LostListPath(pulsewatch::NodeListPath());
  ASSERT_TRUE(PollUntil(
      [&] {
        const std::string lost = sentravo::testing::ReadFile(lost_list);
        return lost.find("127.0.0.41") != std::string::npos && lost.find("127.0.0.42") != std::string::npos;
      },
      30s))
      << sentravo::testing::ReadFile(lost_list) << Diagnostics();

  const pid_t intake = ServicePid("AlertIntake");
  ASSERT_GT(intake, 0);
  ASSERT_EQ(::kill(intake, SIGKILL), 0);
  ASSERT_TRUE(WaitUntilGone(intake, 20s));
  ASSERT_TRUE(PollUntil([] { return ServiceState("AlertIntake") == SERVICE_STOPPED; }, 10s));
  EXPECT_EQ(NodeList(), saved);
  // What the killed run logged (its cardless nodes could not be read).
  const std::string killed_run = Log("PulseWatch.log");
  ASSERT_NE(killed_run.find("PulseWatch : "), std::string::npos) << Diagnostics();

  sentravo::testing::RunResult started = Net({"start", "AlertIntake"});
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err << Log("AlertIntake.out");
  EXPECT_NE(ServicePid("AlertIntake"), intake);
  // The loss was saved with the list: the next event of each node is its
  // return, not a second loss (which the first check of the new run would
  // report, the nodes being overdue).
  for (const std::string& node : kNodes) {
    ASSERT_NO_FATAL_FAILURE(SendPet(node, kHeartbeatSpecific));
    auto next = NextEventFor(node, 30s);
    ASSERT_TRUE(next) << Diagnostics();
    EXPECT_EQ(next->event(), kReceived) << Diagnostics();
  }
  // The new run's log (each run starts it afresh) tells of no missing list;
  // the killed run's is kept as the previous one.
  const std::string log = Log("PulseWatch.log");
  EXPECT_EQ(log.find("Could not open Nodes list file to read"), std::string::npos) << log;
  EXPECT_EQ(Log("PulseWatch.log.1"), killed_run);
  EXPECT_TRUE(ForwardsAgain("10.1.2.3", 20s)) << Diagnostics();
}

}  // namespace
}  // namespace faults::testing
