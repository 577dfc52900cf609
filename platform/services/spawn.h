// Starting a service program in the background, without a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/base/windef.h"

namespace services::internal {

struct SpawnRequest {
  std::vector<std::string> argv;         // argv[0] the program's path
  std::vector<std::string> environment;  // "NAME=value", the whole environment
  std::string output_path;               // standard output and error, emptied; empty: the caller's
  std::string work_dir;
  int status_fd = -1;  // when not -1: descriptor 3 of the program
};

// Starts the program detached from the caller: its own session, reparented
// away from the caller (so the caller never has to reap it), its signal mask
// and dispositions reset, no descriptor of the caller's but standard input
// from /dev/null, output to output_path and status_fd as descriptor 3.
// ERROR_SUCCESS, or why the program could not be started (the exec's error
// included; its errno in *exec_error when asked for, else 0 there).
DWORD SpawnDetached(const SpawnRequest& request, pid_t* pid, int* exec_error = nullptr);

}  // namespace services::internal
