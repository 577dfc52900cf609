// stationctl with the real station: the trap service, the SNMP service with
// TrapRelay and the receiver run as services, emulated cards on their own
// loopback addresses, all in a fresh station root with free loopback ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/pet/pet_constants.h"
#include "common/trapinfo/trapinfo.h"
#include "heartbeat/nodes/node.h"
#include "heartbeat/nodes/node_list.h"
#include "platform/kobj/kobj.h"
#include "platform/mgmtapi/mgmtapi.h"
#include "platform/net/net.h"
#include "platform/services/service_db.h"
#include "platform/services/services.h"
#include "platform/station/station.h"
#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"
#include "tests/support/stationctl_run.h"
#include "tools/stationctl/cards.h"
#include "tools/stationctl/station_setup.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::BinDir;
using sentravo::testing::FreeLoopbackPort;
using sentravo::testing::ReadFile;
using sentravo::testing::RunResult;
using sentravo::testing::WriteFile;

using stationctl_test::kTemperatureRecord;
using stationctl_test::kTemperatureSpecific;
using stationctl_test::kTemperatureText;
using stationctl_test::Stationctl;

using sentravo::testing::PollUntil;

// The words of the status line that starts with `first` (after its indent).
std::vector<std::string> StatusLine(const std::string& status, const std::string& first) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> found;
    for (std::string word; words >> word;) found.push_back(word);
    if (!found.empty() && found[0] == first) return found;
  }
  return {};
}

bool IsProductEnterprise(const AsnObjectIdentifier& oid) {
  if (oid.idLength != sentravo::kProductEnterpriseOidLength) return false;
  for (UINT i = 0; i < oid.idLength; ++i) {
    if (oid.ids[i] != sentravo::kProductEnterpriseOid[i]) return false;
  }
  return true;
}

class StationctlTest : public sentravo::testing::StationTest {
 protected:
  void TearDown() override {
    if (available_ != nullptr) mgmtapi::StopTrapListen();
    // Whatever the test left running goes before the root does.
    if (up_) Stationctl({"down"});
  }

  RunResult Up(const std::vector<std::string>& options) {
    up_ = true;
    std::vector<std::string> args = {"up"};
    args.insert(args.end(), options.begin(), options.end());
    return Stationctl(args);
  }

  // The text of the next formatted trap's variable. The cards' own traps
  // (heartbeats) are passed over, and so are the monitor's heartbeat events
  // (a busy machine may see a card as silent for a moment); those are noted
  // in passed_over_.
  std::optional<std::string> NextFormattedText(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      mgmtapi::ReceivedTrap trap;
      while (mgmtapi::GetTrap(&trap)) {
        const SnmpVarBindList& variables = trap.message.variables;
        if (!IsProductEnterprise(trap.message.enterprise) || variables.len == 0) continue;
        std::vector<std::string> texts;
        for (UINT i = 0; i < variables.len; ++i) {
          const AsnAny& value = variables.list[i].value;
          texts.push_back(value.asnType == ASN_OCTETSTRING
                              ? std::string(reinterpret_cast<const char*>(value.asnValue.string.stream),
                                            value.asnValue.string.length)
                              : std::string());
        }
        if (texts.size() >= 4 && texts[3].starts_with("Heartbeat ")) {
          passed_over_ += texts[0] + ": " + texts[3] + "\n";
          continue;
        }
        return texts[0];
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      WaitForSingleObject(available_, static_cast<DWORD>(left.count()));
      ResetEvent(available_);
    }
  }

  static std::string Log(const std::string& name) { return ReadFile(station::TempDir() + name); }

  // What a failure wants to show: the logs of the receiver and its monitor,
  // and the heartbeat events passed over.
  std::string Diagnostics() const {
    return "heartbeat events passed over:\n" + passed_over_ + "AlertIntake.log:\n" + Log("AlertIntake.log") +
           "PulseWatch.log:\n" + Log("PulseWatch.log");
  }

  bool up_ = false;
  HANDLE available_ = nullptr;
  std::string passed_over_;
};

