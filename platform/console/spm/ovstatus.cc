// ovstatus [NAME]: the state of every registered process (or of one): name,
// state, process id and last message. Without a running manager, every
// registered process is NOT RUNNING. Ends with 0, or 1 when the name is not
// registered or the registrations cannot be read.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/usage.h"
#include "platform/console/spm/control.h"
#include "platform/console/spm/registrations.h"
#include "program_usage.h"

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  if (argc > 2 || (argc == 2 && !spm::IsValidProcessName(argv[1]))) {
    std::fputs(program_usage::kSynopsis, stderr);
    return 2;
  }
  std::string name = argc == 2 ? argv[1] : "";
  spm::ControlMessage reply;
  std::string error;
  if (spm::SendRequest(spm::Verb::kStatus, name, &reply, &error)) {
    std::fputs(reply.text.c_str(), stdout);
    return reply.code;
  }
  if (spm::ManagerRunning()) {
    std::fprintf(stderr, "ovstatus: %s\n", error.c_str());
    return 1;
  }
  std::printf("ovspmd NOT RUNNING\n");
  std::vector<spm::Registration> all;
  if (!spm::LoadRegistrations(&all, &error)) {
    std::fprintf(stderr, "ovstatus: %s\n", error.c_str());
    return 1;
  }
  std::vector<spm::StatusRow> rows;
  for (const spm::Registration& r : all) {
    if (name.empty() || spm::FindRegistration({r}, name) != nullptr) rows.push_back({r.name, "NOT RUNNING", 0, ""});
  }
  if (!name.empty() && rows.empty()) {
    std::printf("no process %s is registered\n", name.c_str());
    return 1;
  }
  std::fputs(spm::FormatStatusTable(rows).c_str(), stdout);
  return 0;
}
