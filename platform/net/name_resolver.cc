#include "platform/net/name_resolver.h"

#include <sys/eventfd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/base/os.h"
#include "platform/base/thread_annotations.h"
#include "platform/net/net.h"

namespace net {

// What the loop and the pool's threads share. The threads hold it too, so a
// thread stuck in the resolver outlives the NameResolver safely.
struct NameResolver::Shared {
  sentravo::Mutex mutex;
  sentravo::CondVar work;
  bool stopping GUARDED_BY(mutex) = false;
  int threads GUARDED_BY(mutex) = 0;
  int address_lookups GUARDED_BY(mutex) = 0;  // threads in an AddressesOf look-up
  std::deque<std::uint32_t> names_asked GUARDED_BY(mutex);
  std::deque<std::string> hosts_asked GUARDED_BY(mutex);
  // Addresses whose wait has not ended: a thread skips one that is no longer
  // waited for.
  std::unordered_set<std::uint32_t> waited GUARDED_BY(mutex);
  std::vector<std::pair<std::uint32_t, std::string>> names_done GUARDED_BY(mutex);
  std::vector<AddressAnswer> addresses_done GUARDED_BY(mutex);
  os::UniqueFd wake;

  // Whether a thread may take a host look-up now: one thread stays free for
  // names.
  bool MayLookUpAddresses() REQUIRES(mutex) {
    return !hosts_asked.empty() && address_lookups < std::max(1, threads - 1);
  }

  void Wake() {
    const std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the descriptor readable.
    os::RetryOnEintr([&] { return os::Sys().write(wake.get(), &one, sizeof one); });
  }

  void Run() {
    sentravo::MutexLock lock(mutex);
    for (;;) {
      while (!stopping && names_asked.empty() && !MayLookUpAddresses()) work.wait(lock);
      if (stopping) return;
      if (!names_asked.empty()) {
        const std::uint32_t address = names_asked.front();
        names_asked.pop_front();
        if (waited.count(address) == 0) continue;  // its wait is over
        lock.Unlock();
        in_addr in{};
        in.s_addr = address;
        std::string name = ResolverNameOf(in);
        lock.Lock();
        names_done.emplace_back(address, std::move(name));
      } else {
        std::string host = std::move(hosts_asked.front());
        hosts_asked.pop_front();
        ++address_lookups;
        lock.Unlock();
        std::vector<in_addr> addresses = ResolveHost(host);
        lock.Lock();
        --address_lookups;
        addresses_done.push_back({std::move(host), std::move(addresses)});
        work.notify_all();  // another host look-up may start now
      }
      Wake();
    }
  }
};

NameResolver::NameResolver(const Options& options) : options_(options), shared_(std::make_shared<Shared>()) {}

NameResolver::~NameResolver() {
  {
    sentravo::MutexLock lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->work.notify_all();
}

os::Status NameResolver::Start() {
  const int fd = os::Sys().eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return os::Status::FromErrno("make the name look-ups' wake descriptor");
  shared_->wake.reset(fd);
  for (int i = 0; i < options_.threads; ++i) {
    try {
      // Detached: a thread may be in a resolver call that never returns.
      std::thread([shared = shared_] { shared->Run(); }).detach();
    } catch (const std::system_error& error) {
      return os::Status(error.code().value(), "start a name look-up thread");
    }
    sentravo::MutexLock lock(shared_->mutex);
    ++shared_->threads;
  }
  return {};
}

int NameResolver::wake_fd() const { return shared_->wake.get(); }

NameResolver::Lookup NameResolver::NameOf(std::uint32_t address, std::string* name) {
  const std::uint64_t now = os::MonotonicMs();
  const auto cached = cache_.find(address);
  if (cached != cache_.end() && cached->second.expires_ms > now) {
    *name = cached->second.name;
    return name->empty() ? Lookup::kNoName : Lookup::kName;
  }
  if (pending_.count(address) != 0) return Lookup::kPending;
  const std::uint64_t deadline = now + options_.wait_ms;
  pending_.emplace(address, deadline);
  deadlines_.emplace_back(deadline, address);
  {
    sentravo::MutexLock lock(shared_->mutex);
    shared_->waited.insert(address);
    shared_->names_asked.push_back(address);
  }
  shared_->work.notify_one();
  return Lookup::kPending;
}

void NameResolver::AddressesOf(const std::string& host) {
  if (!hosts_asked_.insert(host).second) return;
  {
    sentravo::MutexLock lock(shared_->mutex);
    shared_->hosts_asked.push_back(host);
  }
  shared_->work.notify_one();
}

void NameResolver::Remember(std::uint32_t address, const std::string& name, std::uint64_t now_ms) {
  if (cache_.size() >= options_.cache_limit && cache_.count(address) == 0) {
    std::erase_if(cache_, [&](const auto& entry) { return entry.second.expires_ms <= now_ms; });
    if (cache_.size() >= options_.cache_limit) cache_.clear();
  }
  const std::uint64_t ttl = name.empty() ? options_.no_name_ttl_ms : options_.name_ttl_ms;
  cache_[address] = Cached{name, now_ms + ttl};
}

NameResolver::Answers NameResolver::TakeAnswers() {
  Answers answers;
  const std::uint64_t now = os::MonotonicMs();
  if (shared_->wake.valid()) {
    std::uint64_t count = 0;
    os::RetryOnEintr([&] { return os::Sys().read(shared_->wake.get(), &count, sizeof count); });
  }
  std::vector<std::pair<std::uint32_t, std::string>> names_done;
  std::vector<std::uint32_t> over;
  {
    sentravo::MutexLock lock(shared_->mutex);
    names_done.swap(shared_->names_done);
    answers.addresses.swap(shared_->addresses_done);
    // Answers that came in are taken before the waits that end now.
    for (const auto& [address, name] : names_done) shared_->waited.erase(address);
    while (!deadlines_.empty() && deadlines_.front().first <= now) {
      const auto [deadline, address] = deadlines_.front();
      deadlines_.pop_front();
      const auto waiting = pending_.find(address);
      // A later look-up of the same address has a deadline of its own.
      if (waiting == pending_.end() || waiting->second != deadline) continue;
      shared_->waited.erase(address);
      over.push_back(address);
    }
  }
  for (auto& [address, name] : names_done) {
    Remember(address, name, now);
    if (pending_.erase(address) != 0) answers.names.push_back({address, std::move(name), true});
  }
  for (const std::uint32_t address : over) {
    if (pending_.erase(address) == 0) continue;  // answered in time after all
    Remember(address, std::string(), now);
    answers.names.push_back({address, std::string(), false});
  }
  for (const AddressAnswer& answer : answers.addresses) hosts_asked_.erase(answer.host);
  return answers;
}

long NameResolver::TimeoutMs() const {
  if (deadlines_.empty()) return -1;
  const std::uint64_t now = os::MonotonicMs();
  const std::uint64_t end = deadlines_.front().first;
  return end > now ? static_cast<long>(end - now) : 0;
}

}  // namespace net
