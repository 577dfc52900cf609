// A daemon of the station as a service: the same program runs in the
// foreground from a terminal (or a supervisor) and through the dispatcher
// when the service layer starts it.
#pragma once

#include <functional>
#include <string>

namespace services {

struct ServiceProgram {
  // Binds and loads what the daemon needs; false with the reason when it
  // cannot run.
  std::function<bool(std::string* error)> start;
  // Serves until stop; the program's exit code.
  std::function<int()> run;
  // Makes run return soon; called on the dispatcher's thread.
  std::function<void()> stop;
  // Optional, both or neither, for a daemon that can pause: pause asks run
  // to stop taking new work and to finish what it took, resume to take work
  // again; each calls reached(true) once it has (from any thread), or
  // reached(false) when it could not and stays as it was. Called on the
  // dispatcher's thread; they must not wait for run.
  std::function<void(std::function<void(bool reached)>)> pause;
  std::function<void(std::function<void(bool reached)>)> resume;
};

// When the service layer started this process as the service `name`: runs
// the program through the dispatcher and returns true with the exit code in
// *exit_code. The service reports START_PENDING while start runs, RUNNING
// (accepting STOP) while run serves, STOP_PENDING on SERVICE_CONTROL_STOP or
// SIGTERM/SIGINT, and STOPPED when run has returned. A program with pause
// and resume also accepts PAUSE and CONTINUE: PAUSE_PENDING until it has
// paused, then PAUSED (RUNNING again when it could not); CONTINUE_PENDING,
// then RUNNING (PAUSED again when it could not). A start that fails is
// reported as stopped with ERROR_SERVICE_SPECIFIC_ERROR and code 1 (the
// reason goes to standard error first), a run that ends with a non-zero code
// with ERROR_SERVICE_SPECIFIC_ERROR and that code.
// When the dispatcher cannot run the service (another instance runs, the
// control socket cannot be had), true with exit code 1 and the reason on
// standard error.
// When the process was not started by the service layer (from a terminal):
// false, and the caller runs in the foreground.
bool RunAsService(const std::string& name, ServiceProgram* program, int* exit_code);

}  // namespace services
