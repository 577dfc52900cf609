// Initialization files ("profile files") read and written through the
// private-profile calls of the original platform:
//
//   [Alerts]
//   Heartbeat=1
//   Heartbeat Interval=5
//
// Behaviour kept (the line format and the edits are described in
// profile_text.h):
// - A file name without a directory is found in the Windows directory of the
//   station root; a name with one ('/') is used as it is.
// - Section and key names compare without regard to case (ASCII letters
//   only). Blanks around names and values do not count, and a value enclosed
//   in a pair of double or single quotes is read without them.
// - Lines may end with CR LF or LF, and the last line needs no line end. A
//   write keeps every line it does not change byte for byte; lines it adds end
//   as the file's lines do, with CR LF in a new file.
// - Every call reads the file afresh (nothing is cached between calls), so a
//   change by another process is seen at once.
// - A write never leaves a half-written file: the new text goes to a new file
//   in the same directory, which is synced and renamed over the old one.
//   Writers of one directory take turns. A read-only file, a read-only or
//   missing directory or a full disk make the write return FALSE with the
//   error in GetLastError(), the file as it was.
// - A name or value that could not be read back as written (a line break in
//   it, ']' in a section name, '=' in a key or one starting with ';' or '[', a
//   name that is empty once trimmed) is refused with ERROR_INVALID_PARAMETER,
//   so a value can never add lines of its own to the file.
#pragma once

#include "platform/base/windef.h"

// Reads a value, or lists names:
// - With section and key: the key's value, or when the key, its section or
//   the file is missing, default_text (nullptr means "") without its trailing
//   blanks.
// - Without key (nullptr): the names of the section's keys; without section:
//   the names of all sections. Each name ends with a NUL and one more NUL ends
//   the list; a missing section or file gives the empty list.
// The text is copied into buffer, never more than size characters with the
// NULs: a value is cut to size - 1 characters and a NUL, a list's last name
// that fits is cut short and the buffer ends with two NULs. Returns the
// characters copied without the final NUL (size - 1 for a cut value, size - 2
// for a cut list); 0 when size is 0 or buffer is nullptr.
// GetLastError(): ERROR_SUCCESS when found, ERROR_MORE_DATA when cut,
// ERROR_FILE_NOT_FOUND when the default (or an empty list) was given, or the
// error that kept the file from being read.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_text, LPSTR buffer, DWORD size, LPCSTR file);

// The key's value as an integer (blanks, an optional sign, decimal digits up
// to the first other character; 0 when there is no digit, and beyond the
// range of int the nearest end of it). A negative number comes back as its
// two's complement. default_value when the key, its section or the file is
// missing, or when section or key is nullptr.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int default_value, LPCSTR file);

// Sets the key's value in place (its first line in the first section of that
// name), adds a missing key after the last key of its section, and a missing
// section with the key at the end of the file, making the file when there is
// none. A nullptr value removes the key; a nullptr key removes the whole
// section with all its lines. With section, key and value all nullptr there is
// nothing to do (no write is ever held back) and TRUE is returned. TRUE on
// success; FALSE with GetLastError() otherwise.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);
