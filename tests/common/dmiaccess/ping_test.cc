// The reachability probe: the echo request it builds, which datagram it takes
// for its reply and which it skips, every failure on its way (through a
// scripted set of calls), and real probes on loopback, including a network
// namespace of the test's own where echo requests go unanswered, and one
// with a machine that never answers beside loopback.
#include "common/dmiaccess/ping.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/dmiaccess/dmiaccess.h"
#include "platform/base/os.h"
#include "tests/support/private_network.h"

namespace {

using dmiaccess::PingNodeWith;
using dmiaccess::PingSystem;
using sentravo::testing::IgnoreEchoRequests;

// --- The echo request and the reply check ----------------------------------

TEST(PingPacketTest, ChecksumIsTheOnesComplementSumAsBytesLieInMemory) {
  // The classic example: the words 0001 f203 f4f5 f6f7 give the checksum 220d,
  // which lies in memory as the bytes 22 0d whatever the machine's byte order.
  const BYTE data[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  WORD checksum = dmiaccess::IcmpChecksum(data);
  BYTE stored[2];
  std::memcpy(stored, &checksum, 2);
  EXPECT_EQ(stored[0], 0x22);
  EXPECT_EQ(stored[1], 0x0d);
  // An odd last byte is added alone (as the low byte of a word here).
  const BYTE odd[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(dmiaccess::IcmpChecksum(odd), static_cast<WORD>(~(0x0201 + 0x03)));
  // Carries fold back in.
  const BYTE carry[] = {0xff, 0xff, 0x02, 0x00};
  EXPECT_EQ(dmiaccess::IcmpChecksum(carry), static_cast<WORD>(~0x0002));
  EXPECT_EQ(dmiaccess::IcmpChecksum({}), 0xFFFF);
}

TEST(PingPacketTest, EchoRequestLayout) {
  BYTE request[dmiaccess::kEchoRequestSize];
  dmiaccess::BuildEchoRequest(0x1234, 0xBEEF, 0xA1B2C3D4, request);
  std::vector<BYTE> expected = {8, 0, 0, 0, 0x34, 0x12, 0xEF, 0xBE, 0xD4, 0xC3, 0xB2, 0xA1};
  expected.resize(dmiaccess::kEchoRequestSize, 'E');
  BYTE checksum[2] = {request[2], request[3]};
  request[2] = request[3] = 0;
  EXPECT_EQ(std::vector<BYTE>(request, request + sizeof request), expected);
  WORD computed = dmiaccess::IcmpChecksum(expected);
  EXPECT_EQ(std::memcmp(checksum, &computed, 2), 0);
  // With the checksum in place the whole request sums to 0xFFFF (checksum 0),
  // whatever the sequence number.
  for (WORD sequence : {0x0000, 0x0001, 0xBEEF, 0xFFFF}) {
    dmiaccess::BuildEchoRequest(0x1234, sequence, 0xA1B2C3D4, request);
    EXPECT_EQ(dmiaccess::IcmpChecksum(std::span<const BYTE>(request, sizeof request)), 0) << sequence;
  }
}

std::vector<BYTE> Datagram(std::size_t header_length, BYTE type, WORD identifier, WORD sequence,
                           std::size_t icmp_length = 8) {
  std::vector<BYTE> datagram(header_length + icmp_length, 0);
  datagram[0] = static_cast<BYTE>(0x40 | (header_length / 4));
  if (header_length + 1 <= datagram.size()) datagram[header_length] = type;
  if (header_length + 6 <= datagram.size()) std::memcpy(datagram.data() + header_length + 4, &identifier, 2);
  if (header_length + 8 <= datagram.size()) std::memcpy(datagram.data() + header_length + 6, &sequence, 2);
  return datagram;
}

TEST(PingPacketTest, OnlyAnEchoReplyWithOurIdentifierAndSequenceCounts) {
  struct Row {
    const char* what;
    std::vector<BYTE> datagram;
    bool answered;
  };
  std::vector<BYTE> short_reply = Datagram(20, 0, 0x0777, 0x0102);
  short_reply.resize(27);
  std::vector<BYTE> unusual_code = Datagram(20, 0, 0x0777, 0x0102);
  unusual_code[21] = 5;
  const Row rows[] = {
      {"reply", Datagram(20, 0, 0x0777, 0x0102), true},
      {"reply after IP options", Datagram(24, 0, 0x0777, 0x0102), true},
      {"code is not examined", unusual_code, true},
      {"reply with data", Datagram(20, 0, 0x0777, 0x0102, 44), true},
      {"another program's reply", Datagram(20, 0, 0x0778, 0x0102), false},
      {"identifier byte-swapped", Datagram(20, 0, 0x7707, 0x0102), false},
      {"another probe of ours", Datagram(20, 0, 0x0777, 0x0103), false},
      {"sequence byte-swapped", Datagram(20, 0, 0x0777, 0x0201), false},
      {"our own request", Datagram(20, 8, 0x0777, 0x0102), false},
      {"destination unreachable", Datagram(20, 3, 0x0777, 0x0102), false},
      {"shorter than header + 8", short_reply, false},
      {"header length beyond the datagram", Datagram(60, 0, 0x0777, 0x0102, 0), false},
      {"empty", {}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(dmiaccess::IsEchoReplyFor(row.datagram, 0x0777, 0x0102), row.answered) << row.what;
  }
}

// --- Every failure on the way, through scripted calls ------------------------

// A datagram reaching the scripted socket, made from the request the probe
// sent: by default the echo reply to it, from the address pinged.
struct Arrival {
  BYTE type = 0;
  WORD identifier_change = 0;  // xor-ed into the request's
  WORD sequence_change = 0;    // xor-ed into the request's
  const char* from = nullptr;  // the sender; nullptr: the address pinged
  int after_ms = 0;            // how long after the probe starts to wait for it
};

const Arrival kOwnReply{};
const Arrival kOtherProgramsReply{.identifier_change = 0x0100};
const Arrival kOtherProbesReply{.sequence_change = 0x0001};
const Arrival kOtherMachinesReply{.from = "10.0.0.6"};
const Arrival kOwnRequest{.type = 8};

// Calls that succeed unless told otherwise, deliver the scripted datagrams on
// a clock of their own, and count what was opened and freed.
class ScriptedPing : public PingSystem {
 public:
  std::string fail;  // name of the call that fails
  int allocations_before_failure = -1;
  std::deque<Arrival> arrivals;
  std::uint32_t pid = 0x51230777;
  // Moves only while the probe waits; each thread's probes have their own.
  os::FakeClock clock{0x01020304, 1000000000, os::Scope::kThisThread};

  std::vector<std::string> calls;
  std::vector<BYTE> sent;
  std::uint32_t sent_to = 0;
  std::vector<int> waits;  // the time-out of every wait, in order
  int open_sockets = 0;
  int live_blocks = 0;
  int timeout_ms = 0;

  int Startup(WORD version) override {
    calls.push_back("Startup");
    EXPECT_EQ(version, 0x0102);
    return fail == "Startup" ? 10091 : 0;
  }
  int OpenIcmpSocket() override {
    calls.push_back("OpenIcmpSocket");
    if (fail == "OpenIcmpSocket") return -1;
    ++open_sockets;
    return 42;
  }
  int FilterEchoReplies(int) override { return Step("FilterEchoReplies"); }
  int SetTimeouts(int, int milliseconds) override {
    timeout_ms = milliseconds;
    return Step("SetTimeouts");
  }
  void* AllocZeroed(std::size_t size) override {
    calls.push_back("AllocZeroed");
    EXPECT_EQ(size, 1024u);
    if (allocations_before_failure == 0) return nullptr;
    if (allocations_before_failure > 0) --allocations_before_failure;
    ++live_blocks;
    return std::calloc(1, size);
  }
  void Free(void* block) override {
    calls.push_back("Free");
    --live_blocks;
    std::free(block);
  }
  ssize_t SendTo(int, const void* data, std::size_t size, std::uint32_t address) override {
    sent.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
    sent_to = address;
    return Step("SendTo") == 0 ? static_cast<ssize_t>(size) : -1;
  }
  // The next datagram makes the socket readable if it arrives within the
  // wait; otherwise the whole wait passes.
  int WaitReadable(int, int milliseconds) override {
    calls.push_back("WaitReadable");
    waits.push_back(milliseconds);
    if (fail == "WaitReadable") return -1;
    if (arrivals.empty() || arrivals.front().after_ms > milliseconds) {
      clock.Advance(static_cast<std::uint64_t>(milliseconds));
      return 0;
    }
    clock.Advance(static_cast<std::uint64_t>(arrivals.front().after_ms));
    return 1;
  }
  ssize_t ReceiveFrom(int, void* buffer, std::size_t size, std::uint32_t* from) override {
    calls.push_back("ReceiveFrom");
    EXPECT_EQ(size, 1024u);
    if (fail == "ReceiveFrom") return -1;
    if (arrivals.empty() || sent.size() < 8) {
      ADD_FAILURE() << "read with nothing to read";
      return -1;
    }
    Arrival arrival = arrivals.front();
    arrivals.pop_front();
    WORD identifier;
    WORD sequence;
    std::memcpy(&identifier, sent.data() + 4, 2);
    std::memcpy(&sequence, sent.data() + 6, 2);
    std::vector<BYTE> datagram = Datagram(20, arrival.type, identifier ^ arrival.identifier_change,
                                          sequence ^ arrival.sequence_change, sent.size());
    std::memcpy(buffer, datagram.data(), datagram.size());
    *from = arrival.from != nullptr ? ::inet_addr(arrival.from) : sent_to;
    return static_cast<ssize_t>(datagram.size());
  }
  int Close(int socket) override {
    calls.push_back("Close");
    EXPECT_EQ(socket, 42);
    --open_sockets;
    return 0;
  }
  std::uint32_t ProcessId() override { return pid; }

  long Reads() const { return std::count(calls.begin(), calls.end(), "ReceiveFrom"); }

 private:
  int Step(const char* name) {
    calls.push_back(name);
    return fail == name ? -1 : 0;
  }
};

WORD SequenceOf(const std::vector<BYTE>& request) {
  WORD sequence = 0;
  if (request.size() >= 8) std::memcpy(&sequence, request.data() + 6, 2);
  return sequence;
}

TEST(PingNodeTest, AnswersTrueForTheReplyToItsOwnRequest) {
  ScriptedPing ping;
  ping.arrivals = {kOwnReply};
  EXPECT_TRUE(PingNodeWith(ping, "10.0.0.5"));
  EXPECT_EQ(ping.sent_to, ::inet_addr("10.0.0.5"));
  ASSERT_EQ(ping.sent.size(), 44u);
  // Identifier: the low 16 bits of the process id; the tick count at offset 8.
  EXPECT_EQ(ping.sent[4], 0x77);
  EXPECT_EQ(ping.sent[5], 0x07);
  EXPECT_EQ(ping.sent[8], 0x04);
  EXPECT_EQ(ping.sent[11], 0x01);
  // The checksum covers the sequence number.
  EXPECT_EQ(dmiaccess::IcmpChecksum(ping.sent), 0);
  EXPECT_EQ(ping.timeout_ms, 1000);
  EXPECT_EQ(ping.waits, std::vector<int>{1000});
  EXPECT_EQ(ping.open_sockets, 0);
  EXPECT_EQ(ping.live_blocks, 0);
}

TEST(PingNodeTest, ProbesRunningAtOnceSendDistinctSequenceNumbers) {
  // The probes of every thread share the identifier; only the sequence number
  // tells their replies apart.
  constexpr int kThreads = 4;
  constexpr int kProbesEach = 200;
  std::vector<std::vector<WORD>> sequences(kThreads);
  std::vector<std::thread> threads;
  for (auto& mine : sequences) {
    threads.emplace_back([&mine] {
      for (int i = 0; i < kProbesEach; ++i) {
        ScriptedPing ping;
        ping.arrivals = {kOwnReply};
        EXPECT_TRUE(PingNodeWith(ping, "10.0.0.5"));
        mine.push_back(SequenceOf(ping.sent));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<WORD> distinct;
  for (const auto& mine : sequences) distinct.insert(mine.begin(), mine.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kProbesEach));
}

TEST(PingNodeTest, OtherDatagramsAreSkippedUntilItsOwnReply) {
  struct Row {
    const char* what;
    std::vector<Arrival> arrivals;
    bool answered;
  };
  const Row rows[] = {
      {"another program's reply alone", {kOtherProgramsReply}, false},
      {"another probe's reply alone", {kOtherProbesReply}, false},
      {"another machine's reply with our identifier and sequence", {kOtherMachinesReply}, false},
      {"our own request alone", {kOwnRequest}, false},
      {"all of them, then our reply",
       {kOtherProgramsReply, kOwnRequest, kOtherProbesReply, kOtherMachinesReply, kOwnReply},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedPing ping;
    ping.arrivals.assign(row.arrivals.begin(), row.arrivals.end());
    EXPECT_EQ(PingNodeWith(ping, "10.0.0.5"), row.answered);
    // Every datagram is read, and with no reply of its own the probe waits
    // out its second.
    EXPECT_EQ(ping.Reads(), static_cast<long>(row.arrivals.size()));
    if (!row.answered) {
      EXPECT_EQ(ping.waits.back(), 1000);
    }
    EXPECT_EQ(ping.calls.back(), "Close");
    EXPECT_EQ(ping.open_sockets, 0);
    EXPECT_EQ(ping.live_blocks, 0);
  }
}

TEST(PingNodeTest, TheSecondRunsFromTheSendNotFromEachDatagram) {
  struct Row {
    const char* what;
    std::vector<Arrival> arrivals;
    bool answered;
    std::vector<int> waits;
  };
  auto other_after = [](int ms) { return Arrival{.identifier_change = 0x0100, .after_ms = ms}; };
  auto own_after = [](int ms) { return Arrival{.after_ms = ms}; };
  const Row rows[] = {
      {"own reply with 1 ms to spare", {other_after(400), own_after(599)}, true, {1000, 600}},
      {"others until the second is over", {other_after(400), other_after(600), own_after(0)}, false, {1000, 600}},
      {"own reply after the second", {other_after(400), other_after(400), own_after(400)}, false, {1000, 600, 200}},
  };
  // The tick count wraps during the wait.
  for (DWORD start : {DWORD{0x01020304}, DWORD{0xFFFFFE00}}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << row.what << " from tick " << start);
      ScriptedPing ping;
      ping.clock.SetMonotonicMs(start);
      ping.arrivals.assign(row.arrivals.begin(), row.arrivals.end());
      EXPECT_EQ(PingNodeWith(ping, "10.0.0.5"), row.answered);
      EXPECT_EQ(ping.waits, row.waits);
      EXPECT_EQ(ping.open_sockets, 0);
      EXPECT_EQ(ping.live_blocks, 0);
    }
  }
}

TEST(PingNodeTest, EveryFailureAnswersFalseAndLeavesNothingOpen) {
  struct Row {
    const char* fail;
    const char* address;
    int allocations_before_failure;
    std::vector<Arrival> arrivals;
    const char* last_call;  // the probe stops right after this call
  };
  const Row rows[] = {
      {"Startup", "127.0.0.1", -1, {}, "Startup"},
      {"", "", -1, {}, "Startup"},
      {"OpenIcmpSocket", "127.0.0.1", -1, {}, "OpenIcmpSocket"},
      {"FilterEchoReplies", "127.0.0.1", -1, {}, "Close"},
      {"SetTimeouts", "127.0.0.1", -1, {}, "Close"},
      {"", "localhost", -1, {}, "Close"},        // host names are not looked up
      {"", "255.255.255.255", -1, {}, "Close"},  // inet_addr's error value
      {"", "127.0.0.1", 0, {}, "Close"},
      {"", "127.0.0.1", 1, {}, "Close"},
      {"SendTo", "127.0.0.1", -1, {}, "Close"},
      {"", "127.0.0.1", -1, {}, "Close"},  // nothing arrives within the second
      {"WaitReadable", "127.0.0.1", -1, {}, "Close"},
      {"ReceiveFrom", "127.0.0.1", -1, {kOwnReply}, "Close"},
      {"", "127.0.0.1", -1, {kOtherProgramsReply}, "Close"},
      {"", "127.0.0.1", -1, {kOwnRequest}, "Close"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "fail=" << row.fail << " address=" << row.address << " allocations="
                                      << row.allocations_before_failure << " arrivals=" << row.arrivals.size());
    ScriptedPing ping;
    ping.fail = row.fail;
    ping.allocations_before_failure = row.allocations_before_failure;
    ping.arrivals.assign(row.arrivals.begin(), row.arrivals.end());
    EXPECT_FALSE(PingNodeWith(ping, row.address));
    EXPECT_EQ(ping.open_sockets, 0);
    EXPECT_EQ(ping.live_blocks, 0);
    ASSERT_FALSE(ping.calls.empty());
    EXPECT_EQ(ping.calls.back(), row.last_call);
  }
}

TEST(PingNodeTest, HostNamesAreNotProbed) {
  ScriptedPing ping;
  ping.arrivals = {kOwnReply};
  EXPECT_FALSE(PingNodeWith(ping, "localhost"));
  EXPECT_TRUE(ping.sent.empty());
  EXPECT_FALSE(fPingNode("localhost"));
  EXPECT_FALSE(fPingNode(""));
  EXPECT_FALSE(fPingNode(nullptr));
}

// --- Real probes ----------------------------------------------------------

TEST(PingNodeTest, LoopbackAnswers) {
  // Other programs' echo replies arriving first on a busy machine are skipped:
  // one probe is enough.
  EXPECT_TRUE(fPingNode("127.0.0.1"));
}

// Runs body on a thread inside a new network namespace with its loopback
// interface up. Returns false (with why) when the machine forbids it.
bool InPrivateNetwork(const std::function<void()>& body, std::string* why) {
  bool ok = false;
  std::thread thread([&] {
    ok = sentravo::testing::EnterPrivateNetwork(why);
    if (ok) body();
  });
  thread.join();
  return ok;
}

TEST(PingNodeTest, LoopbackOfAPrivateNetworkAnswers) {
  bool answered = false;
  std::string why;
  if (!InPrivateNetwork([&] { answered = fPingNode("127.0.0.1"); }, &why)) GTEST_SKIP() << why;
  EXPECT_TRUE(answered);
}

TEST(PingNodeTest, NoAnswerWithinOneSecondIsNo) {
  bool answered = true;
  bool ignoring = false;
  std::chrono::milliseconds waited{0};
  std::string why;
  bool ran = InPrivateNetwork(
      [&] {
        ignoring = IgnoreEchoRequests();
        if (!ignoring) return;
        auto start = std::chrono::steady_clock::now();
        answered = fPingNode("127.0.0.1");
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
  if (!ignoring) GTEST_SKIP() << "cannot stop echo replies in the namespace (icmp_echo_ignore_all)";
  EXPECT_FALSE(answered);
  // The "no" came from the time-out, not from a refused send.
  EXPECT_GE(waited.count(), 900);
}

// A raw ICMP socket, bound to source when given.
int RawIcmpSocket(const char* source = nullptr) {
  int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0 || source == nullptr) return fd;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = ::inet_addr(source);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// In a namespace whose kernel stays silent, a responder answers the probe's
// request first with echo replies that belong to other probes: another
// identifier, another sequence number, and ours but from another address.
// Then, when told, it sends the probe's own reply.
bool ProbeAnsweredAfterOthers(bool own_reply_too, std::string* why) {
  bool answered = false;
  bool ready = false;
  bool ran = InPrivateNetwork(
      [&] {
        if (!IgnoreEchoRequests()) return;
        int responder = RawIcmpSocket();
        int elsewhere = RawIcmpSocket("127.0.0.2");  // 127.0.0.0/8 is all on loopback
        if (responder >= 0 && elsewhere >= 0) {
          ready = true;
          std::thread answer([&] {
            BYTE buffer[1024];
            pollfd entry{responder, POLLIN, 0};
            while (::poll(&entry, 1, 3000) == 1) {
              ssize_t n = ::recv(responder, buffer, sizeof buffer, 0);
              if (n < 28) return;
              std::size_t h = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
              if (buffer[h] != 8) continue;
              auto reply = [&](int from, BYTE identifier_change, BYTE sequence_change) {
                std::vector<BYTE> message(buffer + h, buffer + n);
                message[0] = 0;
                message[2] = message[3] = 0;
                message[4] ^= identifier_change;
                message[6] ^= sequence_change;
                WORD checksum = dmiaccess::IcmpChecksum(message);
                std::memcpy(message.data() + 2, &checksum, 2);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ::sendto(from, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
              };
              reply(responder, 0x5A, 0);
              reply(responder, 0, 0x01);
              reply(elsewhere, 0, 0);
              if (own_reply_too) reply(responder, 0, 0);
              return;
            }
          });
          answered = fPingNode("127.0.0.1");
          answer.join();
        }
        if (responder >= 0) ::close(responder);
        if (elsewhere >= 0) ::close(elsewhere);
      },
      why);
  if (ran && !ready) *why = "cannot stop echo replies or open raw sockets in the namespace";
  return answered;
}

TEST(PingNodeTest, OtherRepliesArrivingFirstAreSkipped) {
  std::string why;
  bool ours = ProbeAnsweredAfterOthers(true, &why);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_TRUE(ours);
  EXPECT_FALSE(ProbeAnsweredAfterOthers(false, &why));
}

// The machine that never answers sits at the far end of a point-to-point link
// from the calling thread's namespace: a TUN device the test holds and never
// writes to.
constexpr const char* kSilentMachine = "192.0.2.2";

// Makes the link, with 192.0.2.1 at this end. The device's descriptor (the
// silent machine's end, non-blocking), or -1 with why.
int AddSilentMachine(std::string* why) {
  int tun = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (tun < 0) {
    *why = std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
    return -1;
  }
  int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq device{};
  device.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(device.ifr_name, "silent0", IFNAMSIZ - 1);
  auto set_address = [&](unsigned long request, const char* address) {
    ifreq change{};
    std::memcpy(change.ifr_name, device.ifr_name, IFNAMSIZ);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = ::inet_addr(address);
    std::memcpy(&change.ifr_addr, &in, sizeof in);
    return ::ioctl(control, request, &change) == 0;
  };
  bool ok = control >= 0 && ::ioctl(tun, TUNSETIFF, &device) == 0 && set_address(SIOCSIFADDR, "192.0.2.1") &&
            set_address(SIOCSIFDSTADDR, kSilentMachine) && ::ioctl(control, SIOCGIFFLAGS, &device) == 0;
  device.ifr_flags = static_cast<short>(device.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(control, SIOCSIFFLAGS, &device) == 0;
  const int error = errno;
  if (control >= 0) ::close(control);
  if (!ok) {
    *why = std::string("cannot set up a TUN link in the namespace: ") + std::strerror(error);
    ::close(tun);
    return -1;
  }
  return tun;
}

// Whether an echo request to the silent machine came out at its end.
bool EchoRequestReached(int tun) {
  const in_addr_t machine = ::inet_addr(kSilentMachine);
  BYTE packet[2048];
  ssize_t n;
  while ((n = ::read(tun, packet, sizeof packet)) > 0) {
    std::size_t h = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if ((packet[0] >> 4) == 4 && packet[9] == IPPROTO_ICMP && n >= static_cast<ssize_t>(h + 8) &&
        std::memcmp(packet + 16, &machine, 4) == 0 && packet[h] == 8) {
      return true;
    }
  }
  return false;
}

TEST(PingNodeTest, ASilentMachineStaysDownWhileAnotherThreadPingsOneThatAnswers) {
  // Every probe of the process has the same identifier and every raw ICMP
  // socket sees every echo reply: the probe of the silent machine must not
  // take the reply to the other thread's probe of loopback. Loopback is
  // probed back to back for as long as the silent machine's probes wait.
  constexpr int kSilentProbes = 3;
  int silent_answers = 0;
  int loopback_probes = 0;
  int loopback_silences = 0;
  bool request_reached = false;
  std::string setup_failure;
  std::string why;
  bool ran = InPrivateNetwork(
      [&] {
        int machine = AddSilentMachine(&setup_failure);
        if (machine < 0) return;
        std::atomic<bool> done{false};
        std::thread loopback([&] {
          while (!done.load()) {
            ++loopback_probes;
            if (!fPingNode("127.0.0.1")) ++loopback_silences;
          }
        });
        for (int i = 0; i < kSilentProbes; ++i) silent_answers += fPingNode(kSilentMachine) ? 1 : 0;
        done = true;
        loopback.join();
        request_reached = EchoRequestReached(machine);
        ::close(machine);
      },
      &why);
  if (!ran) GTEST_SKIP() << why;
  if (!setup_failure.empty()) GTEST_SKIP() << setup_failure;
  EXPECT_EQ(silent_answers, 0) << "of " << kSilentProbes << " probes of the silent machine said it was up";
  EXPECT_EQ(loopback_silences, 0) << "of " << loopback_probes << " probes of loopback said it was down";
  EXPECT_GT(loopback_probes, kSilentProbes);  // the probes did overlap
  // The silent machine's probes went out and were simply not answered.
  EXPECT_TRUE(request_reached);
}

}  // namespace
