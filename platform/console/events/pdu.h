// PDUs of the event stream and the SNMPv1 trap messages that carry them
// between the clients, ovtrapd and the database.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/console/ovsnmp.h"
#include "platform/snmpber/ber.h"

namespace console::events {

// The community of the messages the stream builds.
inline constexpr const char* kStreamCommunity = "public";

// A new PDU holding the trap (NULL when memory is exhausted).
OVsnmpPdu* PduFromTrap(const snmpber::TrapMessage& trap);

// The trap a PDU stands for. False, with the reason in *error, for a PDU that
// cannot be one: no enterprise, a binding without a name, a value whose
// length does not suit its type, a type SNMPv1 has not.
bool TrapFromPdu(const OVsnmpPdu& pdu, snmpber::TrapMessage* trap, std::string* error);

// Dotted text of an identifier with a leading dot (".1.3.6.1").
std::string OidText(const unsigned int* ids, unsigned int count);

}  // namespace console::events
