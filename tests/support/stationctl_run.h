// What the tests of a whole station share: running stationctl, a PET event a
// card sends, and reading the console's event sessions until a condition
// holds.
#pragma once

#include <sys/select.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/console/ovsnmp.h"
#include "tests/support/station_fixture.h"

namespace stationctl_test {

// A temperature below its lower critical threshold, as a card's PET event
// record carries it (trap source IPMI, event source NIC).
inline constexpr const char* kTemperatureSpecific = "0x010102";
inline constexpr const char* kTemperatureRecord =
    "00112233445566778899AABBCCDDEEFF 0001 00000000 0000 20 50 08 00 01 00 00 "
    "00 03 00 00 00 00 00 00 19";
inline constexpr const char* kTemperatureText = "Lower Critical - going low";

inline sentravo::testing::RunResult Stationctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {sentravo::testing::BinDir() + "/stationctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return sentravo::testing::Run(argv, "", 120000);
}

// Runs the console's event sessions of this process until done() holds;
// false at the deadline or when no session is open.
template <typename Done>
bool ReadSessionsUntil(Done done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    fd_set set;
    FD_ZERO(&set);
    timeval wait{};
    int width = OVsnmpGetRetryInfo(&set, &wait);
    if (width <= 0) return false;
    timeval slice{0, 100000};
    if (::select(width, &set, nullptr, nullptr, &slice) > 0) OVsnmpRead(&set);
    OVsnmpDoRetry();
  }
  return true;
}

}  // namespace stationctl_test
