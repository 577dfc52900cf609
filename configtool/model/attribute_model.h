// The alert settings of the network card as the configuration tool sees them:
// four setting groups (one per property page) of 35 items in all, each item
// fixed to its place in the card's DMI component (common/card), with the
// conversions between the value a page holds and the value the card holds,
// and the texts the status report shows.
//
// Everything here is data and pure functions: no widgets, no DMI traffic.
// The order of the items in a group is the order in which they are written,
// read, reported and logged.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/card/card_constants.h"
#include "platform/base/windef.h"

namespace alertmodel {

// Group codes of the apply operation; kAllGroups stands for all four.
enum GroupCode : int {
  kAlerts = 1,
  kRemoteWakeup = 2,
  kKeepAlive = 3,
  kAlertTargets = 4,
  kAllGroups = 5,
};

// How an item's value is held on the page and on the card.
enum class ValueKind {
  kFlag,     // page: check box 0/1; card: DMI integer 1 enabled, 2 disabled
  kSeconds,  // page and card: seconds
  kMinutes,  // page: minutes; card: seconds
  kAddress,  // page: dotted text; card: octet string of 4 bytes, network order
};

// DMI type codes the model writes and reads.
inline constexpr DWORD kDmiTypeCounter = 1;
inline constexpr DWORD kDmiTypeGauge = 3;
inline constexpr DWORD kDmiTypeInteger = 5;
inline constexpr DWORD kDmiTypeOctetString = 7;
inline constexpr DWORD kDmiTypeDisplayString = 8;

// One item of a setting group.
struct AttributeItem {
  GroupCode group;  // the setting group it belongs to
  int number;       // position in the group from 1; also its report column
  UINT name_id;     // string id of the item's name (the report's name for it)
  const char* name;
  DWORD dmi_group;
  DWORD attribute;
  ValueKind kind;
  int control_id;             // the page control that shows the value
  const char* control_label;  // the control's label; nullptr when it is the item's name
  const char* key;            // key in the page's section of the settings file
};

// One setting group (one property page).
struct SettingGroup {
  GroupCode code;
  const char* name;
  const char* page_class;
  DWORD dmi_group;
  UINT report_name_id;
  const char* report_name;  // the group's text in the status report's item list
  const char* log_name;     // the text that opens the group's part of a log line
};

// The 35 items, group by group in page order (Alerts, alert target addresses,
// Keep Alive, Remote Wake-up), each group in its item order.
std::span<const AttributeItem> AllItems();

// The four groups in page order.
std::span<const SettingGroup> Groups();

// The group of a code 1 to 4; nullptr for any other code.
const SettingGroup* FindGroup(int code);

// The items of a group in their order; empty for an unknown code.
std::span<const AttributeItem> GroupItems(int code);

// The item of a group at position number (from 1); nullptr when there is none.
const AttributeItem* FindItem(int code, int number);

// The item at a DMI group and attribute; nullptr when the card has no such item.
const AttributeItem* FindItemByAttribute(DWORD dmi_group, DWORD attribute);

// The DMI type code an item is written with: 5 for flags and numbers, 7 for
// addresses.
DWORD WriteTypeCode(ValueKind kind);

// --- Page to card (write) ---------------------------------------------------

// The card value of a flag, seconds or minutes item: a flag not 0 gives 1,
// else 2; seconds are unchanged; minutes are multiplied by 60 with 32-bit
// wrap-around, as the card's integer carries it.
LONG CardNumberFromPage(ValueKind kind, LONG page_value);

// The text a number is written from: the card value in decimal. The access
// layer builds the DMI integer from this text.
std::string CardTextFromPage(ValueKind kind, LONG page_value);

// The 4 bytes of an address text in network order, as inet_addr converts it.
// The text is not validated: an empty or malformed text gives inet_addr's
// error value, the bytes FF FF FF FF.
std::vector<BYTE> CardBytesFromAddress(const std::string& address_text);

// --- Card to page (read) ----------------------------------------------------

// The page value of a flag, seconds or minutes item read from the card: a
// flag n gives n when n <= 1, else 0; seconds unchanged; minutes divided by
// 60, truncated toward zero.
LONG PageNumberFromCard(ValueKind kind, LONG card_value);

// Whether a value of this DMI type carries a number for the page (counter,
// gauge, integer).
bool IsNumberType(DWORD type_code);

// The dotted text of the first 4 bytes of an octet or display string, in the
// form inet_ntoa writes. Fewer than 4 bytes give nothing: the card holds no
// address there.
std::optional<std::string> AddressFromCard(std::span<const BYTE> bytes);

// --- Report texts ---------------------------------------------------------

inline constexpr UINT kEnabledTextId = 318;
inline constexpr UINT kDisabledTextId = 319;
inline constexpr UINT kUnsupportedTextId = 275;
inline constexpr const char* kEnabledText = "Enabled.";
inline constexpr const char* kDisabledText = "Disabled.";
inline constexpr const char* kUnsupportedText = "Unsupported.";

// The report text of a flag after a read: "Enabled." when the page value is
// not 0; else "Disabled." when the card value is at most 2; else
// "Unsupported.".
const char* FlagReportText(LONG page_value, LONG card_value);

// The report text of a number after a read: the page value in decimal
// (minutes for a minutes item).
std::string NumberReportText(LONG page_value);

// One numbered text the configuration tool's string table must carry for
// this model (item names, group report names, the flag texts).
struct ModelText {
  UINT id;
  const char* text;
};

// Every text of the model, by ascending id, each id once.
std::vector<ModelText> ModelTexts();

}  // namespace alertmodel
