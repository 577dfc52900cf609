#include "common/trapinfo/trapinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/pet/pet_constants.h"

namespace {

using sentravo::ChannelTrapInfo;
using sentravo::FillPetRecordArea;
using sentravo::kPetRecordSize;
using sentravo::TrapInfo;

std::vector<std::uint8_t> Bytes(const void* p, std::size_t n) {
  auto b = static_cast<const std::uint8_t*>(p);
  return {b, b + n};
}

TEST(PetRecordArea, FillingRule) {
  std::uint8_t area[kPetRecordSize];
  std::memset(area, 0xEE, sizeof area);

  // No variable bindings: all zero but the severity override.
  FillPetRecordArea(area, {}, std::uint8_t{16});
  for (std::size_t i = 0; i < kPetRecordSize; ++i) EXPECT_EQ(area[i], i == 26 ? 16 : 0) << i;

  // A first value longer than the area fills it with its first 110 bytes.
  std::vector<std::uint8_t> longer(150);
  for (std::size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<std::uint8_t>(i + 1);
  FillPetRecordArea(area, longer, std::nullopt);
  EXPECT_EQ(Bytes(area, sizeof area), std::vector<std::uint8_t>(longer.begin(), longer.begin() + kPetRecordSize));

  // A short value is copied to the start; the override wins at 26.
  std::vector<std::uint8_t> shorter(30, 0x55);
  FillPetRecordArea(area, shorter, std::uint8_t{4});
  for (std::size_t i = 0; i < kPetRecordSize; ++i) {
    std::uint8_t want = i == 26 ? 4 : (i < 30 ? 0x55 : 0);
    EXPECT_EQ(area[i], want) << i;
  }
}

TEST(TrapRecords, TextFieldsAreCutAndNulFilled) {
  char field[8];
  std::memset(field, 'z', sizeof field);
  sentravo::CopyTextField(field, "abcdefghij");
  EXPECT_EQ(std::string(field, sizeof field), std::string("abcdefg\0", 8));
  sentravo::CopyTextField(field, "ab");
  EXPECT_EQ(std::string(field, sizeof field), std::string("ab\0\0\0\0\0\0", 8));
}

// A TrapInfo and a ChannelTrapInfo built from the same trap hold identical
// bytes, except that the TrapInfo has the time stamp at offset 8 and every
// later field 4 bytes further on.
TEST(TrapRecords, SameEventGivesSameBytesShiftedByTheTimeStamp) {
  TrapInfo t;
  ChannelTrapInfo c;
  std::memset(&t, 0xAA, sizeof t);  // the fill rules must overwrite every byte
  std::memset(&c, 0xBB, sizeof c);
  std::vector<std::uint8_t> pet(46, 0x21);

  t.generic = c.generic = 6;
  t.specific = c.specific = 13;
  t.time_stamp = 0x01020304;
  sentravo::CopyTextField(t.agent_address, "10.1.2.3");
  sentravo::CopyTextField(c.agent_address, "10.1.2.3");
  sentravo::CopyTextField(t.category, "Generic_Threshold");
  sentravo::CopyTextField(c.category, "Generic_Threshold");
  sentravo::CopyTextField(t.source, "Temperature (Trap source : IPMI; Event source : NIC)");
  sentravo::CopyTextField(c.source, "Temperature (Trap source : IPMI; Event source : NIC)");
  sentravo::CopyTextField(t.event, "Lower Critical - going low");
  sentravo::CopyTextField(c.event, "Lower Critical - going low");
  sentravo::CopyTextField(t.extra, "");
  sentravo::CopyTextField(c.extra, "");
  t.pass_through = c.pass_through = 0;
  FillPetRecordArea(t.pet_record, pet, std::nullopt);
  FillPetRecordArea(c.pet_record, pet, std::nullopt);

  auto tb = Bytes(&t, sizeof t);
  auto cb = Bytes(&c, sizeof c);
  ASSERT_EQ(tb.size(), 798u);
  ASSERT_EQ(cb.size(), 794u);
  EXPECT_EQ(std::vector<std::uint8_t>(tb.begin(), tb.begin() + 8),
            std::vector<std::uint8_t>(cb.begin(), cb.begin() + 8));
  EXPECT_EQ(std::vector<std::uint8_t>(tb.begin() + 8, tb.begin() + 12), (std::vector<std::uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(std::vector<std::uint8_t>(tb.begin() + 12, tb.end()), std::vector<std::uint8_t>(cb.begin() + 8, cb.end()));
  // Spot checks of the wire layout: little-endian integers, texts at their offsets.
  EXPECT_EQ(tb[4], 13);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tb[12])), "10.1.2.3");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&cb[296])), "Lower Critical - going low");
  EXPECT_EQ(tb[688], 0x21);
}

TEST(TrapRecords, ProductEnterpriseOid) {
  EXPECT_EQ(sentravo::kProductEnterpriseOidLength, 9u);
  EXPECT_LT(sentravo::kProductEnterpriseOid[6], 128u);
  EXPECT_EQ(sentravo::kProductEnterpriseOid[7], 32u);
  EXPECT_EQ(sentravo::kProductEnterpriseOid[8], 2u);
}

}  // namespace
