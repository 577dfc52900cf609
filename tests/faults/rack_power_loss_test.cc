// A rack losing power: a hundred machines the heartbeat monitor watches with
// their cards' intervals stop sending heartbeats at once, while other
// machines' alerts flow at 1,000 traps a second and a few machines whose
// interval is missing go on beating, on a network where nothing answers
// their pings. Every machine of the rack is reported lost, no alert is lost,
// and no trap holds up the receiver's listening thread for as long as one
// presence check of one node may take (an unanswered ping): the cards of the
// machines without an interval are read off that thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/card/card_constants.h"
#include "common/dmiaccess/ping.h"
#include "common/keys/registry_keys.h"
#include "heartbeat/nodes/node_list.h"
#include "platform/registry/registry.h"
#include "platform/station/station.h"
#include "tests/faults/fault_station.h"
#include "tests/platform/dmi/provider_process.h"
#include "tests/support/private_network.h"
#include "tests/support/station_fixture.h"

namespace faults::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRack = 100;
// The rack's cards beat every two seconds, and a machine is lost after one
// missed interval beyond its own: four seconds of silence.
constexpr std::int32_t kRackInterval = 2;
constexpr DWORD kRetries = 1;
constexpr int kUnread = 3;  // machines whose interval is missing, where no ping is answered
constexpr char kSilentNetwork[] = "192.0.2.0";
constexpr int kAlertsPerSecond = 1000;
constexpr int kAlerts = 8 * kAlertsPerSecond;
// The rack beats for the first second of the alerts, then goes dark.
constexpr int kPowerLossAt = kAlertsPerSecond;

std::string RackMachine(int i) { return "127.3.0." + std::to_string(i + 1); }
std::string UnreadMachine(int i) { return "192.0.2." + std::to_string(i + 1); }
std::string AlertSource(int i) { return "127.2." + std::to_string(i / 256) + "." + std::to_string(i % 256); }

// The station's node list as a station that watched these machines left it.
bool WriteNodeList() {
  pulsewatch::NodeTable table;
  {
    pulsewatch::NodeTable::Access held(table);
    for (int i = 0; i < kRack; ++i) held.Append(pulsewatch::MakeNode(RackMachine(i), kRackInterval, 0));
    for (int i = 0; i < kUnread; ++i) held.Append(pulsewatch::MakeNode(UnreadMachine(i), 0, 0));
  }
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(pulsewatch::NodeListPath()).parent_path(), ignored);
  return pulsewatch::SaveNodeList(pulsewatch::NodeListPath(), &table) == 0;
}

bool SetRetries(DWORD retries) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, sentravo::keys::kPulseWatchKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG result = RegSetValueExA(key, sentravo::keys::kRetriesValue, 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&retries), sizeof retries);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

using RackPowerLossTest = FaultStationTest;

