/*
 * Tests PetTrap, which takes a trap received through the SNMP manager interface and decodes the
 * PET event record carried in its first variable binding. It then hands the result as a TrapInfo
 * to a WireSendForwarder. VarBinds, PetEnterprise and Record build such traps. CaptureSend stands
 * in for the forwarder's sender by recording each TrapInfo in the global sent, which SetUp clears
 * before every test. One test lets the forwarder send a real datagram to a UDP socket on loopback
 * and checks the arriving bytes; the others check decoded fields, copying at construction, logging
 * of invalid traps, counting of unsent traps and a default-constructed trap.
 */
#include "common/pettrap/pet_trap.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "common/pet/pet_constants.h"
#include "platform/net/net.h"
#include "platform/station/station.h"
#include "receiver/trap/wiresend_forwarder.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::PetTrap;
using sentravo::TrapInfo;
using sentravo::WireSendForwarder;
using sentravo::testing::ReadFile;
using sentravo::testing::StationTest;
using sentravo::testing::WriteFile;

// A variable list as the manager interface delivers it: the PET event record
// as the first value, an integer after it.
class VarBinds {
 public:
  explicit VarBinds(const std::vector<std::uint8_t>& record) {
    // The list entries and the byte stream are allocated with SnmpUtilMemAlloc, so that
    // SnmpUtilVarBindListFree in the destructor can release them.
    list_.len = 2;
    list_.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(2 * sizeof(SnmpVarBind)));
    std::vector<UINT> name_ids(std::begin(sentravo::kPetRecordVariableOid), std::end(sentravo::kPetRecordVariableOid));
    AsnObjectIdentifier name{static_cast<UINT>(name_ids.size()), name_ids.data()};
    // Both bindings carry the PET record variable's name, but only the first one's value is the
    // record.
    SnmpUtilOidCpy(&list_.list[0].name, &name);
    list_.list[0].value.asnType = ASN_OCTETSTRING;
    auto& s = list_.list[0].value.asnValue.string;
    s.length = static_cast<UINT>(record.size());
    s.stream = static_cast<BYTE*>(SnmpUtilMemAlloc(record.size() + 1));
    std::memcpy(s.stream, record.data(), record.size());
    // Marks the stream as owned by the value, so freeing the list frees the stream as well.
    s.dynamic = TRUE;
    SnmpUtilOidCpy(&list_.list[1].name, &name);
    list_.list[1].value.asnType = ASN_INTEGER;
    list_.list[1].value.asnValue.number = 7;
  }
  ~VarBinds() { SnmpUtilVarBindListFree(&list_); }
  SnmpVarBindList* get() { return &list_; }

 private:
  SnmpVarBindList list_{};
};

AsnObjectIdentifier PetEnterprise() {
  // The array is static so the ids pointer in the returned identifier stays valid after return.
  // Each call copies the constant into it again.
  static UINT ids[sentravo::kPetEnterpriseOidLength];
  std::copy(std::begin(sentravo::kPetEnterpriseOid), std::end(sentravo::kPetEnterpriseOid), ids);
  return {sentravo::kPetEnterpriseOidLength, ids};
}

std::vector<std::uint8_t> Record(std::uint8_t trap_source, std::uint8_t event_source) {
  // Builds 46 bytes, all zero except the fields set below. The first 16 bytes get 0xA0 through
  // 0xAF, and bytes 24 to 26 take the trap source, the event source and 0x08.
  std::vector<std::uint8_t> r(46, 0);
  for (std::size_t i = 0; i < 16; ++i) r[i] = static_cast<std::uint8_t>(0xA0 + i);
  r[24] = trap_source;
  r[25] = event_source;
  r[26] = 0x08;
  return r;
}

// What the capturing sender saw.
std::vector<TrapInfo> sent;
std::int32_t CaptureSend(TrapInfo* info) {
  sent.push_back(*info);
  // 1 tells the forwarder the trap was taken. A 0 would count it as unsent, as the counting test
  // shows.
  return 1;
}

class PetTrapTest : public StationTest {
 protected:
  void SetUp() override { sent.clear(); }
  void TearDown() override { CloseLog(); }
};

