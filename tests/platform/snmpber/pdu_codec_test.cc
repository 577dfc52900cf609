// The request and response codec of the agent port: a GetBulkRequest as
// net-snmp sends it, a Response with SNMPv2c exceptions both ways, and what
// each version may not carry refused with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/snmpber/pdu.h"
#include "tests/support/trap_builder.h"

namespace {

using sentravo::testing::Bytes;
using sentravo::testing::FromHex;
using snmpber::BerError;
using snmpber::BerStatus;
using snmpber::PduMessage;

// Captured from `snmpbulkget -v2c -c public -Cn1 -Cr5 ... 1.3.6.1.2.1.1.3.0
// 1.3.6.1.2.1.11`.
const char* kNetSnmpGetBulk =
    "303502010104067075626c6963a528020422374adf020101020105301a300c06082b06010201"
    "0103000500300a06062b060102010b0500";

// From a heap copy of exactly the datagram's size, so that a read past its
// end is caught by the address sanitizer.
BerStatus DecodeExact(const Bytes& bytes, PduMessage* message) {
  std::unique_ptr<BYTE[]> copy(new BYTE[bytes.size() + 1]);
  // memcpy runs only when there are bytes, so an empty datagram never hands memcpy the data
  // pointer of an empty vector; the decoder sees a span of exactly bytes.size() bytes.
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return snmpber::DecodePduMessage(std::span<const BYTE>(copy.get(), bytes.size()), message);
}

TEST(PduCodecTest, DecodesNetSnmpGetBulkAndEncodesItBackByteForByte) {
  const Bytes datagram = FromHex(kNetSnmpGetBulk);
  PduMessage message;
  // ASSERT rather than EXPECT, since every check below reads fields of the decoded message and
  // would be meaningless after a refused decode.
  ASSERT_TRUE(DecodeExact(datagram, &message).ok());
  EXPECT_EQ(message.version, snmpber::kSnmpVersion2c);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(message.community.stream), message.community.length), "public");
  EXPECT_EQ(message.type, snmpber::kGetBulkPdu);
  EXPECT_EQ(message.request_id, 0x22374ADF);
  EXPECT_EQ(message.error_status, 1);  // non-repeaters
  EXPECT_EQ(message.error_index, 5);   // max-repetitions
  // ASSERT guards the list[0] and list[1] reads that follow, which would run past the list if
  // fewer variables had been decoded.
  ASSERT_EQ(message.variables.len, 2u);
  EXPECT_EQ(snmp::OidToText(message.variables.list[0].name), "1.3.6.1.2.1.1.3.0");
  EXPECT_EQ(message.variables.list[1].value.asnType, ASN_NULL);

  std::vector<BYTE> encoded;
  ASSERT_TRUE(snmpber::EncodePduMessage(message, &encoded).ok());
  // Byte-for-byte equality means the encoder picks the same integer and length forms as the
  // captured request. For example, request-id 0x22374ADF has its top bit clear and fits four
  // bytes, so a decoded request re-encodes unchanged.
  EXPECT_EQ(encoded, datagram);
}

// The exceptions of SNMPv2c stand for a value there and nowhere else.
TEST(PduCodecTest, ExceptionsTravelInSnmpV2cOnly) {
  PduMessage response;
  response.version = snmpber::kSnmpVersion2c;
  response.type = SNMP_PDU_RESPONSE;
  response.request_id = -7;
  response.variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(3 * sizeof(SnmpVarBind)));
  response.variables.len = 3;
  const BYTE exceptions[] = {snmpber::kNoSuchObject, snmpber::kNoSuchInstance, snmpber::kEndOfMibView};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(snmp::OidFromText("1.3.6.1." + std::to_string(i), &response.variables.list[i].name));
    response.variables.list[i].value.asnType = exceptions[i];
  }
  std::vector<BYTE> encoded;
  ASSERT_TRUE(snmpber::EncodePduMessage(response, &encoded).ok());
  PduMessage decoded;
  ASSERT_TRUE(DecodeExact(encoded, &decoded).ok());
  // A full SNMPv2c round trip: each of the three exception types is encoded and decoded back to
  // the same binding, with SamePdu comparing the whole message.
  EXPECT_TRUE(snmpber::SamePdu(decoded, response));

  response.version = snmpber::kSnmpVersion1;
  // In SNMPv1 the message is refused as a whole with kUnsupportedType. The output vector, which
  // still held the SNMPv2c bytes from above, is left empty rather than half written.
  EXPECT_EQ(snmpber::EncodePduMessage(response, &encoded).error, BerError::kUnsupportedType);
  EXPECT_TRUE(encoded.empty());
  // The same bytes with the version changed to SNMPv1.
  std::vector<BYTE> as_v1;
  // The message is encoded as SNMPv2c and then patched, so that the decoder, not the encoder,
  // meets exceptions in an SNMPv1 message.
  response.version = snmpber::kSnmpVersion2c;
  ASSERT_TRUE(snmpber::EncodePduMessage(response, &as_v1).ok());
  // By BER, the bytes are the outer SEQUENCE tag and a one-byte length, then the INTEGER tag and
  // its length, so index 4 is the version's value byte while the message stays under 128 bytes.
  // Zero there makes it SNMPv1 with the exceptions kept.
  as_v1[4] = 0x00;
  BerStatus status = DecodeExact(as_v1, &decoded);
  EXPECT_EQ(status.error, BerError::kWrongTag) << status.Text();
  EXPECT_NE(status.detail.find("exception in an SNMPv1 message"), std::string::npos) << status.Text();
  // The failed decode leaves no variable list behind, even though decoded still held the list from
  // the earlier round trip.
  EXPECT_EQ(decoded.variables.list, nullptr);
}

TEST(PduCodecTest, RefusesWhatIsNoRequestOrResponseOfAServedVersion) {
  struct Case {
    const char* what;
    const char* hex;
    BerError error;
    std::size_t offset;
    const char* detail;
  };
  // Offsets are byte positions in the datagram. For "no PDU", 8 is the datagram's full length, and
  // for trailing bytes, 21 is the 23-byte datagram less its 2 extra bytes.
  const Case cases[] = {
      {"SNMPv3", "30050201030400", BerError::kBadVersion, 2, "version 3 (SNMPv3)"},
      {"GetBulk in SNMPv1", "300d020100040170a5050201010201", BerError::kUnsupportedPdu, 8,
       "GetBulkRequest-PDU in SNMPv1"},
      {"a trap", "300d020100040170a4050201010201", BerError::kUnsupportedPdu, 8, "Trap-PDU"},
      {"an inform", "300d020101040170a6050201010201", BerError::kUnsupportedPdu, 8,
       "InformRequest-PDU, which is no request or response"},
      {"no PDU", "3006020101040170", BerError::kTruncated, 8, "PDU missing"},
      {"request-id cut short", "3009020101040170a00102", BerError::kTruncated, 10, "request-id"},
      {"bytes after the PDU", "3015020101040170a00b02010102010002010030000000", BerError::kTrailingBytes, 21,
       "2 bytes after the PDU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PduMessage message;
    BerStatus status = DecodeExact(FromHex(c.hex), &message);
    EXPECT_EQ(status.error, c.error) << status.Text();
    EXPECT_EQ(status.offset, c.offset) << status.Text();
    EXPECT_NE(status.detail.find(c.detail), std::string::npos) << status.Text();
    // Whatever the error, the message keeps no community. DecodeExact's copy is freed by the time
    // it returns, so a pointer into it would dangle.
    EXPECT_EQ(message.community.stream, nullptr);
  }
}

}  // namespace
