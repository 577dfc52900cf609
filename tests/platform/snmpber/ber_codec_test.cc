// The SNMPv1 trap codec: a message as net-snmp's snmptrap sends it, every
// value type both ways, and each kind of malformed input with its reason.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/pet/pet_constants.h"
#include "platform/snmpber/ber.h"
#include "tests/support/trap_builder.h"

namespace {

using sentravo::testing::Bytes;
using sentravo::testing::FromHex;
using sentravo::testing::TrapBuilder;
using snmpber::BerError;
using snmpber::BerStatus;
using snmpber::TrapMessage;
using namespace std::string_literals;

// Captured from `snmptrap -v 1 -c public ... 1.3.6.1.4.1.3183.1.1 10.1.2.3 6
// 2453248 12345` with the variables i -5, s hello, x DEADBEEF, o 1.3.6.1.4.1,
// a 192.168.1.2, c 4294967295, u 7, t 99, n.
const char* kNetSnmpTrap =
    "3081b302010004067075626c6963a481a506092b06010401986f010140040a010203020106"
    "0203256f0043023039308185300f060a2b06010401986f0101010201fb301106082b060102"
    "01010500040568656c6c6f300d06052b060109090404deadbeef300e06052b0601090a0605"
    "2b06010401300d06052b0601090b4004c0a80102300e06052b0601090c410500ffffffff30"
    "0a06052b0601090d420107300a06052b0601090e430163300906052b0601090f0500";

// Decodes from a heap copy of exactly the datagram's size, so that a read
// past its end is caught by the address sanitizer.
BerStatus DecodeExact(const Bytes& bytes, TrapMessage* message) {
  // An empty datagram still gets a one-byte block so copy.get() points somewhere, but the span
  // passed on keeps size zero, so the decoder sees no bytes.
  std::unique_ptr<BYTE[]> copy(new BYTE[bytes.size() + (bytes.empty() ? 1 : 0)]);
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return snmpber::DecodeTrapMessage(std::span<const BYTE>(copy.get(), bytes.size()), message);
}

// Turn decoded fields into strings for EXPECT_EQ; Octets uses the length, so embedded zero bytes
// survive.
std::string Oid(const AsnObjectIdentifier& oid) { return snmp::OidToText(oid); }
std::string Octets(const AsnOctetString& s) { return std::string(reinterpret_cast<const char*>(s.stream), s.length); }

TEST(BerCodecTest, DecodesTheTrapNetSnmpSends) {
  TrapMessage m;
  BerStatus status = DecodeExact(FromHex(kNetSnmpTrap), &m);
  ASSERT_TRUE(status.ok()) << status.Text();
  EXPECT_EQ(Octets(m.community), "public");
  EXPECT_EQ(Oid(m.enterprise), "1.3.6.1.4.1.3183.1.1");
  ASSERT_EQ(m.agent_address.length, 4u);
  EXPECT_EQ(Bytes(m.agent_address.stream, m.agent_address.stream + 4), (Bytes{10, 1, 2, 3}));
  EXPECT_EQ(m.generic, 6);
  // 0x256F00 is 2453248, the specific trap number given to snmptrap in the capture above.
  EXPECT_EQ(m.specific, 0x256F00);
  EXPECT_EQ(m.time_stamp, 12345u);
  ASSERT_EQ(m.variables.len, 9u);
  const SnmpVarBind* v = m.variables.list;
  // Only the first binding's name is checked; the values follow the order of the variables given
  // to snmptrap.
  EXPECT_EQ(Oid(v[0].name), "1.3.6.1.4.1.3183.1.1.1");
  EXPECT_EQ(v[0].value.asnType, ASN_INTEGER);
  EXPECT_EQ(v[0].value.asnValue.number, -5);
  EXPECT_EQ(v[1].value.asnType, ASN_OCTETSTRING);
  EXPECT_EQ(Octets(v[1].value.asnValue.string), "hello");
  // The x DEADBEEF variable is compared by its bytes only; its type is not checked here.
  EXPECT_EQ(Octets(v[2].value.asnValue.string), "\xDE\xAD\xBE\xEF");
  EXPECT_EQ(v[3].value.asnType, ASN_OBJECTIDENTIFIER);
  EXPECT_EQ(Oid(v[3].value.asnValue.object), "1.3.6.1.4.1");
  EXPECT_EQ(v[4].value.asnType, ASN_IPADDRESS);
  EXPECT_EQ(Octets(v[4].value.asnValue.address), "\xC0\xA8\x01\x02");
  EXPECT_EQ(v[5].value.asnType, ASN_COUNTER32);
  // 4294967295 is the largest Counter32, so it must decode as unsigned and not turn negative.
  EXPECT_EQ(v[5].value.asnValue.counter, 4294967295u);
  EXPECT_EQ(v[6].value.asnType, ASN_GAUGE32);
  EXPECT_EQ(v[6].value.asnValue.gauge, 7u);
  EXPECT_EQ(v[7].value.asnType, ASN_TIMETICKS);
  EXPECT_EQ(v[7].value.asnValue.ticks, 99u);
  EXPECT_EQ(v[8].value.asnType, ASN_NULL);
}

TEST(BerCodecTest, EncodesByteForByteWhatNetSnmpSends) {
  TrapMessage m;
  ASSERT_TRUE(DecodeExact(FromHex(kNetSnmpTrap), &m).ok());
  std::vector<BYTE> out;
  BerStatus status = snmpber::EncodeTrapMessage(m, &out);
  ASSERT_TRUE(status.ok()) << status.Text();
  // Encoding what was decoded must give back the captured datagram exactly, so the encoder must
  // pick the same length and integer forms as the capture.
  EXPECT_EQ(out, FromHex(kNetSnmpTrap));
}

// Builds a message with one variable of every SNMPv1 type at the edges of
// its range, and long enough to need two-byte lengths.
TrapMessage EveryTypeMessage() {
  TrapMessage m;
  // static because the community is borrowed (dynamic FALSE) and must outlive the returned
  // message; the length 7 leaves out the terminating zero.
  static BYTE community[] = "private";
  m.community = {community, 7, FALSE};
  // The enterprise covers the first arcs 2.999, a full 32-bit sub-identifier, and values either
  // side of the 7-bit and 14-bit steps of base-128 sub-identifier encoding.
  EXPECT_TRUE(snmp::OidFromText("2.999.4294967295.0.127.128.16383.16384", &m.enterprise));
  // Unlike the community, the agent address is owned and comes from SnmpUtilMemAlloc.
  m.agent_address = {static_cast<BYTE*>(SnmpUtilMemAlloc(4)), 4, TRUE};
  std::memcpy(m.agent_address.stream, "\xFF\x00\x7F\x80", 4);
  m.generic = SNMP_GENERICTRAP_LINKDOWN;
  // INT_MIN and 0x80000000 push the fixed fields to their signed and unsigned extremes.
  m.specific = INT_MIN;
  m.time_stamp = 0x80000000u;
  struct Value {
    BYTE type;
    long long number;
    std::string bytes;
  };
  // Integers sit at both limits and at 128, which needs a leading zero byte to stay positive. The
  // 300-byte string pushes the message past 255 bytes, so its length needs two bytes.
  const std::vector<Value> values = {
      {ASN_INTEGER, INT_MIN, ""},
      {ASN_INTEGER, INT_MAX, ""},
      {ASN_INTEGER, 0, ""},
      {ASN_INTEGER, -1, ""},
      {ASN_INTEGER, 128, ""},
      {ASN_COUNTER32, 0xFFFFFFFFLL, ""},
      {ASN_GAUGE32, 0, ""},
      {ASN_TIMETICKS, 0x7FFFFFFF, ""},
      {ASN_OCTETSTRING, 0, ""},
      {ASN_OCTETSTRING, 0, std::string(300, 'x')},
      {ASN_OCTETSTRING, 0, "\0\1\2"s},
      {ASN_OPAQUE, 0, "\x9f\x78\x04\x42\xf6\x00\x00"s},
      {ASN_IPADDRESS, 0, "\x7f\0\0\1"s},
      {ASN_NULL, 0, ""},
      {ASN_OBJECTIDENTIFIER, 0, "0.0"},
      {ASN_OBJECTIDENTIFIER, 0, "1.39.4294967295"},
  };
  m.variables.len = static_cast<UINT>(values.size());
  // The array comes zero-filled from SnmpUtilMemAlloc, so the ASN_NULL entry needs no value
  // written.
  m.variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(m.variables.len * sizeof(SnmpVarBind)));
  for (UINT i = 0; i < m.variables.len; ++i) {
    SnmpVarBind& vb = m.variables.list[i];
    // Each name is the enterprise text with the suffix .1, .2 and so on, one per value.
    EXPECT_TRUE(snmp::OidFromText(sentravo::kPetEnterpriseText + ("." + std::to_string(i + 1)), &vb.name));
    const Value& value = values[i];
    vb.value.asnType = value.type;
    if (value.type == ASN_INTEGER) {
      vb.value.asnValue.number = static_cast<AsnInteger32>(value.number);
    } else if (value.type == ASN_OBJECTIDENTIFIER) {
      // For object identifier values, the bytes field holds dotted text, not encoded bytes.
      EXPECT_TRUE(snmp::OidFromText(value.bytes, &vb.value.asnValue.object));
    } else if (value.type == ASN_OCTETSTRING || value.type == ASN_OPAQUE || value.type == ASN_IPADDRESS) {
      // view borrows the test string; SnmpUtilOctetsCpy gives the binding its own dynamic copy.
      AsnOctetString view{reinterpret_cast<BYTE*>(const_cast<char*>(value.bytes.data())),
                          static_cast<UINT>(value.bytes.size()), FALSE};
      EXPECT_TRUE(SnmpUtilOctetsCpy(&vb.value.asnValue.string, &view));
    } else if (value.type != ASN_NULL) {
      // Counter32, Gauge32 and TimeTicks values are written through the union's unsigned32 member.
      vb.value.asnValue.unsigned32 = static_cast<AsnUnsigned32>(value.number);
    }
  }
  return m;
}

