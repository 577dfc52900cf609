// The reachability probe: the echo request it builds, how it reads the one
// datagram it waits for, every failure on its way (through a scripted set of
// calls), and real probes on loopback, including a network namespace of the
// test's own where echo requests go unanswered.
#include "common/dmiaccess/ping.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/dmiaccess/dmiaccess.h"
#include "tests/support/private_network.h"

namespace {

using dmiaccess::PingNodeWith;
using dmiaccess::PingSystem;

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
  dmiaccess::BuildEchoRequest(0x1234, 0xA1B2C3D4, request);
  std::vector<BYTE> expected = {8, 0, 0, 0, 0x34, 0x12, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1};
  expected.resize(dmiaccess::kEchoRequestSize, 'E');
  BYTE checksum[2] = {request[2], request[3]};
  request[2] = request[3] = 0;
  EXPECT_EQ(std::vector<BYTE>(request, request + sizeof request), expected);
  WORD computed = dmiaccess::IcmpChecksum(expected);
  EXPECT_EQ(std::memcmp(checksum, &computed, 2), 0);
  // With the checksum in place the whole request sums to 0xFFFF (checksum 0).
  std::memcpy(request + 2, checksum, 2);
  EXPECT_EQ(dmiaccess::IcmpChecksum(std::span<const BYTE>(request, sizeof request)), 0);
}

std::vector<BYTE> Datagram(std::size_t header_length, BYTE type, WORD identifier, std::size_t icmp_length = 8) {
  std::vector<BYTE> datagram(header_length + icmp_length, 0);
  datagram[0] = static_cast<BYTE>(0x40 | (header_length / 4));
  if (header_length + 1 <= datagram.size()) datagram[header_length] = type;
  if (header_length + 6 <= datagram.size()) std::memcpy(datagram.data() + header_length + 4, &identifier, 2);
  return datagram;
}

