// The station's registry: keys and values with the semantics of the original
// platform's registry, kept in <station root>/registry.reg, a text file in the
// format of a registry export:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\PulseWatch]
//   "Interval"=dword:0000012c
//   "Name"="some \"quoted\" text with a \\ backslash"
//   @="default value"
//
// Semantics kept:
// - Four roots that always exist. Key paths and value names compare without
//   regard to case (ASCII folding only, never the locale) and keep the case
//   they were created with. Keys and values enumerate in the order of the file,
//   a new one coming last.
// - Only REG_SZ and REG_DWORD are kept. A read that asks for another type than
//   the stored one is refused (ERROR_UNSUPPORTED_TYPE); nothing is converted.
// - A handle holds its key's path and its access; every call sees the current
//   file, so a change made by another process is seen at once. A handle whose
//   key has been deleted gets ERROR_KEY_DELETED (a key created again under the
//   same path is the same key to it: the file keeps no key identity).
// - Access: reading values needs KEY_QUERY_VALUE, enumerating subkeys
//   KEY_ENUMERATE_SUB_KEYS, setting and deleting values KEY_SET_VALUE, creating
//   a subkey KEY_CREATE_SUB_KEY, deleting a subkey or a tree any of
//   KEY_SET_VALUE, KEY_CREATE_SUB_KEY or the standard DELETE right
//   (0x00010000). Otherwise ERROR_ACCESS_DENIED.
//   The roots have all access. The file's own permissions are the only other
//   guard; security descriptors and classes are not kept.
// - Several processes and threads may read and write at once. A write takes an
//   exclusive lock (flock on registry.reg.lock beside the file), reads the
//   current file, writes the whole new text to registry.reg.new, syncs it and
//   renames it over registry.reg: a failing write (disk full, read-only
//   directory) leaves the old file whole and returns the error. Readers take a
//   shared lock. The parsed file is cached per process and parsed again only
//   when its identity (device, inode, size, modification time) changes; each
//   write gives the new file a modification time later than the old one's, so
//   two writes in one clock tick are still told apart.
// - A missing registry.reg is an empty registry. A malformed one (edited by
//   hand) makes every call except RegCloseKey fail with ERROR_BADDB, and
//   RegLastErrorText() names the file, the line and the reason. A write never
//   replaces a malformed file.
//
// File format, as written and accepted:
// - The first line is "Windows Registry Editor Version 5.00" ("REGEDIT4" is
//   accepted too). Blank lines and lines starting with ';' are ignored. Lines
//   may end with LF or CR LF.
// - A key line is "[ROOT\path]" with the long root names (HKEY_LOCAL_MACHINE,
//   HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS). Every key is written as
//   its own section, parents before children, so empty keys are kept too.
// - A value line is "name"=data, or @=data for the default (unnamed) value;
//   data is "text" (REG_SZ) or dword:XXXXXXXX (REG_DWORD, 1 to 8 hex digits).
// - In quoted text (names and data) a backslash is written \\, a double quote
//   \", and every control byte (below 0x20, and 0x7F: line feed, carriage
//   return, tab, ...) as \xHH with two hex digits, so that each value stays on
//   one line and reads back byte for byte. Other bytes (UTF-8 text) are
//   written as they are. Any other escape is an error.
// - Import files (RegImportText) may also hold "[-ROOT\path]" (delete the key
//   and its subtree) and "name"=- (delete the value); the stored file never
//   does.
//
// Key names may not hold control characters or be longer than 255 bytes
// (ERROR_INVALID_NAME); value names are at most 16383 bytes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/windef.h"

using HKEY = struct RegKeyObject*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u));

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x00020019;        // READ_CONTROL | QUERY_VALUE | ENUMERATE_SUB_KEYS | NOTIFY
constexpr REGSAM KEY_WRITE = 0x00020006;       // READ_CONTROL | SET_VALUE | CREATE_SUB_KEY
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;  // all of the above and the standard rights

// Value types. Only REG_SZ and REG_DWORD are kept.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;

