// Where the network card keeps its alert settings: its DMI component, looked
// up by this exact name on every machine, the component's setting groups,
// and the attributes that parts of the suite other than the configuration
// tool read or write. The configuration tool's table places every other item.
#pragma once

#include <cstdint>

namespace sentravo::card {

inline constexpr char kComponentName[] = "Zorv Network Interface Card";

// DMI groups of the component.
inline constexpr std::uint32_t kRemoteWakeupGroup = 71;
inline constexpr std::uint32_t kKeepAliveGroup = 72;
inline constexpr std::uint32_t kAlertsGroup = 73;

// Attributes of the alerts group: the heartbeat alert flag and interval
// (seconds), which the card emulator reads and the heartbeat monitor learns
// the interval from; the alert target address, where the station writes its
// own address, and the gateway address beside it.
inline constexpr std::uint32_t kHeartbeatAlertAttribute = 14;
inline constexpr std::uint32_t kHeartbeatIntervalAttribute = 15;
inline constexpr std::uint32_t kAlertTargetAttribute = 3;
inline constexpr std::uint32_t kGatewayAttribute = 4;

}  // namespace sentravo::card