TEST(PingPacketTest, OnlyAnEchoReplyWithOurIdentifierCounts) {
  struct Row {
    const char* what;
    std::vector<BYTE> datagram;
    bool answered;
  };
  std::vector<BYTE> short_reply = Datagram(20, 0, 0x0777);
  short_reply.resize(27);
  std::vector<BYTE> unusual_code = Datagram(20, 0, 0x0777);
  unusual_code[21] = 5;
  const Row rows[] = {
      {"reply", Datagram(20, 0, 0x0777), true},
      {"reply after IP options", Datagram(24, 0, 0x0777), true},
      {"code and sequence are not examined", unusual_code, true},
      {"reply with data", Datagram(20, 0, 0x0777, 44), true},
      {"another program's reply", Datagram(20, 0, 0x0778), false},
      {"identifier byte-swapped", Datagram(20, 0, 0x7707), false},
      {"our own request", Datagram(20, 8, 0x0777), false},
      {"destination unreachable", Datagram(20, 3, 0x0777), false},
      {"shorter than header + 8", short_reply, false},
      {"header length beyond the datagram", Datagram(60, 0, 0x0777, 0), false},
      {"empty", {}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(dmiaccess::IsEchoReplyFor(row.datagram, 0x0777), row.answered) << row.what;
  }
}

// --- Every failure on the way, through scripted calls ------------------------

// Calls that succeed unless told otherwise, answer with a scripted datagram,
// and count what was opened and freed.
class ScriptedPing : public PingSystem {
 public:
  std::string fail;  // name of the call that fails
  int allocations_before_failure = -1;
  std::vector<BYTE> answer;
  std::uint32_t pid = 0x51230777;
  DWORD tick = 0x01020304;

  std::vector<std::string> calls;
  std::vector<BYTE> sent;
  std::uint32_t sent_to = 0;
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
  int WaitReadable(int, int milliseconds) override {
    calls.push_back("WaitReadable");
    EXPECT_EQ(milliseconds, 1000);
    if (fail == "WaitReadable.timeout") return 0;
    if (fail == "WaitReadable") return -1;
    return 1;
  }
  ssize_t ReceiveFrom(int, void* buffer, std::size_t size) override {
    calls.push_back("ReceiveFrom");
    EXPECT_EQ(size, 1024u);
    if (fail == "ReceiveFrom") return -1;
    std::memcpy(buffer, answer.data(), answer.size());
    return static_cast<ssize_t>(answer.size());
  }
  int Close(int socket) override {
    calls.push_back("Close");
    EXPECT_EQ(socket, 42);
    --open_sockets;
    return 0;
  }
  std::uint32_t ProcessId() override { return pid; }
  DWORD TickCount() override { return tick; }

 private:
  int Step(const char* name) {
    calls.push_back(name);
    return fail == name ? -1 : 0;
  }
};

TEST(PingNodeTest, AnswersTrueForTheReplyToItsOwnRequest) {
  ScriptedPing ping;
  ping.answer = Datagram(20, 0, 0x0777, 44);
  EXPECT_TRUE(PingNodeWith(ping, "10.0.0.5"));
  EXPECT_EQ(ping.sent_to, ::inet_addr("10.0.0.5"));
  ASSERT_EQ(ping.sent.size(), 44u);
  // Identifier: the low 16 bits of the process id; the tick count at offset 8.
  EXPECT_EQ(ping.sent[4], 0x77);
  EXPECT_EQ(ping.sent[5], 0x07);
  EXPECT_EQ(ping.sent[8], 0x04);
  EXPECT_EQ(ping.sent[11], 0x01);
  EXPECT_EQ(ping.timeout_ms, 1000);
  EXPECT_EQ(ping.open_sockets, 0);
  EXPECT_EQ(ping.live_blocks, 0);
}

TEST(PingNodeTest, EveryFailureAnswersFalseAndLeavesNothingOpen) {
  struct Row {
    const char* fail;
    const char* address;
    int allocations_before_failure;
    std::vector<BYTE> answer;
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
      {"WaitReadable.timeout", "127.0.0.1", -1, {}, "Close"},
      {"WaitReadable", "127.0.0.1", -1, {}, "Close"},
      {"ReceiveFrom", "127.0.0.1", -1, {}, "Close"},
      {"", "127.0.0.1", -1, Datagram(20, 0, 0x0778), "Close"},  // another program's reply
      {"", "127.0.0.1", -1, Datagram(20, 8, 0x0777), "Close"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "fail=" << row.fail << " address=" << row.address
                                      << " allocations=" << row.allocations_before_failure);
    ScriptedPing ping;
    ping.fail = row.fail;
    ping.allocations_before_failure = row.allocations_before_failure;
    ping.answer = row.answer;
    EXPECT_FALSE(PingNodeWith(ping, row.address));
    EXPECT_EQ(ping.open_sockets, 0);
    EXPECT_EQ(ping.live_blocks, 0);
    ASSERT_FALSE(ping.calls.empty());
    EXPECT_EQ(ping.calls.back(), row.last_call);
    // No second datagram is ever read.
    EXPECT_LE(std::count(ping.calls.begin(), ping.calls.end(), "ReceiveFrom"), 1);
  }
}

TEST(PingNodeTest, HostNamesAreNotProbed) {
  ScriptedPing ping;
  ping.answer = Datagram(20, 0, 0x0777);
  EXPECT_FALSE(PingNodeWith(ping, "localhost"));
  EXPECT_TRUE(ping.sent.empty());
  EXPECT_FALSE(fPingNode("localhost"));
  EXPECT_FALSE(fPingNode(""));
  EXPECT_FALSE(fPingNode(nullptr));
}

// --- Real probes ----------------------------------------------------------

TEST(PingNodeTest, LoopbackAnswers) {
  // Another program's echo reply can arrive first on a busy machine and make
  // one probe say no, as it would on the station; three tries tell a working
  // probe from a broken one.
  bool answered = false;
  for (int attempt = 0; attempt < 3 && !answered; ++attempt) answered = fPingNode("127.0.0.1");
  EXPECT_TRUE(answered);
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

// Stops this network namespace's own echo replies (the calling thread's
// namespace).
bool IgnoreEchoRequests() {
  int fd = ::open("/proc/sys/net/ipv4/icmp_echo_ignore_all", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, "1\n", 2) == 2;
  ::close(fd);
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

// In a namespace whose kernel stays silent, a responder answers the probe's
// request with the identifier it is given.
bool ProbeAnsweredWith(bool same_identifier, std::string* why) {
  bool answered = false;
  bool ready = false;
  bool ran = InPrivateNetwork(
      [&] {
        if (!IgnoreEchoRequests()) return;
        int responder = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (responder < 0) return;
        ready = true;
        std::thread answer([&] {
          BYTE buffer[1024];
          pollfd entry{responder, POLLIN, 0};
          while (::poll(&entry, 1, 3000) == 1) {
            ssize_t n = ::recv(responder, buffer, sizeof buffer, 0);
            if (n < 28) return;
            std::size_t h = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
            if (buffer[h] != 8) continue;
            std::vector<BYTE> reply(buffer + h, buffer + n);
            reply[0] = 0;
            reply[2] = reply[3] = 0;
            if (!same_identifier) reply[4] ^= 0x5A;
            WORD checksum = dmiaccess::IcmpChecksum(reply);
            std::memcpy(reply.data() + 2, &checksum, 2);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::sendto(responder, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            return;
          }
        });
        answered = fPingNode("127.0.0.1");
        answer.join();
        ::close(responder);
      },
      why);
  if (ran && !ready) *why = "cannot stop echo replies or open a raw socket in the namespace";
  return answered;
}

TEST(PingNodeTest, AReplyWithAnotherIdentifierArrivingFirstIsNo) {
  std::string why;
  bool ours = ProbeAnsweredWith(true, &why);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_TRUE(ours);
  EXPECT_FALSE(ProbeAnsweredWith(false, &why));
}

}  // namespace
