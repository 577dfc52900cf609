// The receiver's way out: a decoded PET trap becomes a TrapInfo and leaves
// through the trap sender as one formatted trap.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "common/pettrap/pet_trap.h"
#include "common/trapinfo/trapinfo.h"

namespace sentravo {

// Fills a TrapInfo from a trap and its decoding: generic number and time stamp
// of the trap, formatted specific number, address, texts, PET event record
// area, pass-through flag 0.
void FillTrapInfo(const PetTrap& trap, const DecodedPetEvent& decoded, TrapInfo* info);

class WireSendForwarder : public TrapForwarder {
 public:
  // Answers 1 when the formatted trap went out (or, for SendTrap, was handed
  // over), 0 when it could not be sent.
  using SendFn = std::function<std::int32_t(TrapInfo*)>;
  // send: the trap sender's SendTrap (the default), or another sender.
  explicit WireSendForwarder(SendFn send = nullptr);
  // A trap that could not be sent still counts as forwarded: it was valid.
  int ParseAndSend(PetTrap& trap) override;

  // Formatted traps the sender could not send (its answer 0), so far. Safe
  // from any thread.
  std::uint64_t unsent() const { return unsent_.load(std::memory_order_relaxed); }

 private:
  SendFn send_;
  std::atomic<std::uint64_t> unsent_{0};
};

}  // namespace sentravo
