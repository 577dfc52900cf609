// The manager interface against the trap service in this process and
// net-snmp's snmptrap as the sending agent.
#include "platform/mgmtapi/mgmtapi.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log/log.h"
#include "common/pet/pet_constants.h"
#include "platform/kobj/kobj.h"
#include "platform/mgmtapi/listener.h"
#include "platform/station/station.h"
#include "platform/trapsvc/service.h"
#include "tests/support/station_setup.h"

namespace {

using sentravo::testing::EncodedTrap;
using sentravo::testing::LoopbackSender;
using sentravo::testing::SendWithSnmptrap;
using sentravo::testing::UseFreeTrapPort;

// Polls a condition every 10 ms for up to 10 s.
template <typename F>
bool Eventually(F condition) {
  // 1000 rounds of a 10 ms sleep give the 10 s limit, and the condition is checked once more after
  // the last sleep.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    // A poll with no descriptors serves as a 10 ms sleep.
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 10);
  }
  return condition();
}

// Each test gets a free trap port and a trap service running on its own thread, and tests may stop
// and restart that service.
class MgmtApiTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    port_ = UseFreeTrapPort();
    ASSERT_GT(port_, 0);
    StartService();
  }

  void StartService() {
    log_.Open(station::TempDir(), "snmptrapsvc.log");
    // The service writes to log_. log_ is declared before service_, so it is destroyed after the
    // service.
    service_ = std::make_unique<trapsvc::TrapService>(trapsvc::ServiceOptions{}, &log_);
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
    // Run blocks until Stop, so it runs on thread_. StopService relies on joinable() to tell
    // whether the service is up.
    thread_ = std::thread([this] { service_->Run(); });
  }

  void StopService() {
    // Stopping twice does nothing the second time, because a stopped service leaves an unjoinable
    // thread.
    if (!thread_.joinable()) return;
    service_->Stop();
    thread_.join();
    // The service object is dropped, so StartService builds a fresh one.
    service_.reset();
  }

  void TearDown() override {
    // Listening is stopped first, while the service still runs. Tests that already stopped
    // listening reach this call a second time.
    mgmtapi::StopTrapListen();
    StopService();
  }

  void Listen() {
    // Registers available_ as the event to set when traps wait, then waits up to 10 s for the
    // subscription to the service.
    ASSERT_TRUE(SnmpMgrTrapListen(&available_)) << GetLastError();
    ASSERT_TRUE(mgmtapi::WaitForSubscription(10000));
  }

  // Waits for the event and takes one trap.
  bool TakeTrap(AsnObjectIdentifier* enterprise, AsnNetworkAddress* agent, AsnInteger* generic, AsnInteger* specific,
                AsnTimeticks* stamp, SnmpVarBindList* variables) {
    // A trap already queued is taken without waiting. Otherwise the loop waits up to 100 ms on the
    // event and clears it before asking again, 100 rounds or about 10 s in all.
    for (int i = 0; i < 100; ++i) {
      if (SnmpMgrGetTrap(enterprise, agent, generic, specific, stamp, variables)) return true;
      WaitForSingleObject(available_, 100);
      ResetEvent(available_);
    }
    return false;
  }

  int port_ = 0;
  HANDLE available_ = nullptr;
  sentravo::LogFile log_;
  std::unique_ptr<trapsvc::TrapService> service_;
  std::thread thread_;
};

// The string is built from the length rather than read as a C string, so embedded zero bytes, as
// in the hex value, are kept.
std::string Octets(const AsnOctetString& s) { return std::string(reinterpret_cast<const char*>(s.stream), s.length); }

