// Per-trap work on the receiver's road: decoding a PET trap into its texts,
// and encoding the formatted trap that leaves the station.
#include <benchmark/benchmark.h>

#include <cstring>

#include "common/decoder/pet_decoder.h"
#include "common/trapinfo/trapinfo.h"
#include "emitters/wiresend/trap_encoder.h"

namespace {

const BYTE kRecord[46] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                          0xAC, 0xAD, 0xAE, 0xAF, 0,    1,    0,    0,    0,    0,    0,    0,
                          0x20, 0x50, 0x08, 0,    1,    0,    0,    0,    0x03, 0};

void BM_DecodePetTrap(benchmark::State& state) {
  const DWORD specifics[] = {0x010102, 0x056F04, 0x236F00, 0x216F02, 0x0A0203};
  std::size_t i = 0;
  for (auto _ : state) {
    DecodedPetEvent decoded;
    BOOL ok = DecodePetTrap(specifics[i++ % 5], kRecord, sizeof kRecord, 0, &decoded);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodePetTrap);

void BM_EncodeFormattedTrap(benchmark::State& state) {
  sentravo::TrapInfo info{};
  info.generic = 6;
  info.specific = 13;
  info.time_stamp = 123456;
  sentravo::CopyTextField(info.agent_address, "10.1.2.3");
  sentravo::CopyTextField(info.source, "Temperature (Trap source : IPMI; Event source : NIC)");
  sentravo::CopyTextField(info.event, "Lower Critical - going low");
  BYTE out[sentravo::wiresend::kMessageBufferSize];
  for (auto _ : state) {
    std::size_t n = sentravo::wiresend::EncodeFormattedTrap(info, "public", out);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EncodeFormattedTrap);

}  // namespace
