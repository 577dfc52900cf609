// ovspmd, the process manager: one per station. It starts the registered
// processes (registrations.h) in the order of their dependencies, links
// each one that speaks the protocol (link.h), stops them at the operator's
// request, notices when one ends and tells the processes that depend on a
// failed one, and answers the tools (control.h).
//
// A process runs without a shell, in its own session, with standard input
// from /dev/null, standard output and error to <Temp>/ovspmd.<name>.out
// (emptied at each start), the station root as working directory, and the
// manager's environment with SENTRAVO_ROOT naming the station. A process
// that speaks the protocol also has its link as descriptor 3, named by
// SENTRAVO_SPM_LINK, and its name in SENTRAVO_SPM_NAME.
//
// States, as ovstatus shows them:
//   NOT RUNNING     registered, never started by this manager
//   STARTING        started, speaks the protocol, no OVsInitComplete yet
//   NOT RESPONDING  as STARTING, but past the start-up bound
//   RUNNING         ready (OVsInitComplete 1), or started if it does not
//                   speak the protocol
//   STOPPING        asked to end (command 6 or 7, or SIGTERM)
//   DONE            ended with status 0, or after the operator stopped it
//   FAILED          could not be started, answered OVsInitComplete 2, or
//                   ended otherwise (status not 0, a signal, or after a
//                   dependency failed)
// Only the first OVsInitComplete counts; the last message is its text, then
// the OVsDone text, with the exit appended.
//
// When a process FAILS, every running process that depends on it gets
// command 7 (one that does not speak the protocol gets SIGTERM), and ends
// as FAILED in turn. A stop sends command 6, waits stop_command_ms, then
// sends SIGTERM to the process's group, waits stop_term_ms, then sends
// SIGKILL; a process that does not speak the protocol gets SIGTERM at once
// and SIGKILL after stop_term_ms. Command 7 is followed up in the same way.
// A stop of one process stops the processes that depend on it first; a stop
// of all stops dependants before what they depend on, one at a time, and
// then the manager ends. SIGTERM or SIGINT to the manager does the same.
#pragma once

#include <memory>
#include <string>

#include "platform/log/log_file.h"

namespace spm {

struct ManagerOptions {
  // How long a process that speaks the protocol may take to answer
  // OVsInitComplete before it is shown NOT RESPONDING (and its dependants
  // are not started).
  int init_timeout_ms = 30000;
  // After command 6 or 7, before SIGTERM; after SIGTERM, before SIGKILL.
  int stop_command_ms = 10000;
  int stop_term_ms = 5000;
  // Where a program given by a bare name is looked for first (with '/');
  // empty: the directory of the manager's own program.
  std::string program_dir;
};

class ProcessManager {
 public:
  // log receives the manager's lines ("ovspmd : ..."); it must outlive the
  // manager.
  ProcessManager(ManagerOptions options, sentravo::LogFile* log);
  ~ProcessManager();
  ProcessManager(const ProcessManager&) = delete;
  ProcessManager& operator=(const ProcessManager&) = delete;

  // Takes the station's manager lock and serves the socket, so every error
  // reaches whoever starts the manager. False with the reason otherwise
  // (among others: another manager runs on this station). Blocks SIGCHLD,
  // SIGTERM and SIGINT in the calling thread, which must be the one that
  // calls Run().
  bool Start(std::string* error);

  // Serves until everything is stopped at a request or a signal. Returns 0,
  // or 1 when it could not go on (the reason is logged).
  int Run();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace spm
