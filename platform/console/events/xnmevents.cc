// xnmevents: the console's event configuration (trapd.conf, trapd_conf.h).
//
//   xnmevents -list              every event: name, enterprise, specific
//                                number, category, severity, format
//   xnmevents -delete NAME...    removes the named events; the others stay,
//                                in their order. Names that are not there are
//                                reported, and make the exit code 1.
//   xnmevents -load FILE         adds the events of a file of blocks; an
//                                event of a name already there is replaced
//                                in its place; FILE must exist
//
// Switches are read without regard to case.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/base/usage.h"
#include "platform/console/console_paths.h"
#include "platform/console/events/trapd_conf.h"
#include "program_usage.h"

namespace {

using console::events::TrapdConf;

int Usage() {
  std::fputs(program_usage::kSynopsis, stderr);
  return 2;
}

int List(const TrapdConf& conf) {
  for (const TrapdConf::Item& item : conf.items) {
    if (!item.is_event) continue;
    const auto& e = item.event;
    std::printf("%s\t%s\t%ld\t%s\t%s\t%s\n", e.name.c_str(), e.enterprise.c_str(), e.specific,
                e.category.empty() ? "-" : e.category.c_str(), e.severity.c_str(), e.format.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  if (argc < 2) return Usage();
  std::string option = ascii::Lower(argv[1]);
  std::string path = console::TrapdConfFile();
  TrapdConf conf;
  std::string error;
  if (!console::events::LoadTrapdConf(path, &conf, &error)) {
    std::fprintf(stderr, "xnmevents: %s\n", error.c_str());
    return 1;
  }
  if (option == "-list" && argc == 2) return List(conf);
  int exit_code = 0;
  if (option == "-delete" && argc >= 3) {
    std::size_t removed = 0;
    for (int i = 2; i < argc; ++i) {
      if (conf.Remove(argv[i])) {
        ++removed;
      } else {
        std::fprintf(stderr, "xnmevents: no event named %s\n", argv[i]);
        exit_code = 1;
      }
    }
    if (removed == 0) return exit_code;
  } else if (option == "-load" && argc == 3) {
    // The configuration's own file may be missing (no events yet); a file
    // given to load must be there.
    struct stat st;
    if (os::Sys().stat(argv[2], &st) != 0) {
      std::fprintf(stderr, "xnmevents: cannot read %s: %s\n", argv[2], std::strerror(errno));
      return 1;
    }
    TrapdConf added;
    if (!console::events::LoadTrapdConf(argv[2], &added, &error)) {
      std::fprintf(stderr, "xnmevents: %s\n", error.c_str());
      return 1;
    }
    for (const TrapdConf::Item& item : added.items) {
      if (item.is_event) conf.Put(item.event);
    }
  } else {
    return Usage();
  }
  if (!console::events::SaveTrapdConf(path, conf, &error)) {
    std::fprintf(stderr, "xnmevents: %s\n", error.c_str());
    return 1;
  }
  return exit_code;
}
