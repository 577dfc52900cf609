// The service shell: dispatcher, control handler, status reports and the
// listening loop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "common/stats/counter_names.h"
#include "common/trapinfo/trapinfo.h"
#include "heartbeat/pulsewatch/pulsewatch.h"
#include "platform/base/thread_annotations.h"
#include "platform/counters/counter_block.h"
#include "platform/kobj/kobj.h"
#include "platform/mgmtapi/mgmtapi.h"
#include "platform/net/unsent.h"
#include "platform/services/services.h"
#include "receiver/service/alert_intake.h"
#include "receiver/service/install.h"
#include "receiver/trap/wiresend_forwarder.h"

namespace alertintake {
namespace {

// How long to wait before listening again after SnmpMgrTrapListen failed.
constexpr DWORD kListenRetryMs = 1000;
// At a stop, how long the traps the trap service has sent but not yet
// handed over may take to be read.
constexpr DWORD kLastTrapsMs = 2000;
// The published counters are brought up to date at least this often.
constexpr DWORD kPublishMs = 1000;

// The service's state, shared by the service thread and the control handler
// (which runs on the dispatcher's thread).
struct ServiceState {
  SERVICE_STATUS_HANDLE status_handle = nullptr;
  std::atomic<DWORD> check_point{1};
  std::atomic<DWORD> current_state{SERVICE_STOPPED};
  std::atomic<bool> running{false};
  HANDLE stop_event = nullptr;  // set by the stop control, so the loop ends at once
};
ServiceState g_service;

// Reports a state. Check points count up while pending; controls are
// accepted in every state but start pending.
BOOL ReportStatus(DWORD state, DWORD exit_code, DWORD wait_hint) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
  status.dwWin32ExitCode = exit_code;
  status.dwServiceSpecificExitCode = 0;
  status.dwWaitHint = wait_hint;
  status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_service.check_point++;
  g_service.current_state = state;
  BOOL reported = SetServiceStatus(g_service.status_handle, &status);
  if (!reported) WriteLog("AlertIntake : SetServiceStatus failed");
  return reported;
}

// The stop control ends the loop at once; SERVICE_STOPPED is reported by the
// service thread once the node list is saved and everything is closed, so
// that whoever waits for the stop finds nothing left undone.
void ControlHandler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      ReportStatus(SERVICE_STOP_PENDING, ERROR_SUCCESS, 0);
      g_service.running = false;
      if (g_service.stop_event != nullptr) SetEvent(g_service.stop_event);
      break;
    case SERVICE_CONTROL_INTERROGATE:
      ReportStatus(g_service.current_state, ERROR_SUCCESS, 0);
      break;
    default:
      break;
  }
}

// The longest time one trap held up the listening thread (routed: decoded
// and sent, or taken by the heartbeat monitor), told in the log when the
// service stops, and at once when it comes to a second or more, so that
// whatever holds up the alerts behind such a trap is seen. Two readings of
// the monotonic clock per trap.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kTellAtOnce{1};

  void Took(Clock::time_point start, const AsnNetworkAddress& agent, AsnInteger specific) {
    const Clock::duration took = Clock::now() - start;
    ++traps_;
    if (took <= longest_) return;
    longest_ = took;
    agent_ = AgentAddressText(agent);
    specific_ = specific;
    if (took >= kTellAtOnce) Tell();
  }

  void Tell() const {
    WriteLog(
        "AlertIntake : %llu traps taken; the longest one held up the listening thread %lld us (a trap of %s, "
        "specific 0x%X)",
        static_cast<unsigned long long>(traps_),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(longest_).count()), agent_.c_str(),
        static_cast<unsigned>(specific_));
  }

 private:
  std::uint64_t traps_ = 0;
  Clock::duration longest_{0};
  std::string agent_ = "none";
  AsnInteger specific_ = 0;
};

// What became of the traps taken so far.
struct RouteCounts {
  std::uint64_t foreign = 0;
  std::uint64_t presence = 0;
  std::uint64_t forwarded = 0;  // decoded and handed to the sender
  std::uint64_t invalid = 0;

  void Note(Routed routed) {
    switch (routed) {
      case Routed::kForeign:
        ++foreign;
        break;
      case Routed::kPresence:
        ++presence;
        break;
      case Routed::kForwarded:
        ++forwarded;
        break;
      case Routed::kInvalid:
        ++invalid;
        break;
    }
  }
};

// Takes every waiting trap (also while the service stops: what the trap
// service handed over is forwarded before the receiver ends).
void DrainTraps(const Routes& routes, StallWatch* stalls, RouteCounts* counts) {
  AsnObjectIdentifier enterprise{};
  AsnNetworkAddress agent{};
  AsnInteger generic = 0;
  AsnInteger specific = 0;
  AsnTimeticks time_stamp = 0;
  SnmpVarBindList variables{};
  while (SnmpMgrGetTrap(&enterprise, &agent, &generic, &specific, &time_stamp, &variables)) {
    const StallWatch::Clock::time_point start = StallWatch::Clock::now();
    counts->Note(RouteTrap(routes, &enterprise, agent, generic, specific, time_stamp, variables));
    stalls->Took(start, agent, specific);
    SnmpUtilOidFree(&enterprise);
    if (agent.dynamic && agent.stream != nullptr) SnmpUtilMemFree(agent.stream);
    agent = {};
    SnmpUtilVarBindListFree(&variables);
  }
}

