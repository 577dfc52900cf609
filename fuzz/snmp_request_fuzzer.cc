// Any datagram on the agent port either decodes as a request or response of
// SNMPv1 or SNMPv2c or is refused with a reason that points inside it. What
// decodes encodes again, decodes to the same message and encodes to the
// same bytes; and the SNMP service's answer to it (from a group of scalars
// and a view that answers nothing, as TrapRelay's) is a Response to the same
// request that decodes again.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/snmpber/pdu.h"
#include "platform/snmpsvc/request_handler.h"
#include "platform/snmpsvc/scalar_group.h"

namespace {

// Leaves every variable as it came, as TrapRelay does.
class Unchanged : public snmpsvc::MibView {
 public:
  const AsnObjectIdentifier& view() const override { return view_; }
  const std::string& name() const override { return name_; }
  BOOL Query(BYTE, SnmpVarBindList*, AsnInteger32*, AsnInteger32*) override { return TRUE; }

 private:
  UINT ids_[9] = {1, 3, 6, 1, 4, 1, 73, 32, 2};
  AsnObjectIdentifier view_{9, ids_};
  std::string name_ = "unchanged";
};

snmpsvc::RequestHandler& Handler() {
  static auto* group = new snmpsvc::ScalarGroup(
      "system", {1, 3, 6, 1, 2, 1, 1},
      {{{1}, [](AsnAny* value) { return snmpsvc::TextValue("station", value); }}, {{3}, [](AsnAny* value) {
                                                                                     *value =
                                                                                         snmpsvc::TimeticksValue(42);
                                                                                     return true;
                                                                                   }}});
  static auto* unchanged = new Unchanged;
  static auto* handler = new snmpsvc::RequestHandler({group, unchanged});
  return *handler;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  snmpber::PduMessage first;
  snmpber::BerStatus status = snmpber::DecodePduMessage(std::span<const BYTE>(data, size), &first);
  if (!status.ok()) {
    if (status.offset > size || status.detail.empty()) std::abort();
    if (first.variables.list != nullptr || first.community.stream != nullptr) std::abort();
    return 0;
  }
  std::vector<BYTE> encoded;
  status = snmpber::EncodePduMessage(first, &encoded);
  if (!status.ok()) {
    if (status.error == snmpber::BerError::kMessageTooLarge && size > snmpber::kMaxMessageSize) return 0;
    std::abort();
  }
  if (encoded.size() > size) std::abort();  // the shortest forms never grow a message
  snmpber::PduMessage second;
  if (!snmpber::DecodePduMessage(encoded, &second).ok()) std::abort();
  if (!snmpber::SamePdu(first, second)) std::abort();
  std::vector<BYTE> again;
  if (!snmpber::EncodePduMessage(second, &again).ok() || again != encoded) std::abort();

  snmpber::PduMessage response;
  std::vector<BYTE> answer;
  snmpsvc::AnswerCounts counts;
  if (!Handler().Answer(first, &response, &answer, &counts)) return 0;  // nothing sent
  snmpber::PduMessage decoded;
  if (!snmpber::DecodePduMessage(answer, &decoded).ok() || !snmpber::SamePdu(decoded, response)) std::abort();
  if (decoded.type != SNMP_PDU_RESPONSE || decoded.request_id != first.request_id) std::abort();
  return 0;
}
