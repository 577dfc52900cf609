// The event stream end to end: the real trap service and ovtrapd in a fresh
// station root, sessions of this process, and the people's tool.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/pet/pet_constants.h"
#include "platform/console/console_paths.h"
#include "platform/console/ovsnmp.h"
#include "platform/station/station.h"
#include "tests/support/background_program.h"
#include "tests/support/station_setup.h"
#include "tests/support/trap_builder.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::BackgroundProgram;
using sentravo::testing::BinDir;
using sentravo::testing::Bytes;
using sentravo::testing::operator+;
// Runs a tool to its end and returns its exit code, standard output and standard error; the tests
// use it for ovevents, ovobj and ovstop while ovtrapd keeps running in the background.
sentravo::testing::RunResult RunProgram(const std::vector<std::string>& argv) { return sentravo::testing::Run(argv); }

// One event as a session saw it, copied out of the PDU.
struct Seen {
  int type = 0;
  int command = 0;
  std::string enterprise;
  int generic = 0;
  int specific = 0;
  std::string agent;
  // Catch keeps the raw val.string bytes for every type, so an integer shows as its four stored
  // bytes and an object identifier as its array of sub-identifiers.
  std::vector<std::pair<unsigned char, std::string>> values;  // type, bytes
  // The session's dropped counter as it stood when this event was delivered, so the last event
  // shows the total lost before it.
  std::uint64_t dropped = 0;
};

// Collects what one session's callback saw; it is passed as the callback's data pointer, so it
// must outlive the session that uses it.
struct Catcher {
  std::vector<Seen> events;
  // Filled only when the session's flag bit is cleared; the test then inspects and frees these
  // PDUs itself.
  std::vector<OVsnmpPdu*> kept;  // PDUs the callback owns (flags bit cleared)
};

// Builds the dotted form with a leading dot, e.g. {1, 3, 6} gives ".1.3.6"; a count of zero gives
// an empty string.
std::string OidText(const unsigned int* ids, unsigned int count) {
  std::string text;
  for (unsigned int i = 0; i < count; ++i) text += "." + std::to_string(ids[i]);
  return text;
}

// The callback every session here uses; it copies each field out of the PDU before returning,
// because with the free-after-callback bit set the PDU does not outlive the call.
void Catch(int type, OVsnmpSession* session, OVsnmpPdu* pdu, void* data) {
  auto* catcher = static_cast<Catcher*>(data);
  Seen seen;
  seen.type = type;
  seen.command = pdu->command;
  seen.enterprise = OidText(pdu->enterprise, pdu->enterprise_length);
  seen.generic = pdu->generic_type;
  seen.specific = pdu->specific_type;
  char agent[INET_ADDRSTRLEN] = "";
  // agent_addr is in network order, as inet_ntop expects, giving dotted text such as 127.0.0.1.
  inet_ntop(AF_INET, &pdu->agent_addr, agent, sizeof agent);
  seen.agent = agent;
  for (OVsnmpVarBind* b = pdu->variables; b != nullptr; b = b->next) {
    seen.values.emplace_back(b->type, std::string(reinterpret_cast<const char*>(b->val.string), b->val_len));
  }
  seen.dropped = session->dropped;
  catcher->events.push_back(std::move(seen));
  // With the bit clear the callback owns the PDU, so it is kept for the test to read after
  // OVsnmpRead has returned and then to free.
  if ((session->flags & OVSNMP_FREE_PDU_AFTER_CALLBACK) == 0) catcher->kept.push_back(pdu);
}

// A dot, the enterprise text, ".0." and then the specific list, e.g. ProductFilter("13-24") takes
// product events whose specific is 13 through 24.
std::string ProductFilter(const char* specifics) {
  return std::string(".") + sentravo::kProductEnterpriseText + ".0." + specifics;
}

// The product enterprise as BER contents.
Bytes ProductOidBytes() {
  // 0x2b is the BER packing of the leading arcs 1 and 3 (40 × 1 + 3 = 43), which is why the loop
  // starts at index 2; it assumes the enterprise begins .1.3.
  Bytes oid = {0x2b};
  for (std::size_t i = 2; i < sentravo::kProductEnterpriseOidLength; ++i) {
    oid.push_back(static_cast<std::uint8_t>(sentravo::kProductEnterpriseOid[i]));  // each below 128
  }
  return oid;
}

