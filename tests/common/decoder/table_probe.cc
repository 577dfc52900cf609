// A library loaded into a test program the way the heartbeat monitor is
// loaded into the receiver: it decodes with the program's texts and writes
// its own log.
#include "common/decoder/pet_decoder.h"
#include "common/log/log.h"
#include "platform/resources/resources.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT int ProbeLoadMainString(UINT id, char* buffer, int size) {
  return LoadStringA(GetModuleHandleA(nullptr), id, buffer, size);
}

PROBE_EXPORT int ProbeLoadModuleString(const char* module, UINT id, char* buffer, int size) {
  return LoadStringA(GetModuleHandleA(module), id, buffer, size);
}

PROBE_EXPORT BOOL ProbeDecode(DWORD specific, const BYTE* record, UINT count, int machine_down, DecodedPetEvent* out) {
  return DecodePetTrap(specific, record, count, machine_down, out);
}

PROBE_EXPORT int ProbeOpenLog(const char* name) { return OpenLog(name); }

PROBE_EXPORT int ProbeCloseLog() { return CloseLog(); }
