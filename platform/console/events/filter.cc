/*
 * Parses a session's filter text into an EventFilter and tests decoded events against it.
 * ParseEventFilter resets the filter to match everything, then splits the text at its last dot
 * into an enterprise, which must end in ".0", and the specific numbers. The specific numbers
 * become either a low-high range or a list. Matches compares the enterprise sub-identifier by
 * sub-identifier and then checks the specific number against the range or the list.
 */
#include "platform/console/events/filter.h"

#include <algorithm>

namespace console::events {
namespace {

// A decimal number of at most 10 digits, no sign; false for anything else.
bool ParseNumber(std::string_view text, std::int64_t* value) {
  // Refusing more than 10 digits before summing keeps v at or below 9999999999, so it fits in
  // int64; each caller applies its own upper limit afterwards.
  if (text.empty() || text.size() > 10) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

bool EventFilter::Matches(const AsnObjectIdentifier& oid, AsnInteger specific) const {
  // A default or empty filter matches every event without looking at it.
  if (all) return true;
  // The length must match as well, so an OID that only shares a prefix with the enterprise does
  // not match.
  if (oid.idLength != enterprise.size() || !std::equal(enterprise.begin(), enterprise.end(), oid.ids)) return false;
  if (range) return specific >= low && specific <= high;
  return std::find(list.begin(), list.end(), static_cast<std::int64_t>(specific)) != list.end();
}

bool ParseEventFilter(std::string_view text, EventFilter* filter, std::string* error) {
  *filter = EventFilter{};
  if (text.empty()) return true;
  auto fail = [&](const std::string& why) {
    *error = "bad filter \"" + std::string(text) + "\": " + why;
    return false;
  };
  if (text.front() != '.') return fail("it must start with '.' and the enterprise");
  // Example: ".1.3.6.0.5-10" splits at its last dot into head ".1.3.6.0" and specifics "5-10", and
  // the enterprise taken from head is "1.3.6".
  std::size_t last_dot = text.rfind('.');
  std::string_view specifics = text.substr(last_dot + 1);
  std::string_view head = text.substr(0, last_dot);
  // The head needs at least a leading dot, one digit and ".0", hence four characters.
  if (head.size() < 4 || head.substr(head.size() - 2) != ".0") {
    return fail("the enterprise must be followed by \".0.\" and the specific numbers");
  }
  std::string_view enterprise = head.substr(1, head.size() - 3);  // without the leading '.' and ".0"
  // Enterprise sub-identifiers.
  std::vector<std::uint32_t> ids;
  std::size_t start = 0;
  // The <= bound lets the piece after the final dot be parsed too; an empty piece, as in "1..3",
  // fails ParseNumber.
  while (start <= enterprise.size()) {
    std::size_t dot = enterprise.find('.', start);
    if (dot == std::string_view::npos) dot = enterprise.size();
    std::int64_t id = 0;
    if (!ParseNumber(enterprise.substr(start, dot - start), &id) || id > 0xFFFFFFFFLL) {
      return fail("the enterprise is not a dotted list of numbers");
    }
    ids.push_back(static_cast<std::uint32_t>(id));
    start = dot + 1;
  }
  if (ids.size() < 2) return fail("the enterprise needs two numbers at least");
  if (ids.size() > SNMP_MAX_OID_LEN) return fail("the enterprise is too long");
  filter->enterprise = std::move(ids);
  filter->all = false;
  if (specifics.empty()) return fail("no specific numbers after \".0.\"");
  std::size_t dash = specifics.find('-');
  // A dash anywhere makes a range, so "5-10" takes 5 through 10, while "1-2-3" fails because "2-3"
  // is no number.
  if (dash != std::string_view::npos) {
    filter->range = true;
    if (!ParseNumber(specifics.substr(0, dash), &filter->low) ||
        !ParseNumber(specifics.substr(dash + 1), &filter->high) || filter->high > 0x7FFFFFFF) {
      return fail("the range must be two numbers \"low-high\"");
    }
    if (filter->low > filter->high) return fail("the range's low end is above its high end");
    return true;
  }
  start = 0;
  // A comma list is parsed the same way: "1,,2" or a trailing comma fails, and duplicates are
  // kept.
  while (start <= specifics.size()) {
    std::size_t comma = specifics.find(',', start);
    if (comma == std::string_view::npos) comma = specifics.size();
    std::int64_t n = 0;
    if (!ParseNumber(specifics.substr(start, comma - start), &n) || n > 0x7FFFFFFF) {
      return fail("the specific numbers must be \"a-b\" or a list \"a,b,...\" of numbers up to 2147483647");
    }
    filter->list.push_back(n);
    start = comma + 1;
  }
  return true;
}

}  // namespace console::events
