/*
 * Checks the text form of object identifiers both ways: dotted decimal parses into a freshly
 * allocated AsnObjectIdentifier and prints back unchanged, one leading dot is accepted, and
 * malformed text or more than SNMP_MAX_OID_LEN sub-identifiers is refused with the output left
 * empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/snmp/snmp.h"

namespace {

TEST(OidText, RoundTrip) {
  // The cases include the largest 32-bit sub-identifier, 4294967295, and an empty text that must
  // print back as empty.
  for (const char* text : {"1.3.6.1.4.1.3183.1.1", "1.3.6.1.4.1.73.32.2.1.0", "0", "4294967295.0", ""}) {
    AsnObjectIdentifier oid;
    ASSERT_TRUE(snmp::OidFromText(text, &oid)) << text;
    EXPECT_EQ(snmp::OidToText(oid), text);
    SnmpUtilOidFree(&oid);
  }
}

TEST(OidText, LeadingDotIsAccepted) {
  AsnObjectIdentifier oid;
  ASSERT_TRUE(snmp::OidFromText(".1.3.6.1.4.1.3183.1.1", &oid));
  ASSERT_EQ(oid.idLength, 9u);
  EXPECT_EQ(oid.ids[6], 3183u);
  EXPECT_EQ(snmp::OidToText(oid), "1.3.6.1.4.1.3183.1.1");
  SnmpUtilOidFree(&oid);
}

TEST(OidText, MalformedTextIsRefused) {
  std::string too_many = "1";
  for (UINT i = 1; i <= SNMP_MAX_OID_LEN; ++i) too_many += ".1";  // 129 sub-identifiers
  for (const std::string& text :
       {std::string("1..3"), std::string("1.3."), std::string(".."), std::string("1.x.3"), std::string("1.-3"),
        std::string("1.3 "), std::string("4294967296"), std::string("1.+3"), too_many}) {
    // The output starts with a nonzero length, so the checks below show that a refusal resets it
    // rather than leaving it as it was.
    AsnObjectIdentifier oid{5, nullptr};
    EXPECT_FALSE(snmp::OidFromText(text, &oid)) << text;
    EXPECT_EQ(oid.idLength, 0u) << text;
    EXPECT_EQ(oid.ids, nullptr) << text;
  }
  // Dropping the leading "1." from the 129-id text leaves exactly the limit.
  std::string longest = too_many.substr(2);  // exactly 128
  AsnObjectIdentifier oid;
  ASSERT_TRUE(snmp::OidFromText(longest, &oid));
  EXPECT_EQ(oid.idLength, SNMP_MAX_OID_LEN);
  SnmpUtilOidFree(&oid);
}

}  // namespace
