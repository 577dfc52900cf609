// The fixed-layout records of one formatted alert.
//
// TrapInfo (798 bytes) is handed by pointer to the trap sender inside one
// process; ChannelTrapInfo (794 bytes) is the same record without the time
// stamp and lies in the forwarding channel between the receiver's process and
// the SNMP service. Integers are 32-bit little-endian; every text is
// NUL-terminated and NUL-filled to the end of its field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sentravo {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are laid out little-endian in memory");

// Formatted traps carry specific numbers 13 to 23 for PET event types 1 to 11
// and 24 for sensor-specific events.
inline constexpr std::uint32_t kFirstFormattedSpecific = 13;
inline constexpr std::uint32_t kLastFormattedSpecific = 24;

// Size reserved for the PET event record in both records.
inline constexpr std::size_t kPetRecordSize = 110;
// Position of the event severity within the PET event record.
inline constexpr std::size_t kPetSeverityPosition = 26;

#pragma pack(push, 1)

// The PET event record: the octet string carried by the first variable
// binding of a PET trap, stored exactly as received (no byte-order change).
struct PetEventRecord {
  std::uint8_t guid[16];
  std::uint8_t sequence_number[2];
  std::uint8_t local_time_stamp[4];
  std::uint8_t utc_offset[2];
  std::uint8_t trap_source_type;
  std::uint8_t event_source_type;
  std::uint8_t event_severity;
  std::uint8_t sensor_device;
  std::uint8_t sensor_number;
  std::uint8_t entity;
  std::uint8_t entity_instance;
  std::uint8_t event_data[8];
  std::uint8_t language_code;
  std::uint8_t manufacturer_id[4];
  std::uint8_t system_id[2];
  // When the first of these bytes is 0xC1, only that byte counts.
  std::uint8_t oem_custom_fields[64];
};

struct TrapInfo {
  std::int32_t generic;      // generic trap number of the received trap
  std::int32_t specific;     // formatted specific number, 13 to 24
  std::uint32_t time_stamp;  // hundredths of a second
  char agent_address[32];    // dotted-decimal IPv4 text
  char category[128];
  char source[128];
  char event[128];
  char extra[256];
  std::int32_t pass_through;  // always 0 in a TrapInfo
  std::uint8_t pet_record[kPetRecordSize];
};

struct ChannelTrapInfo {
  std::int32_t generic;   // 6 for the heartbeat events
  std::int32_t specific;  // formatted specific number
  char agent_address[32];
  char category[128];
  char source[128];
  char event[128];
  char extra[256];
  // 0: send the formatted trap; any other value: the agent sends the PET trap
  // itself again. The writers of this system always write 0.
  std::int32_t pass_through;
  std::uint8_t pet_record[kPetRecordSize];
};

#pragma pack(pop)

static_assert(sizeof(PetEventRecord) == kPetRecordSize);
static_assert(offsetof(PetEventRecord, trap_source_type) == 24);
static_assert(offsetof(PetEventRecord, event_source_type) == 25);
static_assert(offsetof(PetEventRecord, event_severity) == kPetSeverityPosition);
static_assert(offsetof(PetEventRecord, event_data) == 31);
static_assert(offsetof(PetEventRecord, language_code) == 39);
static_assert(offsetof(PetEventRecord, manufacturer_id) == 40);
static_assert(offsetof(PetEventRecord, system_id) == 44);
static_assert(offsetof(PetEventRecord, oem_custom_fields) == 46);

static_assert(sizeof(TrapInfo) == 798);
static_assert(offsetof(TrapInfo, generic) == 0);
static_assert(offsetof(TrapInfo, specific) == 4);
static_assert(offsetof(TrapInfo, time_stamp) == 8);
static_assert(offsetof(TrapInfo, agent_address) == 12);
static_assert(offsetof(TrapInfo, category) == 44);
static_assert(offsetof(TrapInfo, source) == 172);
static_assert(offsetof(TrapInfo, event) == 300);
static_assert(offsetof(TrapInfo, extra) == 428);
static_assert(offsetof(TrapInfo, pass_through) == 684);
static_assert(offsetof(TrapInfo, pet_record) == 688);

static_assert(sizeof(ChannelTrapInfo) == 794);
static_assert(offsetof(ChannelTrapInfo, generic) == 0);
static_assert(offsetof(ChannelTrapInfo, specific) == 4);
static_assert(offsetof(ChannelTrapInfo, agent_address) == 8);
static_assert(offsetof(ChannelTrapInfo, category) == 40);
static_assert(offsetof(ChannelTrapInfo, source) == 168);
static_assert(offsetof(ChannelTrapInfo, event) == 296);
static_assert(offsetof(ChannelTrapInfo, extra) == 424);
static_assert(offsetof(ChannelTrapInfo, pass_through) == 680);
static_assert(offsetof(ChannelTrapInfo, pet_record) == 684);

// Names of the forwarding channel's objects.
inline constexpr const char* kTrapInfoMapName = "ZorvTrapInfo";      // shared memory, one ChannelTrapInfo
inline constexpr const char* kIssueTrapEventName = "ZorvIssueTrap";  // auto-reset event

// Fills a PET event record area: zero it, copy the first variable binding's
// octet string to its start (at most kPetRecordSize bytes; pass an empty span
// when the trap has none or its first value is no octet string), then write the
// severity override, if any, at position 26.
void FillPetRecordArea(std::uint8_t (&area)[kPetRecordSize], std::span<const std::uint8_t> first_value,
                       std::optional<std::uint8_t> severity_override);

// Copies a text into a fixed field: cut to the field's size less one, the rest
// of the field NUL-filled.
void CopyTextField(char* field, std::size_t field_size, const char* text);

template <std::size_t N>
void CopyTextField(char (&field)[N], const char* text) {
  CopyTextField(field, N, text);
}

}  // namespace sentravo
