// The receiver's way out: a decoded PET trap becomes a TrapInfo and leaves
// through the trap sender as one formatted trap.
#pragma once

#include "common/trapinfo/trapinfo.h"
#include "receiver/trap/pet_trap.h"

namespace sentravo {

// Fills a TrapInfo from a trap and its decoding: generic number and time stamp
// of the trap, formatted specific number, address, texts, PET event record
// area, pass-through flag 0.
void FillTrapInfo(const PetTrap& trap, const DecodedPetEvent& decoded, TrapInfo* info);

class WireSendForwarder : public TrapForwarder {
 public:
  using SendFn = std::int32_t (*)(TrapInfo*);
  // send: the trap sender's SendTrap (the default), or another sender.
  explicit WireSendForwarder(SendFn send = nullptr);
  int ParseAndSend(PetTrap& trap) override;

 private:
  SendFn send_;
};

}  // namespace sentravo
