/*
 * Parses petdecode's command line into a Request and formats the decoder's result as text.
 * ParseArguments checks for help first, then sorts options from operands, reading the first
 * operand with ParseSpecific and the optional second with ParseRecordHex; ParsedArguments.ok stays
 * false with an error text whenever any step rejects its input. FormatDecoded and FormatInvalid
 * turn a decoded event or a rejected specific number into the lines printed.
 */
#include "tools/petdecode/petdecode_cli.h"

#include <cstdint>
#include <cstdio>

namespace petdecode {
namespace {

// The value of one hexadecimal digit in either case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == ':'; }

}  // namespace

bool ParseSpecific(std::string_view text, DWORD* value) {
  unsigned base = 10;
  // The 0x prefix counts only with at least one digit after it, so "0x" alone is read as decimal
  // and rejected at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  std::uint64_t number = 0;
  for (char c : text) {
    int digit = HexValue(c);
    // Digits are checked against the base, so "12a" is rejected in decimal but "0x12a" gives 298;
    // signs and blanks are never accepted.
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
    number = number * base + static_cast<unsigned>(digit);
    // Checked after every digit on a 64-bit total, so 4294967295 is accepted while 4294967296
    // fails at its last digit; *value is left untouched on any failure.
    if (number > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<DWORD>(number);
  return true;
}

bool ParseRecordHex(std::string_view text, std::vector<BYTE>* bytes, std::string* error) {
  std::vector<BYTE> result;
  std::size_t i = 0;
  while (i < text.size()) {
    // Blanks, tabs and colons may come anywhere between bytes, so "0a:1b" and "0a 1b" both give
    // 0x0A 0x1B.
    if (IsSeparator(text[i])) {
      ++i;
      continue;
    }
    int high = HexValue(text[i]);
    if (high < 0) {
      *error = "PET-RECORD-HEX has the character '" + std::string(1, text[i]) + "' at position " +
               std::to_string(i + 1) + "; only hexadecimal digits, blanks and colons are allowed";
      return false;
    }
    // A byte's two digits must stand next to each other: "0 a" fails as a lone digit at position
    // 1.
    int low = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
    if (low < 0) {
      // A non-hex character right after a digit is reported as itself, at its 1-based position; a
      // separator or the end of text there means an odd digit count.
      if (i + 1 < text.size() && !IsSeparator(text[i + 1])) {
        *error = "PET-RECORD-HEX has the character '" + std::string(1, text[i + 1]) + "' at position " +
                 std::to_string(i + 2) + "; only hexadecimal digits, blanks and colons are allowed";
      } else {
        *error = "PET-RECORD-HEX has an odd number of hexadecimal digits (a lone digit at position " +
                 std::to_string(i + 1) + "); every byte takes two";
      }
      return false;
    }
    result.push_back(static_cast<BYTE>(high * 16 + low));
    i += 2;
  }
  *bytes = std::move(result);
  // Text that is empty or made only of separators gives an empty record and succeeds; *bytes
  // changes only on success.
  return true;
}

ParsedArguments ParseArguments(const std::vector<std::string>& args) {
  ParsedArguments parsed;
  // Help is looked for before anything else, so --help wins over unknown options and bad operands.
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      parsed.ok = true;
      parsed.request.help = true;
      return parsed;
    }
  }
  std::vector<const std::string*> operands;
  for (const std::string& arg : args) {
    if (arg == "--down") {
      parsed.request.machine_down = true;
    } else if (!arg.empty() && arg[0] == '-') {
      parsed.error = "unknown option \"" + arg + "\"";
      return parsed;
    } else {
      operands.push_back(&arg);
    }
  }
  if (operands.empty()) {
    parsed.error = "SPECIFIC is missing";
    return parsed;
  }
  if (operands.size() > 2) {
    parsed.error =
        "too many arguments (\"" + *operands[2] + "\" and after); give SPECIFIC and at most one PET-RECORD-HEX";
    return parsed;
  }
  if (!ParseSpecific(*operands[0], &parsed.request.specific)) {
    parsed.error = "SPECIFIC \"" + *operands[0] + "\" is not a decimal or 0x-hexadecimal number of at most 32 bits";
    return parsed;
  }
  if (operands.size() == 2 && !ParseRecordHex(*operands[1], &parsed.request.record, &parsed.error)) return parsed;
  parsed.ok = true;
  return parsed;
}

std::string FormatDecoded(const DecodedPetEvent& decoded) {
  std::string text = "formatted: " + std::to_string(decoded.formatted_specific) + "\n";
  text += std::string("category: ") + decoded.category + "\n";
  text += std::string("source: ") + decoded.source + "\n";
  text += std::string("event: ") + decoded.event + "\n";
  // An empty extra text still prints its label, with nothing after it.
  text += decoded.extra[0] != '\0' ? std::string("extra: ") + decoded.extra + "\n" : std::string("extra:\n");
  // kNoSeverityOverride prints as none; any other value prints as a decimal number.
  text += "severity: " +
          (decoded.severity_override == kNoSeverityOverride ? std::string("none")
                                                            : std::to_string(decoded.severity_override)) +
          "\n";
  return text;
}

std::string FormatInvalid(DWORD specific) {
  char line[64];
  // The number is printed as eight uppercase hex digits, so 255 gives 0x000000FF.
  std::snprintf(line, sizeof line, "invalid: specific trap 0x%08X\n", specific);
  return line;
}

}  // namespace petdecode
