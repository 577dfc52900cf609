// The heartbeat monitor's states, driven by a fake clock, fake cards and
// pings, and a forwarder that keeps what would leave.
#include "heartbeat/monitor/pulse_watch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/keys/registry_keys.h"
#include "common/pet/pet_constants.h"
#include "heartbeat/nodes/node_list.h"
#include "platform/kobj/kobj.h"
#include "platform/registry/registry.h"
#include "tests/heartbeat/monitor_fakes.h"
#include "tests/heartbeat/nodes_test_support.h"

namespace pulsewatch::testing {
namespace {

using sentravo::PetTrap;

constexpr char kLostUp[] = "Heartbeat Lost, Machine Up.";
constexpr char kLostDown[] = "Heartbeat Lost, Machine Down.";
constexpr char kReceived[] = "Heartbeat Received.";

// The variables a card's trap carries: its PET event record first.
class CardVariables {
 public:
  explicit CardVariables(std::uint8_t first_byte) {
    list_.len = 1;
    list_.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
    std::vector<UINT> name_ids(std::begin(sentravo::kPetRecordVariableOid), std::end(sentravo::kPetRecordVariableOid));
    AsnObjectIdentifier name{static_cast<UINT>(name_ids.size()), name_ids.data()};
    SnmpUtilOidCpy(&list_.list[0].name, &name);
    list_.list[0].value.asnType = ASN_OCTETSTRING;
    auto& s = list_.list[0].value.asnValue.string;
    s.length = 47;
    s.stream = static_cast<BYTE*>(SnmpUtilMemAlloc(s.length));
    std::memset(s.stream, 0, s.length);
    s.stream[0] = first_byte;
    s.dynamic = TRUE;
  }
  ~CardVariables() { SnmpUtilVarBindListFree(&list_); }
  const SnmpVarBindList* get() const { return &list_; }

 private:
  SnmpVarBindList list_{};
};

class PulseWatchTest : public NodesTest {
 protected:
  void SetUp() override {
    NodesTest::SetUp();
    watch_ = std::make_unique<PulseWatch>(NodeListPath(), &system_, &forwarder_);
  }
  void TearDown() override {
    watch_.reset();
    NodesTest::TearDown();
  }