// Options and dispositions of RegCreateKeyExA.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Type restrictions of RegGetValueA.
constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
constexpr DWORD RRF_RT_ANY = 0x0000ffff;
constexpr DWORD RRF_ZEROONFAILURE = 0x20000000;  // clear the caller's buffer when the call fails

// All calls return ERROR_SUCCESS or an ERROR_* code of windef.h; on failure
// RegLastErrorText() tells why. Out parameters are left alone on failure
// unless stated. A null or closed handle gives ERROR_INVALID_HANDLE.

// Opens KEY\subkey (subkey null or "" opens KEY again) with the given access.
// options must be 0. A missing key: ERROR_FILE_NOT_FOUND; *result is null on
// failure.
LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM sam, HKEY* result);

// Opens KEY\subkey, creating it and its missing parents (which needs
// KEY_CREATE_SUB_KEY on KEY). disposition, when not null, tells which
// happened. cls and security are not kept; options must be
// REG_OPTION_NON_VOLATILE (ERROR_NOT_SUPPORTED otherwise: nothing volatile is
// kept).
LONG RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD reserved, LPSTR cls, DWORD options, REGSAM sam, void* security,
                     HKEY* result, DWORD* disposition);

// Frees a handle. The predefined roots need no closing (closing one succeeds).
LONG RegCloseKey(HKEY key);

// Reads value NAME (null or "" is the default value). type, when not null,
// gets the type. data null asks only the size (*cb_data set when cb_data is
// not null). When *cb_data is too small: ERROR_MORE_DATA, *cb_data set to the
// size needed and data unchanged. REG_SZ comes with its NUL, counted in
// *cb_data; REG_DWORD is 4 bytes. reserved must be null.
LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* cb_data);

// Reads value VALUE of KEY\subkey (subkey null or "" reads KEY itself). flags
// name the types accepted (RRF_RT_*); a value of another type gives
// ERROR_UNSUPPORTED_TYPE. Sizes as RegQueryValueExA; data and cb_data both
// null only checks that the value is there with an accepted type.
LONG RegGetValueA(HKEY key, LPCSTR subkey, LPCSTR value, DWORD flags, DWORD* type, void* data, DWORD* cb_data);

// Sets value NAME (null or "" is the default value), replacing its type and
// data in place or adding it last. REG_SZ: the text is data up to its first
// NUL or cb_data bytes, whichever comes first. REG_DWORD: cb_data must be 4.
// Other types: ERROR_INVALID_PARAMETER.
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD cb_data);

// Deletes value NAME; ERROR_FILE_NOT_FOUND when there is none.
LONG RegDeleteValueA(HKEY key, LPCSTR name);

// Deletes KEY\subkey, which must have no subkeys (ERROR_ACCESS_DENIED
// otherwise); its values go with it. subkey "" deletes KEY itself (not a root).
LONG RegDeleteKeyA(HKEY key, LPCSTR subkey);

// Deletes KEY\subkey with all its subkeys and values. subkey null or ""
// deletes the subkeys and values of KEY and keeps KEY.
LONG RegDeleteTreeA(HKEY key, LPCSTR subkey);

// The index-th value of KEY (0 is the first, in file order). cch_name: on
// entry the size of name in bytes with room for the NUL, on return the
// name's length without it. data and cb_data as RegQueryValueExA. When a
// buffer is too small: ERROR_MORE_DATA and nothing copied; *cb_data then holds
// the data size needed, *cch_name the name size needed with its NUL. Past the
// last value: ERROR_NO_MORE_ITEMS. reserved must be null.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* cch_name, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* cb_data);

// The index-th subkey's name, as RegEnumValueA does names. Classes are not
// kept: cls, when given, gets "" (*cch_class 0). last_write_time, when given,
// points to a FILETIME (two DWORDs, low part first) and gets the registry
// file's modification time: the file keeps no time per key.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* cch_name, DWORD* reserved, LPSTR cls, DWORD* cch_class,
                   void* last_write_time);

// The text of the calling thread's last failed registry call, such as
// "/var/lib/sentravo/registry.reg:12: value line without a key". It stays until
// the next failure.
std::string RegLastErrorText();
