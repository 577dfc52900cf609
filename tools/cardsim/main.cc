// cardsim: the network card of one emulated machine on its own loopback
// address. See cardsim_args.h for the command line.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/usage.h"
#include "program_usage.h"
#include "tools/cardsim/card_settings.h"
#include "tools/cardsim/cardsim_args.h"
#include "tools/cardsim/emulator.h"

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "cardsim : %s\n", why.c_str());
  return cardsim::kExitFailure;
}

// One PET trap from the card. A card already running at the address is asked
// for its alert target; otherwise this process brings the card up for the
// moment it takes.
int SendOne(const cardsim::Options& options) {
  cardsim::CardEmulator card(options, stdout, stderr);
  std::string why;
  cardsim::HeartbeatSettings running;
  if (!cardsim::ReadHeartbeatSettings(options.address, &running, &why)) {
    std::string first = why;
    if (!card.Start(&why)) return Fail(why + " (and no card answered at " + options.address + ": " + first + ")");
  }
  if (!card.SendEvent(options.specific, options.record, &why)) return Fail(why);
  std::printf("cardsim : sent PET trap 0x%08X from %s\n", static_cast<unsigned>(options.specific),
              options.address.c_str());
  return cardsim::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  cardsim::ParsedOptions parsed = cardsim::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok) {
    std::fprintf(stderr, "cardsim: %s\n%s", parsed.error.c_str(), program_usage::kSynopsis);
    return cardsim::kExitUsage;
  }
  if (parsed.options.help) {
    std::fputs(program_usage::kUsage, stdout);
    return cardsim::kExitOk;
  }
  ::signal(SIGPIPE, SIG_IGN);
  if (parsed.options.send) return SendOne(parsed.options);

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked before any thread starts, so that every thread leaves them to the descriptor.
  if (::sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0) return Fail("cannot block SIGTERM");
  int stop_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (stop_fd < 0) return Fail("signalfd failed");

  cardsim::CardEmulator card(parsed.options, stdout, stderr);
  std::string why;
  if (!card.Start(&why)) return Fail(why);
  bool ok = card.Run(stop_fd, &why);
  card.Stop();
  ::close(stop_fd);
  if (!ok) return Fail(why);
  std::printf("cardsim : card %s stopped\n", parsed.options.address.c_str());
  return cardsim::kExitOk;
}