  // The card of `address` sends a trap (heartbeat unless told otherwise).
  void Trap(const std::string& address, AsnInteger32 specific = kHeartbeatSpecific, std::uint8_t first_byte = 0x11) {
    TrapOnly(address, specific, first_byte);
    watch_->Flush();  // a new machine's node is made off the caller's thread
  }
  // The same, without waiting for a new machine's node.
  void TrapOnly(const std::string& address, AsnInteger32 specific = kHeartbeatSpecific,
                std::uint8_t first_byte = 0x11) {
    CardVariables variables(first_byte);
    std::vector<UINT> ids(std::begin(sentravo::kPetEnterpriseOid), std::end(sentravo::kPetEnterpriseOid));
    AsnObjectIdentifier enterprise{static_cast<UINT>(ids.size()), ids.data()};
    PetTrap trap(&enterprise, address.c_str(), 6, specific, 1234, variables.get());
    EXPECT_EQ(watch_->CheckForEntityPresence(trap), 1);
  }
  // A value of the monitor's registry settings.
  static void SetSetting(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, sentravo::keys::kPulseWatchKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void At(std::int32_t seconds_after_start) { system_.now = kStart + seconds_after_start; }

  // A copy of the node's fields (under the lock).
  struct Fields {
    std::int32_t interval, last_heartbeat, deadline;
    bool lost, interval_missing, variables_stored, suppressed;
    std::uint32_t samples;
  };
  Fields NodeFields(const std::string& name) {
    NodeTable::Access held(watch_->nodes().table());
    Node* node = held.Find(name);
    EXPECT_NE(node, nullptr) << name;
    if (node == nullptr) return {};
    return {node->interval,         node->last_heartbeat,   node->deadline,   node->lost,
            node->interval_missing, node->variables_stored, node->suppressed, node->samples};
  }
  std::vector<std::string> EventTexts() {
    std::vector<std::string> texts;
    for (const auto& e : forwarder_.events()) texts.push_back(e.address + " " + e.event);
    return texts;
  }

  static constexpr std::int32_t kStart = 1000000;
  FakeHeartbeatSystem system_;
  RecordingForwarder forwarder_;
  std::unique_ptr<PulseWatch> watch_;
};

TEST_F(PulseWatchTest, FirstTrapMakesANodeWithTheCardsIntervalAndRaisesNothing) {
  system_.SetInterval("10.0.0.5", 60);
  At(0);
  Trap("10.0.0.5");
  Fields f = NodeFields("10.0.0.5");
  EXPECT_EQ(f.interval, 60);
  EXPECT_EQ(f.last_heartbeat, kStart);
  EXPECT_EQ(f.deadline, kStart + 60);
  EXPECT_FALSE(f.interval_missing);
  EXPECT_TRUE(f.variables_stored);
  EXPECT_TRUE(forwarder_.events().empty());
  // What was learned is on disk at once.
  EXPECT_EQ(sentravo::testing::ReadFile(NodeListPath()).size(), kNodeRecordSize);

  // A presence trap from a machine without a node makes one as a heartbeat would.
  system_.SetInterval("10.0.0.6", 90);
  Trap("10.0.0.6", kPresenceSpecific);
  EXPECT_EQ(NodeFields("10.0.0.6").interval, 90);
  EXPECT_FALSE(NodeFields("10.0.0.6").suppressed);
}

// The receiver restarted (stopped, or killed after the loss was written)
// while machines were lost: one comes back and is reported back once, the
// other stays down and is not reported lost again. The node list keeps its
// format; the lost state is in the file beside it.
TEST_F(PulseWatchTest, TheLostStateOutlivesARestart) {
  At(0);
  for (const char* name : {"10.0.2.1", "10.0.2.2"}) {
    system_.SetInterval(name, 60);
    Trap(name);
  }
  EXPECT_EQ(watch_->nodes().counts(), (NodeCounts{2, 0}));
  At(240);
  watch_->CheckPresence();
  EXPECT_EQ(watch_->nodes().counts(), (NodeCounts{2, 2}));
  watch_->Flush();  // what a receiver killed now leaves
  // A text file of the station's: its lines end in CR LF.
  EXPECT_EQ(sentravo::testing::ReadFile(LostListPath(NodeListPath())), "10.0.2.1\r\n10.0.2.2\r\n");
  watch_->Clear();  // the receiver stops
  EXPECT_EQ(sentravo::testing::ReadFile(NodeListPath()).size(), 2 * kNodeRecordSize);

  watch_ = std::make_unique<PulseWatch>(NodeListPath(), &system_, &forwarder_);
  std::vector<NodeCounts> told;
  watch_->nodes().set_counts_observer([&](NodeCounts counts) { told.push_back(counts); });
  ASSERT_EQ(watch_->nodes().LoadList(), 0);
  At(600);
  watch_->CheckPresence();
  Trap("10.0.2.1");
  Trap("10.0.2.1");
  At(800);  // the one that came back is not overdue yet
  watch_->CheckPresence();
  EXPECT_EQ(EventTexts(),
            (std::vector<std::string>{std::string("10.0.2.1 ") + kLostDown, std::string("10.0.2.2 ") + kLostDown,
                                      std::string("10.0.2.1 ") + kReceived}));
  watch_->Flush();
  EXPECT_EQ(sentravo::testing::ReadFile(LostListPath(NodeListPath())), "10.0.2.2\r\n");
  // The counts as loaded, and at every change since: one came back, one
  // was deleted.
  EXPECT_EQ(watch_->nodes().DeleteNode("10.0.2.2"), 1);
  EXPECT_EQ(told, (std::vector<NodeCounts>{{2, 2}, {2, 1}, {1, 0}}));
  watch_->nodes().set_counts_observer(nullptr);
}

// A dark rack: the overdue machines are pinged at once, not one after
// another, and each is still reported once, in the table's order.
TEST_F(PulseWatchTest, OverdueMachinesArePingedAtOnceAndReportedOnceInOrder) {
  std::vector<std::string> names;
  At(0);
  for (int i = 1; i <= 12; ++i) {
    names.push_back("10.0.1." + std::to_string(i));
    system_.SetInterval(names.back(), 60);
    if (i % 3 == 0) system_.Answers(names.back());
    Trap(names.back());
  }
  // Every ping waits until all twelve are under way: made one after another
  // each would wait out its 2 s alone.
  system_.ping_gate = 12;
  At(240);
  watch_->CheckPresence();
  EXPECT_EQ(system_.most_pings_waiting, 12);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected.push_back(names[i] + " " + ((i + 1) % 3 == 0 ? kLostUp : kLostDown));
  }
  EXPECT_EQ(EventTexts(), expected);
  At(900);
  watch_->CheckPresence();
  EXPECT_EQ(EventTexts(), expected);
}

// Interval 60, Retries 3: lost at the first check 240 s or more after the
// last heartbeat, reported once, received at the next heartbeat.
TEST_F(PulseWatchTest, OverdueNodeIsReportedLostOnceThenReceived) {
  struct Case {
    bool answers_ping;
    const char* lost_text;
  };
  for (const Case& c : {Case{true, kLostUp}, Case{false, kLostDown}}) {
    SCOPED_TRACE(c.lost_text);
    watch_ = std::make_unique<PulseWatch>(NodeListPath() + (c.answers_ping ? ".up" : ".down"), &system_, &forwarder_);
    const std::string name = c.answers_ping ? "10.0.0.5" : "10.0.0.9";
    system_.SetInterval(name, 60);
    if (c.answers_ping) system_.Answers(name);
    const std::size_t before = forwarder_.events().size();
    At(0);
    Trap(name);
    At(239);
    watch_->CheckPresence();
    EXPECT_EQ(forwarder_.events().size(), before);
    At(240);
    watch_->CheckPresence();
    At(900);
    watch_->CheckPresence();  // lost nodes are reported once
    ASSERT_EQ(forwarder_.events().size(), before + 1);
    RaisedEvent lost = forwarder_.events().back();
    EXPECT_EQ(lost, (RaisedEvent{name, c.lost_text, 24, 1}));
    EXPECT_TRUE(NodeFields(name).lost);

    At(1000);
    Trap(name);
    At(1010);
    Trap(name);  // further heartbeats only move the deadline
    ASSERT_EQ(forwarder_.events().size(), before + 2);
    EXPECT_EQ(forwarder_.events().back(), (RaisedEvent{name, kReceived, 24, 1}));
    Fields f = NodeFields(name);
    EXPECT_FALSE(f.lost);
    EXPECT_EQ(f.last_heartbeat, kStart + 1010);
    EXPECT_EQ(f.deadline, kStart + 1070);
  }
}

TEST_F(PulseWatchTest, UnreachableCardGivesAMissingIntervalLearnedAtTheSecondHeartbeat) {
  // 179 s between the heartbeats give 120 (whole minutes); 60 s give 60.
  struct Case {
    const char* name;
    std::int32_t gap;
    std::int32_t learned;
  };
  for (const Case& c : {Case{"10.0.1.1", 179, 120}, Case{"10.0.1.2", 60, 60}}) {
    SCOPED_TRACE(c.name);
    At(0);
    Trap(c.name);
    Fields f = NodeFields(c.name);
    EXPECT_TRUE(f.interval_missing);
    EXPECT_EQ(f.interval, 0);
    EXPECT_EQ(f.deadline, 0);
    // The trap that made the node is no sample; the first heartbeat after it
    // is, and the second one learns from the gap between them.
    At(10);
    Trap(c.name);
    f = NodeFields(c.name);
    EXPECT_TRUE(f.interval_missing);
    EXPECT_EQ(f.samples, 1u);
    EXPECT_EQ(f.deadline, 0);
    At(10 + c.gap);
    Trap(c.name);
    f = NodeFields(c.name);
    EXPECT_FALSE(f.interval_missing);
    EXPECT_EQ(f.interval, c.learned);
    EXPECT_EQ(f.deadline, kStart + 10 + c.gap + c.learned);
    EXPECT_EQ(f.last_heartbeat, kStart + 10 + c.gap);
  }
  std::vector<std::string> log = LogMessages();
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string("Could not get the heartbeat interval for 10.0.1.1")), 1);

