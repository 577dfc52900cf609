/*
 * Sets up the station that the DMI tests run against. SetUp picks free loopback ports and writes
 * them into the station's services file. StartProvider then launches the dmisp program from the
 * build's bin directory over copies of the given MIF files, and waits for it to report that it is
 * serving. StartProvider is meant to run after SetUp, which writes the services file naming the
 * ports.
 */
#include "tests/common/dmiaccess/provider_fixture.h"

#include <filesystem>

#include "platform/net/net.h"

namespace sentravo::testing {

std::string CardMifPath() { return std::string(SENTRAVO_CARD_MIF_DIR) + "/zorv-nic.mif"; }
std::string InventoryMifPath() { return std::string(SENTRAVO_CARD_MIF_DIR) + "/zorv-general.mif"; }

void DmiStationTest::SetUp() {
  dmi_port_ = FreeLoopbackPort(false);
  // This port is also given a free UDP port and a services entry, so a test that starts the SNMP
  // service finds one there; the value is not kept anywhere else.
  int agent_port = 0;  // the SNMP service's, when a test runs one
  ASSERT_GT(dmi_port_, 0);
  ASSERT_TRUE(FreeLoopbackUdpPorts(&trap_port_, &agent_port));
  // Writes three entries of name, port and protocol, for example zorv-dmi 40123/tcp. A failed
  // write fails the test.
  ASSERT_TRUE(WriteFile(net::ServicesFile(), "zorv-dmi " + std::to_string(dmi_port_) + "/tcp\nsnmp-trap " +
                                                 std::to_string(trap_port_) + "/udp\nsnmp " +
                                                 std::to_string(agent_port) + "/udp\n"));
}

std::string DmiStationTest::StationPath(const std::string& name) const { return root_.path() + "/" + name; }

void DmiStationTest::StartProvider(const std::vector<std::string>& mif_files, const std::string& address) {
  std::filesystem::create_directories(StationPath("mif"));
  // The kept values go to a file per address, so providers started on different addresses do not
  // share state.
  std::vector<std::string> argv = {BinDir() + "/dmisp", "--address", address, "--state",
                                   StationPath("dmi-" + address + ".values")};
  int n = 0;
  for (const auto& source : mif_files) {
    // The running index prefix keeps apart two sources with the same file name and keeps their
    // order. For example, the first copy of zorv-nic.mif becomes mif/0-zorv-nic.mif.
    std::string copy =
        StationPath("mif/" + std::to_string(n++) + "-" + std::filesystem::path(source).filename().string());
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    argv.push_back(copy);
  }
  ASSERT_TRUE(provider_.Start(argv)) << "cannot start " << argv[0];
  // Waits up to 20 seconds for the word serving in the program's output. On a timeout, both output
  // streams are printed to show why.
  ASSERT_TRUE(provider_.WaitForOutput("serving", std::chrono::seconds(20)))
      << "the DMI service provider did not come up\nout: " << provider_.out() << "\nerr: " << provider_.err();
}

}  // namespace sentravo::testing
