// MapSync's pieces: the severity table, what a formatted trap is re-issued
// under, the bindings read by their length, and the callback and status
// update against a real object database in a fresh station root.
#include "openview/mapsync/mapsync.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "common/pet/pet_constants.h"
#include "platform/base/os.h"
#include "platform/console/spm/ovspm.h"
#include "platform/station/station.h"
#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"

namespace {

using namespace std::chrono_literals;

using sentravo::testing::BinDir;
using sentravo::testing::ReadFile;

// A fixed ten-arc variable OID given to every binding these tests build; the 10 passed to
// OVsnmpAddVarBind is its element count and must change with it.
constexpr unsigned int kVariableOid[] = {1, 3, 6, 1, 4, 1, 3183, 1, 1, 1};

// A formatted trap of specific number `specific` with the given bindings
// (OCTET STRING values) and agent address.
OVsnmpPdu* FormattedTrap(int specific, const std::vector<std::string>& values, const char* agent = "127.0.0.11") {
  OVsnmpPdu* pdu = OVsnmpCreatePdu(OVSNMP_TRAP);
  // The product's enterprise OID is copied arc by arc into a heap buffer of exactly
  // kProductEnterpriseOidLength elements, and enterprise_length is set to match.
  pdu->enterprise =
      static_cast<unsigned int*>(std::malloc(sentravo::kProductEnterpriseOidLength * sizeof(unsigned int)));
  for (std::size_t i = 0; i < sentravo::kProductEnterpriseOidLength; ++i) {
    pdu->enterprise[i] = sentravo::kProductEnterpriseOid[i];
  }
  pdu->enterprise_length = sentravo::kProductEnterpriseOidLength;
  // Generic type 6 is the SNMPv1 enterprise-specific trap, so specific_type carries the trap
  // number.
  pdu->generic_type = 6;
  pdu->specific_type = specific;
  // inet_addr gives network byte order; ReissueTest compares against inet_addr too, so both sides
  // agree.
  pdu->agent_addr = inet_addr(agent);
  for (const std::string& value : values) {
    // Each value is added as an OCTET STRING of its exact size with no terminator, so the code
    // under test has to read bindings by length.
    OVsnmpAddVarBind(pdu, kVariableOid, 10, OVSNMP_OCTETSTRING, value.data(), static_cast<unsigned int>(value.size()));
  }
  return pdu;
}

// Twelve bindings whose last carries the severity byte.
std::vector<std::string> WithSeverity(std::string severity, int count = 12) {
  std::vector<std::string> values(static_cast<std::size_t>(count), "x");
  values[0] = "127.0.0.12";
  // With fewer than 12 bindings there is no twelfth, so no severity is set and the status falls
  // back to 1, as the "fewer than 12 bindings" case expects.
  if (count >= 12) values[11] = severity;
  return values;
}

TEST(DeviceStatusTest, TheSeverityByteOfTheTwelfthBindingGivesTheStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    int status;
  };
  // Traced from the table: 0x10 gives 7, 0x04 gives 2, 0x01 and 0x02 both give 3, 0x08 gives 6,
  // 0x20 gives 4; an unlisted byte such as 0x03, a missing or an empty twelfth binding gives 1,
  // and only the first byte of "\x04\x10" is read, giving 2.
  const std::vector<Case> cases = {
      {"critical", WithSeverity("\x10"), 7},
      {"ok", WithSeverity("\x04"), 2},
      {"not in the table", WithSeverity("\x03"), 1},
      {"monitor", WithSeverity("\x01"), 3},
      {"information", WithSeverity("\x02"), 3},
      {"non-critical", WithSeverity("\x08"), 6},
      {"non-recoverable", WithSeverity("\x20"), 4},
      {"only the first byte counts", WithSeverity(std::string("\x04\x10", 2)), 2},
      {"fewer than 12 bindings", WithSeverity("\x10", 11), 1},
      {"an empty 12th binding", WithSeverity(""), 1},
  };
  for (const Case& c : cases) {
    OVsnmpPdu* pdu = FormattedTrap(24, c.values);
    EXPECT_EQ(mapsync::DeviceStatusOfTrap(pdu), c.status) << c.name;
    OVsnmpFreePdu(pdu);
  }
}