  // A card that can be read later gives its own interval at once.
  At(2000);
  Trap("10.0.1.3");
  system_.SetInterval("10.0.1.3", 90);
  At(2010);
  Trap("10.0.1.3");
  Fields f = NodeFields("10.0.1.3");
  EXPECT_EQ(f.interval, 90);
  EXPECT_EQ(f.deadline, kStart + 2100);
  EXPECT_FALSE(f.interval_missing);
}

// A card that beats every 30 s while its DMI cannot be read: the gap of two
// heartbeats rounds down to an interval of 0, which would make the node lost
// at every check and received at every heartbeat. It is learned on from the
// same heartbeat until the gap makes a minute, and logged once.
TEST_F(PulseWatchTest, HeartbeatsLessThanAMinuteApartNeverMakeTheNodeFlap) {
  const std::string name = "10.0.1.4";
  At(0);
  Trap(name);
  At(10);
  Trap(name);  // the first sample
  At(40);
  Trap(name);  // 30 s: no interval of 0
  Fields f = NodeFields(name);
  EXPECT_TRUE(f.interval_missing);
  EXPECT_EQ(f.interval, 0);
  EXPECT_EQ(f.last_heartbeat, kStart + 10);  // the gap still counts from here
  watch_->CheckPresence();
  EXPECT_TRUE(forwarder_.events().empty());
  At(70);
  Trap(name);  // 60 s since the sample: learned
  f = NodeFields(name);
  EXPECT_FALSE(f.interval_missing);
  EXPECT_EQ(f.interval, 60);

  // Half an hour of heartbeats every 30 s with a check after each: quiet.
  for (std::int32_t t = 100; t < 1900; t += 30) {
    At(t);
    Trap(name);
    watch_->CheckPresence();
  }
  EXPECT_TRUE(forwarder_.events().empty()) << EventTexts().front();
  // Silent for four intervals: reported once.
  At(1870 + 240);
  watch_->CheckPresence();
  EXPECT_EQ(EventTexts(), std::vector<std::string>{name + " " + kLostDown});

  // Every 10 s: one log line however many short gaps come.
  const std::string fast = "10.0.1.5";
  for (std::int32_t t = 3000; t <= 3040; t += 10) {
    At(t);
    Trap(fast);
  }
  EXPECT_EQ(NodeFields(fast).interval, 0);
  At(3070);
  Trap(fast);
  EXPECT_EQ(NodeFields(fast).interval, 60);
  std::vector<std::string> log = LogMessages();
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(),
                    [](const std::string& line) { return line.find("PulseWatch : Heartbeats of 10.0.1.5 ") == 0; }),
      1);

  // A card whose DMI says 0 gives no interval either: learned from heartbeats.
  system_.SetInterval(name, 0);
  watch_->UpdateTimeInterval(name.c_str());
  EXPECT_TRUE(NodeFields(name).interval_missing);
  EXPECT_EQ(NodeFields(name).interval, 60);
}

