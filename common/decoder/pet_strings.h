// Numbers of the decoder's texts, and how they are built from a trap's
// sensor type T, event type E and event offset O.
#pragma once

#include <cstddef>

#include "platform/base/windef.h"

namespace resources {
struct StringTable;
}

namespace petstrings {

// Sensor names: 110 + T (111 to 150 for the sensor types 0x01 to 0x28).
inline constexpr UINT kSensorNameBase = 110;
// Categories: 150 + E for the generic event types 1 to 11.
inline constexpr UINT kCategoryBase = 150;
inline constexpr UINT kSensorSpecificCategory = 162;
// Timer uses 1 to 4 of the watchdog.
inline constexpr UINT kTimerUseBase = 162;
inline constexpr UINT kTimerExpiredFormat = 168;    // "Timer for %s expired."
inline constexpr UINT kTimerInterruptFormat = 169;  // "Timer Interrupt : %s"
inline constexpr UINT kSlotFormat = 170;            // "Slot/Connector Type : %s"
// Interrupt types 1 and 2.
inline constexpr UINT kInterruptTypeBase = 170;
// Slot types 1 to 4.
inline constexpr UINT kSlotTypeBase = 172;
inline constexpr UINT kUnspecified = 177;
// Source types by ranges of eight byte values, 0x00 to 0x5F.
inline constexpr UINT kSourceTypeBase = 178;
inline constexpr UINT kSourceFormat = 190;  // "%s (Trap source : %s; Event source : %s)"
inline constexpr UINT kHeartbeatReceived = 191;
inline constexpr UINT kHeartbeatLostMachineDown = 192;
inline constexpr UINT kHeartbeatLostMachineUp = 193;
inline constexpr UINT kHeartbeatSource = 194;
// Generic event texts are E * 256 + O; sensor-specific ones 0x8000 + T * 256 + O.
inline constexpr UINT kSensorSpecificEventBase = 0x8000;

// Number of texts the table holds.
inline constexpr std::size_t kTextCount = 242;

// The table itself, in a module that carries it (see
// sentravo_carry_string_table); the decoder reads it through LoadStringA.
const resources::StringTable& Texts();

}  // namespace petstrings
