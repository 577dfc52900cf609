/*
 * Starts a program as a grandchild in a session of its own: the caller forks a middle process,
 * which calls setsid, forks the program and exits at once, so the caller waits only for the middle
 * one and the program is reparented away. Two close-on-exec pipes carry results back. The middle
 * process writes the grandchild's pid, or minus errno when its fork failed. The grandchild writes
 * its errno only when execve fails; a successful exec closes that pipe, so the caller reads
 * nothing from it.
 */
#include "platform/services/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/os.h"

namespace services::internal {

namespace {

// Loops over short reads until size bytes, end of file or an error, and returns the count
// gathered, so anything below size means the writer exited or failed before sending a whole value.
ssize_t ReadFull(int fd, void* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().read(fd, static_cast<char*>(data) + got, size - got); });
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

void CloseAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) os::Sys().close(fd);
  }
}

}  // namespace

DWORD SpawnDetached(const SpawnRequest& request, pid_t* pid, int* exec_error) {
  if (exec_error) *exec_error = 0;
  if (request.argv.empty()) return ERROR_INVALID_PARAMETER;
  // Everything the children need is made before fork: after it, in a
  // process that may have other threads, only async-signal-safe calls.
  std::vector<char*> argv;
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : request.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int out_fd = -1;
  if (!request.output_path.empty()) {
    out_fd = os::Sys().open(request.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_fd < 0) return ErrorFromErrno(errno);
  }
  int null_fd = os::Sys().open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
  int pid_pipe[2] = {-1, -1};
  int exec_pipe[2] = {-1, -1};
  if (null_fd < 0 || os::Sys().pipe2(pid_pipe, O_CLOEXEC) != 0 || os::Sys().pipe2(exec_pipe, O_CLOEXEC) != 0) {
    DWORD error = ErrorFromErrno(errno);
    CloseAll({out_fd, null_fd, pid_pipe[0], pid_pipe[1], exec_pipe[0], exec_pipe[1]});
    return error;
  }

  pid_t middle = os::Sys().fork();
  if (middle == 0) {
    os::Sys().setsid();
    pid_t child = os::Sys().fork();
    if (child == 0) {
      // The mask and dispositions inherited from the caller are reset so the program starts with
      // the defaults; sigaction just fails for the signals that cannot be changed.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
      os::Sys().dup2(null_fd, 0);
      if (out_fd >= 0) {
        os::Sys().dup2(out_fd, 1);
        os::Sys().dup2(out_fd, 2);
      }
      unsigned first_closed = 3;
      if (request.status_fd >= 0) {
        // When status_fd is already 3, dup2 onto itself would leave its close-on-exec flag set, so
        // only the flag is cleared.
        if (request.status_fd == 3) {
          os::Sys().fcntl(3, F_SETFD, 0);
        } else {
          os::Sys().dup2(request.status_fd, 3);
        }
        first_closed = 4;
      }
      // Whatever else the caller had open stays behind (a test's pipes, a
      // command's standard output).
      ::syscall(SYS_close_range, first_closed, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
      if (!request.work_dir.empty() && os::Sys().chdir(request.work_dir.c_str()) != 0) {
        // The station's directory is gone: start where the caller was.
      }
      os::Sys().execve(argv[0], argv.data(), envp.data());
      int err = errno;
      (void)!os::Sys().write(exec_pipe[1], &err, sizeof err);
      ::_exit(127);
    }
    // Minus errno marks a failed second fork; the middle process exits right after writing, which
    // reparents the program.
    int sent = child > 0 ? static_cast<int>(child) : -errno;
    (void)!os::Sys().write(pid_pipe[1], &sent, sizeof sent);
    ::_exit(0);
  }
  // errno is saved before the closes below can change it.
  int fork_errno = errno;
  // The parent drops its write ends so that its reads see end of file once the children have
  // exited or exec'd.
  CloseAll({out_fd, null_fd, pid_pipe[1], exec_pipe[1]});
  if (middle < 0) {
    CloseAll({pid_pipe[0], exec_pipe[0]});
    // No process to be had: out of processes or memory.
    return fork_errno == EAGAIN || fork_errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(fork_errno);
  }
  int status = 0;
  os::RetryOnEintr([&] { return os::Sys().waitpid(middle, &status, 0); });
  int child = 0;
  bool have_pid = ReadFull(pid_pipe[0], &child, sizeof child) == sizeof child;
  os::Sys().close(pid_pipe[0]);
  // No pid at all (the middle process died before writing) is reported as out of memory; a
  // negative value carries the failed fork's errno.
  if (!have_pid || child <= 0) {
    os::Sys().close(exec_pipe[0]);
    return have_pid ? ErrorFromErrno(-child) : ERROR_NOT_ENOUGH_MEMORY;
  }
  int exec_errno = 0;
  // Blocks until the program execs (the pipe closes and nothing is read) or writes its errno and
  // exits with 127; only a whole errno counts as a failed exec.
  bool exec_failed = ReadFull(exec_pipe[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno;
  os::Sys().close(exec_pipe[0]);
  if (exec_failed) {
    if (exec_error) *exec_error = exec_errno;
    return ErrorFromErrno(exec_errno);
  }
  *pid = child;
  return ERROR_SUCCESS;
}

}  // namespace services::internal
