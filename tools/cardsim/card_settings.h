// Reading the card's heartbeat settings from its DMI component, the way any
// management program reaches them: through the DMI access layer.
#pragma once

#include <string>

#include "tools/cardsim/heartbeat_schedule.h"

namespace cardsim {

// Reads the heartbeat alert flag, the heartbeat interval and the alert target
// from the card's component at address. False with *why (the step and the
// DMI status text) when any of them cannot be read, or a value is not of the
// kind the card keeps (an integer; an octet string of at least 4 bytes).
bool ReadHeartbeatSettings(const std::string& address, HeartbeatSettings* settings, std::string* why);

}  // namespace cardsim
