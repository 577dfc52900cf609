// What the stationctl tests share: running stationctl, and a PET event a
// card sends.
#pragma once

#include <string>
#include <vector>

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

}  // namespace stationctl_test
