// The heartbeat monitor's writer of the forwarding channel against the
// channel's real objects, with this test in TrapRelay's place.
#include "heartbeat/channel/channel_forwarder.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/channel/channel_names.h"
#include "heartbeat/monitor/pulse_watch.h"
#include "platform/kobj/kobj.h"
#include "tests/heartbeat/nodes_test_support.h"

namespace pulsewatch::testing {
namespace {

using sentravo::ChannelTrapInfo;
using sentravo::PetTrap;

// What TrapRelay holds while the SNMP service runs it, and the receiver's
// shared memory.
class ChannelForwarderTest : public NodesTest {
 protected:
  void SetUp() override {
    NodesTest::SetUp();
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ChannelTrapInfo),
                                  sentravo::kTrapInfoMapName);
    issue_ = CreateEventA(nullptr, FALSE, FALSE, sentravo::kIssueTrapEventName);
    copied_ = CreateEventA(nullptr, FALSE, FALSE, sentravo::kTrapCopiedEventName);
    ASSERT_TRUE(mapping_ && issue_ && copied_);
    view_ = static_cast<ChannelTrapInfo*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, sizeof(ChannelTrapInfo)));
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    for (HANDLE h : {mapping_, issue_, copied_}) {
      if (h != nullptr) CloseHandle(h);
    }
    NodesTest::TearDown();
  }

  // Takes `count` records as TrapRelay does: wait for the signal, copy,
  // acknowledge.
  std::future<std::vector<ChannelTrapInfo>> Reader(int count) {
    return std::async(std::launch::async, [this, count] {
      std::vector<ChannelTrapInfo> copies;
      for (int i = 0; i < count; ++i) {
        if (WaitForSingleObject(issue_, 10000) != WAIT_OBJECT_0) break;
        copies.push_back(*view_);
        SetEvent(copied_);
      }
      return copies;
    });
  }

  static void MakeEvent(PetTrap& trap, const std::string& node, AsnInteger32 specific, int machine_down) {
    trap.set_specific(specific);
    trap.set_agent_address(node);
    trap.set_machine_down(machine_down);
  }

  HANDLE mapping_ = nullptr;
  HANDLE issue_ = nullptr;
  HANDLE copied_ = nullptr;
  ChannelTrapInfo* view_ = nullptr;
};

TEST_F(ChannelForwarderTest, HeartbeatLostOfANodeWithoutVariablesFillsTheRecord) {
  ChannelForwarder forwarder(10000);
  auto reader = Reader(1);
  PetTrap trap(&forwarder);
  MakeEvent(trap, "10.0.0.5", kHeartbeatLostSpecific, 1);
  EXPECT_EQ(trap.ParseAndSend(), 1);
  std::vector<ChannelTrapInfo> copies = reader.get();
  ASSERT_EQ(copies.size(), 1u);
  const ChannelTrapInfo& r = copies[0];
  EXPECT_EQ(r.generic, 6);
  EXPECT_EQ(r.specific, 24);
  EXPECT_STREQ(r.agent_address, "10.0.0.5");
  EXPECT_STREQ(r.event, "Heartbeat Lost, Machine Down.");
  EXPECT_EQ(r.pass_through, 0);
  for (std::size_t i = 0; i < sizeof r.pet_record; ++i) {
    EXPECT_EQ(r.pet_record[i], i == sentravo::kPetSeverityPosition ? 16 : 0) << "position " << i;
  }
  EXPECT_TRUE(trap.agent_address().empty());  // released once sent
}

TEST_F(ChannelForwarderTest, ANonEmptyExtraTextAlsoTakesTheEventField) {
  PetTrap trap;
  MakeEvent(trap, "10.0.0.5", kHeartbeatSpecific, 0);
  DecodedPetEvent decoded{};
  decoded.formatted_specific = 20;
  std::strcpy(decoded.category, "category");
  std::strcpy(decoded.source, "source");
  std::strcpy(decoded.event, "event");
  std::strcpy(decoded.extra, "extra");
  ChannelTrapInfo record;
  std::memset(&record, 0xEE, sizeof record);
  FillChannelTrapInfo(trap, decoded, &record);
  EXPECT_STREQ(record.event, "extra");
  EXPECT_STREQ(record.extra, "extra");
  EXPECT_STREQ(record.source, "source");
  EXPECT_EQ(record.specific, 20);
  std::strcpy(decoded.extra, "");
  FillChannelTrapInfo(trap, decoded, &record);
  EXPECT_STREQ(record.event, "event");
}

