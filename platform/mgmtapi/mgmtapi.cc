// The manager interface's calls over one listener per process.
#include "platform/mgmtapi/mgmtapi.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/base/thread_annotations.h"
#include "platform/kobj/kobj.h"
#include "platform/mgmtapi/listener.h"

namespace {

struct ListenState {
  sentravo::Mutex mutex;
  HANDLE event GUARDED_BY(mutex) = nullptr;
  std::unique_ptr<mgmtapi::TrapListener> listener GUARDED_BY(mutex);
  bool exit_hook GUARDED_BY(mutex) = false;
};

ListenState& State() {
  // Never destroyed: the exit hook ends the thread before the objects it
  // uses go away.
  static ListenState* state = new ListenState;
  return *state;
}

// Registered after the event exists, so it runs before the kernel-object
// layer's own clean-up at exit.
void StopAtExit() {
  ListenState& state = State();
  sentravo::MutexLock lock(state.mutex);
  if (state.listener) state.listener->Stop();
}

}  // namespace

BOOL SnmpMgrTrapListen(HANDLE* available) {
  if (available == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ListenState& state = State();
  sentravo::MutexLock lock(state.mutex);
  if (state.listener) {
    SetLastError(SNMP_MGMTAPI_TRAP_DUPINIT);
    return FALSE;
  }
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return FALSE;
  auto listener = std::make_unique<mgmtapi::TrapListener>(mgmtapi::TrapListener::Options{}, event);
  std::string error;
  if (!listener->Start(&error)) {
    CloseHandle(event);
    SetLastError(SNMP_MGMTAPI_TRAP_ERRORS);
    return FALSE;
  }
  if (!state.exit_hook) state.exit_hook = std::atexit(StopAtExit) == 0;
  state.event = event;
  state.listener = std::move(listener);
  *available = event;
  return TRUE;
}

BOOL SnmpMgrGetTrap(AsnObjectIdentifier* enterprise, AsnNetworkAddress* agent_address, AsnInteger* generic,
                    AsnInteger* specific, AsnTimeticks* time_stamp, SnmpVarBindList* variables) {
  if (enterprise == nullptr || agent_address == nullptr || generic == nullptr || specific == nullptr ||
      time_stamp == nullptr || variables == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *enterprise = {};
  *agent_address = {};
  *generic = 0;
  *specific = 0;
  *time_stamp = 0;
  *variables = {};
  mgmtapi::ReceivedTrap trap;
  if (!mgmtapi::GetTrap(&trap)) {
    SetLastError(SNMP_MGMTAPI_NOTRAPS);
    return FALSE;
  }
  snmpber::TrapMessage& m = trap.message;
  *enterprise = std::exchange(m.enterprise, {});
  *agent_address = std::exchange(m.agent_address, {});
  *generic = m.generic;
  *specific = m.specific;
  *time_stamp = m.time_stamp;
  *variables = std::exchange(m.variables, {});
  return TRUE;
}

namespace mgmtapi {

bool GetTrap(ReceivedTrap* trap) {
  ListenState& state = State();
  sentravo::MutexLock lock(state.mutex);
  return state.listener && state.listener->Pop(trap);
}

TrapStatistics GetTrapStatistics() {
  ListenState& state = State();
  sentravo::MutexLock lock(state.mutex);
  return state.listener ? state.listener->statistics() : TrapStatistics{};
}

bool WaitForSubscription(DWORD ms) {
  ListenState& state = State();
  TrapListener* listener;
  {
    sentravo::MutexLock lock(state.mutex);
    listener = state.listener.get();
  }
  // The listener lives until StopTrapListen, which the waiting caller
  // itself would have to call.
  return listener != nullptr && listener->WaitForSubscription(ms);
}

void StopTrapListen() {
  ListenState& state = State();
  sentravo::MutexLock lock(state.mutex);
  if (!state.listener) return;
  state.listener.reset();
  CloseHandle(state.event);
  state.event = nullptr;
}

}  // namespace mgmtapi
