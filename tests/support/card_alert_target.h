// Points an emulated machine's card at another alert target over DMI, as
// the station's own tools write it: the card's alerts, and so its
// heartbeats, then go to target (an IPv4 address in network order).
#pragma once

#include <cstdint>

#include "common/card/card_constants.h"
#include "common/dmiaccess/dmiaccess.h"

namespace sentravo::testing {

inline bool WriteAlertTarget(const char* card, std::uint32_t target) {
  DmiConnection connection;
  if (MakeRemoteConnection(connection, card, kDmiRpcKind, kDmiProtocolSequence) != 0) return false;
  DmiStatus status = 0;
  LONG component = GetComponentId(connection, sentravo::card::kComponentName, &status);
  DmiDataUnion value{};
  if (component <= 0 || !BuildAttributeValue(connection, 7, &target, 4, &value, &status)) return false;
  const DmiStatus set = SetAttributeValue(connection, component, sentravo::card::kAlertsGroup,
                                          sentravo::card::kAlertTargetAttribute, &value);
  FreeBuiltValue(connection, &value);
  CloseConnection(connection);
  return set == 0;
}

}  // namespace sentravo::testing
