// net-snmp's snmptrapd with SENTRAVO-MIB, started as the README tells
// administrators to start it, where the station sends its formatted traps:
// the station's own services (trap service, SNMP service with TrapRelay,
// AlertIntake) send both forms of the formatted trap, and snmptrapd prints
// the traps and their variables by name.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/pet/pet_constants.h"
#include "platform/station/station.h"
#include "tests/mibs/mib_names.h"
#include "tests/receiver/service/station_fixture.h"
#include "tests/support/station_setup.h"
#include "tests/support/trap_daemon.h"

namespace sentravo::testing {
namespace {

using namespace std::chrono_literals;
using alertintake::testing::kStationAddress;

// A PET event record: trap source IPMI (0x20), event source NIC (0x50).
constexpr char kRecordHex[] = "00112233445566778899AABBCCDDEEFF00010000000000002050080001000000030000000000000019";

std::string Named(const std::string& name) { return std::string(kMibModule) + "::" + name; }

class SentravoMibTrapDaemonTest : public alertintake::testing::ServicesStationTest {
 protected:
  // A PET trap as the card of `agent` sends it to the station.
  void SendPet(const std::string& agent, std::int32_t specific) {
    RunResult r =
        SendWithSnmptrap(trap_port_, {std::string(".") + kPetEnterpriseText, agent, "6", std::to_string(specific),
                                      "1234", std::string(".") + kPetRecordVariableText, "x", kRecordHex});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
};

TEST_F(SentravoMibTrapDaemonTest, PrintsBothFormsOfTheFormattedTrapByName) {
  StartStation(300);
  if (HasFatalFailure()) return;
  TrapDaemon daemon;
  const std::string daemon_dir = station::JoinPath(station::Root(), "snmptrapd");
  ASSERT_TRUE(station::MakeDirs(daemon_dir, 0700));
  ASSERT_TRUE(daemon.Start(daemon_dir, kStationAddress, trap_port_, {{kMibModule}, {SENTRAVO_MIB_DIR}}))
      << daemon.output();
  ASSERT_TRUE(WaitUntilListening([&](int ms) { return daemon.NextTrap(std::chrono::milliseconds(ms)).has_value(); }))
      << Log("AlertIntake.log");

  // A temperature threshold event through the receiver and WireSend: one
  // variable, the event with its source.
  SendPet("10.1.2.3", 0x010102);
  if (HasFatalFailure()) return;
  auto trap = daemon.NextTrap();
  ASSERT_TRUE(trap) << daemon.output();
  EXPECT_EQ(trap->fields["enterprise"], Named(kProductName));
  EXPECT_EQ(trap->fields["agent"], "10.1.2.3");
  EXPECT_EQ(trap->fields["specific"], Named("sentravoThreshold"));
  ASSERT_EQ(trap->variables.size(), 1u) << daemon.output();
  EXPECT_EQ(trap->variables[0].first, Named(kFormattedVariableNames[0]) + ".0");
  EXPECT_EQ(trap->variables[0].second,
            "STRING: \"Lower Critical - going low ( Temperature (Trap source : IPMI; Event source : NIC) )\"");

  // The heartbeat of a machine whose card cannot be read: the heartbeat
  // monitor's next check reports it lost, through the SNMP service and
  // TrapRelay, with every variable.
  SendPet("127.0.0.21", kHeartbeatSpecific);
  if (HasFatalFailure()) return;
  trap = daemon.NextTrap(30s);
  ASSERT_TRUE(trap) << daemon.output() << Log("PulseWatch.log");
  EXPECT_EQ(trap->fields["enterprise"], Named(kProductName));
  EXPECT_EQ(trap->fields["specific"], Named("sentravoSensorSpecific"));
  ASSERT_EQ(trap->variables.size(), kFormattedVariableNames.size()) << daemon.output();
  for (std::size_t n = 1; n <= kFormattedVariableNames.size(); ++n) {
    const auto& [name, value] = trap->variables[n - 1];
    EXPECT_EQ(name, Named(kFormattedVariableNames[n - 1]) + ".0");
    // A value that does not fit the MIB's syntax would be shown as such.
    EXPECT_EQ(value.find("Wrong Type"), std::string::npos) << name << " = " << value;
  }
  EXPECT_EQ(trap->variables[0].second, "STRING: \"127.0.0.21\"");
  EXPECT_EQ(trap->variables[2].second, "STRING: \"PulseWatch\"");
  EXPECT_EQ(trap->variables[11].second, "INTEGER: 16");  // the severity of a lost heartbeat
}

}  // namespace
}  // namespace sentravo::testing
