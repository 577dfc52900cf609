// The manager interface's calls over one listener per process.
#include "platform/mgmtapi/mgmtapi.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/base/thread_annotations.h"
#include "platform/kobj/kobj.h"
#include "platform/mgmtapi/listener.h"

namespace {

// The listener is shared: a call that uses it holds it without the lock,
// so that a handler on the listener's own thread may call GetTrap while
// StopTrapListen waits for that thread.
struct ListenState {
  sentravo::Mutex mutex;
  HANDLE event GUARDED_BY(mutex) = nullptr;
  std::shared_ptr<mgmtapi::TrapListener> listener GUARDED_BY(mutex);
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
  std::shared_ptr<mgmtapi::TrapListener> listener;
  {
    sentravo::MutexLock lock(state.mutex);
    listener = state.listener;
  }
  if (listener) listener->Stop();
}

std::shared_ptr<mgmtapi::TrapListener> CurrentListener() {
  ListenState& state = State();
  sentravo::MutexLock lock(state.mutex);
  return state.listener;
}

BOOL Listen(HANDLE* available, mgmtapi::TrapListener::Handler handler, void* context) {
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
  auto listener = std::make_shared<mgmtapi::TrapListener>(mgmtapi::TrapListener::Options{}, event, handler, context);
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

}  // namespace

BOOL SnmpMgrTrapListen(HANDLE* available) { return Listen(available, nullptr, nullptr); }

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
  auto listener = CurrentListener();
  return listener && listener->Pop(trap);
}

BOOL TrapListenOnItsThread(HANDLE* available, void (*taken)(void* context), void* context) {
  if (taken == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Listen(available, taken, context);
}

TrapStatistics GetTrapStatistics() {
  auto listener = CurrentListener();
  return listener ? listener->statistics() : TrapStatistics{};
}

bool WaitForSubscription(DWORD ms) {
  auto listener = CurrentListener();
  return listener && listener->WaitForSubscription(ms);
}

void TakeLastTraps(DWORD ms) {
  auto listener = CurrentListener();
  if (listener) listener->Finish(ms);
}

void StopTrapListen() {
  ListenState& state = State();
  std::shared_ptr<TrapListener> listener;
  HANDLE event;
  {
    sentravo::MutexLock lock(state.mutex);
    if (!state.listener) return;
    listener = std::move(state.listener);
    event = std::exchange(state.event, nullptr);
  }
  // Its thread ends first (a handler on it finds no listener any more), so
  // the last hold of the listener is never that thread's own.
  listener->Stop();
  listener.reset();
  CloseHandle(event);
}

}  // namespace mgmtapi
