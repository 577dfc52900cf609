// sentravo-setup: installs the suite into a station, and uninstalls it.
//
//   sentravo-setup install [--from DIR]
//   sentravo-setup uninstall [--from DIR]
//
// The station is the one SENTRAVO_ROOT names. DIR is the build's program
// directory the suite is installed from (its data files in DIR/../share);
// by default the directory of this program, which is also where uninstall
// finds CleanSweep. Exit codes: 0 done, 1 a step failed (said on standard
// error), 2 a bad command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/usage.h"
#include "platform/station/station.h"
#include "program_usage.h"
#include "uninstall/setup/setup.h"

namespace {

int Usage(const std::string& problem = "") {
  if (!problem.empty()) std::fprintf(stderr, "sentravo-setup: %s\n", problem.c_str());
  std::fputs(program_usage::kSynopsis, stderr);
  return 2;
}

std::string OwnDirectory() {
  char path[4096];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string program(path, static_cast<std::size_t>(length));
  std::size_t slash = program.rfind('/');
  return slash == 0 ? "/" : program.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(program_usage::kUsage, stdout);
    return 0;
  }
  if (command != "install" && command != "uninstall") return Usage("unknown command " + command);
  std::string from = OwnDirectory();
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--from" && i + 1 < args.size()) {
      from = args[++i];
    } else {
      return Usage("unknown option " + args[i]);
    }
  }
  const char* root = std::getenv("SENTRAVO_ROOT");
  if (root == nullptr || *root == '\0') return Usage("SENTRAVO_ROOT names no station");

  setup::Report report;
  std::string why;
  const bool ok = command == "install" ? setup::Install(from, &report, &why) : setup::Uninstall(from, &report, &why);
  for (const std::string& line : report) std::printf("%s\n", line.c_str());
  if (!ok) {
    std::fprintf(stderr, "sentravo-setup: %s\n", why.c_str());
    return 1;
  }
  std::printf("The suite is %s %s\n", command == "install" ? "installed in" : "uninstalled from",
              station::Root().c_str());
  return 0;
}
