// String resources by number, read from a module of the running process.
//
// A module carries its numbered texts as one string table (string_table.h)
// compiled into it, which it hands to this layer when it is loaded; the
// layer keeps one register of the tables of the whole process. A shared
// library loaded into a program reads the program's texts by asking for the
// main program's handle, GetModuleHandleA(nullptr), so every module of the
// process sees the one table the program carries, never a copy of its own.
#pragma once

#include "platform/base/windef.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

namespace resources {

// Error codes this layer leaves in GetLastError (values as documented for the
// calls it stands in for).
inline constexpr DWORD kErrorModNotFound = 126;            // ERROR_MOD_NOT_FOUND
inline constexpr DWORD kErrorResourceNameNotFound = 1814;  // ERROR_RESOURCE_NAME_NOT_FOUND

}  // namespace resources

// The handle of a module already loaded into this process. nullptr names the
// process's main program. Any other name is the shared object's name as the
// dynamic loader knows it (its file name, path or soname); nothing is loaded
// and no reference is taken, so the handle is valid while the module stays
// loaded. Returns nullptr with kErrorModNotFound when no such module is loaded.
HINSTANCE GetModuleHandleA(LPCSTR name);

// Copies the text with number `id` of the module's string table into buffer:
// at most size - 1 characters and a NUL. Returns the number of characters
// copied (without the NUL). An id without a text, and every id of a module
// that carries no table, gives 0 and an empty buffer (kErrorResourceNameNotFound).
// A nullptr module means the main program. A null buffer or size below 1
// gives 0 with ERROR_INVALID_PARAMETER and writes nothing.
// REQUIRES: module is nullptr or a handle from GetModuleHandleA.
// Thread-safe; keeps no state.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);
