#include "platform/trapsvc/service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/base/os.h"
#include "platform/base/pacing.h"
#include "platform/base/thread_annotations.h"
#include "platform/counters/counter_block.h"
#include "platform/net/net.h"
#include "platform/snmpber/ber.h"
#include "platform/station/station.h"
#include "platform/trapsvc/garbage_log.h"
#include "platform/trapsvc/protocol.h"

namespace trapsvc {

namespace {

constexpr const char* kLogPrefix = "snmptrapsvc : ";
// A subscriber's drops are logged at most this often.
constexpr std::uint64_t kDropLogIntervalMs = 10000;
// Datagrams read from the port in one go before the others get their turn.
constexpr int kReadBatch = 64;

std::string ErrnoText(int error) { return std::strerror(error); }

using Fd = os::UniqueFd;

// One datagram as the subscribers get it; shared by all their queues.
struct Forwarded {
  in_addr sender{};
  std::uint16_t sender_port = 0;
  std::uint64_t received = 0;
  std::uint64_t port_drops = 0;
  std::vector<std::uint8_t> bytes;
};

struct Queued {
  std::shared_ptr<const Forwarded> datagram;  // null: a status message
  Counters counters;                          // as when it was queued
};

struct Subscriber {
  Fd fd;
  std::uint64_t id = 0;
  pid_t pid = 0;
  std::deque<Queued> queue;
  std::size_t queued_bytes = 0;
  std::uint64_t delivered = 0;
  std::uint64_t drops = 0;
  std::uint64_t drops_reported = 0;  // the count the subscriber has been told
  std::uint64_t drops_logged = 0;
  std::uint64_t last_drop_log_ms = 0;
  bool dead = false;
  std::uint32_t watched = 0;  // the events the service's epoll set has for it
};

}  // namespace

class TrapService::Impl {
 public:
  Impl(ServiceOptions options, sentravo::LogFile* log)
      : options_(std::move(options)), log_(log), stop_(os::Sys().eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~Impl() {
    // Only the holder of the lock ever made the socket.
    if (listen_fd_.get() >= 0) os::Sys().unlink(socket_path_.c_str());
  }

  bool Start(std::string* error, int* bound_port);
  int Run();
  void Stop() { Wake(stop_.get()); }
  void Pause(std::function<void(bool)> done) { Ask(Request::kPause, std::move(done)); }
  void Continue(std::function<void(bool)> done) { Ask(Request::kContinue, std::move(done)); }
  ServiceStats stats() const {
    sentravo::MutexLock lock(stats_mutex_);
    return stats_;
  }

 private:
  void Log(const std::string& line) {
    if (log_ != nullptr) log_->WriteLine("%s%s", kLogPrefix, line.c_str());
  }
  enum class Request { kPause, kContinue };
  static void Wake(int fd) {
    std::uint64_t one = 1;
    // A full counter already wakes the loop; nothing else can go wrong here.
    [[maybe_unused]] ssize_t n = os::Sys().write(fd, &one, sizeof one);
  }
  void Ask(Request request, std::function<void(bool)> done) {
    {
      sentravo::MutexLock lock(requests_mutex_);
      requests_.emplace_back(request, std::move(done));
    }
    Wake(wake_.get());
  }
  // Carries out the pause and continue requests, in the order they came.
  void TakeRequests();
  bool BindPort(std::string* error, int* bound_port);
  // Has the kernel drop every datagram that comes to the trap port from now
  // on (a filter that takes none), so that what waits in it can be read to
  // the end; and lets them in again. The port stays bound meanwhile. False
  // (logged) when the filter cannot be set or removed.
  bool ClosePort();
  bool OpenPort();
  // Closes the port (unless it is) and hands on what the service took: what
  // waits in the port is read and forwarded, and the subscribers' queues are
  // sent until they are empty or drain time is over. False when the port
  // could not be closed (what it held is handed on all the same).
  bool HandOver();
  // What a subscriber's socket reported (EPOLL* events): gone, or room again.
  void Serve(Subscriber* s, std::uint32_t happened);
  bool TakeStationLock(std::string* error);
  bool BindSubscriptionSocket(std::string* error);
  // Reads up to a batch from the port and forwards it; how many were read.
  int ReadPort();
  // Hands a batch read from the port to every subscriber.
  void Forward(const std::vector<std::shared_ptr<const Forwarded>>& batch);
  void Accept();
  // Sends up to a batch of items at once; how many the socket took. A
  // subscriber whose socket fails otherwise than by being full is marked dead.
  std::size_t SendBatch(Subscriber* s, const Queued* const* items, std::size_t count);
  // Sends what waits in the subscriber's queue, as far as its socket takes it.
  void Flush(Subscriber* s);
  // Queues a datagram (or, when null, a status message) behind what waits,
  // or drops and counts it when the queue is full.
  void Enqueue(Subscriber* s, std::shared_ptr<const Forwarded> datagram);
  void LogDrops(Subscriber* s, std::uint64_t now, bool final);
  void RemoveDead();
  // Keeps the epoll set's events for each subscriber as its queue needs
  // them: readable always (gone), writable while datagrams wait.
  bool Watch(Subscriber* s);
  Counters CountersFor(const Subscriber& s) const { return {received_, port_drops_, s.drops}; }

  ServiceOptions options_;
  sentravo::LogFile* log_;
  Fd stop_;
  Fd wake_ = Fd(os::Sys().eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  bool port_closed_ = false;
  Fd port_fd_;
  Fd listen_fd_;
  Fd lock_fd_;
  Fd epoll_fd_;
  std::string socket_path_;
  std::vector<std::unique_ptr<Subscriber>> subscribers_;
  std::uint64_t next_id_ = 1;
  std::uint64_t received_ = 0;
  std::uint64_t port_drops_ = 0;
  os::WakePacer pacer_;
  GarbageLog garbage_log_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kReadBatch * kMaxDatagram);
  // Kept between batches, so that a datagram that comes alone costs no
  // allocation of them.
  std::vector<std::shared_ptr<const Forwarded>> batch_;
  std::vector<Queued> direct_;
  std::vector<const Queued*> items_;

  sentravo::Mutex requests_mutex_;
  std::deque<std::pair<Request, std::function<void(bool)>>> requests_ GUARDED_BY(requests_mutex_);

  mutable sentravo::Mutex stats_mutex_;
  ServiceStats stats_ GUARDED_BY(stats_mutex_);
  // The counters as the station's other programs read them; none when the
  // block could not be made (logged).
  std::unique_ptr<counters::CounterBlock> counters_;
  void Count(CounterIndex index, std::uint64_t value, bool add) {
    if (counters_ == nullptr) return;
    if (add) {
      counters_->Add(index, value);
    } else {
      counters_->Set(index, value);
    }
  }
};

bool TrapService::Impl::BindPort(std::string* error, int* bound_port) {
  int port = options_.port != 0 ? options_.port : net::ServicePort(kTrapPortService, "udp", kDefaultTrapPort);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!options_.bind_address.empty() && ::inet_pton(AF_INET, options_.bind_address.c_str(), &address.sin_addr) != 1) {
    *error = "\"" + options_.bind_address + "\" is no IPv4 address";
    return false;
  }
  port_fd_.reset(os::Sys().socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (port_fd_.get() < 0) {
    *error = "cannot make the trap port's socket: " + ErrnoText(errno);
    return false;
  }
  // The kernel tells with every datagram how many it had to drop before it.
  int on = 1;
  if (os::Sys().setsockopt(port_fd_.get(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) != 0) {
    *error = "cannot count the trap port's drops (SO_RXQ_OVFL): " + ErrnoText(errno);
    return false;
  }
  // Beyond net.core.rmem_max only with CAP_NET_ADMIN; then the plain option gives what it can.
  int size = options_.receive_buffer;
  if (os::Sys().setsockopt(port_fd_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
    os::Sys().setsockopt(port_fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  if (os::Sys().bind(port_fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = "cannot bind the trap port " + net::AddressText(address.sin_addr) + ":" + std::to_string(port) + ": " +
             ErrnoText(errno);
    return false;
  }
  socklen_t length = sizeof address;
  os::Sys().getsockname(port_fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  *bound_port = ntohs(address.sin_port);
  int granted = 0;
  length = sizeof granted;
  os::Sys().getsockopt(port_fd_.get(), SOL_SOCKET, SO_RCVBUF, &granted, &length);
  Log(std::string("service ") + kServiceName + " listening on " + net::AddressText(address.sin_addr) + ":" +
      std::to_string(*bound_port) + " (receive buffer " + std::to_string(granted) + " bytes)");
  return true;
}

bool TrapService::Impl::TakeStationLock(std::string* error) {
  os::Status status;
  std::string run = station::RunDir(&status);
  if (!status.ok()) {
    *error = "the station's run directory cannot be had";
    return false;
  }
  // One trap service per station: the lock decides, so that a second one
  // never takes the socket from under the first.
  std::string lock_path = station::JoinPath(run, "snmptrap.lock");
  lock_fd_.reset(os::Sys().open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock_fd_.get() < 0) {
    *error = "cannot open " + lock_path + ": " + ErrnoText(errno);
    return false;
  }
  if (os::Sys().flock(lock_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? "another trap service runs on this station"
                                  : "cannot lock " + lock_path + ": " + ErrnoText(errno);
    return false;
  }
  return true;
}

bool TrapService::Impl::BindSubscriptionSocket(std::string* error) {
  socket_path_ = SubscriptionSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path_.size() >= sizeof address.sun_path) {
    *error = "the subscription socket's path is too long: " + socket_path_;
    return false;
  }
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.size() + 1);
  // What a service that ended without cleaning up left behind.
  os::Sys().unlink(socket_path_.c_str());
  listen_fd_.reset(os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listen_fd_.get() < 0 ||
      os::Sys().bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      os::Sys().listen(listen_fd_.get(), 64) != 0) {
    *error = "cannot listen on " + socket_path_ + ": " + ErrnoText(errno);
    return false;
  }
  return true;
}

bool TrapService::Impl::Start(std::string* error, int* bound_port) {
  if (stop_.get() < 0 || wake_.get() < 0) {
    *error = "cannot make the stop event: " + ErrnoText(errno);
    return false;
  }
  if (!TakeStationLock(error) || !BindPort(error, bound_port) || !BindSubscriptionSocket(error)) return false;
  // Made once the station's lock is held: no other trap service writes it.
  os::Status status;
  counters_ = counters::CounterBlock::Create(
      kServiceName, std::vector<std::string>(std::begin(kCounterNames), std::end(kCounterNames)), &status);
  if (counters_ == nullptr) Log("the counters cannot be shown to the station (" + status.ToString() + ")");
  return true;
}

int TrapService::Impl::ReadPort() {
  // One system call takes up to a batch of datagrams, each with the kernel's
  // drop count.
  struct Slot {
    sockaddr_in sender;
    iovec iov;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
  };
  Slot slots[kReadBatch];
  mmsghdr messages[kReadBatch];
  for (int i = 0; i < kReadBatch; ++i) {
    slots[i].iov = {buffer_.data() + i * kMaxDatagram, kMaxDatagram};
    messages[i] = {};
    messages[i].msg_hdr.msg_name = &slots[i].sender;
    messages[i].msg_hdr.msg_namelen = sizeof slots[i].sender;
    messages[i].msg_hdr.msg_iov = &slots[i].iov;
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_control = slots[i].control;
    messages[i].msg_hdr.msg_controllen = sizeof slots[i].control;
  }
  int count = os::Sys().recvmmsg(port_fd_.get(), messages, kReadBatch, MSG_DONTWAIT, nullptr);
  if (count < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
      Log("reading the trap port failed: " + ErrnoText(errno));
    return 0;
  }
  std::vector<std::shared_ptr<const Forwarded>>& batch = batch_;
  batch.clear();
  std::uint64_t undecodable = 0;
  for (int i = 0; i < count; ++i) {
    msghdr& message = messages[i].msg_hdr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
        std::uint32_t dropped;
        std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
        // The kernel's count is 32 bits and wraps; keep ours growing.
        std::uint32_t before = static_cast<std::uint32_t>(port_drops_);
        port_drops_ += static_cast<std::uint32_t>(dropped - before);
      }
    }
    ++received_;
    auto datagram = std::make_shared<Forwarded>();
    datagram->sender = slots[i].sender.sin_addr;
    datagram->sender_port = ntohs(slots[i].sender.sin_port);
    datagram->received = received_;
    datagram->port_drops = port_drops_;
    const std::uint8_t* bytes = buffer_.data() + i * kMaxDatagram;
    datagram->bytes.assign(bytes, bytes + messages[i].msg_len);

    // Only looked at, not kept: the subscribers decode for themselves.
    snmpber::BerStatus status = snmpber::CheckTrapMessage(datagram->bytes);
    if (!status.ok()) {
      ++undecodable;
      std::string line = garbage_log_.Note(datagram->sender, datagram->sender_port, os::MonotonicMs(), status.Text());
      if (!line.empty()) Log(line);
    }
    batch.push_back(std::move(datagram));
  }
  {
    sentravo::MutexLock lock(stats_mutex_);
    stats_.received = received_;
    stats_.port_drops = port_drops_;
    stats_.undecodable += undecodable;
  }
  Count(kReceivedCounter, received_, false);
  Count(kPortDropsCounter, port_drops_, false);
  if (undecodable != 0) Count(kMalformedCounter, undecodable, true);
  Forward(batch);
  batch.clear();
  return count;
}

std::size_t TrapService::Impl::SendBatch(Subscriber* s, const Queued* const* items, std::size_t count) {
  Header headers[kReadBatch];
  iovec iov[kReadBatch][2];
  mmsghdr messages[kReadBatch];
  std::size_t n = count < static_cast<std::size_t>(kReadBatch) ? count : static_cast<std::size_t>(kReadBatch);
  for (std::size_t i = 0; i < n; ++i) {
    const Queued& item = *items[i];
    headers[i] = Header{};
    headers[i].counters = item.counters;
    iov[i][0] = {&headers[i], sizeof(Header)};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = iov[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    if (item.datagram) {
      headers[i].kind = MessageKind::kDatagram;
      headers[i].sender = item.datagram->sender;
      headers[i].sender_port = item.datagram->sender_port;
      iov[i][1] = {const_cast<std::uint8_t*>(item.datagram->bytes.data()), item.datagram->bytes.size()};
      messages[i].msg_hdr.msg_iovlen = 2;
    }
  }
  int sent = os::RetryOnEintr(
      [&] { return os::Sys().sendmmsg(s->fd.get(), messages, static_cast<unsigned>(n), MSG_DONTWAIT | MSG_NOSIGNAL); });
  if (sent < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      s->dead = true;
      Log("subscriber " + std::to_string(s->id) + " (pid " + std::to_string(s->pid) + ") is gone: " + ErrnoText(errno));
    }
    return 0;
  }
  for (int i = 0; i < sent; ++i) {
    if (items[i]->datagram) ++s->delivered;
    s->drops_reported = items[i]->counters.subscriber_drops;
  }
  return static_cast<std::size_t>(sent);
}

void TrapService::Impl::Flush(Subscriber* s) {
  const Queued* items[kReadBatch];
  while (!s->queue.empty() && !s->dead) {
    std::size_t n = 0;
    for (auto it = s->queue.begin(); it != s->queue.end() && n < static_cast<std::size_t>(kReadBatch); ++it) {
      items[n++] = &*it;
    }
    std::size_t sent = SendBatch(s, items, n);
    for (std::size_t i = 0; i < sent; ++i) {
      if (s->queue.front().datagram) s->queued_bytes -= s->queue.front().datagram->bytes.size();
      s->queue.pop_front();
    }
    if (sent < n) return;
  }
  // Drained after drops: tell the subscriber what it missed at the end.
  if (!s->dead && s->queue.empty() && s->drops != s->drops_reported) {
    Queued status{nullptr, CountersFor(*s)};
    const Queued* item = &status;
    if (SendBatch(s, &item, 1) == 0 && !s->dead) s->queue.push_back(status);
  }
}

void TrapService::Impl::Enqueue(Subscriber* s, std::shared_ptr<const Forwarded> datagram) {
  if (s->dead) return;
  std::size_t bytes = datagram ? datagram->bytes.size() : 0;
  if (s->queue.size() >= options_.queue_limit || s->queued_bytes + bytes > options_.queue_byte_limit) {
    ++s->drops;
    Count(kSubscriberDropsCounter, 1, true);
    sentravo::MutexLock lock(stats_mutex_);
    ++stats_.subscriber_drops;
    return;
  }
  // The counters are taken before a later one may be dropped, so the count a
  // subscriber gets covers exactly the datagrams before this one.
  Counters counters = CountersFor(*s);
  if (datagram) counters = {datagram->received, datagram->port_drops, s->drops};
  s->queued_bytes += bytes;
  s->queue.push_back(Queued{std::move(datagram), counters});
}

void TrapService::Impl::Forward(const std::vector<std::shared_ptr<const Forwarded>>& batch) {
  std::vector<Queued>& direct = direct_;
  std::vector<const Queued*>& items = items_;
  for (auto& subscriber : subscribers_) {
    Subscriber* s = subscriber.get();
    std::size_t sent = 0;
    // Straight to the socket while nothing waits before them.
    if (s->queue.empty() && !s->dead) {
      direct.clear();
      items.clear();
      for (const auto& d : batch) direct.push_back(Queued{d, {d->received, d->port_drops, s->drops}});
      for (const Queued& q : direct) items.push_back(&q);
      while (sent < items.size()) {
        std::size_t n = SendBatch(s, items.data() + sent, items.size() - sent);
        if (n == 0) break;
        sent += n;
      }
    }
    for (std::size_t i = sent; i < batch.size(); ++i) Enqueue(s, batch[i]);
  }
  direct.clear();
  items.clear();
}

void TrapService::Impl::Accept() {
  for (;;) {
    int fd = os::Sys().accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        Log("accepting a subscriber failed: " + ErrnoText(errno));
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    auto s = std::make_unique<Subscriber>();
    s->fd.reset(fd);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (os::Sys().getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) s->pid = peer.pid;
    if (subscribers_.size() >= options_.max_subscribers) {
      Log("subscriber (pid " + std::to_string(s->pid) + ") refused: already " + std::to_string(subscribers_.size()) +
          " subscribers");
      continue;
    }
    s->id = next_id_++;
    Log("subscriber " + std::to_string(s->id) + " (pid " + std::to_string(s->pid) + ") connected");
    // The first message says the subscription stands, with the counters so far.
    Queued hello{nullptr, CountersFor(*s)};
    const Queued* item = &hello;
    if (SendBatch(s.get(), &item, 1) == 0) Enqueue(s.get(), nullptr);
    subscribers_.push_back(std::move(s));
    sentravo::MutexLock lock(stats_mutex_);
    ++stats_.subscribers_served;
  }
}

void TrapService::Impl::LogDrops(Subscriber* s, std::uint64_t now, bool final) {
  if (s->drops == s->drops_logged) return;
  if (!final && s->last_drop_log_ms != 0 && now - s->last_drop_log_ms < kDropLogIntervalMs) return;
  Log("subscriber " + std::to_string(s->id) + " (pid " + std::to_string(s->pid) +
      ") is not keeping up: " + std::to_string(s->drops - s->drops_logged) + " datagrams dropped for it (" +
      std::to_string(s->drops) + " in all)");
  s->drops_logged = s->drops;
  s->last_drop_log_ms = now == 0 ? 1 : now;
}

void TrapService::Impl::RemoveDead() {
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    Subscriber* s = it->get();
    if (!s->dead) {
      ++it;
      continue;
    }
    LogDrops(s, os::MonotonicMs(), true);
    Log("subscriber " + std::to_string(s->id) + " (pid " + std::to_string(s->pid) + ") left after " +
        std::to_string(s->delivered) + " datagrams delivered, " + std::to_string(s->drops) + " dropped, " +
        std::to_string(s->queue.size()) + " undelivered");
    it = subscribers_.erase(it);
  }
}

bool TrapService::Impl::Watch(Subscriber* s) {
  const std::uint32_t wanted = EPOLLIN | (s->queue.empty() ? 0u : static_cast<std::uint32_t>(EPOLLOUT));
  if (s->dead || wanted == s->watched) return true;
  epoll_event event{};
  event.events = wanted;
  event.data.u64 = s->id;
  if (os::Sys().epoll_ctl(epoll_fd_.get(), s->watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, s->fd.get(), &event) != 0) {
    Log("subscriber " + std::to_string(s->id) + " (pid " + std::to_string(s->pid) +
        ") cannot be watched: " + ErrnoText(errno));
    s->dead = true;
    return false;
  }
  s->watched = wanted;
  return true;
}

bool TrapService::Impl::ClosePort() {
  if (port_closed_) return true;
  sock_filter take_none[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
  sock_fprog program{1, take_none};
  if (os::Sys().setsockopt(port_fd_.get(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
    Log("cannot close the trap port to new datagrams: " + ErrnoText(errno));
    return false;
  }
  port_closed_ = true;
  return true;
}

bool TrapService::Impl::OpenPort() {
  if (!port_closed_) return true;
  int unused = 0;
  if (os::Sys().setsockopt(port_fd_.get(), SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) != 0) {
    Log("cannot open the trap port again: " + ErrnoText(errno));
    return false;
  }
  port_closed_ = false;
  return true;
}

void TrapService::Impl::Serve(Subscriber* s, std::uint32_t happened) {
  if ((happened & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
    char byte;
    ssize_t n = os::Sys().recv(s->fd.get(), &byte, sizeof byte, MSG_DONTWAIT);
    if (n == 0 || (happened & (EPOLLHUP | EPOLLERR)) != 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      s->dead = true;
    } else if (n > 0) {
      Log("subscriber " + std::to_string(s->id) + " sent data; closing it");
      s->dead = true;
    }
  }
  if (!s->dead && (happened & EPOLLOUT) != 0) Flush(s);
}

bool TrapService::Impl::HandOver() {
  const bool closed = ClosePort();
  const std::uint64_t read_before = received_;
  const std::uint64_t deadline = os::MonotonicMs() + static_cast<std::uint64_t>(options_.drain_ms);
  std::vector<pollfd> fds;
  for (;;) {
    // What the kernel took before the port closed; read again after every
    // round, for a datagram that was on its way while the filter was set.
    while (ReadPort() > 0) {
    }
    for (auto& s : subscribers_) Flush(s.get());
    RemoveDead();
    fds.clear();
    for (auto& s : subscribers_) {
      if (!s->queue.empty()) fds.push_back({s->fd.get(), POLLIN | POLLOUT, 0});
    }
    const std::uint64_t now = os::MonotonicMs();
    if (fds.empty() || now >= deadline) break;
    if (os::Sys().poll(fds.data(), fds.size(), static_cast<int>(deadline - now)) < 0 && errno != EINTR) {
      Log("waiting for the subscribers failed: " + ErrnoText(errno));
      break;
    }
    for (const pollfd& p : fds) {
      for (auto& s : subscribers_) {
        if (s->fd.get() != p.fd) continue;
        // poll's event bits are epoll's.
        Serve(s.get(), static_cast<std::uint32_t>(p.revents));
      }
    }
  }
  std::uint64_t undelivered = 0;
  for (auto& s : subscribers_) {
    for (const Queued& q : s->queue) undelivered += q.datagram ? 1 : 0;
  }
  Log("trap port closed after " + std::to_string(received_) + " datagrams received (" +
      std::to_string(received_ - read_before) + " of them read after it closed); " + std::to_string(undelivered) +
      " datagrams were not taken by the subscribers in " + std::to_string(options_.drain_ms) + " ms");
  return closed;
}

void TrapService::Impl::TakeRequests() {
  std::uint64_t count;
  [[maybe_unused]] ssize_t n = os::Sys().read(wake_.get(), &count, sizeof count);
  for (;;) {
    std::pair<Request, std::function<void(bool)>> request;
    {
      sentravo::MutexLock lock(requests_mutex_);
      if (requests_.empty()) return;
      request = std::move(requests_.front());
      requests_.pop_front();
    }
    bool done;
    if (request.first == Request::kPause) {
      done = port_closed_ || HandOver();
      if (!done) OpenPort();
    } else {
      done = OpenPort();
      if (done) Log("trap port open again");
    }
    if (request.second) request.second(done);
  }
}

int TrapService::Impl::Run() {
  // One epoll set for everything, its events changed only when a
  // subscriber's queue fills or drains: a datagram that comes alone costs
  // one wait, not the setting up of a poll of every descriptor. Subscribers
  // are keyed by their id, the service's own descriptors by the keys below.
  constexpr std::uint64_t kStopKey = ~0ull;
  constexpr std::uint64_t kPortKey = ~0ull - 1;
  constexpr std::uint64_t kListenKey = ~0ull - 2;
  constexpr std::uint64_t kWakeKey = ~0ull - 3;
  epoll_fd_.reset(os::Sys().epoll_create1(EPOLL_CLOEXEC));
  if (epoll_fd_.get() < 0) {
    Log("cannot make the epoll set: " + ErrnoText(errno));
    return 1;
  }
  for (auto [fd, key] : {std::pair{stop_.get(), kStopKey}, std::pair{port_fd_.get(), kPortKey},
                         std::pair{listen_fd_.get(), kListenKey}, std::pair{wake_.get(), kWakeKey}}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (os::Sys().epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
      Log("cannot watch a descriptor: " + ErrnoText(errno));
      return 1;
    }
  }
  for (auto& s : subscribers_) {
    s->watched = 0;  // a set of its own for every run
    Watch(s.get());
  }
  std::vector<epoll_event> events(options_.max_subscribers + 4);
  std::vector<std::uint32_t> subscriber_events;
  for (;;) {
    // While datagrams come densely, what comes in the next moment is read
    // and forwarded with one wake-up here and one at each subscriber; a stop
    // ends the pause at once.
    if (pacer_.TakePause()) {
      pollfd stopping{stop_.get(), POLLIN, 0};
      os::Sys().poll(&stopping, 1, os::WakePacer::kPauseMs);
    }
    bool unlogged_drops = false;
    for (auto& s : subscribers_) unlogged_drops = unlogged_drops || s->drops != s->drops_logged;
    int ready = os::Sys().epoll_wait(epoll_fd_.get(), events.data(), static_cast<int>(events.size()),
                                     unlogged_drops ? 1000 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Log("epoll_wait failed: " + ErrnoText(errno));
      return 1;
    }
    bool stop = false, port = false, listen = false, wake = false;
    subscriber_events.assign(subscribers_.size(), 0);
    for (int e = 0; e < ready; ++e) {
      const std::uint64_t key = events[e].data.u64;
      if (key == kStopKey) {
        stop = true;
      } else if (key == kPortKey) {
        port = true;
      } else if (key == kListenKey) {
        listen = true;
      } else if (key == kWakeKey) {
        wake = true;
      } else {
        for (std::size_t i = 0; i < subscribers_.size(); ++i) {
          if (subscribers_[i]->id == key) subscriber_events[i] |= events[e].events;
        }
      }
    }
    if (stop) {
      HandOver();
      break;
    }
    std::uint64_t now = os::MonotonicMs();
    for (std::size_t i = 0; i < subscribers_.size(); ++i) Serve(subscribers_[i].get(), subscriber_events[i]);
    if (port) {
      const int read = ReadPort();
      pacer_.Took(static_cast<std::size_t>(read), read < kReadBatch, os::MonotonicUs());
    }
    if (listen) Accept();
    if (wake) TakeRequests();
    for (auto& s : subscribers_) LogDrops(s.get(), now, false);
    RemoveDead();
    for (auto& s : subscribers_) Watch(s.get());
    RemoveDead();
  }
  for (auto& s : subscribers_) LogDrops(s.get(), os::MonotonicMs(), true);
  Log("stopped after " + std::to_string(received_) + " datagrams received, " + std::to_string(port_drops_) +
      " dropped by the kernel at the trap port");
  // The subscribers' connections end here: each reads what was sent to it,
  // then finds its connection closed.
  subscribers_.clear();
  return 0;
}

TrapService::TrapService(ServiceOptions options, sentravo::LogFile* log)
    : impl_(std::make_unique<Impl>(std::move(options), log)) {}

TrapService::~TrapService() = default;

bool TrapService::Start(std::string* error) { return impl_->Start(error, &port_); }

int TrapService::Run() { return impl_->Run(); }

void TrapService::Stop() { impl_->Stop(); }

void TrapService::Pause(std::function<void(bool)> done) { impl_->Pause(std::move(done)); }

void TrapService::Continue(std::function<void(bool)> done) { impl_->Continue(std::move(done)); }

ServiceStats TrapService::stats() const { return impl_->stats(); }

}  // namespace trapsvc
