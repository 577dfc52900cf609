/*
 * Holds the model as two constexpr tables: kGroups, with the four groups in page order, and
 * kItems, with the 35 items laid out group by group. A static_assert checks at compile time that
 * the items run in group order, are numbered from 1 and lie in their group's DMI group. GroupItems
 * and FindItem rely on that contiguous layout to return slices of kItems. The conversion functions
 * move a value between its page and card forms according to its ValueKind, and ModelTexts gathers
 * every numbered text for the string table.
 */
#include "configtool/model/attribute_model.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace alertmodel {
namespace {

using sentravo::card::kAlertsGroup;
using sentravo::card::kAlertTargetAttribute;
using sentravo::card::kGatewayAttribute;
using sentravo::card::kHeartbeatAlertAttribute;
using sentravo::card::kHeartbeatIntervalAttribute;
using sentravo::card::kKeepAliveGroup;
using sentravo::card::kRemoteWakeupGroup;

// These short aliases keep each row of the item table on one line.
constexpr ValueKind kFlag = ValueKind::kFlag;
constexpr ValueKind kSec = ValueKind::kSeconds;
constexpr ValueKind kMin = ValueKind::kMinutes;
constexpr ValueKind kAddr = ValueKind::kAddress;

// Fields follow SettingGroup's order. The rows are in page order, with alert targets second
// although their code is 4, and TableIsConsistent expects the items in this same order.
constexpr std::array<SettingGroup, 4> kGroups = {{
    {kAlerts, "Alerts", "CAlerts", kAlertsGroup, 312, "Alerts", "Alerts"},
    {kAlertTargets, "Alert target addresses", "CIPAddress", kAlertsGroup, 313, "Alert Target IP Address",
     "Alert Target IP Address"},
    {kKeepAlive, "Keep Alive", "CKeepAlive", kKeepAliveGroup, 314, "Keep Alive", "Keep Alive"},
    {kRemoteWakeup, "Remote Wake-up", "CRemoteWakeup", kRemoteWakeupGroup, 315, "Remote Wakeup", "Remote Wake-up"},
}};

// clang-format off
constexpr std::array<AttributeItem, 35> kItems = {{
    // group, No., name id, name, DMI group, attribute, kind, control, label, settings key
    {kAlerts, 1, 277, "Configuration Setting", kAlertsGroup, 1, kFlag, 1029, "Configuration Parameters", "Configuration Parameters"},
    {kAlerts, 2, 278, "Alert Interval Setting", kAlertsGroup, 2, kSec, 1034, nullptr, "Alert Interval"},
    {kAlerts, 3, 279, "BIOS Boot Failure", kAlertsGroup, 5, kFlag, 1030, nullptr, "Bios Not Complete"},
    {kAlerts, 4, 280, "BIOS Boot Failure Interval", kAlertsGroup, 6, kSec, 1035, nullptr, "BIOS Interval"},
    {kAlerts, 5, 281, "OS Load Failure", kAlertsGroup, 7, kFlag, 1031, "Operating System Load Failure", "OS Not Up"},
    {kAlerts, 6, 282, "OS Load Failure Interval", kAlertsGroup, 8, kSec, 1036, nullptr, "OS Interval"},
    {kAlerts, 7, 283, "OS Hung", kAlertsGroup, 9, kFlag, 1032, nullptr, "OS Hung"},
    {kAlerts, 8, 284, "Fan Problem", kAlertsGroup, 10, kFlag, 1033, nullptr, "Fan Problem"},
    {kAlerts, 9, 285, "Temperature Alert", kAlertsGroup, 11, kFlag, 1014, "Temperature Problem", "Temperature Problem"},
    {kAlerts, 10, 286, "Case Intrusion", kAlertsGroup, 12, kFlag, 1015, nullptr, "Case Intrusion"},
    {kAlerts, 11, 287, "Invalid BIOS Password", kAlertsGroup, 13, kFlag, 1016, nullptr, "Incorrect BIOS Password"},
    {kAlerts, 12, 288, "Heartbeat Alert", kAlertsGroup, kHeartbeatAlertAttribute, kFlag, 1018, nullptr, "Heartbeat"},
    {kAlerts, 13, 289, "Heartbeat Alert Interval", kAlertsGroup, kHeartbeatIntervalAttribute, kMin, 1037, nullptr, "Heartbeat Interval"},
    {kAlerts, 14, 290, "Power Problem", kAlertsGroup, 16, kFlag, 1017, nullptr, "Power Problem"},
    {kAlerts, 15, 291, "Docking Station", kAlertsGroup, 17, kFlag, 1028, "Portable PC Undock", "Portable Undock"},

    {kAlertTargets, 1, 292, "Alert Target IP Address", kAlertsGroup, kAlertTargetAttribute, kAddr, 1091, nullptr, "Destination IP Address"},
    {kAlertTargets, 2, 293, "Gateway IP Address", kAlertsGroup, kGatewayAttribute, kAddr, 1092, nullptr, "Gateway IP Address"},

    {kKeepAlive, 1, 294, "Refresh MAC", kKeepAliveGroup, 1, kFlag, 1038, "Refresh MAC Address", "Refresh MAC Address"},
    {kKeepAlive, 2, 295, "Refresh MAC Interval", kKeepAliveGroup, 2, kMin, 1043, nullptr, "Refresh MAC Interval"},
    {kKeepAlive, 3, 296, "ARP Response", kKeepAliveGroup, 3, kFlag, 1039, "Respond to ARP Requests", "Respond to ARP Requests"},
    {kKeepAlive, 4, 297, "ARP Response Interval", kKeepAliveGroup, 4, kMin, 1001, nullptr, "ARP Response Interval"},
    {kKeepAlive, 5, 298, "DHCP Lease Renewal", kKeepAliveGroup, 5, kFlag, 1040, "Renew DHCP Lease", "Renew DHCP Lease"},
    {kKeepAlive, 6, 299, "DHCP Lease Renewal Interval", kKeepAliveGroup, 6, kMin, 1044, nullptr, "DHCP Lease Renewal Interval"},
    {kKeepAlive, 7, 300, "Netware Watchdog", kKeepAliveGroup, 7, kFlag, 1041, "Respond to Netware Watchdog", "Respond to Netware Watchdog"},
    {kKeepAlive, 8, 301, "Master Browser", kKeepAliveGroup, 8, kFlag, 1042, "Refresh Master Browser", "Refresh Master Browser"},
    {kKeepAlive, 9, 302, "Master Browser Interval", kKeepAliveGroup, 9, kMin, 1003, nullptr, "Master Browser Interval"},
    {kKeepAlive, 10, 303, "Ping Request", kKeepAliveGroup, 10, kFlag, 1099, "Respond to Ping Request", "Ping Request"},

    {kRemoteWakeup, 1, 304, "Magic Packet Wake-up", kRemoteWakeupGroup, 1, kFlag, 1009, nullptr, "Magic Packet"},
    {kRemoteWakeup, 2, 305, "Ping Wake-up", kRemoteWakeupGroup, 2, kFlag, 1010, nullptr, "Ping Packet"},
    {kRemoteWakeup, 3, 306, "ARP Wake-up", kRemoteWakeupGroup, 3, kFlag, 1011, nullptr, "ARP Packet"},
    {kRemoteWakeup, 4, 307, "Link State Change Wake-up", kRemoteWakeupGroup, 4, kFlag, 1012, nullptr, "Link State"},
    {kRemoteWakeup, 5, 308, "DHCP Timeout", kRemoteWakeupGroup, 5, kFlag, 1013, nullptr, "DHCP Timeout"},
    {kRemoteWakeup, 6, 309, "Hardware Error", kRemoteWakeupGroup, 6, kFlag, 1096, "Wake-up on Hardware Error", "Hardware Error"},
    {kRemoteWakeup, 7, 310, "Timer", kRemoteWakeupGroup, 7, kFlag, 1097, "Wake-up on Timer", "Timer"},
    {kRemoteWakeup, 8, 311, "Timer Interval", kRemoteWakeupGroup, 8, kSec, 1098, nullptr, "Timer Interval"},
}};
// clang-format on

// The table is laid out group after group; each group's items are counted
// from 1 and lie in the group's DMI group.
constexpr bool TableIsConsistent() {
  // index is shared across the groups, so each group's run must begin exactly where the previous
  // one ended. For example, a Keep Alive row placed third would end the Alerts run there; Alert
  // targets would then find no row at index and the check would return false.
  std::size_t index = 0;
  for (const SettingGroup& group : kGroups) {
    int number = 1;
    while (index < kItems.size() && kItems[index].group == group.code) {
      if (kItems[index].number != number || kItems[index].dmi_group != group.dmi_group) return false;
      ++number;
      ++index;
    }
    // A group with no rows at the current position fails the check.
    if (number == 1) return false;
  }
  // Rows after the last group's run, or rows with a code not in kGroups, leave index short of 35.
  return index == kItems.size();
}
static_assert(TableIsConsistent(), "the item table must list each group's items in order, in its DMI group");

// This is a linear scan for the group's first row. An absent code gives kItems.size(), which
// GroupItems never reaches because it checks FindGroup first.
std::size_t GroupStart(int code) {
  std::size_t index = 0;
  while (index < kItems.size() && kItems[index].group != code) ++index;
  return index;
}

}  // namespace

