// What the pages accept for a check box or an interval, shared by the window
// (its edits' range checks) and the batch tool (the values of a settings
// file it writes to cards without showing them first).
#pragma once

#include <string>
#include <string_view>

#include "configtool/model/attribute_model.h"
#include "platform/base/windef.h"

namespace alerttuner {

// The limits of every interval's spin, and of the range check of the Alerts
// and Remote Wake-up intervals.
inline constexpr LONG kIntervalMax = 5000;
// The Keep Alive intervals are minutes that the card holds in seconds: the
// largest number of minutes whose seconds fit a 32-bit integer.
inline constexpr LONG kKeepAliveMinutesMax = 35791394;

struct ValueRange {
  LONG min;
  LONG max;
};

// The values a page takes for a flag or interval item: a check box 0 or 1,
// an Alerts or Remote Wake-up interval 0 to kIntervalMax, a Keep Alive
// interval 0 to kKeepAliveMinutesMax.
ValueRange ItemRange(const alertmodel::AttributeItem& item);

// An integer as the pages' edits read one: blanks, an optional sign, decimal
// digits, blanks. False for anything else (an empty text, hex, trailing
// characters, a NUL) or a number beyond 32 bits.
bool ParseInteger(std::string_view text, LONG* value);

// text with every byte below 0x20 and 0x7F shown as \xNN, and a backslash
// doubled: safe to print whatever a file held.
std::string Printable(std::string_view text);

}  // namespace alerttuner
