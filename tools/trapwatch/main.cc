// trapwatch: prints every trap the station receives, one block per trap
// (trap_format.h), with a blank line after each and standard output flushed
// after every block.
//
//   trapwatch [--count N] [--seconds S]
//
// --count ends after N traps, --seconds after S seconds (both: whichever
// comes first). Without either it runs until SIGINT or SIGTERM. Standard
// error gets "trapwatch : subscribed" once the trap service has taken the
// subscription (again after each reconnection), and a summary at the end.
// Exit code 0, or 1 when --count was given and fewer traps came in time, 2
// for a bad command line, 3 when listening cannot start.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/usage.h"
#include "platform/kobj/kobj.h"
#include "platform/mgmtapi/mgmtapi.h"
#include "program_usage.h"
#include "tools/trapwatch/trap_format.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

bool ParseNumber(const char* text, unsigned long long max, unsigned long long* value) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v == 0 || v > max || text[0] == '-') return false;
  *value = v;
  return true;
}

int Usage() {
  std::fputs(program_usage::kSynopsis, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  unsigned long long count = 0;
  unsigned long long seconds = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--count" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 1ULL << 62, &count)) return Usage();
    } else if (arg == "--seconds" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 100000000ULL, &seconds)) return Usage();
    } else {
      return Usage();
    }
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  HANDLE available = nullptr;
  if (!SnmpMgrTrapListen(&available)) {
    std::fprintf(stderr, "trapwatch : cannot listen for traps (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 3;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  unsigned long long printed = 0;
  std::uint64_t subscriptions = 0;
  while (!g_stop && (count == 0 || printed < count)) {
    long long wait_ms = 200;
    if (seconds != 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      if (left < wait_ms) wait_ms = left;
    }
    WaitForSingleObject(available, static_cast<DWORD>(wait_ms));
    mgmtapi::TrapStatistics stats = mgmtapi::GetTrapStatistics();
    if (stats.subscriptions != subscriptions && stats.subscribed) {
      subscriptions = stats.subscriptions;
      std::fprintf(stderr, "trapwatch : subscribed\n");
    }
    ResetEvent(available);
    mgmtapi::ReceivedTrap trap;
    while ((count == 0 || printed < count) && mgmtapi::GetTrap(&trap)) {
      std::string block = trapwatch::FormatTrap(trap) + "\n";
      std::fwrite(block.data(), 1, block.size(), stdout);
      std::fflush(stdout);
      ++printed;
    }
  }
  mgmtapi::TrapStatistics stats = mgmtapi::GetTrapStatistics();
  std::fprintf(stderr,
               "trapwatch : %llu traps printed; %llu datagrams received, %llu undecodable, dropped: %llu here, "
               "%llu by the trap service, %llu at the trap port\n",
               printed, static_cast<unsigned long long>(stats.received),
               static_cast<unsigned long long>(stats.undecodable), static_cast<unsigned long long>(stats.queue_drops),
               static_cast<unsigned long long>(stats.service_drops), static_cast<unsigned long long>(stats.port_drops));
  mgmtapi::StopTrapListen();
  return count != 0 && printed < count ? 1 : 0;
}
