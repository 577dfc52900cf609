// 100,000 traps as fast as one loopback socket sends them, through the trap
// service program to a subscriber: each is received or counted as dropped,
// and the service (built with the sanitizers, like this test) stops cleanly.
#include <gtest/gtest.h>

#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"

namespace {

TEST(TrapBurstTest, EveryTrapIsReceivedOrCountedAsDropped) {
  sentravo::testing::BackgroundProgram harness;
  ASSERT_TRUE(harness.Start({TRAPSERVICE_HARNESS, "--count", "100000", "--rate", "0", "--seconds", "240", "--service",
                             sentravo::testing::BinDir() + "/snmptrapsvc"}));
  int code = harness.Wait(std::chrono::minutes(5));
  SCOPED_TRACE(harness.out() + harness.err());
  EXPECT_EQ(code, 0);
  EXPECT_NE(harness.out().find("sent 100000 received "), std::string::npos);
  EXPECT_NE(harness.out().find(" unaccounted 0\n"), std::string::npos);
  EXPECT_NE(harness.out().find("trap service stopped cleanly"), std::string::npos);
  EXPECT_EQ(harness.err().find("ERROR: AddressSanitizer"), std::string::npos);
  EXPECT_EQ(harness.err().find("runtime error"), std::string::npos);
}

}  // namespace