// Up with two cards: the services run, both cards become nodes with the
// interval read from them over DMI, a PET event of a card leaves the station
// as a formatted trap, and down stops everything and keeps the nodes.
TEST_F(StationctlTest, UpRunsTheStationAndDownStopsItKeepingTheNodes) {
  int probe = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (probe < 0) {
    GTEST_SKIP() << "raw ICMP sockets are not permitted here (" << std::strerror(errno)
                 << "): the heartbeat monitor pings every machine before it "
                    "reads its card";
  }
  ::close(probe);

  RunResult up = Up({"--cards", "2", "--heartbeat", "1", "--check-interval", "300"});
  ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
  for (const char* card : {"127.0.0.11", "127.0.0.12"}) {
    EXPECT_NE(up.out.find(std::string(card) + ": heartbeat every 1 s to 127.0.0.1"), std::string::npos) << up.out;
  }
  ASSERT_TRUE(SnmpMgrTrapListen(&available_)) << GetLastError();
  ASSERT_TRUE(mgmtapi::WaitForSubscription(20000));

  RunResult status;
  bool learned = PollUntil(
      [&] {
        status = Stationctl({"status"});
        return StatusLine(status.out, "127.0.0.11") == std::vector<std::string>{"127.0.0.11", "interval", "1", "s"} &&
               StatusLine(status.out, "127.0.0.12") == std::vector<std::string>{"127.0.0.12", "interval", "1", "s"};
      },
      20s);
  ASSERT_TRUE(learned) << status.out << status.err << Diagnostics();
  EXPECT_EQ(status.exit_code, 0);
  for (const char* service : {"SNMPTRAP", "SNMP", "AlertIntake"}) {
    std::vector<std::string> line = StatusLine(status.out, service);
    ASSERT_GE(line.size(), 2u) << status.out;
    EXPECT_EQ(line[1], "running") << status.out;
  }
  std::vector<std::string> card = StatusLine(status.out, "card");
  ASSERT_GE(card.size(), 4u) << status.out;
  EXPECT_EQ(card[3], "running") << status.out;

  RunResult sent = sentravo::testing::Run(
      {BinDir() + "/cardsim", "--address", "127.0.0.11", "--send", kTemperatureSpecific, kTemperatureRecord});
  ASSERT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  std::optional<std::string> text = NextFormattedText(20s);
  ASSERT_TRUE(text.has_value()) << Diagnostics();
  EXPECT_EQ(text->rfind(std::string(kTemperatureText) + " ( ", 0), 0u) << *text << "\n" << Diagnostics();

  // One card stopped on its own is listed as not running.
  RunResult stop = Stationctl({"card", "stop", "2"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  status = Stationctl({"status"});
  EXPECT_NE(status.out.find("127.0.0.12   not running"), std::string::npos) << status.out;

  std::vector<pid_t> pids;
  for (const stationctl::CardInfo& info : stationctl::ListCards()) pids.push_back(info.pid);
  ASSERT_EQ(pids.size(), 2u);

  RunResult down = Stationctl({"down"});
  EXPECT_EQ(down.exit_code, 0) << down.out << down.err;
  EXPECT_NE(down.out.find("Stopped AlertIntake (AlertIntake), node list saved"), std::string::npos) << down.out;
  for (const char* service : stationctl::kStationServices) {
    EXPECT_EQ(stationctl::ServiceState(service), SERVICE_STOPPED) << service;
  }
  for (pid_t pid : pids)
    EXPECT_TRUE(sentravo::testing::ProcessEnded(pid)) << "card process " << pid << " is still there";
  std::vector<pulsewatch::NodeRecordFields> nodes;
  std::string why;
  ASSERT_TRUE(stationctl::ReadKnownNodes(&nodes, &why)) << why;
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].name, "127.0.0.11");
  EXPECT_EQ(nodes[1].name, "127.0.0.12");
  EXPECT_EQ(nodes[0].interval, 1);
  EXPECT_EQ(nodes[1].interval, 1);
}

// A trap port held by another program: up says why and leaves nothing
// running behind it.
TEST_F(StationctlTest, UpThatFailsStopsWhatItStarted) {
  int trap_port = FreeLoopbackPort(true);
  int dmi_port = FreeLoopbackPort(false);
  ASSERT_GT(trap_port, 0);
  ASSERT_TRUE(WriteFile(net::ServicesFile(), "snmp-trap " + std::to_string(trap_port) + "/udp\nzorv-dmi " +
                                                 std::to_string(dmi_port) + "/tcp\n"));
  int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(trap_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  RunResult up = Up({"--cards", "1"});
  ::close(holder);
  EXPECT_EQ(up.exit_code, 1) << up.out << up.err;
  EXPECT_NE(up.err.find("the service SNMPTRAP did not start"), std::string::npos) << up.err;
  for (const char* service : stationctl::kStationServices) {
    EXPECT_EQ(stationctl::ServiceState(service), SERVICE_STOPPED) << service;
  }
  EXPECT_TRUE(stationctl::ListCards().empty());
}

// A card emulator that ends before it serves DMI: starting it says so and
// shows the last lines it wrote, or that it wrote nothing. (The stand-ins are
// system programs under the emulator's name, so that they are taken for it
// until they end.)
TEST_F(StationctlTest, ACardThatEndsAtOnceIsReportedWithWhatItWrote) {
  const std::string programs = root_.path() + "/programs";
  ASSERT_EQ(::mkdir(programs.c_str(), 0700), 0);
  struct Case {
    const char* program;
    const char* told;
  } cases[] = {
      {"/bin/true", "ended before it came up: it wrote nothing"},
      {"/bin/echo", "ended before it came up: --address 127.0.0.11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    ::unlink((programs + "/cardsim").c_str());
    ASSERT_EQ(::symlink(c.program, (programs + "/cardsim").c_str()), 0);
    bool started = false;
    pid_t pid = 0;
    std::string why;
    EXPECT_FALSE(stationctl::StartCard(programs, 1, {}, &started, &pid, &why));
    EXPECT_NE(why.find(c.told), std::string::npos) << why;
    EXPECT_NE(why.find("the card at 127.0.0.11 (pid "), std::string::npos) << why;
  }
  EXPECT_TRUE(stationctl::ListCards().empty());
}

// Bad command lines are refused before anything is touched.
TEST_F(StationctlTest, BadCommandLinesAreRefused) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"up", "--cards"},
           {"up", "--cards", "-1"},
           {"up", "--cards", "245"},
           {"up", "--heartbeat", "0"},
           {"up", "--check-interval", "5"},
           {"up", "--frobnicate", "1"},
           {"card", "start", "0"},
           {"card", "restart", "1"},
           {"status", "extra"},
           {"setup", "--cards", "1"},
       }) {
    RunResult r = Stationctl(args);
    EXPECT_EQ(r.exit_code, 2) << ::testing::PrintToString(args) << r.out << r.err;
  }
  EXPECT_TRUE(stationctl::ServiceState("SNMPTRAP") == 0);
}

