#include "platform/resources/resources.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>

#include "platform/resources/string_table.h"

namespace {

void* MainProgram() {
  // The main program is never unloaded, so one reference held for the life
  // of the process is all it takes.
  static void* const handle = ::dlopen(nullptr, RTLD_LAZY);
  return handle;
}

// The table defined by the module itself. A lookup through the main
// program's handle searches the whole global scope, so a table found there
// may belong to a library loaded with RTLD_GLOBAL; such a table is not the
// program's and is ignored, as is anything a library depends on.
const resources::StringTable* ModuleTable(void* handle) {
  link_map* module_map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &module_map) != 0 || module_map == nullptr) return nullptr;
  void* symbol = ::dlsym(handle, resources::kStringTableSymbol);
  if (symbol == nullptr) return nullptr;
  Dl_info info;
  link_map* owner = nullptr;
  if (::dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != module_map) {
    return nullptr;
  }
  auto table = static_cast<const resources::StringTable*>(symbol);
  return table->entries != nullptr ? table : nullptr;
}

const char* FindText(void* handle, UINT id) {
  const resources::StringTable* table = ModuleTable(handle);
  if (table == nullptr) return nullptr;
  const resources::StringTableEntry* end = table->entries + table->count;
  const resources::StringTableEntry* entry = std::lower_bound(
      table->entries, end, id, [](const resources::StringTableEntry& e, UINT key) { return e.id < key; });
  if (entry == end || entry->id != id || entry->text == nullptr || entry->text[0] == '\0') return nullptr;
  return entry->text;
}

}  // namespace

HINSTANCE GetModuleHandleA(LPCSTR name) {
  if (name == nullptr) return static_cast<HINSTANCE>(MainProgram());
  void* handle = ::dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    SetLastError(resources::kErrorModNotFound);
    return nullptr;
  }
  // A module handle does not keep its module loaded: give back the reference
  // RTLD_NOLOAD took. The handle stays valid while others hold the module.
  ::dlclose(handle);
  return static_cast<HINSTANCE>(handle);
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
  if (buffer == nullptr || size < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = FindText(module != nullptr ? static_cast<void*>(module) : MainProgram(), id);
  if (text == nullptr) {
    buffer[0] = '\0';
    SetLastError(resources::kErrorResourceNameNotFound);
    return 0;
  }
  std::size_t length = ::strnlen(text, static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}
