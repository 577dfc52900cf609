// A machine whose DMI provider takes the connection and never answers: the
// first heartbeat of that machine costs the heartbeat monitor a bounded wait
// (the DMI client gives up) without holding up the receiver's listening
// loop, and the node is made without an interval.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/faults/fault_station.h"

namespace faults::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kMachine[] = "127.0.0.51";

using SilentDmiProviderTest = FaultStationTest;

TEST_F(SilentDmiProviderTest, FirstHeartbeatCostsABoundedWaitAndLaterTrapsStillComeOut) {
  // Only a machine that answers a ping is asked over DMI.
  if (!CanPing())
    GTEST_SKIP() << "raw ICMP sockets are not permitted here: the card would "
                    "never be asked";
  ASSERT_NO_FATAL_FAILURE(StartFaultStation());
  SilentProvider provider;
  ASSERT_TRUE(provider.Start(kMachine, dmi_port_)) << std::strerror(errno);

  ASSERT_NO_FATAL_FAILURE(SendPet(kMachine, kHeartbeatSpecific));
  ASSERT_NO_FATAL_FAILURE(SendPet("10.1.2.3", kTemperatureSpecific));
  // The card is asked off the receiver's listening thread, so the trap
  // behind the heartbeat comes out at once.
  EXPECT_TRUE(NextForwardedFrom("10.1.2.3", 30s)) << Diagnostics();
  // The DMI client gives up on the card; a client without a time-out would
  // never let the machine into the node list.
  EXPECT_TRUE(PollUntil(
      [&] {
        const std::string log = Log("PulseWatch.log");
        return log.find("PulseWatch : MakeRemoteConnection failed") != std::string::npos &&
               log.find("Could not get the heartbeat interval for 127.0.0.51") != std::string::npos;
      },
      30s))
      << Log("PulseWatch.log");
  EXPECT_GE(provider.accepted(), 1);
  EXPECT_TRUE(PollUntil(
      [] {
        return NodeList() == std::vector<std::pair<std::string, std::int32_t>>{{kMachine, 0}};
      },
      10s));

  // The loop goes on: a trap sent now comes out as well.
  ASSERT_NO_FATAL_FAILURE(SendPet("10.1.2.4", kTemperatureSpecific));
  EXPECT_TRUE(NextForwardedFrom("10.1.2.4", 20s)) << Diagnostics();
}

}  // namespace
}  // namespace faults::testing
