#include "platform/resources/resources.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/base/thread_annotations.h"
#include "platform/resources/string_table.h"

namespace {

void* MainProgram() {
  // The main program is never unloaded, so one reference held for the life
  // of the process is all it takes.
  static void* const handle = ::dlopen(nullptr, RTLD_LAZY);
  return handle;
}

// The tables of the process, by the link map of the module that carries each.
struct Register {
  sentravo::Mutex mutex;
  std::map<const void*, const resources::StringTable*> tables GUARDED_BY(mutex);
};

Register& Tables() {
  // Never destroyed: modules unregister while the process ends.
  static Register* const tables = new Register;
  return *tables;
}

// The link map of the module that holds an address of its image.
void* ModuleOf(const void* address) {
  Dl_info info;
  link_map* owner = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0) return nullptr;
  return owner;
}

// The link map a module handle stands for.
void* LinkMapOf(void* handle) {
  link_map* map = nullptr;
  if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

const char* FindText(void* handle, UINT id) {
  const resources::StringTable* table = resources::FindModuleTable(static_cast<HINSTANCE>(handle));
  if (table == nullptr) return nullptr;
  const resources::StringTableEntry* end = table->entries + table->count;
  const resources::StringTableEntry* entry = std::lower_bound(
      table->entries, end, id, [](const resources::StringTableEntry& e, UINT key) { return e.id < key; });
  if (entry == end || entry->id != id || entry->text == nullptr || entry->text[0] == '\0') return nullptr;
  return entry->text;
}

}  // namespace

namespace resources {

ModuleStringTable::ModuleStringTable(const StringTable& table) : table_(table), module_(ModuleOf(&table)) {
  if (module_ == nullptr || table.entries == nullptr) return;
  Register& r = Tables();
  sentravo::MutexLock lock(r.mutex);
  r.tables[module_] = &table_;
}

ModuleStringTable::~ModuleStringTable() {
  if (module_ == nullptr) return;
  Register& r = Tables();
  sentravo::MutexLock lock(r.mutex);
  auto found = r.tables.find(module_);
  if (found != r.tables.end() && found->second == &table_) r.tables.erase(found);
}

const StringTable* FindModuleTable(HINSTANCE module) {
  void* map = LinkMapOf(module != nullptr ? static_cast<void*>(module) : MainProgram());
  if (map == nullptr) return nullptr;
  Register& r = Tables();
  sentravo::MutexLock lock(r.mutex);
  auto found = r.tables.find(map);
  return found != r.tables.end() ? found->second : nullptr;
}

}  // namespace resources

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
