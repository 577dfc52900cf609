// The answering half of a DMI service provider, without any I/O of the
// network: the components of one machine, the operations of the client
// library on them, and the file that keeps written values.
//
// Values written with DmiSetAttribute are kept in a state file, one line per
// written value, so that the machine remembers them across restarts:
//
//   # comment
//   "component name" group attribute row type value
//
// A component whose name an earlier component has too is written with its
// place among them after the name ("name"#1 for the second).
// row is the row's place in its table, counted from 0 (0 for a plain group);
// value is a decimal number for the integer types and x:HEX (the bytes in
// hexadecimal) for octet strings, display strings and dates. In the quoted
// name, \\ and \" stand for a backslash and a quote and \xHH for any byte.
// The file is rewritten whole on every write: a new file beside it, synced,
// then renamed over it, so a crash leaves either the old or the new file.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dmi/dmimodel.h"
#include "platform/dmi/wire.h"

namespace dmi {

class Provider {
 public:
  // The components are numbered 1, 2, ... in the order given. state_path may
  // be empty: then written values last only as long as the provider.
  Provider(std::vector<Component> components, std::string state_path);

  // Applies the values of the state file. A missing file is no error. Lines
  // that no longer fit the components (a component, group, attribute or row
  // gone, another type, a read-only attribute) are skipped, each with a line
  // in *warnings. False (with *why) when the file exists but cannot be read
  // or a line is malformed: a provider must not start and then overwrite it.
  bool LoadState(std::vector<std::string>* warnings, std::string* why);

  // Answers one request. Never fails: every problem is a status.
  wire::Response Handle(const wire::Request& request);

  const std::vector<Component>& components() const { return components_; }

 private:
  struct Place {  // where a value lives
    Component* component = nullptr;
    Group* group = nullptr;
    int attribute = -1;  // index in group->attributes
    int row = -1;        // index in group->rows; -1 for a plain group
  };
  // Component name, its place among components of that name, group,
  // attribute, row.
  using StateKey = std::tuple<std::string, int, DmiId, DmiId, int>;

  wire::Response ListComponents(const wire::Request& r);
  wire::Response ListGroups(const wire::Request& r);
  wire::Response ListAttributes(const wire::Request& r);
  wire::Response GetAttribute(const wire::Request& r);
  wire::Response SetAttribute(const wire::Request& r);
  wire::Response GetRow(const wire::Request& r);

  Component* FindComponent(DmiId id);
  // Finds the value a get or set names; status 0 or the not-found status.
  DmiStatus Locate(const wire::Request& r, Place* place);
  // The row of a table that the key values name: its index, -1 when no row
  // has them. *status is kDmiIllegalKeys when the keys do not fit the table.
  int FindRow(const Group& group, const std::vector<wire::KeyValue>& keys, DmiStatus* status) const;
  Value& Slot(const Place& place);
  // How many components before this one have its name.
  int Occurrence(const Component* component) const;
  bool SaveState(std::string* why) const;

  std::vector<Component> components_;
  std::string state_path_;
  std::map<StateKey, Value> written_;
};

}  // namespace dmi
