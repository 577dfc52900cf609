// The PET trap decoder: turns the numbers of a PET trap (its specific trap
// number and three bytes of its PET event record) into the texts and the
// formatted specific number under which the station forwards the event.
//
// Every text comes from the string table of the process's main program
// (LoadStringA(GetModuleHandleA(nullptr), ...)): a library loaded into the
// receiver decodes with the receiver's texts. A program without the table
// finds no texts, so every trap is invalid there.
#pragma once

#include <string>

#include "platform/base/windef.h"

// Severity overrides: the PET event severity that replaces position 26 of the
// forwarded PET event record.
inline constexpr int kNoSeverityOverride = 0;
inline constexpr int kHeartbeatReceivedSeverity = 4;
inline constexpr int kHeartbeatLostSeverity = 16;

// Event type of the sensor-specific events.
inline constexpr BYTE kSensorSpecificEventType = 0x6F;

// Record positions the decoder reads.
inline constexpr UINT kTrapSourcePosition = 24;
inline constexpr UINT kEventSourcePosition = 25;
inline constexpr UINT kEventDataSecondPosition = 32;

// One decoded trap. Texts are NUL-terminated and cut at their field's size
// less one; the fields are NUL-filled behind the text.
struct DecodedPetEvent {
  int formatted_specific;  // 13 to 23 for event types 1 to 11, 24 for sensor-specific events
  char category[128];
  char source[128];
  char event[128];
  char extra[256];        // empty but for slot/connector and watchdog events
  int severity_override;  // kNoSeverityOverride, kHeartbeatReceivedSeverity or kHeartbeatLostSeverity
};

// Decodes one trap. `pet_record` holds `count` bytes of the PET event record
// (nullptr or 0 when the trap has no variable binding); positions beyond
// them read as 0, and only positions 24, 25 and 32 are read. `machine_down`
// (0 or 1) matters only for the heartbeat-lost event.
// Returns TRUE and fills *out; for an invalid trap writes one line through
// the calling module's log, leaves *out unchanged and returns FALSE (also
// when out is nullptr, which is not logged). Thread-safe; keeps no state.
BOOL DecodePetTrap(DWORD specific, const BYTE* pet_record, UINT count, int machine_down, DecodedPetEvent* out);

// The name of a trap-source or event-source byte ("IPMI", "NIC", ...); the
// caller owns each result.
std::string SourceTypeText(BYTE b);
