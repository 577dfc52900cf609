// One event as one line of text, for people (ovevents).
//
//   2026-12-17 03:40:12 .1.3.6.1.4.1.73.32.2 24 10.1.2.3 ZorvNICTraps: "10.1.2.3"; 16; 0x00ff
//
// local time, enterprise, specific number, agent address, the event's name
// from trapd.conf ("-" when it has none) and a colon, then the values of the
// variable bindings separated by "; ": text in double quotes (a '"' or '\'
// escaped with '\'), numbers in decimal, addresses dotted, identifiers dotted
// with a leading dot, NULL as "null", and octets that are not all printable
// as "0x" and hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console/events/trapd_conf.h"
#include "platform/console/ovsnmp.h"

namespace console::events {

std::string EventLine(std::int64_t time_ms, const OVsnmpPdu& pdu, const TrapdConf& conf);

// A value as the line shows it.
std::string ValueText(const OVsnmpVarBind& binding);

}  // namespace console::events