// A formatted trap of the product enterprise: specific number, twelve
// bindings (.N.0 under the enterprise), the first the machine's address as
// text, the twelfth the event severity.
Bytes FormattedTrap(int specific, const std::string& machine, int severity) {
  using sentravo::testing::FromHex;
  using sentravo::testing::Tlv;
  sentravo::testing::TrapBuilder trap;
  // Tag 0x06 is the BER OBJECT IDENTIFIER.
  trap.enterprise = Tlv(0x06, ProductOidBytes());
  trap.agent = FromHex("4004 7f000001");
  // One INTEGER content byte, which holds specifics 0 to 127 only; the tests use 5, 13, 14 and 24.
  trap.specific = Tlv(0x02, {static_cast<std::uint8_t>(specific)});
  std::vector<Bytes> bindings;
  for (std::uint8_t n = 1; n <= 12; ++n) {
    // Each binding's name is the enterprise followed by n and 0, e.g. the twelfth is the
    // enterprise then .12.0.
    Bytes name = Tlv(0x06, ProductOidBytes() + Bytes{n, 0});
    // Tag 0x04 is OCTET STRING and 0x02 INTEGER; the ten middle bindings are empty strings, which
    // ovevents lists as "".
    Bytes value = n == 1    ? Tlv(0x04, Bytes(machine.begin(), machine.end()))
                  : n == 12 ? Tlv(0x02, {static_cast<std::uint8_t>(severity)})
                            : Tlv(0x04, {});
    bindings.push_back(name + value);
  }
  trap.varbinds = sentravo::testing::TrapBuilder::List(bindings);
  return trap.Build();
}

// A PDU of the product enterprise with one binding of each kind.
OVsnmpPdu* MixedPdu(int specific) {
  OVsnmpPdu* pdu = OVsnmpCreatePdu(OVSNMP_TRAP);
  pdu->enterprise_length = sentravo::kProductEnterpriseOidLength;
  pdu->enterprise = static_cast<unsigned int*>(std::malloc(sizeof(unsigned int) * pdu->enterprise_length));
  std::memcpy(pdu->enterprise, sentravo::kProductEnterpriseOid, sizeof(unsigned int) * pdu->enterprise_length);
  pdu->agent_addr = inet_addr("10.9.8.7");
  // Generic type 6 is SNMPv1's enterprise-specific trap, so the specific number decides which
  // filters take the event.
  pdu->generic_type = 6;
  pdu->specific_type = specific;
  pdu->time_stamp = 4242;
  // Every binding shares this name; the tests compare only the types and the values.
  unsigned int name[] = {1, 3, 6, 1, 4, 1, 73, 1, 0};
  const unsigned char binary[] = {0x00, 0x01, 0xfe};
  int number = 16;
  unsigned int oid[] = {1, 3, 6, 1, 2};
  std::uint32_t address = inet_addr("192.168.1.2");
  // The lengths are in bytes: 8 for the text, 4 for the integer and the address, and 20 (sizeof
  // oid) for five sub-identifiers, which the second test checks.
  OVsnmpAddVarBind(pdu, name, 9, OVSNMP_OCTETSTRING, "10.9.8.7", 8);
  OVsnmpAddVarBind(pdu, name, 9, OVSNMP_OCTETSTRING, binary, sizeof binary);
  OVsnmpAddVarBind(pdu, name, 9, OVSNMP_INTEGER, &number, 4);
  OVsnmpAddVarBind(pdu, name, 9, OVSNMP_OBJECTID, oid, sizeof oid);
  OVsnmpAddVarBind(pdu, name, 9, OVSNMP_IPADDRESS, &address, 4);
  // A NULL binding with no value; it arrives as an empty string.
  OVsnmpAddVarBind(pdu, name, 9, OVSNMP_NULL, nullptr, 0);
  return pdu;
}

