// A rack powered back on: a hundred machines never seen before send their
// first heartbeat within a second while other machines' alerts flow at
// 1,000 traps a second. None of the new machines answers a ping (so reading
// each card's interval costs a second), yet every alert comes out within a
// second of its arrival and every machine ends up in the node list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/fault_station.h"
#include "tests/support/private_network.h"

namespace faults::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kNewMachines = 100;
constexpr int kAlertsPerSecond = 1000;
constexpr int kAlerts = 3 * kAlertsPerSecond;

// Alert i comes from the machine 127.2.(i / 256).(i % 256), so that its
// formatted trap tells which one it is.
std::string AlertSource(int i) { return "127.2." + std::to_string(i / 256) + "." + std::to_string(i % 256); }
std::string NewMachine(int i) { return "127.1.0." + std::to_string(i + 1); }

using NewMachinesTest = FaultStationTest;

TEST_F(NewMachinesTest, AHundredNewMachinesHoldUpNoAlertAndAllAreListed) {
  if (!own_network_) GTEST_SKIP() << "no network of the test's own: its machines cannot be silenced";
  ASSERT_TRUE(sentravo::testing::IgnoreEchoRequests()) << std::strerror(errno);
  ASSERT_NO_FATAL_FAILURE(StartFaultStation());

  std::vector<Clock::time_point> sent(kAlerts);
  std::atomic<bool> send_failed{false};
  std::thread sender([&] {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kAlerts; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kAlertsPerSecond));
      if (i == kAlertsPerSecond / 2) {
        // Half a second into the flow, the rack comes back.
        for (int m = 0; m < kNewMachines; ++m) {
          SendPet(NewMachine(m), kHeartbeatSpecific);
          if (HasFailure()) send_failed = true;
        }
      }
      sent[i] = Clock::now();
      SendPet(AlertSource(i), kTemperatureSpecific);
      if (HasFailure()) send_failed = true;
    }
  });

  std::vector<Clock::time_point> arrived(kAlerts);
  std::vector<bool> seen(kAlerts, false);
  int count = 0;
  const Clock::time_point give_up = Clock::now() + 60s;
  while (count < kAlerts && Clock::now() < give_up) {
    auto alert = NextFormatted([](const Formatted& f) { return f.specific != 24 && f.agent.rfind("127.2.", 0) == 0; },
                               std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()));
    if (!alert) break;
    const Clock::time_point now = Clock::now();
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(alert->agent.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) continue;
    const int i = static_cast<int>(c * 256 + d);
    if (i >= kAlerts || seen[i]) continue;
    seen[i] = true;
    arrived[i] = now;
    ++count;
  }
  sender.join();
  ASSERT_FALSE(send_failed);
  seen_.clear();  // thousands of lines: the logs tell more

  EXPECT_EQ(count, kAlerts) << Diagnostics();
  std::chrono::milliseconds longest{0};
  int late = 0;
  for (int i = 0; i < kAlerts; ++i) {
    if (!seen[i]) continue;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(arrived[i] - sent[i]);
    longest = std::max(longest, took);
    if (took > 1s) ++late;
  }
  EXPECT_EQ(late, 0) << "alerts held up over a second: " << late << ", the longest " << longest.count() << " ms";

  std::set<std::string> wanted;
  for (int m = 0; m < kNewMachines; ++m) wanted.insert(NewMachine(m));
  std::set<std::string> listed;
  EXPECT_TRUE(PollUntil(
      [&] {
        listed.clear();
        for (const auto& [name, interval] : NodeList()) listed.insert(name);
        return listed == wanted;
      },
      120s))
      << listed.size() << " of " << kNewMachines << " machines listed\n"
      << Diagnostics();
}

}  // namespace
}  // namespace faults::testing
