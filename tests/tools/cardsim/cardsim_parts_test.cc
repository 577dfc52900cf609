// The card emulator's parts on their own: the command line, the heartbeat
// schedule under a driven clock, the PET record and the trap on the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/pet/pet_constants.h"
#include "platform/snmpber/ber.h"
#include "tools/cardsim/cardsim_args.h"
#include "tools/cardsim/heartbeat_schedule.h"
#include "tools/cardsim/pet_message.h"

namespace {

using cardsim::HeartbeatSchedule;
using cardsim::HeartbeatSettings;
using cardsim::TimePoint;
using std::chrono::seconds;

// Network-order address of dotted text by inet_addr, so the tests compare s_addr values directly
// with what the parser and the record hold.
in_addr Address(const char* text) {
  in_addr address{};
  address.s_addr = ::inet_addr(text);
  return address;
}

// --- Command line ---------------------------------------------------------

TEST(CardsimArgumentsTest, ReadsTheMachineAndTheEventToSend) {
  // A whole single-machine command line: the --send value is read as hexadecimal with its 0x
  // prefix, and the record after it as hex bytes split by a space or a colon, so "01 02:03"
  // becomes {1, 2, 3}.
  auto parsed = cardsim::ParseArguments({"--address", "127.0.0.11", "--mif", "a.mif", "--mif", "b.mif", "--state",
                                         "s.values", "--send", "0x256F00", "01 02:03"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.address, "127.0.0.11");
  EXPECT_EQ(parsed.options.address_bytes.s_addr, Address("127.0.0.11").s_addr);
  EXPECT_EQ(parsed.options.mif_files, (std::vector<std::string>{"a.mif", "b.mif"}));
  EXPECT_EQ(parsed.options.state_file, "s.values");
  EXPECT_TRUE(parsed.options.send);
  EXPECT_EQ(parsed.options.specific, 0x256F00u);
  EXPECT_EQ(parsed.options.record, (std::vector<BYTE>{1, 2, 3}));

  // A decimal specific above 16 bits is taken whole, and without a record or --mif both lists stay
  // empty.
  parsed = cardsim::ParseArguments({"--send", "65537", "--address", "127.1.2.3"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.specific, 65537u);
  EXPECT_TRUE(parsed.options.record.empty());
  EXPECT_TRUE(parsed.options.mif_files.empty());
}

TEST(CardsimArgumentsTest, ARangeNamesEveryAddressFromFirstToLast) {
  auto parsed = cardsim::ParseArguments({"--addresses", "127.0.1.254-127.0.2.3", "--mif", "a.mif"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  std::vector<std::string> texts;
  // inet_ntoa reuses one buffer, so each text is copied into the vector before the next call.
  for (in_addr a : parsed.options.addresses) texts.push_back(::inet_ntoa(a));
  EXPECT_EQ(texts, (std::vector<std::string>{"127.0.1.254", "127.0.1.255", "127.0.2.0", "127.0.2.1", "127.0.2.2",
                                             "127.0.2.3"}));
  // A range whose first and last are the same names one machine, and --state-dir goes with a
  // range.
  parsed = cardsim::ParseArguments({"--addresses", "127.0.0.9-127.0.0.9", "--state-dir", "rack"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.options.addresses.size(), 1u);
  EXPECT_EQ(parsed.options.state_dir, "rack");
  // A single --address also fills addresses, with that one entry.
  parsed = cardsim::ParseArguments({"--address", "127.0.0.9"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  ASSERT_EQ(parsed.options.addresses.size(), 1u);
  EXPECT_EQ(parsed.options.addresses[0].s_addr, Address("127.0.0.9").s_addr);
}

TEST(CardsimArgumentsTest, RefusesWhatItCannotUse) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--address"},
      {"--address", "10.0.0.5"},  // the machine's traffic stays on this host
      {"--address", "card"},
      {"--address", "127.0.0.11", "--send"},
      {"--address", "127.0.0.11", "--send", "0xZZ"},
      {"--address", "127.0.0.11", "--send", "1", "0G"},
      {"--address", "127.0.0.11", "--send", "1", "--send", "2"},
      {"--address", "127.0.0.11", "--mif"},
      {"--address", "127.0.0.11", "--state", ""},
      {"--address", "127.0.0.11", "extra"},
      {"--address", "127.0.0.11", "--bogus"},
      {"--addresses", "127.0.0.5-127.0.0.4"},  // ends before it begins
      {"--addresses", "127.0.0.5"},            // no range
      {"--addresses", "127.0.0.5-10.0.0.5"},   // off this host
      {"--addresses", "127.0.0.0-127.1.0.0"},  // too many machines
      {"--addresses", "127.0.0.5-127.0.0.6", "--state", "s.values"},
      {"--addresses", "127.0.0.5-127.0.0.6", "--send", "1"},
      {"--addresses", "127.0.0.5-127.0.0.6", "--address", "127.0.0.5"},
      {"--address", "127.0.0.5", "--state", "s.values", "--state-dir", "rack"},
      {"--addresses", "127.0.0.5-127.0.0.6", "--state-dir", ""},
  };
  // Every row must be refused with a non-empty error; the joined arguments name the row that let a
  // failure through.
  for (const auto& args : bad) {
    auto parsed = cardsim::ParseArguments(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(parsed.ok) << joined;
    EXPECT_FALSE(parsed.error.empty()) << joined;
  }
  // With --help the parse succeeds and sets help, even though the address "x" would be refused on
  // its own.
  auto help = cardsim::ParseArguments({"--address", "x", "--help"});
  EXPECT_TRUE(help.ok);
  EXPECT_TRUE(help.options.help);
}

// --- The heartbeat schedule -------------------------------------------------

HeartbeatSettings Settings(LONG alert, LONG interval, const char* target) {
  // Alert value, interval in seconds and target address, with the target in network order.
  HeartbeatSettings settings;
  settings.alert = alert;
  settings.interval = interval;
  settings.target = Address(target);
  return settings;
}

// Each row changes one setting of the first, active row; active() and a pending next_due must
// agree for every row.
TEST(HeartbeatScheduleTest, OnlyAnEnabledAlertWithIntervalAndTargetSends) {
  struct Row {
    HeartbeatSettings settings;
    bool active;
  };
  const Row rows[] = {
      {Settings(1, 60, "127.0.0.1"), true},  {Settings(2, 60, "127.0.0.1"), false},
      {Settings(0, 60, "127.0.0.1"), false}, {Settings(3, 60, "127.0.0.1"), false},
      {Settings(1, 0, "127.0.0.1"), false},  {Settings(1, -5, "127.0.0.1"), false},
      {Settings(1, 60, "0.0.0.0"), false},   {Settings(1, 60, "255.255.255.255"), false},
  };
  const TimePoint t0{};
  for (const Row& row : rows) {
    HeartbeatSchedule schedule;
    schedule.Apply(row.settings, t0);
    EXPECT_EQ(row.settings.active(), row.active);
    EXPECT_EQ(schedule.next_due().has_value(), row.active);
  }
}

// The first heartbeat is due at the moment the settings apply, and each Sent counts the next from
// the real send time: sent at t0+61, due at t0+121 and not t0+120.
TEST(HeartbeatScheduleTest, FirstAtOnceThenEveryInterval) {
  HeartbeatSchedule schedule;
  const TimePoint t0 = TimePoint{} + seconds(1000);
  schedule.Apply(Settings(1, 60, "127.0.0.1"), t0);
  EXPECT_EQ(schedule.next_due(), t0);
  schedule.Sent(t0);
  EXPECT_EQ(schedule.next_due(), t0 + seconds(60));
  schedule.Sent(t0 + seconds(61));  // sent a little late: the next counts from then
  EXPECT_EQ(schedule.next_due(), t0 + seconds(121));
}

// A new interval counts from the last send: 1000 s sent plus 1 s gives 1001, already behind 1010,
// so next_due lies in the past and means at once.
TEST(HeartbeatScheduleTest, ANewIntervalCountsFromTheLastHeartbeat) {
  HeartbeatSchedule schedule;
  const TimePoint t0 = TimePoint{} + seconds(1000);
  schedule.Apply(Settings(1, 3600, "127.0.0.1"), t0);
  schedule.Sent(t0);
  EXPECT_EQ(schedule.next_due(), t0 + seconds(3600));
  // Shortened ten seconds later: due one new interval after the last one,
  // which is already past, so at once.
  schedule.Apply(Settings(1, 1, "127.0.0.1"), t0 + seconds(10));
  EXPECT_EQ(schedule.next_due(), t0 + seconds(1));
  // Sent at t0+10 with a 1 s interval gives t0+11; lengthening to 120 s then gives 10 + 120 =
  // t0+130.
  schedule.Sent(t0 + seconds(10));
  EXPECT_EQ(schedule.next_due(), t0 + seconds(11));
  // Lengthened: the pending heartbeat moves out.
  schedule.Apply(Settings(1, 120, "127.0.0.1"), t0 + seconds(10));
  EXPECT_EQ(schedule.next_due(), t0 + seconds(130));
  // Another target keeps the pace.
  schedule.Apply(Settings(1, 120, "127.0.0.2"), t0 + seconds(20));
  EXPECT_EQ(schedule.next_due(), t0 + seconds(130));
  EXPECT_EQ(schedule.settings().target.s_addr, Address("127.0.0.2").s_addr);
}

// Disabling clears next_due, and a Sent while disabled records its time without bringing a
// heartbeat back.
TEST(HeartbeatScheduleTest, DisablingStopsAndEnablingResumes) {
  HeartbeatSchedule schedule;
  const TimePoint t0 = TimePoint{} + seconds(1000);
  schedule.Apply(Settings(1, 60, "127.0.0.1"), t0);
  schedule.Sent(t0);
  schedule.Apply(Settings(2, 60, "127.0.0.1"), t0 + seconds(5));
  EXPECT_FALSE(schedule.next_due().has_value());
  schedule.Sent(t0 + seconds(6));  // a send already under way when it was disabled
  EXPECT_FALSE(schedule.next_due().has_value());
  // Enabling again counts from that late send at t0+6: 6 + 60 gives t0+66, long before t0+500, so
  // at once.
  schedule.Apply(Settings(1, 60, "127.0.0.1"), t0 + seconds(500));
  EXPECT_EQ(schedule.next_due(), t0 + seconds(66));  // long past: at once
}

// --- The PET record and the trap --------------------------------------------

TEST(PetMessageTest, TheCardsRecord) {
  cardsim::RecordFields fields;
  fields.card_address = Address("127.0.0.11");
  fields.sequence = 0x0102;
  // The stamp counts seconds from Unix second 883612800, so this now must come back as 1000 once
  // the UTC offset is taken off.
  fields.now = 883612800 + 1000;  // 1998-01-01 00:16:40 UTC
  fields.severity = 0x01;
  fields.event_offset = 0x05;
  std::vector<BYTE> record = cardsim::BuildPetRecord(fields);
  ASSERT_EQ(record.size(), cardsim::kCardRecordSize);
  // Bytes 12 to 15 hold the card's address in network order.
  EXPECT_EQ(std::vector<BYTE>(record.begin() + 12, record.begin() + 16), (std::vector<BYTE>{127, 0, 0, 11}));
  // The sequence is big-endian in bytes 16 and 17: 0x0102 gives 0x01 then 0x02.
  EXPECT_EQ(record[16], 0x01);
  EXPECT_EQ(record[17], 0x02);
  // Local time stamp and UTC offset (minutes) together give the UTC time.
  std::uint32_t stamp = (record[18] << 24) | (record[19] << 16) | (record[20] << 8) | record[21];
  // The offset is signed 16-bit minutes; an offset of +60 would go with a stamp of 4600, since
  // 4600 - 3600 = 1000.
  auto offset = static_cast<std::int16_t>((record[22] << 8) | record[23]);
  EXPECT_EQ(static_cast<long>(stamp) - offset * 60L, 1000);
  EXPECT_EQ(record[24], 0x50);
  EXPECT_EQ(record[25], 0x50);
  // Byte 26 carries the severity and byte 31 the event offset given in fields; the other bytes
  // checked here are fixed in every record.
  EXPECT_EQ(record[26], 0x01);
  EXPECT_EQ(record[31], 0x05);
  EXPECT_EQ(record[39], 0x19);
  EXPECT_EQ(std::vector<BYTE>(record.begin() + 40, record.begin() + 44), (std::vector<BYTE>{0, 0, 0x0C, 0x6F}));
  EXPECT_EQ(record[46], 0xC1);
}

TEST(PetMessageTest, TheTrapCarriesTheRecordAsItsFirstVariable) {
  // The zero inside the record shows it travels by its length and is not cut at the zero byte.
  std::vector<BYTE> record = {0xAA, 0xBB, 0x00, 0xCC};
  std::vector<BYTE> datagram;
  std::string why;
  ASSERT_TRUE(
      cardsim::EncodePetTrap(Address("127.0.0.11"), sentravo::kHeartbeatSpecific, 4321, record, &datagram, &why))
      << why;
  snmpber::TrapMessage message;
  // The datagram is read back by the project's own trap decoder, so encoder and decoder must agree
  // on every field.
  snmpber::BerStatus status = snmpber::DecodeTrapMessage(datagram, &message);
  ASSERT_TRUE(status.ok()) << status.Text();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(message.community.stream), message.community.length), "public");
  EXPECT_EQ(snmp::OidToText(message.enterprise), sentravo::kPetEnterpriseText);
  ASSERT_EQ(message.agent_address.length, 4u);
  EXPECT_EQ(std::memcmp(message.agent_address.stream, "\x7f\x00\x00\x0b", 4), 0);
  // Generic trap 6 is the SNMPv1 enterprise-specific kind, whose meaning lies in the specific
  // number.
  EXPECT_EQ(message.generic, 6);
  EXPECT_EQ(message.specific, sentravo::kHeartbeatSpecific);
  EXPECT_EQ(message.time_stamp, 4321u);
  // The record is the one and only binding, an octet string under the PET record variable.
  ASSERT_EQ(message.variables.len, 1u);
  const SnmpVarBind& bind = message.variables.list[0];
  EXPECT_EQ(snmp::OidToText(bind.name), sentravo::kPetRecordVariableText);
  ASSERT_EQ(bind.value.asnType, ASN_OCTETSTRING);
  EXPECT_EQ(std::vector<BYTE>(bind.value.asnValue.string.stream,
                              bind.value.asnValue.string.stream + bind.value.asnValue.string.length),
            record);
}

TEST(PetMessageTest, DatagramsLeaveFromTheCardsAddress) {
  int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr = Address("127.0.0.1");
  // Bound with port 0, so the kernel picks a free port, which getsockname then reads back into at.
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t size = sizeof at;
  ASSERT_EQ(::getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &size), 0);

  std::string why;
  // Every 127.x.y.z address belongs to Linux loopback, so the card's address is one this host can
  // send from.
  ASSERT_TRUE(cardsim::SendFrom(Address("127.0.0.23"), Address("127.0.0.1"), ntohs(at.sin_port), {1, 2, 3}, &why))
      << why;
  pollfd entry{receiver, POLLIN, 0};
  // Waits up to five seconds for the datagram, so a lost send fails here and not in recvfrom.
  ASSERT_EQ(::poll(&entry, 1, 5000), 1);
  BYTE buffer[16];
  sockaddr_in from{};
  size = sizeof from;
  ssize_t n = ::recvfrom(receiver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
  EXPECT_EQ(n, 3);
  // The receiver sees the card's address as the source, not the receiver's own 127.0.0.1.
  EXPECT_EQ(from.sin_addr.s_addr, Address("127.0.0.23").s_addr);
  ::close(receiver);

  // An address this host does not have cannot be sent from.
  EXPECT_FALSE(cardsim::SendFrom(Address("192.0.2.1"), Address("127.0.0.1"), ntohs(at.sin_port), {1}, &why));
  // The failure's text names the address that could not be used.
  EXPECT_NE(why.find("192.0.2.1"), std::string::npos);
}

}  // namespace
