/*
 * Helpers for running a station on loopback and talking to it. SetUp tries to give the test a
 * private loopback network. StartStation then writes the station's files with its name at
 * kStationAddress and starts its services in order, filling trap_port_ and dmi_port_. Tests call
 * WaitUntilListening before sending their own traps, so that stray probes are already drained.
 * BoundUdpSocket and ReceiveDatagram listen where formatted traps arrive, and PetRecord with
 * EncodePetTrap builds the PET traps that are sent.
 */
#include "tests/receiver/service/station_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "common/pet/pet_constants.h"
#include "platform/services/channel.h"
#include "platform/snmpber/ber.h"
#include "platform/station/station.h"
#include "tests/support/private_network.h"
#include "tools/stationctl/station_setup.h"

namespace alertintake::testing {

using sentravo::testing::BinDir;

void ServicesStationTest::SetUp() {
  std::string why;
  // Failing to get a private network is not a test failure: the run goes on in the machine's own
  // network, and the reason is printed.
  own_network_ = sentravo::testing::EnterPrivateNetwork(&why);
  if (!own_network_) std::printf("in the machine's own network: %s\n", why.c_str());
}

int BoundUdpSocket(const std::string& address, int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // 4 << 20 asks for 4 MiB. The setsockopt result is not checked, so the kernel may grant a
  // smaller buffer.
  int size = 4 << 20;  // room for a burst while the test counts
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  // A bad address text or a failed bind closes the socket before returning -1, so no descriptor is
  // left open.
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::uint8_t> ReceiveDatagram(int socket, int timeout_ms) {
  pollfd p{socket, POLLIN, 0};
  // A timeout of 0 makes this a check without waiting. An error or a timeout both give an empty
  // result.
  if (::poll(&p, 1, timeout_ms) != 1) return {};
  // 65536 bytes is more than any UDP payload, so a datagram is never cut short.
  std::vector<std::uint8_t> buffer(65536);
  ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
  // A zero-length datagram also comes back empty, just like a timeout.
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

std::vector<std::uint8_t> EncodePetTrap(const char* enterprise, const BYTE agent[4], AsnInteger32 specific,
                                        const std::vector<std::uint8_t>& record, AsnTimeticks time_stamp) {
  // The community is static so the borrowed pointer stays valid during encoding. Its length 6
  // leaves out the terminating NUL.
  static BYTE community[] = "public";
  snmpber::TrapMessage m;
  m.community = {community, 6, FALSE};
  m.agent_address = {const_cast<BYTE*>(agent), 4, FALSE};
  snmp::OidFromText(enterprise, &m.enterprise);
  // Generic trap 6 is SNMPv1 enterpriseSpecific, so the specific code carries the PET event.
  m.generic = 6;
  m.specific = specific;
  m.time_stamp = time_stamp;
  m.variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
  m.variables.len = 1;
  snmp::OidFromText(sentravo::kPetRecordVariableText, &m.variables.list[0].name);
  m.variables.list[0].value.asnType = ASN_OCTETSTRING;
  m.variables.list[0].value.asnValue.string = {const_cast<BYTE*>(record.data()), static_cast<UINT>(record.size()),
                                               FALSE};
  std::vector<std::uint8_t> datagram;
  snmpber::EncodeTrapMessage(m, &datagram);
  // The borrowed parts are not the message's to free.
  m.variables.list[0].value.asnValue.string = {};
  m.community = {};
  m.agent_address = {};
  return datagram;
}

void ServicesStationTest::StartStation(DWORD check_interval_ms) {
  // The station is set up as stationctl sets it up, but for its name: that
  // resolves to kStationAddress, apart from the trap service's 127.0.0.1.
  std::string why;
  stationctl::StationPorts ports;
  ASSERT_TRUE(stationctl::PrepareRoot(&why)) << why;
  ASSERT_TRUE(stationctl::WriteNetworkFiles(&ports, &why, kStationAddress)) << why;
  // The ports are known only after WriteNetworkFiles, so tests may read trap_port_ only after
  // StartStation.
  trap_port_ = ports.trap_port;
  dmi_port_ = ports.dmi_port;
  ASSERT_TRUE(stationctl::RegisterTrapRelay(&why)) << why;
  // With 0 no interval is written, and the heartbeat monitor keeps its default.
  if (check_interval_ms != 0) {
    ASSERT_TRUE(stationctl::SetCheckInterval(check_interval_ms, &why)) << why;
  }
  ASSERT_TRUE(stationctl::RegisterServices(BinDir(), &why)) << why;
  ASSERT_TRUE(stationctl::InstallReceiver(BinDir(), &why)) << why << "\n" << Log("AlertIntake.log");
  // The services start in kStationServices order. The first one that fails ends the setup, and its
  // .out log is shown.
  for (const char* service : stationctl::kStationServices) {
    bool started = false;
    ASSERT_TRUE(stationctl::StartStationService(service, &started, &why)) << why << "\n"
                                                                          << Log(std::string(service) + ".out");
  }
}

void ServicesStationTest::TearDown() {
  // Whatever a test left running goes, dependants first.
  for (const char* name : {"AlertIntake", "SNMP", "SNMPTRAP"}) Net({"stop", name, "/y"});
}

bool ServicesStationTest::WaitUntilListening(const std::function<bool(int timeout_ms)>& heard_one) {
  static const BYTE probe_agent[] = {127, 0, 0, 99};
  const std::vector<std::uint8_t> datagram =
      EncodePetTrap(sentravo::kPetEnterpriseText, probe_agent, 0x010102, PetRecord());

  int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(trap_port_));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool heard = false;
  // There are at most 100 probes, each with a 200 ms wait, so the wait gives up after roughly 20
  // seconds.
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
  return sentravo::testing::ReadFile(station::TempDir() + name);
}

sentravo::testing::RunResult ServicesStationTest::Net(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {BinDir() + "/net"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Each net command gets empty input and up to 60 seconds to finish.
  return sentravo::testing::Run(argv, "", 60000);
}

pid_t ServicesStationTest::ServicePid(const std::string& name) {
  services::internal::Reply reply{};
  DWORD error = ERROR_SUCCESS;
  // The service is queried with a 5-second limit. No answer gives -1 rather than a pid.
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
    // A service that cannot be asked reads as stopped, so this cannot tell a stopped service from
    // one that did not reply.
    return SERVICE_STOPPED;
  }
  return reply.status.dwCurrentState;
}

}  // namespace alertintake::testing
