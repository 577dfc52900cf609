// The texts of the inventory file: DMI strings as escaped text, value lines
// and the cells of table rows. No I/O here; notes for the error file go to
// the sink given.
//
// Every text has a working limit (characters, after escaping). A longer text
// is cut at its limit, and never inside an escape pair: when only one place
// is left for a two-character escape, the text ends before it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/dmi/dmiclient.h"

namespace inventory {

// Takes one line for the error file.
using ErrorSink = std::function<void(const std::string& line)>;

inline constexpr std::size_t kGroupTextLimit = 79;       // group names, class strings
inline constexpr std::size_t kAttributeNameLimit = 239;  // attribute names
inline constexpr std::size_t kValueTextLimit = 254;      // enumeration names, attribute string values
inline constexpr std::size_t kCellTextLimit = 511;       // string cells of table rows
inline constexpr std::size_t kDateLimit = 25;            // dates

// Copies the text of dmi_string into buffer (size bytes, NUL included) with
// trailing blanks dropped (the first character always stays) and bell, tab,
// line feed, vertical tab, form feed, carriage return, double quote and
// backslash written as their two-character escapes (\a \t \n \v \f \r \" \\).
// The text ends at its first NUL byte. A string of size 1 or less (or none)
// gives "" and the note "DmiStringToCString : szDmiString->size < 1". Returns
// the characters written, NUL not counted; nothing is written when size is 0.
std::size_t DmiStringToCString(const DmiString* dmi_string, char* buffer, std::size_t size, const ErrorSink& errors);

// The same into a string, cut at limit characters.
std::string EscapedText(const DmiString* dmi_string, std::size_t limit, const ErrorSink& errors);

// The value line of an attribute that can be read (not write-only, not
// unsupported): the value read, or null when it could not be read.
// string_size is the size shown on the attribute's String(n) line. Empty for
// a type that has no value line.
std::string ValueLine(const DmiDataUnion* value, std::uint32_t string_size, const ErrorSink& errors);

// The cells of one table row, between its braces: each value in the column of
// its attribute's place in columns (the group's attributes in listing order),
// the columns separated by commas. A value whose attribute is not listed has
// no column and is left out.
std::string RowCells(const DmiAttributeValues* values, const std::vector<DmiId>& columns, const ErrorSink& errors);

}  // namespace inventory