TEST_F(PetTrapTest, ReceivedTrapLeavesAsOneFormattedTrapDatagram) {
  // The station's own name resolves to loopback, its trap port is ours.
  int port = sentravo::testing::FreeLoopbackPort(true);
  ASSERT_GT(port, 0);
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.1 " + net::StationHostName() + "\n"));
  ASSERT_TRUE(WriteFile(net::ServicesFile(), "snmp-trap " + std::to_string(port) + "/udp\n"));

  VarBinds vars(Record(0x20, 0x50));
  AsnObjectIdentifier enterprise = PetEnterprise();
  WireSendForwarder forwarder;
  PetTrap trap(&enterprise, "10.1.2.3", 6, 0x010102, 12345, vars.get(), &forwarder);
  // 1 means the trap was valid and forwarded.
  ASSERT_EQ(trap.ParseAndSend(), 1);
  // The parts are released after a successful forward.
  EXPECT_TRUE(trap.agent_address().empty());
  EXPECT_EQ(trap.variables().len, 0u);
  EXPECT_EQ(trap.enterprise().idLength, 0u);

  pollfd p{fd, POLLIN, 0};
  // Waits at most 5000 ms for the datagram, so a lost trap fails the test instead of hanging it.
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  std::uint8_t buf[2048];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  ASSERT_GT(n, 0);
  std::string d(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  auto has = [&d](std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return d.find(s) != std::string::npos;
  };
  EXPECT_TRUE(has({0x06, 0x08, 0x2B, 6, 1, 4, 1, static_cast<int>(sentravo::kVendorNumber), 0x20, 0x02}));
  EXPECT_TRUE(has({0x40, 0x04, 10, 1, 2, 3}));
  EXPECT_TRUE(has({0x02, 0x01, 6, 0x02, 0x01, 13}));
  EXPECT_TRUE(has({0x43, 0x04, 0x00, 0x00, 0x30, 0x39}));
  // The readable description built from the record must also appear in the datagram.
  EXPECT_NE(d.find("Lower Critical - going low ( Temperature (Trap source : IPMI; Event source : NIC) )"),
            std::string::npos);
}

TEST_F(PetTrapTest, TrapInfoIsFilledFromTheTrapAndItsDecoding) {
  WireSendForwarder forwarder(&CaptureSend);
  AsnObjectIdentifier enterprise = PetEnterprise();

  // With a PET record: copied into the area as received.
  auto record = Record(0x18, 0x18);
  VarBinds vars(record);
  PetTrap with_record(&enterprise, "192.168.1.20", 6, 0x056F04, 99, vars.get(), &forwarder);
  ASSERT_EQ(with_record.ParseAndSend(), 1);
  // Without variable bindings the trap is still forwarded, its area all zero.
  PetTrap without(&enterprise, "10.0.0.1", 6, 0x010102, 100, nullptr, &forwarder);
  ASSERT_EQ(without.ParseAndSend(), 1);

  ASSERT_EQ(sent.size(), 2u);
  const TrapInfo& a = sent[0];
  EXPECT_EQ(+a.generic, 6);
  EXPECT_EQ(+a.specific, 24);
  EXPECT_EQ(+a.time_stamp, 99u);
  EXPECT_STREQ(a.agent_address, "192.168.1.20");
  EXPECT_STREQ(a.category, "SensorSpecific");
  EXPECT_STREQ(a.event, "LAN Leash Lost (system has been unplugged from LAN)");
  EXPECT_STREQ(a.source, "Physical Security (Chassis Intrusion) (Trap source : Alert ASIC; Event source : Alert ASIC)");
  EXPECT_STREQ(a.extra, "");
  EXPECT_EQ(+a.pass_through, 0);
  // The record is copied byte for byte, and the rest of the kPetRecordSize area stays zero.
  EXPECT_EQ(std::vector<std::uint8_t>(a.pet_record, a.pet_record + record.size()), record);
  for (std::size_t i = record.size(); i < sentravo::kPetRecordSize; ++i) EXPECT_EQ(a.pet_record[i], 0) << i;

  const TrapInfo& b = sent[1];
  EXPECT_EQ(+b.specific, 13);
  EXPECT_STREQ(b.source, "Temperature (Trap source : Platform Firmware; Event source : Platform Firmware)");
  for (std::size_t i = 0; i < sentravo::kPetRecordSize; ++i) EXPECT_EQ(b.pet_record[i], 0) << i;
}

TEST_F(PetTrapTest, InvalidTrapIsLoggedAndNotSent) {
  ASSERT_EQ(OpenLog("AlertIntake.log"), 1);
  WireSendForwarder forwarder(&CaptureSend);
  AsnObjectIdentifier enterprise = PetEnterprise();
  VarBinds vars(Record(0x20, 0x50));
  // Nothing may reach the sender for this specific value.
  PetTrap trap(&enterprise, "10.1.2.3", 6, 0x012000, 1, vars.get(), &forwarder);  // event type 0x20
  EXPECT_EQ(trap.ParseAndSend(), 0);
  EXPECT_TRUE(sent.empty());
  // The rejected trap keeps its parts, unlike a forwarded one, whose parts the first test shows
  // are released.
  EXPECT_EQ(trap.agent_address(), "10.1.2.3");  // kept: the caller decides what follows
  std::string log = ReadFile(station::TempDir() + "AlertIntake.log");
  // The log line follows the tab after the time and prints the specific value as eight hex digits:
  // 0x012000 appears as 0x00012000.
  EXPECT_NE(log.find("\tIAlertIntake : Invalid specific trap 0x00012000; Cannot Process\n"), std::string::npos) << log;
}

TEST_F(PetTrapTest, ConstructionCopiesEverythingItKeeps) {
  WireSendForwarder forwarder(&CaptureSend);
  auto vars = std::make_unique<VarBinds>(Record(0x20, 0x50));
  std::vector<UINT> ids(std::begin(sentravo::kPetEnterpriseOid), std::end(sentravo::kPetEnterpriseOid));
  AsnObjectIdentifier enterprise{static_cast<UINT>(ids.size()), ids.data()};
  std::string address = "10.9.8.7";
  PetTrap trap(&enterprise, address.c_str(), 6, 0x010102, 5, vars->get(), &forwarder);
  vars.reset();  // the sender's values are freed right after construction
  // Overwriting the caller's ids and address after construction proves the trap holds its own
  // copies.
  ids.assign(ids.size(), 0);
  address.assign(address.size(), 'x');
  EXPECT_EQ(trap.enterprise().idLength, sentravo::kPetEnterpriseOidLength);
  // Index 6 of the copied enterprise still holds the enterprise number.
  EXPECT_EQ(trap.enterprise().ids[6], sentravo::kPetEnterpriseNumber);
  ASSERT_EQ(trap.ParseAndSend(), 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_STREQ(sent[0].agent_address, "10.9.8.7");
  // Byte 24 is the trap source set by Record(0x20, ...). It is read here after the caller's
  // bindings were freed.
  EXPECT_EQ(sent[0].pet_record[24], 0x20);
}

// A trap its sender could not send was still valid: forwarded, released,
// and counted as unsent; an invalid trap is not counted.
TEST_F(PetTrapTest, TrapsTheSenderCouldNotSendAreCounted) {
  std::int32_t answer = 0;
  // The lambda reads answer by reference, so each trap below sees the value set just before it.
  WireSendForwarder forwarder([&answer](TrapInfo*) { return answer; });
  AsnObjectIdentifier enterprise = PetEnterprise();
  VarBinds vars(Record(0x20, 0x50));
  // With answer 0 the sender refuses the trap. It still counts as forwarded, and its parts are
  // released.
  PetTrap unsent(&enterprise, "10.1.2.3", 6, 0x010102, 1, vars.get(), &forwarder);
  EXPECT_EQ(unsent.ParseAndSend(), 1);
  EXPECT_TRUE(unsent.agent_address().empty());
  answer = 1;
  PetTrap taken(&enterprise, "10.1.2.3", 6, 0x010102, 2, vars.get(), &forwarder);
  EXPECT_EQ(taken.ParseAndSend(), 1);
  answer = 0;
  PetTrap invalid(&enterprise, "10.1.2.3", 6, 0x012000, 3, vars.get(), &forwarder);
  EXPECT_EQ(invalid.ParseAndSend(), 0);
  // Only the refused valid trap is counted. The taken trap is not, and neither is the invalid one,
  // which is rejected before the sender.
  EXPECT_EQ(forwarder.unsent(), 1u);
}

TEST_F(PetTrapTest, MadeUpEventHasGenericSixAndNoParts) {
  // A default-constructed trap has no enterprise, no variables and no forwarder.
  PetTrap trap;
  EXPECT_EQ(trap.generic(), 6);
  EXPECT_EQ(trap.enterprise().idLength, 0u);
  EXPECT_EQ(trap.variables().len, 0u);
  EXPECT_EQ(trap.machine_down(), 0);
  EXPECT_EQ(trap.ParseAndSend(), 0);  // no way out given
}

}  // namespace
