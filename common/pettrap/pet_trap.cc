/*
 * Holds one trap's parts as owned SNMP copies. The constructors deep-copy the enterprise and
 * variable list, and Release frees them. Decode takes the PET record from the first variable and
 * passes it to the decoder with the specific number and machine-down flag. ParseAndSend delegates
 * to the forwarder.
 */
#include "common/pettrap/pet_trap.h"

namespace sentravo {

PetTrap::PetTrap(TrapForwarder* forwarder) : forwarder_(forwarder) {}

PetTrap::PetTrap(const AsnObjectIdentifier* enterprise, const char* agent_address, AsnInteger32 generic,
                 AsnInteger32 specific, AsnTimeticks time_stamp, const SnmpVarBindList* variables,
                 TrapForwarder* forwarder)
    : generic_(generic), specific_(specific), time_stamp_(time_stamp), forwarder_(forwarder) {
  if (enterprise != nullptr) SnmpUtilOidCpy(&enterprise_, const_cast<AsnObjectIdentifier*>(enterprise));
  if (agent_address != nullptr) agent_address_ = agent_address;
  if (variables != nullptr) SnmpUtilVarBindListCpy(&variables_, const_cast<SnmpVarBindList*>(variables));
}

PetTrap::~PetTrap() { Release(); }

void PetTrap::Release() {
  agent_address_.clear();
  // Each part is freed only when something is held, so a trap built from null inputs skips the
  // free calls.
  if (enterprise_.ids != nullptr || enterprise_.idLength != 0) SnmpUtilOidFree(&enterprise_);
  if (variables_.list != nullptr || variables_.len != 0) SnmpUtilVarBindListFree(&variables_);
}

bool PetTrap::set_variables(const SnmpVarBindList& variables) {
  // The old list is freed before copying, so replacing it does not leak the previous copy.
  if (variables_.list != nullptr || variables_.len != 0) SnmpUtilVarBindListFree(&variables_);
  return SnmpUtilVarBindListCpy(&variables_, const_cast<SnmpVarBindList*>(&variables)) == SNMPAPI_NOERROR;
}

std::span<const std::uint8_t> PetTrap::PetRecordBytes() const {
  if (variables_.list == nullptr || variables_.len == 0) return {};
  const AsnAny& value = variables_.list[0].value;
  if (value.asnType != ASN_OCTETSTRING || value.asnValue.string.stream == nullptr) return {};
  return {value.asnValue.string.stream, value.asnValue.string.length};
}

bool PetTrap::Decode(DecodedPetEvent* decoded) const {
  auto record = PetRecordBytes();
  // An empty record passes a null pointer and length 0; the decoder's BOOL is turned into bool by
  // comparing with FALSE.
  return DecodePetTrap(static_cast<DWORD>(specific_), record.data(), static_cast<UINT>(record.size()), machine_down_,
                       decoded) != FALSE;
}

// Without a forwarder the result is 0, the same as for an invalid trap.
int PetTrap::ParseAndSend() { return forwarder_ != nullptr ? forwarder_->ParseAndSend(*this) : 0; }

}  // namespace sentravo
