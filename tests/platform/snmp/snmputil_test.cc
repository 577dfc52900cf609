/*
 * Exercises the SNMP utility layer's ownership rules. Allocation zero-fills, and copies of object
 * identifiers, octet strings, AsnAny values, variable bindings and binding lists are deep. Each
 * free releases what the structure owns and zeroes it, so a second free does nothing. Helpers
 * build owned values through SnmpUtilMemAlloc and OidFromText, and TrapLikeList assembles a
 * five-entry list that SnmpUtilVarBindListFree releases whole. The tests check that pointers
 * differ from their source, then change or free the source and read the copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/snmp/snmp.h"

// These tests run under AddressSanitizer in the project build: a copy that
// shares memory with its source, a free that misses a block or frees one twice
// fails there even where the assertions below would pass.

namespace {

// Not const because CopyIsDeepAndFreeZeroes writes one element to show that a copy does not follow
// its source, then restores it so later uses still see the same nine ids.
UINT kEnterprise[] = {1, 3, 6, 1, 4, 1, 3183, 1, 1};

// The returned OID is owned by the caller and must go to SnmpUtilOidFree; a parse failure is
// reported as a test failure, not returned.
AsnObjectIdentifier Oid(const char* text) {
  AsnObjectIdentifier oid;
  EXPECT_TRUE(snmp::OidFromText(text, &oid)) << text;
  return oid;
}

// An octet string that owns a copy of text.
AsnOctetString DynamicOctets(const std::string& text) {
  AsnOctetString s{};
  // The bytes come from SnmpUtilMemAlloc because the utility frees release a dynamic stream
  // through that allocator.
  s.stream = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(text.size())));
  std::memcpy(s.stream, text.data(), text.size());
  s.length = static_cast<UINT>(text.size());
  // dynamic TRUE marks the stream as owned, so SnmpUtilOctetsFree and the AsnAny and binding frees
  // release it.
  s.dynamic = TRUE;
  return s;
}

// Builds from stream and length rather than as a C string, so embedded zero bytes such as the one
// in TrapLikeList's first value are kept.
std::string Text(const AsnOctetString& s) { return std::string(reinterpret_cast<const char*>(s.stream), s.length); }

// Used after a free to check that the whole structure was cleared, not only its pointer.
bool AllZero(const void* p, std::size_t n) {
  auto* b = static_cast<const BYTE*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// The list a PET trap brings: an octet string, an object identifier, an
// address, a counter and a null, all owned by the list.
SnmpVarBindList TrapLikeList() {
  // The array must come from SnmpUtilMemAlloc because SnmpUtilVarBindListFree releases it along
  // with each name and owned value. Entry 4 sets only its type, since ASN_NULL carries no value.
  SnmpVarBindList list{static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(5 * sizeof(SnmpVarBind))), 5};
  list.list[0].name = Oid("1.3.6.1.4.1.3183.1.1.1");
  list.list[0].value.asnType = ASN_OCTETSTRING;
  // The explicit length of 4 keeps the embedded zero byte, where a C-string constructor would
  // stop.
  list.list[0].value.asnValue.string = DynamicOctets(std::string("\x01\x02\x00\x03", 4));
  list.list[1].name = Oid("1.3.6.1.2.1.1.2.0");
  list.list[1].value.asnType = ASN_OBJECTIDENTIFIER;
  list.list[1].value.asnValue.object = Oid("1.3.6.1.4.1.3183");
  list.list[2].name = Oid("1.3.6.1.2.1.4.20.1.1");
  list.list[2].value.asnType = ASN_IPADDRESS;
  list.list[2].value.asnValue.address = DynamicOctets("\x0a\x01\x02\x03");
  list.list[3].name = Oid("1.3.6.1.2.1.2.2.1.10.1");
  list.list[3].value.asnType = ASN_COUNTER32;
  list.list[3].value.asnValue.counter = 4000000000u;
  list.list[4].name = Oid("1.3.6.1.2.1.1.5.0");
  list.list[4].value.asnType = ASN_NULL;
  return list;
}

TEST(SnmpUtilMem, AllocationIsZeroFilledAndReallocationZeroFillsWhatItAdds) {
  auto* p = static_cast<BYTE*>(SnmpUtilMemAlloc(64));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllZero(p, 64));
  std::memset(p, 0xAB, 64);
  p = static_cast<BYTE*>(SnmpUtilMemReAlloc(p, 16));  // shrink keeps the head
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0xAB);
  p = static_cast<BYTE*>(SnmpUtilMemReAlloc(p, 4096));  // grow: the new part is zero
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0xAB);
  // Only the 4080 bytes past the first 16 are checked for zero; the first 16 still hold 0xAB from
  // before the shrink.
  EXPECT_TRUE(AllZero(p + 16, 4096 - 16));
  SnmpUtilMemFree(p);

  // Zero-size allocations must still give distinct, non-null pointers that can be freed, and
  // freeing nullptr must do nothing.
  void* empty = SnmpUtilMemAlloc(0);
  void* other = SnmpUtilMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  EXPECT_NE(empty, other);
  SnmpUtilMemFree(empty);
  SnmpUtilMemFree(other);
  SnmpUtilMemFree(nullptr);

  // Reallocating nullptr acts as a fresh allocation and is zero-filled too.
  auto* fresh = static_cast<BYTE*>(SnmpUtilMemReAlloc(nullptr, 8));
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(AllZero(fresh, 8));
  SnmpUtilMemFree(fresh);
}

TEST(SnmpUtilOid, CopyIsDeepAndFreeZeroes) {
  // view only borrows kEnterprise; OID_SIZEOF gives its element count, 9.
  AsnObjectIdentifier view{OID_SIZEOF(kEnterprise), kEnterprise};
  AsnObjectIdentifier copy;
  std::memset(&copy, 0xCD, sizeof copy);  // the destination counts as uninitialised
  ASSERT_EQ(SnmpUtilOidCpy(&copy, &view), SNMPAPI_NOERROR);
  ASSERT_EQ(copy.idLength, 9u);
  EXPECT_NE(copy.ids, kEnterprise);
  EXPECT_EQ(SnmpUtilOidCmp(&copy, &view), 0);
  kEnterprise[6] = 9999;  // the copy does not follow its source
  EXPECT_EQ(copy.ids[6], 3183u);
  kEnterprise[6] = 3183;

  // The free must release ids and reset both fields, and that reset is what makes the second free
  // below do nothing.
  SnmpUtilOidFree(&copy);
  EXPECT_EQ(copy.idLength, 0u);
  EXPECT_EQ(copy.ids, nullptr);
  SnmpUtilOidFree(&copy);  // a second free does nothing
  SnmpUtilOidFree(nullptr);

  // Copying an empty OID leaves a null ids pointer, so empty_copy holds nothing to free.
  AsnObjectIdentifier empty{}, empty_copy;
  ASSERT_EQ(SnmpUtilOidCpy(&empty_copy, &empty), SNMPAPI_NOERROR);
  EXPECT_EQ(empty_copy.idLength, 0u);
  EXPECT_EQ(empty_copy.ids, nullptr);

  // The last error is cleared first, so the check below sees the value this failing call sets and
  // not one left over.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(SnmpUtilOidCpy(&copy, nullptr), SNMPAPI_ERROR);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SnmpUtilOid, AppendGrowsTheDestination) {
  AsnObjectIdentifier oid = Oid("1.3.6.1.4.1.73.32.2");
  AsnObjectIdentifier suffix = Oid("1.0");
  ASSERT_EQ(SnmpUtilOidAppend(&oid, &suffix), SNMPAPI_NOERROR);
  EXPECT_EQ(snmp::OidToText(oid), "1.3.6.1.4.1.73.32.2.1.0");
  EXPECT_EQ(snmp::OidToText(suffix), "1.0");

  // Appending an OID to itself doubles its 11 ids to 22, so the source ids must be read as they
  // were before the destination grew.
  ASSERT_EQ(SnmpUtilOidAppend(&oid, &oid), SNMPAPI_NOERROR);  // onto itself
  EXPECT_EQ(snmp::OidToText(oid), "1.3.6.1.4.1.73.32.2.1.0.1.3.6.1.4.1.73.32.2.1.0");

  // The destination has null ids and length 0 and must be grown from nothing.
  AsnObjectIdentifier empty{};
  ASSERT_EQ(SnmpUtilOidAppend(&empty, &suffix), SNMPAPI_NOERROR);  // an empty one gets its first ids
  EXPECT_EQ(snmp::OidToText(empty), "1.0");
  SnmpUtilOidFree(&empty);

  // Past 128 sub-identifiers: refused, destination unchanged.
  std::vector<UINT> many(SNMP_MAX_OID_LEN - oid.idLength + 1, 7);
  // many holds 128 - 22 + 1 = 107 ids, one more than fits after the 22 already present.
  AsnObjectIdentifier too_long{static_cast<UINT>(many.size()), many.data()};
  EXPECT_EQ(SnmpUtilOidAppend(&oid, &too_long), SNMPAPI_ERROR);
  EXPECT_EQ(GetLastError(), SNMP_BERAPI_OVERFLOW);
  EXPECT_EQ(oid.idLength, 22u);
  too_long.idLength -= 1;  // exactly 128 is fine
  ASSERT_EQ(SnmpUtilOidAppend(&oid, &too_long), SNMPAPI_NOERROR);
  EXPECT_EQ(oid.idLength, SNMP_MAX_OID_LEN);

  SnmpUtilOidFree(&oid);
  SnmpUtilOidFree(&suffix);
}

// Each case gives the sign of the full comparison and of one limited to the first n ids.
TEST(SnmpUtilOid, Comparison) {
  struct Case {
    const char* a;
    const char* b;
    int cmp;   // sign of SnmpUtilOidCmp
    UINT n;    // prefix length for SnmpUtilOidNCmp
    int ncmp;  // its sign
  } cases[] = {
      {"1.3.6.1", "1.3.6.1", 0, 4, 0},
      {"1.3.6.1", "1.3.6.2", -1, 3, 0},
      {"1.3.6.2", "1.3.6.1", 1, 4, 1},
      {"1.3.6", "1.3.6.1", -1, 3, 0},  // a prefix is less, unless the comparison stops at it
      {"1.3.6.1", "1.3.6", 1, 4, 1},
      {"1.3.6.1.4.1.3183", "1.3.6.1.4.1.73", 1, 6, 0},
      {"1.3.6.4294967295", "1.3.6.0", 1, 4, 1},  // no wrap-around in the difference
      {"", "1", -1, 0, 0},
      {"", "", 0, 5, 0},
  };
  for (const auto& c : cases) {
    AsnObjectIdentifier a = Oid(c.a), b = Oid(c.b);
    int cmp = SnmpUtilOidCmp(&a, &b);
    int ncmp = SnmpUtilOidNCmp(&a, &b, c.n);
    // (x > 0) - (x < 0) maps any result to -1, 0 or 1, so a positive return of any size matches 1.
    EXPECT_EQ((cmp > 0) - (cmp < 0), c.cmp) << c.a << " vs " << c.b;
    EXPECT_EQ((ncmp > 0) - (ncmp < 0), c.ncmp) << c.a << " vs " << c.b << " first " << c.n;
    SnmpUtilOidFree(&a);
    SnmpUtilOidFree(&b);
  }
}

TEST(SnmpUtilOctets, CopyOwnsItsBytesAndFreeSparesBorrowedOnes) {
  BYTE borrowed_bytes[] = {'p', 'u', 'b', 'l', 'i', 'c'};
  // dynamic FALSE means the structure borrows borrowed_bytes, a stack array that must never reach
  // a free.
  AsnOctetString borrowed{borrowed_bytes, sizeof borrowed_bytes, FALSE};
  AsnOctetString copy;
  // copy is left uninitialised, so the copy call must fill every field itself.
  ASSERT_EQ(SnmpUtilOctetsCpy(&copy, &borrowed), SNMPAPI_NOERROR);
  EXPECT_EQ(Text(copy), "public");
  EXPECT_TRUE(copy.dynamic);
  EXPECT_NE(copy.stream, borrowed_bytes);
  // Changing the source after copying shows that the copy holds its own bytes.
  borrowed_bytes[0] = 'P';
  EXPECT_EQ(Text(copy), "public");

  SnmpUtilOctetsFree(&copy);
  EXPECT_TRUE(AllZero(&copy, sizeof copy));

  // Not dynamic: the bytes are someone else's, the structure is still zeroed.
  SnmpUtilOctetsFree(&borrowed);
  EXPECT_TRUE(AllZero(&borrowed, sizeof borrowed));
  EXPECT_EQ(borrowed_bytes[0], 'P');

  // A zero-length source copies to an all-zero structure that holds no stream pointer.
  AsnOctetString empty{}, empty_copy;
  ASSERT_EQ(SnmpUtilOctetsCpy(&empty_copy, &empty), SNMPAPI_NOERROR);
  EXPECT_TRUE(AllZero(&empty_copy, sizeof empty_copy));
  SnmpUtilOctetsFree(&empty_copy);
}

TEST(SnmpUtilAsnAny, EveryKindCopiesAndFrees) {
  struct Case {
    BYTE type;
    bool octets;
  } kinds[] = {{ASN_INTEGER, false},   {ASN_UNSIGNED32, false}, {ASN_COUNTER32, false},  {ASN_GAUGE32, false},
               {ASN_TIMETICKS, false}, {ASN_NULL, false},       {ASN_OCTETSTRING, true}, {ASN_IPADDRESS, true},
               {ASN_OPAQUE, true},     {ASN_SEQUENCE, true}};
  // Numeric kinds are read through the union's number member, and the octet kinds through string,
  // which receives an owned copy of four bytes.
  for (const auto& k : kinds) {
    AsnAny source{};
    source.asnType = k.type;
    if (k.octets) {
      source.asnValue.string = DynamicOctets("\xC0\xA8\x01\x14");
    } else {
      source.asnValue.number = -123456;
    }
    AsnAny copy;
    ASSERT_EQ(SnmpUtilAsnAnyCpy(&copy, &source), SNMPAPI_NOERROR) << int(k.type);
    EXPECT_EQ(copy.asnType, k.type);
    if (k.octets) {
      EXPECT_NE(copy.asnValue.string.stream, source.asnValue.string.stream);
      EXPECT_EQ(Text(copy.asnValue.string), "\xC0\xA8\x01\x14");
      EXPECT_TRUE(copy.asnValue.string.dynamic);
    } else {
      EXPECT_EQ(copy.asnValue.number, -123456);
    }
    // Source and copy are freed separately; freeing the copy again once it is zeroed must do
    // nothing.
    SnmpUtilAsnAnyFree(&source);
    EXPECT_TRUE(AllZero(&source, sizeof source));
    SnmpUtilAsnAnyFree(&copy);
    EXPECT_TRUE(AllZero(&copy, sizeof copy));
    SnmpUtilAsnAnyFree(&copy);
  }

  // Object identifiers are checked apart from the table because their value lives in the union's
  // object member, not in string.
  AsnAny object{};
  object.asnType = ASN_OBJECTIDENTIFIER;
  object.asnValue.object = Oid("1.3.6.1.4.1.3183.1.1");
  AsnAny copy;
  ASSERT_EQ(SnmpUtilAsnAnyCpy(&copy, &object), SNMPAPI_NOERROR);
  EXPECT_NE(copy.asnValue.object.ids, object.asnValue.object.ids);
  EXPECT_EQ(SnmpUtilOidCmp(&copy.asnValue.object, &object.asnValue.object), 0);
  // The source is freed before the copy is read, so a copy that shared its ids would be reading
  // released memory.
  SnmpUtilAsnAnyFree(&object);
  EXPECT_EQ(snmp::OidToText(copy.asnValue.object), "1.3.6.1.4.1.3183.1.1");
  SnmpUtilAsnAnyFree(&copy);
  EXPECT_TRUE(AllZero(&copy, sizeof copy));
}

TEST(SnmpUtilVarBind, CopyIsIndependent) {
  SnmpVarBindList list = TrapLikeList();
  SnmpVarBind copy;
  // copy starts uninitialised; after the whole list is freed it must still hold its name and all
  // four bytes, including the zero.
  ASSERT_EQ(SnmpUtilVarBindCpy(&copy, &list.list[0]), SNMPAPI_NOERROR);
  SnmpUtilVarBindListFree(&list);
  EXPECT_EQ(snmp::OidToText(copy.name), "1.3.6.1.4.1.3183.1.1.1");
  EXPECT_EQ(copy.value.asnType, ASN_OCTETSTRING);
  EXPECT_EQ(Text(copy.value.asnValue.string), std::string("\x01\x02\x00\x03", 4));
  SnmpUtilVarBindFree(&copy);
  EXPECT_TRUE(AllZero(&copy, sizeof copy));
  SnmpUtilVarBindFree(&copy);
}

TEST(SnmpUtilVarBindList, DeepCopyOutlivesItsSource) {
  SnmpVarBindList source = TrapLikeList();
  SnmpVarBindList copy;
  ASSERT_EQ(SnmpUtilVarBindListCpy(&copy, &source), SNMPAPI_NOERROR);
  ASSERT_EQ(copy.len, 5u);
  // Every level, the array, each name and each owned value, must point to new memory.
  EXPECT_NE(copy.list, source.list);
  for (UINT i = 0; i < copy.len; ++i) {
    EXPECT_NE(copy.list[i].name.ids, source.list[i].name.ids) << i;
    EXPECT_EQ(SnmpUtilOidCmp(&copy.list[i].name, &source.list[i].name), 0) << i;
    EXPECT_EQ(copy.list[i].value.asnType, source.list[i].value.asnType) << i;
  }
  EXPECT_NE(copy.list[0].value.asnValue.string.stream, source.list[0].value.asnValue.string.stream);
  EXPECT_NE(copy.list[1].value.asnValue.object.ids, source.list[1].value.asnValue.object.ids);

  // Change and free the source: the copy keeps its own values.
  source.list[0].value.asnValue.string.stream[0] = 0xFF;
  // Freeing the list also zeroes the list structure itself, not only the entries.
  SnmpUtilVarBindListFree(&source);
  EXPECT_EQ(source.list, nullptr);
  EXPECT_EQ(source.len, 0u);
  // The source's first byte was set to 0xFF before the free, but the copy still starts with 0x01.
  EXPECT_EQ(Text(copy.list[0].value.asnValue.string), std::string("\x01\x02\x00\x03", 4));
  EXPECT_EQ(snmp::OidToText(copy.list[1].value.asnValue.object), "1.3.6.1.4.1.3183");
  EXPECT_EQ(Text(copy.list[2].value.asnValue.address), "\x0a\x01\x02\x03");
  EXPECT_EQ(copy.list[3].value.asnValue.counter, 4000000000u);
  EXPECT_EQ(copy.list[4].value.asnType, ASN_NULL);

  SnmpUtilVarBindListFree(&copy);
  EXPECT_TRUE(AllZero(&copy, sizeof copy));
  // A second free of the zeroed list and a free of a null list pointer must both do nothing.
  SnmpUtilVarBindListFree(&copy);
  SnmpUtilVarBindListFree(nullptr);
}

TEST(SnmpUtilVarBindList, EmptyListCopiesToEmptyList) {
  SnmpVarBindList empty{}, copy;
  // Filled with 0xCD so the test fails if the copy leaves either field as it found it.
  std::memset(&copy, 0xCD, sizeof copy);
  ASSERT_EQ(SnmpUtilVarBindListCpy(&copy, &empty), SNMPAPI_NOERROR);
  EXPECT_EQ(copy.list, nullptr);
  EXPECT_EQ(copy.len, 0u);
  SnmpUtilVarBindListFree(&copy);

  // A list with no entries but an allocated array copies to an empty list too.
  SnmpVarBindList allocated_empty{static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(0)), 0};
  // The zero-size array is not carried over: the copy gets a null list, and the source keeps its
  // block until its own free below.
  ASSERT_EQ(SnmpUtilVarBindListCpy(&copy, &allocated_empty), SNMPAPI_NOERROR);
  EXPECT_EQ(copy.list, nullptr);
  EXPECT_EQ(copy.len, 0u);
  SnmpUtilVarBindListFree(&allocated_empty);
}

TEST(SnmpUtilVarBindList, FailedCopyLeavesNothingBehind) {
  // The third entry claims bytes it does not have: the copy fails there and
  // releases the two entries it had copied (AddressSanitizer checks for leaks).
  SnmpVarBindList source = TrapLikeList();
  // The owned stream is freed first so the source leaks nothing; the address then keeps length 4
  // with a null stream and dynamic FALSE.
  AsnOctetString& bad = source.list[2].value.asnValue.address;
  SnmpUtilMemFree(bad.stream);
  bad = {nullptr, 4, FALSE};
  SnmpVarBindList copy;
  // Entries 0 and 1 are copied before entry 2 fails, and the copy must release them and leave copy
  // zeroed.
  EXPECT_EQ(SnmpUtilVarBindListCpy(&copy, &source), SNMPAPI_ERROR);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(copy.list, nullptr);
  EXPECT_EQ(copy.len, 0u);
  // The source free leaves entry 2's stream alone because it is not dynamic, and releases the
  // rest.
  SnmpUtilVarBindListFree(&source);
}

}  // namespace
