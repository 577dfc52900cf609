// The answers of the agent port: a GetRequest, GetNextRequest or
// GetBulkRequest answered variable by variable from the views (the
// service's own groups and the extension agents'), as the SNMP service asks
// its agents: a Get goes to the view whose identifier is the longest prefix
// of the name; a GetNext to the view the name lies in, then to each later
// view in identifier order until one gives a name past the one asked.
//
// An agent's answer is taken only when it makes sense: a GetNext answer
// must lie past the name asked and inside the agent's view, and a Get
// answer must hold a value (an agent that returns the variable unchanged,
// its value still NULL, has none). Otherwise the next view is asked (GetNext)
// or the variable has no such instance (Get).
//
// Errors take each version's form: SNMPv2c answers a missing variable with
// an exception in its place (noSuchObject, noSuchInstance, endOfMibView);
// SNMPv1 answers the whole request with noSuchName and the variable's index,
// the variables as they came.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/snmpber/pdu.h"
#include "platform/snmpsvc/mib_view.h"

namespace snmpsvc {

// A GetBulkRequest's answer stops growing at this size, so that it stays
// one unfragmented datagram on an Ethernet; and at this many variables.
inline constexpr std::size_t kBulkResponseSize = 1472;
inline constexpr std::size_t kMaxBulkVariables = 1024;

// What the answer to one request came to, for the snmp group's counters.
struct AnswerCounts {
  std::uint32_t variables_read = 0;  // variables answered with a value
};

class RequestHandler {
 public:
  // views: not owned, in any order; they outlive the handler.
  explicit RequestHandler(std::vector<MibView*> views);

  // Builds the Response to request (a Get, GetNext or GetBulk; anything
  // else is refused, as nothing here is writable: notWritable in SNMPv2c,
  // noSuchName in SNMPv1): version, community and request-id of the request, the answer's
  // error status and index and variables. The response is encoded into
  // *datagram here, as long as kMaxMessageSize allows (a tooBig answer
  // otherwise, or false when even that does not fit: nothing is to be sent).
  bool Answer(const snmpber::PduMessage& request, snmpber::PduMessage* response, std::vector<BYTE>* datagram,
              AnswerCounts* counts);

 private:
  enum class Outcome { kValue, kNoSuchObject, kNoSuchInstance, kEndOfMibView, kGenErr };
  // One variable of a Get: *vb's name in, its answer out.
  Outcome Get(SnmpVarBind* vb);
  // One variable of a GetNext.
  Outcome GetNext(SnmpVarBind* vb);
  // Asks one view about one variable; the answer in *vb when it is TRUE.
  bool Ask(MibView* view, BYTE type, SnmpVarBind* vb, AsnInteger32* error_status);

  std::vector<MibView*> views_;  // ascending by identifier
};

}  // namespace snmpsvc
