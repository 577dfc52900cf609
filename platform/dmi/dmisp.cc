// dmisp: the DMI service provider of one machine.
//
//   dmisp [--address A] [--port N] [--state FILE] MIF-FILE...
//
// Serves the components of the MIF files (numbered 1, 2, ... in the order
// given) on TCP A:N. A defaults to 127.0.0.1; N to the port of "zorv-dmi"/tcp
// in the station's services file (5710 when it names none). Written values
// are kept in FILE, by default <station root>/dmi/<A>.values.
//
// Everything is checked before serving starts: a MIF file that does not
// parse, an unreadable state file or an address that cannot be bound ends
// the program with exit code 1 and the reason on standard error. Once
// listening it prints "dmisp : serving N components at A:P" on standard
// output, and stops cleanly on SIGTERM or SIGINT (exit code 0).
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/os.h"
#include "platform/base/usage.h"
#include "platform/dmi/dmiclient.h"
#include "platform/dmi/mif.h"
#include "platform/dmi/provider.h"
#include "platform/dmi/server.h"
#include "platform/net/net.h"
#include "platform/station/station.h"
#include "program_usage.h"

namespace {

constexpr const char* kProgram = "dmisp";

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s : %s\n", kProgram, message.c_str());
  return 1;
}

int Usage() {
  std::fputs(program_usage::kSynopsis, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  std::string address = "127.0.0.1";
  std::string state;
  int port = -1;
  std::vector<std::string> mifs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--address") {
      if (!value(&address)) return Usage();
    } else if (arg == "--state") {
      if (!value(&state) || state.empty()) return Usage();
    } else if (arg == "--port") {
      if (!value(&text)) return Usage();
      char* end = nullptr;
      long n = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || n < 0 || n > 65535) return Fail("not a port number: " + text);
      port = static_cast<int>(n);
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(program_usage::kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      mifs.push_back(arg);
    }
  }
  if (mifs.empty()) return Usage();
  if (port < 0) port = net::ServicePort(kDmiServiceName, "tcp", kDmiDefaultPort);

  std::vector<dmi::Component> components;
  for (const auto& path : mifs) {
    dmi::MifError error;
    if (!dmi::LoadMifFile(path, &components, &error)) return Fail(error.Text());
  }

  if (state.empty()) {
    std::string dir = station::JoinPath(station::Root(), "dmi");
    if (!station::MakeDirs(dir, 0700)) return Fail("cannot create " + dir);
    state = station::JoinPath(dir, address + ".values");
  }
  dmi::Provider provider(std::move(components), state);
  std::vector<std::string> warnings;
  std::string why;
  if (!provider.LoadState(&warnings, &why)) return Fail(why);
  for (const auto& w : warnings) std::fprintf(stderr, "%s : %s\n", kProgram, w.c_str());

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  if (::sigprocmask(SIG_BLOCK, &stop_signals, nullptr) != 0) return Fail("cannot block SIGTERM");
  int stop_fd = os::Sys().signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (stop_fd < 0) return Fail("signalfd failed");
  ::signal(SIGPIPE, SIG_IGN);

  dmi::Server server(&provider);
  if (!server.Listen(address, port, &why)) return Fail("cannot listen: " + why);
  std::printf("%s : serving %zu components at %s:%d\n", kProgram, provider.components().size(), address.c_str(),
              server.port());
  std::fflush(stdout);

  if (!server.Run(stop_fd, &why)) return Fail(why);
  os::Sys().close(stop_fd);
  return 0;
}
