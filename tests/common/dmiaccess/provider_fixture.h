// Test support for the DMI tests: a program running in the background (the
// DMI service provider, the card emulator), and a station whose services
// file names free loopback ports for DMI and the trap port.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"

namespace sentravo::testing {

// The card's MIF files as the source tree carries them.
std::string CardMifPath();       // the settings component
std::string InventoryMifPath();  // the inventory component

// A station root whose services file gives the DMI service ("zorv-dmi") and
// the trap port ("snmp-trap") free loopback ports.
class DmiStationTest : public StationTest {
 protected:
  void SetUp() override;

  // Starts the DMI service provider program on address, serving the given
  // MIF files (copied into the station root first), its kept values in the
  // station root. Fails the test when it does not come up.
  void StartProvider(const std::vector<std::string>& mif_files, const std::string& address = "127.0.0.1");

  std::string StationPath(const std::string& name) const;

  int dmi_port_ = 0;
  int trap_port_ = 0;
  BackgroundProgram provider_;
};

}  // namespace sentravo::testing
