/*
 * Test doubles and a fixture for the configuration core's tests. ScriptedPrompter records each
 * message box and answers from a queue. RecordingViewer captures a shown report's targets, tables
 * and log lines before closing it. CountingProber records every address before doing the real
 * probe. CardStationTest runs in a private network namespace, starts card emulator processes,
 * switches them off by stopping the process and routing its address unreachable, and reads card
 * attributes back over DMI. Tests start their cards before calling the core, since StartCard
 * returns only once each emulator serves DMI.
 */
#include "tests/configtool/core/tuner_fixture.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/card/card_constants.h"
#include "tests/support/private_network.h"

namespace sentravo::testing {
namespace {

// Adds an "unreachable" route for one address to the local routing table of
// the calling thread's network namespace. The local table is consulted first
// and its longest match wins, so the address, though inside 127.0.0.0/8, is
// no longer this host's: a probe of it fails at once. Errno on failure.
bool RouteUnreachable(const std::string& address) {
  // Header, route message and room for the destination attribute in one zero-initialised buffer,
  // sent to the kernel as a single message.
  struct Request {
    nlmsghdr header;
    rtmsg route;
    char attributes[64];
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_NEWROUTE;
  // EXCL makes the request fail if such a route already exists; ACK makes the kernel reply with an
  // error message whose code is 0 on success.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK;
  request.route.rtm_family = AF_INET;
  request.route.rtm_dst_len = 32;
  request.route.rtm_table = RT_TABLE_LOCAL;
  request.route.rtm_protocol = RTPROT_STATIC;
  request.route.rtm_scope = RT_SCOPE_UNIVERSE;
  request.route.rtm_type = RTN_UNREACHABLE;
  in_addr destination{};
  // Only a dotted IPv4 address can be routed; anything else reports EINVAL.
  if (::inet_pton(AF_INET, address.c_str(), &destination) != 1) {
    errno = EINVAL;
    return false;
  }
  // The destination attribute goes right after the aligned header and route message, and the
  // message length is then extended over it.
  auto* attribute =
      reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
  attribute->rta_type = RTA_DST;
  attribute->rta_len = RTA_LENGTH(sizeof destination);
  std::memcpy(RTA_DATA(attribute), &destination, sizeof destination);
  request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);

  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  // A zeroed netlink address with port 0 addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool ok = ::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
            static_cast<ssize_t>(request.header.nlmsg_len);
  // A short send counts as a failure.
  int error = ok ? 0 : errno;
  if (ok) {
    char answer[512];
    ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    auto* reply = reinterpret_cast<nlmsghdr*>(answer);
    // A reply too short to hold an error message, or of another type, is treated as a protocol
    // error.
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))) || reply->nlmsg_type != NLMSG_ERROR) {
      ok = false;
      error = EPROTO;
    } else {
      int code = reinterpret_cast<nlmsgerr*>(NLMSG_DATA(reply))->error;
      ok = code == 0;
      // The kernel's code is a negated errno, so it is negated back; it stays 0 on success.
      error = -code;
    }
  }
  ::close(fd);
  // errno is set after close, so close cannot overwrite it.
  errno = error;
  return ok;
}

}  // namespace

int ScriptedPrompter::MessageBox(const std::string& text, const std::string& caption, UINT type) {
  boxes.push_back({text, caption, type});
  // With no scripted answer every box is answered OK, so an apply passes the wait question by
  // default.
  if (answers.empty()) return IDOK;
  int answer = answers.front();
  answers.pop_front();
  return answer;
}

