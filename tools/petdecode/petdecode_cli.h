// petdecode: decodes one raw PET trap given on the command line.
//
//   petdecode [--down] SPECIFIC [PET-RECORD-HEX]
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/decoder/pet_decoder.h"
#include "platform/base/windef.h"

namespace petdecode {

// Exit codes of the program.
inline constexpr int kExitDecoded = 0;
inline constexpr int kExitInvalidTrap = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutputError = 3;

struct Request {
  bool help = false;
  bool machine_down = false;
  DWORD specific = 0;
  std::vector<BYTE> record;
};

// The outcome of reading the arguments: a request, or why there is none.
struct ParsedArguments {
  bool ok = false;
  Request request;
  std::string error;  // what was wrong, when !ok
};

// Reads the arguments after the program name. --help (or -h) anywhere asks
// for the usage text and nothing else; every other word beginning with '-'
// must be --down.
ParsedArguments ParseArguments(const std::vector<std::string>& args);

// A specific trap number: decimal digits, or 0x / 0X and hexadecimal digits,
// nothing else, at most 0xFFFFFFFF. Returns false for anything else.
bool ParseSpecific(std::string_view text, DWORD* value);

// Hexadecimal bytes, two digits each; blanks, tabs and colons may stand
// between bytes (never inside one). Returns false and says why otherwise.
bool ParseRecordHex(std::string_view text, std::vector<BYTE>* bytes, std::string* error);

// The six result lines of a decoded trap, each ending with a line feed.
std::string FormatDecoded(const DecodedPetEvent& decoded);

// The line for an invalid trap, with its line feed.
std::string FormatInvalid(DWORD specific);

}  // namespace petdecode
