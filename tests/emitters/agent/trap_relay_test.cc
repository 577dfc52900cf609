// TrapRelay's work on the forwarding channel, one agent object per test.
#include "emitters/agent/trap_relay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/channel/channel_names.h"
#include "common/log/log.h"
#include "common/pet/pet_constants.h"
#include "emitters/agent/trap_variables.h"
#include "platform/base/os.h"
#include "platform/kobj/kobj.h"
#include "platform/station/station.h"
#include "tests/support/channel_writer.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::ChannelTrapInfo;
using sentravo::testing::ChannelWriter;
using sentravo::testing::HeartbeatLostRecord;
using sentravo::traprelay::TrapRelay;

// Used three ways: as the view Init hands back, as the enterprise of every formatted trap, and as
// the prefix of each variable name, so variable 3 is named Product() + ".3.0".
std::string Product() { return sentravo::kProductEnterpriseText; }

// The length field alone decides the size, so embedded NULs and buffers with no terminator come
// through whole; Text(6) can therefore equal sixteen NUL bytes.
std::string Bytes(const AsnOctetString& octets) {
  return std::string(reinterpret_cast<const char*>(octets.stream), octets.length);
}

// What one SnmpExtensionTrap call handed over; the list is freed as the
// service frees it.
struct Trap {
  BOOL result = FALSE;
  AsnObjectIdentifier enterprise{};
  // Starting at -1, which no test expects, makes a field that Trap never wrote fail its check.
  AsnInteger32 generic = -1;
  AsnInteger32 specific = -1;
  AsnTimeticks time_stamp = 0;
  // Zero-initialised, so a call that hands over nothing leaves list as nullptr, which the FALSE
  // cases check.
  SnmpVarBindList variables{};

  Trap() = default;
  // The destructor frees the variable list, so a copy would free the same list twice.
  Trap(const Trap&) = delete;
  ~Trap() { SnmpUtilVarBindListFree(&variables); }

  // n counts from 1 to match the ".n.0" variable names, so Value(1) reads list[0]; there is no
  // bounds check, which is why callers assert len first.
  const AsnAny& Value(UINT n) const { return variables.list[n - 1].value; }
  std::string Text(UINT n) const { return Bytes(Value(n).asnValue.string); }
  AsnInteger32 Number(UINT n) const { return Value(n).asnValue.number; }
};

class TrapRelayTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override { ASSERT_EQ(OpenLog("TrapRelay.log"), 1); }
  void TearDown() override {
    // Clears any failure a test scheduled with FailNthCall, so it cannot reach the next test.
    os::ResetForTests();
    CloseLog();
  }

  // Init, checked.
  void Initialise() {
    HANDLE event = nullptr;
    AsnObjectIdentifier view{};
    ASSERT_EQ(relay_.Init(0, &event, &view), TRUE);
    ASSERT_NE(event, nullptr);
  }

  void Call(Trap* trap) {
    // Each field's address is passed as an out-parameter, and the result is TRUE only when a trap
    // was handed over.
    trap->result = relay_.Trap(&trap->enterprise, &trap->generic, &trap->specific, &trap->time_stamp, &trap->variables);
  }

  // The trap of one written record, and the FALSE that ends its signal.
  void TrapOf(const ChannelTrapInfo& record, Trap* trap) {
    ChannelWriter writer;
    ASSERT_TRUE(writer.Write(record));
    Call(trap);
    ASSERT_EQ(trap->result, TRUE);
    // A second call must return FALSE, because one written record gives exactly one trap per
    // signal.
    Trap end;
    Call(&end);
    EXPECT_EQ(end.result, FALSE);
  }

  static std::string Log() { return sentravo::testing::ReadFile(station::TempDir() + "TrapRelay.log"); }

  TrapRelay relay_;
};

