// Numbers of the configuration tool's own texts, and reading a text of the
// tool's string table. The status texts (256 to 276) and the texts of the
// settings model (275, 277 to 315, 318, 319) keep the numbers their owners
// give them (common/dmiaccess, configtool/model).
#pragma once

#include <string>

#include "platform/base/windef.h"

namespace tunertext {

inline constexpr UINT kResultEntryFormat = 317;  // "%s\t%s"
inline constexpr UINT kNotFound = 320;           // "Not found."
inline constexpr UINT kNoChanges = 321;          // "No changes made to any of the attributes."
inline constexpr UINT kUnableToOpenFile = 322;   // "Unable to open file."
inline constexpr UINT kErrorCaption = 323;       // "ERROR"
inline constexpr UINT kTakesTime = 324;          // "This may take some time. Please wait..."
inline constexpr UINT kStatusCaption = 325;      // "Configuration Status"
inline constexpr UINT kSheetCaption = 326;       // "Sentravo Settings"
inline constexpr UINT kAddressColumn = 327;      // "Address"
inline constexpr UINT kMachineUnreachable = 328;
inline constexpr UINT kComponentUnavailable = 329;
inline constexpr UINT kProviderNotFound = 330;
inline constexpr UINT kUsage = 331;

// The lowest and highest number of the tool's table.
inline constexpr UINT kFirstId = 256;
inline constexpr UINT kLastId = 331;

// The text with number id from the string table the program carries; empty
// when it carries none or has no text with that number.
std::string Text(UINT id);

}  // namespace tunertext
