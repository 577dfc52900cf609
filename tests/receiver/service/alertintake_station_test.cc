// The whole station driven with net-snmp's tools: snmptrap sends PET traps
// as a card would, and snmptrapd, listening where the station sends its
// formatted traps, shows what comes out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/pet/pet_constants.h"
#include "common/trapinfo/trapinfo.h"
#include "heartbeat/nodes/node_list.h"
#include "heartbeat/nodes/node_table.h"
#include "platform/services/services.h"
#include "platform/station/station.h"
#include "tests/receiver/service/station_fixture.h"
#include "tests/support/station_setup.h"
#include "tests/support/trap_daemon.h"

namespace alertintake::testing {
namespace {

using namespace std::chrono_literals;
using sentravo::testing::TrapDaemon;

constexpr char kRecordHex[] = "00112233445566778899AABBCCDDEEFF00010000000000002050080001000000030000000000000019";
const std::string kPet = std::string(".") + sentravo::kPetEnterpriseText;

std::string Product() { return std::string(".") + sentravo::kProductEnterpriseText; }

class AlertIntakeStationTest : public ServicesStationTest {
 protected:
  // snmptrap as the card of `agent` sends it, the PET event record first.
  void SendPet(const std::string& enterprise, const std::string& agent, const std::string& specific) {
    sentravo::testing::RunResult r = sentravo::testing::SendWithSnmptrap(
        trap_port_, {enterprise, agent, "6", specific, "1234", std::string(".") + sentravo::kPetRecordVariableText, "x",
                     kRecordHex});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  static std::string Variable(const TrapDaemon::Trap& trap, std::size_t n) {
    return n <= trap.variables.size() ? trap.variables[n - 1].second : "<none>";
  }
};

TEST_F(AlertIntakeStationTest, PetTrapsLeaveDecodedHeartbeatsLeaveAsEventsAndNothingElseLeaves) {
  int icmp = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  const bool pings = icmp >= 0;
  if (icmp >= 0) ::close(icmp);

  StartStation(300);
  if (HasFatalFailure()) return;
  TrapDaemon daemon;
  const std::string daemon_dir = station::JoinPath(station::Root(), "snmptrapd");
  ASSERT_TRUE(station::MakeDirs(daemon_dir, 0700));
  ASSERT_TRUE(daemon.Start(daemon_dir, kStationAddress, trap_port_)) << daemon.output();
  ASSERT_TRUE(WaitUntilListening([&](int ms) { return daemon.NextTrap(std::chrono::milliseconds(ms)).has_value(); }))
      << Log("AlertIntake.log") << Log("AlertIntake.out");

  // A temperature threshold event: one formatted trap with its texts.
  SendPet(kPet, "10.1.2.3", "65794");  // 0x010102
  auto trap = daemon.NextTrap();
  ASSERT_TRUE(trap) << daemon.output();
  EXPECT_EQ(trap->fields["enterprise"], Product());
  EXPECT_EQ(trap->fields["agent"], "10.1.2.3");
  EXPECT_EQ(trap->fields["generic"], "6");
  EXPECT_EQ(trap->fields["specific"], ".13");
  EXPECT_EQ(Variable(*trap, 1),
            "STRING: \"Lower Critical - going low ( Temperature (Trap source : IPMI; Event source : NIC) )\"");

  // Another enterprise's trap and an invalid PET trap give nothing; the
  // invalid one is logged. The next valid trap is the next one out.
  SendPet(".1.3.6.1.4.1.9.1.1", "10.1.2.4", "65794");
  SendPet(kPet, "10.1.2.5", "93952");    // 0x016F00: temperature has no sensor-specific events
  SendPet(kPet, "10.1.2.6", "2322176");  // 0x236F00: watchdog 2
  trap = daemon.NextTrap();
  ASSERT_TRUE(trap) << daemon.output();
  EXPECT_EQ(trap->fields["agent"], "10.1.2.6");
  const std::string log = Log("AlertIntake.log");
  EXPECT_NE(log.find("IAlertIntake : Invalid specific trap 0x00016F00; Cannot Process"), std::string::npos) << log;
  EXPECT_NE(log.find("Error occurred while Parsing and sending the trap."), std::string::npos) << log;

  // A heartbeat of a machine whose card cannot be read: the node is made
  // without an interval, so the next check reports it lost, through
  // TrapRelay with all its variables.
  SendPet(kPet, "127.0.0.21", std::to_string(sentravo::kHeartbeatSpecific));
  trap = daemon.NextTrap(30s);
  ASSERT_TRUE(trap) << daemon.output() << Log("PulseWatch.log");
  EXPECT_EQ(trap->fields["enterprise"], Product());
  EXPECT_EQ(trap->fields["specific"], ".24");
  ASSERT_EQ(trap->variables.size(), 21u);
  EXPECT_EQ(Variable(*trap, 1), "STRING: \"127.0.0.21\"");
  EXPECT_NE(Variable(*trap, 4).find(pings ? "Heartbeat Lost, Machine Up." : "Heartbeat Lost, Machine Down."),
            std::string::npos)
      << Variable(*trap, 4);
  // Reported once only.
  EXPECT_FALSE(daemon.NextTrap(1500ms)) << daemon.output();

  // The stop saves the node list before the service reports it stopped.
  sentravo::testing::RunResult stopped = Net({"stop", "AlertIntake"});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
  pulsewatch::NodeTable nodes;
  ASSERT_EQ(pulsewatch::LoadNodeList(pulsewatch::NodeListPath(), 0, &nodes), 0);
  pulsewatch::NodeTable::Access held(nodes);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.At(0)->name, "127.0.0.21");

  // Removed: the record goes, the trap destination stays.
  sentravo::testing::RunResult removed =
      sentravo::testing::Run({sentravo::testing::BinDir() + "/AlertIntake", "/REMOVE"});
  EXPECT_EQ(removed.exit_code, 0);
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  EXPECT_EQ(OpenServiceA(manager, "AlertIntake", SERVICE_QUERY_STATUS), nullptr);
  CloseServiceHandle(manager);
}

}  // namespace
}  // namespace alertintake::testing
