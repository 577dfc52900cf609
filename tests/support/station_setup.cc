/*
 * Sets up trap traffic for tests: picks a free UDP port and names it in the station's services
 * file, runs net-snmp's snmptrap with its state kept inside the station root, opens connected UDP
 * senders on loopback, and builds an encoded PET trap directly.
 */
#include "tests/support/station_setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "common/pet/pet_constants.h"
#include "platform/net/net.h"
#include "platform/snmpber/ber.h"
#include "platform/station/station.h"

namespace sentravo::testing {

int UseFreeTrapPort() {
  int port = FreeLoopbackPort(true);
  // A port of 40000 writes the line "snmp-trap 40000/udp"; no port or a failed write gives -1.
  if (port <= 0 || !WriteFile(net::ServicesFile(), "snmp-trap " + std::to_string(port) + "/udp\n")) return -1;
  return port;
}

RunResult SendWithSnmptrap(int port, const std::vector<std::string>& args) {
  // These variables are set in this process, so the child that Run starts inherits them; an empty
  // MIBS loads no MIB modules.
  std::string home = station::JoinPath(station::Root(), "snmp-home");
  station::MakeDirs(home, 0700);
  ::setenv("SNMP_PERSISTENT_DIR", home.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("SNMPCONFPATH", home.c_str(), 1);
  ::setenv("MIBS", "", 1);
  std::vector<std::string> argv = {
      "/usr/bin/snmptrap", "-v", "1", "-c", "public", "-M", "/dev/null", "-m", "", "127.0.0.1:" + std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, "", 30000);
}

int LoopbackSender(int port, const std::string& from) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // With from empty, connect picks the local address and port.
  if (!from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // from is an address only; the port stays 0 so the system picks one.
    if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // connect fixes the destination, so the caller can send with plain write or send.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::uint8_t> EncodedTrap(int specific) {
  snmpber::TrapMessage m;
  // Static because the message keeps only pointers to these bytes; FALSE marks them as not
  // allocated.
  static BYTE community[] = "public";
  static BYTE agent[] = {10, 0, 0, 7};
  // 6 is the length of "public" without its NUL.
  m.community = {community, 6, FALSE};
  m.agent_address = {agent, 4, FALSE};
  snmp::OidFromText(sentravo::kPetEnterpriseText, &m.enterprise);
  m.generic = SNMP_GENERICTRAP_ENTERSPECIFIC;
  m.specific = specific;
  m.time_stamp = 4242;
  m.variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
  m.variables.len = 1;
  snmp::OidFromText(sentravo::kPetRecordVariableText, &m.variables.list[0].name);
  m.variables.list[0].value.asnType = ASN_INTEGER;
  // The variable's value repeats the specific number.
  m.variables.list[0].value.asnValue.number = specific;
  std::vector<std::uint8_t> out;
  snmpber::EncodeTrapMessage(m, &out);
  return out;
}

}  // namespace sentravo::testing
