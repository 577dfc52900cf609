// Sending the traps the agents give: one SNMPv1 Trap-PDU per destination,
// the station's own address as agent address, the destination's community.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "platform/snmp/snmp.h"
#include "platform/snmpsvc/trap_config.h"

namespace snmpsvc {

class TrapSender {
 public:
  TrapSender() = default;
  ~TrapSender();
  TrapSender(const TrapSender&) = delete;
  TrapSender& operator=(const TrapSender&) = delete;

  // Opens the UDP socket the traps leave from. False (with errno) when it
  // cannot be had.
  bool Open(in_addr agent_address, int port, std::vector<TrapDestination> destinations);

  // Encodes the trap once per community and sends it to each destination of
  // that community, resolving its name now. Takes *variables over: freed
  // when this returns, left empty. The enterprise stays the caller's.
  // Returns the number of datagrams sent; every failure is logged.
  int Send(const AsnObjectIdentifier& enterprise, AsnInteger32 generic, AsnInteger32 specific, AsnTimeticks time_stamp,
           SnmpVarBindList* variables);

 private:
  int fd_ = -1;
  BYTE agent_address_[4] = {};
  int port_ = 0;
  std::vector<TrapDestination> destinations_;
};

}  // namespace snmpsvc
