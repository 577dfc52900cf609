// tunerbench: how long `tunerctl apply` takes for a rack of machines of which
// a share never answers its probe, one machine after another (--parallel 1,
// the configuration tool's own walk) against many at once.
//
//   tunerbench [--cards N] [--silent-every K] [--parallel P[,P...]]
//
// The rack runs in a network namespace of its own (root is needed): N
// machines, every K-th of them silent (routed into loopback, where nothing
// answers, so its probe waits out its second), the others one card emulator
// process serving a range of loopback addresses. Each run writes the four
// setting groups of one settings file to every machine and must report every
// silent one unreachable and every other one written.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net/net.h"
#include "tests/support/background_program.h"
#include "tests/support/private_network.h"
#include "tests/support/station_root.h"

namespace {

using sentravo::testing::BackgroundProgram;

struct Options {
  int cards = 1000;
  int silent_every = 10;
  std::vector<int> parallel = {1, 32, 128};
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (arg == "--cards") {
      options->cards = std::atoi(value.c_str());
    } else if (arg == "--silent-every") {
      options->silent_every = std::atoi(value.c_str());
    } else if (arg == "--parallel") {
      options->parallel.clear();
      std::istringstream in(value);
      std::string part;
      while (std::getline(in, part, ',')) options->parallel.push_back(std::atoi(part.c_str()));
    } else {
      return false;
    }
  }
  return options->cards > 0 && options->cards <= 60000 && options->silent_every > 1 && !options->parallel.empty();
}

std::string Dotted(unsigned a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
         std::to_string(a & 255);
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "tunerbench: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: tunerbench [--cards N] [--silent-every K] [--parallel P[,P...]]\n");
    return 2;
  }
  std::string why;
  if (!sentravo::testing::EnterPrivateNetwork(&why)) return Fail(why + " (tunerbench needs root)");
  if (!sentravo::testing::RouteIntoLoopback("10.200.0.0", 16)) return Fail("cannot route the silent machines");

  const char* bin_env = std::getenv("SENTRAVO_BIN");
  std::string bin = bin_env != nullptr && *bin_env != '\0' ? bin_env : TUNERBENCH_BIN_DIR;
  sentravo::testing::StationRoot root;
  // The cards' kept values in memory where the machine has it: every write
  // of a card is synced, and the disk is not what is measured.
  std::string states = "/dev/shm/tunerbench-XXXXXX";
  if (::mkdtemp(states.data()) == nullptr) states = root.path() + "/cards";
  std::string services = net::ServicesFile();
  int port = sentravo::testing::FreeLoopbackPort(false);
  if (!sentravo::testing::WriteFile(services, "zorv-dmi " + std::to_string(port) + "/tcp\n")) {
    return Fail("cannot write " + services);
  }

  std::string list;
  int reachable = 0, silent = 0;
  const unsigned first_card = (127u << 24) + (1u << 8) + 1u;
  for (int i = 0; i < options.cards; ++i) {
    if (i % options.silent_every == options.silent_every - 1) {
      list += Dotted((10u << 24) + (200u << 16) + static_cast<unsigned>(++silent)) + "\n";
    } else {
      list += Dotted(first_card + static_cast<unsigned>(reachable++)) + "\n";
    }
  }
  std::string targets = root.path() + "/machines.lst";
  std::string settings = root.path() + "/site.ini";
  if (!sentravo::testing::WriteFile(targets, list) ||
      !sentravo::testing::WriteFile(settings,
                                    "[Alerts]\nConfiguration Parameters=1\nAlert Interval=30\nHeartbeat Interval=5\n"
                                    "[IP Addresses]\nDestination IP Address=10.7.0.1\nGateway IP Address=10.7.0.254\n"
                                    "[Keep Alive]\nRefresh MAC Address=1\nRefresh MAC Interval=3\n"
                                    "[Remote Wake-up]\nMagic Packet=1\nTimer Interval=60\n")) {
    return Fail("cannot write the targets and settings");
  }

  BackgroundProgram cards;
  auto started = std::chrono::steady_clock::now();
  std::string range = Dotted(first_card) + "-" + Dotted(first_card + static_cast<unsigned>(reachable - 1));
  if (!cards.Start({bin + "/cardsim", "--addresses", range, "--state-dir", states}))
    return Fail("cannot start cardsim");
  if (!cards.WaitForOutput("cards serving DMI", std::chrono::seconds(600))) {
    return Fail("the cards did not come up: " + cards.err());
  }
  double start_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("tunerbench: %d machines (%d cards in one emulator, up in %.1f s; %d silent)\n", options.cards, reachable,
              start_seconds, silent);
  std::printf("%10s %10s %12s %10s\n", "parallel", "seconds", "unreachable", "written");

  int status = 0;
  for (int parallel : options.parallel) {
    auto begin = std::chrono::steady_clock::now();
    sentravo::testing::RunResult run = sentravo::testing::Run(
        {bin + "/tunerctl", "apply", "--parallel", std::to_string(parallel), settings, "--targets", targets}, "",
        3600 * 1000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    int unreachable = sentravo::testing::Occurrences(run.out, "\t(Machine Unreachable)\n");
    int written = sentravo::testing::Occurrences(run.out, "\tSuccess.\n") / 35;
    std::printf("%10d %10.1f %12d %10d\n", parallel, seconds, unreachable, written);
    std::fflush(stdout);
    if (run.exit_code != (silent > 0 ? 1 : 0) || unreachable != silent || written != reachable) {
      std::fprintf(stderr, "tunerbench: run with --parallel %d: exit %d\n%s", parallel, run.exit_code, run.err.c_str());
      status = 1;
    }
  }
  cards.Stop(std::chrono::seconds(60));
  std::error_code ignored;
  std::filesystem::remove_all(states, ignored);
  return status;
}