// Traps lost on their way to this service (dropped by the kernel at the trap
// port, by the trap service for a receiver that fell behind, or here with
// the queue full) and formatted traps that could not be sent are told in the
// log when their count grows, at most every ten seconds, so that a storm's
// losses are never silent.
class LossReport {
 public:
  static constexpr std::chrono::seconds kInterval{10};

  // unsent: the formatted traps that could not be sent so far.
  void Check(std::uint64_t unsent) {
    const mgmtapi::TrapStatistics s = mgmtapi::GetTrapStatistics();
    const std::uint64_t lost = s.port_drops + s.service_drops + s.queue_drops;
    // A new trap service counts its port's drops from nothing again; our
    // own count of unsent traps never goes back, so a restart hides none.
    if (lost <= logged_) logged_ = lost;
    if (lost == logged_ && unsent == logged_unsent_) return;
    const auto now = std::chrono::steady_clock::now();
    if (told_ && now - last_ < kInterval) return;
    WriteLog(
        "AlertIntake : %llu traps were lost before they could be read or sent (%llu at the trap port, %llu in "
        "the trap service, %llu in the receiver's queue, %llu could not be sent)",
        static_cast<unsigned long long>(lost - logged_ + unsent - logged_unsent_),
        static_cast<unsigned long long>(s.port_drops), static_cast<unsigned long long>(s.service_drops),
        static_cast<unsigned long long>(s.queue_drops), static_cast<unsigned long long>(unsent));
    logged_ = lost;
    logged_unsent_ = unsent;
    last_ = now;
    told_ = true;
  }

 private:
  std::uint64_t logged_ = 0;
  std::uint64_t logged_unsent_ = 0;
  std::chrono::steady_clock::time_point last_{};
  bool told_ = false;
};

// What the listening thread takes its traps with. The traps are taken on the
// manager interface's own thread as they are read there, so that a trap that
// comes alone wakes one thread; the service thread takes those that came
// while the routes were not yet made (the event tells it).
struct Intake {
  // Set once, when the routes and the forwarder are ready.
  std::atomic<const Routes*> routes{nullptr};
  const sentravo::WireSendForwarder* forwarder = nullptr;
  sentravo::Mutex mutex;  // one taker at a time
  LossReport losses GUARDED_BY(mutex);
  StallWatch stalls GUARDED_BY(mutex);
  RouteCounts routed GUARDED_BY(mutex);
  // The counters as the station's other programs read them; none when the
  // block could not be made (logged).
  std::unique_ptr<counters::CounterBlock> counters;
};

// Shows the station where the traps taken so far went, after each batch.
void PublishCounters(Intake* intake, std::uint64_t unsent) REQUIRES(intake->mutex) {
  counters::CounterBlock* block = intake->counters.get();
  if (block == nullptr) return;
  using namespace sentravo::stats;
  const mgmtapi::TrapStatistics s = mgmtapi::GetTrapStatistics();
  const RouteCounts routed = intake->routed;
  block->Set(kReceiverTraps, s.received);
  block->Set(kReceiverMalformed, s.undecodable);
  block->Set(kReceiverForeign, routed.foreign);
  block->Set(kReceiverHeartbeats, routed.presence);
  block->Set(kReceiverDecoded, routed.forwarded);
  block->Set(kReceiverInvalid, routed.invalid);
  // Every trap not sent was one decoded here.
  block->Set(kReceiverForwarded, routed.forwarded - std::min(unsent, routed.forwarded));
  block->Set(kReceiverUnsent, unsent);
  block->Set(kReceiverServiceDrops, s.service_drops);
  block->Set(kReceiverQueueDrops, s.queue_drops);
}

void TakeWaitingTraps(void* context) {
  auto* intake = static_cast<Intake*>(context);
  const Routes* routes = intake->routes.load(std::memory_order_acquire);
  if (routes == nullptr) return;
  sentravo::MutexLock hold(intake->mutex);
  DrainTraps(*routes, &intake->stalls, &intake->routed);
  const std::uint64_t unsent = intake->forwarder->unsent() + net::UnsentDatagrams();
  intake->losses.Check(unsent);
  PublishCounters(intake, unsent);
}

bool Listen(HANDLE* trap_event, Intake* intake) {
  if (mgmtapi::TrapListenOnItsThread(trap_event, &TakeWaitingTraps, intake)) return true;
  WriteLog("AlertIntake : SnmpMgrTrapListen failed. : Return Value : %d, Error : %d", 0,
           static_cast<int>(GetLastError()));
  *trap_event = nullptr;
  return false;
}

