// Look-ups of the system resolver that never hold the caller's loop.
//
// A name server may answer late or never; a daemon that names the address of
// every trap it handles must go on with the next trap meanwhile. The
// resolver's calls run on a small fixed pool of threads; an answer, or the
// end of the wait for one, is handed back to the loop, which the pool wakes
// through a descriptor it puts into its select or poll. Answers (a name, and
// "no name" too) are kept for a short while, so that a busy address costs the
// name server one question per lifetime.
//
// One thread, the loop's, makes every call; the pool's threads only call the
// resolver. A call stuck in the resolver is never waited for: destroying the
// resolver leaves its thread to end when the call returns (or with the
// process).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/status.h"

namespace net {

class NameResolver {
 public:
  struct Options {
    int threads = 4;
    // The longest a name is waited for; the look-up then ends without one.
    std::uint64_t wait_ms = 2000;
    // How long a name, and how long "no name" (a look-up that found none or
    // whose wait ended), is taken from the cache.
    std::uint64_t name_ttl_ms = 60000;
    std::uint64_t no_name_ttl_ms = 10000;
    // The most answers kept; past it the expired ones go, then all.
    std::size_t cache_limit = 16384;
  };

  // The end of a look-up of an address's name: the name, or empty when the
  // resolver has none or the wait ended first (in_time false).
  struct NameAnswer {
    std::uint32_t address;  // network order
    std::string name;
    bool in_time;
  };
  // The addresses of a host name asked with AddressesOf (empty when it has
  // none). Such a look-up has no bounded wait: it ends when the resolver
  // answers.
  struct AddressAnswer {
    std::string host;
    std::vector<in_addr> addresses;
  };
  struct Answers {
    std::vector<NameAnswer> names;
    std::vector<AddressAnswer> addresses;
  };

  explicit NameResolver(const Options& options);
  ~NameResolver();
  NameResolver(const NameResolver&) = delete;
  NameResolver& operator=(const NameResolver&) = delete;

  // Makes the wake descriptor and starts the threads. Until it succeeds no
  // look-up reaches the resolver (every wait for a name ends without one).
  os::Status Start();

  // Readable while answers wait for TakeAnswers.
  int wake_fd() const;

  enum class Lookup { kName, kNoName, kPending };
  // The name of address (network order), without waiting: from the cache
  // (kName with *name, or kNoName), else the look-up is asked of the resolver
  // (once, however often the address is asked meanwhile) and kPending: its
  // end comes out of TakeAnswers within wait_ms.
  Lookup NameOf(std::uint32_t address, std::string* name);

  // Asks the resolver for the addresses of host (once while it is asked).
  // Look-ups of names come first, and these take at most all threads but one.
  void AddressesOf(const std::string& host);

  // The look-ups that ended since the last call: answered, or whose wait is
  // over (those also go into the cache as "no name"). An answer that comes
  // after its wait ended only goes into the cache.
  Answers TakeAnswers();

  // Milliseconds until the next wait for a name ends (0 when one is over
  // already), -1 when none is waited for: the longest the loop may sleep.
  long TimeoutMs() const;

  // Look-ups of names waited for.
  std::size_t pending() const { return pending_.size(); }

 private:
  struct Shared;
  struct Cached {
    std::string name;
    std::uint64_t expires_ms;
  };
  void Remember(std::uint32_t address, const std::string& name, std::uint64_t now_ms);

  Options options_;
  std::shared_ptr<Shared> shared_;
  std::unordered_map<std::uint32_t, Cached> cache_;
  std::unordered_map<std::uint32_t, std::uint64_t> pending_;       // address -> end of its wait
  std::deque<std::pair<std::uint64_t, std::uint32_t>> deadlines_;  // in the order they end
  std::unordered_set<std::string> hosts_asked_;
};

}  // namespace net
