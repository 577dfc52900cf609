// The command line of reg, with the syntax of the original platform's command:
//   reg query  KEY [/v NAME | /ve] [/s]
//   reg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_DWORD] [/d DATA] [/f]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
//   reg export KEY FILE [/y]
//   reg import FILE
// Operations and switches are case-insensitive; a switch starts with / or -.
// Any other argument is a key or file name, so absolute paths need no quoting
// (a file really named like a switch, "/f", is given as "./f" or so).
// Parsing only: no registry access here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace regtool {

enum class Operation { kHelp, kQuery, kAdd, kDelete, kExport, kImport };

struct KeyName {
  HKEY root = nullptr;
  std::string subkey;   // without a trailing backslash; "" for the root
  std::string display;  // long root name and subkey, as the output shows it
};

struct Command {
  Operation operation = Operation::kHelp;
  std::string operation_name;  // "QUERY", ... for the usage hint
  KeyName key;
  std::string file;                  // export, import
  std::optional<std::string> value;  // /v NAME, or "" for /ve
  bool all_values = false;           // /va
  bool recurse = false;              // /s
  bool force = false;                // /f, /y
  std::string type = "REG_SZ";       // /t, upper-case
  std::optional<std::string> data;   // /d
};

// Fills *command, or returns false with the error line (without "ERROR: ")
// in *error and, for syntax errors, the usage hint in *hint.
bool ParseCommand(const std::vector<std::string>& args, Command* command, std::string* error, std::string* hint);

// "HKLM\Software\X", "HKEY_LOCAL_MACHINE\Software\X\", "hkcu": false for an
// unknown root or a remote machine ("\\host\...").
bool ParseKeyName(const std::string& text, KeyName* key);

// Decimal or 0x-hexadecimal, 0 to 4294967295, nothing else.
bool ParseDword(const std::string& text, DWORD* number);

}  // namespace regtool
