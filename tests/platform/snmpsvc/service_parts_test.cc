// The SNMP service's parts: its configuration from the registry, and the
// datagrams it sends for one trap.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/keys/registry_keys.h"
#include "common/pet/pet_constants.h"
#include "platform/log/log_file.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/snmpber/ber.h"
#include "platform/snmpsvc/extension_agent.h"
#include "platform/snmpsvc/trap_config.h"
#include "platform/snmpsvc/trap_sender.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"

namespace {

using snmpsvc::AgentRegistration;
using snmpsvc::TrapDestination;

// Creates the key under HKEY_LOCAL_MACHINE if needed and writes one value. With text, it writes a
// REG_SZ whose size counts the terminating NUL; otherwise it writes a REG_DWORD of number. A
// failing ASSERT only returns from this void helper, so the caller carries on.
void SetValue(const std::string& key_path, const std::string& name, const std::string* text, DWORD number = 0) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  LONG result =
      text != nullptr
          ? RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                           static_cast<DWORD>(text->size() + 1))
          : RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  // The key is closed before the result is checked, so a failing ASSERT cannot return with the
  // handle still open.
  RegCloseKey(key);
  ASSERT_EQ(result, ERROR_SUCCESS);
}
void SetText(const std::string& key_path, const std::string& name, const std::string& text) {
  SetValue(key_path, name, &text);
}

class ServicePartsTest : public sentravo::testing::StationTest {
 protected:
  // The service's log, plugged in as the platform's log as the service does.
  void SetUp() override {
    // The log is opened in the station's temporary directory, where Log() reads it back from disk.
    ASSERT_TRUE(log_.Open(station::TempDir(), "snmpsvc.log"));
    sentravo::SetPlatformLog(&log_);
  }
  void TearDown() override {
    // The log is unplugged before it is closed, so nothing can write into a closed file between
    // the two steps.
    sentravo::SetPlatformLog(nullptr);
    log_.Close();
  }
  static std::string Log() { return sentravo::testing::ReadFile(station::TempDir() + "snmpsvc.log"); }
  sentravo::LogFile log_;
};

TEST_F(ServicePartsTest, NothingRegisteredIsNoAgentsAndNoDestinations) {
  // With no keys written, both readers return empty and log nothing, so an absent configuration is
  // not treated as an error.
  EXPECT_TRUE(snmpsvc::ReadExtensionAgents("/opt/bin/").empty());
  EXPECT_TRUE(snmpsvc::ReadTrapDestinations().empty());
  EXPECT_EQ(Log(), "");
}

// Agents in the order of their values; paths that are not absolute start at
// the program's directory; unusable entries are logged and skipped.
TEST_F(ServicePartsTest, ExtensionAgentsFromTheRegistry) {
  const std::string agents = snmpsvc::kExtensionAgentsKey;
  // Value names 1 to 5 each hold a key path. In turn they test a relative Pathname, a DWORD
  // instead of text, a lower-case pathname, a key that does not exist, and a relative path with a
  // subdirectory.
  SetText(agents, "1", sentravo::keys::kTrapRelayKey);
  SetText(sentravo::keys::kTrapRelayKey, "Pathname", "libTrapRelay.so");
  SetValue(agents, "2", nullptr, 7);
  SetText(agents, "3", "SOFTWARE\\Other\\CurrentVersion");
  SetText("SOFTWARE\\Other\\CurrentVersion", "pathname", "/usr/lib/other/libOther.so");  // names ignore case
  SetText(agents, "4", "SOFTWARE\\Missing");
  SetText(agents, "5", "SOFTWARE\\Sub");
  SetText("SOFTWARE\\Sub", "Pathname", "agents/libSub.so");

  // Only the three usable entries remain, in value order. Relative paths gain the "/opt/bin/"
  // prefix given to the reader, and absolute ones stay as written.
  std::vector<AgentRegistration> expected = {
      {sentravo::keys::kTrapRelayKey, "/opt/bin/libTrapRelay.so"},
      {"SOFTWARE\\Other\\CurrentVersion", "/usr/lib/other/libOther.so"},
      {"SOFTWARE\\Sub", "/opt/bin/agents/libSub.so"},
  };
  EXPECT_EQ(snmpsvc::ReadExtensionAgents("/opt/bin/"), expected);
  std::string log = Log();
  // Each skipped entry is logged with its value name and the reason it was skipped.
  EXPECT_NE(log.find("\tsnmpsvc : extension agent \"2\" is not a text: skipped\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tsnmpsvc : extension agent \"4\": no Pathname text under HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing: "
                     "skipped\n"),
            std::string::npos)
      << log;
}