// The card of a machine seen for the first time is read off the caller's
// thread: a card that takes its time holds up no other trap, the machine's
// heartbeats meanwhile are kept, and its node comes when the read ends.
TEST_F(PulseWatchTest, NewMachinesAreReadWithoutHoldingUpTheCaller) {
  system_.SetInterval("10.0.0.5", 60);
  At(0);
  Trap("10.0.0.5");
  system_.SetInterval("10.0.2.1", 60);
  system_.HoldReads();
  // Returns while its card is being read; a caller held until the read
  // ends would wait here for good.
  auto first = std::async(std::launch::async, [&] { TrapOnly("10.0.2.1"); });
  if (first.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    system_.ReleaseReads();
    FAIL() << "the caller was held while the new machine's card was read";
  }
  ASSERT_TRUE(system_.WaitForHeldReads(1, 10000));
  At(20);
  TrapOnly("10.0.2.1");
  TrapOnly("10.0.2.1", kPresenceSpecific);
  TrapOnly("10.0.0.5");  // a known machine is taken at once
  {
    NodeTable::Access held(watch_->nodes().table());
    EXPECT_EQ(held.Find("10.0.2.1"), nullptr);
    EXPECT_EQ(held.Find("10.0.0.5")->last_heartbeat, kStart + 20);
  }
  watch_->CheckPresence();
  system_.ReleaseReads();
  watch_->Flush();
  Fields f = NodeFields("10.0.2.1");
  EXPECT_EQ(f.interval, 60);
  EXPECT_EQ(f.last_heartbeat, kStart + 20);  // the latest heartbeat while it was read
  EXPECT_EQ(f.deadline, kStart + 80);
  EXPECT_TRUE(f.suppressed);
  EXPECT_TRUE(f.variables_stored);
  EXPECT_EQ(system_.interval_reads["10.0.2.1"], 1);
  EXPECT_TRUE(forwarder_.events().empty());
  EXPECT_EQ(sentravo::testing::ReadFile(NodeListPath()).size(), 2 * kNodeRecordSize);
}

