/*
 * Checks the fixed table of card settings in the alert model against values written out by hand.
 * It covers group and item order, numbering, lookups, string ids, and the conversions between page
 * values, card values and report texts. Items belong to groups by code, sit on the card at a (DMI
 * group, attribute) place, and are numbered from 1 within their group. The table is reached only
 * through free functions: Groups, GroupItems, AllItems, FindGroup, FindItem and
 * FindItemByAttribute. Each test calls these read-only functions, so the tests need no setup and
 * may run in any order.
 */
#include "configtool/model/attribute_model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/card/card_constants.h"

namespace {

using alertmodel::AttributeItem;
using alertmodel::ValueKind;

// Gives one letter per value kind, so a group's item kinds can be compared as one short string;
// '?' only shows up if a value outside the four enumerators reaches it.
char KindLetter(ValueKind kind) {
  switch (kind) {
    case ValueKind::kFlag:
      return 'F';
    case ValueKind::kSeconds:
      return 'S';
    case ValueKind::kMinutes:
      return 'M';
    case ValueKind::kAddress:
      return 'A';
  }
  return '?';
}

// Each group's items as "attribute:kind" in item order, and the groups' places
// on the card, written out independently of the table.
TEST(AttributeModelTest, GroupsHoldTheirItemsInOrder) {
  // One row per group, giving the code, card group and names it must carry, and its layout in the
  // form attribute number followed by kind letter, e.g. "2S" for attribute 2 holding seconds.
  struct Expected {
    int code;
    DWORD dmi_group;
    const char* layout;
    const char* report_name;
    UINT report_name_id;
    const char* log_name;
    const char* page;
  };
  const Expected expected[] = {
      {1, 73, "1F 2S 5F 6S 7F 8S 9F 10F 11F 12F 13F 14F 15M 16F 17F", "Alerts", 312, "Alerts", "CAlerts"},
      {4, 73, "3A 4A", "Alert Target IP Address", 313, "Alert Target IP Address", "CIPAddress"},
      {3, 72, "1F 2M 3F 4M 5F 6M 7F 8F 9M 10F", "Keep Alive", 314, "Keep Alive", "CKeepAlive"},
      {2, 71, "1F 2F 3F 4F 5F 6F 7F 8S", "Remote Wakeup", 315, "Remote Wake-up", "CRemoteWakeup"},
  };
  // Groups() is in report order (codes 1, 4, 3, 2), not code order, so expected[g] is matched by
  // position and each group is then looked up by code.
  ASSERT_EQ(alertmodel::Groups().size(), 4u);
  std::size_t total = 0;
  for (std::size_t g = 0; g < 4; ++g) {
    const Expected& e = expected[g];
    SCOPED_TRACE(e.report_name);
    const alertmodel::SettingGroup& group = alertmodel::Groups()[g];
    EXPECT_EQ(group.code, e.code);
    EXPECT_EQ(group.dmi_group, e.dmi_group);
    EXPECT_STREQ(group.report_name, e.report_name);
    EXPECT_EQ(group.report_name_id, e.report_name_id);
    EXPECT_STREQ(group.log_name, e.log_name);
    EXPECT_STREQ(group.page_class, e.page);
    // FindGroup must hand back the very entry in Groups(), not a copy, which is why addresses are
    // compared.
    EXPECT_EQ(alertmodel::FindGroup(e.code), &group);
    std::string layout;
    // Item numbers start at 1 and run without gaps in table order, so the n-th item of a group
    // must answer FindItem(code, n).
    int number = 1;
    for (const AttributeItem& item : alertmodel::GroupItems(e.code)) {
      if (!layout.empty()) layout += ' ';
      layout += std::to_string(item.attribute) + KindLetter(item.kind);
      EXPECT_EQ(item.number, number);
      EXPECT_EQ(item.group, e.code);
      EXPECT_EQ(item.dmi_group, e.dmi_group);
      EXPECT_EQ(alertmodel::FindItem(e.code, number), &item);
      ++number;
    }
    EXPECT_EQ(layout, e.layout);
    total += alertmodel::GroupItems(e.code).size();
  }
  // 15 Alerts items, 2 address items, 10 Keep Alive items and 8 Remote Wakeup items make 35, and
  // AllItems must hold exactly these with nothing extra.
  EXPECT_EQ(total, 35u);
  EXPECT_EQ(alertmodel::AllItems().size(), 35u);
  // Codes outside 1..4 and item numbers outside 1..count (0, or 16 for the 15 Alerts items, or 3
  // for the 2 address items) find nothing, and an unknown group has no items.
  EXPECT_EQ(alertmodel::FindGroup(5), nullptr);
  EXPECT_EQ(alertmodel::FindGroup(0), nullptr);
  EXPECT_TRUE(alertmodel::GroupItems(5).empty());
  EXPECT_EQ(alertmodel::FindItem(1, 0), nullptr);
  EXPECT_EQ(alertmodel::FindItem(1, 16), nullptr);
  EXPECT_EQ(alertmodel::FindItem(4, 3), nullptr);
}

TEST(AttributeModelTest, ItemNamesRunThroughTheirStringIdsInTableOrder) {
  // Item names take consecutive string ids in AllItems order, 277 through 311, so after 35 items
  // the counter stands at 312, the first group name id.
  UINT id = 277;
  for (const AttributeItem& item : alertmodel::AllItems()) {
    EXPECT_EQ(item.name_id, id++) << item.name;
  }
  EXPECT_EQ(id, 312u);
}

// Across all 35 items, each card place, dialog control id and settings key appears only once, and
// a lookup by card place finds that same item.
TEST(AttributeModelTest, PlacesControlsAndKeysAreEachUsedOnce) {
  std::set<std::pair<DWORD, DWORD>> places;
  std::set<int> controls;
  std::set<std::string> keys;
  for (const AttributeItem& item : alertmodel::AllItems()) {
    EXPECT_TRUE(places.insert({item.dmi_group, item.attribute}).second) << item.name;
    EXPECT_TRUE(controls.insert(item.control_id).second) << item.name;
    // Keys are unique within a page's section; across all pages too, as it happens.
    EXPECT_TRUE(keys.insert(item.key).second) << item.name;
    EXPECT_EQ(alertmodel::FindItemByAttribute(item.dmi_group, item.attribute), &item);
  }
  // Attribute 17 is the highest one Alerts uses in card group 73, so 18 finds nothing, and card
  // group 74 holds no items at all.
  EXPECT_EQ(alertmodel::FindItemByAttribute(73, 18), nullptr);
  EXPECT_EQ(alertmodel::FindItemByAttribute(74, 1), nullptr);
}

TEST(AttributeModelTest, NamedItemsSitWhereTheCardKeepsThem) {
  struct Row {
    int code, number;
    const char* name;
    DWORD dmi_group, attribute;
    int control;
    const char* label;
    const char* key;
  };
  // A sample of items whose card place, control and settings key are spelled out; a null label
  // means the item carries no control label.
  const Row rows[] = {
      {1, 15, "Docking Station", 73, 17, 1028, "Portable PC Undock", "Portable Undock"},
      {1, 12, "Heartbeat Alert", 73, 14, 1018, nullptr, "Heartbeat"},
      {1, 13, "Heartbeat Alert Interval", 73, 15, 1037, nullptr, "Heartbeat Interval"},
      {1, 1, "Configuration Setting", 73, 1, 1029, "Configuration Parameters", "Configuration Parameters"},
      {1, 3, "BIOS Boot Failure", 73, 5, 1030, nullptr, "Bios Not Complete"},
      {4, 1, "Alert Target IP Address", 73, 3, 1091, nullptr, "Destination IP Address"},
      {4, 2, "Gateway IP Address", 73, 4, 1092, nullptr, "Gateway IP Address"},
      {3, 4, "ARP Response Interval", 72, 4, 1001, nullptr, "ARP Response Interval"},
      {3, 10, "Ping Request", 72, 10, 1099, "Respond to Ping Request", "Ping Request"},
      {2, 6, "Hardware Error", 71, 6, 1096, "Wake-up on Hardware Error", "Hardware Error"},
      {2, 8, "Timer Interval", 71, 8, 1098, nullptr, "Timer Interval"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const AttributeItem* item = alertmodel::FindItem(row.code, row.number);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->name, row.name);
    EXPECT_EQ(item->dmi_group, row.dmi_group);
    EXPECT_EQ(item->attribute, row.attribute);
    EXPECT_EQ(item->control_id, row.control);
    if (row.label == nullptr) {
      EXPECT_EQ(item->control_label, nullptr);
    } else {
      EXPECT_STREQ(item->control_label, row.label);
    }
    EXPECT_STREQ(item->key, row.key);
  }
  // The card library's named attribute constants have to agree with where the model puts the
  // heartbeat items and the alert target.
  EXPECT_EQ(sentravo::card::kHeartbeatIntervalAttribute, alertmodel::FindItem(1, 13)->attribute);
  EXPECT_EQ(sentravo::card::kHeartbeatAlertAttribute, alertmodel::FindItem(1, 12)->attribute);
  EXPECT_EQ(sentravo::card::kAlertTargetAttribute, alertmodel::FindItem(4, 1)->attribute);
}

TEST(AttributeModelTest, PageValuesBecomeCardValues) {
  struct Row {
    ValueKind kind;
    LONG page;
    LONG card;
    const char* text;
  };
  // A flag page value of 0 is written to the card as 2 and any other value as 1. Seconds pass
  // through unchanged, and minutes are multiplied by 60 in a 32-bit LONG.
  const Row rows[] = {
      {ValueKind::kFlag, 1, 1, "1"},
      {ValueKind::kFlag, 0, 2, "2"},
      {ValueKind::kFlag, 7, 1, "1"},
      {ValueKind::kFlag, -1, 1, "1"},
      {ValueKind::kSeconds, 0, 0, "0"},
      {ValueKind::kSeconds, 5000, 5000, "5000"},
      {ValueKind::kSeconds, -3, -3, "-3"},
      {ValueKind::kMinutes, 1, 60, "60"},
      {ValueKind::kMinutes, 5000, 300000, "300000"},
      {ValueKind::kMinutes, 6000, 360000, "360000"},  // typed beyond the spin range
      {ValueKind::kMinutes, -2, -120, "-120"},
      // 32-bit wrap-around, as the card's integer carries it.
      {ValueKind::kMinutes, 35791395, 2147483700 - 4294967296LL, "-2147483596"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The card number and its decimal text have to agree for every row, negative values included.
    EXPECT_EQ(alertmodel::CardNumberFromPage(row.kind, row.page), row.card);
    EXPECT_EQ(alertmodel::CardTextFromPage(row.kind, row.page), row.text);
  }
  // Every numeric kind is written with one type code and addresses with another; the test only
  // pins down the numbers, not their meaning.
  EXPECT_EQ(alertmodel::WriteTypeCode(ValueKind::kFlag), 5u);
  EXPECT_EQ(alertmodel::WriteTypeCode(ValueKind::kSeconds), 5u);
  EXPECT_EQ(alertmodel::WriteTypeCode(ValueKind::kMinutes), 5u);
  EXPECT_EQ(alertmodel::WriteTypeCode(ValueKind::kAddress), 7u);
}

TEST(AttributeModelTest, CardValuesBecomePageValuesAndReportTexts) {
  struct Row {
    ValueKind kind;
    LONG card;
    LONG page;
    std::string report;
  };
  // Flag card values 0 and 2 read as off and values of 3 or more as "Unsupported.", while 1 and
  // anything below 0 come through unchanged. Minutes are divided by 60 with truncation, e.g. 119
  // becomes 1 and -119 becomes -1.
  const Row rows[] = {
      {ValueKind::kFlag, 0, 0, "Disabled."},
      {ValueKind::kFlag, 1, 1, "Enabled."},
      {ValueKind::kFlag, 2, 0, "Disabled."},
      {ValueKind::kFlag, 3, 0, "Unsupported."},
      {ValueKind::kFlag, 99, 0, "Unsupported."},
      {ValueKind::kFlag, -4, -4, "Enabled."},  // n <= 1 passes through, and is not 0
      {ValueKind::kSeconds, 45, 45, "45"},
      {ValueKind::kMinutes, 119, 1, "1"},
      {ValueKind::kMinutes, 120, 2, "2"},
      {ValueKind::kMinutes, 59, 0, "0"},
      {ValueKind::kMinutes, -119, -1, "-1"},  // truncated toward zero
      {ValueKind::kMinutes, 300000, 5000, "5000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << KindLetter(row.kind) << " card " << row.card);
    LONG page = alertmodel::PageNumberFromCard(row.kind, row.card);
    EXPECT_EQ(page, row.page);
    // Flags take their report text from the page value and the raw card value together, because
    // card 2 and card 99 both give page 0 but report differently; numbers are reported from the
    // page value alone.
    std::string report =
        row.kind == ValueKind::kFlag ? alertmodel::FlagReportText(page, row.card) : alertmodel::NumberReportText(page);
    EXPECT_EQ(report, row.report);
  }
}

// The round trip loses precision: 119 seconds reads back as 1 minute, and saving that page value
// again writes 60, not 119.
TEST(AttributeModelTest, HeartbeatIntervalOf119SecondsComesBackAs60) {
  const AttributeItem* interval = alertmodel::FindItemByAttribute(73, 15);
  ASSERT_NE(interval, nullptr);
  LONG page = alertmodel::PageNumberFromCard(interval->kind, 119);
  EXPECT_EQ(page, 1);
  EXPECT_EQ(alertmodel::CardTextFromPage(interval->kind, page), "60");
}

TEST(AttributeModelTest, AddressesTravelAsFourBytesInNetworkOrder) {
  struct Row {
    const char* text;
    std::vector<BYTE> bytes;
  };
  // Text is parsed in the manner of inet_addr: "10.5" puts 5 in the last byte, "0x0A" is
  // hexadecimal and "010" is octal 8. Unparsable text gives INADDR_NONE, whose bytes are the same
  // as those of 255.255.255.255.
  const Row rows[] = {
      {"10.0.0.5", {0x0A, 0x00, 0x00, 0x05}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"127.0.0.11", {127, 0, 0, 11}},
      {"10.5", {0x0A, 0x00, 0x00, 0x05}},          // inet_addr's short forms
      {"0x0A.0.0.010", {0x0A, 0x00, 0x00, 0x08}},  // hexadecimal and octal parts
      {"", {0xFF, 0xFF, 0xFF, 0xFF}},              // not validated: INADDR_NONE goes out
      {"station", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"255.255.255.255", {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(alertmodel::CardBytesFromAddress(row.text), row.bytes);
  }
}

// Only the first four bytes count, so trailing bytes are ignored, and fewer than four bytes give
// no address at all.
TEST(AttributeModelTest, AddressesReadFromTheFirstFourBytes) {
  const BYTE five[] = {10, 0, 0, 5, 99};
  EXPECT_EQ(alertmodel::AddressFromCard(five), "10.0.0.5");
  const BYTE zero[] = {0, 0, 0, 0};
  EXPECT_EQ(alertmodel::AddressFromCard(zero), "0.0.0.0");
  const BYTE three[] = {10, 0, 0};
  EXPECT_EQ(alertmodel::AddressFromCard(three), std::nullopt);
  EXPECT_EQ(alertmodel::AddressFromCard({}), std::nullopt);
}

TEST(AttributeModelTest, OnlyCounterGaugeAndIntegerCarryNumbers) {
  // Of the codes 0 through 12, only 1, 3 and 5 are treated as carrying numbers.
  for (DWORD code = 0; code <= 12; ++code) {
    EXPECT_EQ(alertmodel::IsNumberType(code), code == 1 || code == 3 || code == 5) << code;
  }
}

TEST(AttributeModelTest, ModelTextsAreNumberedOnce) {
  std::vector<alertmodel::ModelText> texts = alertmodel::ModelTexts();
  ASSERT_EQ(texts.size(), 35u + 4u + 3u);
  for (std::size_t i = 1; i < texts.size(); ++i) EXPECT_LT(texts[i - 1].id, texts[i].id);
  auto text_of = [&](UINT id) -> std::string {
    for (const auto& t : texts) {
      if (t.id == id) return t.text;
    }
    return "<none>";
  };
  EXPECT_EQ(text_of(275), "Unsupported.");
  EXPECT_EQ(text_of(277), "Configuration Setting");
  EXPECT_EQ(text_of(311), "Timer Interval");
  EXPECT_EQ(text_of(313), "Alert Target IP Address");
  EXPECT_EQ(text_of(315), "Remote Wakeup");
  EXPECT_EQ(text_of(318), "Enabled.");
  EXPECT_EQ(text_of(319), "Disabled.");
}

}  // namespace
