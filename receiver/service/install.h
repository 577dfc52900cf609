// Installing and removing the AlertIntake service, and registering this
// station as a destination of the SNMP service's traps.
#pragma once

#include <string>

#include "platform/base/windef.h"

namespace alertintake {

inline constexpr char kServiceName[] = "AlertIntake";
inline constexpr char kDisplayName[] = "AlertIntake";
inline constexpr char kProgramFile[] = "AlertIntake.exe";
// The trap service it needs, as a list of names ending with a second NUL.
inline constexpr char kDependencies[] = "SNMPTRAP\0";

// The error text of a system error code: the system's message without its
// line end, then " (0x<code>)". Empty when the system has no text for it or
// the text would not fit the 256-byte buffer the service keeps for it.
std::string ErrorText(DWORD code);

// The program's action for its first argument: its first character is a
// switch character of any kind and is skipped; the rest is compared without
// regard to case.
enum class Command { kRun, kInstall, kRemove, kNone };
Command ParseCommand(const char* first_argument);

// Creates the service (when it is not there yet) and registers the local
// trap destination. Failures are logged; nothing is returned.
void Install();

// Stops the service, waiting while it stops, and deletes it. The trap
// destination stays. Failures are logged.
void Remove();

// Adds this station's address to the SNMP service's trap destinations of
// the trap community, unless it is there already. Does nothing when the
// station's address cannot be had or the community's key does not exist.
void RegisterTrapDestination();

}  // namespace alertintake