void ListeningLoop(Intake* intake, HANDLE trap_event) {
  while (g_service.running) {
    if (trap_event == nullptr) {
      // Listening failed: try again a second later rather than spin.
      if (WaitForSingleObject(g_service.stop_event, kListenRetryMs) != WAIT_TIMEOUT) continue;
      Listen(&trap_event, intake);
      continue;
    }
    HANDLE events[] = {trap_event, g_service.stop_event};
    // At least once a second, so that the published counters are current to
    // the second also when what came last was no trap (a malformed datagram
    // is counted without waking the loop).
    DWORD waited = WaitForMultipleObjects(2, events, FALSE, kPublishMs);
    if (waited == WAIT_TIMEOUT) {
      sentravo::MutexLock hold(intake->mutex);
      PublishCounters(intake, intake->forwarder->unsent() + net::UnsentDatagrams());
      continue;
    }
    if (waited == WAIT_FAILED) {
      WriteLog("AlertIntake : waiting for traps failed, Error : %d", static_cast<int>(GetLastError()));
      WaitForSingleObject(g_service.stop_event, kListenRetryMs);
      continue;
    }
    if (waited != WAIT_OBJECT_0) continue;
    ResetEvent(trap_event);
    TakeWaitingTraps(intake);
  }
}

}  // namespace

void ServiceMain(DWORD /*argc*/, LPSTR* /*argv*/) {
  g_service.status_handle = RegisterServiceCtrlHandlerA(kServiceName, &ControlHandler);
  if (g_service.status_handle == nullptr) {
    CloseLog();
    return;
  }
  g_service.stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!ReportStatus(SERVICE_START_PENDING, ERROR_SUCCESS, 3000)) {
    CloseLog();
    return;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager != nullptr ? OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS) : nullptr;
  if (manager != nullptr && service != nullptr) {
    if (!ReportStatus(SERVICE_RUNNING, ERROR_SUCCESS, 0)) {
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
      CloseLog();
      return;
    }
  }
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);

  Intake intake;
  {
    os::Status status;
    const auto& names = sentravo::stats::kReceiverCounterNames;
    intake.counters = counters::CounterBlock::Create(
        sentravo::stats::kReceiverBlock, std::vector<std::string>(std::begin(names), std::end(names)), &status);
    if (intake.counters == nullptr) {
      WriteLog("AlertIntake : the counters cannot be shown to the station (%s)", status.ToString().c_str());
    }
  }
  HANDLE trap_event = nullptr;
  Listen(&trap_event, &intake);

  g_service.running = true;
  InitPulseWatch();
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE trap_info = CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                        sizeof(sentravo::ChannelTrapInfo), sentravo::kTrapInfoMapName);
  if (trap_info == nullptr) {
    WriteLog("AlertIntake : CreateFileMapping  returned %d", static_cast<int>(GetLastError()));
  }

  // Formatted traps leave through SendTrap; those it could not send at all
  // are the forwarder's count, those the network did not take the process's.
  sentravo::WireSendForwarder forwarder;
  Routes routes{&CheckForEntityPresence, &forwarder};
  intake.forwarder = &forwarder;
  intake.routes.store(&routes, std::memory_order_release);
  ListeningLoop(&intake, trap_event);

  // Every trap the trap service sent is forwarded before the receiver goes:
  // a station that stops closes the trap port first, so that this is all it
  // took.
  mgmtapi::TakeLastTraps(kLastTrapsMs);
  TakeWaitingTraps(&intake);
  mgmtapi::StopTrapListen();
  {
    sentravo::MutexLock hold(intake.mutex);
    intake.stalls.Tell();
  }
  if (trap_info != nullptr) CloseHandle(trap_info);
  ClearPulseWatch();
  if (g_service.stop_event != nullptr) CloseHandle(g_service.stop_event);
  g_service.stop_event = nullptr;
  ReportStatus(SERVICE_STOPPED, ERROR_SUCCESS, 0);
  CloseLog();
}

int Main(int argc, char** argv) {
  OpenLog("AlertIntake.log");
  switch (ParseCommand(argc > 1 ? argv[1] : nullptr)) {
    case Command::kInstall:
      Install();
      CloseLog();
      return 0;
    case Command::kRemove:
      Remove();
      CloseLog();
      return 0;
    case Command::kNone:
      CloseLog();
      return 0;
    case Command::kRun:
      break;
  }
  char name[] = "AlertIntake";
  const SERVICE_TABLE_ENTRYA table[] = {{name, &ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    const DWORD error = GetLastError();
    WriteLog("AlertIntake : StartServiceCtrlDispatcher failed.");
    CloseLog();
    // Only the service layer runs the service; a person who started it by
    // hand learns what it is and how it is run.
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      std::fputs(kStartedByHand, stderr);
    } else {
      std::fprintf(stderr, "AlertIntake : StartServiceCtrlDispatcher failed (error %u) %s\n",
                   static_cast<unsigned>(error), ErrorText(error).c_str());
    }
    return 1;
  }
  CloseLog();
  return 0;
}

}  // namespace alertintake