TEST_F(MgmtApiTest, DeliversExactlyWhatSnmptrapSent) {
  Listen();
  const std::string pet = sentravo::kPetEnterpriseText;
  // Arguments follow snmptrap's order: enterprise, agent address, generic type 6
  // (enterprise-specific), specific code and time stamp, then one name, type letter and value per
  // variable. The values sit at the edges of their types: the lowest 32-bit integer, the highest
  // counter, a gauge above the signed range, and an empty null.
  auto sent = SendWithSnmptrap(port_, {pet,
                                       "10.20.30.40",
                                       "6",
                                       std::to_string(sentravo::kHeartbeatSpecific),
                                       "12345",
                                       pet + ".1",
                                       "i",
                                       "-2147483648",
                                       pet + ".2",
                                       "s",
                                       "Machine Down",
                                       pet + ".3",
                                       "x",
                                       "00 01 FE FF",
                                       pet + ".4",
                                       "o",
                                       sentravo::kProductEnterpriseText,
                                       pet + ".5",
                                       "a",
                                       "192.168.0.254",
                                       pet + ".6",
                                       "c",
                                       "4294967295",
                                       pet + ".7",
                                       "u",
                                       "3000000000",
                                       pet + ".8",
                                       "t",
                                       "8640000",
                                       pet + ".9",
                                       "n",
                                       ""});
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  // The event tells that the trap is queued, and TakeTrap then takes it.
  ASSERT_EQ(WaitForSingleObject(available_, 10000), WAIT_OBJECT_0);

  AsnObjectIdentifier enterprise;
  AsnNetworkAddress agent;
  AsnInteger generic, specific;
  AsnTimeticks stamp;
  SnmpVarBindList variables;
  ASSERT_TRUE(TakeTrap(&enterprise, &agent, &generic, &specific, &stamp, &variables));
  LPSTR text = nullptr;
  // The enterprise comes back as named text, which the caller frees with SnmpUtilMemFree.
  ASSERT_TRUE(SnmpMgrOidToStr(&enterprise, &text));
  EXPECT_STREQ(text, sentravo::kPetEnterpriseMibText);
  SnmpUtilMemFree(text);
  // The agent is the four address bytes given to snmptrap, and dynamic marks the stream as one the
  // caller frees, as done below.
  ASSERT_EQ(agent.length, 4u);
  EXPECT_TRUE(agent.dynamic);
  EXPECT_EQ(Octets(agent), std::string("\x0A\x14\x1E\x28", 4));
  EXPECT_EQ(generic, 6);
  EXPECT_EQ(specific, sentravo::kHeartbeatSpecific);
  EXPECT_EQ(stamp, 12345u);
  ASSERT_EQ(variables.len, 9u);
  const SnmpVarBind* v = variables.list;
  // Names come back in the order they were sent, .1 through .9.
  for (UINT i = 0; i < variables.len; ++i) {
    EXPECT_EQ(snmp::OidToText(v[i].name), pet + "." + std::to_string(i + 1));
  }
  EXPECT_EQ(v[0].value.asnType, ASN_INTEGER);
  EXPECT_EQ(v[0].value.asnValue.number, INT32_MIN);
  EXPECT_EQ(v[1].value.asnType, ASN_OCTETSTRING);
  EXPECT_EQ(Octets(v[1].value.asnValue.string), "Machine Down");
  EXPECT_EQ(v[2].value.asnType, ASN_OCTETSTRING);
  EXPECT_EQ(Octets(v[2].value.asnValue.string), std::string("\x00\x01\xFE\xFF", 4));
  EXPECT_EQ(v[3].value.asnType, ASN_OBJECTIDENTIFIER);
  EXPECT_EQ(snmp::OidToText(v[3].value.asnValue.object), sentravo::kProductEnterpriseText);
  EXPECT_EQ(v[4].value.asnType, ASN_IPADDRESS);
  EXPECT_EQ(Octets(v[4].value.asnValue.address), std::string("\xC0\xA8\x00\xFE", 4));
  EXPECT_EQ(v[5].value.asnType, ASN_COUNTER32);
  EXPECT_EQ(v[5].value.asnValue.counter, 4294967295u);
  EXPECT_EQ(v[6].value.asnType, ASN_GAUGE32);
  EXPECT_EQ(v[6].value.asnValue.gauge, 3000000000u);
  EXPECT_EQ(v[7].value.asnType, ASN_TIMETICKS);
  EXPECT_EQ(v[7].value.asnValue.ticks, 8640000u);
  EXPECT_EQ(v[8].value.asnType, ASN_NULL);
  // Each out value owns memory: the enterprise, the agent stream and the variable list are each
  // freed before the next trap reuses them.
  SnmpUtilOidFree(&enterprise);
  SnmpUtilMemFree(agent.stream);
  SnmpUtilVarBindListFree(&variables);

  // A generic trap without variables, and nothing after it.
  sent = SendWithSnmptrap(port_, {"1.3.6.1.6.3.1.1.5", "127.0.0.9", "2", "0", "77"});
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  ASSERT_TRUE(TakeTrap(&enterprise, &agent, &generic, &specific, &stamp, &variables));
  EXPECT_EQ(snmp::OidToText(enterprise), "1.3.6.1.6.3.1.1.5");
  EXPECT_EQ(Octets(agent), std::string("\x7F\x00\x00\x09", 4));
  EXPECT_EQ(generic, SNMP_GENERICTRAP_LINKDOWN);
  EXPECT_EQ(stamp, 77u);
  EXPECT_EQ(variables.len, 0u);
  EXPECT_EQ(variables.list, nullptr);
  SnmpUtilOidFree(&enterprise);
  SnmpUtilMemFree(agent.stream);
  // The queue is now empty, so a further take fails with the no-traps reason.
  EXPECT_FALSE(SnmpMgrGetTrap(&enterprise, &agent, &generic, &specific, &stamp, &variables));
  EXPECT_EQ(GetLastError(), SNMP_MGMTAPI_NOTRAPS);
}

