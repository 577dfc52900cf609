/*
 * Builds the station the alert intake tests run on: SetUp moves into a private network, and
 * StartStation configures the SNMP service's TrapRelay extension agent, registers the trap and
 * SNMP services, installs AlertIntake and starts it after SNMP. StartStation sets trap_port_,
 * which WaitUntilListening later sends its probe traps to, so it must run first. The remaining
 * helpers bind and read UDP sockets, query services over the internal service channel, run net and
 * read logs, and TearDown stops every service a test left running.
 */
#include "tests/alertintake/station_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "common/keys/registry_keys.h"
#include "common/pet/pet_constants.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/services/channel.h"
#include "platform/services/service_db.h"
#include "platform/snmpber/ber.h"
#include "platform/snmpsvc/extension_agent.h"
#include "platform/station/station.h"
#include "tests/support/private_network.h"

namespace alertintake::testing {
namespace {

using sentravo::testing::BinDir;
using sentravo::testing::WriteFile;

// RegCreateKeyExA also opens an existing key, so this writes over a previous value; the key is
// closed before the result is returned, and true means only that the value was set.
bool SetValue(const std::string& key_path, const std::string& name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG result = RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

bool SetText(const std::string& key_path, const std::string& name, const std::string& text) {
  // The size counts the terminating NUL, so "abc" is stored as 4 bytes.
  return SetValue(key_path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

}  // namespace

void ServicesStationTest::SetUp() {
  std::string why;
  own_network_ = sentravo::testing::EnterPrivateNetwork(&why);
  // When the private network cannot be entered, the test still runs, in the machine's own network,
  // after printing why.
  if (!own_network_) std::printf("in the machine's own network: %s\n", why.c_str());
}

int BoundUdpSocket(const std::string& address, int port) {
  // Returns -1 when the socket cannot be made, the address is not dotted IPv4 text, or the bind
  // fails, closing the socket in the last two cases; the setsockopt result is not checked.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // 4 << 20 is 4194304 bytes.
  int size = 4 << 20;  // room for a burst while the test counts
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits up to timeout_ms for one datagram; a timeout, a poll error, or recv returning 0 or less
// gives an empty vector.
std::vector<std::uint8_t> ReceiveDatagram(int socket, int timeout_ms) {
  pollfd p{socket, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return {};
  // 65536 bytes hold any UDP datagram; the buffer is then cut to the size received.
  std::vector<std::uint8_t> buffer(65536);
  ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
  if (n <= 0) return {};
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

std::vector<std::uint8_t> PetRecord() {
  std::vector<std::uint8_t> r = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                                 0xEE, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x50, 0x08, 0x00,
                                 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x19};
  return r;
}

void ServicesStationTest::StartStation(DWORD check_interval_ms) {
  // The free port is written into the services file as "snmp-trap <port>/udp", and the station's
  // host name is mapped to kStationAddress in the hosts file.
  trap_port_ = sentravo::testing::FreeLoopbackPort(true);
  ASSERT_GT(trap_port_, 0);
  ASSERT_TRUE(WriteFile(net::ServicesFile(), "snmp-trap " + std::to_string(trap_port_) + "/udp\n"));
  ASSERT_TRUE(WriteFile(net::HostsFile(), std::string(kStationAddress) + " " + net::StationHostName() + "\n"));

  // TrapRelay in the SNMP service; the community's destinations are filled
  // in by AlertIntake's installation.
  ASSERT_TRUE(SetText(snmpsvc::kExtensionAgentsKey, "1", sentravo::keys::kTrapRelayKey));
  ASSERT_TRUE(SetText(sentravo::keys::kTrapRelayKey, snmpsvc::kPathnameValue, "libTrapRelay.so"));
  HKEY key = nullptr;
  // The key is created and closed at once, only so that the "public" community exists.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(snmpsvc::kTrapConfigurationKey) + "\\public").c_str(), 0,
                            nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // An interval of zero writes no PulseWatch interval value.
  if (check_interval_ms != 0) {
    ASSERT_TRUE(SetValue(sentravo::keys::kPulseWatchKey, sentravo::keys::kIntervalValue, REG_DWORD, &check_interval_ms,
                         sizeof check_interval_ms));
  }

  // For "snmpsvc" this gives "<bin>/snmpsvc" wrapped in double quotes.
  auto quoted = [](const std::string& program) {
    std::string line = "\"";
    line += BinDir();
    line += "/";
    line += program;
    line += "\"";
    return line;
  };
  ASSERT_EQ(services::RegisterStationService("SNMPTRAP", "SNMP Trap Service",
                                             quoted("snmptrapsvc") + " --address 127.0.0.1", {}),
            ERROR_SUCCESS);
  ASSERT_EQ(services::RegisterStationService("SNMP", "SNMP Service", quoted("snmpsvc"), {}), ERROR_SUCCESS);
  // AlertIntake must install with exit code 0 before anything starts; SNMP is started before
  // AlertIntake.
  sentravo::testing::RunResult installed = sentravo::testing::Run({BinDir() + "/AlertIntake", "-install"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;

  sentravo::testing::RunResult started = Net({"start", "SNMP"});
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err;
  started = Net({"start", "AlertIntake"});
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err << Log("AlertIntake.out");
}

void ServicesStationTest::TearDown() {
  // Whatever a test left running goes, dependants first.
  for (const char* name : {"AlertIntake", "SNMP", "SNMPTRAP"}) Net({"stop", name, "/y"});
}

bool ServicesStationTest::WaitUntilListening(const std::function<bool(int timeout_ms)>& heard_one) {
  static BYTE community[] = "public";
  static BYTE probe_agent[] = {127, 0, 0, 99};
  std::vector<std::uint8_t> record = PetRecord();
  snmpber::TrapMessage m;
  // The length 6 is "public" without its NUL.
  m.community = {community, 6, FALSE};
  m.agent_address = {probe_agent, 4, FALSE};
  snmp::OidFromText(sentravo::kPetEnterpriseText, &m.enterprise);
  m.generic = 6;
  m.specific = 0x010102;
  // The variable list is allocated with SnmpUtilMemAlloc and holds exactly one binding.
  m.variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
  m.variables.len = 1;
  snmp::OidFromText(sentravo::kPetRecordVariableText, &m.variables.list[0].name);
  m.variables.list[0].value.asnType = ASN_OCTETSTRING;
  m.variables.list[0].value.asnValue.string = {record.data(), static_cast<UINT>(record.size()), FALSE};
  std::vector<std::uint8_t> datagram;
  snmpber::EncodeTrapMessage(m, &datagram);
  // Once the datagram is encoded the variable no longer points into record's bytes.
  m.variables.list[0].value.asnValue.string = {};

  // The sender is never bound and its sends are not checked; a lost probe only costs one 200 ms
  // attempt.
  int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(trap_port_));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool heard = false;
  for (int attempt = 0; attempt < 100 && !heard; ++attempt) {
    ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    heard = heard_one(200);
  }
  ::close(sender);
  // Probes still on their way come back within a moment; none may be
  // mistaken for a test's trap.
  while (heard && heard_one(500)) {
  }
  return heard;
}

std::string ServicesStationTest::Log(const std::string& name) const {
  // The log is read from the station's temporary directory under the name given.
  return sentravo::testing::ReadFile(station::TempDir() + name);
}

sentravo::testing::RunResult ServicesStationTest::Net(const std::vector<std::string>& args) {
  // The net program from BinDir, with args appended after it.
  std::vector<std::string> argv = {BinDir() + "/net"};
  argv.insert(argv.end(), args.begin(), args.end());
  return sentravo::testing::Run(argv, "", 60000);
}

pid_t ServicesStationTest::ServicePid(const std::string& name) {
  // Both queries send kOpQuery with a 5000 wait; when no answer comes, ServicePid gives -1 and
  // ServiceState gives SERVICE_STOPPED, so a service that is not running reads as stopped.
  services::internal::Reply reply{};
  DWORD error = ERROR_SUCCESS;
  if (!services::internal::Ask(name, services::internal::Request{services::internal::kOpQuery, 0}, &reply, 5000,
                               &error)) {
    return -1;
  }
  return static_cast<pid_t>(reply.pid);
}

DWORD ServicesStationTest::ServiceState(const std::string& name) {
  services::internal::Reply reply{};
  DWORD error = ERROR_SUCCESS;
  if (!services::internal::Ask(name, services::internal::Request{services::internal::kOpQuery, 0}, &reply, 5000,
                               &error)) {
    return SERVICE_STOPPED;
  }
  return reply.status.dwCurrentState;
}

}  // namespace alertintake::testing
