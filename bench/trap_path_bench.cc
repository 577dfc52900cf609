// Per-trap work on the receiver's road: decoding the datagram (the trap
// service and the manager interface each do), decoding a PET trap into its
// texts, and encoding the formatted trap that leaves the station.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "common/decoder/pet_decoder.h"
#include "common/trapinfo/trapinfo.h"
#include "emitters/wiresend/trap_encoder.h"
#include "platform/snmpber/ber.h"

namespace {

// The array is 46 bytes and only the listed elements are given, so the rest are zero. The datagram
// builder and the PET decoding benchmark both use it.
const BYTE kRecord[46] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB,
                          0xAC, 0xAD, 0xAE, 0xAF, 0,    1,    0,    0,    0,    0,    0,    0,
                          0x20, 0x50, 0x08, 0,    1,    0,    0,    0,    0x03, 0};

// A PET trap as a card sends it: the PET enterprise, one variable with the
// event record.
std::vector<BYTE> PetDatagram() {
  // Static, because the message only points at these arrays and does not copy them before
  // encoding.
  static BYTE community[] = "public";
  static BYTE agent[] = {10, 1, 2, 3};
  static const UINT enterprise[] = {1, 3, 6, 1, 4, 1, 3183, 1, 1};
  static const UINT variable[] = {1, 3, 6, 1, 4, 1, 3183, 1, 1, 1};
  snmpber::TrapMessage m;
  m.community = {community, 6, FALSE};
  m.agent_address = {agent, 4, FALSE};
  m.enterprise = {9, const_cast<UINT*>(enterprise)};
  m.generic = 6;
  m.specific = 0x010102;
  m.time_stamp = 123456;
  SnmpVarBind binding{};
  binding.name = {10, const_cast<UINT*>(variable)};
  binding.value.asnType = ASN_OCTETSTRING;
  binding.value.asnValue.string = {const_cast<BYTE*>(kRecord), sizeof kRecord, FALSE};
  m.variables = {&binding, 1};
  std::vector<BYTE> datagram;
  snmpber::EncodeTrapMessage(m, &datagram);
  // Clears every field that points at the static arrays or the local binding, so the message no
  // longer refers to them when it goes out of scope.
  m.community = {};
  m.agent_address = {};
  m.enterprise = {};
  m.variables = {};
  return datagram;
}

void BM_DecodeTrapDatagram(benchmark::State& state) {
  // Encoded once, outside the timed loop, so only the decoding is measured.
  const std::vector<BYTE> datagram = PetDatagram();
  for (auto _ : state) {
    snmpber::TrapMessage message;
    bool ok = snmpber::DecodeTrapMessage(datagram, &message).ok();
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeTrapDatagram);

void BM_DecodePetTrap(benchmark::State& state) {
  // The five specific numbers are decoded in turn (i++ % 5) against the same record, so one code
  // path does not stand for all.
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
  // The buffer is allocated once. ClobberMemory keeps the writes into it from being optimized
  // away.
  BYTE out[sentravo::wiresend::kMessageBufferSize];
  for (auto _ : state) {
    std::size_t n = sentravo::wiresend::EncodeFormattedTrap(info, "public", out);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
// Each benchmark reports one item per iteration, so the items per second equal the traps per
// second.
BENCHMARK(BM_EncodeFormattedTrap);

}  // namespace
