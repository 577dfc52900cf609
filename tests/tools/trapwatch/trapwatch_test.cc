// trapwatch and the trap service as the programs people run: traps from
// net-snmp's snmptrap printed block by block, the watcher staying through a
// restart of the service, its limits, and the service's start and stop.
#include <gtest/gtest.h>
#include <signal.h>

#include "common/pet/pet_constants.h"
#include "platform/station/station.h"
#include "tests/support/background_program.h"
#include "tests/support/station_setup.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::BackgroundProgram;
using sentravo::testing::BinDir;
using sentravo::testing::Occurrences;
using sentravo::testing::ReadFile;
using sentravo::testing::SendWithSnmptrap;

// port_ holds the trap port chosen in SetUp; StartService waits for the service to listen on it
// and every SendWithSnmptrap call targets it, so service and sender always agree without a fixed
// number.
class TrapWatchTest : public sentravo::testing::StationTest {
 protected:
  // A result of zero or less means no free port was found, and the assertion ends the test before
  // any program starts.
  void SetUp() override {
    port_ = sentravo::testing::UseFreeTrapPort();
    ASSERT_GT(port_, 0);
  }

  // Starts snmptrapsvc on loopback and waits up to 20 s for its listening line. The trailing
  // newline in the awaited text makes the port match whole: with port_ 162, a line ending in 1620
  // would not count.
  void StartService(BackgroundProgram* service) {
    ASSERT_TRUE(service->Start({BinDir() + "/snmptrapsvc", "--address", "127.0.0.1"}));
    ASSERT_TRUE(service->WaitForOutput("listening on 127.0.0.1:" + std::to_string(port_) + "\n", 20s))
        << service->err();
  }

  int port_ = 0;
};

TEST_F(TrapWatchTest, PrintsEveryTrapAsAReadableBlock) {
  BackgroundProgram service, watch;
  StartService(&service);
  // --count 2 makes the watcher end after two traps and --seconds 60 bounds the wait if fewer
  // come; traps are sent only after its subscribed line, so none can arrive before it receives.
  ASSERT_TRUE(watch.Start({BinDir() + "/trapwatch", "--count", "2", "--seconds", "60"}));
  ASSERT_TRUE(watch.WaitForError("trapwatch : subscribed\n", 20s)) << watch.err();
  // Enterprise, agent address, generic and specific numbers and time stamp, then nine
  // OID/type/value triples, one for each type letter i s x o a c u t n; the NULL one takes an
  // empty value.
  auto sent = SendWithSnmptrap(port_, {"1.3.6.1.4.1.3183.1.1",
                                       "10.1.2.3",
                                       "6",
                                       "2453248",
                                       "12345",
                                       "1.3.6.1.4.1.3183.1.1.1",
                                       "i",
                                       "-5",
                                       "1.3.6.1.2.1.1.5.0",
                                       "s",
                                       "say \"hi\"",
                                       "1.3.6.1.9.1",
                                       "x",
                                       "DE AD 00 EF",
                                       "1.3.6.1.9.2",
                                       "o",
                                       "1.3.6.1.4.1",
                                       "1.3.6.1.9.3",
                                       "a",
                                       "192.168.1.2",
                                       "1.3.6.1.9.4",
                                       "c",
                                       "4294967295",
                                       "1.3.6.1.9.5",
                                       "u",
                                       "7",
                                       "1.3.6.1.9.6",
                                       "t",
                                       "8640123",
                                       "1.3.6.1.9.7",
                                       "n",
                                       ""});
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  // The first block is out (and flushed) before the second trap is sent.
  ASSERT_TRUE(watch.WaitForOutput("    1.3.6.1.9.7 NULL\n\n", 20s)) << watch.out();
  // A generic trap (3, linkUp) without variables and from another agent address, so its block can
  // be told apart from the first.
  sent = SendWithSnmptrap(port_, {"1.3.6.1.6.3.1.1.5", "127.0.0.9", "3", "0", "100"});
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  // Exit 0 here means the watcher reached its count of two on its own.
  ASSERT_EQ(watch.Wait(20s), 0) << watch.err();

  const std::string& out = watch.out();
  // Nothing may precede the first block: the output begins with its sender line.
  EXPECT_EQ(out.find("trap from 127.0.0.1:"), 0u) << out;
  // Time stamps are hundredths of a second: 12345 is 123.45 s, shown as 0:02:03.45, and 8640123 is
  // 86401.23 s, one day and 1.23 s. 4294967295 is the largest 32-bit value.
  const char* expected_first =
      "  enterprise     1.3.6.1.4.1.3183.1.1 (.iso.org.dod.internet.private.enterprises.3183.1.1)\n"
      "  agent address  10.1.2.3\n"
      "  generic        6 (enterpriseSpecific)\n"
      "  specific       2453248\n"
      "  time stamp     12345 (0:02:03.45)\n"
      "  variables      9\n"
      "    1.3.6.1.4.1.3183.1.1.1 INTEGER -5\n"
      "    1.3.6.1.2.1.1.5.0 OCTET STRING \"say \\\"hi\\\"\"\n"
      "    1.3.6.1.9.1 OCTET STRING hex DE AD 00 EF\n"
      "    1.3.6.1.9.2 OBJECT IDENTIFIER 1.3.6.1.4.1\n"
      "    1.3.6.1.9.3 IpAddress 192.168.1.2\n"
      "    1.3.6.1.9.4 Counter 4294967295\n"
      "    1.3.6.1.9.5 Gauge 7\n"
      "    1.3.6.1.9.6 TimeTicks 8640123 (1 days 0:00:01.23)\n"
      "    1.3.6.1.9.7 NULL\n\n";
  EXPECT_NE(out.find(expected_first), std::string::npos) << out;
  const char* expected_second =
      "  enterprise     1.3.6.1.6.3.1.1.5 (.iso.org.dod.internet.snmpV2.snmpModules.1.1.5)\n"
      "  agent address  127.0.0.9\n"
      "  generic        3 (linkUp)\n"
      "  specific       0\n"
      "  time stamp     100 (0:00:01.00)\n"
      "  variables      0\n\n";
  EXPECT_NE(out.find(expected_second), std::string::npos) << out;
  EXPECT_EQ(Occurrences(out, "trap from "), 2);
  EXPECT_EQ(out.find("public"), std::string::npos) << "the community is not shown";
  // The summary goes to stderr, so stdout holds only the blocks; two datagrams with none
  // undecodable means each trap sent became exactly one block.
  EXPECT_NE(watch.err().find("trapwatch : 2 traps printed; 2 datagrams received, 0 undecodable"), std::string::npos)
      << watch.err();
}

