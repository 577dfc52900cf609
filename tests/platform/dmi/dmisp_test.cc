// dmisp refuses to start on what it cannot serve, and says why.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/dmi/provider_process.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::BinDir;
using sentravo::testing::FreeLoopbackPort;
using sentravo::testing::StationTest;
using sentravo::testing::WriteFile;

// port_ is chosen once per test and passed to every dmisp run as --port.
class DmispStartTest : public StationTest {
 protected:
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
  std::string port_ = std::to_string(FreeLoopbackPort(false));
};

TEST_F(DmispStartTest, AMalformedMifFileIsRefusedWithFileLineAndReason) {
  std::string bad = Path("bad.mif");
  ASSERT_TRUE(
      WriteFile(bad, "Start Component\n  Name = \"C\"\n  Start Group\n    Name = \"G\"\n  End Group\nEnd Component\n"));
  auto result = sentravo::testing::Run({BinDir() + "/dmisp", "--port", port_, sentravo::testing::NicMif(), bad});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "dmisp : " + bad + ":3: Group \"G\" has no Class\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(DmispStartTest, OtherStartFailures) {
  std::string state = Path("broken.values");
  ASSERT_TRUE(WriteFile(state, "not a value line\n"));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // the start of standard error
  };
  // Operational failures exit with 1 and usage errors with 2. Only the start of standard error is
  // compared.
  const std::vector<Case> cases = {
      {{Path("none.mif")}, 1, "dmisp : " + Path("none.mif") + ": cannot be read"},
      {{"--address", "node-99", sentravo::testing::NicMif()}, 1, "dmisp : cannot listen: not a dotted IPv4 address"},
      {{"--port", "70000", sentravo::testing::NicMif()}, 1, "dmisp : not a port number: 70000"},
      {{"--state", state, sentravo::testing::NicMif()}, 1, "dmisp : " + state + ":1: malformed component name"},
      {{}, 2, "usage: dmisp"},
      {{"--frobnicate", sentravo::testing::NicMif()}, 2, "usage: dmisp"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {BinDir() + "/dmisp", "--port", port_};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = sentravo::testing::Run(argv);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    // rfind at position 0 tests that the error text begins with the expected prefix.
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
  }
}

TEST_F(DmispStartTest, TwoProvidersCannotShareAnAddress) {
  sentravo::testing::ProviderProcess first;
  ASSERT_TRUE(first.Start({"--port", port_, "--address", "127.0.0.13", sentravo::testing::NicMif()})) << first.err();
  EXPECT_NE(first.out().find("dmisp : serving 1 components at 127.0.0.13:" + port_), std::string::npos);
  // The second dmisp uses the same address and port as the first, so its listen fails and it exits
  // with 1 while the first keeps running.
  auto second = sentravo::testing::Run(
      {BinDir() + "/dmisp", "--port", port_, "--address", "127.0.0.13", sentravo::testing::NicMif()});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("cannot listen: 127.0.0.13:" + port_ + ": Address already in use"), std::string::npos)
      << second.err;
  EXPECT_EQ(first.Stop(), 0);
}

}  // namespace