// A known node whose interval is missing has its card read again at its
// heartbeats, off the caller's thread and without the table's lock: other
// heartbeats are taken meanwhile, further heartbeats of the node ask for no
// second read, and the latest of them counts when the read ends.
TEST_F(PulseWatchTest, AKnownNodesMissingIntervalIsReadWithoutHoldingUpTheCaller) {
  system_.SetInterval("10.0.0.5", 60);
  At(0);
  Trap("10.0.0.5");
  Trap("10.0.5.1");  // its card cannot be read: the node is made without an interval
  ASSERT_TRUE(NodeFields("10.0.5.1").interval_missing);
  system_.SetInterval("10.0.5.1", 90);
  system_.HoldReads();
  At(10);
  auto heartbeat = std::async(std::launch::async, [&] { TrapOnly("10.0.5.1"); });
  if (heartbeat.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    system_.ReleaseReads();
    FAIL() << "the caller was held while the node's card was read";
  }
  ASSERT_TRUE(system_.WaitForHeldReads(1, 10000));
  At(15);
  TrapOnly("10.0.5.1");
  TrapOnly("10.0.0.5");  // taken at once: the table's lock is free
  EXPECT_EQ(NodeFields("10.0.0.5").last_heartbeat, kStart + 15);
  Fields f = NodeFields("10.0.5.1");
  EXPECT_TRUE(f.interval_missing);
  EXPECT_TRUE(f.variables_stored);
  system_.ReleaseReads();
  watch_->Flush();
  f = NodeFields("10.0.5.1");
  EXPECT_FALSE(f.interval_missing);
  EXPECT_EQ(f.interval, 90);
  EXPECT_EQ(f.last_heartbeat, kStart + 15);
  EXPECT_EQ(f.deadline, kStart + 105);
  EXPECT_EQ(system_.interval_reads["10.0.5.1"], 2);  // when it was first seen, and once again
  EXPECT_TRUE(forwarder_.events().empty());
  // What was learned is saved (Flush waits for the save).
  const std::string list = sentravo::testing::ReadFile(NodeListPath());
  ASSERT_EQ(list.size(), 2 * kNodeRecordSize);
  NodeRecord record;
  std::copy(list.end() - kNodeRecordSize, list.end(), record.begin());
  EXPECT_EQ(DecodeNodeRecord(record).interval, 90);
}

// New machines join the table in the order they were first seen, even when
// a later one's card answers first.
TEST_F(PulseWatchTest, NewMachinesJoinInTheOrderFirstSeen) {
  system_.HoldReadsOf("10.0.4.1");
  auto first = std::async(std::launch::async, [&] { Trap("10.0.4.1"); });  // waits in Flush
  ASSERT_TRUE(system_.WaitForHeldReads(1, 10000));
  system_.SetInterval("10.0.4.2", 60);
  TrapOnly("10.0.4.2");
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  system_.ReleaseReads();
  first.get();
  watch_->Flush();
  NodeTable::Access held(watch_->nodes().table());
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held.At(0)->name, "10.0.4.1");
  EXPECT_EQ(held.At(1)->name, "10.0.4.2");
  EXPECT_EQ(held.At(1)->interval, 60);
}

