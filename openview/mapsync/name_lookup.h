// The node a formatted trap's status goes to, found without holding MapSync's
// loop.
//
// A status goes to the node whose selection name is the name of the trap's
// agent address. That name is, in this order: the first the station's hosts
// file gives the address; the selection name of a node of the object
// database whose host name has the address (a node whose selection name is
// a dotted address has that one too; of several such nodes the oldest); the
// name the system resolver gives it; else the dotted address itself. The
// resolver is asked off the loop with a bounded wait, and its answers (no
// name too) are kept for a short while.
//
// A status whose name is not known yet waits, in order, behind the statuses
// of its own address only: the statuses of other addresses go on. When the
// name comes, or the wait ends without one, the statuses of the address are
// applied in the order their traps came.
//
// The nodes' host names are turned into addresses once (off the loop when
// only a name server knows them), and again when a node is announced added
// or changed.
//
// One thread, the loop's, makes every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/status.h"
#include "platform/console/ovw.h"
#include "platform/net/name_resolver.h"

namespace mapsync {

// The look-ups' bounds: a status waits at most kNameWaitMs for its name; a
// name is kept kNameTtlMs, "no name" kNoNameTtlMs.
inline constexpr std::uint64_t kNameWaitMs = 2000;
inline constexpr std::uint64_t kNameTtlMs = 60000;
inline constexpr std::uint64_t kNoNameTtlMs = 10000;
inline constexpr int kNameLookupThreads = 4;

net::NameResolver::Options DefaultNameOptions();

class TrapNames {
 public:
  // Applies a status to the node of that selection name.
  using Apply = std::function<void(const std::string& node, int status)>;

  TrapNames(Apply apply, const net::NameResolver::Options& options);

  // Starts the resolver's threads (see NameResolver::Start).
  os::Status Start();

  // For the loop's select: readable when answers came; TimeoutMs() is the
  // longest the loop may sleep before Poll (-1: as long as it likes).
  int wake_fd() const { return resolver_.wake_fd(); }
  long TimeoutMs() const { return resolver_.TimeoutMs(); }

  // Every node of the object database (console::DatabaseFile()).
  os::Status LoadNodes();
  // A node as its announcement tells it: its selection name and host name
  // (empty: the selection name is the host name). A selection name that
  // holds "REMOVED" (or none) takes the node out.
  void SetNode(OVwObjectId object, const std::string& selection_name, const std::string& host_name);

  // A trap of address (network order) with that status.
  void Status(std::uint32_t address, int status);

  // Takes the resolver's answers: the waiting statuses of the addresses whose
  // name came, or whose wait ended, are applied.
  void Poll();

  // Statuses waiting for a name.
  std::size_t waiting() const { return waiting_count_; }

 private:
  struct Node {
    std::string selection_name;
    std::string host_key;  // the host name in lower case
    std::vector<std::uint32_t> addresses;
  };

  // The name known now without the resolver (hosts file, then nodes).
  std::string LocalName(std::uint32_t address) const;
  void RemoveNode(OVwObjectId object);
  void AddAddress(OVwObjectId object, std::uint32_t address);
  // Applies the statuses waiting for address under name (the dotted address
  // when empty).
  void Release(std::uint32_t address, const std::string& name);

  Apply apply_;
  net::NameResolver resolver_;
  std::map<OVwObjectId, Node> nodes_;
  std::unordered_map<std::uint32_t, std::set<OVwObjectId>> by_address_;
  std::unordered_map<std::string, std::set<OVwObjectId>> by_host_asked_;  // host names a name server is asked for
  std::unordered_map<std::uint32_t, std::vector<int>> waiting_;
  std::size_t waiting_count_ = 0;
};

}  // namespace mapsync