TEST_F(MgmtApiTest, UndecodableDatagramsAreSkippedAndCounted) {
  Listen();
  // Raw datagrams sent to the trap port bypass snmptrap, so one of them can be undecodable.
  int sender = LoopbackSender(port_);
  const char garbage[] = "not a trap";
  // sizeof includes the terminating zero, so 11 bytes are sent.
  ASSERT_GT(::send(sender, garbage, sizeof garbage, 0), 0);
  auto trap = EncodedTrap(99);
  ASSERT_GT(::send(sender, trap.data(), trap.size(), 0), 0);
  ::close(sender);
  // received counts every datagram, decodable or not, so it reaches 2 once both have arrived.
  ASSERT_TRUE(Eventually([] { return mgmtapi::GetTrapStatistics().received == 2; }));
  mgmtapi::ReceivedTrap received;
  ASSERT_TRUE(mgmtapi::GetTrap(&received));
  EXPECT_EQ(received.message.specific, 99);
  // The sender is the datagram's source, the loopback address, and the community is the one
  // EncodedTrap writes.
  EXPECT_EQ(received.sender.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(Octets(received.message.community), "public");
  EXPECT_FALSE(mgmtapi::GetTrap(&received));
  mgmtapi::TrapStatistics stats = mgmtapi::GetTrapStatistics();
  // Of the two datagrams, one is counted undecodable and the other delivered, and nothing was
  // dropped.
  EXPECT_EQ(stats.undecodable, 1u);
  EXPECT_EQ(stats.delivered, 1u);
  EXPECT_EQ(stats.queue_drops, 0u);
}

TEST_F(MgmtApiTest, CallsOutOfTurnFailWithTheirReason) {
  AsnObjectIdentifier enterprise;
  AsnNetworkAddress agent;
  AsnInteger generic, specific;
  AsnTimeticks stamp;
  SnmpVarBindList variables;
  // Before listening there is nothing to take, and the reason given is no traps rather than a bad
  // call.
  EXPECT_FALSE(SnmpMgrGetTrap(&enterprise, &agent, &generic, &specific, &stamp, &variables));
  EXPECT_EQ(GetLastError(), SNMP_MGMTAPI_NOTRAPS);
  // A null out pointer is refused with invalid parameter.
  EXPECT_FALSE(SnmpMgrGetTrap(nullptr, &agent, &generic, &specific, &stamp, &variables));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SnmpMgrTrapListen(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  Listen();
  HANDLE again = nullptr;
  // A second listen while one is active is refused with the duplicate-init reason.
  EXPECT_FALSE(SnmpMgrTrapListen(&again));
  EXPECT_EQ(GetLastError(), SNMP_MGMTAPI_TRAP_DUPINIT);
  // After stopping, listening may start again.
  mgmtapi::StopTrapListen();
  // TearDown stops this second listen.
  Listen();
}

TEST_F(MgmtApiTest, ListeningBeforeTheServiceRunsAndAfterItRestarts) {
  // The fixture's service is stopped first, so listening starts with no service to subscribe to.
  StopService();
  // Listening itself succeeds without the service; only the subscription is missing, so the 200 ms
  // wait fails.
  ASSERT_TRUE(SnmpMgrTrapListen(&available_));
  EXPECT_FALSE(mgmtapi::WaitForSubscription(200));
  StartService();
  ASSERT_TRUE(mgmtapi::WaitForSubscription(10000));
  StopService();
  // Once the service is gone, subscribed becomes false; Eventually allows up to 10 s for that.
  ASSERT_TRUE(Eventually([] { return !mgmtapi::GetTrapStatistics().subscribed; }));
  StartService();
  ASSERT_TRUE(mgmtapi::WaitForSubscription(10000));
  // There is one subscription for each start of the service seen while listening.
  EXPECT_EQ(mgmtapi::GetTrapStatistics().subscriptions, 2u);
  // A trap sent after the restart still arrives through the new subscription.
  auto sent = SendWithSnmptrap(port_, {sentravo::kPetEnterpriseText, "10.0.0.1", "6", "5", "1"});
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  AsnObjectIdentifier enterprise;
  AsnNetworkAddress agent;
  AsnInteger generic, specific;
  AsnTimeticks stamp;
  SnmpVarBindList variables;
  ASSERT_TRUE(TakeTrap(&enterprise, &agent, &generic, &specific, &stamp, &variables));
  EXPECT_EQ(specific, 5);
  SnmpUtilOidFree(&enterprise);
  SnmpUtilMemFree(agent.stream);
  SnmpUtilVarBindListFree(&variables);
}

TEST_F(MgmtApiTest, AFullQueueDropsAndCountsRatherThanLosingSilently) {
  // The event is manual-reset, so it stays set after the traps arrive, and the zero-time wait
  // below sees it without clearing it.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    // This listener is separate from the global interface and has room for five queued traps, as
    // the counts below show. Its scope ends before the event is closed.
    mgmtapi::TrapListener listener({5, 50}, event);
    std::string error;
    ASSERT_TRUE(listener.Start(&error)) << error;
    ASSERT_TRUE(listener.WaitForSubscription(10000));
    int sender = LoopbackSender(port_);
    for (int i = 0; i < 20; ++i) {
      auto trap = EncodedTrap(i);
      ASSERT_GT(::send(sender, trap.data(), trap.size(), 0), 0);
    }
    ::close(sender);
    // All 20 datagrams are counted as received, even though only 5 fit in the queue.
    ASSERT_TRUE(Eventually([&listener] { return listener.statistics().received == 20; }));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    mgmtapi::ReceivedTrap trap;
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(listener.Pop(&trap));
      // Traps that arrive at a full queue are dropped, so the five queued are the first five sent,
      // 0 to 4.
      EXPECT_EQ(trap.message.specific, i) << "the oldest are kept";
    }
    EXPECT_FALSE(listener.Pop(&trap));
    mgmtapi::TrapStatistics stats = listener.statistics();
    // 20 received equals 5 delivered plus 15 dropped, and none are left waiting after the five
    // pops.
    EXPECT_EQ(stats.queue_drops, 15u);
    EXPECT_EQ(stats.delivered, 5u);
    EXPECT_EQ(stats.waiting, 0u);
  }
  CloseHandle(event);
}