TEST_F(TrapRelayTest, InitCreatesTheChannelEventsAndGivesTheProductView) {
  HANDLE event = nullptr;
  AsnObjectIdentifier view{};
  ASSERT_EQ(relay_.Init(12345, &event, &view), TRUE);
  EXPECT_EQ(snmp::OidToText(view), Product());

  // The writer opens both by name; a set reaches the trap event.
  HANDLE issue = OpenEventA(EVENT_MODIFY_STATE, FALSE, sentravo::kIssueTrapEventName);
  HANDLE copied = OpenEventA(SYNCHRONIZE, FALSE, sentravo::kTrapCopiedEventName);
  ASSERT_NE(issue, nullptr);
  ASSERT_NE(copied, nullptr);
  // Right after Init neither event is signalled.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(copied, 0), WAIT_TIMEOUT);
  // Setting the issue event by name must signal the handle Init gave out, and a zero wait consumes
  // it, so both name the same auto-reset event.
  ASSERT_TRUE(SetEvent(issue));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // auto-reset
  CloseHandle(issue);
  CloseHandle(copied);

  // Called again, it hands out the same event.
  HANDLE again = nullptr;
  ASSERT_EQ(relay_.Init(0, &again, &view), TRUE);
  // A repeated Init returns the existing event rather than a new one.
  EXPECT_EQ(again, event);
}

// Either event failing fails Init with one log line and leaves neither behind.
TEST_F(TrapRelayTest, InitFailsWhenAnEventCannotBeCreated) {
  for (long nth : {1L, 2L}) {
    SCOPED_TRACE(nth);
    TrapRelay relay;
    // Failing the first call and then the second call to mkfifo makes each event's creation fail
    // in turn.
    os::FailNthCall(os::Call::mkfifo, nth, ENOSPC);
    HANDLE event = nullptr;
    AsnObjectIdentifier view{};
    EXPECT_EQ(relay.Init(0, &event, &view), FALSE);
    // Reset before the opens so that they run without the scheduled failure.
    os::ResetForTests();
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, sentravo::kIssueTrapEventName), nullptr);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, sentravo::kTrapCopiedEventName), nullptr);
  }
  std::string log = Log();
  std::size_t first = log.find("\tTrapRelay : Cannot create Event object.\n");
  ASSERT_NE(first, std::string::npos) << log;
  // A second match after the first shows that each failing Init logged its own line.
  EXPECT_NE(log.find("\tTrapRelay : Cannot create Event object.\n", first + 1), std::string::npos) << log;
}

TEST_F(TrapRelayTest, QueryChangesNothing) {
  // The list pointer is never dereferenced here; Query must return TRUE and leave the list, status
  // and index untouched.
  SnmpVarBindList variables{reinterpret_cast<SnmpVarBind*>(0x1234), 3};
  AsnInteger32 status = 7, index = 9;
  EXPECT_EQ(relay_.Query(SNMP_PDU_GET, &variables, &status, &index), TRUE);
  EXPECT_EQ(variables.list, reinterpret_cast<SnmpVarBind*>(0x1234));
  EXPECT_EQ(variables.len, 3u);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(index, 9);
}

TEST_F(TrapRelayTest, OneSignalGivesExactlyOneTrap) {
  Initialise();
  ChannelWriter writer;
  // Two signals through one writer check that the FALSE ending one signal does not swallow the
  // next record.
  for (int signal = 0; signal < 2; ++signal) {
    ASSERT_TRUE(writer.Write(HeartbeatLostRecord("10.1.2." + std::to_string(signal))));
    Trap first, second;
    Call(&first);
    Call(&second);
    EXPECT_EQ(first.result, TRUE);
    EXPECT_EQ(first.Text(1), "10.1.2." + std::to_string(signal));
    EXPECT_EQ(second.result, FALSE);
    EXPECT_EQ(second.variables.list, nullptr);
  }
}