TEST(ReissueTest, TheAgentAddressIsTheFirstBindingsDottedAddressOrElseTheTrapsOwn) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    const char* agent;
  };
  // The first binding becomes the agent address only when its whole length is a dotted address;
  // event text, no bindings, or an address with more after it fall back to the trap's own
  // agent_addr.
  const std::vector<Case> cases = {
      {"dotted address first (TrapRelay's traps)", {"10.1.2.3", "y"}, "10.1.2.3"},
      {"event text (the receiver's traps)", {"Temperature ( Lower Critical )"}, "127.0.0.11"},
      {"no bindings", {}, "127.0.0.11"},
      // Read by its length: the address is not followed by anything else.
      {"address with more after it", {"10.1.2.3 more"}, "127.0.0.11"},
  };
  for (const Case& c : cases) {
    OVsnmpPdu* pdu = FormattedTrap(13, c.values);
    EXPECT_EQ(mapsync::ReissueAgentAddress(pdu), inet_addr(c.agent)) << c.name;
    OVsnmpFreePdu(pdu);
  }
}

TEST(BindingTextTest, AValueIsReadByItsLength) {
  // The buffer has no terminating NUL, so the result is right only if BindingText stops at
  // val_len; val_len 0 must give an empty string.
  char bytes[] = {'a', 'b', 'c', 'd'};  // no terminating NUL
  OVsnmpVarBind binding{};
  binding.val.string = reinterpret_cast<unsigned char*>(bytes);
  binding.val_len = 3;
  EXPECT_EQ(mapsync::BindingText(&binding), "abc");
  binding.val_len = 0;
  EXPECT_EQ(mapsync::BindingText(&binding), "");
}

TEST(RemovedNodeTest, TheNameAfterRemovedSkipsOneCharacterWhenThereIsOne) {
  // The name is what follows "REMOVED" after skipping one character; with nothing after
  // "REMOVED:", or no character at all, the result is empty.
  EXPECT_EQ(mapsync::RemovedNodeName("REMOVED:host1"), "host1");
  EXPECT_EQ(mapsync::RemovedNodeName("REMOVED:"), "");
  EXPECT_EQ(mapsync::RemovedNodeName("REMOVED"), "");
}

TEST(CommandLineTest, FieldsAfterAnyFirstCharacterCaseAsideAsksForFieldDeletion) {
  // The first character is ignored whatever it is and the rest must equal "fields" ignoring case:
  // "fields" alone leaves "ields", "-fieldsx" is too long, and "" has no first character.
  EXPECT_TRUE(mapsync::IsFieldDeletionArgument("-fields"));
  EXPECT_TRUE(mapsync::IsFieldDeletionArgument("/FIELDS"));
  EXPECT_TRUE(mapsync::IsFieldDeletionArgument("xFiElDs"));
  EXPECT_FALSE(mapsync::IsFieldDeletionArgument("fields"));
  EXPECT_FALSE(mapsync::IsFieldDeletionArgument("-fieldsx"));
  EXPECT_FALSE(mapsync::IsFieldDeletionArgument(""));
}

// The console's object database in a fresh station root, with the suite's
// fields, and MapSync's log open.
class MapSyncDatabaseTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    // The database must be created and its field definitions loaded before OVwDbInit connects to
    // it.
    ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "init"}).exit_code, 0);
    ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "fields", BinDir() + "/../share/console/sentravo.fields"})
                  .exit_code,
              0);
    ASSERT_EQ(OVwDbInit(), 0);
    ASSERT_EQ(OpenLog("MapSync.log"), 1);
    // Resetting the replies lets each test start before any ready reply, which the failure-reply
    // test relies on.
    mapsync::ResetReplies();
  }
  void TearDown() override {
    CloseLog();
    OVwDbDone();
  }
  // The log file is re-read on each call, so an assertion sees every line written up to that
  // point.
  std::string Log() { return ReadFile(station::TempDir() + "MapSync.log"); }
};

TEST_F(MapSyncDatabaseTest, ANotificationForAnObjectWithoutASelectionNameIsLoggedAndSkipped) {
  // The trap has no enterprise or agent address; its third binding, 4711, is the object named in
  // the expected log line.
  OVsnmpPdu* pdu = OVsnmpCreatePdu(OVSNMP_TRAP);
  pdu->specific_type = console::kNodeAddedSpecific;
  for (const char* value : {"ovobj", "ghost", "4711"}) {
    OVsnmpAddVarBind(pdu, kVariableOid, 10, OVSNMP_OCTETSTRING, value, static_cast<unsigned int>(strlen(value)));
  }
  mapsync::TrapCallback(OVSNMP_TRAP, nullptr, pdu, nullptr);
  EXPECT_NE(Log().find("MapSync : Object 4711 has no selection name. Not processing this trap."), std::string::npos)
      << Log();
}

