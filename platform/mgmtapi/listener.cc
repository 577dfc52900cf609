/*
 * Runs the subscriber thread of the manager interface. Main connects to the trap service's
 * seqpacket socket, and Serve polls that socket together with a stop eventfd. ReadBatch pulls up
 * to kBatch messages per recvmmsg, Decode parses them outside the lock, and Queue moves the traps
 * and counters into the guarded deque and statistics under one lock. Program threads take traps
 * with Pop and wait on a condition variable for the subscribed flag. Stop writes the eventfd and
 * joins; Finish sets finishing_ first so that Serve drains the socket before it returns.
 */
#include "platform/mgmtapi/listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/base/os.h"
#include "platform/base/pacing.h"
#include "platform/kobj/kobj.h"
#include "platform/trapsvc/protocol.h"

namespace mgmtapi {

namespace {

int Connect() {
  std::string path = trapsvc::SubscriptionSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, which the memcpy copies too, so a path that fills
  // sun_path exactly is refused.
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (os::Sys().connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    os::Sys().close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TrapListener::TrapListener(Options options, HANDLE available, Handler handler, void* context)
    : options_(options), available_(available), handler_(handler), context_(context) {}

TrapListener::~TrapListener() {
  Stop();
  // Only destruction closes the eventfd; Stop leaves it open.
  if (stop_fd_ >= 0) os::Sys().close(stop_fd_);
}

bool TrapListener::Start(std::string* error) {
  // The eventfd is made on the first Start only; later calls keep the one made before.
  if (stop_fd_ < 0) stop_fd_ = os::Sys().eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  thread_ = std::thread([this] { Main(); });
  return true;
}

void TrapListener::Stop() {
  if (!thread_.joinable()) return;
  std::uint64_t one = 1;
  // Nothing here reads the eventfd, so its counter stays nonzero and every later poll on stop_fd_
  // sees POLLIN; join waits for Main to notice.
  [[maybe_unused]] ssize_t n = os::Sys().write(stop_fd_, &one, sizeof one);
  thread_.join();
}

// Returns as soon as the eventfd is written, so a stop never waits out the whole pause; a poll
// error counts as not stopping.
bool TrapListener::Pause(DWORD ms) {
  pollfd stop{stop_fd_, POLLIN, 0};
  return os::Sys().poll(&stop, 1, static_cast<int>(ms)) > 0;
}

void TrapListener::Main() {
  for (;;) {
    int fd = Connect();
    if (fd < 0) {
      // No service yet: wait retry_ms (100 by default) and try again, unless stopped meanwhile.
      if (Pause(options_.retry_ms)) return;
      continue;
    }
    Serve(fd);
    os::Sys().close(fd);
    {
      sentravo::MutexLock lock(mutex_);
      stats_.subscribed = false;
      // Banks the drops so far. Example: a connection that reported 5 drops leaves 5 here, and a
      // next one reporting 2 shows 7 in total.
      earlier_service_drops_ = stats_.service_drops;
    }
    subscribed_changed_.notify_all();
    pollfd stop{stop_fd_, POLLIN, 0};
    // The zero time-out only checks whether a stop came while serving, so that Main ends instead
    // of reconnecting.
    if (os::Sys().poll(&stop, 1, 0) > 0) return;
  }
}

void TrapListener::Finish(DWORD ms) {
  // Both are stored before Stop wakes the thread, so Serve's finish step sees them.
  finish_ms_ = ms;
  finishing_ = true;
  Stop();
}

int TrapListener::ReadBatch(int fd, std::vector<std::uint8_t>* buffer, std::vector<Incoming>* batch) {
  // Several messages per system call, each slot big enough for the largest.
  iovec iov[kBatch];
  mmsghdr messages[kBatch];
  for (std::size_t i = 0; i < kBatch; ++i) {
    // Slot i starts at i * kMaxMessage bytes into the buffer that Serve sized to kBatch slots.
    iov[i] = {buffer->data() + i * trapsvc::kMaxMessage, trapsvc::kMaxMessage};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &iov[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  // MSG_DONTWAIT: an empty socket gives 0 instead of blocking, which ends the drain in finish.
  int count = os::Sys().recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  // Nothing at all: the service went away (or the socket failed).
  if (count <= 0) return -1;
  // Decoded before taking the lock, queued under one lock, with one signal
  // of the event.
  bool ended = false;
  batch->clear();
  for (int i = 0; i < count; ++i) {
    // An empty message is the end of the connection; a cut one is not our service's.
    if (messages[i].msg_len == 0 || (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
      // Messages after the end in the same batch are dropped; those before it are still queued.
      ended = true;
      break;
    }
    Incoming incoming;
    // A message Decode refuses is dropped without touching any statistic.
    if (Decode(static_cast<const std::uint8_t*>(iov[i].iov_base), messages[i].msg_len, &incoming)) {
      batch->push_back(std::move(incoming));
    }
  }
  Queue(batch);
  // Returns the number read, not the number queued, so a batch with no trap still keeps the drain
  // going.
  return ended ? -1 : count;
}

void TrapListener::Serve(int fd) {
  std::vector<std::uint8_t> buffer(kBatch * trapsvc::kMaxMessage);
  std::vector<Incoming> batch;
  os::WakePacer pacer;
  // Asked to finish: what the service has sent by now is taken, to the
  // connection's end or until the connection holds nothing more.
  auto finish = [&] {
    if (!finishing_) return;
    // Draining stops at the first empty read, at the connection's end, or after finish_ms_ has
    // passed, whichever comes first.
    const std::uint64_t deadline = os::MonotonicMs() + finish_ms_.load();
    while (os::MonotonicMs() < deadline && ReadBatch(fd, &buffer, &batch) > 0) {
    }
  };
  for (;;) {
    // While traps come densely, those of the next moment are taken with one
    // wake-up (a stop ends the pause at once).
    if (pacer.TakePause() && Pause(os::WakePacer::kPauseMs)) return finish();
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
    // No time-out: only the stop eventfd or the socket wakes this poll.
    if (os::Sys().poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure ends the connection; Main closes it and reconnects unless it was
      // stopped.
      return;
    }
    // A stop wins over data that came at the same moment; finish drains that data only when asked
    // to.
    if (fds[0].revents != 0) return finish();
    const int count = ReadBatch(fd, &buffer, &batch);
    if (count < 0) return;
    if (count == 0) continue;
    pacer.Took(static_cast<std::size_t>(count), static_cast<std::size_t>(count) < kBatch, os::MonotonicUs());
  }
}

bool TrapListener::Decode(const std::uint8_t* message, std::size_t size, Incoming* incoming) {
  std::span<const std::uint8_t> datagram;
  // Header-only messages pass too; in Queue they only update the counters.
  if (!trapsvc::ParseMessage({message, size}, &incoming->header, &datagram)) return false;
  if (incoming->header.kind == trapsvc::MessageKind::kDatagram) {
    incoming->trap.sender = incoming->header.sender;
    incoming->trap.sender_port = incoming->header.sender_port;
    // A datagram that fails to decode is kept, marked, so that Queue counts it as undecodable.
    incoming->decoded = snmpber::DecodeTrapMessage(datagram, &incoming->trap.message).ok();
  }
  return true;
}

void TrapListener::Queue(std::vector<Incoming>* batch) {
  if (batch->empty()) return;
  bool now_subscribed = false;
  bool queued = false;
  {
    sentravo::MutexLock lock(mutex_);
    // The first batch on a connection marks the listener subscribed; waiters are woken once the
    // lock is released.
    if (!stats_.subscribed) {
      stats_.subscribed = true;
      ++stats_.subscriptions;
      now_subscribed = true;
    }
    for (Incoming& incoming : *batch) {
      const trapsvc::Counters& counters = incoming.header.counters;
      // Every message carries the service's counters, so the last message in the batch sets them.
      stats_.service_drops = earlier_service_drops_ + counters.subscriber_drops;
      stats_.service_received = counters.received;
      stats_.port_drops = counters.port_drops;
      if (incoming.header.kind != trapsvc::MessageKind::kDatagram) continue;
      ++stats_.received;
      if (!incoming.decoded) {
        ++stats_.undecodable;
      } else if (queue_.size() >= options_.queue_limit) {
        ++stats_.queue_drops;
      } else {
        queue_.push_back(std::move(incoming.trap));
        queued = true;
      }
    }
    stats_.waiting = queue_.size();
  }
  if (now_subscribed) subscribed_changed_.notify_all();
  if (!queued) return;
  // The handler runs unlocked on this thread and may Pop. The event is set only if traps remain
  // after it returns.
  if (handler_ != nullptr) {
    handler_(context_);
    sentravo::MutexLock lock(mutex_);
    if (queue_.empty()) return;
  }
  SetEvent(available_);
}

bool TrapListener::Pop(ReceivedTrap* trap) {
  sentravo::MutexLock lock(mutex_);
  if (queue_.empty()) return false;
  *trap = std::move(queue_.front());
  queue_.pop_front();
  ++stats_.delivered;
  stats_.waiting = queue_.size();
  return true;
}

TrapStatistics TrapListener::statistics() const {
  sentravo::MutexLock lock(mutex_);
  return stats_;
}

// The deadline is fixed once, so spurious wake-ups never lengthen the wait; on time-out the flag
// is returned as it stands.
bool TrapListener::WaitForSubscription(DWORD ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  sentravo::MutexLock lock(mutex_);
  while (!stats_.subscribed) {
    if (subscribed_changed_.wait_until(lock, deadline) == std::cv_status::timeout) return stats_.subscribed;
  }
  return true;
}

}  // namespace mgmtapi
