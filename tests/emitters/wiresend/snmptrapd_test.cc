// The formatted trap as a real SNMP peer reads it: net-snmp's snmptrapd
// listens at the station's trap port and prints every field of what
// SendTrap sent.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "common/pet/pet_constants.h"
#include "platform/station/station.h"
#include "tests/emitters/wiresend/wiresend_station.h"
#include "tests/support/station_fixture.h"
#include "tests/support/trap_daemon.h"

namespace {

using sentravo::TrapInfo;

constexpr const char* kTrapDaemon = "/usr/sbin/snmptrapd";

class SnmpTrapDaemonTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    if (::access(kTrapDaemon, X_OK) != 0) {
      GTEST_FAIL() << kTrapDaemon << " is missing: scripts/ensure-deps.sh installs it (Debian package snmptrapd)";
    }
    library_ = ::dlopen((sentravo::testing::BinDir() + "/libWireSend.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    send_trap_ = reinterpret_cast<std::int32_t (*)(TrapInfo*)>(::dlsym(library_, "SendTrap"));
    ASSERT_NE(send_trap_, nullptr) << ::dlerror();

    std::string directory = station::TempDir() + "snmptrapd";
    ASSERT_TRUE(station::MakeDirs(directory, 0700));
    daemon_ = std::make_unique<sentravo::testing::TrapDaemon>();
    ASSERT_TRUE(daemon_->Start(directory)) << "snmptrapd did not start:\n" << daemon_->output();
    port_ = daemon_->port();
    ASSERT_TRUE(sentravo::testing::PointStationAt(port_));
  }

  void TearDown() override {
    daemon_.reset();
    if (library_ != nullptr) ::dlclose(library_);
  }

  // The next trap the daemon prints, its fields by name and its variables
  // as "OID = value" under "vars"; empty when none comes in time.
  std::map<std::string, std::string> NextTrap() {
    auto trap = daemon_->NextTrap();
    if (!trap) return {};
    std::map<std::string, std::string> fields = trap->fields;
    std::string vars;
    for (const auto& [oid, value] : trap->variables) {
      if (!vars.empty()) vars += '\t';
      vars.append(oid).append(" = ").append(value);
    }
    fields["vars"] = vars;
    return fields;
  }

  void* library_ = nullptr;
  std::int32_t (*send_trap_)(TrapInfo*) = nullptr;
  std::unique_ptr<sentravo::testing::TrapDaemon> daemon_;
  int port_ = 0;
};

TEST_F(SnmpTrapDaemonTest, ReadsEveryFieldOfTheFormattedTrap) {
  TrapInfo info = sentravo::testing::SampleRecord();  // 192.168.1.20, generic 6, specific 17, 16909060
  ASSERT_EQ(send_trap_(&info), 1);

  auto trap = NextTrap();
  ASSERT_FALSE(trap.empty()) << daemon_->output();
  const std::string product = std::string(".") + sentravo::kProductEnterpriseText;
  EXPECT_EQ(trap["security"], "TRAP, SNMP v1, community public");
  EXPECT_EQ(trap["enterprise"], product);
  EXPECT_EQ(trap["agent"], "192.168.1.20");
  EXPECT_EQ(trap["generic"], "6");
  EXPECT_EQ(trap["specific"], ".17");  // snmptrapd shows a v1 specific number with a dot before it
  EXPECT_EQ(trap["uptime"], "16909060");
  EXPECT_EQ(trap["vars"], product + ".1.0 = STRING: \"Lower Critical - going low ( Temperature IPMI NIC )\"");
}

// The community from the registry; one of 200 bytes takes the long length
// form, which the peer must read for the trap to arrive at all.
TEST_F(SnmpTrapDaemonTest, CommunityFromTheRegistry) {
  TrapInfo info = sentravo::testing::SampleRecord();
  for (const std::string& community : {std::string("station-secret"), std::string(200, 'k')}) {
    ASSERT_TRUE(sentravo::testing::SetTrapCommunity(community));
    info.specific += 1;
    ASSERT_EQ(send_trap_(&info), 1);
    auto trap = NextTrap();
    ASSERT_FALSE(trap.empty()) << daemon_->output();
    EXPECT_EQ(trap["security"], "TRAP, SNMP v1, community " + community);
    EXPECT_EQ(trap["specific"], "." + std::to_string(info.specific));
  }
}

}  // namespace