TEST(BerCodecTest, EveryTypeSurvivesEncodeAndDecode) {
  TrapMessage original = EveryTypeMessage();
  std::vector<BYTE> out;
  BerStatus status = snmpber::EncodeTrapMessage(original, &out);
  ASSERT_TRUE(status.ok()) << status.Text();
  // out[0] is the sequence tag, and 0x82 at out[1] says that two length bytes follow.
  EXPECT_EQ(out[1], 0x82) << "a message over 255 bytes takes a two-byte length";
  TrapMessage decoded;
  status = DecodeExact(out, &decoded);
  ASSERT_TRUE(status.ok()) << status.Text();
  // SameTrap compares the decoded message field by field with the one built above.
  EXPECT_TRUE(snmpber::SameTrap(original, decoded));
  EXPECT_EQ(Oid(decoded.enterprise), "2.999.4294967295.0.127.128.16383.16384");
  EXPECT_EQ(decoded.specific, INT_MIN);
  EXPECT_EQ(decoded.time_stamp, 0x80000000u);
  EXPECT_TRUE(decoded.community.dynamic) << "decoded messages own their strings";
  // Entry 8 is the empty octet string, which must come back with length zero.
  EXPECT_EQ(decoded.variables.list[8].value.asnValue.string.length, 0u);

  // A copy is deep and equal; a moved-from message is empty.
  TrapMessage copy;
  // CopyTo reports success as a bool, unlike the codec calls, which return a BerStatus.
  ASSERT_TRUE(decoded.CopyTo(&copy));
  EXPECT_TRUE(snmpber::SameTrap(copy, decoded));
  EXPECT_NE(copy.variables.list, decoded.variables.list);
  // copy is read after the move on purpose, to check the moved-from state.
  TrapMessage moved(std::move(copy));
  EXPECT_EQ(copy.variables.len, 0u);
  EXPECT_EQ(copy.enterprise.ids, nullptr);
  EXPECT_TRUE(snmpber::SameTrap(moved, decoded));
}

