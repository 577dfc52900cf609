// The node a trap's status goes to: the station's hosts file, then the
// database's nodes, then the resolver (a fake name server that can hold a
// look-up), else the dotted address; statuses that wait for their address's
// name wait behind their own address only.
#include "openview/mapsync/name_lookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/os.h"
#include "platform/net/net.h"
#include "tests/support/fake_name_server.h"
#include "tests/support/station_fixture.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::BinDir;
using sentravo::testing::FakeNameServer;
using sentravo::testing::WriteFile;

std::uint32_t A(const std::string& dotted) { return ::inet_addr(dotted.c_str()); }

using Applied = std::vector<std::pair<std::string, int>>;

class TrapNamesTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    FakeNameServer::Install();
    ASSERT_TRUE(names_.Start().ok());
  }
  void TearDown() override {
    FakeNameServer::Uninstall();
    os::ResetForTests();
  }
  FakeNameServer& server() { return FakeNameServer::Get(); }

  // Polls (waiting on the descriptor, at most 10 s) until done() holds.
  template <typename Done>
  bool PollUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd wake{names_.wake_fd(), POLLIN, 0};
      ::poll(&wake, 1, 100);
      names_.Poll();
    }
    return true;
  }

  Applied applied_;
  mapsync::TrapNames names_{[this](const std::string& node, int status) { applied_.emplace_back(node, status); },
                            mapsync::DefaultNameOptions()};
};

TEST_F(TrapNamesTest, TheHostsFileComesFirstThenTheNodesThenTheResolverElseTheDottedAddress) {
  ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.10.1 from-hosts\n"));
  names_.SetNode(10, "shadowed", "127.0.10.1");
  names_.SetNode(11, "node-db", "127.0.10.2");
  names_.SetNode(12, "127.0.10.3", "");  // a selection name that is a dotted address
  names_.SetNode(13, "older", "127.0.10.6");
  names_.SetNode(14, "newer", "127.0.10.6");
  names_.SetNode(15, "gone", "127.0.10.9");
  names_.SetNode(15, "REMOVED:gone", "127.0.10.9");
  // A host name only a name server knows: its address comes later.
  server().SetAddress("far.example", "127.0.10.5");
  server().Hold("127.0.10.5");
  names_.SetNode(16, "far", "far.example");
  server().SetName("127.0.10.7", "dns-name");

  struct Case {
    const char* address;
    const char* node;
    bool at_once;
  };
  const std::vector<Case> cases = {
      {"127.0.10.1", "from-hosts", true},  {"127.0.10.2", "node-db", true},     {"127.0.10.3", "127.0.10.3", true},
      {"127.0.10.6", "older", true},       {"127.0.10.5", "far", false},        {"127.0.10.7", "dns-name", false},
      {"127.0.10.8", "127.0.10.8", false}, {"127.0.10.9", "127.0.10.9", false},
  };
  int status = 1;
  for (const Case& c : cases) {
    applied_.clear();
    names_.Status(A(c.address), ++status);
    EXPECT_EQ(applied_.empty(), !c.at_once) << c.address;
    ASSERT_TRUE(PollUntil([&] { return !applied_.empty(); })) << c.address;
    EXPECT_EQ(applied_, (Applied{{c.node, status}})) << c.address;
  }
  // The host name was asked of the name server once.
  EXPECT_EQ(server().Asked("far.example"), 1);
}

TEST_F(TrapNamesTest, AnAddressWaitingForItsNameHoldsBackOnlyItsOwnStatusesInOrder) {
  os::FakeClock clock;
  names_.SetNode(1, "mapped", "127.0.11.9");
  server().Hold("127.0.11.1");
  for (int status : {7, 2, 4}) names_.Status(A("127.0.11.1"), status);
  EXPECT_EQ(names_.waiting(), 3u);
  names_.Status(A("127.0.11.9"), 7);  // a mapped node goes at once
  EXPECT_EQ(applied_, (Applied{{"mapped", 7}}));
  names_.Status(A("127.0.11.1"), 6);  // behind the earlier ones
  EXPECT_EQ(names_.TimeoutMs(), static_cast<long>(mapsync::kNameWaitMs));

  // The wait ends: the dotted address, in the order the traps came.
  applied_.clear();
  clock.Advance(mapsync::kNameWaitMs);
  names_.Poll();
  EXPECT_EQ(applied_, (Applied{{"127.0.11.1", 7}, {"127.0.11.1", 2}, {"127.0.11.1", 4}, {"127.0.11.1", 6}}));
  EXPECT_EQ(names_.waiting(), 0u);
  applied_.clear();
  names_.Status(A("127.0.11.1"), 3);  // "no name" is kept: at once
  EXPECT_EQ(applied_, (Applied{{"127.0.11.1", 3}}));

  // A name that comes in time.
  applied_.clear();
  server().SetName("127.0.11.2", "in-time");
  server().Hold("127.0.11.2");
  names_.Status(A("127.0.11.2"), 4);
  names_.Status(A("127.0.11.2"), 2);
  ASSERT_TRUE(server().WaitAsked("127.0.11.2", 1, 10s));
  server().Answer("127.0.11.2");
  ASSERT_TRUE(PollUntil([&] { return applied_.size() == 2; }));
  EXPECT_EQ(applied_, (Applied{{"in-time", 4}, {"in-time", 2}}));

  // A node announced for a waiting address takes its statuses at once.
  applied_.clear();
  server().Hold("127.0.11.3");
  names_.Status(A("127.0.11.3"), 6);
  EXPECT_TRUE(applied_.empty());
  names_.SetNode(2, "announced", "127.0.11.3");
  EXPECT_EQ(applied_, (Applied{{"announced", 6}}));
}

TEST_F(TrapNamesTest, TheNodesAreReadFromTheObjectDatabase) {
  auto ovobj = [](std::vector<std::string> args) {
    args.insert(args.begin(), BinDir() + "/ovobj");
    return sentravo::testing::Run(args).exit_code;
  };
  ASSERT_EQ(ovobj({"init"}), 0);
  ASSERT_EQ(ovobj({"add", "db-a", "--host", "127.0.12.1"}), 0);
  ASSERT_EQ(ovobj({"add", "127.0.12.2"}), 0);
  ASSERT_EQ(ovobj({"add", "gone", "--host", "127.0.12.3"}), 0);
  ASSERT_EQ(ovobj({"remove", "gone"}), 0);
  ASSERT_TRUE(names_.LoadNodes().ok());
  names_.Status(A("127.0.12.1"), 7);
  names_.Status(A("127.0.12.2"), 2);
  EXPECT_EQ(applied_, (Applied{{"db-a", 7}, {"127.0.12.2", 2}}));
  names_.Status(A("127.0.12.3"), 4);  // removed: the resolver's turn
  EXPECT_EQ(names_.waiting(), 1u);
}

}  // namespace
