/*
 * Turns reg's arguments into a Command: the first argument picks the operation or help, and each
 * later argument is either a switch known to IsSwitch, checked against that operation, or a
 * positional key or file name. ParseKeyName then splits the root from the subkey and builds the
 * display path, and ParseDword reads numbers for /d. *command is filled as parsing goes, so after
 * a false return it may hold part of the arguments.
 */
#include "tools/reg/regargs.h"

#include "platform/base/ascii.h"
#include "platform/registry/regtree.h"

namespace regtool {
namespace {

using ascii::EqualNoCase;

using ascii::Upper;

// Only the switches reg knows count as switches, so that an absolute path
// ("/tmp/out.reg") is a file name, not an unknown switch.
bool IsSwitch(const std::string& arg) {
  static const char* const kSwitches[] = {"?", "v", "ve", "va", "s", "t", "d", "f", "y"};
  // A lone "/" or an unlisted name such as "/tmp" is positional, not a switch.
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  for (const char* name : kSwitches) {
    if (EqualNoCase(arg.substr(1), name)) return true;
  }
  return false;
}

struct RootName {
  const char* short_name;
  const char* long_name;
  HKEY key;
};

// Either name of a root matches in any case; display always uses the long name.
const RootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKU", "HKEY_USERS", HKEY_USERS},
};

}  // namespace

bool ParseKeyName(const std::string& text, KeyName* key) {
  std::size_t slash = text.find('\\');
  // With no backslash, find gives npos and the whole text is the root, so "hkcu" yields an empty
  // subkey. A remote "\\host\..." gives an empty root, which matches nothing.
  std::string root = text.substr(0, slash);
  for (const auto& r : kRoots) {
    if (!EqualNoCase(root, r.short_name) && !EqualNoCase(root, r.long_name)) continue;
    key->root = r.key;
    key->subkey = slash == std::string::npos ? "" : text.substr(slash + 1);
    // Only one trailing backslash is dropped: "HKLM\Software\X\" gives subkey "Software\X";
    // "HKLM\" gives "".
    if (!key->subkey.empty() && key->subkey.back() == '\\') key->subkey.pop_back();
    key->display = r.long_name;
    if (!key->subkey.empty()) key->display += "\\" + key->subkey;
    return true;
  }
  return false;
}

bool ParseDword(const std::string& text, DWORD* number) {
  // "0x" alone has size 2, so it is read as decimal and fails at 'x'.
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::size_t start = hex ? 2 : 0;
  // Empty text, or "0x" with no digits, is rejected.
  if (text.size() <= start) return false;
  unsigned long long value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
    // Checking after each digit keeps the 64-bit sum far from overflow: "4294967296" fails on its
    // last digit.
    if (value > 0xFFFFFFFFull) return false;
  }
  *number = static_cast<DWORD>(value);
  return true;
}

bool ParseCommand(const std::vector<std::string>& args, Command* command, std::string* error, std::string* hint) {
  // The hint names the operation once operation_name is set, else the general usage.
  auto syntax = [&](const std::string& why = "Invalid syntax.") {
    *error = why;
    *hint = command->operation_name.empty() ? "Type \"REG /?\" for usage."
                                            : "Type \"REG " + command->operation_name + " /?\" for usage.";
    return false;
  };
  if (args.empty()) return syntax();
  std::string op = Upper(args[0]);
  if (op == "/?" || op == "-?") {
    command->operation = Operation::kHelp;
    // "/?" must stand alone; with more arguments the operation is kHelp but false is returned.
    return args.size() == 1 || syntax();
  }
  static const std::pair<const char*, Operation> kOperations[] = {{"QUERY", Operation::kQuery},
                                                                  {"ADD", Operation::kAdd},
                                                                  {"DELETE", Operation::kDelete},
                                                                  {"EXPORT", Operation::kExport},
                                                                  {"IMPORT", Operation::kImport}};
  bool known = false;
  // The names are distinct, so at most one entry matches.
  for (const auto& [name, operation] : kOperations) {
    if (op == name) {
      command->operation = operation;
      command->operation_name = name;
      known = true;
    }
  }
  if (!known) return syntax();

  std::vector<std::string> positional;
  bool help = false;
  bool typed = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!IsSwitch(arg)) {
      positional.push_back(arg);
      continue;
    }
    std::string name = Upper(arg.substr(1));
    Operation o = command->operation;
    bool takes_value = name == "V" || name == "T" || name == "D";
    // A /v, /t or /d with nothing after it fails before its operation is checked.
    if (takes_value && i + 1 >= args.size()) return syntax();
    // "/?" fits any operation; /f fits only add and delete, /y only export.
    bool allowed = (name == "?") || (name == "V" && o != Operation::kExport && o != Operation::kImport) ||
                   (name == "VE" && o != Operation::kExport && o != Operation::kImport) ||
                   (name == "S" && o == Operation::kQuery) ||
                   ((name == "T" || name == "D" || name == "F") && o == Operation::kAdd) ||
                   ((name == "VA" || name == "F") && o == Operation::kDelete) ||
                   (name == "Y" && o == Operation::kExport);
    if (!allowed) return syntax();
    if (name == "?") {
      help = true;
    } else if (name == "V" || name == "VE") {
      // /v, /ve and /va exclude each other, so each may appear only once.
      if (command->value || command->all_values) return syntax();
      // The next argument is taken as the name even if it looks like a switch.
      command->value = name == "V" ? args[++i] : "";
    } else if (name == "VA") {
      if (command->value || command->all_values) return syntax();
      command->all_values = true;
    } else if (name == "T") {
      if (typed) return syntax();
      typed = true;
      command->type = Upper(args[++i]);
    } else if (name == "D") {
      if (command->data) return syntax();
      command->data = args[++i];
    } else if (name == "S") {
      command->recurse = true;
    } else {  // F, Y
      command->force = true;
    }
  }
  // A /? after the operation wins over the positional count, though earlier switch errors still
  // fail.
  if (help) {
    command->operation = Operation::kHelp;
    return true;
  }

  // Export needs a key and a file; import takes only a file, never parsed as a key.
  std::size_t wanted = command->operation == Operation::kExport ? 2 : 1;
  if (positional.size() != wanted) return syntax();
  if (command->operation == Operation::kImport) {
    command->file = positional[0];
    return true;
  }
  if (!ParseKeyName(positional[0], &command->key)) {
    return syntax("Invalid key name.");
  }
  if (command->operation == Operation::kExport) command->file = positional[1];
  // Only add checks the type, since /t is allowed for add alone.
  if (command->operation == Operation::kAdd && command->type != "REG_SZ" && command->type != "REG_DWORD") {
    static const char* const kNotKept[] = {
        "REG_NONE",     "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD_LITTLE_ENDIAN", "REG_DWORD_BIG_ENDIAN",
        "REG_MULTI_SZ", "REG_QWORD"};
    // Known registry types that are not supported get their own error and no usage hint; any other
    // name is a syntax error.
    for (const char* type : kNotKept) {
      if (command->type == type) {
        *error = command->type + " values are not kept by this registry (only REG_SZ and REG_DWORD).";
        hint->clear();
        return false;
      }
    }
    return syntax("Invalid syntax. Unknown type " + command->type + ".");
  }
  return true;
}

}  // namespace regtool