TEST(BerCodecTest, IntegersWithRedundantLeadingBytesAndLongFormLengthsAreAccepted) {
  TrapBuilder b;
  b.specific = FromHex("020400000005");         // 5, padded
  b.time = FromHex("4306000000000010");         // 16, padded
  b.community = FromHex("0481067075626c6963");  // length 6 in long form
  TrapMessage m;
  // Every other field of the builder keeps its valid default, so only these three elements differ
  // from a plain message.
  BerStatus status = DecodeExact(b.Build(), &m);
  ASSERT_TRUE(status.ok()) << status.Text();
  EXPECT_EQ(m.specific, 5);
  EXPECT_EQ(m.time_stamp, 16u);
  EXPECT_EQ(Octets(m.community), "public");
}

// One datagram the decoder must refuse, the error kind it must report and a substring that its
// detail must contain.
struct MalformedCase {
  const char* name;
  Bytes datagram;
  BerError error;
  const char* reason;  // a piece of the detail
};

std::vector<MalformedCase> MalformedCases() {
  std::vector<MalformedCase> cases;
  // A valid message with one change.
  auto add = [&cases](const char* name, void (*change)(TrapBuilder*), BerError error, const char* reason) {
    // Each case starts from a fresh builder, so no change carries over to the next case.
    TrapBuilder b;
    change(&b);
    cases.push_back({name, b.Build(), error, reason});
  };
  // raw takes a whole datagram as hex, for cases that break the outer message itself.
  auto raw = [&cases](const char* name, const char* hex, BerError error, const char* reason) {
    cases.push_back({name, FromHex(hex), error, reason});
  };

  // The raw cases go from no bytes at all, through broken length forms, to a wrong outer tag.
  raw("empty datagram", "", BerError::kTruncated, "message missing");
  raw("only a tag", "30", BerError::kTruncated, "length of message");
  raw("long length cut short", "3082 01", BerError::kTruncated, "length of message cut short");
  raw("length beyond the datagram", "3005 020100", BerError::kLengthBeyondData, "message has length 5");
  raw("indefinite length", "3080 020100 0000", BerError::kIndefiniteLength, "message");
  raw("five length octets", "3085 0000000003 020100", BerError::kOversizedLength, "5 length octets");
  raw("reserved length octet", "30ff 020100", BerError::kOversizedLength, "message");
  raw("not a sequence", "0403 616263", BerError::kWrongTag, "message: expected tag 0x30, found 0x04");
  add(
      "byte after the message", [](TrapBuilder* c) { c->datagram_extra = FromHex("00"); }, BerError::kTrailingBytes,
      "after the message");
  add(
      "element after the PDU", [](TrapBuilder* c) { c->message_extra = FromHex("0500"); }, BerError::kTrailingBytes,
      "after the Trap-PDU");
  add(
      "element after the bindings", [](TrapBuilder* c) { c->pdu_extra = FromHex("0500"); }, BerError::kTrailingBytes,
      "after the variable bindings");
  // Reasons count bindings from 1, so the only binding here is variable binding 1.
  add(
      "element after a value",
      [](TrapBuilder* c) { c->varbinds = TrapBuilder::List({FromHex("06032b0601 0500 0500")}); },
      BerError::kTrailingBytes, "after variable binding 1");
  add(
      "SNMPv2c", [](TrapBuilder* c) { c->version = FromHex("020101"); }, BerError::kBadVersion, "version 1 (SNMPv2c)");
  add(
      "SNMPv3", [](TrapBuilder* c) { c->version = FromHex("020103"); }, BerError::kBadVersion, "version 3 (SNMPv3)");
  add(
      "version not an integer", [](TrapBuilder* c) { c->version = FromHex("0400"); }, BerError::kWrongTag, "version");
  // A PDU of another context tag is refused as not a trap, and the reason names its PDU type.
  add(
      "GetRequest", [](TrapBuilder* c) { c->pdu_tag = 0xA0; }, BerError::kNotTrapPdu, "GetRequest-PDU");
  add(
      "GetResponse", [](TrapBuilder* c) { c->pdu_tag = 0xA2; }, BerError::kNotTrapPdu, "GetResponse-PDU");
  add(
      "SNMPv2 trap", [](TrapBuilder* c) { c->pdu_tag = 0xA7; }, BerError::kNotTrapPdu, "SNMPv2-Trap-PDU");
  // 0x30 is a universal sequence tag rather than a context tag, so it counts as a wrong tag, not
  // as another PDU type.
  add(
      "PDU of a universal tag", [](TrapBuilder* c) { c->pdu_tag = 0x30; }, BerError::kWrongTag, "Trap-PDU");
  add(
      "community of the wrong type", [](TrapBuilder* c) { c->community = FromHex("0603 2b0601"); }, BerError::kWrongTag,
      "community");
  add(
      "empty enterprise", [](TrapBuilder* c) { c->enterprise = FromHex("0600"); }, BerError::kBadOid,
      "enterprise has no contents");
  add(
      "unterminated sub-identifier", [](TrapBuilder* c) { c->enterprise = FromHex("0602 2b86"); }, BerError::kBadOid,
      "cut short");
  add(
      "padded sub-identifier", [](TrapBuilder* c) { c->enterprise = FromHex("0603 2b8001"); }, BerError::kBadOid,
      "leading 0x80");
  add(
      "sub-identifier of 2^32", [](TrapBuilder* c) { c->enterprise = FromHex("0606 2b9080808000"); }, BerError::kBadOid,
      "beyond 4294967295");
  add(
      "129 sub-identifiers",
      [](TrapBuilder* c) {
        // Length 128 in long form covers the first byte and 127 bytes of 0x01, one byte per
        // sub-identifier.
        c->enterprise = {0x06, 0x81, 128, 0x2b};
        c->enterprise.insert(c->enterprise.end(), 127, 0x01);  // 1.3 and 127 more
      },
      BerError::kOidTooLong, "more than 128");
  add(
      "agent address as octet string", [](TrapBuilder* c) { c->agent = FromHex("0404 0a010203"); }, BerError::kWrongTag,
      "agent address");
  add(
      "three-byte agent address", [](TrapBuilder* c) { c->agent = FromHex("4003 0a0102"); }, BerError::kBadAddress,
      "3 bytes");
  add(
      "generic trap 7", [](TrapBuilder* c) { c->generic = FromHex("020107"); }, BerError::kBadGenericTrap,
      "generic trap 7");
  add(
      "generic trap -1", [](TrapBuilder* c) { c->generic = FromHex("0201ff"); }, BerError::kBadGenericTrap,
      "generic trap -1");
  add(
      "empty integer", [](TrapBuilder* c) { c->specific = FromHex("0200"); }, BerError::kBadInteger,
      "specific trap has no contents");
  // The reason prints the out-of-range value in full, 4294967296.
  add(
      "integer above 2^31-1", [](TrapBuilder* c) { c->specific = FromHex("02050100000000"); }, BerError::kBadInteger,
      "specific trap 4294967296");
  add(
      "negative time stamp", [](TrapBuilder* c) { c->time = FromHex("4301ff"); }, BerError::kBadInteger,
      "time stamp -1");
  add(
      "time stamp as integer", [](TrapBuilder* c) { c->time = FromHex("0201 05"); }, BerError::kWrongTag, "time stamp");
  add(
      "bindings as a set", [](TrapBuilder* c) { c->varbinds = FromHex("3102 0500"); }, BerError::kWrongTag,
      "variable bindings");
  add(
      "binding that is no sequence", [](TrapBuilder* c) { c->varbinds = TrapBuilder::List({FromHex("0500")}); },
      BerError::kWrongTag, "variable binding 1");
  add(
      "name of the wrong type", [](TrapBuilder* c) { c->varbinds = TrapBuilder::List({FromHex("0403616263 0500")}); },
      BerError::kWrongTag, "name of variable binding 1");
  add(
      "binding without a value", [](TrapBuilder* c) { c->varbinds = TrapBuilder::List({FromHex("06032b0601")}); },
      BerError::kTruncated, "value of variable binding 1 missing");
  // The first binding is valid, so the failure is reported against binding 2 and names the tag
  // that was found.
  add(
      "Counter64 value",
      [](TrapBuilder* c) {
        c->varbinds = TrapBuilder::List({FromHex("06032b0601 020105"), FromHex("06032b0601 4609 010000000000000000")});
      },
      BerError::kWrongTag, "value of variable binding 2: tag 0x46");
  add(
      "noSuchObject exception", [](TrapBuilder* c) { c->varbinds = TrapBuilder::List({FromHex("06032b0601 8000")}); },
      BerError::kWrongTag, "tag 0x80");
  add(
      "constructed octet string",
      [](TrapBuilder* c) { c->varbinds = TrapBuilder::List({FromHex("06032b0601 2404 04026869")}); },
      BerError::kWrongTag, "tag 0x24");
  add(
      "NULL with contents", [](TrapBuilder* c) { c->varbinds = TrapBuilder::List({FromHex("06032b0601 0501 00")}); },
      BerError::kBadNull, "1 content bytes");
  add(
      "five-byte IpAddress",
      [](TrapBuilder* c) { c->varbinds = TrapBuilder::List({FromHex("06032b0601 4005 0102030405")}); },
      BerError::kBadAddress, "5 bytes");
  add(
      "Counter above 2^32-1",
      [](TrapBuilder* c) {
        c->varbinds = TrapBuilder::List({FromHex("06032b0601 410500ffffffff"), FromHex("06032b0601 4106010000000000")});
      },
      BerError::kBadInteger, "value of variable binding 2");
  add(
      "value longer than its binding",
      [](TrapBuilder* c) { c->varbinds = TrapBuilder::List({FromHex("06032b0601 0406 616263")}); },
      BerError::kLengthBeyondData, "value of variable binding 1 has length 6");
  return cases;
}

