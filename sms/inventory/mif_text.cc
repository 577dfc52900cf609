/*
 * Turns DMI values into the escaped text of the inventory file. AppendEscaped is the one place
 * where characters are escaped and cut to a limit. DmiStringToCString trims and escapes a DMI
 * string into a caller's buffer, and EscapedText wraps it with a buffer of limit + 1. ValueLine
 * and RowCells format numbers, dates and strings through the shared Decimal, Hex64 and Cell
 * helpers.
 */
#include "sms/inventory/mif_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace inventory {
namespace {

constexpr char kShortStringNote[] = "DmiStringToCString : szDmiString->size < 1";

// The second character of the escape of c; 0 when c is copied as it is.
char EscapeOf(char c) {
  switch (c) {
    case '\a':
      return 'a';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\v':
      return 'v';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

// Escapes text into out, at most limit characters, never splitting a pair.
void AppendEscaped(const char* text, std::size_t length, std::size_t limit, std::string* out) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < length; ++i) {
    char e = EscapeOf(text[i]);
    std::size_t need = e != 0 ? 2 : 1;
    // With limit 5 and text abcd", the quote needs 2 places after 4, which makes 6 > 5, so the
    // result is abcd.
    if (written + need > limit) break;
    if (e != 0) {
      *out += '\\';
      *out += e;
    } else {
      *out += text[i];
    }
    written += need;
  }
}

std::string Decimal(std::uint32_t type, std::int32_t value) {
  char text[16];
  // Counters and gauges are unsigned 32-bit numbers.
  if (type == kDmiInteger) {
    // Counters and gauges go through uint32, so a stored -1 prints as 4294967295, while an integer
    // prints as -1.
    std::snprintf(text, sizeof text, "%" PRId32, value);
  } else {
    std::snprintf(text, sizeof text, "%" PRIu32, static_cast<std::uint32_t>(value));
  }
  return text;
}

std::string Hex64(std::int64_t value) {
  char text[24];
  // Printed as unsigned hex, so -1 becomes 0xffffffffffffffff.
  std::snprintf(text, sizeof text, "0x%" PRIx64, static_cast<std::uint64_t>(value));
  return text;
}

std::string DateCell(const DmiTimestamp& date) {
  // Reads at most 25 bytes, stopping at the first NUL.
  std::size_t length = strnlen(date.text, kDateLimit);
  std::string text(date.text, length);
  for (char& c : text) {
    // Each '*' becomes '0', so a date whose year is "****" counts as unsupported below.
    if (c == '*') c = '0';
  }
  if (text.compare(0, 4, "0000") == 0) return "unsupported\n";
  std::string cell = "\"";
  AppendEscaped(text.data(), text.size(), 2 * kDateLimit, &cell);
  cell += '"';
  return cell;
}

std::string Cell(const DmiDataUnion& data, const ErrorSink& errors) {
  switch (data.type) {
    case kDmiCounter:
    case kDmiGauge:
    case kDmiInteger:
      return Decimal(data.type, data.value.integer);
    case kDmiCounter64:
    case kDmiInteger64:
      return Hex64(data.value.integer64);
    case kDmiOctetStringType:
      return "\"Cannot display (Octet String)\"";
    case kDmiDisplayString: {
      std::string cell = "\"";
      // A string of size 1 or less gives an empty quoted cell without going through EscapedText,
      // so no note reaches the error file.
      if (data.value.str != nullptr && data.value.str->size > 1) {
        cell += EscapedText(data.value.str, kCellTextLimit, errors);
      }
      cell += '"';
      return cell;
    }
    case kDmiDate:
      return DateCell(data.value.date);
    default:
      // An unknown type leaves the cell empty, but its comma still appears.
      return {};
  }
}

}  // namespace

std::size_t DmiStringToCString(const DmiString* dmi_string, char* buffer, std::size_t size, const ErrorSink& errors) {
  if (size == 0 || buffer == nullptr) return 0;
  buffer[0] = '\0';
  if (dmi_string == nullptr || dmi_string->size <= 1 || dmi_string->body == nullptr) {
    if (errors) errors(kShortStringNote);
    return 0;
  }
  // size - 1 leaves out the terminator counted in size, and strnlen also stops at an earlier NUL.
  std::size_t length = strnlen(dmi_string->body, dmi_string->size - 1);
  while (length > 1 && dmi_string->body[length - 1] == ' ') --length;
  std::string escaped;
  // size - 1 keeps room for the NUL written after the text.
  AppendEscaped(dmi_string->body, length, size - 1, &escaped);
  std::memcpy(buffer, escaped.data(), escaped.size());
  buffer[escaped.size()] = '\0';
  return escaped.size();
}

std::string EscapedText(const DmiString* dmi_string, std::size_t limit, const ErrorSink& errors) {
  // One byte more than limit holds limit characters plus the NUL.
  std::vector<char> buffer(limit + 1);
  std::size_t n = DmiStringToCString(dmi_string, buffer.data(), buffer.size(), errors);
  return std::string(buffer.data(), n);
}

std::string ValueLine(const DmiDataUnion* value, std::uint32_t string_size, const ErrorSink& errors) {
  constexpr char kIndent[] = "            Value = ";
  if (value == nullptr) return std::string(kIndent) + "unsupported\n";
  switch (value->type) {
    case kDmiCounter:
    case kDmiGauge:
    case kDmiInteger:
      return kIndent + Decimal(value->type, value->value.integer) + "\n";
    case kDmiCounter64:
    case kDmiInteger64:
      return kIndent + Hex64(value->value.integer64) + "\n";
    case kDmiOctetStringType:
    case kDmiDate:
      return std::string(kIndent) + "unsupported\n";
    case kDmiDisplayString: {
      std::size_t limit = kValueTextLimit;
      const DmiString* str = value->value.str;
      // The limit shrinks to string_size only when the value is longer than it and string_size is
      // under 254. With string_size 20 and a value of size 30, at most 20 characters are written.
      if (str != nullptr && str->size > string_size && string_size < limit) limit = string_size;
      return kIndent + ("\"" + EscapedText(str, limit, errors) + "\"\n");
    }
    default:
      return {};
  }
}

std::string RowCells(const DmiAttributeValues* values, const std::vector<DmiId>& columns, const ErrorSink& errors) {
  // Cells start empty, so a column with no value still takes its place. For columns {1, 2, 3} with
  // values only for 1 and 3, the text is a,,c.
  std::vector<std::string> cells(columns.size());
  if (values != nullptr && values->list != nullptr) {
    for (DmiUnsigned i = 0; i < values->size; ++i) {
      const DmiAttributeData& data = values->list[i];
      for (std::size_t column = 0; column < columns.size(); ++column) {
        // Only the first column with a matching ID gets the value.
        if (columns[column] == data.id) {
          cells[column] = Cell(data.data, errors);
          break;
        }
      }
    }
  }
  std::string text;
  for (std::size_t column = 0; column < cells.size(); ++column) {
    if (column > 0) text += ',';
    text += cells[column];
  }
  return text;
}

}  // namespace inventory
