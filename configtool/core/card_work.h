// One piece of work on one target's card, shared by the application core
// (one target after another) and the batch tool (many at once): reaching the
// card, and writing or reading one setting group item by item. Each call
// works on its own connection, so calls on different connections may run on
// different threads at once.
#pragma once

#include <map>
#include <string>

#include "common/dmiaccess/dmiaccess.h"
#include "configtool/core/pages.h"
#include "configtool/report/status_report.h"

namespace alerttuner {

// How the core finds out whether a machine is up: the reachability probe of
// the DMI access layer. Every contact with a target starts with it.
class Prober {
 public:
  virtual ~Prober() = default;
  // Thread-safe for the default probe.
  virtual bool Ping(const std::string& address) { return fPingNode(address.c_str()); }
};

// The probe of the DMI access layer.
Prober& DefaultProber();

enum class Reach {
  kReached,
  kUnreachable,  // no answer to the probe
  kNoProvider,   // no DMI service provider could be connected
  kNoComponent,  // the provider lists no card component (or could not list)
};

// Probes target, connects connection to it and finds the card component
// (its id in *component_id, -1 when there is none).
Reach ReachCard(Prober& prober, const std::string& target, DmiConnection& connection, LONG* component_id);

// The mark a target's text carries in the report when the work stopped on
// it: "(Machine Unreachable)", "(DMI Service Provider Not Found)", "(DMI
// Component Unavailable)"; empty for kReached.
std::string ReachMark(Reach reach);

// Writes every item of the page's group, in item order, to the card and
// returns one entry "value text\tstatus text" per item. Every item is
// written, whatever became of the ones before. An address that is not a
// dotted IPv4 address is not written: its status is "Illegal value to set.".
//
// Items in refused (item number to the text that was refused) are not
// written either: "text\tIllegal value to set.".
using RefusedItems = std::map<int, std::string>;
ResultList WriteGroupItems(const SettingsPage& page, DmiConnection& connection, LONG component_id,
                           const RefusedItems& refused = {});

// Reads every item of the page's group, in item order, into the page and
// returns one entry "status text\tvalue text" per item. An item the card
// gives no value for, a value of another DMI type than the item is kept in,
// or an address of fewer than four bytes leaves the page's value as it was
// and reads "Not found.".
ResultList ReadGroupItems(SettingsPage& page, DmiConnection& connection, LONG component_id);

// The result entry of two texts: "first\tsecond".
std::string ResultEntry(const std::string& first, const std::string& second);

// Whether text is a dotted IPv4 address: four decimal numbers 0 to 255 joined
// by points, as the address control writes it. Only such a text is written
// to a card.
bool IsDottedAddress(const std::string& text);

// Whether text names a machine: a dotted IPv4 address as above, or a host
// name (labels of letters, digits and inner hyphens, 1 to 63 characters,
// joined by points, at most 253 characters, the last label not all digits).
// Anything else ("10.0.0.1 junk", "10.1", a line break) names no machine: it
// is never probed, and reads as unreachable.
bool IsTargetName(const std::string& text);

}  // namespace alerttuner
