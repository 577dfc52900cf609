// The trap service in this process, with raw subscribers on its socket: every
// datagram to every subscriber in order with its sender, slow and gone
// subscribers, garbage, and the checks made before it runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "common/log/log.h"
#include "platform/counters/counter_block.h"
#include "platform/station/station.h"
#include "platform/trapsvc/garbage_log.h"
#include "platform/trapsvc/protocol.h"
#include "platform/trapsvc/service.h"
#include "tests/support/station_setup.h"

namespace {

using sentravo::testing::EncodedTrap;
using sentravo::testing::LoopbackSender;
using sentravo::testing::Occurrences;
using sentravo::testing::ReadFile;
using sentravo::testing::UseFreeTrapPort;
using Bytes = std::vector<std::uint8_t>;

// A subscriber that reads the protocol by hand.
class RawSubscriber {
 public:
  // Closing on destruction releases the socket even when a failed ASSERT ends a test early; Close
  // resets fd_ to -1, so calling it again, as the destructor does after an explicit Close, does
  // nothing.
  ~RawSubscriber() { Close(); }

  // Connects and reads the status message that confirms the subscription.
  bool Subscribe() {
    // SOCK_SEQPACKET keeps message boundaries, so each recv in Next returns exactly one protocol
    // message; the socket's result is not checked here, and a failed socket makes the connect
    // below fail instead.
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = trapsvc::SubscriptionSocketPath();
    // The terminating zero is copied too, so sun_path holds the path as a C string.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    trapsvc::Header header;
    Bytes datagram;
    // The subscription counts as confirmed only when the first message arrives within 5 s and is a
    // status message; a first datagram, a timeout or an unparsable message all give false.
    return Next(&header, &datagram, 5000) && header.kind == trapsvc::MessageKind::kStatus;
  }

  // The next message within ms.
  bool Next(trapsvc::Header* header, Bytes* datagram, int ms) {
    // A timeout or poll error returns false without reading, which is what ends NextDatagram and
    // the drain loops of the tests after the service has gone quiet.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    // The buffer is sized to the protocol's largest message so that one recv takes a whole
    // message.
    std::vector<std::uint8_t> buffer(trapsvc::kMaxMessage);
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    // A return of 0 is the service closing the connection, for example after Stop, and ends the
    // reader like a timeout.
    if (n <= 0) return false;
    std::span<const std::uint8_t> payload;
    // The payload is a view into buffer, which dies at the end of this call, so it is copied into
    // *datagram before returning.
    if (!trapsvc::ParseMessage({buffer.data(), static_cast<std::size_t>(n)}, header, &payload)) return false;
    datagram->assign(payload.begin(), payload.end());
    return true;
  }