TEST(BerCodecTest, MalformedInputIsRejectedWithItsReason) {
  for (const MalformedCase& c : MalformedCases()) {
    SCOPED_TRACE(c.name);
    TrapMessage m;
    BerStatus status = DecodeExact(c.datagram, &m);
    EXPECT_EQ(status.error, c.error) << status.Text();
    // Only a piece of the detail has to match, so the text around it is free to differ.
    EXPECT_NE(status.detail.find(c.reason), std::string::npos) << status.Text();
    // The offset must stay within the datagram, reaching its size at most when the failure is at
    // the end.
    EXPECT_LE(status.offset, c.datagram.size());
    // Nothing of a refused message is left behind.
    EXPECT_EQ(m.community.stream, nullptr);
    EXPECT_EQ(m.enterprise.ids, nullptr);
    EXPECT_EQ(m.variables.list, nullptr);
  }
}

// The trap service only checks; what it finds must be what a decode finds.
TEST(BerCodecTest, ACheckFindsWhatADecodeFinds) {
  // The check-only path is compared with the decoder on the valid message, on every malformed
  // case, and on cuts of the valid message taken every 7 bytes.
  std::vector<std::pair<std::string, Bytes>> datagrams = {{"valid", FromHex(kNetSnmpTrap)}};
  for (const MalformedCase& c : MalformedCases()) datagrams.emplace_back(c.name, c.datagram);
  Bytes whole = FromHex(kNetSnmpTrap);
  // size starts at 0, so the empty datagram is one of the cuts; the whole message is already in
  // the list as "valid".
  for (std::size_t size = 0; size < whole.size(); size += 7) {
    std::string name = "cut at ";
    name += std::to_string(size);
    datagrams.emplace_back(name, Bytes(whole.begin(), whole.begin() + size));
  }
  for (const auto& [name, bytes] : datagrams) {
    SCOPED_TRACE(name);
    TrapMessage m;
    BerStatus decoded = DecodeExact(bytes, &m);
    // CheckTrapMessage gets its own buffer, so the two calls read separate copies of the same
    // bytes.
    std::unique_ptr<BYTE[]> copy(new BYTE[bytes.size() + 1]);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    BerStatus checked = snmpber::CheckTrapMessage(std::span<const BYTE>(copy.get(), bytes.size()));
    // Error kind, offset and full text must all agree, which only holds if the checker stops at
    // the same element and the same byte as the decoder.
    EXPECT_EQ(checked.error, decoded.error);
    EXPECT_EQ(checked.offset, decoded.offset);
    EXPECT_EQ(checked.Text(), decoded.Text());
  }
}

