/*
 * Reaches a target's card and writes or reads one settings group on it, item by item, through the
 * DMI access layer. ReachCard checks the target text with IsTargetName, then probes the machine,
 * connects, and looks up the card component. ReachMark turns a failed reach into the mark for the
 * report. WriteGroupItems and ReadGroupItems walk the page's items in order and convert between
 * page values and card values through the alertmodel helpers. Each produces one tab-joined
 * ResultEntry per item. No state is kept between calls apart from the shared default prober.
 */
#include "configtool/core/card_work.h"

#include <arpa/inet.h>

#include <optional>
#include <span>

#include "common/card/card_constants.h"
#include "configtool/strings/tuner_text.h"

namespace alerttuner {
namespace {

using alertmodel::AttributeItem;
using alertmodel::ValueKind;

constexpr DmiStatus kIllegalValueToSet = 262;

// The bytes of an octet or display string value, with their count.
std::span<const BYTE> StringBytes(const DmiDataUnion* value) {
  // The count that the extraction writes here is not used. For the two string types, the span's
  // length comes from the string's own size field; any other type, or a missing string, gives an
  // empty span.
  LONG unused = 0;
  const BYTE* bytes = ExtractAttributeValue(value, &unused);
  if (bytes == nullptr) return {};
  if (value->type == alertmodel::kDmiTypeOctetString && value->value.octets != nullptr) {
    return {bytes, value->value.octets->size};
  }
  if (value->type == alertmodel::kDmiTypeDisplayString && value->value.str != nullptr) {
    return {bytes, value->value.str->size};
  }
  return {};
}

}  // namespace

// A function-local static, so it is built once on the first call. Every core constructed without
// its own prober shares it.
Prober& DefaultProber() {
  static Prober prober;
  return prober;
}

std::string ResultEntry(const std::string& first, const std::string& second) { return first + "\t" + second; }

bool IsDottedAddress(const std::string& text) {
  // inet_pton takes exactly four decimal parts of 0 to 255 (no octal, no hex,
  // no shortened forms), where inet_addr would take many more.
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Works through the text one point-separated label at a time. Each label must be 1 to 63 letters,
// digits or hyphens, and may not start or end with a hyphen. digits_only is reset for every label,
// so after the loop it describes only the last one. For example, "10.host" passes, "host.10" fails
// on its all-digit last label, and "host." fails on its empty last label.
bool IsTargetName(const std::string& text) {
  // A valid dotted address is accepted before the all-digits rule is reached, since that rule
  // would reject it.
  if (IsDottedAddress(text)) return true;
  if (text.empty() || text.size() > 253) return false;
  std::size_t start = 0;
  bool digits_only = true;
  for (;;) {
    std::size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    std::size_t length = end - start;
    if (length == 0 || length > 63 || text[start] == '-' || text[end - 1] == '-') return false;
    digits_only = true;
    for (std::size_t i = start; i < end; ++i) {
      char c = text[i];
      bool digit = c >= '0' && c <= '9';
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!digit && !letter && c != '-') return false;
      digits_only = digits_only && digit;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  // "10.1" or "10.0.0.300" would be taken as some address by a resolver.
  return !digits_only;
}

Reach ReachCard(Prober& prober, const std::string& target, DmiConnection& connection, LONG* component_id) {
  *component_id = -1;
  // The component id is -1 from the start, so every failed reach leaves it at -1. A text that is
  // not a target name is never probed and is reported as unreachable.
  if (!IsTargetName(target) || !prober.Ping(target)) return Reach::kUnreachable;
  // Any nonzero result from the connection attempt counts as no provider.
  if (MakeRemoteConnection(connection, target.c_str(), kDmiRpcKind, kDmiProtocolSequence) != 0) {
    return Reach::kNoProvider;
  }
  DmiStatus status = 0;
  *component_id = GetComponentId(connection, sentravo::card::kComponentName, &status);
  // A nonzero status and an id of -1 both mean the card component was not found.
  if (status != 0 || *component_id == -1) return Reach::kNoComponent;
  return Reach::kReached;
}

std::string ReachMark(Reach reach) {
  switch (reach) {
    // Only kReached falls through to the empty mark.
    case Reach::kReached:
      break;
    case Reach::kUnreachable:
      return tunertext::Text(tunertext::kMachineUnreachable);
    case Reach::kNoProvider:
      return tunertext::Text(tunertext::kProviderNotFound);
    case Reach::kNoComponent:
      return tunertext::Text(tunertext::kComponentUnavailable);
  }
  return "";
}

ResultList WriteGroupItems(const SettingsPage& page, DmiConnection& connection, LONG component_id,
                           const RefusedItems& refused) {
  ResultList results;
  for (const AttributeItem& item : page.items()) {
    // A refused item is reported with its refused text and the fixed status, and nothing is built
    // or sent for it.
    if (auto it = refused.find(item.number); it != refused.end()) {
      results.push_back(ResultEntry(it->second, StatusText(kIllegalValueToSet)));
      continue;
    }
    DmiDataUnion value{};
    DmiStatus status = 0;
    std::string value_text;
    bool built = false;
    if (item.kind == ValueKind::kAddress) {
      value_text = page.Text(item.number);
      // A text that fails the dotted check leaves built false, so nothing reaches the card and the
      // entry carries the fixed status.
      if (!IsDottedAddress(value_text)) {
        // inet_addr would make the broadcast address of most such texts: the
        // card's alerts would go to every machine of its network.
        status = kIllegalValueToSet;
      } else {
        // The dotted text is converted to the card's byte form and sent as an octet string of that
        // many bytes.
        std::vector<BYTE> bytes = alertmodel::CardBytesFromAddress(value_text);
        built = BuildAttributeValue(connection, alertmodel::kDmiTypeOctetString, bytes.data(),
                                    static_cast<DWORD>(bytes.size()), &value, &status);
      }
    } else {
      // The report shows Enabled or Disabled for a flag, and the card's text for any other number.
      LONG page_value = page.Number(item.number);
      std::string card_text = alertmodel::CardTextFromPage(item.kind, page_value);
      value_text = item.kind == ValueKind::kFlag
                       ? (page_value != 0 ? alertmodel::kEnabledText : alertmodel::kDisabledText)
                       : card_text;
      built = BuildAttributeValue(connection, alertmodel::kDmiTypeInteger, card_text.c_str(), 0, &value, &status);
    }
    // SetAttributeValue's status replaces the build status, and the built value is freed straight
    // after. When the build fails, the build's own status is what gets reported.
    if (built) {
      status = SetAttributeValue(connection, component_id, item.dmi_group, item.attribute, &value);
      FreeBuiltValue(connection, &value);
    }
    // Write entries put the value first and the status second, the reverse of read entries.
    results.push_back(ResultEntry(value_text, StatusText(status)));
  }
  return results;
}

ResultList ReadGroupItems(SettingsPage& page, DmiConnection& connection, LONG component_id) {
  ResultList results;
  for (const AttributeItem& item : page.items()) {
    DmiStatus status = 0;
    DmiDataUnion* value = GetAttributeValue(connection, component_id, item.dmi_group, item.attribute, &status);
    // The entry stays "Not found." and the page keeps its value unless a value of the expected
    // kind is converted.
    std::string value_text = tunertext::Text(tunertext::kNotFound);
    if (value != nullptr) {
      if (item.kind == ValueKind::kAddress) {
        // An address the card bytes cannot yield leaves the page's text unchanged.
        if (std::optional<std::string> text = alertmodel::AddressFromCard(StringBytes(value))) {
          page.SetText(item.number, *text);
          value_text = *text;
        }
      } else if (alertmodel::IsNumberType(value->type)) {
        LONG card_value = 0;
        ExtractAttributeValue(value, &card_value);
        LONG page_value = alertmodel::PageNumberFromCard(item.kind, card_value);
        page.SetNumber(item.number, page_value);
        value_text = item.kind == ValueKind::kFlag ? alertmodel::FlagReportText(page_value, card_value)
                                                   : alertmodel::NumberReportText(page_value);
      }
      // The card value is freed on every branch, after any conversion has used it.
      FreeAttributeValue(connection, value);
    }
    results.push_back(ResultEntry(StatusText(status), value_text));
  }
  return results;
}

}  // namespace alerttuner
