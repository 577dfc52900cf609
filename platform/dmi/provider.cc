/*
 * Answers DMI client requests against the components held in memory and keeps written values in a
 * state file. Handle sends each request to one operation: the list operations pick items through
 * Select, while get and set find their value through Locate, FindRow and Slot. SetAttribute
 * changes the value and the written_ map, then SaveState rewrites the whole file; if the save
 * fails, both are put back. LoadState reads the file back into the same slots and into written_,
 * finding components by name and by their place among components of that name (Occurrence).
 */
#include "platform/dmi/provider.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/base/os.h"

namespace dmi {
namespace {

using wire::KeyValue;
using wire::Request;
using wire::Response;

// Carries only the request's op and the status; error paths return it as is, and success answers
// start from it and add their data.
Response Status(const Request& r, DmiStatus status) {
  Response out;
  out.op = r.op;
  out.status = status;
  return out;
}

// The items a list request selects, in id order: from start (modes 0 and
// first), after start (next) or start alone (unique; not_found when it is
// missing); at most max (0: all).
template <class T>
std::vector<const T*> Select(const std::vector<T>& items, const Request& r, DmiId start, DmiStatus not_found,
                             DmiStatus* status) {
  // Pointers are sorted, not the items, so the stored order of components, groups and attributes
  // never changes.
  std::vector<const T*> sorted;
  for (const auto& item : items) sorted.push_back(&item);
  std::sort(sorted.begin(), sorted.end(), [](const T* a, const T* b) { return a->id < b->id; });
  std::vector<const T*> out;
  *status = kDmiSuccess;
  // Any mode numbered above kDmiUnique is refused before anything is selected.
  if (r.mode > kDmiUnique) {
    *status = kDmiIllegalParameter;
    return out;
  }
  for (const T* item : sorted) {
    // Modes 0 and first take ids from start on, next takes ids above start, and unique takes start
    // alone. Example: ids 3, 1, 2 with next and start 1 give 2, 3.
    bool take = r.mode == kDmiUnique ? item->id == start : r.mode == kDmiNext ? item->id > start : item->id >= start;
    if (take) out.push_back(item);
    // The count is checked after each item is taken, so max_count 2 stops at the second match.
    if (r.max_count != 0 && out.size() >= r.max_count) break;
  }
  // Only unique reports not_found; first and next with nothing to give succeed with an empty list.
  if (r.mode == kDmiUnique && out.empty()) *status = not_found;
  return out;
}

// ---- state file text

std::string QuoteName(const std::string& s) {
  // The inverse of UnquoteName. Backslash and quote get a backslash, and control bytes and DEL
  // become \xHH, so a tab is written \x09. Bytes of 0x80 and above pass unchanged, and no escape
  // can hold a line end.
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Gives -1 for anything other than a hex digit; every caller checks for it.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted name at *pos. False when it is malformed.
bool UnquoteName(const std::string& line, std::size_t* pos, std::string* out) {
  // *pos moves past the closing quote only on success. Only \\, \" and \xHH are accepted, exactly
  // what QuoteName writes.
  std::size_t i = *pos;
  if (i >= line.size() || line[i] != '"') return false;
  ++i;
  out->clear();
  while (i < line.size() && line[i] != '"') {
    if (line[i] == '\\') {
      // A backslash as the last character of the line is malformed.
      if (i + 1 >= line.size()) return false;
      char e = line[i + 1];
      if (e == '\\' || e == '"') {
        *out += e;
        i += 2;
      } else if (e == 'x' && i + 3 < line.size() && Hex(line[i + 2]) >= 0 && Hex(line[i + 3]) >= 0) {
        *out += static_cast<char>(Hex(line[i + 2]) * 16 + Hex(line[i + 3]));
        i += 4;
      } else {
        return false;
      }
    } else {
      *out += line[i++];
    }
  }
  // Reaching the end of the line means there was no closing quote.
  if (i >= line.size()) return false;
  *pos = i + 1;
  return true;
}

// The inverse of ParseValueText. Integer types are written as signed decimal, and all others as x:
// followed by lowercase hex pairs: bytes 7F 00 give "x:7f00", and an empty string gives "x:".
std::string ValueText(const Value& v) {
  if (IntegerType(v.type)) return std::to_string(v.number);
  static const char* kDigits = "0123456789abcdef";
  std::string out = "x:";
  for (char c : v.bytes) {
    auto u = static_cast<unsigned char>(c);
    out += kDigits[u >> 4];
    out += kDigits[u & 15];
  }
  return out;
}

// Bytes are appended to v->bytes, so the caller passes a fresh Value, as LoadState does.
bool ParseValueText(const std::string& text, std::uint32_t type, Value* v) {
  v->type = type;
  if (IntegerType(type)) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // Base 10 only. An overflow sets errno, and trailing characters leave end short of the
    // terminator; both refuse the text.
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    v->number = n;
    return true;
  }
  // The text must start with "x:" and, as that prefix is two characters, have an even length so
  // every byte has both digits.
  if (text.rfind("x:", 0) != 0 || text.size() % 2 != 0) return false;
  for (std::size_t i = 2; i < text.size(); i += 2) {
    int hi = Hex(text[i]), lo = Hex(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    v->bytes += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

// Overwrites the ids the MIF parser leaves at 0 with 1, 2, ... in vector order.
Provider::Provider(std::vector<Component> components, std::string state_path)
    : components_(std::move(components)), state_path_(std::move(state_path)) {
  DmiId id = 1;
  for (auto& c : components_) c.id = id++;
}

Component* Provider::FindComponent(DmiId id) {
  for (auto& c : components_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

wire::Response Provider::Handle(const wire::Request& r) {
  switch (r.op) {
    case wire::kHello:
      // Hello succeeds only when the client speaks exactly this wire version.
      return Status(r, r.version == wire::kWireVersion ? kDmiSuccess : kDmiUnsupported);
    case wire::kListComponents:
      return ListComponents(r);
    case wire::kListGroups:
      return ListGroups(r);
    case wire::kListAttributes:
      return ListAttributes(r);
    case wire::kGetAttribute:
      return GetAttribute(r);
    case wire::kSetAttribute:
      return SetAttribute(r);
    case wire::kGetRow:
      return GetRow(r);
    default:
      return Status(r, kDmiUnsupported);
  }
}

// With a class filter, the candidates are copies of the components that have a group whose class
// starts with the requested text. Example: request "Abc" matches a group "Abc|1" (exact false) and
// a group "Abc" (exact true). With keys, the group must also be a table that has a row with those
// key values.
wire::Response Provider::ListComponents(const Request& r) {
  Response out = Status(r, kDmiSuccess);
  std::vector<Component> candidates;
  std::vector<bool> exact;
  if (r.has_class) {
    for (const auto& c : components_) {
      bool matched = false, whole = false;
      for (const auto& g : c.groups) {
        if (g.class_name.compare(0, r.class_name.size(), r.class_name) != 0) continue;
        if (r.has_keys && !r.keys.empty()) {
          DmiStatus key_status = kDmiSuccess;
          // key_status is not used: keys that do not fit a table just mean no match.
          if (!g.IsTable() || FindRow(g, r.keys, &key_status) < 0) continue;
        }
        matched = true;
        whole = whole || g.class_name == r.class_name;
      }
      if (matched) {
        candidates.push_back(c);
        exact.push_back(whole);
      }
    }
  }
  // Select returns pointers into from, so exact is indexed below by each pointer's distance from
  // from.data(); exact runs parallel to candidates.
  const std::vector<Component>& from = r.has_class ? candidates : components_;
  DmiStatus status = kDmiSuccess;
  auto chosen = Select(from, r, r.comp, kDmiComponentNotFound, &status);
  if (status != kDmiSuccess) return Status(r, status);
  // With a class filter, an empty result is not found in every mode, not only in unique.
  if (r.has_class && chosen.empty()) return Status(r, kDmiComponentNotFound);
  for (const Component* c : chosen) {
    wire::ComponentInfo info;
    info.id = c->id;
    info.name = c->name;
    info.has_pragma = r.pragma;
    if (r.pragma) info.pragma = c->pragma;
    info.has_description = r.description;
    if (r.description) info.description = c->description;
    // This index is valid only because chosen points into candidates when has_class is set.
    if (r.has_class) info.exact = exact[static_cast<std::size_t>(c - from.data())];
    out.components.push_back(std::move(info));
  }
  return out;
}

wire::Response Provider::ListGroups(const Request& r) {
  Component* c = FindComponent(r.comp);
  if (c == nullptr) return Status(r, kDmiComponentNotFound);
  DmiStatus status = kDmiSuccess;
  auto chosen = Select(c->groups, r, r.group, kDmiGroupNotFound, &status);
  if (status != kDmiSuccess) return Status(r, status);
  Response out = Status(r, kDmiSuccess);
  for (const Group* g : chosen) {
    wire::GroupInfo info;
    info.id = g->id;
    info.name = g->name;
    info.class_name = g->class_name;
    // Key ids are sent with every group so that the client can tell a table.
    info.keys = g->keys;
    info.has_pragma = r.pragma;
    if (r.pragma) info.pragma = g->pragma;
    info.has_description = r.description;
    if (r.description) info.description = g->description;
    out.groups.push_back(std::move(info));
  }
  return out;
}

wire::Response Provider::ListAttributes(const Request& r) {
  Component* c = FindComponent(r.comp);
  if (c == nullptr) return Status(r, kDmiComponentNotFound);
  Group* g = c->FindGroup(r.group);
  if (g == nullptr) return Status(r, kDmiGroupNotFound);
  DmiStatus status = kDmiSuccess;
  auto chosen = Select(g->attributes, r, r.attr, kDmiAttributeNotFound, &status);
  if (status != kDmiSuccess) return Status(r, status);
  Response out = Status(r, kDmiSuccess);
  for (const Attribute* a : chosen) {
    wire::AttributeInfo info;
    info.id = a->id;
    info.name = a->name;
    info.has_pragma = r.pragma;
    if (r.pragma) info.pragma = a->pragma;
    info.has_description = r.description;
    if (r.description) info.description = a->description;
    info.storage = a->storage;
    info.access = a->access;
    info.type = a->type;
    info.max_size = a->max_size;
    info.enumerated = a->enumerated;
    for (const auto& e : a->enums) info.enums.push_back(wire::EnumInfo{e.name, e.value});
    out.attributes.push_back(std::move(info));
  }
  return out;
}

// The request must give as many key values as the table has keys, each for a key attribute and of
// that attribute's type; if one id comes twice, its last value counts. Extra ids are covered by
// the count check.
int Provider::FindRow(const Group& group, const std::vector<KeyValue>& keys, DmiStatus* status) const {
  *status = kDmiSuccess;
  if (keys.size() != group.keys.size()) {
    *status = kDmiIllegalKeys;
    return -1;
  }
  std::vector<const Value*> wanted;
  for (DmiId k : group.keys) {
    const Value* found = nullptr;
    for (const auto& kv : keys) {
      if (kv.id == k) found = &kv.value;
    }
    // The index is used without a check, so each key id must name an attribute of the group.
    const Attribute& a = group.attributes[static_cast<std::size_t>(group.AttributeIndex(k))];
    if (found == nullptr || found->type != a.type) {
      *status = kDmiIllegalKeys;
      return -1;
    }
    wanted.push_back(found);
  }
  // Rows are compared in storage order and the first full match is returned. No match gives -1
  // with a success status, which callers report as row not found.
  for (std::size_t row = 0; row < group.rows.size(); ++row) {
    bool same = true;
    for (std::size_t i = 0; i < group.keys.size() && same; ++i) {
      same = group.rows[row].cells[static_cast<std::size_t>(group.AttributeIndex(group.keys[i]))] == *wanted[i];
    }
    if (same) return static_cast<int>(row);
  }
  return -1;
}

// Fills place one level at a time; row stays -1 for a plain group.
DmiStatus Provider::Locate(const Request& r, Place* place) {
  place->component = FindComponent(r.comp);
  if (place->component == nullptr) return kDmiComponentNotFound;
  place->group = place->component->FindGroup(r.group);
  if (place->group == nullptr) return kDmiGroupNotFound;
  place->attribute = place->group->AttributeIndex(r.attr);
  if (place->attribute < 0) return kDmiAttributeNotFound;
  const Group& g = *place->group;
  bool keyed = r.has_keys && !r.keys.empty();
  // Key values sent for a plain group are illegal.
  if (!g.IsTable()) return keyed ? kDmiIllegalKeys : kDmiSuccess;
  if (!keyed) {
    // A table read or written without keys means its first row; an empty table has no such row.
    if (g.rows.empty()) return kDmiRowNotFound;
    place->row = 0;
    return kDmiSuccess;
  }
  DmiStatus status = kDmiSuccess;
  place->row = FindRow(g, r.keys, &status);
  if (status != kDmiSuccess) return status;
  return place->row < 0 ? kDmiRowNotFound : kDmiSuccess;
}

// Compares addresses to stop at this component. Example: names A, B, A give the second A
// occurrence 1, so the two are kept apart in the state file.
int Provider::Occurrence(const Component* component) const {
  int n = 0;
  for (const auto& c : components_) {
    if (&c == component) break;
    if (c.name == component->name) ++n;
  }
  return n;
}

// For a plain attribute that has no value yet, a zero value of its type is created, so a set or a
// load always has a slot to write.
Value& Provider::Slot(const Place& place) {
  Attribute& a = place.group->attributes[static_cast<std::size_t>(place.attribute)];
  if (place.row >= 0)
    return place.group->rows[static_cast<std::size_t>(place.row)].cells[static_cast<std::size_t>(place.attribute)];
  if (!a.value) a.value = Value{a.type, 0, {}};
  return *a.value;
}

wire::Response Provider::GetAttribute(const Request& r) {
  Place place;
  if (DmiStatus status = Locate(r, &place); status != kDmiSuccess) return Status(r, status);
  const Attribute& a = place.group->attributes[static_cast<std::size_t>(place.attribute)];
  // Write-only is checked before unsupported, so each has its own status.
  if (a.access == kDmiWriteOnly) return Status(r, kDmiIllegalToGet);
  if (a.access == kDmiUnsupportedAccess) return Status(r, kDmiAttributeNotSupported);
  // A plain attribute never given a value is unknown; table cells always hold a value.
  if (place.row < 0 && !a.value) return Status(r, kDmiValueUnknown);
  Response out = Status(r, kDmiSuccess);
  out.value = Slot(place);
  return out;
}

wire::Response Provider::SetAttribute(const Request& r) {
  // Set modes numbered above kDmiRelease are refused before any lookup.
  if (r.set_mode > kDmiRelease) return Status(r, kDmiIllegalParameter);
  Place place;
  if (DmiStatus status = Locate(r, &place); status != kDmiSuccess) return Status(r, status);
  const Attribute& a = place.group->attributes[static_cast<std::size_t>(place.attribute)];
  // Release succeeds once the value is found, without the access and type checks.
  if (r.set_mode == kDmiRelease) return Status(r, kDmiSuccess);
  if (a.access == kDmiReadOnly || a.access == kDmiUnsupportedAccess) return Status(r, kDmiIllegalToSet);
  if (!FitsType(r.value, a.type, a.max_size)) return Status(r, kDmiIllegalToSet);
  const Group& g = *place.group;
  // Builds the row's key values with the new value in place of the one being set and compares them
  // with every other row. Example: keys 1 and 2, row 0 (5, "a"), row 1 (6, "a"): setting key 1 of
  // row 1 to 5 matches row 0 and is refused.
  if (place.row >= 0 && std::find(g.keys.begin(), g.keys.end(), a.id) != g.keys.end()) {
    // A key may change only to values no other row has.
    for (std::size_t row = 0; row < g.rows.size(); ++row) {
      if (static_cast<int>(row) == place.row) continue;
      bool same = true;
      for (DmiId k : g.keys) {
        auto at = static_cast<std::size_t>(g.AttributeIndex(k));
        const Value& mine = k == a.id ? r.value : g.rows[static_cast<std::size_t>(place.row)].cells[at];
        same = same && g.rows[row].cells[at] == mine;
      }
      if (same) return Status(r, kDmiIllegalToSet);
    }
  }
  // Reserve runs every check of a set but changes nothing.
  if (r.set_mode == kDmiReserve) return Status(r, kDmiSuccess);

  Value& slot = Slot(place);
  Value before = slot;
  // A plain group is stored as row 0, matching the state file's format.
  StateKey key{place.component->name, Occurrence(place.component), g.id, a.id, place.row < 0 ? 0 : place.row};
  auto had = written_.find(key);
  std::optional<Value> before_written;
  if (had != written_.end()) before_written = had->second;
  // Memory and written_ change before the save so that SaveState writes the new value.
  slot = r.value;
  written_[key] = r.value;
  std::string why;
  if (!SaveState(&why)) {
    // On a failed save, the slot and written_ are both put back so memory agrees with the file
    // still on disk.
    slot = before;
    if (before_written) {
      written_[key] = *before_written;
    } else {
      written_.erase(key);
    }
    return Status(r, kDmiFileError);
  }
  return Status(r, kDmiSuccess);
}

// Modes 0 and first give row 0, unique gives the row the keys name, and next gives the row after
// it in storage order, not key order.
wire::Response Provider::GetRow(const Request& r) {
  Component* c = FindComponent(r.comp);
  if (c == nullptr) return Status(r, kDmiComponentNotFound);
  Group* g = c->FindGroup(r.group);
  if (g == nullptr) return Status(r, kDmiGroupNotFound);
  if (r.mode > kDmiUnique) return Status(r, kDmiIllegalParameter);
  if (r.has_ids) {
    for (DmiId id : r.ids) {
      if (g->AttributeIndex(id) < 0) return Status(r, kDmiAttributeNotFound);
    }
  }
  bool first = r.mode == 0 || r.mode == kDmiFirst;
  int row = -1;
  if (g->IsTable()) {
    if (first) {
      row = 0;
    } else {
      DmiStatus status = kDmiSuccess;
      row = FindRow(*g, r.keys, &status);
      if (status != kDmiSuccess) return Status(r, status);
      // A row not found stays -1 and is reported below.
      if (row >= 0 && r.mode == kDmiNext) ++row;
    }
    // Also catches first on an empty table and next past the last row.
    if (row < 0 || static_cast<std::size_t>(row) >= g->rows.size()) return Status(r, kDmiRowNotFound);
  } else {
    if (r.has_keys && !r.keys.empty()) return Status(r, kDmiIllegalKeys);
    // A plain group is one row, so nothing comes after it.
    if (r.mode == kDmiNext) return Status(r, kDmiRowNotFound);
  }

  Response out = Status(r, kDmiSuccess);
  out.row.comp = c->id;
  out.row.group = g->id;
  out.row.class_name = g->class_name;
  // Indices are sorted by attribute id so values come out in id order while i still addresses the
  // row's cells.
  std::vector<std::size_t> order(g->attributes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [g](std::size_t x, std::size_t y) { return g->attributes[x].id < g->attributes[y].id; });
  for (std::size_t i : order) {
    const Attribute& a = g->attributes[i];
    if (r.has_ids && std::find(r.ids.begin(), r.ids.end(), a.id) == r.ids.end()) continue;
    // Write-only and unsupported attributes are left out rather than failing the row.
    if (a.access == kDmiWriteOnly || a.access == kDmiUnsupportedAccess) continue;
    if (row >= 0) {
      out.row.values.push_back(KeyValue{a.id, g->rows[static_cast<std::size_t>(row)].cells[i]});
    } else if (a.value) {
      out.row.values.push_back(KeyValue{a.id, *a.value});
    }
  }
  // Key values are reported only for a table row.
  if (row >= 0) {
    for (DmiId k : g->keys) {
      out.row.keys.push_back(
          KeyValue{k, g->rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(g->AttributeIndex(k))]});
    }
  }
  return out;
}

bool Provider::LoadState(std::vector<std::string>* warnings, std::string* why) {
  if (state_path_.empty()) return true;
  std::ifstream in(state_path_, std::ios::binary);
  if (!in) {
    // Relies on errno from the failed open: only a missing file counts as no state.
    if (errno == ENOENT) return true;
    *why = state_path_ + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // Accepts files with CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string where = state_path_ + ":" + std::to_string(number) + ": ";
    std::string name;
    std::size_t pos = 0;
    if (!UnquoteName(line, &pos, &name)) {
      *why = where + "malformed component name";
      return false;
    }
    long long occurrence = 0;
    // An optional #n after the name gives the occurrence. One to five digits are accepted; none,
    // or six or more, is malformed. Example: "A"#12 means the thirteenth component named A.
    if (pos < line.size() && line[pos] == '#') {
      std::size_t end = pos + 1;
      while (end < line.size() && end - pos <= 6 && line[end] >= '0' && line[end] <= '9') ++end;
      if (end == pos + 1 || end - pos > 6) {
        *why = where + "malformed component name";
        return false;
      }
      occurrence = std::stoll(line.substr(pos + 1, end - pos - 1));
      pos = end;
    }
    std::istringstream rest(line.substr(pos));
    long long group = 0, attr = 0, row = 0, type = 0;
    std::string text, extra;
    // Exactly five fields must follow the name. Group and attribute run from 1 to 0xFFFFFFFF, and
    // row from 0 to 0x7FFFFFFF.
    if (!(rest >> group >> attr >> row >> type >> text) || (rest >> extra) || group < 1 || attr < 1 || row < 0 ||
        group > 0xFFFFFFFFLL || attr > 0xFFFFFFFFLL || row > 0x7FFFFFFFLL ||
        !KnownType(static_cast<std::uint32_t>(type))) {
      *why = where + "malformed value line";
      return false;
    }
    Value v;
    if (!ParseValueText(text, static_cast<std::uint32_t>(type), &v)) {
      *why = where + "malformed value";
      return false;
    }
    Component* c = nullptr;
    long long seen = 0;
    for (auto& candidate : components_) {
      // seen counts components of that name, so this picks the occurrence-th one.
      if (candidate.name == name && seen++ == occurrence) c = &candidate;
    }
    Group* g = c != nullptr ? c->FindGroup(static_cast<DmiId>(group)) : nullptr;
    int at = g != nullptr ? g->AttributeIndex(static_cast<DmiId>(attr)) : -1;
    // A missing component or group also ends here, as at is then -1.
    if (at < 0) {
      warnings->push_back(where + "no such component, group or attribute now; value dropped");
      continue;
    }
    Attribute& a = g->attributes[static_cast<std::size_t>(at)];
    bool row_ok = g->IsTable() ? static_cast<std::size_t>(row) < g->rows.size() : row == 0;
    if (!row_ok) {
      warnings->push_back(where + "no such row now; value dropped");
      continue;
    }
    if (a.access == kDmiReadOnly || a.access == kDmiUnsupportedAccess || !FitsType(v, a.type, a.max_size)) {
      warnings->push_back(where + "the attribute is now read-only or of another type; value dropped");
      continue;
    }
    // Applied values also go into written_ so the next save keeps them.
    Place place{c, g, at, g->IsTable() ? static_cast<int>(row) : -1};
    Slot(place) = v;
    written_[StateKey{name, static_cast<int>(occurrence), static_cast<DmiId>(group), static_cast<DmiId>(attr),
                      static_cast<int>(row)}] = v;
  }
  // bad() separates a read error from the end of the file, which ends getline too.
  if (in.bad()) {
    *why = state_path_ + ": read error";
    return false;
  }
  return true;
}

bool Provider::SaveState(std::string* why) const {
  if (state_path_.empty()) return true;
  std::string text = "# Values written to this DMI service provider; rewritten on every write.\n";
  // written_ is a map, so lines come out sorted by component name, occurrence, group, attribute
  // and row.
  for (const auto& [key, value] : written_) {
    const auto& [name, occurrence, group, attr, row] = key;
    text += QuoteName(name);
    // The first component of a name has no suffix, matching LoadState's default occurrence 0.
    if (occurrence > 0) text.append("#").append(std::to_string(occurrence));
    for (auto number : {static_cast<long long>(group), static_cast<long long>(attr), static_cast<long long>(row),
                        static_cast<long long>(value.type)}) {
      text.append(" ").append(std::to_string(number));
    }
    text.append(" ").append(ValueText(value)).append("\n");
  }
  std::string temp = state_path_ + ".new";
  // O_TRUNC makes a leftover .new file from an earlier failed save harmless.
  int fd = os::Sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = temp + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    // Partial writes are continued; a zero-byte write is treated as failure.
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().write(fd, text.data() + done, text.size() - done); });
    if (n <= 0) {
      *why = temp + ": " + std::strerror(errno);
      os::Sys().close(fd);
      os::Sys().unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename so the renamed file is never empty or partly written.
  int synced = os::Sys().fsync(fd);
  int closed = os::Sys().close(fd);
  if (synced != 0 || closed != 0) {
    *why = temp + ": " + std::strerror(errno);
    os::Sys().unlink(temp.c_str());
    return false;
  }
  // rename replaces the old file in one step, and the temporary file is removed if it fails.
  if (os::Sys().rename(temp.c_str(), state_path_.c_str()) != 0) {
    *why = state_path_ + ": " + std::strerror(errno);
    os::Sys().unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace dmi
