// What the emulated card puts on the wire: PET event records and the SNMPv1
// trap that carries one, and the datagram that leaves from the card's own
// address.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/base/windef.h"
#include "platform/snmp/snmp.h"

namespace cardsim {

inline constexpr const char* kCommunity = "public";

// What varies between the records of one card.
struct RecordFields {
  in_addr card_address{};      // part of the system GUID
  std::uint16_t sequence = 0;  // counts the card's traps
  std::time_t now = 0;         // wall-clock time of the event
  BYTE severity = 0x01;        // PET severity: 0x01 monitor
  BYTE event_offset = 0;       // low nibble of event data 1
};

// Size of the records the card makes: the fixed fields, then one OEM byte
// 0xC1 ("no further OEM data").
inline constexpr std::size_t kCardRecordSize = 47;

// A PET event record as the card makes it: system GUID from the card's
// address, sequence number and local time stamp (seconds since 1998-01-01,
// big-endian) with the UTC offset in minutes, trap and event source "network
// interface card" (0x50), the severity, sensor and entity unspecified, event
// data 1 = the offset, language English, manufacturer the PET enterprise.
std::vector<BYTE> BuildPetRecord(const RecordFields& fields);

// One PET trap: community "public", the PET enterprise, the agent address,
// generic 6, the specific number, the time stamp (hundredths of a second)
// and one variable, the record as an octet string. False (with *why) when it
// cannot be encoded.
bool EncodePetTrap(in_addr agent, DWORD specific, AsnTimeticks time_stamp, const std::vector<BYTE>& record,
                   std::vector<BYTE>* datagram, std::string* why);

// Sends one datagram from (from, any port) to (to, port). False with *why
// when the socket cannot be bound to from or the send fails.
bool SendFrom(in_addr from, in_addr to, int port, const std::vector<BYTE>& datagram, std::string* why);

}  // namespace cardsim
