// The name of an address: the station's hosts file first, then the system.
#include <arpa/inet.h>
#include <netdb.h>

#include <string>

#include "platform/net/net.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::StationTest;
using sentravo::testing::WriteFile;

in_addr Address(const char* text) {
  in_addr address{};
  EXPECT_EQ(::inet_pton(AF_INET, text, &address), 1) << text;
  return address;
}

class HostNameTest : public StationTest {};

TEST_F(HostNameTest, TheFirstNameOfTheFirstLineOfTheStationsHostsFile) {
  ASSERT_TRUE(WriteFile(net::HostsFile(),
                        "# 127.0.0.21 commented-out\n"
                        "127.0.0.2 other\n"
                        "127.0.0.21   node-21 node-21.example alias  # the first machine\n"
                        "127.0.0.21 later-line\n"
                        "127.0.0.1 station-loopback\n"
                        "bogus-line\n"));
  EXPECT_EQ(net::HostNameOfAddress(Address("127.0.0.21")), "node-21");
  EXPECT_EQ(net::HostNameOfAddress(Address("127.0.0.2")), "other");
  // The station's name for an address wins over the system's.
  EXPECT_EQ(net::HostNameOfAddress(Address("127.0.0.1")), "station-loopback");
}

TEST_F(HostNameTest, AnAddressTheStationDoesNotNameGoesToTheSystem) {
  ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.21 node-21\n"));
  // What the system resolver calls the loopback address, if anything.
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr = Address("127.0.0.1");
  char name[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&loopback), sizeof loopback, name, sizeof name, nullptr, 0,
                    NI_NAMEREQD) != 0) {
    GTEST_SKIP() << "this machine has no name for 127.0.0.1";
  }
  EXPECT_EQ(net::HostNameOfAddress(Address("127.0.0.1")), name);
  EXPECT_NE(std::string(name), "127.0.0.1");
}

}  // namespace
