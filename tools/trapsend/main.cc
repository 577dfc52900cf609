// trapsend: forwards one PET trap as the receiver does. The trap's numbers are
// decoded and the formatted trap goes out to the station's own trap port, so
// a person (or a test) can see what a card's alert becomes on the wire.
//
//   trapsend [--agent ADDRESS] [--time TICKS] [--down] SPECIFIC [PET-RECORD-HEX]
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "common/pet/pet_constants.h"
#include "emitters/wiresend/wiresend.h"
#include "platform/base/usage.h"
#include "platform/net/net.h"
#include "program_usage.h"
#include "receiver/trap/wiresend_forwarder.h"
#include "tools/petdecode/petdecode_cli.h"

namespace {

// The usage, from the program's manual page.
constexpr const char* kUsage = program_usage::kUsage;

int Usage(const std::string& why) {
  std::fprintf(stderr, "trapsend: %s\n%s", why.c_str(), kUsage);
  return 2;
}

std::int32_t last_result = -1;
std::int32_t SendAndNote(sentravo::TrapInfo* info) {
  last_result = SendTrap(info);
  return last_result;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  std::string agent = "127.0.0.1";
  DWORD ticks = 0;
  int down = 0;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--agent" || arg == "--time") {
      if (i + 1 >= argc) return Usage(arg + " needs a value");
      std::string value = argv[++i];
      if (arg == "--agent") {
        in_addr parsed{};
        if (::inet_pton(AF_INET, value.c_str(), &parsed) != 1) {
          return Usage("not an IPv4 address: " + value);
        }
        agent = value;
      } else if (!petdecode::ParseSpecific(value, &ticks)) {
        return Usage("not a time stamp: " + value);
      }
    } else if (arg == "--down") {
      down = 1;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return Usage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2) return Usage("give SPECIFIC and at most one PET-RECORD-HEX");
  DWORD specific = 0;
  if (!petdecode::ParseSpecific(positional[0], &specific)) return Usage("not a specific trap number: " + positional[0]);
  std::vector<BYTE> record;
  std::string error;
  if (positional.size() == 2 && !petdecode::ParseRecordHex(positional[1], &record, &error)) return Usage(error);

  // The trap as the manager interface would deliver it: the PET enterprise and
  // the record as the first variable.
  UINT enterprise_ids[sentravo::kPetEnterpriseOidLength];
  std::copy(std::begin(sentravo::kPetEnterpriseOid), std::end(sentravo::kPetEnterpriseOid), enterprise_ids);
  AsnObjectIdentifier enterprise{sentravo::kPetEnterpriseOidLength, enterprise_ids};
  UINT name_ids[sentravo::kPetRecordVariableOidLength];
  std::copy(std::begin(sentravo::kPetRecordVariableOid), std::end(sentravo::kPetRecordVariableOid), name_ids);
  SnmpVarBind bind{};
  bind.name = {sentravo::kPetRecordVariableOidLength, name_ids};
  bind.value.asnType = ASN_OCTETSTRING;
  bind.value.asnValue.string = {record.data(), static_cast<UINT>(record.size()), FALSE};
  SnmpVarBindList list{&bind, 1};

  sentravo::WireSendForwarder forwarder(&SendAndNote);
  sentravo::PetTrap trap(&enterprise, agent.c_str(), SNMP_GENERICTRAP_ENTERSPECIFIC,
                         static_cast<AsnInteger32>(specific), ticks, record.empty() ? nullptr : &list, &forwarder);
  trap.set_machine_down(down);
  if (trap.ParseAndSend() == 0) {
    std::fprintf(stderr, "invalid: specific trap 0x%08X\n", static_cast<unsigned>(specific));
    return 1;
  }
  std::string station = net::StationHostName();
  if (last_result != 1) {
    std::fprintf(stderr, "trapsend: the station's name \"%s\" does not resolve; nothing was sent\n", station.c_str());
    return 1;
  }
  auto addresses = net::ResolveHost(station);
  std::printf("sent: formatted trap for %s to %s port %d\n", agent.c_str(),
              addresses.empty() ? "?" : net::AddressText(addresses[0]).c_str(),
              net::ServicePort("snmp-trap", "udp", 162));
  return 0;
}
