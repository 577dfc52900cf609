// The names SENTRAVO-MIB gives what the station sends, in the order the code
// numbers them: the variables of the formatted trap, the formatted traps and
// MapSync's re-issues.
#pragma once

#include <string>
#include <vector>

namespace sentravo::testing {

// Variable N of the formatted trap (product enterprise .N.0) is [N - 1].
inline const std::vector<std::string> kFormattedVariableNames = {
    "sentravoAddressOrSummary",
    "sentravoCategory",
    "sentravoSource",
    "sentravoEvent",
    "sentravoExtra",
    "sentravoPetGuid",
    "sentravoPetSequenceNumber",
    "sentravoPetLocalTimeStamp",
    "sentravoPetUtcOffset",
    "sentravoPetTrapSourceType",
    "sentravoPetEventSourceType",
    "sentravoPetEventSeverity",
    "sentravoPetSensorDevice",
    "sentravoPetSensorNumber",
    "sentravoPetEntity",
    "sentravoPetEntityInstance",
    "sentravoPetEventData",
    "sentravoPetLanguageCode",
    "sentravoPetManufacturerId",
    "sentravoPetSystemId",
    "sentravoPetOemCustomFields",
};

// The kinds of event of the formatted specific numbers 13 to 24, in order:
// formatted trap S is "sentravo" + kind, MapSync's re-issue of it
// "sentravoNode" + kind.
inline const std::vector<std::string> kFormattedTrapKinds = {
    "Threshold",          "Usage",       "State",      "Failure",    "Limit",          "Performance", "Severity",
    "DeviceAvailability", "DeviceState", "Transition", "Redundancy", "SensorSpecific",
};

// The module's name and its product enterprise's.
inline constexpr char kMibModule[] = "SENTRAVO-MIB";
inline constexpr char kProductName[] = "sentravo";

}  // namespace sentravo::testing