TEST(BerCodecTest, EveryTruncationOfAValidMessageIsRejected) {
  Bytes whole = FromHex(kNetSnmpTrap);
  // Every prefix shorter than the message must fail, whatever element the cut lands in.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    TrapMessage m;
    BerStatus status = DecodeExact(Bytes(whole.begin(), whole.begin() + size), &m);
    EXPECT_FALSE(status.ok()) << size;
  }
  // The same bytes with the outer length fixed up to the cut: every inner
  // element now overruns its container or ends early.
  for (std::size_t size = 4; size < whole.size(); ++size) {
    // Bytes 1 and 2 become a one-byte long-form length of size - 3, which counts what follows the
    // tag and the two length bytes; for size 4 that is 1.
    Bytes cut(whole.begin(), whole.begin() + size);
    cut[1] = 0x81;
    cut[2] = static_cast<BYTE>(size - 3);
    TrapMessage m;
    EXPECT_FALSE(DecodeExact(cut, &m).ok()) << size;
  }
}

TEST(BerCodecTest, TheOffsetPointsAtTheElementThatFailed) {
  TrapBuilder b;
  b.agent = FromHex("4003 0a0102");
  Bytes datagram = b.Build();
  TrapMessage m;
  BerStatus status = DecodeExact(datagram, &m);
  ASSERT_EQ(status.error, BerError::kBadAddress);
  // The offset points at the failing element's tag, so the two bytes there are the tag and length
  // set on b.agent.
  EXPECT_EQ(datagram[status.offset], 0x40);
  EXPECT_EQ(datagram[status.offset + 1], 0x03);
  // Text() reports the offset in decimal, the same value as status.offset.
  EXPECT_NE(status.Text().find("bad IpAddress at offset " + std::to_string(status.offset)), std::string::npos);
}

