/*
 * Decides which values the pages accept: each item's range by kind and group, a strict decimal
 * parser, and an escaper for text read from files.
 */
#include "configtool/core/value_rules.h"

#include <cstdint>
#include <cstdio>

namespace alerttuner {

ValueRange ItemRange(const alertmodel::AttributeItem& item) {
  if (item.kind == alertmodel::ValueKind::kFlag) return {0, 1};
  // Keep Alive flags have already returned the flag range above, so only its intervals get the
  // minutes limit.
  if (item.group == alertmodel::kKeepAlive) return {0, kKeepAliveMinutesMax};
  return {0, kIntervalMax};
}

bool ParseInteger(std::string_view text, LONG* value) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
    // The limit is INT32_MAX + 1, so "-2147483648" can pass. The loop stops as soon as the limit
    // is passed, so a long run of digits cannot overflow.
    if (number > static_cast<long long>(INT32_MAX) + 1) return false;
  }
  if (negative) number = -number;
  // With the sign applied, "2147483648" without a minus is rejected here.
  if (number > INT32_MAX || number < INT32_MIN) return false;
  *value = static_cast<LONG>(number);
  return true;
}

std::string Printable(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    if (c == '\\') {
      shown += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      // For example, a tab becomes \x09. Bytes 0x80 and above are kept unchanged.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace alerttuner
