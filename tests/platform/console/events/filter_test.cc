// Session filters: the texts that parse and what they take, and the texts
// refused with a reason.
#include "platform/console/events/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using console::events::EventFilter;
using console::events::ParseEventFilter;

// One check: an event's enterprise and specific, and whether the filter should take it.
struct Probe {
  std::vector<UINT> enterprise;
  AsnInteger specific;
  bool taken;
};

struct GoodCase {
  const char* filter;
  std::vector<Probe> probes;
};

// Wraps the ids in an AsnObjectIdentifier that points into the by-value vector, which lives until
// Matches returns.
bool Takes(const EventFilter& filter, std::vector<UINT> ids, AsnInteger specific) {
  AsnObjectIdentifier oid{static_cast<UINT>(ids.size()), ids.data()};
  return filter.Matches(oid, specific);
}

TEST(EventFilterTest, GoodFiltersTakeTheirEventsOnly) {
  // The two enterprises the probes use; each case also probes another enterprise or a neighbouring
  // specific that must be refused.
  const std::vector<UINT> pet = {1, 3, 6, 1, 4, 1, 3183, 1, 1};
  const std::vector<UINT> console = {1, 3, 6, 1, 4, 1, 11, 2, 17, 1};
  const std::vector<GoodCase> cases = {
      {".1.3.6.1.4.1.3183.1.1.0.13-24",
       {{pet, 13, true}, {pet, 24, true}, {pet, 12, false}, {pet, 25, false}, {console, 13, false}}},
      {".1.3.6.1.4.1.11.2.17.1.0.58785794,58916864",
       {{console, 58785794, true}, {console, 58916864, true}, {console, 58785795, false}, {pet, 58785794, false}}},
      // One number is a list of one; a range of one number holds it.
      {".1.3.6.1.4.1.3183.1.1.0.7", {{pet, 7, true}, {pet, 8, false}}},
      {".1.3.6.1.4.1.3183.1.1.0.5-5", {{pet, 5, true}, {pet, 4, false}}},
      // An enterprise that ends in 0 keeps it: only the last ".0." separates.
      {".1.3.0.0.5", {{{1, 3, 0}, 5, true}, {{1, 3}, 5, false}}},
      // A shorter or longer enterprise is another one.
      {".1.3.6.1.4.1.3183.1.0.1", {{pet, 1, false}, {{1, 3, 6, 1, 4, 1, 3183, 1}, 1, true}}},
      {".1.3.6.1.4.1.3183.1.1.0.0-2147483647", {{pet, 0, true}, {pet, 2147483647, true}, {pet, -1, false}}},
      // The empty filter takes everything.
      {"", {{pet, 1, true}, {console, -5, true}}},
  };
  for (const GoodCase& c : cases) {
    EventFilter filter;
    std::string error;
    // ASSERT stops the test at the first filter that fails to parse, naming it and its error.
    ASSERT_TRUE(ParseEventFilter(c.filter, &filter, &error)) << c.filter << ": " << error;
    for (const Probe& p : c.probes) {
      EXPECT_EQ(Takes(filter, p.enterprise, p.specific), p.taken) << c.filter << " specific " << p.specific;
    }
  }
}

TEST(EventFilterTest, BadFiltersAreRefusedWithTheirReason) {
  struct BadCase {
    const char* filter;
    const char* reason;
  };
  // Each text must be refused with an error that contains the listed reason.
  const std::vector<BadCase> cases = {
      {"1.3.6.1.4.1.3183.1.1.0.13-24", "must start with '.'"},
      {".1.3.6.1.4.1.3183.1.1.13-24", "\".0.\""},
      {".1.3.6.1.4.1.3183.1.1.0.", "no specific numbers"},
      {".1.3.6.1.4.1.3183.1.1.0.24-13", "low end is above"},
      {".1.3.6.1.4.1.3183.1.1.0.13-", "\"low-high\""},
      {".1.3.6.1.4.1.3183.1.1.0.1,,2", "list"},
      {".1.3.6.1.4.1.3183.1.1.0.1,x", "list"},
      {".1.3.6.1.4.1.3183.1.1.0.2147483648", "2147483647"},
      {".1.3.6.1.4.1.3183.1.1.0.-1", "\"low-high\""},
      {".1..3.0.5", "dotted list"},
      {".1.a.3.0.5", "dotted list"},
      {".1.3.6.1.4.1.4294967296.0.5", "dotted list"},
      {".1.0.5", "two numbers"},
      {".0.5", "\".0.\""},
      {".", "\".0.\""},
      {".1.3.0.5 ", "list"},
  };
  for (const BadCase& c : cases) {
    EventFilter filter;
    std::string error;
    EXPECT_FALSE(ParseEventFilter(c.filter, &filter, &error)) << c.filter;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.filter << ": " << error;
    // The error also quotes the whole filter text, so a user sees what was refused.
    EXPECT_NE(error.find(std::string("\"") + c.filter + "\""), std::string::npos) << error;
  }
}

}  // namespace
