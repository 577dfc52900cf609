/*
 * Reads the card's heartbeat alert flag, interval and alert target over a remote DMI connection to
 * the given address. It connects, looks up the card's component id by name, reads the two integers
 * through ReadNumber, then takes the target's bytes directly; each attribute value fetched is
 * freed before the function returns.
 */
#include "tools/cardsim/card_settings.h"

#include <cstring>

#include "common/card/card_constants.h"
#include "common/dmiaccess/dmiaccess.h"
#include "configtool/model/attribute_model.h"

namespace cardsim {
namespace {

namespace card = sentravo::card;

// Joins the failing step's name with the DMI status text.
std::string Failed(const char* step, DmiStatus status) { return std::string(step) + " failed: " + StatusText(status); }

// Reads one integer attribute of the alerts group.
bool ReadNumber(DmiConnection& connection, LONG component, DWORD attribute, LONG* number, std::string* why) {
  DmiStatus status = 0;
  DmiDataUnion* value = GetAttributeValue(connection, component, card::kAlertsGroup, attribute, &status);
  if (value == nullptr) {
    *why = Failed("GetAttributeValue", status) + " (attribute " + std::to_string(attribute) + ")";
    return false;
  }
  // The value is freed either way, so *number is written only when the type check passes and *why
  // only when it fails.
  bool ok = alertmodel::IsNumberType(value->type);
  if (ok) ExtractAttributeValue(value, number);
  FreeAttributeValue(connection, value);
  if (!ok) *why = "attribute " + std::to_string(attribute) + " is not an integer";
  return ok;
}

}  // namespace

bool ReadHeartbeatSettings(const std::string& address, HeartbeatSettings* settings, std::string* why) {
  DmiConnection connection;
  DmiStatus status = MakeRemoteConnection(connection, address.c_str(), kDmiRpcKind, kDmiProtocolSequence);
  if (status != 0) {
    *why = Failed("MakeRemoteConnection", status);
    return false;
  }
  LONG component = GetComponentId(connection, card::kComponentName, &status);
  // A -1 id with a zero status means the lookup worked but no component has that name, so that
  // case gets its own message.
  if (component == -1) {
    *why = status != 0 ? Failed("GetComponentId", status)
                       : std::string("the card has no component \"") + card::kComponentName + "\"";
    return false;
  }
  // Reads into a local copy so *settings is left untouched on any failure.
  HeartbeatSettings read;
  if (!ReadNumber(connection, component, card::kHeartbeatAlertAttribute, &read.alert, why) ||
      !ReadNumber(connection, component, card::kHeartbeatIntervalAttribute, &read.interval, why)) {
    return false;
  }
  DmiDataUnion* target =
      GetAttributeValue(connection, component, card::kAlertsGroup, card::kAlertTargetAttribute, &status);
  if (target == nullptr) {
    *why = Failed("GetAttributeValue", status) + " (attribute " + std::to_string(card::kAlertTargetAttribute) + ")";
    return false;
  }
  LONG unused = 0;
  const BYTE* bytes = ExtractAttributeValue(target, &unused);
  std::size_t size = 0;
  // A type other than these two leaves size at 0, which the check below then rejects.
  if (target->type == kDmiOctetStringType && target->value.octets != nullptr) size = target->value.octets->size;
  // A display string counts one byte less than its stored size; e.g. a stored size of 5 leaves 4,
  // just enough for an address.
  if (target->type == kDmiDisplayString && target->value.str != nullptr && target->value.str->size > 0) {
    size = target->value.str->size - 1;
  }
  bool ok = bytes != nullptr && size >= 4;
  // Only the first 4 bytes are copied, in the order the card holds them.
  if (ok) std::memcpy(&read.target.s_addr, bytes, 4);
  FreeAttributeValue(connection, target);
  if (!ok) {
    *why = "attribute 3 does not hold an address";
    return false;
  }
  *settings = read;
  return true;
}

}  // namespace cardsim