// Every community key in order, each of its hosts in order; the community
// never reaches the log.
TEST_F(ServicePartsTest, TrapDestinationsFromTheRegistry) {
  const std::string config = snmpsvc::kTrapConfigurationKey;
  // Two community keys hold hosts under numbered values. Under station-secret, "2" is a DWORD and
  // "3" an empty text, and the key "empty" has only an empty unnamed value.
  SetText(config + "\\public", "1", "127.0.0.1");
  SetText(config + "\\public", "2", "console.example");
  SetText(config + "\\station-secret", "1", "10.1.1.1");
  SetValue(config + "\\station-secret", "2", nullptr, 162);
  SetText(config + "\\station-secret", "3", "");
  SetText(config + "\\empty", "", "");

  std::vector<TrapDestination> expected = {
      {"public", "127.0.0.1"}, {"public", "console.example"}, {"station-secret", "10.1.1.1"}};
  // Three destinations result: public's two hosts, then station-secret's one. The DWORD and the
  // empty text are skipped, and "empty" adds none.
  EXPECT_EQ(snmpsvc::ReadTrapDestinations(), expected);
  std::string log = Log();
  EXPECT_NE(log.find("snmpsvc : trap destination \"2\" under TrapConfiguration is not a host name: skipped"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("snmpsvc : trap destination \"3\" under TrapConfiguration is not a host name: skipped"),
            std::string::npos)
      << log;
  // The skip lines name TrapConfiguration and the value name only, so the community, which is sent
  // in every trap, never appears in the log.
  EXPECT_EQ(log.find("station-secret"), std::string::npos) << log;
}

// A UDP socket on a loopback address.
class Listener {
 public:
  // Binds a UDP socket to the address and port; bound_ stays false when either the socket or the
  // bind fails, and the tests check it before relying on the listener.
  Listener(const char* address, int port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address, &at.sin_addr);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

  // The next datagram decoded; nullopt when none comes within 5 s or it
  // does not decode.
  std::optional<snmpber::TrapMessage> Receive() {
    pollfd p{fd_, POLLIN, 0};
    // Waits up to 5000 ms for a readable datagram, so a missing trap fails the test with nullopt
    // instead of hanging it.
    if (::poll(&p, 1, 5000) != 1) return std::nullopt;
    // 65536 bytes holds any UDP datagram, so recv never cuts a trap short.
    BYTE buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    snmpber::TrapMessage message;
    // The whole datagram must decode as a trap message; a refused decode counts the same as no
    // trap.
    if (!snmpber::DecodeTrapMessage({buffer, static_cast<std::size_t>(n)}, &message).ok()) return std::nullopt;
    return message;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// Builds the text from the octet string's length, not from a terminator.
std::string Octets(const AsnOctetString& octets) {
  return std::string(reinterpret_cast<const char*>(octets.stream), octets.length);
}

// One trap goes to every destination with its community, from the station's
// address; the variables are taken over and freed.
TEST_F(ServicePartsTest, SenderSendsEachDestinationItsCommunity) {
  int port = sentravo::testing::FreeLoopbackPort(true);
  // Two listeners on the same port but different loopback addresses tell the two destinations
  // apart.
  Listener first("127.0.0.1", port), second("127.0.0.2", port);
  ASSERT_TRUE(first.bound());
  ASSERT_TRUE(second.bound());
  // The hosts file gives node-two the second listener's address. The destination below is written
  // NODE-TWO, and the trap still reaches it, so the lookup ignores case.
  ASSERT_TRUE(sentravo::testing::WriteFile(net::HostsFile(), "127.0.0.2 node-two\n"));

  snmpsvc::TrapSender sender;
  in_addr station{};
  ::inet_pton(AF_INET, "192.168.7.9", &station);
  // Open takes the station address, which goes into each trap as the agent address, the
  // destination port, and the community and host pairs.
  ASSERT_TRUE(sender.Open(station, port, {{"public", "127.0.0.1"}, {"station-secret", "NODE-TWO"}}));

  // The enterprise is copied into a local array so the test can check that the sender neither
  // frees nor replaces the caller's ids.
  UINT enterprise_ids[sentravo::kProductEnterpriseOidLength];
  std::copy(std::begin(sentravo::kProductEnterpriseOid), std::end(sentravo::kProductEnterpriseOid), enterprise_ids);
  AsnObjectIdentifier enterprise{sentravo::kProductEnterpriseOidLength, enterprise_ids};
  SnmpVarBindList variables{};
  variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
  variables.len = 1;
  ASSERT_TRUE(
      snmp::OidFromText((std::string(sentravo::kProductEnterpriseText) + ".1.0").c_str(), &variables.list[0].name));
  variables.list[0].value.asnType = ASN_INTEGER;
  variables.list[0].value.asnValue.number = -5;

  // Send returns the number of destinations the trap reached, 2 here. It consumes the variable
  // list, leaving the caller's list null and empty.
  EXPECT_EQ(sender.Send(enterprise, 6, 24, 4242, &variables), 2);
  EXPECT_EQ(variables.list, nullptr);
  EXPECT_EQ(variables.len, 0u);
  EXPECT_EQ(enterprise.ids, enterprise_ids);  // the caller's, untouched

  // Each listener receives one trap carrying its own community; every other field must match the
  // trap that was sent.
  for (auto [listener, community] : {std::pair{&first, "public"}, std::pair{&second, "station-secret"}}) {
    auto message = listener->Receive();
    ASSERT_TRUE(message.has_value()) << community;
    EXPECT_EQ(Octets(message->community), community);
    EXPECT_EQ(snmp::OidToText(message->enterprise), sentravo::kProductEnterpriseText);
    // The agent address is the station address given to Open, as four bytes in network order.
    EXPECT_EQ(Octets(message->agent_address), std::string("\xC0\xA8\x07\x09", 4));
    EXPECT_EQ(message->generic, 6);
    EXPECT_EQ(message->specific, 24);
    EXPECT_EQ(message->time_stamp, 4242u);
    ASSERT_EQ(message->variables.len, 1u);
    EXPECT_EQ(message->variables.list[0].value.asnValue.number, -5);
  }
}

// A trap the encoder refuses is logged and sent nowhere.
TEST_F(ServicePartsTest, TrapThatCannotBeEncodedIsLogged) {
  int port = sentravo::testing::FreeLoopbackPort(true);
  snmpsvc::TrapSender sender;
  // The station address is INADDR_LOOPBACK converted to network order; a destination is
  // configured, but the trap must never reach it.
  ASSERT_TRUE(sender.Open(in_addr{htonl(INADDR_LOOPBACK)}, port, {{"public", "127.0.0.1"}}));
  UINT bad_ids[] = {7};  // one sub-identifier cannot be encoded
  SnmpVarBindList none{};
  // Send returns 0 because no destination received the trap, and the log line names the enterprise
  // as text together with the generic and specific numbers.
  EXPECT_EQ(sender.Send(AsnObjectIdentifier{1, bad_ids}, 6, 24, 0, &none), 0);
  EXPECT_NE(Log().find("snmpsvc : trap 7 generic 6 specific 24 cannot be encoded: "), std::string::npos) << Log();
}

}  // namespace
