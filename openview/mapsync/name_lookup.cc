/*
 * Turns each formatted trap's agent address into the selection name of a node, and hands that name
 * and the trap's status to the Apply callback. LoadNodes and SetNode fill nodes_ and the reverse
 * index by_address_. A host with no locally known address is queued for the resolver in
 * by_host_asked_. Status applies at once when a name is known, and otherwise queues the status in
 * waiting_ under its address. Poll must run for queued statuses to move: it takes the resolver's
 * answers, adds the addresses found to the asking nodes and hands each released queue to Release.
 * waiting_count_ always equals the total length of the waiting_ queues.
 */
#include "openview/mapsync/name_lookup.h"

#include <arpa/inet.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/console/console_paths.h"
#include "platform/console/objdb/database.h"
#include "platform/net/net.h"

namespace mapsync {

namespace {

// The fallback name when no name can be found; the address stays in network order.
std::string DottedText(std::uint32_t address) {
  in_addr in{};
  in.s_addr = address;
  return net::AddressText(in);
}

// A record counts as a node only when it has the field whose name _ovwstringMsg gives for "isNode"
// and that field's number is nonzero; a record without the field is not a node.
bool IsNode(const console::ObjectRecord& record) {
  const char* is_node = _ovwstringMsg(1, 4013, "isNode");
  for (const auto& [field, value] : record.values) {
    if (field.name == is_node) return value.number != 0;
  }
  return false;
}

}  // namespace

net::NameResolver::Options DefaultNameOptions() {
  net::NameResolver::Options options;
  options.threads = kNameLookupThreads;
  options.wait_ms = kNameWaitMs;
  options.name_ttl_ms = kNameTtlMs;
  options.no_name_ttl_ms = kNoNameTtlMs;
  return options;
}

TrapNames::TrapNames(Apply apply, const net::NameResolver::Options& options)
    : apply_(std::move(apply)), resolver_(options) {}

os::Status TrapNames::Start() { return resolver_.Start(); }

// When opening or listing fails, nothing is added and EIO carries the database's message;
// otherwise each node not marked removed goes through SetNode.
os::Status TrapNames::LoadNodes() {
  std::unique_ptr<console::ObjectDb> db;
  const console::DbResult opened = console::ObjectDb::Open(console::DatabaseFile(), &db);
  if (!opened.ok()) return os::Status(EIO, "open the object database: " + opened.message);
  std::vector<console::ObjectRecord> objects;
  const console::DbResult listed = db->Objects(&objects);
  if (!listed.ok()) return os::Status(EIO, "list the nodes: " + listed.message);
  for (const console::ObjectRecord& record : objects) {
    if (!record.removed && IsNode(record)) SetNode(record.id, record.selection_name, record.host_name);
  }
  return {};
}

void TrapNames::SetNode(OVwObjectId object, const std::string& selection_name, const std::string& host_name) {
  // Removing the old entry first drops a changed node's stale addresses and its pending host ask,
  // so re-announcing a node rebuilds it from scratch.
  RemoveNode(object);
  if (selection_name.empty() || selection_name.find("REMOVED") != std::string::npos) return;
  // An empty host name means the selection name is itself the host name.
  const std::string& host = host_name.empty() ? selection_name : host_name;
  Node& node = nodes_[object];
  node.selection_name = selection_name;
  node.host_key = ascii::Lower(host);
  in_addr dotted{};
  // A dotted selection name is one of the node's own addresses, even before any lookup.
  if (::inet_pton(AF_INET, selection_name.c_str(), &dotted) == 1) AddAddress(object, dotted.s_addr);
  const std::vector<in_addr> local = net::LocalAddressesOf(host);
  for (const in_addr& address : local) AddAddress(object, address.s_addr);
  // The resolver is asked only when local lookups found nothing; the key is the lower-cased host,
  // so nodes sharing a host share one answer.
  if (local.empty()) {
    by_host_asked_[node.host_key].insert(object);
    resolver_.AddressesOf(node.host_key);
  }
  // Statuses that wait for the resolver's name of an address the node has
  // need wait no longer.
  for (const std::uint32_t address : nodes_[object].addresses) Release(address, LocalName(address));
}

// Sets emptied by the removal are erased, so LocalName sees only live holders. Statuses already
// waiting stay queued.
void TrapNames::RemoveNode(OVwObjectId object) {
  const auto found = nodes_.find(object);
  if (found == nodes_.end()) return;
  for (const std::uint32_t address : found->second.addresses) {
    const auto holders = by_address_.find(address);
    if (holders == by_address_.end()) continue;
    holders->second.erase(object);
    if (holders->second.empty()) by_address_.erase(holders);
  }
  const auto asked = by_host_asked_.find(found->second.host_key);
  if (asked != by_host_asked_.end()) {
    asked->second.erase(object);
    if (asked->second.empty()) by_host_asked_.erase(asked);
  }
  nodes_.erase(found);
}

// The linear check keeps each node's address list free of duplicates.
void TrapNames::AddAddress(OVwObjectId object, std::uint32_t address) {
  std::vector<std::uint32_t>& addresses = nodes_[object].addresses;
  for (const std::uint32_t known : addresses) {
    if (known == address) return;
  }
  addresses.push_back(address);
  by_address_[address].insert(object);
}

// Hosts file first; then, of several nodes holding the address, the one with the smallest object
// ID (the set's first).
std::string TrapNames::LocalName(std::uint32_t address) const {
  in_addr in{};
  in.s_addr = address;
  std::string name = net::HostsFileNameOf(in);
  if (!name.empty()) return name;
  const auto holders = by_address_.find(address);
  if (holders == by_address_.end() || holders->second.empty()) return {};
  return nodes_.at(*holders->second.begin()).selection_name;
}

// A status for an address that already has a queue joins the back of it, even when a name is known
// now. For example, statuses 3 then 5 are applied as 3, 5.
void TrapNames::Status(std::uint32_t address, int status) {
  const auto waiting = waiting_.find(address);
  if (waiting != waiting_.end()) {
    waiting->second.push_back(status);
    ++waiting_count_;
    return;
  }
  std::string name = LocalName(address);
  if (name.empty()) {
    switch (resolver_.NameOf(address, &name)) {
      case net::NameResolver::Lookup::kName:
        break;
      case net::NameResolver::Lookup::kNoName:
        // "No name" applies at once under the dotted address rather than waiting.
        name = DottedText(address);
        break;
      case net::NameResolver::Lookup::kPending:
        waiting_[address].push_back(status);
        ++waiting_count_;
        return;
    }
  }
  apply_(name, status);
}

void TrapNames::Poll() {
  net::NameResolver::Answers answers = resolver_.TakeAnswers();
  for (const net::NameResolver::AddressAnswer& answer : answers.addresses) {
    const auto asked = by_host_asked_.find(answer.host);
    if (asked == by_host_asked_.end()) continue;
    // The set is moved out and its entry erased, so a later SetNode for the same host asks the
    // resolver anew.
    const std::set<OVwObjectId> objects = std::move(asked->second);
    by_host_asked_.erase(asked);
    for (const OVwObjectId object : objects) {
      for (const in_addr& address : answer.addresses) AddAddress(object, address.s_addr);
    }
    for (const in_addr& address : answer.addresses) Release(address.s_addr, LocalName(address.s_addr));
  }
  for (const net::NameResolver::NameAnswer& answer : answers.names) {
    if (waiting_.count(answer.address) == 0) continue;
    // A node announced meanwhile, or an edited hosts file, comes first.
    std::string name = LocalName(answer.address);
    // A node announced meanwhile, or an edited hosts file, takes precedence over the resolver's
    // name.
    Release(answer.address, name.empty() ? answer.name : name);
  }
}

void TrapNames::Release(std::uint32_t address, const std::string& name) {
  const auto waiting = waiting_.find(address);
  if (waiting == waiting_.end()) return;
  // The queue leaves waiting_ before apply_ runs, so no entry remains for the address while its
  // statuses are applied.
  const std::vector<int> statuses = std::move(waiting->second);
  waiting_.erase(waiting);
  waiting_count_ -= statuses.size();
  const std::string node = name.empty() ? DottedText(address) : name;
  for (const int status : statuses) apply_(node, status);
}

}  // namespace mapsync
