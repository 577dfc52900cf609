// The layout of a module's string table and the symbol that carries it.
//
// A module carries a table by defining SentravoStringTable with default
// visibility (declared below); a program must also be linked so that its
// dynamic symbol table exports it (ENABLE_EXPORTS). Only the module that
// defines the table includes this header; readers go through LoadStringA.
#pragma once

#include <cstddef>

#include "platform/base/windef.h"

namespace resources {

struct StringTableEntry {
  UINT id;
  const char* text;  // NUL-terminated; an empty text counts as no text
};

struct StringTable {
  std::size_t count;
  const StringTableEntry* entries;  // sorted by ascending id, each id once
};

inline constexpr const char kStringTableSymbol[] = "SentravoStringTable";

}  // namespace resources

extern "C" __attribute__((visibility("default"))) const resources::StringTable SentravoStringTable;