// A program that takes its traps on the interface's thread: the handler
// runs there after each batch, and the event is set only for what it left.
struct TakenOnItsThread {
  // The thread that builds the object, which here is the test's own thread.
  std::thread::id caller = std::this_thread::get_id();
  // SIZE_MAX takes everything that is queued; 0 takes none and leaves the traps for the event.
  std::size_t take_per_call = SIZE_MAX;  // traps the handler takes each time it is called
  std::atomic<int> calls_off_the_caller{0};
  std::atomic<int> calls_on_the_caller{0};
  std::mutex mutex;
  std::vector<AsnInteger> taken;

  // Counts which thread called it, then takes up to take_per_call traps. The count is checked
  // before GetTrap, so with 0 no trap is taken.
  static void Handle(void* context) {
    auto* self = static_cast<TakenOnItsThread*>(context);
    (std::this_thread::get_id() == self->caller ? self->calls_on_the_caller : self->calls_off_the_caller)++;
    mgmtapi::ReceivedTrap trap;
    for (std::size_t i = 0; i < self->take_per_call && mgmtapi::GetTrap(&trap); ++i) {
      // The lock guards taken, which the handler fills on the interface's thread while the test
      // reads its size through count().
      std::lock_guard<std::mutex> hold(self->mutex);
      self->taken.push_back(trap.message.specific);
    }
  }
  std::size_t count() {
    std::lock_guard<std::mutex> hold(mutex);
    return taken.size();
  }
};