TEST_F(TrapRelayTest, HeartbeatLostRecordGivesTheFormattedTrap) {
  Initialise();
  DWORD before = GetTickCount();
  Trap trap;
  TrapOf(HeartbeatLostRecord("10.1.2.3"), &trap);
  // before and after bracket the time stamp, which is read from the same tick count.
  DWORD after = GetTickCount();

  EXPECT_EQ(snmp::OidToText(trap.enterprise), Product());
  // Generic 6 is SNMPv1's enterprise-specific trap type, and the specific number 24 then selects
  // the trap.
  EXPECT_EQ(trap.generic, 6);
  EXPECT_EQ(trap.specific, 24);
  EXPECT_GE(trap.time_stamp, before);  // the tick count, in milliseconds
  EXPECT_LE(trap.time_stamp, after);

  ASSERT_EQ(trap.variables.len, 21u);
  for (UINT n = 1; n <= 21; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(snmp::OidToText(trap.variables.list[n - 1].name), Product() + "." + std::to_string(n) + ".0");
    // Variables 1 to 6, 17 and 21 are octet strings and all others are integers.
    bool octets = n <= 6 || n == 17 || n == 21;
    EXPECT_EQ(trap.Value(n).asnType, octets ? ASN_OCTETSTRING : ASN_INTEGER);
    // Everything handed over is the list's to free.
    if (octets) {
      // dynamic TRUE means the free in Trap's destructor releases these buffers with the list.
      EXPECT_EQ(trap.Value(n).asnValue.string.dynamic, TRUE);
    }
  }
  EXPECT_EQ(trap.Text(1), "10.1.2.3");
  EXPECT_EQ(trap.Text(2), "Heartbeat");
  EXPECT_EQ(trap.Text(3), "PulseWatch");
  EXPECT_EQ(trap.Text(4), "Heartbeat Lost, Machine Down.");
  EXPECT_EQ(trap.Text(5), "");
  EXPECT_EQ(trap.Text(6), std::string(16, '\0'));
  // Variable 12 takes PET byte 26, which this record sets to 16.
  EXPECT_EQ(trap.Number(12), 16);
  EXPECT_EQ(trap.Text(17), std::string(8, '\0'));
  EXPECT_EQ(trap.Text(21), std::string(64, '\0'));
  for (UINT n : {7u, 8u, 9u, 10u, 11u, 13u, 14u, 15u, 16u, 18u, 19u, 20u}) EXPECT_EQ(trap.Number(n), 0) << n;
}

// Every field of the PET record from its own position, integers least
// significant byte first and without a change of byte order.
TEST_F(TrapRelayTest, PetRecordFieldsComeFromTheirPositions) {
  Initialise();
  ChannelTrapInfo record = HeartbeatLostRecord("10.1.2.3");
  std::uint8_t* pet = record.pet_record;
  for (int i = 0; i < 16; ++i) pet[i] = static_cast<std::uint8_t>(0xA0 + i);  // GUID
  // Read least significant byte first, the bytes 00 01 give 0x0100 = 256.
  pet[16] = 0x00, pet[17] = 0x01;                                             // sequence 00 01: 256, not 1
  // FE FF FF FF is 0xFFFFFFFE, which is -2 as a signed 32-bit value.
  pet[18] = 0xFE, pet[19] = 0xFF, pet[20] = 0xFF, pet[21] = 0xFF;             // local time stamp: -2
  // This 16-bit field is unsigned, so FF FF stays 65535.
  pet[22] = 0xFF, pet[23] = 0xFF;                                             // UTC offset: 65535, not -1
  for (int i = 24; i <= 30; ++i) pet[i] = static_cast<std::uint8_t>(0xF0 + i - 24);
  for (int i = 31; i < 39; ++i) pet[i] = static_cast<std::uint8_t>(i);  // event data
  pet[39] = 0x19;                                                       // language code
  // Little-endian 0x80000C57 has its top bit set, so it arrives as a negative AsnInteger32.
  pet[40] = 0x57, pet[41] = 0x0C, pet[42] = 0x00, pet[43] = 0x80;       // manufacturer ID: negative
  pet[44] = 0x34, pet[45] = 0x12;                                       // system ID
  // With the GUID at 0 to 15, the OEM fields at 46 to 109 end the 110-byte record.
  for (int i = 46; i < 110; ++i) pet[i] = static_cast<std::uint8_t>(i);

  Trap trap;
  TrapOf(record, &trap);
  ASSERT_EQ(trap.variables.len, 21u);
  EXPECT_EQ(trap.Text(6), std::string(reinterpret_cast<char*>(pet), 16));
  EXPECT_EQ(trap.Number(7), 256);
  EXPECT_EQ(trap.Number(8), -2);
  EXPECT_EQ(trap.Number(9), 65535);
  // Variable n comes from PET byte n + 14; for example, variable 10 reads byte 24, which holds
  // 0xF0.
  for (UINT n = 10; n <= 16; ++n) EXPECT_EQ(trap.Number(n), 0xF0 + static_cast<int>(n) - 10) << n;
  EXPECT_EQ(trap.Number(12), 0xF2);  // the severity byte at 26 as it is
  EXPECT_EQ(trap.Text(17), std::string(reinterpret_cast<char*>(pet + 31), 8));
  EXPECT_EQ(trap.Number(18), 0x19);
  EXPECT_EQ(trap.Number(19), static_cast<AsnInteger32>(0x80000C57u));
  EXPECT_EQ(trap.Number(20), 0x1234);
  EXPECT_EQ(trap.Text(21), std::string(reinterpret_cast<char*>(pet + 46), 64));
}

