// The community of the suite's formatted traps, kept in the registry.
#pragma once

#include <string>

namespace sentravo {

// The trap community when the registry names none. The receiver's trap
// destination is registered under the same community.
inline constexpr const char* kDefaultTrapCommunity = "public";

// The trap community: the text of keys::kTrapCommunityValue under
// keys::kProductKey when it is there, else "public". The text is returned
// whole, however long; the encoder refuses what a trap cannot carry.
std::string TrapCommunity();

}  // namespace sentravo
