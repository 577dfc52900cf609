// The settings model's conversions carried out on a real card: every item
// written from a page value and read back, card values that a page shows in
// its own way (flags 0 to 3, minutes), and addresses as the card's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/card/card_constants.h"
#include "common/dmiaccess/dmiaccess.h"
#include "configtool/model/attribute_model.h"
#include "tests/common/dmiaccess/provider_fixture.h"

namespace {

using alertmodel::AttributeItem;
using alertmodel::ValueKind;
using sentravo::testing::CardMifPath;
using sentravo::testing::DmiStationTest;

// Fixture: SetUp starts a provider on the card's MIF and finds the card component; the helpers
// then write or read one item's attribute through connection_ and card_, so they need SetUp to
// have passed.
class ModelOnCardTest : public DmiStationTest {
 protected:
  void SetUp() override {
    DmiStationTest::SetUp();
    StartProvider({CardMifPath()});
    ASSERT_EQ(MakeRemoteConnection(connection_, "127.0.0.1", kDmiRpcKind, kDmiProtocolSequence), 0u);
    DmiStatus status = 99;
    // The component id is looked up by the card's name; the ASSERT below stops the test when none
    // is found, before any helper runs with card_ still -1.
    card_ = GetComponentId(connection_, sentravo::card::kComponentName, &status);
    ASSERT_GT(card_, 0);
  }

  // Writes a number to the card as it is (the card's own value).
  void WriteCardNumber(const AttributeItem& item, LONG card_value) { WriteText(item, std::to_string(card_value)); }

  // Writes a page value the way the configuration tool does.
  void WritePage(const AttributeItem& item, LONG page_value) {
    // CardTextFromPage turns a page value into card text; for a minutes item, page 1 becomes 60
    // (see MinutesAreSecondsOnTheCard).
    WriteText(item, alertmodel::CardTextFromPage(item.kind, page_value));
  }

  void WriteText(const AttributeItem& item, const std::string& text) {
    DmiDataUnion value{};
    DmiStatus status = 99;
    // A failed ASSERT in a void helper only returns from the helper, and the calling test goes on
    // with its reads.
    ASSERT_TRUE(
        BuildAttributeValue(connection_, alertmodel::WriteTypeCode(item.kind), text.c_str(), 0, &value, &status));
    ASSERT_EQ(SetAttributeValue(connection_, card_, item.dmi_group, item.attribute, &value), 0u) << item.name;
  }

  void WriteAddress(const AttributeItem& item, const std::string& text) {
    std::vector<BYTE> bytes = alertmodel::CardBytesFromAddress(text);
    DmiDataUnion value{};
    DmiStatus status = 99;
    // The type code 7 used here is the same one ReadCardBytes needs before it copies bytes back.
    ASSERT_TRUE(BuildAttributeValue(connection_, 7, bytes.data(), static_cast<DWORD>(bytes.size()), &value, &status));
    // EXPECT rather than ASSERT, so FreeBuiltValue below still runs when the write fails.
    EXPECT_EQ(SetAttributeValue(connection_, card_, item.dmi_group, item.attribute, &value), 0u) << item.name;
    FreeBuiltValue(connection_, &value);
  }

  // The card's number for an item.
  LONG ReadCardNumber(const AttributeItem& item) {
    DmiStatus status = 99;
    DmiDataUnion* value = GetAttributeValue(connection_, card_, item.dmi_group, item.attribute, &status);
    EXPECT_NE(value, nullptr) << item.name << ": " << StatusText(status);
    // -999 on a failed read makes the caller's comparison fail instead of stopping the test.
    if (value == nullptr) return -999;
    EXPECT_TRUE(alertmodel::IsNumberType(value->type)) << item.name;
    // -999 stays if ExtractAttributeValue does not write a number.
    LONG number = -999;
    ExtractAttributeValue(value, &number);
    FreeAttributeValue(connection_, value);
    return number;
  }

  std::vector<BYTE> ReadCardBytes(const AttributeItem& item) {
    DmiStatus status = 99;
    DmiDataUnion* value = GetAttributeValue(connection_, card_, item.dmi_group, item.attribute, &status);
    EXPECT_NE(value, nullptr) << item.name << ": " << StatusText(status);
    if (value == nullptr) return {};
    LONG unused = 0;
    // Only the returned byte pointer is used; the number output is ignored.
    const BYTE* bytes = ExtractAttributeValue(value, &unused);
    std::vector<BYTE> result;
    // Bytes are copied only for type 7 values, octets->size long; anything else gives an empty
    // vector, which no expected address equals.
    if (bytes != nullptr && value->type == 7) result.assign(bytes, bytes + value->value.octets->size);
    FreeAttributeValue(connection_, value);
    return result;
  }

