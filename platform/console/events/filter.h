// Event filters of the sessions: which events a session takes.
//
//   filter   ::= "" | "." enterprise ".0." specifics
//   specifics ::= number "-" number | number ("," number)*
//
// The enterprise is dotted decimal (two sub-identifiers at least); numbers are
// the specific numbers, 0 to 2147483647. The empty filter takes every event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/snmpber/ber.h"

namespace console::events {

struct EventFilter {
  bool all = true;  // the empty filter
  std::vector<std::uint32_t> enterprise;
  bool range = false;  // low..high; otherwise the list
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::vector<std::int64_t> list;

  bool Matches(const AsnObjectIdentifier& enterprise, AsnInteger specific) const;
};

// False, with what is wrong in *error, for a text not of the form above.
bool ParseEventFilter(std::string_view text, EventFilter* filter, std::string* error);

}  // namespace console::events
