// The layout of a module's string table, and how a module hands its table to
// the resource layer.
//
// A module carries a table by defining it and one ModuleStringTable for it at
// namespace scope: the table is registered for that module while the module
// is loaded. Only the module that defines the table includes this header;
// readers go through LoadStringA.
#pragma once

#include <cstddef>

#include "platform/base/windef.h"
#include "platform/resources/resources.h"

namespace resources {

struct StringTableEntry {
  UINT id;
  const char* text;  // NUL-terminated; an empty text counts as no text
};

struct StringTable {
  std::size_t count;
  const StringTableEntry* entries;  // sorted by ascending id, each id once
};

// Registers `table` as the string table of the module whose image holds it,
// from construction (when the module is loaded) to destruction (when it is
// unloaded). A module registers one table; a second registration for the
// same module replaces the first.
class ModuleStringTable {
 public:
  explicit ModuleStringTable(const StringTable& table);
  ~ModuleStringTable();
  ModuleStringTable(const ModuleStringTable&) = delete;
  ModuleStringTable& operator=(const ModuleStringTable&) = delete;

 private:
  const StringTable& table_;
  void* module_;  // the module's link map; nullptr when it could not be told
};

// The table registered for a module (nullptr: the main program), or nullptr
// when the module carries none.
const StringTable* FindModuleTable(HINSTANCE module);

}  // namespace resources
