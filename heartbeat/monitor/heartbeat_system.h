// What the heartbeat monitor asks of the world: the card's heartbeat interval
// and whether a machine answers a ping, one call each, so that tests drive the
// machines. The time is the platform's wall clock (os::WallSeconds), which
// tests drive with os::FakeClock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/windef.h"

namespace pulsewatch {

class HeartbeatSystem {
 public:
  virtual ~HeartbeatSystem() = default;
  // The heartbeat interval the card of the machine at the dotted address
  // reports, in seconds, or -1 after one log line saying which step failed.
  virtual std::int32_t ReadHeartbeatInterval(const std::string& name) = 0;
  // Whether the machine answers an ICMP echo within a second.
  virtual bool Ping(const std::string& name) = 0;
};

// The card read over DMI and the real ping.
HeartbeatSystem& DefaultHeartbeatSystem();

// Reads the interval over DMI: ping the machine, connect to its DMI service
// provider, find the card's component, read the heartbeat interval attribute
// of its alerts group. Each step that fails logs "PulseWatch : <call> failed"
// and gives -1; the connection is closed on every way out. A value of no integer type reads as 0. Each call
// uses its own connection, so readings on different threads do not meet.
std::int32_t ReadHeartbeatIntervalOverDmi(const char* name);

}  // namespace pulsewatch
