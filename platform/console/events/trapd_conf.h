// The event configuration, trapd.conf in the console's conf/C/ directory:
// which events have names, and how they are shown.
//
// A text file of lines, each ended by CR LF as a Windows text-mode file is
// (read with LF or CR LF; a 0x1A byte ends the file). Lines starting with '#'
// and blank lines are comments. Each event is one block:
//
//   EVENT ZorvNICTraps
//   ENTERPRISE .1.3.6.1.4.1.73.32.2
//   SPECIFIC 13
//   CATEGORY PET Alarms
//   SEVERITY Critical
//   FORMAT $1: $4
//   END
//
// EVENT (a name of letters, digits, '_', '-' and '.'), ENTERPRISE (dotted,
// with its leading dot) and SPECIFIC (0 to 2147483647) are required and come
// first, in this order; CATEGORY, SEVERITY (Normal, Warning, Minor, Major or
// Critical; Normal when absent) and FORMAT are optional, each on a line of its
// own, and END closes the block. Each line holds at most 254 characters, so
// that a reader taking lines in pieces of 255 characters (line feed
// included) sees every line whole: the clean-up at uninstall drops every line
// that mentions one category ("PET Alarms"), and a block that has lost its
// CATEGORY or FORMAT line still reads, with no category or format. Event
// names are unique (compared exactly). Comment lines stay where they are
// when the file is rewritten.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

namespace console::events {

inline constexpr std::size_t kMaxTrapdLine = 254;

struct EventDefinition {
  std::string name;
  std::string enterprise;  // ".1.3.6.1..."
  long specific = 0;
  std::string category;  // may be empty
  std::string severity = "Normal";
  std::string format;  // may be empty
};

struct TrapdConf {
  // In file order: a comment line (is_event false, text the line) or an event.
  struct Item {
    bool is_event = false;
    std::string text;
    EventDefinition event;
  };
  std::vector<Item> items;

  // The event of that name, or nullptr.
  const EventDefinition* Find(std::string_view name) const;
  // The first event of that enterprise (".1.3...") and specific number.
  const EventDefinition* Match(std::string_view enterprise, long specific) const;
  // Removes the named event; false when there is none.
  bool Remove(std::string_view name);
  // Replaces the event of the same name in place, or appends it.
  void Put(const EventDefinition& event);
};

// Parses the text. False, with "line N: what is wrong" in *error, for text
// not of the form above.
bool ParseTrapdConf(std::string_view text, TrapdConf* conf, std::string* error);

// Checks one event against the rules above (name, numbers, line lengths).
bool ValidEvent(const EventDefinition& event, std::string* error);

// The text of the file, CR LF line ends.
std::string FormatTrapdConf(const TrapdConf& conf);

// Reads the file; a missing file is an empty configuration.
bool LoadTrapdConf(const std::string& path, TrapdConf* conf, std::string* error);
// Writes the file whole (a temporary file beside it, then renamed over it).
bool SaveTrapdConf(const std::string& path, const TrapdConf& conf, std::string* error);

}  // namespace console::events
