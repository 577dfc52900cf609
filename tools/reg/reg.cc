// reg: reads and sets the station's registry from the command line, as the
// original platform's command does (see regargs.h for the syntax).
//
// Output follows the original: query prints a blank line, the key's path and
// one line per value ("    NAME    REG_SZ    text", "    NAME    REG_DWORD
// 0x12c"); success of a change prints "The operation completed successfully.";
// errors go to standard error as "ERROR: ..." with exit status 1.
//
// Without /f (/y for export), overwriting a value, deleting and overwriting an
// export file first ask "(Yes/No)?" on standard output and read one line of
// standard input: "yes" or "y" (any case) goes on; any other answer, or none
// (end of input), cancels: "The operation was canceled by the user.", nothing
// changed, exit status 0, as the original does.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/usage.h"
#include "platform/registry/regexchange.h"
#include "platform/registry/registry.h"
#include "platform/registry/regtree.h"
#include "program_usage.h"
#include "tools/reg/regargs.h"

namespace regtool {
namespace {

constexpr const char* kSuccess = "The operation completed successfully.";
constexpr const char* kNotFound = "The system was unable to find the specified registry key or value.";
constexpr const char* kFileError = "Error opening the file. There may be a disk or file system error.";

// The usage, from the program's manual page.
constexpr const char* kUsage = program_usage::kUsage;

int Failure(const std::string& text) {
  std::cerr << "ERROR: " << text << "\n";
  return 1;
}

// The error of a failed registry call, in the original's words where it has them.
int RegistryFailure(LONG rc) {
  if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return Failure(kNotFound);
  if (rc == static_cast<LONG>(ERROR_INVALID_NAME)) return Failure("Invalid key name. (" + RegLastErrorText() + ")");
  return Failure(RegLastErrorText());
}

bool Confirm(const std::string& question) {
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) {
    std::cout << "\n";
    return false;
  }
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  return ascii::EqualNoCase(answer, "yes") || ascii::EqualNoCase(answer, "y");
}

int Canceled() {
  std::cout << "The operation was canceled by the user.\n";
  return 0;
}

struct ValueData {
  std::string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

std::string ValueLine(const ValueData& value) {
  std::string line = "    " + (value.name.empty() ? std::string("(Default)") : value.name) + "    ";
  if (value.type == REG_DWORD) {
    DWORD number = 0;
    for (int i = 3; i >= 0; --i) number = (number << 8) | value.data[i];
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(number));
    return line + "REG_DWORD    " + text;
  }
  return line + "REG_SZ    " + std::string(reinterpret_cast<const char*>(value.data.data()));
}

// An open key, closed at the end of the scope.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  LONG Open(HKEY parent, const std::string& subkey, REGSAM sam) {
    return RegOpenKeyExA(parent, subkey.c_str(), 0, sam, &key_);
  }
  HKEY get() const { return key_; }

  // All values, in order; sizes asked again when a value grows meanwhile.
  LONG Values(std::vector<ValueData>* values) const {
    std::vector<char> name(registry::kMaxValueNameLength + 1);
    for (DWORD i = 0;; ++i) {
      ValueData value;
      DWORD size = 256;
      LONG rc;
      do {
        value.data.resize(size);
        DWORD cch = static_cast<DWORD>(name.size());
        rc = RegEnumValueA(key_, i, name.data(), &cch, nullptr, &value.type, value.data.data(), &size);
        if (rc == ERROR_SUCCESS) value.name.assign(name.data(), cch);
      } while (rc == static_cast<LONG>(ERROR_MORE_DATA));
      if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return ERROR_SUCCESS;
      if (rc != ERROR_SUCCESS) return rc;
      values->push_back(std::move(value));
    }
  }

  LONG Subkeys(std::vector<std::string>* names) const {
    char name[registry::kMaxKeyNameLength + 1];
    for (DWORD i = 0;; ++i) {
      DWORD cch = sizeof name;
      LONG rc = RegEnumKeyExA(key_, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
      if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) return ERROR_SUCCESS;
      if (rc != ERROR_SUCCESS) return rc;
      names->emplace_back(name, cch);
    }
  }

  // One value, by a name of any case, with the name as stored; or
  // ERROR_FILE_NOT_FOUND.
  LONG Value(const std::string& name, ValueData* value) const {
    std::vector<ValueData> values;
    LONG rc = Values(&values);
    if (rc != ERROR_SUCCESS) return rc;
    for (auto& v : values) {
      if (ascii::EqualNoCase(v.name, name)) {
        *value = std::move(v);
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  }

 private:
  HKEY key_ = nullptr;
};

// Prints one key for query; recurse walks its subtree. Returns the number of
// keys that matched a /v or /ve search through *matches.
LONG QueryKey(HKEY parent, const std::string& subkey, const std::string& display, const Command& command,
              int* matches) {
  Key key;
  LONG rc = key.Open(parent, subkey, KEY_READ);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> subkeys;
  rc = key.Subkeys(&subkeys);
  if (rc != ERROR_SUCCESS) return rc;

  if (command.value) {
    ValueData value;
    rc = key.Value(*command.value, &value);
    if (rc == ERROR_SUCCESS) {
      ++*matches;
      std::cout << "\n" << display << "\n" << ValueLine(value) << "\n";
    } else if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND) && command.value->empty() && !command.recurse) {
      // The default value of a key always shows, set or not.
      ++*matches;
      std::cout << "\n" << display << "\n    (Default)    REG_SZ    (value not set)\n";
    } else if (rc != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) {
      return rc;
    }
  } else {
    std::vector<ValueData> values;
    rc = key.Values(&values);
    if (rc != ERROR_SUCCESS) return rc;
    std::cout << "\n" << display << "\n";
    for (const auto& value : values) std::cout << ValueLine(value) << "\n";
    if (!command.recurse && !subkeys.empty()) {
      std::cout << "\n";
      for (const auto& name : subkeys) std::cout << display << "\\" << name << "\n";
    }
  }
  if (command.recurse) {
    for (const auto& name : subkeys) {
      rc = QueryKey(key.get(), name, display + "\\" + name, command, matches);
      // A subkey deleted meanwhile is skipped.
      if (rc != ERROR_SUCCESS && rc != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return rc;
    }
  }
  return ERROR_SUCCESS;
}

