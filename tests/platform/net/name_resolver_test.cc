// Look-ups of the resolver off the caller's loop: answers through the wake
// descriptor, kept for their lifetime, a wait that ends without a name, and
// a held look-up that holds no other.
#include "platform/net/name_resolver.h"

#include <arpa/inet.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/base/os.h"
#include "tests/support/fake_name_server.h"
#include "tests/support/station_fixture.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::FakeNameServer;
using Lookup = net::NameResolver::Lookup;

// The address in network byte order, as inet_addr returns it.
std::uint32_t A(const std::string& dotted) { return ::inet_addr(dotted.c_str()); }

// Each look-up waits 2 s for its answer; a name is kept 60 s and a no-name answer 10 s.
net::NameResolver::Options Small(int threads) {
  net::NameResolver::Options options;
  options.threads = threads;
  options.wait_ms = 2000;
  options.name_ttl_ms = 60000;
  options.no_name_ttl_ms = 10000;
  return options;
}

class NameResolverTest : public sentravo::testing::StationTest {
 protected:
  // The fake name server answers the resolver's look-ups for these tests.
  void SetUp() override { FakeNameServer::Install(); }
  void TearDown() override {
    FakeNameServer::Uninstall();
    os::ResetForTests();
  }
  FakeNameServer& server() { return FakeNameServer::Get(); }

  // Takes answers (waiting on the descriptor, at most 10 s in all) until
  // `names` look-ups of names ended.
  std::vector<net::NameResolver::NameAnswer> TakeNames(net::NameResolver& resolver, std::size_t names) {
    std::vector<net::NameResolver::NameAnswer> taken;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The deadline uses real time, not the fake clock, so advancing the fake clock cannot cut it
    // short. Fewer than `names` answers come back if time runs out.
    while (taken.size() < names && std::chrono::steady_clock::now() < deadline) {
      pollfd wake{resolver.wake_fd(), POLLIN, 0};
      ::poll(&wake, 1, 100);
      // TakeAnswers drains all answers that are ready, so one call may add several.
      for (auto& answer : resolver.TakeAnswers().names) taken.push_back(answer);
    }
    return taken;
  }
};

TEST_F(NameResolverTest, AnswersComeThroughTheDescriptorAndAreKeptForTheirLifetime) {
  // The fake clock drives the answers' lifetimes, and the test moves it by hand.
  os::FakeClock clock;
  server().SetName("127.0.5.1", "one");
  net::NameResolver resolver(Small(2));
  ASSERT_TRUE(resolver.Start().ok());
  std::string name;
  EXPECT_EQ(resolver.NameOf(A("127.0.5.1"), &name), Lookup::kPending);
  // Asking again for an address already pending starts no second look-up.
  EXPECT_EQ(resolver.NameOf(A("127.0.5.1"), &name), Lookup::kPending);  // asked once
  EXPECT_EQ(resolver.NameOf(A("127.0.5.2"), &name), Lookup::kPending);
  auto answers = TakeNames(resolver, 2);
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& answer : answers) {
    EXPECT_TRUE(answer.in_time);
    EXPECT_EQ(answer.name, answer.address == A("127.0.5.1") ? "one" : "");
  }
  EXPECT_EQ(resolver.pending(), 0u);

  // From the cache while the answers live: a name 60 s, no name 10 s; asked
  // again after.
  struct Step {
    std::uint64_t advance_ms;
    Lookup one;
    Lookup two;
  };
  // Traced in fake time: at 9999 both are cached. At 10000 the no-name entry for .2 has lived its
  // 10 s and is asked again. At 59999 .2 is pending again, because its entry from 10000 ended at
  // 20000. At 60000 the name for .1 ends, while .2 is cached from 59999.
  const std::vector<Step> steps = {
      {0, Lookup::kName, Lookup::kNoName},    {9999, Lookup::kName, Lookup::kNoName},
      {1, Lookup::kName, Lookup::kPending},   {49999, Lookup::kName, Lookup::kPending},
      {1, Lookup::kPending, Lookup::kNoName},
  };
  std::uint64_t at = 0;
  for (const Step& step : steps) {
    clock.Advance(step.advance_ms);
    at += step.advance_ms;
    EXPECT_EQ(resolver.NameOf(A("127.0.5.1"), &name), step.one) << at;
    if (step.one == Lookup::kName) {
      EXPECT_EQ(name, "one");
    }
    EXPECT_EQ(resolver.NameOf(A("127.0.5.2"), &name), step.two) << at;
    // The look-ups started in this step are finished before the next step, so their answers are
    // cached at this time.
    const std::size_t asked = (step.one == Lookup::kPending) + (step.two == Lookup::kPending);
    EXPECT_EQ(TakeNames(resolver, asked).size(), asked) << at;
  }
  // So .1 was asked twice (at 0 and 60000) and .2 three times (at 0, 10000 and 59999).
  EXPECT_EQ(server().Asked("127.0.5.1"), 2);
  EXPECT_EQ(server().Asked("127.0.5.2"), 3);
}

