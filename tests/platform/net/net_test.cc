/*
 * Checks the station's name look-ups against files written into a fresh station root. Host names
 * resolve from the station's hosts file before the system's, and service names map to ports with a
 * default from the caller; both see each edit at the next look-up. Settled judges from a file's
 * existence and modification time whether a later edit would surely show as a new time.
 * StationHostName prefers a non-empty registry computer name and otherwise gives the machine's own
 * name.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::StationTest;
using sentravo::testing::WriteFile;

// Turns each address into its dotted text through net::AddressText, so results compare as plain
// strings and print readably when an expectation fails.
std::vector<std::string> Texts(const std::vector<in_addr>& addresses) {
  std::vector<std::string> out;
  for (auto a : addresses) out.push_back(net::AddressText(a));
  return out;
}

class NetTest : public StationTest {};

TEST_F(NetTest, StationHostsFileComesFirstAndIgnoresCase) {
  ASSERT_TRUE(WriteFile(net::HostsFile(),
                        "# station names\n"
                        "127.0.0.7   Station  station.example  # the station itself\n"
                        "127.0.0.8   node-8\n"
                        "::1         station\n"
                        "127.0.0.9   STATION\n"
                        "127.0.0.10  localhost\n"));
  // Matching ignores case, so both "Station" and "STATION" rows answer, in file order. The "::1"
  // row adds nothing because the results hold only IPv4 addresses.
  EXPECT_EQ(Texts(net::ResolveHost("station")), (std::vector<std::string>{"127.0.0.7", "127.0.0.9"}));
  // An alias later on a line matches like the first name, again without regard to case.
  EXPECT_EQ(Texts(net::ResolveHost("STATION.example")), (std::vector<std::string>{"127.0.0.7"}));
  EXPECT_EQ(Texts(net::ResolveHost("Node-8")), (std::vector<std::string>{"127.0.0.8"}));
  // The station's file wins over the system's for a name both know.
  EXPECT_EQ(Texts(net::ResolveHost("localhost")), (std::vector<std::string>{"127.0.0.10"}));
}

TEST_F(NetTest, LiteralsSystemNamesAndUnknownNames) {
  // A dotted literal comes back as itself.
  EXPECT_EQ(Texts(net::ResolveHost("10.1.2.3")), (std::vector<std::string>{"10.1.2.3"}));
  EXPECT_EQ(Texts(net::ResolveHost("127.1")), (std::vector<std::string>{"127.0.0.1"}));  // inet_addr's short form
  // With no station hosts file in the fresh root, localhost comes from the system's resolution.
  EXPECT_EQ(Texts(net::ResolveHost("localhost")), (std::vector<std::string>{"127.0.0.1"}));
  // An unknown name gives an empty list, not an error, and so does an empty one.
  EXPECT_TRUE(net::ResolveHost("no-such-node.invalid").empty());
  EXPECT_TRUE(net::ResolveHost("").empty());
}

// Each write replaces the whole file. The next look-up sees it, so no answer outlives an edit.
// Removing the file makes the name unknown.
TEST_F(NetTest, AnEditOfTheHostsFileIsSeenAtOnce) {
  ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.20 moving\n"));
  EXPECT_EQ(Texts(net::ResolveHost("moving")), (std::vector<std::string>{"127.0.0.20"}));
  ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.21 moving\n"));
  EXPECT_EQ(Texts(net::ResolveHost("moving")), (std::vector<std::string>{"127.0.0.21"}));
  ASSERT_EQ(::unlink(net::HostsFile().c_str()), 0);
  EXPECT_TRUE(net::ResolveHost("moving").empty());
}

// A file written a moment ago is read afresh on every look-up, so threads that
// look names up at once keep replacing the cached lines under one another.
TEST_F(NetTest, ThreadsLookingUpNamesWhileTheFilesAreFreshGetWholeAnswers) {
  // Sixty entries each, with node-60 and svc-60 last, so each answer needs the whole file read. A
  // look-up that saw a half-replaced cache would miss them.
  std::string hosts, services;
  for (int i = 1; i <= 60; ++i) {
    hosts += "127.0.1." + std::to_string(i) + " node-" + std::to_string(i) + "\n";
    services += "svc-" + std::to_string(i) + " " + std::to_string(20000 + i) + "/udp\n";
  }
  ASSERT_TRUE(WriteFile(net::HostsFile(), hosts));
  ASSERT_TRUE(WriteFile(net::ServicesFile(), services));

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Four threads of 200 rounds with two checks each make 1600 answers, and any wrong one is
  // counted.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 200; ++i) {
        if (Texts(net::ResolveHost("node-60")) != std::vector<std::string>{"127.0.1.60"}) ++wrong;
        // The default of 0 makes a miss show as 0 rather than as a plausible port.
        if (net::ServicePort("svc-60", "udp", 0) != 20060) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A version is settled once no edit can keep its time: a few milliseconds
// after it for a file system with times finer than a second, two seconds
// for one that keeps whole seconds.
TEST(SettledTest, AfterTheFileSystemsTickHasSurelyPassed) {
  // The time now is 1000.5 s. A fine time 50 ms old is not settled, while one 900 ms old is. The
  // margin here is 200 ms: 1000.300000001 is just under it and 1000.3 is exactly on it. A time
  // with zero nanoseconds is taken as whole seconds, so 999 s, 1.5 s back, is not settled, but 998
  // s is. A missing file is settled, and a future time is not.
  const timespec now{1000, 500'000'000};
  struct Case {
    const char* what;
    bool exists;
    timespec modified;
    bool settled;
  };
  for (const Case& c : {
           Case{"missing", false, {}, true},
           Case{"fine time, just now", true, {1000, 450'000'000}, false},
           Case{"fine time, in the second before", true, {999, 600'000'000}, true},
           Case{"fine time, the margin not yet passed across a second", true, {1000, 300'000'001}, false},
           Case{"fine time, the margin passed", true, {1000, 300'000'000}, true},
           Case{"whole seconds, one second old", true, {999, 0}, false},
           Case{"whole seconds, two seconds old", true, {998, 0}, true},
           Case{"fine time in the future", true, {1001, 1}, false},
       }) {
    // Only exists and modified are set; Settled is judged on these and the given now.
    net::FileVersion version;
    version.exists = c.exists;
    version.modified = c.modified;
    EXPECT_EQ(net::Settled(version, now), c.settled) << c.what;
  }
}

// Name and protocol are both matched without regard to case, and an alias answers like the name. A
// port for another protocol, or a port that is not a number, gives the caller's default of 4242.
TEST_F(NetTest, ServicePorts) {
  ASSERT_TRUE(WriteFile(net::ServicesFile(),
                        "# station ports\n"
                        "snmp-trap   16200/udp   snmptrap   # moved off 162\n"
                        "zorv-dmi    17000/tcp\n"
                        "broken      notaport/udp\n"));
  struct Case {
    const char* name;
    const char* protocol;
    int want;
  } cases[] = {
      {"snmp-trap", "udp", 16200}, {"SNMP-TRAP", "UDP", 16200},      {"snmptrap", "udp", 16200},  // alias
      {"zorv-dmi", "tcp", 17000},  {"zorv-dmi", "udp", 4242},  // wrong protocol: default
      {"broken", "udp", 4242},     {"unknown-service", "udp", 4242},
  };
  for (const auto& c : cases)
    EXPECT_EQ(net::ServicePort(c.name, c.protocol, 4242), c.want) << c.name << "/" << c.protocol;

  // Without the station's own entry the system's services file answers.
  ASSERT_TRUE(WriteFile(net::ServicesFile(), ""));
  // With the station's file emptied, snmp-trap falls through to the system's services file and its
  // usual port.
  EXPECT_EQ(net::ServicePort("snmp-trap", "udp", 4242), 162);
}

TEST_F(NetTest, StationNameFromTheRegistryElseTheMachine) {
  char host[1024] = {};
  // The buffer is zero-filled and one byte is held back, so the name always ends in a NUL.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(net::StationHostName(), host);

  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, net::kComputerNameKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const char name[] = "MGMT-STATION";
  // sizeof name counts the trailing NUL, so the stored string is terminated.
  ASSERT_EQ(RegSetValueExA(key, net::kComputerNameValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name),
            ERROR_SUCCESS);
  EXPECT_EQ(net::StationHostName(), "MGMT-STATION");

  // An empty name counts as unset.
  ASSERT_EQ(RegSetValueExA(key, net::kComputerNameValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1),
            ERROR_SUCCESS);
  EXPECT_EQ(net::StationHostName(), host);
  RegCloseKey(key);
}

}  // namespace