std::span<const AttributeItem> AllItems() { return kItems; }

std::span<const SettingGroup> Groups() { return kGroups; }

const SettingGroup* FindGroup(int code) {
  for (const SettingGroup& group : kGroups) {
    if (group.code == code) return &group;
  }
  return nullptr;
}

std::span<const AttributeItem> GroupItems(int code) {
  if (FindGroup(code) == nullptr) return {};
  std::size_t start = GroupStart(code);
  std::size_t end = start;
  while (end < kItems.size() && kItems[end].group == code) ++end;
  // For example, kAlertTargets starts at 15, after the 15 Alerts rows, and ends at 17, giving the
  // two address items.
  return std::span<const AttributeItem>(kItems).subspan(start, end - start);
}

const AttributeItem* FindItem(int code, int number) {
  std::span<const AttributeItem> items = GroupItems(code);
  // number counts from 1: FindItem(kKeepAlive, 10) is the Ping Request row, and 0 or 11 give
  // nullptr.
  if (number < 1 || static_cast<std::size_t>(number) > items.size()) return nullptr;
  return &items[static_cast<std::size_t>(number) - 1];
}

const AttributeItem* FindItemByAttribute(DWORD dmi_group, DWORD attribute) {
  // This is a linear scan in table order, and the first row that matches is returned.
  for (const AttributeItem& item : kItems) {
    if (item.dmi_group == dmi_group && item.attribute == attribute) return &item;
  }
  return nullptr;
}

