/*
 * Decides where each trap the manager interface delivers goes. A trap whose enterprise is not
 * exactly the PET one is dropped. Otherwise the trap is wrapped in a PetTrap carrying the
 * forwarder. Heartbeat and presence traps are offered first to the presence check, and anything it
 * does not take is parsed and sent.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "common/pet/pet_constants.h"
#include "platform/mgmtapi/mgmtapi.h"
#include "receiver/service/alert_intake.h"

namespace alertintake {

std::string AgentAddressText(const AsnNetworkAddress& address) {
  if (address.length < 4 || address.stream == nullptr) return "0.0.0.0";
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address.stream[0], address.stream[1], address.stream[2],
                address.stream[3]);
  return text;
}

Routed RouteTrap(const Routes& routes, AsnObjectIdentifier* enterprise, const AsnNetworkAddress& agent_address,
                 AsnInteger32 generic, AsnInteger32 specific, AsnTimeticks time_stamp,
                 const SnmpVarBindList& variables) {
  // Only the PET enterprise itself: a longer identifier is another's. The
  // identifier once found to name it is kept, so that the cards' traps are
  // told apart without writing their enterprise as text every time.
  thread_local std::vector<UINT> pet_ids;
  // Equal length is required, so an identifier extending the PET one is foreign. An empty cache,
  // as on a thread's first trap, always falls through to the text comparison.
  bool pet = enterprise != nullptr && enterprise->idLength == pet_ids.size() && !pet_ids.empty() &&
             std::equal(pet_ids.begin(), pet_ids.end(), enterprise->ids);
  if (!pet) {
    LPSTR text = nullptr;
    // A failed conversion leaves the trap foreign, and the text is freed on every path.
    if (SnmpMgrOidToStr(enterprise, &text) && text != nullptr)
      pet = std::strcmp(text, sentravo::kPetEnterpriseMibText) == 0;
    if (text != nullptr) SnmpUtilMemFree(text);
    if (!pet) return Routed::kForeign;
    pet_ids.assign(enterprise->ids, enterprise->ids + enterprise->idLength);
  }

  const std::string address = AgentAddressText(agent_address);
  sentravo::PetTrap trap(enterprise, address.c_str(), generic, specific, time_stamp, &variables, routes.forwarder);
  // A heartbeat or presence trap the monitor returns zero for, or any trap when no monitor is set,
  // is parsed and forwarded like the rest.
  if ((specific == sentravo::kHeartbeatSpecific || specific == sentravo::kPresenceSpecific) &&
      routes.check_presence != nullptr && routes.check_presence(&trap) != 0) {
    return Routed::kPresence;
  }
  if (trap.ParseAndSend() == 0) {
    WriteLog("Error occurred while Parsing and sending the trap.");
    return Routed::kInvalid;
  }
  return Routed::kForwarded;
}

}  // namespace alertintake