// Variable 21 is one byte only when the OEM fields start with 0xC1.
TEST_F(TrapRelayTest, OemFieldsCountOneByteOnlyAfter0xC1) {
  Initialise();
  struct Case {
    std::uint8_t at46, at47;
    std::size_t size;
  };
  // Only 0xC1 at byte 46 shortens variable 21, while 0xC1 at byte 47 does not.
  for (const Case& c : {Case{0xC1, 0x55, 1}, Case{0xC2, 0x55, 64}, Case{0x00, 0xC1, 64}, Case{0x41, 0x00, 64}}) {
    SCOPED_TRACE(c.at46);
    ChannelTrapInfo record = HeartbeatLostRecord("10.1.2.3");
    record.pet_record[46] = c.at46;
    record.pet_record[47] = c.at47;
    Trap trap;
    TrapOf(record, &trap);
    ASSERT_EQ(trap.variables.len, 21u);
    std::string oem = trap.Text(21);
    ASSERT_EQ(oem.size(), c.size);
    // In every case the OEM text starts at byte 46.
    EXPECT_EQ(static_cast<std::uint8_t>(oem[0]), c.at46);
  }
}

TEST_F(TrapRelayTest, TextsHaveTheirLengthWithoutTheNul) {
  Initialise();
  ChannelTrapInfo record = HeartbeatLostRecord("192.168.100.200");
  sentravo::CopyTextField(record.category, std::string(127, 'c').c_str());
  sentravo::CopyTextField(record.source, "");
  sentravo::CopyTextField(record.extra, std::string(255, 'x').c_str());
  Trap trap;
  TrapOf(record, &trap);
  ASSERT_EQ(trap.variables.len, 21u);
  EXPECT_EQ(trap.Text(1), "192.168.100.200");
  EXPECT_EQ(trap.Text(2), std::string(127, 'c'));
  EXPECT_EQ(trap.Text(3), "");
  // An empty text is still an octet string, just with length 0.
  EXPECT_EQ(trap.Value(3).asnType, ASN_OCTETSTRING);
  EXPECT_EQ(trap.Text(5), std::string(255, 'x'));

  // A writer that left no NUL: the field counts whole, nothing beyond it.
  std::memset(record.agent_address, '7', sizeof record.agent_address);
  Trap unterminated;
  TrapOf(record, &unterminated);
  EXPECT_EQ(unterminated.Text(1), std::string(32, '7'));
}

TEST_F(TrapRelayTest, PassThroughRecordSendsThePetTrapAgain) {
  Initialise();
  ChannelTrapInfo record = HeartbeatLostRecord("10.1.2.3");
  // A pass-through record is resent as the PET trap: the PET enterprise, the record's own generic
  // and specific numbers, and one variable holding the raw record.
  record.pass_through = 1;
  record.generic = 6;
  record.specific = sentravo::kHeartbeatSpecific;
  for (std::size_t i = 0; i < sentravo::kPetRecordSize; ++i) record.pet_record[i] = static_cast<std::uint8_t>(i + 1);

  for (bool single_oem : {false, true}) {
    SCOPED_TRACE(single_oem);
    record.pet_record[46] = single_oem ? 0xC1 : 0x2F;
    Trap trap;
    TrapOf(record, &trap);
    EXPECT_EQ(snmp::OidToText(trap.enterprise), sentravo::kPetEnterpriseText);
    EXPECT_EQ(trap.generic, 6);
    EXPECT_EQ(trap.specific, sentravo::kHeartbeatSpecific);
    ASSERT_EQ(trap.variables.len, 1u);
    EXPECT_EQ(snmp::OidToText(trap.variables.list[0].name), sentravo::kPetRecordVariableText);
    ASSERT_EQ(trap.Value(1).asnType, ASN_OCTETSTRING);
    EXPECT_EQ(trap.Value(1).asnValue.string.dynamic, TRUE);
    // 47 bytes is the 46 bytes before the OEM fields plus the single OEM byte, and 110 is the
    // whole record.
    std::size_t size = single_oem ? 47 : 110;
    EXPECT_EQ(trap.Text(1), std::string(reinterpret_cast<char*>(record.pet_record), size));
  }
}