int Query(const Command& command) {
  int matches = 0;
  LONG rc = QueryKey(command.key.root, command.key.subkey, command.key.display, command, &matches);
  if (rc != ERROR_SUCCESS) return RegistryFailure(rc);
  if (command.value && command.recurse) {
    std::cout << "\nEnd of search: " << matches << " match(es) found.\n";
  } else if (command.value && matches == 0) {
    return Failure(kNotFound);
  }
  if (!command.recurse) std::cout << "\n";
  return 0;
}

int Add(const Command& command) {
  std::vector<BYTE> data;
  DWORD type = command.type == "REG_DWORD" ? REG_DWORD : REG_SZ;
  if (type == REG_DWORD) {
    DWORD number = 0;
    if (command.data && !ParseDword(*command.data, &number)) {
      return Failure("Invalid syntax. Specify valid numeric value for '/d' (0 to 4294967295, decimal or 0x hex).");
    }
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(number >> (8 * i)));
  } else {
    std::string text = command.data.value_or("");
    data.assign(text.begin(), text.end());
    data.push_back(0);
  }
  // /t or /d without /v sets the default value.
  bool sets_value = command.value || command.data || command.type != "REG_SZ";
  std::string name = command.value.value_or("");

  if (sets_value && !command.force) {
    Key existing;
    ValueData old;
    if (existing.Open(command.key.root, command.key.subkey, KEY_QUERY_VALUE) == ERROR_SUCCESS &&
        existing.Value(name, &old) == ERROR_SUCCESS &&
        !Confirm("Value " + (name.empty() ? std::string("(Default)") : name) + " exists, overwrite")) {
      return Canceled();
    }
  }
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(command.key.root, command.key.subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return RegistryFailure(rc);
  if (sets_value) rc = RegSetValueExA(key, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return RegistryFailure(rc);
  std::cout << kSuccess << "\n";
  return 0;
}

int Delete(const Command& command) {
  Key key;
  LONG rc = key.Open(command.key.root, command.key.subkey, KEY_ALL_ACCESS);
  if (rc != ERROR_SUCCESS) return RegistryFailure(rc);
  if (command.value) {
    ValueData old;
    rc = key.Value(*command.value, &old);
    if (rc != ERROR_SUCCESS) return RegistryFailure(rc);
    std::string shown = command.value->empty() ? "(Default)" : *command.value;
    if (!command.force && !Confirm("Delete the registry value " + shown)) return Canceled();
    rc = RegDeleteValueA(key.get(), command.value->c_str());
  } else if (command.all_values) {
    if (!command.force && !Confirm("Delete all values under the registry key " + command.key.display)) {
      return Canceled();
    }
    std::vector<ValueData> values;
    rc = key.Values(&values);
    for (std::size_t i = 0; rc == ERROR_SUCCESS && i < values.size(); ++i) {
      rc = RegDeleteValueA(key.get(), values[i].name.c_str());
      if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) rc = ERROR_SUCCESS;  // gone meanwhile
    }
  } else {
    if (command.key.subkey.empty()) return Failure("Invalid key name. A root key cannot be deleted.");
    if (!command.force && !Confirm("Permanently delete the registry key " + command.key.display)) return Canceled();
    rc = RegDeleteTreeA(command.key.root, command.key.subkey.c_str());
  }
  if (rc != ERROR_SUCCESS) return RegistryFailure(rc);
  std::cout << kSuccess << "\n";
  return 0;
}

int Export(const Command& command) {
  std::string text;
  LONG rc = registry::ExportKey(command.key.root, command.key.subkey.c_str(), &text);
  if (rc != ERROR_SUCCESS) return RegistryFailure(rc);
  if (!command.force && std::ifstream(command.file).good() &&
      !Confirm("File " + command.file + " already exists. Overwrite")) {
    return Canceled();
  }
  std::ofstream out(command.file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) return Failure(kFileError);
  std::cout << kSuccess << "\n";
  return 0;
}

int Import(const Command& command) {
  std::ifstream in(command.file, std::ios::binary);
  if (!in.is_open()) return Failure(kFileError);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Failure(kFileError);
  LONG rc = registry::ImportRegText(text, command.file);
  if (rc != ERROR_SUCCESS) return RegistryFailure(rc);
  std::cout << kSuccess << "\n";
  return 0;
}

int Run(const std::vector<std::string>& args) {
  Command command;
  std::string error, hint;
  if (!ParseCommand(args, &command, &error, &hint)) {
    std::cerr << "ERROR: " << error << "\n";
    if (!hint.empty()) std::cerr << hint << "\n";
    return 1;
  }
  switch (command.operation) {
    case Operation::kHelp:
      std::cout << kUsage;
      return 0;
    case Operation::kQuery:
      return Query(command);
    case Operation::kAdd:
      return Add(command);
    case Operation::kDelete:
      return Delete(command);
    case Operation::kExport:
      return Export(command);
    case Operation::kImport:
      return Import(command);
  }
  return 1;
}

}  // namespace
}  // namespace regtool

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  return regtool::Run(std::vector<std::string>(argv + 1, argv + argc));
}