// Every test starts with a free trap port, a running snmptrapsvc and an ovtrapd that has
// subscribed to it.
class EventStreamTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    port_ = sentravo::testing::UseFreeTrapPort();
    // SendDatagram aims at port_, so a test cannot run without one.
    ASSERT_GT(port_, 0);
    // The trap service starts first, because StartOvtrapd waits for ovtrapd to log its
    // subscription to it.
    StartTrapService();
    StartOvtrapd({});
  }

  void TearDown() override {
    // Sessions close before ovtrapd stops; tests that stopped ovtrapd themselves skip the Stop,
    // whose exit code must be 0.
    for (OVsnmpSession* s : sessions_) OVsnmpClose(s);
    if (ovtrapd_ != nullptr && ovtrapd_->running()) {
      EXPECT_EQ(ovtrapd_->Stop(), 0) << ovtrapd_->output();
    }
  }

  void StartTrapService() {
    trapsvc_ = std::make_unique<BackgroundProgram>();
    // It listens on loopback only; waiting for "listening on" means datagrams sent later are not
    // lost.
    ASSERT_TRUE(trapsvc_->Start({BinDir() + "/snmptrapsvc", "--address", "127.0.0.1"}));
    ASSERT_TRUE(trapsvc_->WaitForOutput("listening on", 20s)) << trapsvc_->output();
  }

  // Starts ovtrapd and waits until it serves sessions and has subscribed to
  // the trap service.
  void StartOvtrapd(std::vector<std::string> args) {
    ovtrapd_ = std::make_unique<BackgroundProgram>();
    // The binary's path goes first, so callers pass only options such as "--queue", "8".
    args.insert(args.begin(), BinDir() + "/ovtrapd");
    ASSERT_TRUE(ovtrapd_->Start(args));
    ASSERT_TRUE(ovtrapd_->WaitForOutput("ovtrapd: serving", 20s)) << ovtrapd_->output();
    WaitForSubscriptions(1);  // its log begins afresh
  }

  // Counts lines in ovtrapd.log, which add up from ovtrapd's start, so after the trap service
  // restarts a test waits for 2.
  void WaitForSubscriptions(int count) {
    std::string log = station::JoinPath(station::TempDir(), "ovtrapd.log");
    ASSERT_TRUE(sentravo::testing::PollUntil(
        [&] {
          return sentravo::testing::Occurrences(sentravo::testing::ReadFile(log), "subscribed to the trap service") >=
                 count;
        },
        20s))
        << sentravo::testing::ReadFile(log);
  }

  OVsnmpSession* Open(const std::string& filter, Catcher* catcher, const char* entity = "event_stream_test") {
    OVsnmpSession* s = OVsnmpEventOpen(nullptr, entity, Catch, catcher, filter.c_str());
    // EXPECT rather than ASSERT lets the test go on with a nullptr; only sessions that opened are
    // kept for TearDown to close.
    EXPECT_NE(s, nullptr) << OVsnmpErrorMessage();
    if (s != nullptr) sessions_.push_back(s);
    return s;
  }

  void Close(OVsnmpSession* s) {
    // Removed from sessions_ first so that TearDown does not close it a second time.
    std::erase(sessions_, s);
    EXPECT_EQ(OVsnmpClose(s), 0);
  }

  // Runs the sessions as a program's select loop does until the condition
  // holds; whether it did within the time.
  bool Pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is checked before each pass, so a condition that already holds returns true
    // without reading.
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      fd_set readset;
      FD_ZERO(&readset);
      timeval wait{0, 50000};
      // Fills readset with the sessions' sockets and returns the width for select, possibly
      // shortening wait; 0 means no session is open, so the condition could never come true.
      int width = OVsnmpGetRetryInfo(&readset, &wait);
      if (width == 0) return false;
      // On a select error the set is cleared, so OVsnmpRead reads nothing this pass instead of
      // acting on stale bits.
      if (select(width, &readset, nullptr, nullptr, &wait) < 0) FD_ZERO(&readset);
      // Runs the callbacks for ready sockets; OVsnmpDoRetry then runs on every pass, and the
      // restart test relies on this loop to see a session's socket drop and come back.
      OVsnmpRead(&readset);
      OVsnmpDoRetry();
    }
    return true;
  }

  void SendDatagram(const Bytes& datagram) {
    // A sender aimed at the trap port on loopback; each datagram goes whole in one send, which is
    // checked.
    int fd = sentravo::testing::LoopbackSender(port_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
    ::close(fd);
  }

  int port_ = 0;
  std::unique_ptr<BackgroundProgram> trapsvc_;
  std::unique_ptr<BackgroundProgram> ovtrapd_;
  std::vector<OVsnmpSession*> sessions_;
};

