/*
 * Decodes each PET trap into a heap-allocated TrapInfo and hands it to the configured sender. A
 * trap that does not decode gets 0 and is neither sent nor released. A sender refusal still
 * returns 1 and only increments the atomic unsent_ tally, which any thread can read.
 */
#include "receiver/trap/wiresend_forwarder.h"

#include <memory>
#include <utility>

#include "emitters/wiresend/wiresend.h"

namespace sentravo {

void FillTrapInfo(const PetTrap& trap, const DecodedPetEvent& decoded, TrapInfo* info) {
  info->generic = trap.generic();
  info->specific = decoded.formatted_specific;
  info->time_stamp = trap.time_stamp();
  CopyTextField(info->agent_address, trap.agent_address().c_str());
  CopyTextField(info->category, decoded.category);
  CopyTextField(info->source, decoded.source);
  CopyTextField(info->event, decoded.event);
  CopyTextField(info->extra, decoded.extra);
  info->pass_through = 0;
  std::optional<std::uint8_t> severity;
  // A severity_override of 0 means no override, so FillPetRecordArea gets an empty optional. Any
  // other value is narrowed to 8 bits, so 0x105 passes as 0x05.
  if (decoded.severity_override != 0) severity = static_cast<std::uint8_t>(decoded.severity_override);
  FillPetRecordArea(info->pet_record, trap.PetRecordBytes(), severity);
}

// A null send falls back to SendTrap, so send_ is never empty when ParseAndSend calls it.
WireSendForwarder::WireSendForwarder(SendFn send) : send_(send != nullptr ? std::move(send) : SendFn(&SendTrap)) {}

int WireSendForwarder::ParseAndSend(PetTrap& trap) {
  DecodedPetEvent decoded{};
  if (!trap.Decode(&decoded)) return 0;
  auto info = std::make_unique<TrapInfo>();
  FillTrapInfo(trap, decoded, info.get());
  if (send_(info.get()) == 0) unsent_.fetch_add(1, std::memory_order_relaxed);
  info.reset();
  trap.Release();
  return 1;
}

}  // namespace sentravo