// No shared memory (the receiver is not running): one log line, no trap,
// and the next signal is handled as usual.
TEST_F(TrapRelayTest, MissingSharedMemoryGivesNoTrapUntilItIsThere) {
  Initialise();
  Trap missing;
  // No writer exists yet, so there is no shared memory to open; the call logs and returns FALSE.
  Call(&missing);
  EXPECT_EQ(missing.result, FALSE);
  EXPECT_EQ(missing.variables.list, nullptr);
  EXPECT_NE(Log().find("\tTrapRelay : OpenFileMapping returned 2\n"), std::string::npos) << Log();

  Trap trap;
  // The missing memory leaves no lasting state, so the next record is relayed normally.
  TrapOf(HeartbeatLostRecord("10.1.2.3"), &trap);
  EXPECT_EQ(trap.Text(1), "10.1.2.3");
}

TEST_F(TrapRelayTest, UnmappableSharedMemoryIsLoggedWithItsCode) {
  Initialise();
  {
    // This writer's memory is too small for a view of a whole record, so mapping it fails.
    ChannelWriter short_memory(100);  // a view of a whole record reaches past its end
    ASSERT_TRUE(short_memory.ok());
    Trap trap;
    Call(&trap);
    EXPECT_EQ(trap.result, FALSE);
  }
  ChannelWriter writer;
  ASSERT_TRUE(writer.Write(HeartbeatLostRecord("10.1.2.3")));
  // Only the first mmap fails, and the record written just above stays in place.
  os::FailNthCall(os::Call::mmap, 1, ENOMEM);
  Trap failed;
  Call(&failed);
  EXPECT_EQ(failed.result, FALSE);
  std::string log = Log();
  EXPECT_NE(log.find("\tTrapRelay : MapViewOfFile returned 5\n"), std::string::npos) << log;
  // Each failed mapping leaves its own log line with its code.
  EXPECT_NE(log.find("\tTrapRelay : MapViewOfFile returned 8\n"), std::string::npos) << log;

  Trap trap;
  // The retry maps the same record and now succeeds.
  Call(&trap);
  EXPECT_EQ(trap.result, TRUE);
}

// The copy is acknowledged on "ZorvTrapCopied" at once; a failed read
// acknowledges nothing.
TEST_F(TrapRelayTest, EachCopyIsAcknowledged) {
  Initialise();
  HANDLE copied = OpenEventA(SYNCHRONIZE, FALSE, sentravo::kTrapCopiedEventName);
  ASSERT_NE(copied, nullptr);

  Trap missing;
  Call(&missing);
  // A failed read never signals the copied event.
  EXPECT_EQ(WaitForSingleObject(copied, 0), WAIT_TIMEOUT);

  ChannelWriter writer;
  for (int record = 0; record < 3; ++record) {
    ASSERT_TRUE(writer.Write(HeartbeatLostRecord("10.0.0." + std::to_string(record))));
    // Writing a record alone does not signal it; only the relay's copy does.
    EXPECT_EQ(WaitForSingleObject(copied, 0), WAIT_TIMEOUT);
    Trap trap;
    Call(&trap);
    // The call that copies the record signals the event before returning, and the zero wait
    // consumes that signal.
    EXPECT_EQ(WaitForSingleObject(copied, 0), WAIT_OBJECT_0);
    Trap end;
    Call(&end);
    EXPECT_EQ(WaitForSingleObject(copied, 0), WAIT_TIMEOUT);  // only a copy acknowledges
  }
  CloseHandle(copied);
}

}  // namespace
