// A background process for the process manager's tests: it speaks the
// protocol as MapSync does and writes what happens, one line each, to a
// record file:
//   init <result> <descriptor>
//   complete <result>        (the first OVsInitComplete)
//   second <result>          (a later one, with --second-init)
//   receive <result> <command>
//   done <result>
//
//   spm_test_process --record FILE [--init ready|fail|none] [--text TEXT]
//                    [--second-init TEXT] [--ignore-stop] [--once]
//
// --init: OVsInitComplete(1, TEXT) (the default; TEXT "Initialization
//   Complete." unless --text), OVsInitComplete(2, TEXT) and then the end with
//   255, or no reply at all.
// --ignore-stop: command 6 is recorded and otherwise ignored.
// --once: OVsDone("Done by hand") right after start-up, then the end with 0
//   (for a program started by hand).
// Otherwise it waits for commands on its link: 6 ends it with OVsDone
// ("Exiting at operator request") and 0, 7 with "Dependency Failed...
// Exiting" and 255, a failed OVsReceive with "OVsReceive Failed" and 255.
// Without a link it waits for a signal.
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console/spm/ovspm.h"

namespace {

std::string record_path;

void Record(const std::string& line) {
  int fd = ::open(record_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

int Done(const char* text, int code) {
  Record("done " + std::to_string(OVsDone(text)));
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string init = "ready";
  std::string text = "Initialization Complete.";
  std::string second;
  bool ignore_stop = false;
  bool once = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--record" && i + 1 < argc) {
      record_path = argv[++i];
    } else if (arg == "--init" && i + 1 < argc) {
      init = argv[++i];
    } else if (arg == "--text" && i + 1 < argc) {
      text = argv[++i];
    } else if (arg == "--second-init" && i + 1 < argc) {
      second = argv[++i];
    } else if (arg == "--ignore-stop") {
      ignore_stop = true;
    } else if (arg == "--once") {
      once = true;
    } else {
      return 2;
    }
  }
  int fd = -2;
  int result = OVsInit(&fd);
  Record("init " + std::to_string(result) + " " + std::to_string(fd));
  if (result < 0) return 255;
  if (init == "ready") {
    Record("complete " + std::to_string(OVsInitComplete(kOVsInitReady, text.c_str())));
  } else if (init == "fail") {
    Record("complete " + std::to_string(OVsInitComplete(kOVsInitFailed, text.c_str())));
    return 255;
  }
  if (!second.empty()) Record("second " + std::to_string(OVsInitComplete(kOVsInitFailed, second.c_str())));
  if (once) return Done("Done by hand", 0);
  if (fd < 0) {
    for (;;) ::pause();
  }
  for (;;) {
    fd_set read_set;
    FD_ZERO(&read_set);
    FD_SET(fd, &read_set);
    if (::select(fd + 1, &read_set, nullptr, nullptr, nullptr) <= 0) continue;
    int command = 0;
    result = OVsReceive(&command);
    Record("receive " + std::to_string(result) + " " + std::to_string(command));
    if (result < 0) return Done("OVsReceive Failed", 255);
    if (command == kOVsCommandStop && !ignore_stop) return Done("Exiting at operator request", 0);
    if (command == kOVsCommandDependencyFailed) return Done("Dependency Failed... Exiting", 255);
  }
}