TEST_F(MapSyncDatabaseTest, TheStatusOfAKnownNodeIsSetAndAnUnknownNodeIsLogged) {
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "add", "node7", "--host", "node7.example"}).exit_code, 0);
  const OVwObjectId object = OVwDbSelectionNameToObjectId("node7");
  ASSERT_NE(object, kOVwNullObjectId);
  mapsync::UpdateDeviceStatus("node7", 7);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(object, OVwDbFieldNameToFieldId(mapsync::kDeviceStatusField)), 7);
  // An unknown selection name is not created; the update is only logged.
  mapsync::UpdateDeviceStatus("nowhere", 2);
  EXPECT_NE(Log().find("Node nowhere no longer exists in the database"), std::string::npos) << Log();
}

TEST_F(MapSyncDatabaseTest, APassWhoseWriteFailedIsWrittenAgainLaterWithEachNodesLatestStatus) {
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "add", "node7", "--host", "node7.example"}).exit_code, 0);
  const OVwObjectId object = OVwDbSelectionNameToObjectId("node7");
  const OVwFieldId status = OVwDbFieldNameToFieldId(mapsync::kDeviceStatusField);
  os::FakeClock clock;
  // A pass of two traps of the node whose one write cannot reach the disk.
  mapsync::BeginPass();
  // Both updates of this pass are for one node; the write happens at EndPass.
  mapsync::UpdateDeviceStatus("node7", 6);
  mapsync::UpdateDeviceStatus("node7", 7);
  // Every pwrite on this thread from the first on fails with ENOSPC, so the pass's write cannot
  // land and the field keeps its prior value 1.
  os::FailNthCall(os::Call::pwrite, 1, ENOSPC, /*persistent=*/true, os::Scope::kThisThread);
  mapsync::EndPass();
  os::ClearFaults();
  EXPECT_EQ(OVwDbGetFieldEnumByValue(object, status), 1);
  // One node is left to retry, not two, since the node's two updates are held as its latest
  // status.
  EXPECT_EQ(mapsync::StatusesToRetry(), 1u);
  EXPECT_NE(Log().find("MapSync : Could not write the statuses of"), std::string::npos) << Log();

  // Not before its time; then the node's latest status lands.
  mapsync::BeginPass();
  // A pass run before kRetryStatusMs has passed on the fake clock leaves the retry pending.
  mapsync::EndPass();
  EXPECT_EQ(mapsync::StatusesToRetry(), 1u);
  // Advancing exactly kRetryStatusMs makes the next pass write 7, the node's latest status, not 6.
  clock.Advance(mapsync::kRetryStatusMs);
  mapsync::BeginPass();
  mapsync::EndPass();
  EXPECT_EQ(mapsync::StatusesToRetry(), 0u);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(object, status), 7);
  EXPECT_NE(Log().find("MapSync : Writing the statuses of 1 nodes again"), std::string::npos) << Log();
}

TEST_F(MapSyncDatabaseTest, AFailureReplyAfterTheReadyReplyIsLogged) {
  int fd = -1;
  // A process-manager connection must exist for replies; before ReplyReady the failure goes there
  // and nothing reaches the log.
  ASSERT_GE(OVsInit(&fd), 0);
  // Before the ready reply the failure goes to the process manager, not the log.
  mapsync::ReplyFailure("Couldn't assign Field ID");
  EXPECT_EQ(Log().find("Couldn't assign Field ID"), std::string::npos) << Log();
  mapsync::ReplyReady();
  mapsync::ReplyFailure("Couldn't assign Field ID");
  EXPECT_NE(
      Log().find("MapSync : Not replied to the process manager (the ready reply stands): Couldn't assign Field ID"),
      std::string::npos)
      << Log();
}

TEST_F(MapSyncDatabaseTest, ATrapWithoutTheSeverityBindingLeavesTheStatusAsItIs) {
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "add", "127.0.0.12"}).exit_code, 0);
  const OVwObjectId object = OVwDbSelectionNameToObjectId("127.0.0.12");
  const OVwFieldId status = OVwDbFieldNameToFieldId(mapsync::kDeviceStatusField);
  // Major, as a lost heartbeat leaves it.
  mapsync::UpdateDeviceStatus("127.0.0.12", 7);
  // With no product session the re-issue cannot go out; the trap below has one binding and so no
  // severity, and the status 7 set above must survive it.
  mapsync::SetProductSession(nullptr);
  // The receiver's one-binding form, under the machine's own agent address.
  mapsync::TrapCallback(OVSNMP_TRAP, nullptr, FormattedTrap(13, {"Temperature ( BIOS )"}, "127.0.0.12"), nullptr);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(object, status), 7);
  mapsync::SetProductSession(nullptr);
}