TEST_F(RackPowerLossTest, EveryMachineIsReportedLostNoAlertIsLostAndNoTrapHoldsUpTheListeningThread) {
  // Only a machine that answers a ping is asked over DMI; the machines that
  // do not answer are made in a network of the test's own.
  if (!CanPing()) GTEST_SKIP() << "raw ICMP sockets are not permitted here: no card would be asked";
  if (!own_network_) GTEST_SKIP() << "no network of the test's own: machines that never answer cannot be made";
  ASSERT_TRUE(sentravo::testing::RouteIntoLoopback(kSilentNetwork, 24)) << std::strerror(errno);
  ASSERT_TRUE(WriteNodeList());
  ASSERT_TRUE(SetRetries(kRetries));
  ASSERT_NO_FATAL_FAILURE(StartFaultStation());
  // The rack's cards, all at one provider that answers on every address;
  // their first heartbeats have them read (the provider was not there when
  // the station read the listed cards at its start).
  const std::string mif = sentravo::testing::ReadFile(sentravo::testing::NicMif());
  const std::regex interval("(ID = " + std::to_string(sentravo::card::kHeartbeatIntervalAttribute) +
                            "\\b[\\s\\S]*?Value = )[0-9]+");
  const std::string rack_mif = station::JoinPath(station::Root(), "rack-nic.mif");
  ASSERT_TRUE(
      sentravo::testing::WriteFile(rack_mif, std::regex_replace(mif, interval, "$01" + std::to_string(kRackInterval),
                                                                std::regex_constants::format_first_only)));
  sentravo::testing::ProviderProcess cards;
  ASSERT_TRUE(cards.Start(
      {"--address", "0.0.0.0", "--port", std::to_string(dmi_port_), rack_mif, sentravo::testing::GeneralMif()}))
      << cards.err();

  std::atomic<bool> send_failed{false};
  std::atomic<bool> dark{false};
  std::thread sender([&] {
    auto send = [&](const std::string& agent, AsnInteger32 specific) {
      SendPet(agent, specific);
      if (HasFailure()) send_failed = true;
    };
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kAlerts; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kAlertsPerSecond));
      if (i < kPowerLossAt && i % (kAlertsPerSecond / 4) == 0) {
        for (int m = 0; m < kRack; ++m) send(RackMachine(m), kHeartbeatSpecific);
      }
      if (i == kPowerLossAt) dark = true;
      if (i % kAlertsPerSecond == kAlertsPerSecond / 2) {
        // Two heartbeats in a row: a machine without an interval is lost at
        // every check, and the second finds it received again, so that its
        // card is asked for the interval.
        for (int m = 0; m < kUnread; ++m) {
          send(UnreadMachine(m), kHeartbeatSpecific);
          send(UnreadMachine(m), kHeartbeatSpecific);
        }
      }
      send(AlertSource(i), kTemperatureSpecific);
    }
  });

  std::set<std::string> rack;
  for (int i = 0; i < kRack; ++i) rack.insert(RackMachine(i));
  std::set<std::string> reported_lost;  // rack machines whose latest event is heartbeat lost
  std::vector<bool> seen(kAlerts, false);
  int alerts = 0;
  const Clock::time_point give_up = Clock::now() + 90s;
  while ((alerts < kAlerts || !dark || reported_lost != rack) && Clock::now() < give_up) {
    auto formatted = NextFormatted(
        [](const Formatted& f) { return f.agent.rfind("127.2.", 0) == 0 || f.node().rfind("127.3.", 0) == 0; },
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()));
    if (!formatted) break;
    if (formatted->specific == 24) {
      // The latest event counts: on a slow machine the station may start
      // late enough for a listed node to be overdue before its first
      // heartbeat, which then reports it received.
      if (formatted->event().find("Heartbeat Lost") != std::string::npos) {
        reported_lost.insert(formatted->node());
      } else {
        reported_lost.erase(formatted->node());
      }
      continue;
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(formatted->agent.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) continue;
    const int i = static_cast<int>(c * 256 + d);
    if (i >= kAlerts || seen[i]) continue;
    seen[i] = true;
    ++alerts;
  }
  sender.join();
  ASSERT_FALSE(send_failed);
  seen_.clear();  // thousands of lines: the logs tell more
  EXPECT_EQ(alerts, kAlerts) << Diagnostics();
  EXPECT_EQ(reported_lost.size(), rack.size()) << Diagnostics();
  // Their pings, unanswered, were made: once for each at the station's start,
  // and again at their heartbeats.
  const std::string pulse_log = Log("PulseWatch.log");
  int unanswered = 0;
  for (std::size_t at = 0; (at = pulse_log.find("PulseWatch : fPingNode failed", at)) != std::string::npos; ++at) {
    ++unanswered;
  }
  EXPECT_GT(unanswered, kUnread) << "the cards without an interval were not asked again at their heartbeats";

  // The receiver tells, as it stops, how long one trap held up its
  // listening thread at the longest.
  sentravo::testing::RunResult stopped = Net({"stop", "AlertIntake"});
  ASSERT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
  const std::string log = Log("AlertIntake.log");
  std::smatch longest;
  ASSERT_TRUE(std::regex_search(log, longest, std::regex("the longest one held up the listening thread ([0-9]+) us")))
      << log;
  const long long stall_us = std::stoll(longest[1]);
  RecordProperty("longest_listening_thread_stall_us", std::to_string(stall_us));
  std::printf("the longest a trap held up the listening thread: %lld us\n", stall_us);
  // One presence check of one node: a ping that is not answered takes the
  // longest, and the heartbeat monitor makes it without the table's lock.
  // A card read on the listening thread would hold it up for that ping.
  EXPECT_LT(stall_us, 1000LL * dmiaccess::kPingTimeoutMs) << log;
}

}  // namespace
}  // namespace faults::testing