  // The next datagram, skipping status messages; its header in *header.
  bool NextDatagram(trapsvc::Header* header, Bytes* datagram, int ms) {
    // Status messages are read and dropped, but each still overwrites *header and *datagram, so
    // the caller can rely on them only when true comes back.
    while (Next(header, datagram, ms)) {
      if (header->kind == trapsvc::MessageKind::kDatagram) return true;
    }
    return false;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The port the kernel gave a sender socket, which the service reports as sender_port; the
// getsockname result is not checked, so on error this gives 0.
std::uint16_t LocalPort(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

class TrapServiceTest : public sentravo::testing::StationTest {
 protected:
  // The service is started on the test thread, so bind and setup errors fail the test at once, and
  // only then is Run moved to a background thread whose result TearDown checks.
  void StartService(trapsvc::ServiceOptions options = {}) {
    port_ = UseFreeTrapPort();
    ASSERT_GT(port_, 0);
    log_.Open(station::TempDir(), "snmptrapsvc.log");
    service_ = std::make_unique<trapsvc::TrapService>(options, &log_);
    std::string error;
    ASSERT_TRUE(service_->Start(&error)) << error;
    // options.port is left at its default, so the service is expected to have taken the port
    // UseFreeTrapPort just chose.
    ASSERT_EQ(service_->port(), port_);
    thread_ = std::thread([this] { run_result_ = service_->Run(); });
  }

  void TearDown() override {
    // The thread is joinable only if the test started the service and did not stop and join it
    // itself, so Stop and join never run twice; Stop makes Run return, and 0 is its expected
    // result.
    if (thread_.joinable()) {
      service_->Stop();
      thread_.join();
      EXPECT_EQ(run_result_, 0);
    }
  }

  std::string Log() { return ReadFile(log_.path()); }
  // The service's counter block as another program reads it; empty when
  // there is none.
  static std::map<std::string, std::uint64_t> Counters() {
    std::vector<counters::CounterValue> values;
    bool present = false;
    // present is not looked at: with no counter block values stays empty, and the empty map is
    // what the stopped-service check expects.
    EXPECT_TRUE(counters::ReadCounterBlock(trapsvc::kServiceName, &values, &present).ok());
    std::map<std::string, std::uint64_t> named;
    for (const auto& value : values) named[value.name] = value.value;
    return named;
  }

  // The service writes some lines after the datagrams that caused them have
  // gone out; looks for text in the log for up to 5 s.
  bool LogShows(const std::string& text) {
    // 500 tries 10 ms apart give the 5 s.
    for (int i = 0; i < 500; ++i) {
      if (Log().find(text) != std::string::npos) return true;
      // poll on no descriptors serves as a 10 ms sleep.
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 10);
    }
    return false;
  }

  void Send(int fd, const Bytes& datagram) {
    // As a helper returning void, a failed ASSERT here leaves only Send; the test is marked failed
    // but goes on.
    ASSERT_EQ(::send(fd, datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
  }

  int port_ = 0;
  sentravo::LogFile log_;
  std::unique_ptr<trapsvc::TrapService> service_;
  std::thread thread_;
  // Written by the service thread when Run returns and read only after join; -1 means Run has not
  // returned.
  std::atomic<int> run_result_{-1};
};

TEST_F(TrapServiceTest, EveryDatagramReachesEverySubscriberInOrderWithItsSender) {
  StartService();
  RawSubscriber first, second;
  ASSERT_TRUE(first.Subscribe());
  ASSERT_TRUE(second.Subscribe());
  int sender = LoopbackSender(port_);
  ASSERT_GE(sender, 0);
  const int kCount = 200;
  // Every tenth one is no trap at all: forwarded just the same.
  auto Expected = [](int i) { return i % 10 == 9 ? Bytes{'x', static_cast<std::uint8_t>(i)} : EncodedTrap(i); };
  for (int i = 0; i < kCount; ++i) {
    Send(sender, Expected(i));
  }
  // Reading the first subscriber in full before the second works only because both get all 200
  // without drops; received equal to i + 1 shows the counter numbers datagrams from 1 in arrival
  // order.
  for (RawSubscriber* s : {&first, &second}) {
    for (int i = 0; i < kCount; ++i) {
      trapsvc::Header header;
      Bytes datagram;
      ASSERT_TRUE(s->NextDatagram(&header, &datagram, 5000)) << i;
      EXPECT_EQ(datagram, Expected(i));
      EXPECT_EQ(header.sender.s_addr, htonl(INADDR_LOOPBACK));
      EXPECT_EQ(header.sender_port, LocalPort(sender));
      EXPECT_EQ(header.counters.received, static_cast<std::uint64_t>(i + 1));
      EXPECT_EQ(header.counters.subscriber_drops, 0u);
    }
  }
  ::close(sender);
  // kCount / 10 = 20 non-trap datagrams.
  EXPECT_EQ(service_->stats().undecodable, static_cast<std::uint64_t>(kCount / 10));
}

TEST_F(TrapServiceTest, ASlowSubscriberDoesNotHoldUpTheOthersAndLearnsWhatItMissed) {
  trapsvc::ServiceOptions options;
  // A queue_limit of 16 makes the slow subscriber fall behind quickly, so drops are certain.
  options.queue_limit = 16;
  StartService(options);
  RawSubscriber slow, fast;
  ASSERT_TRUE(slow.Subscribe());
  ASSERT_TRUE(fast.Subscribe());
  int sender = LoopbackSender(port_);
  const int kCount = 3000;
  // The fast subscriber keeps up (the sender waits for it every 50), the
  // slow one reads nothing until the end.
  for (int i = 0; i < kCount; ++i) {
    Send(sender, EncodedTrap(i));
    // After sends 49, 99, ... the fast subscriber reads back the 50 just sent, which paces the
    // sender to it so it never drops.
    if (i % 50 == 49) {
      for (int j = i - 49; j <= i; ++j) {
        trapsvc::Header header;
        Bytes datagram;
        ASSERT_TRUE(fast.NextDatagram(&header, &datagram, 5000)) << j;
        ASSERT_EQ(datagram, EncodedTrap(j));
      }
    }
  }
  ::close(sender);
  // Now the slow one drains what the socket and its queue kept: each in
  // order, and the counters of the last message account for the rest.
  int got = 0;
  int last = -1;
  trapsvc::Header header;
  Bytes datagram;
  std::uint64_t drops = 0;
  // Stops once every datagram is accounted for as read or dropped, or after 5 s of silence; drops
  // is taken from status messages too, since they carry the counters.
  while (got + drops < static_cast<std::uint64_t>(kCount) && slow.Next(&header, &datagram, 5000)) {
    drops = header.counters.subscriber_drops;
    if (header.kind != trapsvc::MessageKind::kDatagram) continue;
    ++got;
    // received numbers datagrams from 1, so received 17 means EncodedTrap(16).
    int index = static_cast<int>(header.counters.received) - 1;
    EXPECT_GT(index, last);
    EXPECT_EQ(datagram, EncodedTrap(index));
    // What was dropped before this one is exactly the gap so far.
    EXPECT_EQ(header.counters.subscriber_drops, static_cast<std::uint64_t>(index - (got - 1)));
    last = index;
  }
  // At least one drop shows the slow subscriber really lagged behind.
  EXPECT_LT(got, kCount);
  EXPECT_EQ(got + drops, static_cast<std::uint64_t>(kCount));
  EXPECT_EQ(service_->stats().subscriber_drops, drops);
  EXPECT_EQ(service_->stats().port_drops, 0u);
  EXPECT_TRUE(LogShows("is not keeping up")) << Log();
  const std::map<std::string, std::uint64_t> expected = {
      {"received", kCount}, {"malformed", 0}, {"port_drops", 0}, {"subscriber_drops", drops}};
  EXPECT_EQ(Counters(), expected);

  // A stopped service shows none.
  service_->Stop();
  // The test joins the thread itself, so TearDown finds it not joinable and skips its Stop.
  thread_.join();
  EXPECT_EQ(run_result_, 0);
  // Counters is read with the service object destroyed, not just stopped.
  service_.reset();
  EXPECT_TRUE(Counters().empty());
}

TEST_F(TrapServiceTest, ASubscriberThatGoesAwayIsForgotten) {
  StartService();
  RawSubscriber gone, staying;
  ASSERT_TRUE(gone.Subscribe());
  ASSERT_TRUE(staying.Subscribe());
  // The first subscriber leaves before any datagram is sent, so the service must find it gone
  // while still forwarding to the other.
  gone.Close();
  int sender = LoopbackSender(port_);
  for (int i = 0; i < 20; ++i) Send(sender, EncodedTrap(i));
  for (int i = 0; i < 20; ++i) {
    trapsvc::Header header;
    Bytes datagram;
    ASSERT_TRUE(staying.NextDatagram(&header, &datagram, 5000));
    EXPECT_EQ(datagram, EncodedTrap(i));
  }
  ::close(sender);
  // The departing subscriber was the first to subscribe and carries this process's pid; exactly
  // one departure line shows the staying one is never reported as gone.
  EXPECT_TRUE(LogShows("subscriber 1 (pid " + std::to_string(::getpid()) + ") left")) << Log();
  EXPECT_EQ(Occurrences(Log(), ") left"), 1);
}

// What the service took is handed on at its stop even to a subscriber that
// had read nothing yet: its socket and its queue in the service hold
// thousands, and it reads them all, in order, before the connection ends.
TEST_F(TrapServiceTest, AStopHandsEveryTakenDatagramToTheSubscribersBeforeTheConnectionEnds) {
  StartService();
  RawSubscriber late;
  ASSERT_TRUE(late.Subscribe());
  int sender = LoopbackSender(port_);
  const int kCount = 3000;
  for (int i = 0; i < kCount; ++i) Send(sender, EncodedTrap(i));
  ::close(sender);
  // Waits up to 5 s until all 3000 are counted as received, so Stop comes only after everything
  // was taken from the port.
  for (int i = 0; i < 500 && service_->stats().received < static_cast<std::uint64_t>(kCount); ++i) {
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 10);
  }
  ASSERT_EQ(service_->stats().received, static_cast<std::uint64_t>(kCount));
  // Run's thread still runs while the subscriber drains; the loop ends when the connection closes
  // or 5 s pass, and the join waits until then.
  service_->Stop();
  int got = 0;
  trapsvc::Header header;
  Bytes datagram;
  while (late.NextDatagram(&header, &datagram, 5000)) {
    ASSERT_EQ(datagram, EncodedTrap(got)) << got;
    ++got;
  }
  thread_.join();
  EXPECT_EQ(got, kCount) << Log();
  EXPECT_EQ(service_->stats().subscriber_drops, 0u);
}

// Paused, the service has handed on what it took and takes nothing at its
// port (the kernel drops it, and the drops are told once it reads again);
// continued, it forwards again.
TEST_F(TrapServiceTest, APauseHandsOnWhatWasTakenAndClosesThePortUntilContinued) {
  StartService();
  RawSubscriber subscriber;
  ASSERT_TRUE(subscriber.Subscribe());
  int sender = LoopbackSender(port_);
  for (int i = 0; i < 100; ++i) Send(sender, EncodedTrap(i));
  auto reaches = [](trapsvc::TrapService* service, bool pause) {
    // The promise is shared with the callback, so the callback stays valid even if it fires after
    // the 10 s wait has given up; reaches is true only when it fires in time with true.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    auto tell = [done](bool reached) { done->set_value(reached); };
    pause ? service->Pause(tell) : service->Continue(tell);
    return result.wait_for(std::chrono::seconds(10)) == std::future_status::ready && result.get();
  };
  ASSERT_TRUE(reaches(service_.get(), true)) << Log();
  // These 50 arrive while paused; the test expects them to be counted as port_drops, not
  // forwarded.
  for (int i = 100; i < 150; ++i) Send(sender, EncodedTrap(i));
  ASSERT_TRUE(reaches(service_.get(), false)) << Log();
  Send(sender, EncodedTrap(999));
  ::close(sender);
  trapsvc::Header header;
  Bytes datagram;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(subscriber.NextDatagram(&header, &datagram, 5000)) << i;
    ASSERT_EQ(datagram, EncodedTrap(i));
  }
  ASSERT_TRUE(subscriber.NextDatagram(&header, &datagram, 5000));
  EXPECT_EQ(datagram, EncodedTrap(999));
  // 101 is the 100 forwarded before the pause plus this one; the 50 sent while paused show only as
  // port_drops.
  EXPECT_EQ(header.counters.received, 101u);
  EXPECT_EQ(header.counters.port_drops, 50u);
  EXPECT_TRUE(LogShows("trap port closed after 100 datagrams received")) << Log();
}

TEST_F(TrapServiceTest, GarbageIsForwardedAsItIsAndLoggedOncePerSender) {
  StartService();
  RawSubscriber subscriber;
  ASSERT_TRUE(subscriber.Subscribe());
  // Two loopback source addresses give the garbage log two distinct senders.
  int first = LoopbackSender(port_, "127.0.0.1");
  int second = LoopbackSender(port_, "127.0.0.2");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  const Bytes garbage = {'h', 'e', 'l', 'l', 'o'};
  for (int i = 0; i < 3; ++i) Send(first, garbage);
  // 0x30 with length byte 0x80 is the indefinite-length form the log line below names.
  Send(second, Bytes{0x30, 0x80});
  Send(first, EncodedTrap(7));
  for (int i = 0; i < 5; ++i) {
    trapsvc::Header header;
    Bytes datagram;
    ASSERT_TRUE(subscriber.NextDatagram(&header, &datagram, 5000)) << i;
    // Expected order: the first sender's three garbage datagrams, the second's one, then trap 7.
    const Bytes expected = i < 3 ? garbage : (i == 3 ? Bytes{0x30, 0x80} : EncodedTrap(7));
    EXPECT_EQ(datagram, expected);
  }
  std::string log = Log();
  EXPECT_EQ(Occurrences(log, "is no SNMPv1 trap"), 2) << log;
  EXPECT_EQ(Occurrences(log, "datagram from 127.0.0.1:" + std::to_string(LocalPort(first)) +
                                 " is no SNMPv1 trap: wrong tag at offset 0"),
            1)
      << log;
  EXPECT_EQ(Occurrences(log, "datagram from 127.0.0.2:" + std::to_string(LocalPort(second)) +
                                 " is no SNMPv1 trap: indefinite length at offset 0"),
            1)
      << log;
  // 3 + 1 undecodable datagrams; received 5 also counts the trap.
  EXPECT_EQ(service_->stats().undecodable, 4u);
  EXPECT_EQ(Counters()["malformed"], 4u);
  EXPECT_EQ(Counters()["received"], 5u);
  ::close(first);
  ::close(second);
}

TEST(GarbageLogTest, OneLinePerSenderPerMinuteTellingHowManyMoreCame) {
  trapsvc::GarbageLog log;
  in_addr a{}, b{};
  ::inet_pton(AF_INET, "10.0.0.1", &a);
  ::inet_pton(AF_INET, "10.0.0.2", &b);
  // Times are in ms: the first note from a sender gives a line at once.
  EXPECT_EQ(log.Note(a, 5, 1000, "why"), "datagram from 10.0.0.1:5 is no SNMPv1 trap: why");
  EXPECT_EQ(log.Note(a, 6, 2000, "why"), "");
  // 60999 is 1 ms short of a minute after the line at 1000, so it is still silent.
  EXPECT_EQ(log.Note(a, 7, 60999, "why"), "");
  // Each sender has its own minute: b gets a line while a is silent.
  EXPECT_EQ(log.Note(b, 5, 3000, "other"), "datagram from 10.0.0.2:5 is no SNMPv1 trap: other");
  // Exactly 60000 after a's last line: a new line that reports the two silent notes at 2000 and
  // 60999.
  EXPECT_EQ(log.Note(a, 8, 61000, "why"),
            "datagram from 10.0.0.1:8 is no SNMPv1 trap (2 more came since the last line): why");
  // The minute starts again at 61000, so 62000 is silent.
  EXPECT_EQ(log.Note(a, 8, 62000, "why"), "");
}

TEST(GarbageLogTest, TooManySendersShareOneLineAMinute) {
  trapsvc::GarbageLog log;
  int lines = 0;
  // kMaxSenders + 100 distinct senders at the same time: each of the first kMaxSenders gets a
  // line, and the 100 beyond share one, so kMaxSenders + 1.
  for (std::uint32_t i = 0; i < trapsvc::GarbageLog::kMaxSenders + 100; ++i) {
    in_addr sender{htonl(0x0A000000u + i)};
    if (!log.Note(sender, 1, 1000, "x").empty()) ++lines;
  }
  EXPECT_EQ(lines, static_cast<int>(trapsvc::GarbageLog::kMaxSenders) + 1);
  // A minute on, the remembered senders are forgotten to make room again.
  in_addr late{htonl(0x0B000000u)};
  // At 61000 a new sender gets its own line again.
  EXPECT_NE(log.Note(late, 1, 61000, "x"), "");
}

TEST_F(TrapServiceTest, ASecondServiceOnTheStationIsRefused) {
  StartService();
  sentravo::LogFile other_log;
  trapsvc::ServiceOptions options;
  // A free port of its own, so the refusal comes from the station check, not from a port clash.
  options.port = sentravo::testing::FreeLoopbackPort(true);
  trapsvc::TrapService second(options, &other_log);
  std::string error;
  EXPECT_FALSE(second.Start(&error));
  EXPECT_EQ(error, "another trap service runs on this station");
  // The first one still serves.
  RawSubscriber subscriber;
  EXPECT_TRUE(subscriber.Subscribe());
}

TEST_F(TrapServiceTest, APortInUseOrABadAddressIsReportedBeforeRunning) {
  int port = UseFreeTrapPort();
  int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  {
    // No log file; the inner scope destroys this service before the holder socket is closed.
    trapsvc::TrapService service({}, nullptr);
    std::string error;
    EXPECT_FALSE(service.Start(&error));
    EXPECT_NE(error.find("cannot bind the trap port 0.0.0.0:" + std::to_string(port)), std::string::npos) << error;
  }
  ::close(holder);
  trapsvc::ServiceOptions options;
  // 300 is beyond one octet, so this is no IPv4 address.
  options.bind_address = "127.0.0.300";
  trapsvc::TrapService service(options, nullptr);
  std::string error;
  EXPECT_FALSE(service.Start(&error));
  EXPECT_EQ(error, "\"127.0.0.300\" is no IPv4 address");
}

TEST_F(TrapServiceTest, BindsOnlyTheAddressItIsGiven) {
  trapsvc::ServiceOptions options;
  options.bind_address = "127.0.0.3";
  StartService(options);
  RawSubscriber subscriber;
  ASSERT_TRUE(subscriber.Subscribe());
  // The port is free on the other loopback addresses.
  int other = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(other);
  int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::inet_pton(AF_INET, "127.0.0.3", &address.sin_addr);
  // address is reused with the service's port, now pointed at 127.0.0.3.
  ASSERT_EQ(::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  Send(sender, EncodedTrap(3));
  trapsvc::Header header;
  Bytes datagram;
  ASSERT_TRUE(subscriber.NextDatagram(&header, &datagram, 5000));
  EXPECT_EQ(datagram, EncodedTrap(3));
  ::close(sender);
}

}  // namespace
