// ovtrapd under the console's process manager: registered from its .lrf,
// started by ovstart (it answers that it is ready) and ended by ovstop
// (command 6), cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/ovsnmp.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::BinDir;
using sentravo::testing::ReadFile;

sentravo::testing::RunResult RunProgram(const std::vector<std::string>& argv) { return sentravo::testing::Run(argv); }

// A callback that does nothing; the session only shows that ovtrapd serves.
void Ignore(int, OVsnmpSession*, OVsnmpPdu*, void*) {}

class OvtrapdUnderManagerTest : public sentravo::testing::StationTest {
 protected:
  // ovstop runs even when an assertion ended the test early, so ovtrapd is not left running.
  void TearDown() override { RunProgram({BinDir() + "/ovstop"}); }
};

TEST_F(OvtrapdUnderManagerTest, StartsReadyAndEndsCleanlyOnOvstop) {
  // ovaddobj registers ovtrapd from the .lrf next to the binaries; ovstart needs that entry.
  auto added = RunProgram({BinDir() + "/ovaddobj", BinDir() + "/ovtrapd.lrf"});
  ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  auto started = RunProgram({BinDir() + "/ovstart", "ovtrapd"});
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err;
  auto status = RunProgram({BinDir() + "/ovstatus", "ovtrapd"});
  // ovstatus shows the readiness ovtrapd answered while ovstart ran.
  EXPECT_NE(status.out.find("Initialization Complete."), std::string::npos) << status.out;

  // Opening a session shows ovtrapd serves under the manager as it does when started by hand.
  OVsnmpSession* session = OVsnmpEventOpen(nullptr, "test", Ignore, nullptr, "");
  ASSERT_NE(session, nullptr) << OVsnmpErrorMessage();
  OVsnmpClose(session);

  auto stopped = RunProgram({BinDir() + "/ovstop", "ovtrapd"});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
  std::string log = ReadFile(station::JoinPath(station::TempDir(), "ovtrapd.log"));
  // The log's end line shows a clean end, not a kill.
  EXPECT_NE(log.find("ovtrapd : ended"), std::string::npos) << log;
  status = RunProgram({BinDir() + "/ovstatus", "ovtrapd"});
  EXPECT_NE(status.out.find("Exiting at operator request"), std::string::npos) << status.out;
  // After ovstop no daemon answers.
  EXPECT_EQ(OVsnmpEventOpen(nullptr, "test", Ignore, nullptr, ""), nullptr);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_NO_DAEMON);
}

}  // namespace