// Only addresses are octet strings; every other kind is written as a DMI integer.
DWORD WriteTypeCode(ValueKind kind) { return kind == ValueKind::kAddress ? kDmiTypeOctetString : kDmiTypeInteger; }

LONG CardNumberFromPage(ValueKind kind, LONG page_value) {
  switch (kind) {
    case ValueKind::kFlag:
      // Any page value other than 0, including 2 (undetermined), gives 1; 0 gives 2.
      return page_value != 0 ? 1 : 2;
    case ValueKind::kMinutes:
      // The card's 32-bit integer wraps as the page's did on the original platform.
      return static_cast<LONG>(static_cast<std::uint32_t>(page_value) * 60u);
    case ValueKind::kSeconds:
    case ValueKind::kAddress:
      break;
  }
  // Seconds pass through unchanged.
  return page_value;
}

std::string CardTextFromPage(ValueKind kind, LONG page_value) {
  // For example, a cleared flag gives "2" and 5 minutes give "300".
  return std::to_string(CardNumberFromPage(kind, page_value));
}

std::vector<BYTE> CardBytesFromAddress(const std::string& address_text) {
  in_addr_t address = ::inet_addr(address_text.c_str());
  std::vector<BYTE> bytes(4);
  std::memcpy(bytes.data(), &address, 4);
  return bytes;
}

LONG PageNumberFromCard(ValueKind kind, LONG card_value) {
  switch (kind) {
    case ValueKind::kFlag:
      // Card values 1 and 0 pass through, and 2 (disabled) or anything above becomes 0. Negative
      // values also pass through, so -1 stays -1.
      return card_value <= 1 ? card_value : 0;
    case ValueKind::kMinutes:
      // For example, 150 seconds give 2 minutes. The remaining 30 seconds are dropped, so reading
      // and then writing stores 120.
      return card_value / 60;
    case ValueKind::kSeconds:
    case ValueKind::kAddress:
      break;
  }
  return card_value;
}

bool IsNumberType(DWORD type_code) {
  return type_code == kDmiTypeCounter || type_code == kDmiTypeGauge || type_code == kDmiTypeInteger;
}

std::optional<std::string> AddressFromCard(std::span<const BYTE> bytes) {
  // Only the first four bytes are used; any bytes after them are ignored.
  if (bytes.size() < 4) return std::nullopt;
  in_addr address{};
  std::memcpy(&address.s_addr, bytes.data(), 4);
  char text[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

const char* FlagReportText(LONG page_value, LONG card_value) {
  // The page value is checked first. A card value of 2 with page 0 reports "Disabled.", while card
  // 3, which PageNumberFromCard turns into page 0, reports "Unsupported.".
  if (page_value != 0) return kEnabledText;
  if (card_value <= 2) return kDisabledText;
  return kUnsupportedText;
}

std::string NumberReportText(LONG page_value) { return std::to_string(page_value); }

std::vector<ModelText> ModelTexts() {
  std::vector<ModelText> texts;
  // Item names come first, then the group report names and the three flag texts. The sort by id
  // then puts them in string-table order, for example 275 "Unsupported." before the first item
  // name, 277.
  for (const AttributeItem& item : kItems) texts.push_back({item.name_id, item.name});
  for (const SettingGroup& group : kGroups) texts.push_back({group.report_name_id, group.report_name});
  texts.push_back({kUnsupportedTextId, kUnsupportedText});
  texts.push_back({kEnabledTextId, kEnabledText});
  texts.push_back({kDisabledTextId, kDisabledText});
  std::sort(texts.begin(), texts.end(), [](const ModelText& a, const ModelText& b) { return a.id < b.id; });
  return texts;
}

}  // namespace alertmodel