TEST(BerCodecTest, EncoderRefusesWhatSnmpV1CannotCarry) {
  struct Case {
    const char* name;
    void (*change)(TrapMessage*);
    BerError error;
  };
  // Each case changes one field of the every-type message into something the encoder must refuse,
  // and names the error it must give.
  const Case cases[] = {
      {"agent address of 3 bytes", [](TrapMessage* m) { m->agent_address.length = 3; }, BerError::kBadAddress},
      {"empty enterprise", [](TrapMessage* m) { SnmpUtilOidFree(&m->enterprise); }, BerError::kBadOid},
      {"enterprise 1.40",
       [](TrapMessage* m) {
         // With first arc 1 the second must stay below 40, because the first two arcs share one
         // encoded sub-identifier.
         m->enterprise.ids[0] = 1;
         m->enterprise.ids[1] = 40;
       },
       BerError::kBadOid},
      {"enterprise 3.1", [](TrapMessage* m) { m->enterprise.ids[0] = 3; }, BerError::kBadOid},
      {"generic 7", [](TrapMessage* m) { m->generic = 7; }, BerError::kBadGenericTrap},
      {"Unsigned32 value", [](TrapMessage* m) { m->variables.list[1].value.asnType = ASN_UNSIGNED32; },
       BerError::kUnsupportedType},
      {"community without bytes",
       [](TrapMessage* m) {
         // A length with no bytes behind it counts as a bad argument rather than as an encoding
         // limit.
         m->community = {nullptr, 3, FALSE};
       },
       BerError::kInvalidArgument},
      {"IpAddress value of 2 bytes", [](TrapMessage* m) { m->variables.list[12].value.asnValue.address.length = 2; },
       BerError::kBadAddress},
      {"message over 65507 bytes",
       [](TrapMessage* m) {
         // Entry 9 is the 300-byte string; growing it to 70000 bytes pushes the message past the
         // 65507-byte limit named in the case.
         AsnOctetString& s = m->variables.list[9].value.asnValue.string;
         s.stream = static_cast<BYTE*>(SnmpUtilMemReAlloc(s.stream, 70000));
         s.length = 70000;
       },
       BerError::kMessageTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrapMessage m = EveryTypeMessage();
    c.change(&m);
    // out starts non-empty, so the test shows that a refused encode clears it and leaves no old
    // bytes behind.
    std::vector<BYTE> out = {1, 2, 3};
    BerStatus status = snmpber::EncodeTrapMessage(m, &out);
    EXPECT_EQ(status.error, c.error) << status.Text();
    EXPECT_FALSE(status.detail.empty());
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