// Node names come from outside (cards' traps, the console's objects): status
// shows their control characters escaped, never sends them to the terminal.
TEST_F(StationctlTest, StatusShowsControlCharactersInNodeNamesEscaped) {
  std::string list;
  for (const char* name : {"node\x1b[2J", "pc\n  forged", "plain"}) {
    pulsewatch::Node node;
    node.name = name;
    node.interval = 7;
    const pulsewatch::NodeRecord record = pulsewatch::EncodeNodeRecord(node);
    list.append(reinterpret_cast<const char*>(record.data()), record.size());
  }
  ASSERT_TRUE(WriteFile(pulsewatch::NodeListPath(), list));
  RunResult status = Stationctl({"status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("\n  node\\x1b[2J     interval 7 s\n  pc\\x0a  forged  interval 7 s\n"
                            "  plain           interval 7 s\n"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(status.out.find('\x1b'), std::string::npos) << status.out;
}

}  // namespace

// setup registers the services and installs the suite, console included,
// and starts nothing; again, it keeps what is there. A supervisor (a systemd
// unit) may then run a service's program before or without its record:
// status shows it running either way.
TEST_F(StationctlTest, SetupRegistersWithoutStartingAndStatusSeesSupervisedServices) {
  RunResult setup = Stationctl({"setup", "--console"});
  ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
  setup = Stationctl({"setup", "--console"});
  ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
  for (const char* name : {"SNMPTRAP", "SNMP", "AlertIntake"}) {
    EXPECT_EQ(stationctl::ServiceState(name), static_cast<DWORD>(SERVICE_STOPPED)) << name;
  }
  RunResult status = Stationctl({"status"});
  EXPECT_NE(status.out.find("\n  SNMPTRAP     stopped "), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("(no console"), std::string::npos) << status.out;

  // The SNMP service's program as a supervisor runs it, with no record of
  // the service SNMP.
  services::RemoveRecord("SNMP");
  sentravo::testing::BackgroundProgram supervised;
  ASSERT_TRUE(
      supervised.Start({BinDir() + "/snmptrapsvc", "--address", "127.0.0.1"}, {{"SENTRAVO_SERVICE_NAME", "SNMPTRAP"}}));
  sentravo::testing::BackgroundProgram unregistered;
  ASSERT_TRUE(unregistered.Start({BinDir() + "/snmpsvc"}, {{"SENTRAVO_SERVICE_NAME", "SNMP"}}));
  EXPECT_TRUE(sentravo::testing::PollUntil(
      [] {
        return stationctl::ServiceState("SNMPTRAP") == SERVICE_RUNNING &&
               stationctl::ServiceState("SNMP") == SERVICE_RUNNING;
      },
      20s));
  status = Stationctl({"status"});
  EXPECT_NE(status.out.find("\n  SNMPTRAP     running        SNMP Trap Service\n"), std::string::npos)
      << status.out << supervised.output();
  EXPECT_NE(status.out.find("\n  SNMP         running        SNMP (no service record)\n"), std::string::npos)
      << status.out << unregistered.output();
  unregistered.Signal(SIGTERM);
  supervised.Signal(SIGTERM);
  EXPECT_EQ(unregistered.Wait(15s), 0) << unregistered.output();
  EXPECT_EQ(supervised.Wait(15s), 0) << supervised.output();
}

TEST(ServiceUnitOfCgroupTest, NamesTheServiceUnitOfTheSystemdHierarchy) {
  const struct {
    const char* cgroup;
    const char* unit;
  } cases[] = {
      {"0::/system.slice/sentravo-snmptrapsvc.service\n", "sentravo-snmptrapsvc.service"},
      {"12:memory:/x\n1:name=systemd:/system.slice/sentravo-snmpsvc.service\n0::/\n", "sentravo-snmpsvc.service"},
      {"0::/user.slice/user-1000.slice/session-3.scope\n", ""},
      {"0::/\n", ""},
      {"0::/system.slice/.service\n", ""},
      {"", ""},
      {"garbage\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stationctl::ServiceUnitOfCgroup(c.cgroup), c.unit) << c.cgroup;
}
