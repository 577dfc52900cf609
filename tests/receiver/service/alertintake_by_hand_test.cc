// AlertIntake started by hand, not by the service layer: one line on
// standard error says what it is and how it is started, installed and
// removed, and it ends without running; the log keeps the dispatcher's
// failure. The command line means what it meant.
#include <gtest/gtest.h>

#include <string>

#include "receiver/service/alert_intake.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::BinDir;
using sentravo::testing::ReadFile;
using sentravo::testing::RunResult;

class AlertIntakeByHand : public sentravo::testing::StationTest {};

TEST_F(AlertIntakeByHand, SaysWhatItIsInOneLineAndEnds) {
  const RunResult result = sentravo::testing::Run({BinDir() + "/AlertIntake"}, "", 20000);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, alertintake::kStartedByHand);
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);
  for (const char* word : {"net start AlertIntake", "AlertIntake -install", "AlertIntake -remove"}) {
    EXPECT_NE(result.err.find(word), std::string::npos) << word;
  }
  EXPECT_NE(ReadFile(root_.path() + "/Temp/AlertIntake.log").find("AlertIntake : StartServiceCtrlDispatcher failed."),
            std::string::npos);

  // An empty first argument runs the service as no argument does.
  EXPECT_EQ(sentravo::testing::Run({BinDir() + "/AlertIntake", ""}, "", 20000).err, alertintake::kStartedByHand);
  // Any other first argument still does nothing, silently, with exit code 0.
  const RunResult other = sentravo::testing::Run({BinDir() + "/AlertIntake", "/status"}, "", 20000);
  EXPECT_EQ(other.exit_code, 0);
  EXPECT_EQ(other.out + other.err, "");
}

}  // namespace
