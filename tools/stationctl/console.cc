/*
 * Runs the station console's command-line programs and talks to its process manager. RunProgram
 * forks and execs a program from program_dir with stdout and stderr sent into one pipe, collects
 * that text, and turns a failed exec, a signal or a non-zero exit into a message. PrepareConsole
 * must come before StartConsole: it records the install directory in the registry, initialises the
 * object database, copies the event stream's registration file into the console's lrf directory
 * and registers it. Status and shutdown go to the running manager as spm requests.
 */
#include "tools/stationctl/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/console/console_paths.h"
#include "platform/console/spm/control.h"
#include "platform/registry/registry.h"
#include "platform/station/station.h"
#include "tools/stationctl/station_setup.h"

namespace stationctl {
namespace {}  // namespace

bool RunProgram(const std::string& program_dir, const std::vector<std::string>& argv, std::string* output,
                std::string* why) {
  const std::string program = station::JoinPath(program_dir, argv.front());
  int pipe_fds[2];
  // O_CLOEXEC keeps the pipe from leaking into the program; the child's dup2 copies on stdout and
  // stderr have no such flag and stay open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return *why = std::string("pipe: ") + std::strerror(errno), false;
  std::vector<char*> args;
  args.push_back(const_cast<char*>(program.c_str()));
  for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  // execv needs the argument array ended by a null pointer.
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return *why = std::string("fork failed: ") + std::strerror(errno), false;
  }
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    // stdin comes from /dev/null so that the program cannot wait on terminal input.
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  output->clear();
  char buffer[4096];
  // EOF arrives only once every write end is closed, which is why the parent closes its own first;
  // reads interrupted by a signal are retried.
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof(buffer));
    if (n > 0) {
      output->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // The child is always reaped, with waitpid retried when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string command;
  // Builds the message text, e.g. {"ovaddobj", "/x/ovtrapd.lrf"} becomes "ovaddobj
  // /x/ovtrapd.lrf".
  for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
  while (!output->empty() && output->back() == '\n') output->pop_back();
  // Exit code 127 is what the child uses when execv fails; the access check tells that apart from
  // a program that itself exits with 127.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && ::access(program.c_str(), X_OK) != 0) {
    *why = "cannot run " + program + ": " + std::strerror(errno);
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = "\"" + command + "\" failed" + (output->empty() ? "" : ": " + *output);
    return false;
  }
  return true;
}

namespace {

bool Run(const std::string& program_dir, const std::vector<std::string>& argv, std::string* output, std::string* why) {
  return RunProgram(program_dir, argv, output, why);
}

// Writes "<to>.new" and renames it over the target, so the destination is replaced in one step and
// is never left half written.
bool CopyFile(const std::string& from, const std::string& to, std::string* why) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return *why = "cannot read " + from + ": " + std::strerror(errno), false;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string temporary = to + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text.str();
    if (!out.flush()) return *why = "cannot write " + temporary + ": " + std::strerror(errno), false;
  }
  if (::rename(temporary.c_str(), to.c_str()) != 0) {
    return *why = "cannot write " + to + ": " + std::strerror(errno), false;
  }
  return true;
}

// The console's install directory in the registry, where the suite's setup
// and uninstall look for it.
bool RecordInstallDir(std::string* why) {
  std::string dir = console::InstallDir();
  // A trailing slash is dropped except for "/" itself: "/opt/console/" becomes "/opt/console".
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  HKEY key = nullptr;
  LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, console::kConsoleKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    // The size includes the terminating NUL, as a REG_SZ value needs.
    result = RegSetValueExA(key, console::kConsolePathValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                            static_cast<DWORD>(dir.size() + 1));
    RegCloseKey(key);
  }
  if (result != ERROR_SUCCESS) {
    *why = std::string("cannot record the console's directory in the registry (error ") + std::to_string(result) + ")";
    return false;
  }
  return true;
}

}  // namespace

// The steps run in order and stop at the first failure; the programs' output is not used.
bool PrepareConsole(const std::string& program_dir, std::string* why) {
  std::string output;
  if (!RecordInstallDir(why)) return false;
  if (!Run(program_dir, {"ovobj", "init"}, &output, why)) return false;
  const std::string registration = "ovtrapd.lrf";
  const std::string installed = console::LrfDir() + registration;
  if (!CopyFile(station::JoinPath(program_dir, registration), installed, why)) return false;
  return Run(program_dir, {"ovaddobj", installed}, &output, why);
}

bool StartConsole(const std::string& program_dir, std::string* why) {
  std::string output;
  // When ovstart fails, the manager's status table, if it answers, is appended so that the reason
  // shows which processes did not start.
  if (!Run(program_dir, {"ovstart"}, &output, why)) {
    spm::ControlMessage reply;
    std::string unused;
    if (spm::SendRequest(spm::Verb::kStatus, "", &reply, &unused)) *why += "\n" + reply.text;
    return false;
  }
  return true;
}

bool ConsoleSetUp() {
  struct stat info {};
  return ::stat(console::DatabaseFile().c_str(), &info) == 0;
}

bool ConsoleRunning() { return spm::ManagerRunning(); }

// Checks the database first, then the manager, so that the text names the earliest missing piece.
std::string ConsoleStatus() {
  if (!ConsoleSetUp()) return "(no console: \"stationctl up --console\" sets one up)";
  if (!spm::ManagerRunning()) return "(the process manager ovspmd is not running)";
  spm::ControlMessage reply;
  std::string why;
  if (!spm::SendRequest(spm::Verb::kStatus, "", &reply, &why)) return "(" + why + ")";
  while (!reply.text.empty() && reply.text.back() == '\n') reply.text.pop_back();
  return reply.text;
}

bool DownConsole(bool* stopped, std::string* why) {
  *stopped = false;
  // With no manager running this succeeds with *stopped false.
  if (!spm::ManagerRunning()) return true;
  spm::ControlMessage reply;
  if (!spm::SendRequest(spm::Verb::kStop, "", &reply, why)) return false;
  // Waits up to 15000 ms, that is 15 s, for the manager to end after the stop request.
  if (!spm::WaitForManagerEnd(15000)) {
    *why = "the process manager ovspmd did not end" + (reply.text.empty() ? "" : ": " + reply.text);
    return false;
  }
  *stopped = true;
  return true;
}

}  // namespace stationctl