// Three sessions with disjoint filters; one undecodable datagram and then two traps, specific 24
// and 5, go through the trap service.
TEST_F(EventStreamTest, AFormattedTrapReachesTheSessionOfItsRangeOnly) {
  Catcher formatted, heartbeats, nodes;
  Open(ProductFilter("13-24"), &formatted);
  Open(ProductFilter("1-12"), &heartbeats);
  Open(console::kNodeEventFilter, &nodes);
  SendDatagram({0x30, 0x03, 0x02, 0x01, 0x00});  // no trap: counted and skipped
  SendDatagram(FormattedTrap(24, "10.1.2.3", 0x10));
  SendDatagram(FormattedTrap(5, "10.1.2.4", 0x04));
  // Events reach each session in the order they came: once the second has
  // reached its session, the first has been offered to it too.
  ASSERT_TRUE(Pump([&] { return formatted.events.size() >= 1 && heartbeats.events.size() >= 1; }));
  // Exactly one: neither the undecodable datagram nor the specific-5 trap reached this session.
  ASSERT_EQ(formatted.events.size(), 1u);
  const Seen& e = formatted.events[0];
  EXPECT_EQ(e.type, OVSNMP_TRAP);
  EXPECT_EQ(e.command, OVSNMP_TRAP);
  EXPECT_EQ(e.enterprise, std::string(".") + sentravo::kProductEnterpriseText);
  EXPECT_EQ(e.generic, 6);
  EXPECT_EQ(e.specific, 24);
  // The agent comes from the trap's own header, not from the address that sent the datagram.
  EXPECT_EQ(e.agent, "127.0.0.1");
  ASSERT_EQ(e.values.size(), 12u);
  EXPECT_EQ(e.values[0], std::make_pair(OVSNMP_OCTETSTRING, std::string("10.1.2.3")));
  // An integer's first byte is its low-order byte.
  EXPECT_EQ(e.values[11].first, OVSNMP_INTEGER);
  EXPECT_EQ(e.values[11].second, std::string("\x10\0\0\0", 4));
  ASSERT_EQ(heartbeats.events.size(), 1u);
  EXPECT_EQ(heartbeats.events[0].specific, 5);
  // The node filter takes neither trap.
  EXPECT_TRUE(nodes.events.empty());
  // Both are stored, and ovevents lists them.
  auto listed = RunProgram({BinDir() + "/ovevents"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(sentravo::testing::Occurrences(listed.out, std::string(".") + sentravo::kProductEnterpriseText), 2)
      << listed.out;
  // After the specific and the agent comes "-" where an event name goes, since no configured event
  // matches here, and then the bindings as quoted strings.
  EXPECT_NE(listed.out.find(" 24 127.0.0.1 -: \"10.1.2.3\"; \"\";"), std::string::npos) << listed.out;
  auto status = RunProgram({BinDir() + "/ovevents", "-s"});
  // The status counts all three datagrams, one of them undecodable.
  EXPECT_NE(status.out.find("datagrams 3\nundecodable 1\n"), std::string::npos) << status.out;
}

TEST_F(EventStreamTest, ASentEventReachesTheOtherSessionsTheToolAndTheDatabase) {
  // The configuration, written with CR LF, names specific 12 ZorvDeviceStatus, so the listing
  // below shows that name.
  ASSERT_TRUE(
      sentravo::testing::WriteFile(console::TrapdConfFile(), "EVENT ZorvDeviceStatus\r\nENTERPRISE ." +
                                                                 std::string(sentravo::kProductEnterpriseText) +
                                                                 "\r\nSPECIFIC 12\r\nCATEGORY PET Alarms\r\nEND\r\n"));
  BackgroundProgram follower;
  // ovevents -f follows new events; its "following" line on standard error shows it is ready
  // before anything is sent.
  ASSERT_TRUE(follower.Start({BinDir() + "/ovevents", "-f", ProductFilter("1-12")}));
  ASSERT_TRUE(follower.WaitForError("ovevents: following", 20s)) << follower.output();

  Catcher sender, other;
  OVsnmpSession* s = Open(ProductFilter("1-12"), &sender, "MapSync");
  Open(ProductFilter("12"), &other);
  OVsnmpPdu* pdu = MixedPdu(12);
  // OVsnmpSend returns 0 once ovtrapd has answered; a negative result leaves the reason in
  // OVsnmpErrorMessage.
  ASSERT_EQ(OVsnmpSend(s, pdu), 0) << OVsnmpErrorMessage();
  OVsnmpFreePdu(pdu);  // the stream took a copy

  // Stored before OVsnmpSend returned.
  const std::string line = " 12 10.9.8.7 ZorvDeviceStatus: \"10.9.8.7\"; 0x0001fe; 16; .1.3.6.1.2; 192.168.1.2; null";
  auto listed = RunProgram({BinDir() + "/ovevents"});
  EXPECT_NE(listed.out.find(std::string(".") + sentravo::kProductEnterpriseText + line), std::string::npos)
      << listed.out;
  // The follower prints the same line as the listing.
  EXPECT_TRUE(follower.WaitForOutput(line, 20s)) << follower.output();

  // The sender's own filter (1-12) takes its event back, as other's (12) does.
  ASSERT_TRUE(Pump([&] { return sender.events.size() == 1 && other.events.size() == 1; }));
  const Seen& e = other.events[0];
  EXPECT_EQ(e.agent, "10.9.8.7");
  EXPECT_EQ(e.specific, 12);
  ASSERT_EQ(e.values.size(), 6u);
  EXPECT_EQ(e.values[1], std::make_pair(OVSNMP_OCTETSTRING, std::string("\x00\x01\xfe", 3)));
  EXPECT_EQ(e.values[3].second.size(), 20u);  // five sub-identifiers
  EXPECT_EQ(e.values[5], std::make_pair(OVSNMP_NULL, std::string()));
  // Both sessions receive the same bytes for every binding.
  EXPECT_EQ(sender.events[0].values, e.values);

  // A PDU that cannot be an SNMPv1 trap is refused with its reason.
  OVsnmpPdu* empty = OVsnmpCreatePdu(OVSNMP_TRAP);
  EXPECT_LT(OVsnmpSend(s, empty), 0);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_BAD_PDU);
  EXPECT_NE(std::string(OVsnmpErrorMessage()).find("no enterprise"), std::string::npos);
  OVsnmpFreePdu(empty);
  follower.Stop();
}

TEST_F(EventStreamTest, EventsThatCameWhileASendWaitedStillWakeASelectLoop) {
  // A program that reads only when select says so (MapSync does): its events
  // must stay visible to select while it sends and waits for ovtrapd's answer.
  Catcher mine, other;
  OVsnmpSession* s = Open(ProductFilter("1-12"), &mine, "MapSync");
  OVsnmpSession* o = Open(ProductFilter("13"), &other, "other");
  OVsnmpPdu* pdu = MixedPdu(5);
  // Each has reached the session's socket once its sender has heard back.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(OVsnmpSend(o, pdu), 0) << OVsnmpErrorMessage();
  pdu->specific_type = 6;
  ASSERT_EQ(OVsnmpSend(s, pdu), 0) << OVsnmpErrorMessage();  // its own event comes back too
  OVsnmpFreePdu(pdu);

  fd_set readset;
  FD_ZERO(&readset);
  // The proposed wait only feeds GetRetryInfo; the select below uses a zero timeout, so only the
  // readset matters.
  timeval proposed{3600, 0};
  const int width = OVsnmpGetRetryInfo(&readset, &proposed);
  timeval none{0, 0};
  // A zero timeout means the events must already be readable, not arrive later.
  ASSERT_GT(select(width, &readset, nullptr, nullptr, &none), 0) << "four events wait, and select sees none";
  // Returns the number of events delivered: the four on s's socket, none on o's.
  EXPECT_EQ(OVsnmpRead(&readset), 4);
  ASSERT_EQ(mine.events.size(), 4u);
  EXPECT_EQ(mine.events[0].specific, 5);
  EXPECT_EQ(mine.events[3].specific, 6);
  EXPECT_TRUE(other.events.empty());
}

TEST_F(EventStreamTest, NodeEventsCarryHostAndDecimalObjectIdAndTheFlagsBitSaysWhoFrees) {
  Catcher library_frees, callback_frees, formatted;
  OVsnmpSession* a = Open(console::kNodeEventFilter, &library_frees);
  OVsnmpSession* b = Open(console::kNodeEventFilter, &callback_frees);
  Open(ProductFilter("13-24"), &formatted);
  EXPECT_NE(a->flags & OVSNMP_FREE_PDU_AFTER_CALLBACK, 0u);  // a new session's default
  // Session b takes ownership of its PDUs, so Catch keeps them.
  b->flags &= ~OVSNMP_FREE_PDU_AFTER_CALLBACK;

  // The number 4711 is the node's object id, carried as text in the third binding.
  ASSERT_EQ(console::AnnounceNode(console::NodeEvent::kAdded, "node-7.example", 4711), 0) << OVsnmpErrorMessage();
  ASSERT_EQ(console::AnnounceNode(console::NodeEvent::kChanged, "node-8", 0), 0) << OVsnmpErrorMessage();
  ASSERT_TRUE(Pump([&] { return library_frees.events.size() == 2 && callback_frees.events.size() == 2; }));
  const Seen& added = library_frees.events[0];
  // Node events carry this enterprise, not the product's, so the product session takes neither.
  EXPECT_EQ(added.enterprise, ".1.3.6.1.4.1.11.2.17.1");
  EXPECT_EQ(added.specific, console::kNodeAddedSpecific);
  ASSERT_EQ(added.values.size(), 3u);
  EXPECT_EQ(added.values[0].second, "ovobj");
  EXPECT_EQ(added.values[1].second, "node-7.example");
  EXPECT_EQ(added.values[2].second, "4711");  // four bytes, no NUL
  EXPECT_EQ(library_frees.events[1].specific, console::kNodeChangedSpecific);
  // An id of 0 is carried as "0".
  EXPECT_EQ(library_frees.events[1].values[2].second, "0");
  EXPECT_TRUE(formatted.events.empty());

  // The callback that owns its PDUs still reads them after OVsnmpRead has
  // returned (the sanitizer would catch a PDU freed under it), and frees them.
  ASSERT_EQ(callback_frees.kept.size(), 2u);
  EXPECT_EQ(callback_frees.kept[1]->specific_type, console::kNodeChangedSpecific);
  const OVsnmpVarBind* host = callback_frees.kept[0]->variables->next;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(host->val.string), host->val_len), "node-7.example");
  // The test frees b's PDUs; the library freed a's, so a kept none.
  for (OVsnmpPdu* pdu : callback_frees.kept) OVsnmpFreePdu(pdu);
  EXPECT_TRUE(library_frees.kept.empty());
}