TEST_F(NameResolverTest, AHeldLookUpEndsWithoutANameAfterItsWaitAndHoldsNoOther) {
  os::FakeClock clock;
  // Four threads: the server will hold three of them, leaving one.
  net::NameResolver resolver(Small(4));
  ASSERT_TRUE(resolver.Start().ok());
  const std::vector<std::string> held = {"127.0.6.1", "127.0.6.2", "127.0.6.3"};
  for (const std::string& address : held) {
    server().Hold(address);
    server().SetName(address, "late-" + address);
  }
  std::string name;
  for (const std::string& address : held) EXPECT_EQ(resolver.NameOf(A(address), &name), Lookup::kPending);
  // All three held addresses must reach the server before the forty are asked, so three threads
  // are surely occupied.
  for (const std::string& address : held) ASSERT_TRUE(server().WaitAsked(address, 1, 10s)) << address;
  // Three threads are held: the fourth answers forty others meanwhile.
  for (int i = 1; i <= 40; ++i) {
    const std::string address = "127.0.7." + std::to_string(i);
    server().SetName(address, "node-" + std::to_string(i));
    EXPECT_EQ(resolver.NameOf(A(address), &name), Lookup::kPending);
  }
  const auto answered = TakeNames(resolver, 40);
  ASSERT_EQ(answered.size(), 40u);
  // Each of the forty was answered in time by the remaining thread while the three stayed pending.
  for (const auto& answer : answered) EXPECT_TRUE(answer.in_time && answer.name.rfind("node-", 0) == 0);
  EXPECT_EQ(resolver.pending(), 3u);

  // The wait ends: no name, and "no name" is kept.
  EXPECT_EQ(resolver.TimeoutMs(), 2000);
  // TimeoutMs is the time until the earliest wait ends: 2000 at the start, 1 after 1999 ms, and -1
  // once nothing is pending.
  clock.Advance(1999);
  EXPECT_TRUE(resolver.TakeAnswers().names.empty());
  EXPECT_EQ(resolver.TimeoutMs(), 1);
  clock.Advance(1);
  // At 2000 ms the three held look-ups end as answers that were not in time and have no name.
  const auto over = resolver.TakeAnswers().names;
  ASSERT_EQ(over.size(), 3u);
  for (const auto& answer : over) EXPECT_TRUE(!answer.in_time && answer.name.empty());
  EXPECT_EQ(resolver.TimeoutMs(), -1);
  // The no-name result is cached, so asking again starts no look-up.
  EXPECT_EQ(resolver.NameOf(A("127.0.6.1"), &name), Lookup::kNoName);

  // An answer after the wait goes into the cache only.
  server().Answer("127.0.6.1");
  // Once the server answers the held look-up, its name replaces the cached no-name, but
  // TakeAnswers reports nothing for it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (resolver.NameOf(A("127.0.6.1"), &name) != Lookup::kName && std::chrono::steady_clock::now() < deadline) {
    pollfd wake{resolver.wake_fd(), POLLIN, 0};
    ::poll(&wake, 1, 100);
    EXPECT_TRUE(resolver.TakeAnswers().names.empty());
  }
  EXPECT_EQ(name, "late-127.0.6.1");
  // The resolver goes while two look-ups are still held: nothing waits for them.
}

TEST_F(NameResolverTest, HostLookUpsLeaveAThreadForNames) {
  // With two threads, a held host look-up keeps the second host waiting while a name look-up still
  // runs.
  net::NameResolver resolver(Small(2));
  ASSERT_TRUE(resolver.Start().ok());
  server().SetAddress("far-1.example", "127.0.8.1");
  server().SetAddress("far-2.example", "127.0.8.2");
  server().Hold("far-1.example");
  resolver.AddressesOf("far-1.example");
  resolver.AddressesOf("far-2.example");
  resolver.AddressesOf("far-1.example");  // asked once
  // far-1 must reach the server and be held before the name is asked.
  ASSERT_TRUE(server().WaitAsked("far-1.example", 1, 10s));
  server().SetName("127.0.8.9", "named");
  std::string name;
  EXPECT_EQ(resolver.NameOf(A("127.0.8.9"), &name), Lookup::kPending);
  const auto names = TakeNames(resolver, 1);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].name, "named");
  EXPECT_EQ(server().Asked("far-2.example"), 0);  // waits for the held one's thread

  // Releasing far-1 frees its thread for far-2, and the answers arrive in the order asked.
  server().Answer("far-1.example");
  std::vector<net::NameResolver::AddressAnswer> hosts;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (hosts.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    pollfd wake{resolver.wake_fd(), POLLIN, 0};
    ::poll(&wake, 1, 100);
    for (auto& answer : resolver.TakeAnswers().addresses) hosts.push_back(answer);
  }
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].host, "far-1.example");
  ASSERT_EQ(hosts[0].addresses.size(), 1u);
  EXPECT_EQ(hosts[0].addresses[0].s_addr, A("127.0.8.1"));
  EXPECT_EQ(hosts[1].host, "far-2.example");
  // The repeated request for far-1 added no second ask.
  EXPECT_EQ(server().Asked("far-1.example"), 1);
}

TEST_F(NameResolverTest, AFailingResolverCallIsNoName) {
  // The first getnameinfo call fails with EIO, so the look-up ends in time with no name, and the
  // server's name is never used.
  os::FailNthCall(os::Call::getnameinfo, 1, EIO);
  net::NameResolver resolver(Small(1));
  ASSERT_TRUE(resolver.Start().ok());
  server().SetName("127.0.9.1", "never-seen");
  std::string name;
  EXPECT_EQ(resolver.NameOf(A("127.0.9.1"), &name), Lookup::kPending);
  const auto answers = TakeNames(resolver, 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].in_time);
  EXPECT_EQ(answers[0].name, "");
  // The failed call is cached as no name, like any other empty answer.
  EXPECT_EQ(resolver.NameOf(A("127.0.9.1"), &name), Lookup::kNoName);
}

}  // namespace