TEST_F(MapSyncDatabaseTest, AFailedReissueIsLoggedAndTheNextTrapsAreHandled) {
  ASSERT_EQ(sentravo::testing::Run({BinDir() + "/ovobj", "add", "127.0.0.12"}).exit_code, 0);
  const OVwObjectId object = OVwDbSelectionNameToObjectId("127.0.0.12");
  const OVwFieldId status = OVwDbFieldNameToFieldId(mapsync::kDeviceStatusField);
  // The status is written before the re-issue is tried, so the failed send leaves 7 in place,
  // marks the session failed and logs OVsnmpSend's result.
  mapsync::SetProductSession(nullptr);
  // No event stream: the re-issue fails after the status was set.
  mapsync::TrapCallback(OVSNMP_TRAP, nullptr, FormattedTrap(24, WithSeverity("\x10")), nullptr);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(object, status), 7);
  EXPECT_NE(Log().find("MapSync : OVsnmpSend returned -1, OVsnmpErrorNo returned "), std::string::npos) << Log();
  EXPECT_TRUE(mapsync::ProductSessionFailed());
  // The next trap is handled all the same.
  mapsync::TrapCallback(OVSNMP_TRAP, nullptr, FormattedTrap(24, WithSeverity("\x04")), nullptr);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(object, status), 2);
  mapsync::SetProductSession(nullptr);
}

TEST_F(MapSyncDatabaseTest, TheProductSessionIsOpenedAgainWithABackOffOrGivenUp) {
  // The filter is the product's enterprise text with the suffix ".0.13-24", passed unchanged to
  // every reopen below.
  const std::string filter = std::string(".") + sentravo::kProductEnterpriseText + ".0.13-24";
  mapsync::SetProductSession(nullptr);
  mapsync::TrapCallback(OVSNMP_TRAP, nullptr, FormattedTrap(24, WithSeverity("\x10")), nullptr);
  ASSERT_TRUE(mapsync::ProductSessionFailed());

  // No ovtrapd: each attempt fails, the next one waits twice as long, and
  // after the last MapSync gives up.
  mapsync::ReopenState reopen;
  std::uint64_t now = 1000;
  std::vector<std::uint64_t> attempts_at;
  mapsync::Reopen step = mapsync::Reopen::kWaiting;
  // Time moves in 50 ms steps, which divide every back-off delay, so attempts land exactly on
  // their due times; the 100000 bound ends the loop if giving up never comes.
  for (; now < 100000 && step == mapsync::Reopen::kWaiting; now += 50) {
    const int before = reopen.attempts;
    step = mapsync::ReopenProductSession("MapSync", filter, &reopen, now);
    // A time is recorded when the attempt count moved or the step turned to kGaveUp; the expected
    // gaps are 100, 200, 400, 800 and 1600 ms, the last logged after the fifth attempt at 2500,
    // and the sixth attempt, at 4100, gives up.
    if (reopen.attempts != before || step == mapsync::Reopen::kGaveUp) attempts_at.push_back(now);
  }
  EXPECT_EQ(step, mapsync::Reopen::kGaveUp);
  EXPECT_EQ(attempts_at, (std::vector<std::uint64_t>{1000, 1100, 1300, 1700, 2500, 4100})) << Log();
  EXPECT_NE(Log().find("MapSync : Failed to reopen the Zorv Trap session (attempt 1 of 6): "), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("; trying again in 1600 ms"), std::string::npos) << Log();
  EXPECT_NE(Log().find("MapSync : Could not reopen the Zorv Trap session in 6 attempts: "), std::string::npos) << Log();
  EXPECT_EQ(mapsync::ProductSession(), nullptr);

  // With ovtrapd serving, the next round opens it at its first attempt.
  sentravo::testing::BackgroundProgram ovtrapd;
  ASSERT_TRUE(ovtrapd.Start({BinDir() + "/ovtrapd"}));
  ASSERT_TRUE(ovtrapd.WaitForOutput("ovtrapd: serving", 20s)) << ovtrapd.output();
  // A fresh ReopenState starts the count and back-off anew, so the first attempt is made at once
  // at the same `now`.
  mapsync::ReopenState again;
  EXPECT_EQ(mapsync::ReopenProductSession("MapSync", filter, &again, now), mapsync::Reopen::kOpen) << Log();
  EXPECT_NE(mapsync::ProductSession(), nullptr);
  EXPECT_FALSE(mapsync::ProductSessionFailed());
  EXPECT_NE(Log().find("MapSync : Reopened the Zorv Trap session"), std::string::npos) << Log();
  // The opened session is closed and the global cleared before ovtrapd is stopped, whose exit code
  // must be 0.
  OVsnmpClose(mapsync::ProductSession());
  mapsync::SetProductSession(nullptr);
  EXPECT_EQ(ovtrapd.Stop(), 0) << ovtrapd.output();
}

}  // namespace
