#include "emitters/wiresend/trap_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/pet/pet_constants.h"

namespace {

using sentravo::TrapInfo;
using sentravo::wiresend::EncodeFormattedTrap;
using sentravo::wiresend::kMessageBufferSize;

using Bytes = std::vector<BYTE>;

constexpr BYTE V = sentravo::kVendorNumber;

TrapInfo Record(const char* event, const char* source, const char* agent = "192.168.1.20") {
  TrapInfo info;
  std::memset(&info, 0, sizeof info);
  info.generic = 6;
  info.specific = 13;
  info.time_stamp = 16909060;
  sentravo::CopyTextField(info.agent_address, agent);
  sentravo::CopyTextField(info.category, "Threshold");
  sentravo::CopyTextField(info.source, source);
  sentravo::CopyTextField(info.event, event);
  sentravo::CopyTextField(info.extra, "not sent");
  return info;
}

Bytes Encode(const TrapInfo& info, std::string_view community = "public") {
  BYTE out[kMessageBufferSize];
  std::size_t n = EncodeFormattedTrap(info, community, out);
  return Bytes(out, out + n);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Index just past the community of a message with one-byte message length and
// community "public": 30 len 02 01 00 04 06 p u b l i c.
std::size_t PduStart(const Bytes& m) {
  std::size_t message_length_bytes = (m[1] & 0x80) ? 1 + (m[1] & 0x7F) : 1;
  return 1 + message_length_bytes + 3 + 2 + 6;
}

// Where the Trap-PDU's length begins, and the position of the variable list.
struct PduLayout {
  std::size_t length_at;
  std::size_t content_at;
};
PduLayout Pdu(const Bytes& m) {
  std::size_t at = PduStart(m);
  EXPECT_EQ(m[at], 0xA4);
  std::size_t length_bytes = (m[at + 1] & 0x80) ? 1 + (m[at + 1] & 0x7F) : 1;
  return {at + 1, at + 1 + length_bytes};
}

// The whole message, written out by hand.
TEST(FormattedTrap, WholeMessageByteForByte) {
  TrapInfo info = Record("Lower Critical - going low", "Temperature");
  Bytes golden = Cat({
      {0x30, 0x65},                                               // message, 101 bytes
      {0x02, 0x01, 0x00},                                         // version 1
      {0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c'},                 // community
      {0xA4, 0x58},                                               // Trap-PDU, 88 bytes
      {0x06, 0x08, 0x2B, 0x06, 0x01, 0x04, 0x01, V, 0x20, 0x02},  // enterprise
      {0x40, 0x04, 0xC0, 0xA8, 0x01, 0x14},                       // agent 192.168.1.20
      {0x02, 0x01, 0x06},                                         // generic 6
      {0x02, 0x01, 0x0D},                                         // specific 13
      {0x43, 0x04, 0x01, 0x02, 0x03, 0x04},                       // time stamp 16909060
      {0x30, 0x3A},                                               // variable list, 58 bytes
      {0x30, 0x38},                                               // variable, 56 bytes
      {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, V, 0x20, 0x02, 0x01, 0x00},
      {0x04, 0x2A},  // value, 42 bytes
      Text("Lower Critical - going low ( Temperature )"),
  });
  EXPECT_EQ(Encode(info), golden);
}

// A 26-character event and a 52-character source: an 83-byte value; variable
// and list keep one-byte lengths, the PDU (129) and the message take long ones.
TEST(FormattedTrap, EightyThreeByteValue) {
  std::string source = "Temperature sensor of the IPMI board reported by NIC";
  ASSERT_EQ(source.size(), 52u);
  TrapInfo info = Record("Lower Critical - going low", source.c_str());
  Bytes m = Encode(info);
  ASSERT_EQ(m.size(), 146u);
  EXPECT_EQ(Bytes(m.begin(), m.begin() + 3), (Bytes{0x30, 0x81, 0x8F}));  // 143 content bytes
  PduLayout pdu = Pdu(m);
  EXPECT_EQ(Bytes(m.begin() + pdu.length_at, m.begin() + pdu.content_at), (Bytes{0x81, 0x81}));
  std::size_t list = pdu.content_at + 28;
  EXPECT_EQ(Bytes(m.begin() + list, m.begin() + list + 4), (Bytes{0x30, 0x63, 0x30, 0x61}));  // 99 and 97
  std::size_t value = list + 4 + 12;
  EXPECT_EQ(Bytes(m.begin() + value, m.begin() + value + 2), (Bytes{0x04, 0x53}));  // 83
  EXPECT_EQ(std::string(m.begin() + value + 2, m.end()), "Lower Critical - going low ( " + source + " )");
}

TEST(FormattedTrap, EmptyTextsGiveFiveByteValue) {
  Bytes m = Encode(Record("", ""));
  Bytes tail = {0x04, 0x05, ' ', '(', ' ', ' ', ')'};
  ASSERT_GE(m.size(), tail.size());
  EXPECT_EQ(Bytes(m.end() - 7, m.end()), tail);
}

TEST(FormattedTrap, FieldsOfThePdu) {
  struct Case {
    const char* agent;
    std::uint32_t time_stamp;
    std::int32_t generic;
    std::int32_t specific;
    Bytes fields;  // agent address to time stamp
  } cases[] = {
      {"192.168.1.20",
       16909060,
       6,
       24,
       {0x40, 0x04, 0xC0, 0xA8, 0x01, 0x14, 0x02, 0x01, 0x06, 0x02, 0x01, 0x18, 0x43, 0x04, 0x01, 0x02, 0x03, 0x04}},
      {"10.1.2.3",
       0,
       6,
       13,
       {0x40, 0x04, 0x0A, 0x01, 0x02, 0x03, 0x02, 0x01, 0x06, 0x02, 0x01, 0x0D, 0x43, 0x04, 0x00, 0x00, 0x00, 0x00}},
      // Only the low bytes of generic and specific go out; the time stamp
      // always takes four bytes.
      {"127.0.0.1",
       0xFFFFFFFF,
       0x106,
       0x7F0E,
       {0x40, 0x04, 0x7F, 0x00, 0x00, 0x01, 0x02, 0x01, 0x06, 0x02, 0x01, 0x0E, 0x43, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
      // The short and octal or hexadecimal forms are addresses too.
      {"10.1.2",
       1,
       6,
       13,
       {0x40, 0x04, 0x0A, 0x01, 0x00, 0x02, 0x02, 0x01, 0x06, 0x02, 0x01, 0x0D, 0x43, 0x04, 0x00, 0x00, 0x00, 0x01}},
      {"0x7f.010.1",
       1,
       6,
       13,
       {0x40, 0x04, 0x7F, 0x08, 0x00, 0x01, 0x02, 0x01, 0x06, 0x02, 0x01, 0x0D, 0x43, 0x04, 0x00, 0x00, 0x00, 0x01}},
      // A text that is no address converts to 255.255.255.255.
      {"node-7",
       1,
       6,
       13,
       {0x40, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x06, 0x02, 0x01, 0x0D, 0x43, 0x04, 0x00, 0x00, 0x00, 0x01}},
      {"",
       1,
       6,
       13,
       {0x40, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x06, 0x02, 0x01, 0x0D, 0x43, 0x04, 0x00, 0x00, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    TrapInfo info = Record("event", "source", c.agent);
    info.time_stamp = c.time_stamp;
    info.generic = c.generic;
    info.specific = c.specific;
    Bytes m = Encode(info);
    std::size_t at = Pdu(m).content_at + 10;  // after the enterprise
    EXPECT_EQ(Bytes(m.begin() + at, m.begin() + at + 18), c.fields) << c.agent;
  }
}

// The value length that makes the PDU 255 content bytes long is 206: 28 bytes
// of fields, 3 + 3 of list and variable headers, 12 of name, 3 of value header.
TEST(FormattedTrap, PduLengthForms) {
  struct Case {
    std::size_t value_length;
    std::size_t pdu_content;
    Bytes pdu_length;
  } cases[] = {
      {83, 129, {0x81, 0x81}},
      {206, 255, {0x81, 0xFF}},
      {207, 256, {0x82, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    std::string event((c.value_length - 5) / 2, 'e');
    std::string source(c.value_length - 5 - event.size(), 's');
    Bytes m = Encode(Record(event.c_str(), source.c_str()));
    PduLayout pdu = Pdu(m);
    EXPECT_EQ(Bytes(m.begin() + pdu.length_at, m.begin() + pdu.content_at), c.pdu_length) << c.value_length;
    EXPECT_EQ(m.size() - pdu.content_at, c.pdu_content) << c.value_length;
  }
}

// Texts are read up to their NUL and never past their field, even when a
// record holds no NUL there.
TEST(FormattedTrap, LongestTexts) {
  TrapInfo info = Record("", "");
  std::memset(info.event, 'E', sizeof info.event);
  std::memset(info.source, 'S', sizeof info.source);
  Bytes m = Encode(info);
  std::string value = std::string(128, 'E') + " ( " + std::string(128, 'S') + " )";
  ASSERT_EQ(value.size(), 261u);
  Bytes tail = Cat({{0x04, 0x82, 0x01, 0x05}, Text(value)});
  ASSERT_GE(m.size(), tail.size());
  EXPECT_EQ(Bytes(m.end() - static_cast<long>(tail.size()), m.end()), tail);
  EXPECT_EQ(sentravo::wiresend::FormattedTrapValue(info), value);
}

TEST(FormattedTrap, Community) {
  TrapInfo info = Record("Lower Critical - going low", "Temperature");
  Bytes plain = Encode(info);
  struct Case {
    std::size_t length;
    Bytes header;  // 04 and the length
  } cases[] = {{0, {0x04, 0x00}}, {127, {0x04, 0x7F}}, {128, {0x04, 0x81, 0x80}}, {255, {0x04, 0x81, 0xFF}}};
  for (const auto& c : cases) {
    std::string community(c.length, 'c');
    Bytes m = Encode(info, community);
    ASSERT_FALSE(m.empty()) << c.length;
    std::size_t at = 1 + ((m[1] & 0x80) ? 1 + (m[1] & 0x7F) : 1) + 3;
    EXPECT_EQ(Bytes(m.begin() + at, m.begin() + at + c.header.size()), c.header) << c.length;
    EXPECT_EQ(std::string(m.begin() + at + c.header.size(), m.begin() + at + c.header.size() + c.length), community);
    // Everything from the PDU on is the same as with "public".
    EXPECT_EQ(Bytes(m.end() - 90, m.end()), Bytes(plain.end() - 90, plain.end())) << c.length;
  }

  BYTE out[kMessageBufferSize];
  EXPECT_EQ(EncodeFormattedTrap(info, std::string(256, 'c'), out), 0u);
}

}  // namespace