// Forged heartbeat traps cannot grow the table without end: past "MaxNodes"
// machines, new ones are not watched, and that is logged once.
TEST_F(PulseWatchTest, TheTableHoldsAtMostMaxNodesMachines) {
  ASSERT_NO_FATAL_FAILURE(SetSetting(sentravo::keys::kMaxNodesValue, 2));
  watch_->nodes().ReadSettings();
  for (const char* name : {"10.0.3.1", "10.0.3.2", "10.0.3.3", "10.0.3.4"}) Trap(name);
  EXPECT_EQ(NodeTable::Access(watch_->nodes().table()).size(), 2u);
  ASSERT_TRUE(watch_->nodes().DeleteNode("10.0.3.1"));
  Trap("10.0.3.4");  // room again
  EXPECT_EQ(NodeFields("10.0.3.4").interval_missing, true);
  std::vector<std::string> log = LogMessages();
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       std::string("PulseWatch : The node table is full (2 machines); traps of machines not seen "
                                   "before are not watched")),
            1);
}

TEST_F(PulseWatchTest, NodeWithoutIntervalIsLostAtTheNextCheck) {
  At(0);
  Trap("10.0.1.1");
  watch_->CheckPresence();
  EXPECT_EQ(EventTexts(), std::vector<std::string>{std::string("10.0.1.1 ") + kLostDown});
}

TEST_F(PulseWatchTest, PresenceTrapSuppressesLossesButNotTheNextReceived) {
  system_.SetInterval("10.0.0.5", 60);
  system_.SetInterval("10.0.0.6", 60);
  At(0);
  Trap("10.0.0.5");
  Trap("10.0.0.6");
  Trap("10.0.0.5", kPresenceSpecific);
  EXPECT_TRUE(NodeFields("10.0.0.5").suppressed);
  At(10000);
  watch_->CheckPresence();
  EXPECT_EQ(EventTexts(), std::vector<std::string>{std::string("10.0.0.6 ") + kLostDown});

  // Lost, then suppressed: its next heartbeat still reports it received, and
  // it is never reported lost again.
  Trap("10.0.0.6", kPresenceSpecific);
  Trap("10.0.0.6");
  At(90000);
  watch_->CheckPresence();
  EXPECT_EQ(EventTexts(),
            (std::vector<std::string>{std::string("10.0.0.6 ") + kLostDown, std::string("10.0.0.6 ") + kReceived}));
}

TEST_F(PulseWatchTest, EventsThatCannotLeaveStayDue) {
  system_.SetInterval("10.0.0.5", 60);
  At(0);
  Trap("10.0.0.5");
  forwarder_.available = false;
  At(300);
  watch_->CheckPresence();
  EXPECT_FALSE(NodeFields("10.0.0.5").lost);
  forwarder_.available = true;
  At(310);
  watch_->CheckPresence();
  EXPECT_TRUE(NodeFields("10.0.0.5").lost);

  forwarder_.available = false;
  At(400);
  Trap("10.0.0.5");
  Fields f = NodeFields("10.0.0.5");
  EXPECT_TRUE(f.lost);
  EXPECT_EQ(f.last_heartbeat, kStart);
  forwarder_.available = true;
  At(410);
  Trap("10.0.0.5");
  EXPECT_FALSE(NodeFields("10.0.0.5").lost);
  EXPECT_EQ(EventTexts(),
            (std::vector<std::string>{std::string("10.0.0.5 ") + kLostDown, std::string("10.0.0.5 ") + kReceived}));
}

TEST_F(PulseWatchTest, EventsCarryTheVariablesOfTheNodesFirstTrap) {
  system_.SetInterval("10.0.0.5", 60);
  At(0);
  Trap("10.0.0.5", kHeartbeatSpecific, 0xAA);
  Trap("10.0.0.5", kHeartbeatSpecific, 0xBB);  // later traps do not replace them
  At(1000);
  watch_->CheckPresence();
  ASSERT_EQ(forwarder_.events().size(), 1u);
  EXPECT_EQ(forwarder_.events()[0].variables, 1u);
  NodeTable::Access held(watch_->nodes().table());
  EXPECT_EQ(held.Find("10.0.0.5")->variables.list[0].value.asnValue.string.stream[0], 0xAA);
}

