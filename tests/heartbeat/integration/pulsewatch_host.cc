// pulsewatch_host: the receiver's part for heartbeats only, so that the
// heartbeat monitor can be tested as the receiver runs it. It starts the
// monitor, creates the forwarding channel's shared memory, listens for the
// station's traps through the manager interface and hands every heartbeat
// and presence trap of the cards to CheckForEntityPresence. Other traps are
// dropped. SIGTERM (or SIGINT) ends listening; the monitor is then cleared,
// which saves the node list, and the program exits with 0.
//
// Standard output gets "pulsewatch_host: listening" once it is subscribed
// to the trap service; problems go to standard error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/pet/pet_constants.h"
#include "common/pettrap/pet_trap.h"
#include "common/trapinfo/trapinfo.h"
#include "heartbeat/pulsewatch/pulsewatch.h"
#include "platform/kobj/kobj.h"
#include "platform/mgmtapi/mgmtapi.h"

namespace {

constexpr DWORD kSubscriptionWaitMs = 20000;

std::string DottedAddress(const AsnNetworkAddress& address) {
  if (address.length < 4 || address.stream == nullptr) return "";
  in_addr bytes{};
  std::memcpy(&bytes.s_addr, address.stream, 4);
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &bytes, text, sizeof text);
  return text;
}

bool IsPetEnterprise(AsnObjectIdentifier* enterprise) {
  LPSTR text = nullptr;
  if (!SnmpMgrOidToStr(enterprise, &text)) return false;
  bool pet = std::strcmp(text, sentravo::kPetEnterpriseMibText) == 0;
  SnmpUtilMemFree(text);
  return pet;
}

// Routes every waiting trap: heartbeat and presence traps of the PET
// enterprise go to the heartbeat monitor, the rest is dropped.
void RouteWaitingTraps() {
  AsnObjectIdentifier enterprise{};
  AsnNetworkAddress agent{};
  AsnInteger generic = 0;
  AsnInteger specific = 0;
  AsnTimeticks time_stamp = 0;
  SnmpVarBindList variables{};
  while (SnmpMgrGetTrap(&enterprise, &agent, &generic, &specific, &time_stamp, &variables)) {
    if (IsPetEnterprise(&enterprise) &&
        (specific == sentravo::kHeartbeatSpecific || specific == sentravo::kPresenceSpecific)) {
      std::string address = DottedAddress(agent);
      sentravo::PetTrap trap(&enterprise, address.c_str(), generic, specific, time_stamp, &variables);
      if (CheckForEntityPresence(&trap) == 0) {
        std::fprintf(stderr, "pulsewatch_host : the heartbeat monitor did not take the trap of %s\n", address.c_str());
      }
    }
    SnmpUtilOidFree(&enterprise);
    if (agent.dynamic) SnmpUtilMemFree(agent.stream);
    agent = {};
    SnmpUtilVarBindListFree(&variables);
  }
}

}  // namespace

int main() {
  // The stop signals are taken by one thread with sigwait; they are blocked
  // before any other thread starts, so every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (stop == nullptr) {
    std::fprintf(stderr, "pulsewatch_host : cannot create the stop event (error %u)\n", GetLastError());
    return 1;
  }
  std::thread signal_waiter([&stop_signals, stop] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    SetEvent(stop);
  });

  HANDLE available = nullptr;
  if (!SnmpMgrTrapListen(&available)) {
    std::fprintf(stderr, "pulsewatch_host : SnmpMgrTrapListen failed (error %u)\n", GetLastError());
    pthread_kill(signal_waiter.native_handle(), SIGTERM);
    signal_waiter.join();
    CloseHandle(stop);
    return 1;
  }

  InitPulseWatch();
  HANDLE channel = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(sentravo::ChannelTrapInfo), sentravo::kTrapInfoMapName);
  if (channel == nullptr) {
    std::fprintf(stderr, "pulsewatch_host : CreateFileMapping returned %u\n", GetLastError());
  }

  if (!mgmtapi::WaitForSubscription(kSubscriptionWaitMs)) {
    std::fprintf(stderr, "pulsewatch_host : not subscribed to the trap service yet; listening goes on\n");
  }
  std::printf("pulsewatch_host: listening\n");
  std::fflush(stdout);

  const HANDLE events[] = {available, stop};
  DWORD woke;
  while ((woke = WaitForMultipleObjects(2, events, FALSE, INFINITE)) == WAIT_OBJECT_0) {
    ResetEvent(available);
    RouteWaitingTraps();
  }
  int exit_code = 0;
  if (woke != WAIT_OBJECT_0 + 1) {
    std::fprintf(stderr, "pulsewatch_host : waiting for traps failed (error %u)\n", GetLastError());
    exit_code = 1;
  }

  if (channel != nullptr) CloseHandle(channel);
  ClearPulseWatch();
  mgmtapi::StopTrapListen();
  if (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) pthread_kill(signal_waiter.native_handle(), SIGTERM);
  signal_waiter.join();
  CloseHandle(stop);
  return exit_code;
}