TEST_F(TrapWatchTest, KeepsWatchingWhenTheServiceRestarts) {
  // The watcher starts before any service exists and has to subscribe once one comes up.
  BackgroundProgram watch;
  ASSERT_TRUE(watch.Start({BinDir() + "/trapwatch", "--count", "2", "--seconds", "60"}));
  {
    // Scoped so this service object is gone before the second one is started on the same port.
    BackgroundProgram service;
    StartService(&service);
    ASSERT_TRUE(watch.WaitForError("trapwatch : subscribed\n", 20s)) << watch.err();
    ASSERT_EQ(SendWithSnmptrap(port_, {sentravo::kPetEnterpriseText, "10.0.0.1", "6", "1", "1"}).exit_code, 0);
    ASSERT_TRUE(watch.WaitForOutput("  specific       1\n", 20s)) << watch.out();
    service.Signal(SIGKILL);  // no clean-up: the next one must cope with what is left
    service.Wait(20s);
  }
  BackgroundProgram service;
  StartService(&service);
  // The 2 asks for a second subscribed line, the first already being there from the service that
  // was killed.
  ASSERT_TRUE(watch.WaitForError("trapwatch : subscribed\n", 20s, 2)) << watch.err();
  // Specific number 2 tells this trap from the first; it completes the count of two, so the
  // watcher exits 0.
  ASSERT_EQ(SendWithSnmptrap(port_, {sentravo::kPetEnterpriseText, "10.0.0.1", "6", "2", "1"}).exit_code, 0);
  EXPECT_EQ(watch.Wait(20s), 0) << watch.err();
  EXPECT_NE(watch.out().find("  specific       2\n"), std::string::npos) << watch.out();
}

TEST_F(TrapWatchTest, EndsAtItsTimeLimitAndRefusesBadArguments) {
  BackgroundProgram service;
  StartService(&service);
  BackgroundProgram quiet;
  // With no count the watcher just runs out its one second and exits 0, even though no trap came.
  ASSERT_TRUE(quiet.Start({BinDir() + "/trapwatch", "--seconds", "1"}));
  EXPECT_EQ(quiet.Wait(20s), 0);
  BackgroundProgram short_of_count;
  // One trap asked for within one second and none sent: exit 1.
  ASSERT_TRUE(short_of_count.Start({BinDir() + "/trapwatch", "--count", "1", "--seconds", "1"}));
  EXPECT_EQ(short_of_count.Wait(20s), 1) << "fewer traps than asked for";
  // A negative count or seconds, or an unknown option, each gives exit 2 with the usage text.
  for (const char* bad : {"--count", "--seconds", "--bogus"}) {
    BackgroundProgram wrong;
    ASSERT_TRUE(wrong.Start({BinDir() + "/trapwatch", bad, "-1"}));
    EXPECT_EQ(wrong.Wait(20s), 2) << bad;
    EXPECT_NE(wrong.err().find("usage: trapwatch"), std::string::npos);
  }
}

TEST_F(TrapWatchTest, TheServiceStopsCleanlyOnSigtermAndSaysWhyItCannotStart) {
  BackgroundProgram service;
  StartService(&service);
  BackgroundProgram second;
  // A second trap service on the same station is refused with exit 1 while the first still runs.
  ASSERT_TRUE(second.Start({BinDir() + "/snmptrapsvc"}));
  EXPECT_EQ(second.Wait(20s), 1);
  EXPECT_NE(second.err().find("snmptrapsvc : another trap service runs on this station"), std::string::npos)
      << second.err();
  // SIGTERM ends the first service with 0, and its log in the station's temp directory reports the
  // datagrams received, here 0.
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(20s), 0) << service.err();
  std::string log = ReadFile(station::JoinPath(station::TempDir(), "snmptrapsvc.log"));
  EXPECT_NE(log.find("snmptrapsvc : stopped after 0 datagrams received"), std::string::npos) << log;
  BackgroundProgram bad;
  // An address that does not parse as IPv4 gives exit 1, with the text quoted in the message.
  ASSERT_TRUE(bad.Start({BinDir() + "/snmptrapsvc", "--address", "nowhere"}));
  EXPECT_EQ(bad.Wait(20s), 1);
  EXPECT_NE(bad.err().find("snmptrapsvc : \"nowhere\" is no IPv4 address"), std::string::npos) << bad.err();
}

}  // namespace