TEST_F(PulseWatchTest, RefreshAndUpdateTimeIntervalReadTheCardsAgain) {
  system_.SetInterval("10.0.0.5", 60);
  system_.SetInterval("10.0.0.6", 60);
  system_.SetInterval("10.0.0.7", 60);
  At(0);
  Trap("10.0.0.5");
  Trap("10.0.0.6");
  Trap("10.0.0.7");

  system_.SetInterval("10.0.0.5", 120);  // changed
  system_.Unreachable("10.0.0.6");       // cannot be read
  At(50);
  EXPECT_EQ(watch_->Refresh(), 3);
  watch_->Flush();  // the list is saved on the monitor's own thread
  Fields changed = NodeFields("10.0.0.5");
  EXPECT_EQ(changed.interval, 120);
  EXPECT_EQ(changed.last_heartbeat, kStart + 50);
  EXPECT_EQ(changed.deadline, kStart + 170);
  Fields unreadable = NodeFields("10.0.0.6");
  EXPECT_TRUE(unreadable.interval_missing);
  EXPECT_EQ(unreadable.interval, 60);
  Fields same = NodeFields("10.0.0.7");
  EXPECT_EQ(same.last_heartbeat, kStart);
  // The changed interval is on disk.
  std::string list = sentravo::testing::ReadFile(NodeListPath());
  ASSERT_EQ(list.size(), 3 * kNodeRecordSize);
  EXPECT_EQ(static_cast<unsigned char>(list[64]), 120);

  system_.SetInterval("10.0.0.7", 30);
  At(60);
  watch_->UpdateTimeInterval("10.0.0.7");
  EXPECT_EQ(NodeFields("10.0.0.7").deadline, kStart + 90);
  system_.Unreachable("10.0.0.7");
  watch_->UpdateTimeInterval("10.0.0.7");
  EXPECT_FALSE(NodeFields("10.0.0.7").interval_missing);  // left alone here
  watch_->UpdateTimeInterval("10.9.9.9");
  std::vector<std::string> log = LogMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), "Could not get the heartbeat interval for 10.0.0.7"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Node 10.9.9.9 does not exist in the list"), log.end());
  EXPECT_EQ(NodeFields("10.0.0.7").interval, 30);
}

// Checks at 32-bit signed arithmetic, as the times are kept.
TEST_F(PulseWatchTest, OverdueTestWrapsAsThirtyTwoBitTimes) {
  system_.SetInterval("10.0.0.5", 60);
  system_.now = 0x7FFFFF00;  // just before the 32-bit time wraps
  Trap("10.0.0.5");
  system_.now = static_cast<std::int32_t>(0x7FFFFF00u + 300u);  // negative now
  watch_->CheckPresence();
  EXPECT_EQ(forwarder_.events().size(), 1u);
}

// The threads, with the check interval from the registry (which reading does
// not raise to a minimum).
TEST_F(PulseWatchTest, PresenceCheckerRunsAtTheIntervalAndStopsWithClear) {
  ASSERT_NO_FATAL_FAILURE(SetSetting(sentravo::keys::kIntervalValue, 20));

  system_.SetInterval("10.0.0.5", 60);
  system_.Answers("10.0.0.5");
  At(0);
  HANDLE checker = watch_->Init();
  ASSERT_NE(checker, INVALID_HANDLE_VALUE);
  EXPECT_EQ(watch_->nodes().settings().poll_interval(), 20u);
  Trap("10.0.0.5");
  At(500);
  ASSERT_TRUE(forwarder_.WaitForEvents(1, 10000));
  EXPECT_EQ(EventTexts(), std::vector<std::string>{std::string("10.0.0.5 ") + kLostUp});

  watch_->Clear();
  EXPECT_EQ(NodeTable::Access(watch_->nodes().table()).size(), 0u);
  EXPECT_EQ(sentravo::testing::ReadFile(NodeListPath()).size(), kNodeRecordSize);
}

TEST_F(PulseWatchTest, SignallingTheCheckEventEndsThePresenceChecker) {
  HANDLE checker = watch_->Init();
  ASSERT_NE(checker, INVALID_HANDLE_VALUE);
  HANDLE event = nullptr;
  // The checker makes its event as it starts.
  for (int i = 0; i < 1000 && event == nullptr; ++i) {
    event = OpenEventA(EVENT_MODIFY_STATE, FALSE, kCheckPresenceEventName);
    if (event == nullptr) WaitForSingleObject(checker, 10);
  }
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(checker, 10000), WAIT_OBJECT_0);
  CloseHandle(event);
  watch_->Clear();
}

}  // namespace
}  // namespace pulsewatch::testing
