/*
 * Turns SIGTERM and SIGINT into a Qt signal. Block masks them before threads start. The
 * constructor opens a nonblocking signalfd for the same set and watches it with a QSocketNotifier.
 * Read then turns each pending signal into one stopRequested emission.
 */
#include "platform/console/viewer/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <QSocketNotifier>

namespace console::viewer {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

os::Status StopSignals::Block() {
  const sigset_t set = StopSet();
  // The mask belongs to the calling thread and is inherited by threads made later, which is why
  // Block must run first.
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return os::Status::FromErrno("block SIGTERM and SIGINT");
  return os::Status();
}

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
  const sigset_t set = StopSet();
  fd_.reset(os::Sys().signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd_) {
    status_ = os::Status::FromErrno("signalfd for SIGTERM and SIGINT");
    return;
  }
  notifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Read);
}

bool StopSignals::ok(os::Status* why) const {
  if (why) *why = status_;
  return status_.ok();
}

void StopSignals::Read() {
  signalfd_siginfo info;
  for (;;) {
    const ssize_t got = os::RetryOnEintr([&] { return os::Sys().read(fd_.get(), &info, sizeof info); });
    // A short or failed read, including EAGAIN once the nonblocking descriptor is drained, ends
    // the loop, so one notification emits every queued signal.
    if (got != static_cast<ssize_t>(sizeof info)) return;
    emit stopRequested(static_cast<int>(info.ssi_signo));
  }
}

}  // namespace console::viewer