  DmiConnection connection_;
  // -1 until SetUp finds the card.
  LONG card_ = -1;
};

TEST_F(ModelOnCardTest, EveryItemRoundTripsThroughTheCard) {
  for (const AttributeItem& item : alertmodel::AllItems()) {
    SCOPED_TRACE(item.name);
    switch (item.kind) {
      case ValueKind::kFlag:
        // Each flag is written as enabled, then as disabled, to check both directions.
        for (LONG page : {1, 0}) {
          WritePage(item, page);
          LONG card = ReadCardNumber(item);
          // A disabled page flag is stored as 2, not 0: page 1 gives card 1, page 0 gives card 2.
          EXPECT_EQ(card, page != 0 ? 1 : 2);
          LONG back = alertmodel::PageNumberFromCard(item.kind, card);
          EXPECT_EQ(back, page);
          EXPECT_STREQ(alertmodel::FlagReportText(back, card), page != 0 ? "Enabled." : "Disabled.");
        }
        break;
      case ValueKind::kSeconds:
      case ValueKind::kMinutes: {
        // 4000 plus the attribute number gives each item its own value, so a write that lands on
        // another attribute shows. Example: attribute 3 gives page 4003, which a minutes item
        // stores as 240180.
        const LONG page = 4000 + static_cast<LONG>(item.attribute);
        WritePage(item, page);
        LONG card = ReadCardNumber(item);
        EXPECT_EQ(card, item.kind == ValueKind::kMinutes ? page * 60 : page);
        LONG back = alertmodel::PageNumberFromCard(item.kind, card);
        EXPECT_EQ(back, page);
        EXPECT_EQ(alertmodel::NumberReportText(back), std::to_string(page));
        break;
      }
      case ValueKind::kAddress: {
        // The attribute number is the third part of the address, so it must show up as the third
        // byte read back.
        std::string text = "10.0." + std::to_string(item.attribute) + ".5";
        WriteAddress(item, text);
        std::vector<BYTE> bytes = ReadCardBytes(item);
        EXPECT_EQ(bytes, (std::vector<BYTE>{10, 0, static_cast<BYTE>(item.attribute), 5}));
        EXPECT_EQ(alertmodel::AddressFromCard(bytes), text);
        break;
      }
    }
  }
}

TEST_F(ModelOnCardTest, FlagValuesZeroToThreeOnTheCard) {
  const AttributeItem* heartbeat =
      alertmodel::FindItemByAttribute(sentravo::card::kAlertsGroup, sentravo::card::kHeartbeatAlertAttribute);
  ASSERT_NE(heartbeat, nullptr);
  struct Row {
    LONG card;
    LONG page;
    const char* report;
  };
  // Card 2 reads as disabled, like 0. Card 3 also maps to page 0 but reports "Unsupported.",
  // because FlagReportText is also given the card value.
  const Row rows[] = {{0, 0, "Disabled."}, {1, 1, "Enabled."}, {2, 0, "Disabled."}, {3, 0, "Unsupported."}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.card);
    WriteCardNumber(*heartbeat, row.card);
    LONG card = ReadCardNumber(*heartbeat);
    ASSERT_EQ(card, row.card);
    LONG page = alertmodel::PageNumberFromCard(heartbeat->kind, card);
    EXPECT_EQ(page, row.page);
    EXPECT_STREQ(alertmodel::FlagReportText(page, card), row.report);
  }
}

TEST_F(ModelOnCardTest, MinutesAreSecondsOnTheCard) {
  const AttributeItem* interval =
      alertmodel::FindItemByAttribute(sentravo::card::kAlertsGroup, sentravo::card::kHeartbeatIntervalAttribute);
  ASSERT_NE(interval, nullptr);
  // 119 seconds reads as 1 minute, and writing that page value back stores 60, so the extra 59
  // seconds are lost.
  WriteCardNumber(*interval, 119);
  LONG page = alertmodel::PageNumberFromCard(interval->kind, ReadCardNumber(*interval));
  EXPECT_EQ(page, 1);
  WritePage(*interval, page);
  EXPECT_EQ(ReadCardNumber(*interval), 60);

  // A Keep Alive interval typed beyond the spin range goes out as typed.
  const AttributeItem* arp = alertmodel::FindItem(alertmodel::kKeepAlive, 4);
  ASSERT_NE(arp, nullptr);
  // 6000 minutes is stored as 360000 seconds (6000 × 60), with no limit applied on the way out.
  WritePage(*arp, 6000);
  EXPECT_EQ(ReadCardNumber(*arp), 360000);
}

TEST_F(ModelOnCardTest, AddressesAreTheirBytesInNetworkOrder) {
  const AttributeItem* target = alertmodel::FindItem(alertmodel::kAlertTargets, 1);
  const AttributeItem* gateway = alertmodel::FindItem(alertmodel::kAlertTargets, 2);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(gateway, nullptr);
  WriteAddress(*target, "10.0.0.5");
  // The bytes lie in the order of the text: the first part of the address first.
  EXPECT_EQ(ReadCardBytes(*target), (std::vector<BYTE>{0x0A, 0x00, 0x00, 0x05}));
  WriteAddress(*gateway, "0.0.0.0");
  EXPECT_EQ(ReadCardBytes(*gateway), (std::vector<BYTE>{0, 0, 0, 0}));
  // Not validated before the write: inet_addr's error value goes out.
  WriteAddress(*gateway, "");
  EXPECT_EQ(ReadCardBytes(*gateway), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