// Ten events raised back to back, as when ten machines are found lost in one
// pass: each record waits for the copy of the one before, so all ten leave.
TEST_F(ChannelForwarderTest, RecordsRaisedBackToBackAreEachCopied) {
  ChannelForwarder forwarder(10000);
  auto reader = Reader(10);
  for (int i = 0; i < 10; ++i) {
    PetTrap trap(&forwarder);
    MakeEvent(trap, "10.0.2." + std::to_string(i), kHeartbeatLostSpecific, 0);
    ASSERT_EQ(trap.ParseAndSend(), 1);
  }
  std::vector<ChannelTrapInfo> copies = reader.get();
  ASSERT_EQ(copies.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(copies[i].agent_address, "10.0.2." + std::to_string(i));
}

// The SNMP service gone between the opening of the channel and the copy:
// the record is not counted as sent (the event stays due with the caller)
// and the signal is taken back, so a service that wakes late sends nothing.
TEST_F(ChannelForwarderTest, AnUnacknowledgedRecordIsWaitedForBoundedLoggedAndKeptDue) {
  ChannelForwarder forwarder(50);
  SetEvent(copied_);  // stale: it must not count for the next record
  PetTrap trap(&forwarder);
  MakeEvent(trap, "10.0.0.7", kHeartbeatLostSpecific, 0);
  EXPECT_EQ(trap.ParseAndSend(), 0);
  EXPECT_EQ(trap.agent_address(), "10.0.0.7");  // still the caller's
  EXPECT_EQ(WaitForSingleObject(issue_, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  std::vector<std::string> log = LogMessages();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "PulseWatch : TrapRelay did not copy the event for 10.0.0.7 within 50 ms; it stays due");
}

// A missing piece of the channel: one line naming it, nothing sent, and the
// trap stays the caller's, who keeps the event due.
TEST_F(ChannelForwarderTest, MissingChannelIsLoggedAndNothingIsSent) {
  auto expect_refused = [this](const char* line) {
    SCOPED_TRACE(line);
    ChannelForwarder forwarder(50);
    PetTrap trap(&forwarder);
    MakeEvent(trap, "10.0.0.8", kHeartbeatLostSpecific, 0);
    EXPECT_EQ(trap.ParseAndSend(), 0);
    EXPECT_EQ(trap.agent_address(), "10.0.0.8");
    std::vector<std::string> log = LogMessages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), line);
    if (issue_ != nullptr) {
      EXPECT_EQ(WaitForSingleObject(issue_, 0), WAIT_TIMEOUT);
    }
  };

  // The signal event without the acknowledgement: an SNMP service that is
  // dying has let go of one and not yet of the other, or is starting. A
  // record signalled then could be lost unseen, so nothing is written.
  CloseHandle(copied_);
  copied_ = nullptr;
  expect_refused(
      "PulseWatch : TrapRelay cannot acknowledge the event for 10.0.0.8 (the SNMP service is starting or stopping); "
      "it stays due");
  const auto* bytes = reinterpret_cast<const unsigned char*>(view_);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof *view_, [](unsigned char b) { return b == 0; }))
      << "the record was written";

  // Shared memory too small for a record.
  UnmapViewOfFile(view_);
  view_ = nullptr;
  CloseHandle(mapping_);
  mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, sentravo::kTrapInfoMapName);
  ASSERT_NE(mapping_, nullptr);
  expect_refused("IAlertIntake : Error <TrapInit> : MapViewOfFile failed");

  // No shared memory: the receiver is not listening.
  CloseHandle(mapping_);
  mapping_ = nullptr;
  expect_refused("IAlertIntake : Error <TrapInit> : Couldnt open file map TRAP_INFO_MAP");

  // No agent: the SNMP service does not have TrapRelay loaded.
  CloseHandle(issue_);
  issue_ = nullptr;
  expect_refused("IAlertIntake : Error  <TrapInit> : OpenEvent - The extension agent dll not loaded");
}

}  // namespace
}  // namespace pulsewatch::testing
