// The field registration file: the fields a program or suite adds to the
// console's object database, in a text file a person edits ("ovobj fields
// FILE" registers it).
//
//   # The suite's fields.
//   [IsZorvAlertEnabled]
//   type = boolean
//
//   [Zorv Device Status]
//   type = enumeration
//   1 = Unknown
//   2 = Normal
//
// One block per field: the field's name in square brackets on a line of its
// own, then "type = integer|boolean|string|enumeration" once, and for an
// enumeration one "VALUE = LABEL" line per value it declares (at least one;
// VALUE a decimal number from 0 to 2147483647). Blank lines and lines whose
// first other character than blanks is '#' or ';' are ignored; blanks around
// names, '=' and texts are ignored; a line may end with CR LF.
//
// Names are case-sensitive, as the console's are, at most 255 bytes, with no
// control character, '[', ']' or '='. Labels are at most 255 bytes with no
// control character, not a number (a number names a value), and unique
// within their field (letter case aside). A field is declared once per file,
// and a value once per field.
//
// The parser does no I/O and tells the first bad line and why.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace console {

struct FieldDecl {
  std::string name;
  int type = 0;                                     // an OVwFieldType
  std::vector<std::pair<int, std::string>> labels;  // enumerations: (value, label), as the file orders them
  int line = 0;                                     // of the "[name]" line
};

struct FieldFileError {
  int line = 0;  // 1 is the first line
  std::string reason;
};

// Parses a whole file. False with the first bad line in *error.
bool ParseFieldFile(std::string_view text, std::vector<FieldDecl>* fields, FieldFileError* error);

// The fields in file form; ParseFieldFile reads it back to the same fields.
std::string FormatFieldFile(const std::vector<FieldDecl>& fields);

// "integer", "boolean", "string", "enumeration"; "?" for another number.
const char* FieldTypeName(int type);

// Whether text is a valid field name or label (as the file allows them), for
// the tools that take names on their command line.
bool IsValidFieldName(std::string_view name);

// The console's own fields, in file form: registered when the database is
// made.
extern const char kConsoleFields[];

}  // namespace console