TEST_F(MgmtApiTest, AHandlerTakesTheTrapsOnTheInterfacesThreadAndTheEventTellsWhatItLeft) {
  // The test runs once with a handler that takes everything and once with one that takes nothing.
  for (std::size_t per_call : {SIZE_MAX, std::size_t{0}}) {
    SCOPED_TRACE(per_call == 0 ? "the handler takes none" : "the handler takes all");
    TakenOnItsThread handler;
    handler.take_per_call = per_call;
    // Each round starts a new listen. The StopTrapListen at the end of the round lets the next
    // round listen again, since a second listen is otherwise refused.
    ASSERT_TRUE(mgmtapi::TrapListenOnItsThread(&available_, &TakenOnItsThread::Handle, &handler)) << GetLastError();
    ASSERT_TRUE(mgmtapi::WaitForSubscription(10000));
    int sender = LoopbackSender(port_);
    for (int i = 1; i <= 3; ++i) {
      auto trap = EncodedTrap(i);
      ASSERT_GT(::send(sender, trap.data(), trap.size(), 0), 0);
    }
    ::close(sender);
    if (per_call != 0) {
      // When the handler takes every trap, in the order sent, the event is left unset.
      ASSERT_TRUE(Eventually([&] { return handler.count() == 3; }));
      EXPECT_EQ(handler.taken, (std::vector<AsnInteger>{1, 2, 3}));
      EXPECT_EQ(WaitForSingleObject(available_, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "nothing was left";
    } else {
      // When the handler takes nothing, the three traps stay queued, the event is set, and the
      // test takes them itself in order.
      ASSERT_TRUE(Eventually([] { return mgmtapi::GetTrapStatistics().received == 3; }));
      EXPECT_EQ(WaitForSingleObject(available_, 0), WAIT_OBJECT_0) << "the traps left wait for the program";
      mgmtapi::ReceivedTrap trap;
      for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(mgmtapi::GetTrap(&trap));
        EXPECT_EQ(trap.message.specific, i);
      }
    }
    // The handler was called, and only on a thread other than the test's.
    EXPECT_GT(handler.calls_off_the_caller.load(), 0);
    EXPECT_EQ(handler.calls_on_the_caller.load(), 0);
    mgmtapi::StopTrapListen();
  }
  HANDLE ignored = nullptr;
  // A null handler is refused with invalid parameter.
  EXPECT_FALSE(mgmtapi::TrapListenOnItsThread(&ignored, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SnmpMgrOidToStrTest, NamesAlongTheRegistrationTreeThenNumbers) {
  struct Case {
    const char* oid;
    const char* text;
  };
  const Case cases[] = {
      {"1.3.6.1.4.1.3183.1.1", ".iso.org.dod.internet.private.enterprises.3183.1.1"},
      {"1.3.6.1.4.1.3183.1.1.2", ".iso.org.dod.internet.private.enterprises.3183.1.1.2"},
      {"1.3.6.1.4.1.73.32.2", ".iso.org.dod.internet.private.enterprises.73.32.2"},
      {"1.3.6.1.2.1.1.5.0", ".iso.org.dod.internet.mgmt.mib-2.system.5.0"},
      {"1.3.6.1.6.3.1.1.5", ".iso.org.dod.internet.snmpV2.snmpModules.1.1.5"},
      {"1.3.7.1", ".iso.org.7.1"},
      {"1.2.6", ".iso.2.6"},
      {"2.5", ".joint-iso-ccitt.5"},
      {"4.3.6", ".4.3.6"},
      {"1", ".iso"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    AsnObjectIdentifier oid;
    // Each text is parsed into an identifier and turned back into text, and both results are
    // freed.
    ASSERT_TRUE(snmp::OidFromText(c.oid, &oid));
    LPSTR text = nullptr;
    ASSERT_TRUE(SnmpMgrOidToStr(&oid, &text));
    EXPECT_STREQ(text, c.text);
    SnmpUtilMemFree(text);
    SnmpUtilOidFree(&oid);
  }
  LPSTR text = nullptr;
  // A null identifier is refused with invalid parameter.
  EXPECT_FALSE(SnmpMgrOidToStr(nullptr, &text));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
