// The station's statistics as an administrator reads them: net-snmp's
// snmpwalk of the SNMP service's agent port lists the system group and the
// statistics StationStats serves, and after a burst of PET traps and a few
// malformed datagrams the counters, and stationctl status --json, say what
// became of every one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/pet/pet_constants.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/snmpsvc/extension_agent.h"
#include "platform/station/station.h"
#include "tests/receiver/service/station_fixture.h"
#include "tests/support/station_root.h"

namespace alertintake::testing {
namespace {

using sentravo::testing::BinDir;
using sentravo::testing::PollUntil;
using sentravo::testing::RunResult;

constexpr int kTraps = 1000;
constexpr int kMalformed = 5;
// Formatted traps still expected at most while sending: keeps the burst
// within what the sockets on the way hold.
constexpr int kWindow = 200;

// Builds the numeric OID of a scalar instance in the form snmpget prints with -On: for example,
// "1.2" becomes "." + kStatisticsText + ".1.2.0".
std::string Statistic(const std::string& group_and_item) {
  return std::string(".") + sentravo::kStatisticsText + "." + group_and_item + ".0";
}
// The first number is the group and the second the item; in the checks below, item 1 of each group
// is its running state.
const std::string kTrapsReceived = Statistic("1.2");
const std::string kTrapsMalformed = Statistic("1.3");
const std::string kReceiverMalformed = Statistic("2.3");
const std::string kDecoded = Statistic("2.6");
const std::string kInvalid = Statistic("2.7");
const std::string kForwarded = Statistic("2.8");
const std::string kUnsent = Statistic("2.9");
const std::string kConsoleState = Statistic("4.1");

class StationStatisticsTest : public ServicesStationTest {
 protected:
  void SetUp() override {
    ServicesStationTest::SetUp();
    // net-snmp's tools keep their state in the station and read no MIBs.
    const std::string home = station::JoinPath(station::Root(), "snmp-home");
    ASSERT_TRUE(station::MakeDirs(home, 0700));
    ::setenv("SNMP_PERSISTENT_DIR", home.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("SNMPCONFPATH", home.c_str(), 1);
    ::setenv("MIBS", "", 1);
    // The community administrators read with, read-only.
    HKEY key = nullptr;
    // Creates or opens the key of valid communities and adds "public" to it, so snmpwalk and
    // snmpget are answered.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, snmpsvc::kValidCommunitiesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD read_only = 4;
    ASSERT_EQ(RegSetValueExA(key, "public", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&read_only), sizeof read_only),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  RunResult Tool(const std::string& tool, const std::vector<std::string>& args) const {
    // -On prints OIDs as numbers; -M /dev/null and -m "" load no MIBs; -t 2 with -r 1 bounds each
    // request to a 2-second timeout and one retry.
    std::vector<std::string> argv = {"/usr/bin/" + tool,
                                     "-v",
                                     "2c",
                                     "-c",
                                     "public",
                                     "-On",
                                     "-M",
                                     "/dev/null",
                                     "-m",
                                     "",
                                     "-t",
                                     "2",
                                     "-r",
                                     "1",
                                     "127.0.0.1:" + std::to_string(agent_port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    return sentravo::testing::Run(argv, "", 30000);
  }

  // The values of these objects, one snmpget; empty when it failed.
  std::vector<std::int64_t> Get(const std::vector<std::string>& names) const {
    // -Oqv prints only the values, one per line, in the order they were requested.
    std::vector<std::string> args = {"-Oqv"};
    args.insert(args.end(), names.begin(), names.end());
    RunResult r = Tool("snmpget", args);
    std::vector<std::int64_t> values;
    if (r.exit_code != 0) return values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      // Any line that is not all digits, such as "No Such Instance", makes the whole result empty
      // rather than a partial one.
      if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) return {};
      values.push_back(std::stoll(line));
    }
    // A count mismatch also gives an empty vector, so callers comparing against a full expected
    // vector fail instead of matching misaligned values.
    return values.size() == names.size() ? values : std::vector<std::int64_t>{};
  }

  int agent_port_ = 0;
};

TEST_F(StationStatisticsTest, WalkAndStatusJsonCountEveryTrapAndEveryMalformedDatagram) {
  StartStation(0);
  ASSERT_FALSE(HasFatalFailure());
  agent_port_ = net::ServicePort(snmpsvc::kAgentPortService, "udp", 0);
  ASSERT_GT(agent_port_, 0);
  // The sink stands where the receiver forwards formatted traps; each trap forwarded shows up here
  // as one datagram.
  int sink = BoundUdpSocket(kStationAddress, trap_port_);
  ASSERT_GE(sink, 0);
  ASSERT_TRUE(WaitUntilListening([&](int ms) { return !ReceiveDatagram(sink, ms).empty(); })) << Log("AlertIntake.log");

  // The walk lists the system group and every running source's statistics.
  RunResult walk = Tool("snmpwalk", {".1"});
  ASSERT_EQ(walk.exit_code, 0) << walk.out << walk.err << Log("snmpsvc.log");
  // These are the sysDescr and sysName instances of the MIB-II system group.
  EXPECT_NE(walk.out.find(".1.3.6.1.2.1.1.1.0 = STRING:"), std::string::npos) << walk.out;
  EXPECT_NE(walk.out.find(".1.3.6.1.2.1.1.5.0 = STRING:"), std::string::npos) << walk.out;
  for (const std::string& running : {Statistic("1.1"), Statistic("2.1"), Statistic("3.1")}) {
    EXPECT_NE(walk.out.find(running + " = INTEGER: 1\n"), std::string::npos) << running << "\n" << walk.out;
  }
  EXPECT_NE(walk.out.find(kDecoded + " = Counter32: "), std::string::npos) << walk.out;
  EXPECT_NE(walk.out.find(Statistic("3.2") + " = Gauge32: "), std::string::npos) << walk.out;
  // No console in this station: its state says so, and it has no counters.
  EXPECT_NE(walk.out.find(kConsoleState + " = INTEGER: 2\n"), std::string::npos) << walk.out;
  // Item 4.2 must not be present at all, not just hold zero.
  EXPECT_EQ(walk.out.find(Statistic("4.2")), std::string::npos) << walk.out;

  // What the probes of WaitUntilListening left.
  const std::vector<std::int64_t> before = Get({kDecoded, kForwarded, kTrapsMalformed, kReceiverMalformed});
  ASSERT_EQ(before.size(), 4u);

  int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(trap_port_));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sender, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  static const BYTE agent[] = {127, 0, 1, 7};
  const std::vector<std::uint8_t> trap = EncodePetTrap(sentravo::kPetEnterpriseText, agent, 0x010102, PetRecord(), 777);
  int came = 0;
  for (int i = 0; i < kTraps; ++i) {
    // Sending blocks whenever kWindow traps are still outstanding: at i = 200 with came = 0, one
    // forwarded datagram must arrive before the 201st trap is sent.
    while (i - came >= kWindow) {
      ASSERT_FALSE(ReceiveDatagram(sink, 20000).empty()) << "stalled at trap " << i << "\n" << Log("AlertIntake.log");
      ++came;
    }
    ASSERT_EQ(::send(sender, trap.data(), trap.size(), 0), static_cast<ssize_t>(trap.size()));
  }
  // Five datagrams that do not decode as traps; the expected values below add each of them once to
  // the trap service's malformed counter and once to the receiver's.
  const std::vector<std::vector<std::uint8_t>> malformed = {
      {0xDE, 0xAD, 0xBE, 0xEF}, {0x30, 0x80}, {0x30, 0x03, 0x02, 0x01}, {'h', 'e', 'l', 'l', 'o'}, {0x04, 0x00}};
  ASSERT_EQ(malformed.size(), static_cast<std::size_t>(kMalformed));
  for (const auto& datagram : malformed) {
    ASSERT_EQ(::send(sender, datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
  }
  ::close(sender);
  while (came < kTraps && !ReceiveDatagram(sink, 20000).empty()) ++came;
  ::close(sink);
  EXPECT_EQ(came, kTraps);

  // Current to the second: once the counters show them, they show all.
  const std::vector<std::int64_t> expected = {before[0] + kTraps, before[1] + kTraps, before[2] + kMalformed,
                                              before[3] + kMalformed};
  std::vector<std::int64_t> now;
  EXPECT_TRUE(PollUntil(
      [&] {
        now = Get({kDecoded, kForwarded, kTrapsMalformed, kReceiverMalformed});
        return now == expected;
      },
      std::chrono::seconds(20)))
      << "decoded, forwarded, malformed at the trap service and at the receiver: " << ::testing::PrintToString(now)
      << " expected " << ::testing::PrintToString(expected);
  // Invalid and unsent are checked as absolute zeros, not as changes from the baseline.
  EXPECT_EQ(Get({kInvalid, kUnsent}), (std::vector<std::int64_t>{0, 0}));
  // Read only to compare with stationctl's figure; the test sets no expected value for it.
  const std::vector<std::int64_t> received = Get({kTrapsReceived});
  ASSERT_EQ(received.size(), 1u);

  // stationctl says the same, for scripts.
  RunResult status = sentravo::testing::Run({BinDir() + "/stationctl", "status", "--json"});
  ASSERT_EQ(status.exit_code, 0) << status.err;
  auto object = [&](const std::string& key) {
    std::smatch found;
    // Captures the body of the object under key; [^{}]* matches only flat objects, and an absent
    // key gives an empty string.
    const std::regex pattern("\"" + key + "\":\\{([^{}]*)\\}");
    return std::regex_search(status.out, found, pattern) ? found[1].str() : std::string();
  };
  const std::string trap_service = object("trap_service");
  const std::string receiver = object("receiver");
  EXPECT_NE(trap_service.find("\"running\":true"), std::string::npos) << status.out;
  // The trailing comma stops "received":10 from matching "received":100, and it requires the field
  // not to be the object's last.
  EXPECT_NE(trap_service.find("\"received\":" + std::to_string(received[0]) + ","), std::string::npos) << status.out;
  EXPECT_NE(trap_service.find("\"malformed\":" + std::to_string(expected[2]) + ","), std::string::npos) << status.out;
  EXPECT_NE(receiver.find("\"decoded\":" + std::to_string(expected[0]) + ","), std::string::npos) << status.out;
  EXPECT_NE(receiver.find("\"forwarded\":" + std::to_string(expected[1]) + ","), std::string::npos) << status.out;
  EXPECT_NE(receiver.find("\"malformed\":" + std::to_string(expected[3]) + ","), std::string::npos) << status.out;
  EXPECT_EQ(object("console"), "\"running\":false") << status.out;
  for (const char* service : {"SNMPTRAP", "SNMP", "AlertIntake"}) {
    EXPECT_NE(status.out.find("{\"name\":\"" + std::string(service) + "\",\"display_name\":"), std::string::npos)
        << status.out;
  }
  // Exactly three services may report running, the three named above.
  EXPECT_EQ(sentravo::testing::Occurrences(status.out, "\"state\":\"running\""), 3) << status.out;

  // A stopped receiver: its state says so and its counters are gone.
  ASSERT_EQ(Net({"stop", "AlertIntake"}).exit_code, 0);
  EXPECT_TRUE(
      PollUntil([&] { return Get({Statistic("2.1")}) == std::vector<std::int64_t>{2}; }, std::chrono::seconds(5)));
  // Tool is called directly because Get would return an empty vector and hide the "No Such
  // Instance" text.
  RunResult gone = Tool("snmpget", {kDecoded});
  EXPECT_NE(gone.out.find("No Such Instance"), std::string::npos) << gone.out;
}

}  // namespace
}  // namespace alertintake::testing
