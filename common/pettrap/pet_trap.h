// One trap on its way from arrival to forwarding.
//
// The receiver builds a PetTrap for every PET trap it routes; the heartbeat
// monitor builds made-up ones for the heartbeat events it raises. Both
// deliverables share this class; they differ only in where ParseAndSend
// delivers the decoded event, which the TrapForwarder given at construction
// decides (the trap sender in the receiver, the forwarding channel in the
// heartbeat monitor).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/decoder/pet_decoder.h"
#include "platform/snmp/snmp.h"

namespace sentravo {

class PetTrap;

// Decodes and forwards one trap. Implementations log their own failures.
class TrapForwarder {
 public:
  virtual ~TrapForwarder() = default;
  // Returns 1 when the trap was valid and forwarded (the trap's parts are then
  // released), 0 for an invalid trap.
  virtual int ParseAndSend(PetTrap& trap) = 0;
};

class PetTrap {
 public:
  // A made-up event (heartbeat monitor): generic 6, no enterprise, no
  // variables; the caller sets the specific number, address, variables and
  // machine-down flag.
  explicit PetTrap(TrapForwarder* forwarder = nullptr);

  // A received trap: the enterprise and the variable list are deep-copied,
  // the address text copied; the machine-down flag is cleared. Null pointers
  // give an empty enterprise, address or list.
  PetTrap(const AsnObjectIdentifier* enterprise, const char* agent_address, AsnInteger32 generic, AsnInteger32 specific,
          AsnTimeticks time_stamp, const SnmpVarBindList* variables, TrapForwarder* forwarder = nullptr);

  ~PetTrap();
  PetTrap(const PetTrap&) = delete;
  PetTrap& operator=(const PetTrap&) = delete;

  // Decodes and forwards through the forwarder given at construction.
  // Returns 1 on success (the parts are released), 0 for an invalid trap or
  // when there is no forwarder.
  int ParseAndSend();

  // Frees the address, the enterprise copy and the variable list, each only
  // when present. Safe to call more than once; the destructor calls it.
  void Release();

  // Decodes the trap's numbers (specific number, PET event record, flag).
  // On failure the decoder has logged through the calling module's log.
  bool Decode(DecodedPetEvent* decoded) const;

  // The bytes of the first variable's value when it is an octet string (the
  // PET event record as received); empty otherwise.
  std::span<const std::uint8_t> PetRecordBytes() const;

  const AsnObjectIdentifier& enterprise() const { return enterprise_; }
  const std::string& agent_address() const { return agent_address_; }
  AsnInteger32 generic() const { return generic_; }
  AsnInteger32 specific() const { return specific_; }
  AsnTimeticks time_stamp() const { return time_stamp_; }
  const SnmpVarBindList& variables() const { return variables_; }
  int machine_down() const { return machine_down_; }

  void set_agent_address(const std::string& address) { agent_address_ = address; }
  void set_specific(AsnInteger32 specific) { specific_ = specific; }
  void set_machine_down(int down) { machine_down_ = down; }
  // Replaces the variable list with a deep copy of the given one.
  bool set_variables(const SnmpVarBindList& variables);
  void set_forwarder(TrapForwarder* forwarder) { forwarder_ = forwarder; }

 private:
  AsnObjectIdentifier enterprise_{};
  std::string agent_address_;
  AsnInteger32 generic_ = 6;
  AsnInteger32 specific_ = 0;
  AsnTimeticks time_stamp_ = 0;
  SnmpVarBindList variables_{};
  int machine_down_ = 0;
  TrapForwarder* forwarder_ = nullptr;
};

}  // namespace sentravo