TEST_F(EventStreamTest, OvobjAnnouncesTheNodesItAddsAndChanges) {
  Catcher nodes;
  Open(console::kNodeEventFilter, &nodes);
  const std::string ovobj = BinDir() + "/ovobj";
  // The database is initialised before nodes are added.
  ASSERT_EQ(RunProgram({ovobj, "init"}).exit_code, 0);
  auto added = RunProgram({ovobj, "add", "node-9", "--host", "node9.example"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.err, "");
  std::size_t at = added.out.find("(object ");
  ASSERT_NE(at, std::string::npos) << added.out;
  // Takes the id between "(object " (eight characters) and the next ')', e.g. "(object 12)" gives
  // "12".
  std::string id = added.out.substr(at + 8, added.out.find(')', at) - at - 8);
  ASSERT_TRUE(Pump([&] { return nodes.events.size() == 1; }));
  EXPECT_EQ(nodes.events[0].specific, console::kNodeAddedSpecific);
  ASSERT_EQ(nodes.events[0].values.size(), 3u);
  EXPECT_EQ(nodes.events[0].values[1].second, "node9.example");
  // The event carries the id exactly as ovobj printed it.
  EXPECT_EQ(nodes.events[0].values[2].second, id);

  // A change names the host the node holds, or its new one.
  ASSERT_EQ(RunProgram({ovobj, "change", "node-9", "isNode=true"}).exit_code, 0);
  ASSERT_EQ(RunProgram({ovobj, "change", "node-9", "--host", "node9.other"}).exit_code, 0);
  // Each change sends its own event.
  ASSERT_TRUE(Pump([&] { return nodes.events.size() == 3; }));
  EXPECT_EQ(nodes.events[1].specific, console::kNodeChangedSpecific);
  EXPECT_EQ(nodes.events[1].values[1].second, "node9.example");
  EXPECT_EQ(nodes.events[2].values[1].second, "node9.other");
  EXPECT_EQ(nodes.events[2].values[2].second, id);

  // Without the event stream nobody follows nodes: the database takes the
  // node all the same.
  ASSERT_EQ(ovtrapd_->Stop(), 0);
  // Without ovtrapd there is nobody to announce to, yet the add exits 0 and writes nothing to
  // standard error.
  auto alone = RunProgram({ovobj, "add", "node-10"});
  EXPECT_EQ(alone.exit_code, 0);
  EXPECT_EQ(alone.err, "");
}

TEST_F(EventStreamTest, ASlowSessionNeitherStallsTheDaemonNorTheOthers) {
  // ovtrapd is restarted with a short queue so the slow session overflows within a few events.
  ASSERT_EQ(ovtrapd_->Stop(), 0);
  StartOvtrapd({"--queue", "8"});
  Catcher slow, fast, sender;
  // The empty filter takes every event, the sender's included.
  OVsnmpSession* slow_session = Open("", &slow, "slow");
  OVsnmpSession* fast_session = Open(ProductFilter("7"), &fast, "fast");
  // Enterprise .1.3 with specific 1 matches none of the sends, so the sender's own socket stays
  // empty.
  OVsnmpSession* s = Open(".1.3.0.1", &sender, "sender");
  OVsnmpPdu* pdu = MixedPdu(7);
  // A 1500-byte value makes each event large, so the slow session's socket fills early and ovtrapd
  // must queue, then drop.
  std::string big(1500, 'b');
  unsigned int name[] = {1, 3, 6, 1, 4, 1, 73, 2, 0};
  OVsnmpAddVarBind(pdu, name, 9, OVSNMP_OCTETSTRING, big.data(), static_cast<unsigned int>(big.size()));
  constexpr int kEvents = 1000;
  for (int i = 0; i < kEvents; ++i) {
    // Every answer comes although the slow session reads nothing.
    ASSERT_EQ(OVsnmpSend(s, pdu), 0) << i << ": " << OVsnmpErrorMessage();
    // The fast session reads as it goes; the slow one never.
    fd_set readset;
    FD_ZERO(&readset);
    FD_SET(fast_session->sock_fd, &readset);
    timeval none{0, 0};
    // The zero timeout reads only what is ready and never blocks the sending loop.
    if (select(fast_session->sock_fd + 1, &readset, nullptr, nullptr, &none) > 0) OVsnmpRead(&readset);
  }
  OVsnmpFreePdu(pdu);
  // Pumping gathers the rest; all 1000 reach the fast session and none was dropped.
  ASSERT_TRUE(Pump([&] { return fast.events.size() == kEvents; })) << fast.events.size();
  EXPECT_EQ(fast.events.back().dropped, 0u);

  auto status = RunProgram({BinDir() + "/ovevents", "-s"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  // The first mention of the fast session must read "dropped 0 "; the two finds are also equal
  // when neither text is present.
  EXPECT_EQ(status.out.find("session fast dropped 0 "), status.out.find("session fast dropped")) << status.out;
  EXPECT_EQ(status.out.find("session slow dropped 0 "), std::string::npos) << status.out;

  // The slow session, reading at last, gets what waited and learns how many
  // it lost.
  Close(s);
  Close(fast_session);
  // Every event is accounted for exactly once: either delivered or counted in dropped.
  ASSERT_TRUE(Pump([&] { return slow.events.size() + slow_session->dropped == kEvents; }))
      << slow.events.size() << " + " << slow_session->dropped;
  EXPECT_GT(slow_session->dropped, 0u);
  EXPECT_LT(slow.events.size(), static_cast<std::size_t>(kEvents));
  std::string log = sentravo::testing::ReadFile(station::JoinPath(station::TempDir(), "ovtrapd.log"));
  EXPECT_NE(log.find("events for session slow, which did not read them in time"), std::string::npos) << log;
}

TEST_F(EventStreamTest, SessionsAndTheDaemonLinkAgainAfterRestarts) {
  Catcher caught;
  OVsnmpSession* s = Open(ProductFilter("13-24"), &caught);
  // The trap service goes away and comes back: ovtrapd subscribes again.
  ASSERT_EQ(trapsvc_->Stop(), 0);
  StartTrapService();
  // Wait for 2, because ovtrapd's log still holds the first subscription.
  WaitForSubscriptions(2);
  SendDatagram(FormattedTrap(13, "10.1.2.3", 0x02));
  // On failure the message dumps both logs, the service's output and ovevents' status and listing.
  ASSERT_TRUE(Pump([&] { return caught.events.size() == 1; }))
      << sentravo::testing::ReadFile(station::JoinPath(station::TempDir(), "ovtrapd.log"))
      << sentravo::testing::ReadFile(station::JoinPath(station::TempDir(), "snmptrapsvc.log")) << trapsvc_->output()
      << RunProgram({BinDir() + "/ovevents", "-s"}).out << RunProgram({BinDir() + "/ovevents"}).out;

  // ovtrapd goes away and comes back: the session links again by itself.
  ASSERT_EQ(ovtrapd_->Stop(), 0);
  // Pumping lets the library notice the closed connection; a sock_fd below zero marks the session
  // as unlinked.
  ASSERT_TRUE(Pump([&] { return s->sock_fd < 0; }));
  StartOvtrapd({});
  // Pump's OVsnmpDoRetry relinks the session by itself, with its callback and filter unchanged.
  ASSERT_TRUE(Pump([&] { return s->sock_fd >= 0; }));
  SendDatagram(FormattedTrap(14, "10.1.2.3", 0x02));
  ASSERT_TRUE(Pump([&] { return caught.events.size() == 2; }));
  EXPECT_EQ(caught.events[1].specific, 14);
}

TEST_F(EventStreamTest, TheDatabaseKeepsTheLatestEvents) {
  ASSERT_EQ(ovtrapd_->Stop(), 0);
  // "--keep 3" makes ovtrapd hold only the latest three events.
  StartOvtrapd({"--keep", "3"});
  for (unsigned int id = 1; id <= 5; ++id) {
    // Ids 1 to 5 travel as the third binding, so the listing shows which events survived; the
    // listing runs right after the calls.
    ASSERT_EQ(console::AnnounceNode(console::NodeEvent::kChanged, "n", id), 0) << OVsnmpErrorMessage();
  }
  auto listed = RunProgram({BinDir() + "/ovevents"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // Three lines, for ids 3, 4 and 5.
  EXPECT_EQ(sentravo::testing::Occurrences(listed.out, "\n"), 3) << listed.out;
  EXPECT_EQ(listed.out.find("\"2\"\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\"ovobj\"; \"n\"; \"3\"\n"), std::string::npos) << listed.out;
  // "-n 1" shows only the newest, id 5.
  auto latest = RunProgram({BinDir() + "/ovevents", "-n", "1"});
  EXPECT_EQ(sentravo::testing::Occurrences(latest.out, "\n"), 1);
  EXPECT_NE(latest.out.find("\"5\"\n"), std::string::npos) << latest.out;
}

TEST_F(EventStreamTest, OpenFailsClearlyAndOneDaemonServesTheSocket) {
  Catcher caught;
  // The filter lacks ".0." between the enterprise and the specific list.
  EXPECT_EQ(OVsnmpEventOpen(nullptr, "t", Catch, &caught, ".1.3.6.1.4.1.3183.1.1.13-24"), nullptr);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_BAD_FILTER);
  EXPECT_NE(std::string(OVsnmpErrorMessage()).find("\".0.\""), std::string::npos) << OVsnmpErrorMessage();
  // With null arguments and no session open it returns 0, the case in which Pump gives up.
  EXPECT_EQ(OVsnmpGetRetryInfo(nullptr, nullptr), 0);  // no session open

  BackgroundProgram second;
  // A second ovtrapd on the same station exits with 1 instead of serving.
  ASSERT_TRUE(second.Start({BinDir() + "/ovtrapd"}));
  EXPECT_EQ(second.Wait(20s), 1);
  EXPECT_NE(second.err().find("another ovtrapd serves"), std::string::npos) << second.output();

  ASSERT_EQ(ovtrapd_->Stop(), 0);
  // Once no daemon runs, both opening a session and announcing a node fail with NO_DAEMON.
  EXPECT_EQ(OVsnmpEventOpen(nullptr, "t", Catch, &caught, ""), nullptr);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_NO_DAEMON);
  EXPECT_LT(console::AnnounceNode(console::NodeEvent::kAdded, "n", 1), 0);
  EXPECT_EQ(OVsnmpErrno, OVSNMP_ERR_NO_DAEMON);
}

}  // namespace