void RecordingViewer::ShowReport(alerttuner::ConfigStatusReport& report) {
  // The report is opened before its contents are read.
  report.Open();
  ShownReport shown;
  shown.targets = report.targets();
  shown.group_names = report.GroupNames();
  for (const std::string& name : shown.group_names) {
    const alertmodel::SettingGroup* group = alerttuner::ConfigStatusReport::GroupByReportName(name);
    // A group name the report cannot map back fails the test and gets no table.
    EXPECT_NE(group, nullptr) << name;
    if (group != nullptr) shown.tables.push_back(report.BuildTable(group->code));
  }
  shown.log_lines = report.LogLines();
  reports.push_back(std::move(shown));
  if (close_with_ok) {
    report.CloseWithOk();
  } else {
    report.CloseOtherwise();
  }
}

bool CountingProber::Ping(const std::string& address) {
  // Recorded before the real probe, so unreachable targets are counted too.
  probed.push_back(address);
  return alerttuner::Prober::Ping(address);
}

void CardStationTest::SetUp() {
  std::string why;
  // If the private network cannot be entered, the test is skipped with the reason instead of
  // failing.
  if (!EnterPrivateNetwork(&why)) GTEST_SKIP() << why;
  DmiStationTest::SetUp();
}

void CardStationTest::StartCard(const std::string& address) {
  auto card = std::make_unique<BackgroundProgram>();
  ASSERT_TRUE(card->Start({BinDir() + "/cardsim", "--address", address}));
  // Waits up to 20 seconds for the emulator to announce that it serves DMI, so the core never
  // contacts a card that is still starting; on timeout the emulator's output is shown.
  ASSERT_TRUE(card->WaitForOutput("serving DMI", std::chrono::seconds(20)))
      << "out: " << card->out() << "\nerr: " << card->err();
  // Processes and addresses are kept at matching indexes, which SwitchOff relies on.
  cards_.push_back(std::move(card));
  card_addresses_.push_back(address);
}

void CardStationTest::SwitchOff(const std::string& address) {
  for (std::size_t i = 0; i < card_addresses_.size(); ++i) {
    // Every card started at this address is stopped; if there is none, only the route is added.
    if (card_addresses_[i] == address) cards_[i]->Stop();
  }
  // The route makes a probe of the address fail at once, even though the address lies in the
  // loopback range.
  ASSERT_TRUE(RouteUnreachable(address)) << std::strerror(errno);
}

LONG CardStationTest::CardNumber(const std::string& address, DWORD group, DWORD attribute) {
  DmiConnection connection;
  EXPECT_EQ(MakeRemoteConnection(connection, address.c_str(), kDmiRpcKind, kDmiProtocolSequence), 0u);
  DmiStatus status = 99;
  LONG card = GetComponentId(connection, sentravo::card::kComponentName, &status);
  DmiDataUnion* value = GetAttributeValue(connection, card, group, attribute, &status);
  EXPECT_NE(value, nullptr) << address << " " << group << "/" << attribute << ": " << StatusText(status);
  // -999 marks a read that returned no value; the expectation above has already failed.
  if (value == nullptr) return -999;
  EXPECT_EQ(value->type, 5u);
  LONG number = -999;
  ExtractAttributeValue(value, &number);
  FreeAttributeValue(connection, value);
  return number;
}

std::vector<BYTE> CardStationTest::CardBytes(const std::string& address, DWORD group, DWORD attribute) {
  DmiConnection connection;
  EXPECT_EQ(MakeRemoteConnection(connection, address.c_str(), kDmiRpcKind, kDmiProtocolSequence), 0u);
  DmiStatus status = 99;
  LONG card = GetComponentId(connection, sentravo::card::kComponentName, &status);
  DmiDataUnion* value = GetAttributeValue(connection, card, group, attribute, &status);
  EXPECT_NE(value, nullptr) << address << " " << group << "/" << attribute << ": " << StatusText(status);
  if (value == nullptr) return {};
  std::vector<BYTE> bytes;
  // Bytes are copied only from a value of kind 7; any other kind yields an empty vector, which no
  // expected address equals.
  if (value->type == 7) bytes.assign(value->value.octets->body, value->value.octets->body + value->value.octets->size);
  FreeAttributeValue(connection, value);
  return bytes;
}

}  // namespace sentravo::testing
