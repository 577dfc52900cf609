// Reading MIF files: the text form in which a machine's DMI components are
// described and installed.
//
// Grammar accepted (keywords without regard to case; blanks and line ends
// separate words; "//" starts a comment to the end of the line):
//
//   [Language = "text"]
//   Start Component
//     Name = "text"                      required
//     Description = "text"  Pragma = "text"
//     Start Enum  Name = "text"  [Type = Integer]  0x01 = "text" ...  End Enum
//     Start Group
//       Name = "text"  Class = "text"    required
//       ID = n                           required, except for a table template
//       Key = n, n ...                   attribute ids: a table
//       Description = "text"  Pragma = "text"
//       Start Attribute
//         Name = "text"  ID = n  Type = type        required
//         Access = Read-Only | Read-Write | Write-Only | Unsupported
//         Storage = Common | Specific
//         Description = "text"  Pragma = "text"
//         Value = value          required in a plain group unless the
//                                attribute is write-only or unsupported;
//                                in a table it is the cell's default.
//                                "Value = unsupported" makes the attribute
//                                unsupported (its cells hold the type's zero
//                                value); a write-only attribute may have
//                                Value = "" whatever its type (it holds
//                                the zero value)
//       End Attribute
//     End Group
//     Start Table
//       Name = "text"  Class = "text"  ID = n       Class names the template
//       { value, value, ... }                       one row; an empty or
//                                                   missing cell, or the
//                                                   word unsupported, takes
//                                                   the template's Value
//     End Table
//   End Component
//
//   type:  Counter | Counter64 | Gauge | Integer | Int | Integer64 | Int64 |
//          String(n) | DisplayString(n) | OctetString(n) | Date |
//          Start Enum 0x01 = "text" ... End Enum | "name of a component enum"
//   value: a number (decimal, 0x hex, with '-' for Integer and Integer64;
//          Counter64 and Integer64 in hex are their 64 bits, so 0xff..ff is
//          -1 for an Integer64), a
//          quoted text, or for an enumerated attribute the quoted name of
//          one of its items. Quoted texts take the escapes \\ \" \' \a \b \f
//          \n \r \t \v, \xHH and \ooo (octal), so an octet string can hold
//          any byte ("\x7F\x00\x00\x01"). A date is a text of 25 characters.
//
// A group with a Key and no ID is a template: only the tables made from it
// are served, each with its own ID and rows. A group with a Key and an ID is
// a table without rows. Ids are 1 or above; groups are unique by ID within
// their component, attributes within their group, rows by their key values.
//
// A file that does not follow this is refused with the line and the reason.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dmi/dmimodel.h"

namespace dmi {

// Why a MIF file was refused.
struct MifError {
  std::string file;
  int line = 0;  // 1-based; 0 when the file could not be read at all
  std::string reason;

  // "file:line: reason" (or "file: reason" for line 0).
  std::string Text() const;
};

inline constexpr std::size_t kMaxMifBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxMifTextBytes = 64 * 1024;  // one quoted text

// Parses MIF text; the components found are appended to *components with id
// 0 (the provider numbers them). On refusal *components is unchanged and
// *error tells why; file is used in the error only.
bool ParseMif(std::string_view text, const std::string& file, std::vector<Component>* components, MifError* error);

// Reads and parses a MIF file.
bool LoadMifFile(const std::string& path, std::vector<Component>* components, MifError* error);

}  // namespace dmi
