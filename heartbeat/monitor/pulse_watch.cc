#include "heartbeat/monitor/pulse_watch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/log/log.h"
#include "platform/base/ascii.h"
#include "platform/kobj/kobj.h"

namespace pulsewatch {
namespace {

// Heartbeat times are kept as the C runtime's 32-bit time values, and the
// checks use 32-bit signed arithmetic that wraps as it always did.
std::int32_t Add32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t Sub32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t Mul32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Threads that read the intervals of machines seen for the first time: a
// rack powered back on brings a hundred at once, and a machine that does not
// answer costs a second's ping, a card that does not answer seconds more.
// They only wait, so there are many.
constexpr std::size_t kLearners = 16;

// Overdue machines are pinged at once, this many at a time: a ping that gets
// no answer waits its second, so a dark rack of a thousand machines is
// checked in about two seconds rather than a second per machine (and within
// the bound of four heartbeat intervals and five seconds even when all of
// them fall overdue in the same check).
constexpr std::size_t kPingers = 512;

// The smallest interval learned from the gap between two heartbeats.
constexpr std::int32_t kLearnedUnit = 60;

// The node of that name, preferring the one still at index (a walk by index
// meets the node it started with unless the table changed meanwhile).
Node* NodeAt(NodeTable::Access& nodes, std::size_t index, const std::string& name) {
  if (index < nodes.size() && nodes.At(index)->name == name) return nodes.At(index);
  return nodes.Find(name);
}

}  // namespace

PulseWatch::PulseWatch(std::string list_path, HeartbeatSystem* system, sentravo::TrapForwarder* forwarder)
    : system_(system), forwarder_(forwarder), nodes_(std::move(list_path)) {}

PulseWatch::~PulseWatch() { StopThreads(); }

HANDLE PulseWatch::Init() {
  nodes_.LoadList();
  nodes_.ReadSettings();
  stopping_ = false;
  stop_event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  refresher_ = CreateThread(nullptr, 0, &PulseWatch::RunRefreshThread, this, 0, nullptr);
  if (refresher_ == nullptr) WriteLog("PulseWatch : Could not start the refresh thread (error %u)", GetLastError());
  if (stop_event_ != nullptr) checker_ = CreateThread(nullptr, 0, &PulseWatch::RunChecker, this, 0, nullptr);
  if (checker_ == nullptr) {
    WriteLog("PulseWatch : Could not start the presence checker (error %u)", GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  return checker_;
}

void PulseWatch::Clear() {
  StopThreads();
  nodes_.SaveList();
  NodeTable::Access nodes(nodes_.table());
  nodes.Clear();
  nodes_.CountNodes(nodes);
}

void PulseWatch::StopThreads() {
  stopping_ = true;
  if (stop_event_ != nullptr) SetEvent(stop_event_);
  for (HANDLE* thread : {&checker_, &refresher_}) {
    if (*thread == nullptr) continue;
    WaitForSingleObject(*thread, INFINITE);
    CloseHandle(*thread);
    *thread = nullptr;
  }
  if (stop_event_ != nullptr) CloseHandle(stop_event_);
  stop_event_ = nullptr;

  std::vector<std::thread> learners;
  {
    sentravo::MutexLock hold(new_mutex_);
    workers_stopping_ = true;
    learners.swap(learners_);
  }
  new_changed_.notify_all();
  for (std::thread& learner : learners) learner.join();  // a read under way ends first
  {
    // Machines whose interval was not read are not forgotten: they join the
    // table with it missing, in the order they came, and are saved with the
    // rest.
    sentravo::MutexLock hold(new_mutex_);
    new_queue_.clear();
    for (auto& [key, machine] : new_machines_) machine.read = true;
    AdmitReadMachines();
    // Heartbeats whose cards were still to be read again are taken as
    // heartbeats of cards that could not be read.
    for (const std::string& name : interval_reads_) {
      if (TakePendingHeartbeat(name, -1)) SaveAfterChange();
    }
    interval_reads_.clear();
    interval_reads_unfinished_ = 0;
    workers_stopping_ = false;
  }
  new_changed_.notify_all();

  std::thread saver;
  {
    sentravo::MutexLock hold(save_mutex_);
    saver_stopping_ = true;
    saver.swap(saver_);
  }
  save_changed_.notify_all();
  if (saver.joinable()) saver.join();  // after its last save
  sentravo::MutexLock hold(save_mutex_);
  saver_stopping_ = false;
}

void PulseWatch::Flush() {
  {
    sentravo::MutexLock hold(new_mutex_);
    while (!new_machines_.empty() || interval_reads_unfinished_ != 0) new_changed_.wait(hold);
  }
  sentravo::MutexLock hold(save_mutex_);
  const std::uint64_t asked = saves_asked_;
  while (saves_made_ < asked && saver_.joinable()) save_changed_.wait(hold);
}

DWORD PulseWatch::RunRefreshThread(void* self) {
  static_cast<PulseWatch*>(self)->Refresh();
  return 0;
}

DWORD PulseWatch::RunChecker(void* self) {
  static_cast<PulseWatch*>(self)->Checker();
  return 0;
}

void PulseWatch::Checker() {
  HANDLE check_event = CreateEventA(nullptr, FALSE, FALSE, kCheckPresenceEventName);
  if (check_event == nullptr) {
    WriteLog("PulseWatch : Could not create the event %s; no presence checks are made", kCheckPresenceEventName);
    return;
  }
  HANDLE events[] = {check_event, stop_event_};
  // The interval is read anew for each wait, so a changed setting holds from
  // the next wait on.
  while (WaitForMultipleObjects(2, events, FALSE, nodes_.settings().check_wait()) == WAIT_TIMEOUT && !stopping_) {
    CheckPresence();
  }
  CloseHandle(check_event);
}

bool PulseWatch::RaiseEvent(NodeTable::Access& /*held*/, const Node& node, AsnInteger32 specific, int machine_down) {
  sentravo::PetTrap trap(forwarder_);
  trap.set_specific(specific);
  trap.set_agent_address(node.name);
  trap.set_machine_down(machine_down);
  if (node.variables_stored) trap.set_variables(node.variables);
  return trap.ParseAndSend() == 1;
}

void PulseWatch::CheckPresence() {
  NodeTable& table = nodes_.table();
  const std::int32_t now = NodesMonitor::Now();
  const auto retries = static_cast<std::int32_t>(nodes_.settings().num_retries());
  auto overdue = [&](const Node& node) {
    return !node.lost && !node.suppressed && Sub32(now, node.deadline) >= Mul32(node.interval, retries);
  };
  // The overdue nodes, in the table's order.
  std::vector<std::pair<std::size_t, std::string>> due;
  {
    NodeTable::Access nodes(table);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (overdue(*nodes.At(i))) due.emplace_back(i, nodes.At(i)->name);
    }
  }
  if (due.empty()) return;

  // The pings (a second for a machine that does not answer) are made without
  // the lock, so that heartbeats and new machines are not held up by them,
  // and up to kPingers at once, each with its own wait, identifier and
  // sequence. -1: not pinged (stopping).
  std::vector<int> machine_down(due.size(), -1);
  std::atomic<std::size_t> next{0};
  auto pinger = [&] {
    for (std::size_t k = next.fetch_add(1); k < due.size() && !stopping_; k = next.fetch_add(1)) {
      machine_down[k] = system_->Ping(due[k].second) ? 0 : 1;
    }
  };
  std::vector<std::thread> pingers;
  const std::size_t workers = std::min(due.size(), kPingers);
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      pingers.emplace_back(pinger);
    } catch (const std::system_error&) {
      break;  // fewer at once: this thread pings what the others leave
    }
  }
  pinger();
  for (std::thread& thread : pingers) thread.join();

  // Reported in the table's order, each node once; a heartbeat that came
  // meanwhile saves the node from being reported.
  bool lost_changed = false;
  for (std::size_t k = 0; k < due.size() && !stopping_; ++k) {
    if (machine_down[k] < 0) continue;
    NodeTable::Access nodes(table);
    Node* node = NodeAt(nodes, due[k].first, due[k].second);
    if (node == nullptr || !overdue(*node)) continue;
    // Undelivered, the node stays as it was and the next pass raises it again.
    if (RaiseEvent(nodes, *node, kHeartbeatLostSpecific, machine_down[k])) {
      node->lost = true;
      lost_changed = true;
    }
  }
  if (!lost_changed) return;
  {
    NodeTable::Access nodes(table);
    nodes_.CountNodes(nodes);
  }
  // The lost state outlives a restart (the lost nodes' file).
  SaveAfterChange();
}

int PulseWatch::CheckForEntityPresence(const sentravo::PetTrap& trap) {
  NodeTable& table = nodes_.table();
  const std::string& name = trap.agent_address();
  bool known;
  {
    NodeTable::Access nodes(table);
    known = nodes.Find(name) != nullptr;
  }
  if (!known && TakeNewMachine(trap)) return 1;

  bool read_card = false;
  bool back = false;
  std::string name_to_read;
  {
    NodeTable::Access nodes(table);
    Node* node = nodes.Find(name);
    if (node == nullptr) return 1;  // deleted meanwhile
    if (trap.specific() == kPresenceSpecific) {
      node->suppressed = true;
      return 1;
    }
    const std::int32_t now = NodesMonitor::Now();
    if (node->lost) {
      // Undelivered, the node stays lost and its next heartbeat tries again.
      if (RaiseEvent(nodes, *node, kHeartbeatSpecific, 0)) {
        node->lost = false;
        back = true;
        node->deadline = Add32(node->interval, now);
        node->last_heartbeat = now;
        nodes_.CountNodes(nodes);
      }
    } else if (node->interval_missing) {
      // Reading the card again takes a ping and a DMI connection, seconds
      // against a machine that does not answer: the learners read it, and
      // the heartbeat is taken when they have.
      node->pending_heartbeat = now;
      read_card = !node->interval_read_pending;
      node->interval_read_pending = true;
      name_to_read = node->name;
    } else {
      node->deadline = Add32(node->interval, now);
      node->last_heartbeat = now;
    }
    if (!node->lost && !back && !node->variables_stored &&
        SnmpUtilVarBindListCpy(&node->variables, &trap.variables()) != 0) {
      node->variables_stored = true;
    }
  }
  // The lost state outlives a restart (the lost nodes' file).
  if (back) SaveAfterChange();
  if (read_card) AskForInterval(name_to_read);
  return 1;
}

void PulseWatch::AskForInterval(const std::string& name) {
  sentravo::MutexLock hold(new_mutex_);
  if (workers_stopping_) {
    // No learner reads any more: taken as a heartbeat whose card could not be read.
    if (TakePendingHeartbeat(name, -1)) SaveAfterChange();
    return;
  }
  interval_reads_.push_back(name);
  ++interval_reads_unfinished_;
  StartLearners();
  new_changed_.notify_all();
}

bool PulseWatch::TakePendingHeartbeat(const std::string& name, std::int32_t interval) {
  NodeTable::Access nodes(nodes_.table());
  Node* node = nodes.Find(name);
  if (node == nullptr || !node->interval_read_pending) return false;
  node->interval_read_pending = false;
  if (!node->interval_missing) return false;
  const std::int32_t now = node->pending_heartbeat;
  bool learned = false;
  if (interval > 0) {
    node->interval = interval;
    node->deadline = Add32(now, interval);
    node->interval_missing = false;
    learned = true;
  } else if (++node->samples == 2) {
    // The gap since the heartbeat before, rounded down to whole minutes.
    const std::int32_t gap = Sub32(now, node->last_heartbeat);
    const std::int32_t minutes = gap / kLearnedUnit * kLearnedUnit;
    if (minutes > 0) {
      node->interval_missing = false;
      node->interval = minutes;
      node->deadline = Add32(now, node->interval);
      learned = true;
    } else {
      // Heartbeats less than a minute apart would teach an interval of 0,
      // and a node with it would be lost at every check and received at
      // every heartbeat. The interval stays to be learned, from a gap
      // that keeps counting from the same heartbeat until it makes a
      // minute; meanwhile the node is overdue a minute after this one.
      if (!node->short_gap_logged) {
        WriteLog("PulseWatch : Heartbeats of %s came %d s apart; its interval is learned from the next ones",
                 node->name.c_str(), static_cast<int>(gap));
        node->short_gap_logged = true;
      }
      node->samples = 1;
      node->deadline = Add32(now, kLearnedUnit);
      return false;  // the last heartbeat stays the gap's start
    }
  }
  node->last_heartbeat = now;
  return learned;
}

bool PulseWatch::TakeInterval(const std::string& name, std::size_t index_hint, std::int32_t interval) {
  NodeTable& table = nodes_.table();
  NodeTable::Access nodes(table);
  Node* node = NodeAt(nodes, index_hint, name);
  if (node == nullptr) return false;
  if (interval == -1 || interval == 0) {
    // A card that says 0 gives no interval to watch by: it is learned from
    // the heartbeats instead.
    node->interval_missing = true;
    return false;
  }
  if (interval == node->interval) return false;
  const std::int32_t now = NodesMonitor::Now();
  node->last_heartbeat = now;
  node->interval = interval;
  node->deadline = Add32(interval, now);
  return true;
}

int PulseWatch::Refresh() {
  NodeTable& table = nodes_.table();
  bool changed = false;
  for (std::size_t i = 0;; ++i) {
    std::string name;
    {
      NodeTable::Access nodes(table);
      if (i >= nodes.size() || stopping_) break;
      name = nodes.At(i)->name;
    }
    changed |= TakeInterval(name, i, system_->ReadHeartbeatInterval(name));
  }
  if (changed) SaveAfterChange();
  NodeTable::Access nodes(table);
  return static_cast<int>(nodes.size());
}

void PulseWatch::UpdateTimeInterval(const char* name) {
  NodeTable& table = nodes_.table();
  std::string found;
  std::size_t index = 0;
  {
    NodeTable::Access nodes(table);
    for (; index < nodes.size(); ++index) {
      if (name != nullptr && SameName(nodes.At(index)->name, name)) break;
    }
    if (index < nodes.size()) found = nodes.At(index)->name;
  }
  if (found.empty()) {
    WriteLog("Node %s does not exist in the list", name != nullptr ? name : "(null)");
    return;
  }
  std::int32_t interval = system_->ReadHeartbeatInterval(found);
  if (interval == -1) {
    WriteLog("Could not get the heartbeat interval for %s", found.c_str());
    return;
  }
  if (TakeInterval(found, index, interval)) SaveAfterChange();
}

bool PulseWatch::TakeNewMachine(const sentravo::PetTrap& trap) {
  const std::string& name = trap.agent_address();
  // The name the node will have (cut as MakeNode cuts it), folded as the table folds names.
  const std::string key = ascii::Lower(name.substr(0, kMaxNodeNameLength));
  sentravo::MutexLock hold(new_mutex_);
  NodeTable& table = nodes_.table();
  std::size_t watched;
  {
    // Looked up again with the new machines held: a learner may have just
    // moved this one into the table.
    NodeTable::Access nodes(table);
    if (nodes.Find(name) != nullptr) return false;
    watched = nodes.size();
  }
  auto waiting = new_machines_.find(key);
  if (waiting != new_machines_.end()) {
    // Kept for the node it will be: the latest heartbeat counts, and a
    // presence trap suppresses its losses as it would a node's.
    Node& node = *waiting->second.node;
    if (trap.specific() == kPresenceSpecific) node.suppressed = true;
    node.last_heartbeat = NodesMonitor::Now();
    return true;
  }
  if (watched + new_machines_.size() >= nodes_.settings().max_nodes()) {
    if (!table_full_logged_) {
      WriteLog("PulseWatch : The node table is full (%u machines); traps of machines not seen before are not watched",
               static_cast<unsigned>(nodes_.settings().max_nodes()));
      table_full_logged_ = true;
    }
    return true;
  }
  auto node = MakeNode(name, 0, NodesMonitor::Now());
  if (SnmpUtilVarBindListCpy(&node->variables, &trap.variables()) != 0) node->variables_stored = true;
  if (workers_stopping_) {
    AddNewMachine(std::move(node), -1);
    return true;
  }
  new_machines_.emplace(key, NewMachine{std::move(node)});
  new_queue_.push_back(key);
  arrivals_.push_back(key);
  StartLearners();
  new_changed_.notify_all();
  return true;
}

void PulseWatch::StartLearners() {
  while (learners_.size() < kLearners) learners_.emplace_back([this] { Learner(); });
}

void PulseWatch::Learner() {
  sentravo::MutexLock hold(new_mutex_);
  for (;;) {
    while (!workers_stopping_ && new_queue_.empty() && interval_reads_.empty()) new_changed_.wait(hold);
    if (workers_stopping_) return;
    if (new_queue_.empty()) {
      const std::string name = interval_reads_.front();
      interval_reads_.pop_front();
      hold.Unlock();
      // A ping and a DMI connection, without any lock.
      const bool learned = TakePendingHeartbeat(name, system_->ReadHeartbeatInterval(name));
      if (learned) SaveAfterChange();
      hold.Lock();
      --interval_reads_unfinished_;
      new_changed_.notify_all();
      continue;
    }
    const std::string key = new_queue_.front();
    new_queue_.pop_front();
    auto it = new_machines_.find(key);
    if (it == new_machines_.end()) continue;
    const std::string name = it->second.node->name;
    hold.Unlock();
    // A ping and a DMI connection, without any lock.
    const std::int32_t interval = system_->ReadHeartbeatInterval(name);
    hold.Lock();
    it = new_machines_.find(key);
    if (it == new_machines_.end()) continue;
    it->second.read = true;
    it->second.interval = interval;
    AdmitReadMachines();
    new_changed_.notify_all();
  }
}

void PulseWatch::AdmitReadMachines() {
  // In the order the machines were first seen, as the table keeps its
  // nodes: one whose card is still being read holds back those after it.
  while (!arrivals_.empty()) {
    auto it = new_machines_.find(arrivals_.front());
    if (it != new_machines_.end()) {
      if (!it->second.read) return;
      AddNewMachine(std::move(it->second.node), it->second.interval);
      new_machines_.erase(it);
    }
    arrivals_.pop_front();
  }
}

void PulseWatch::AddNewMachine(std::unique_ptr<Node> node, std::int32_t interval) {
  if (interval == -1) WriteLog("Could not get the heartbeat interval for %s", node->name.c_str());
  if (interval > 0) {
    // Counted from the latest heartbeat taken while the interval was read.
    node->interval = interval;
    node->deadline = Add32(interval, node->last_heartbeat);
    node->interval_missing = false;
  }
  {
    NodeTable::Access nodes(nodes_.table());
    nodes.Append(std::move(node));
    nodes_.CountNodes(nodes);
  }
  SaveAfterChange();
}

void PulseWatch::SaveAfterChange() {
  // The list is saved whenever it learns something, so that a receiver that
  // is killed loses nothing; a failed save has been logged and the next one
  // tries again. The saver writes it off the caller's thread, once for all
  // the changes asked for while it was writing.
  sentravo::MutexLock hold(save_mutex_);
  ++saves_asked_;
  if (saver_stopping_) return;  // the last save is made when the threads have ended
  if (!saver_.joinable()) saver_ = std::thread([this] { Saver(); });
  save_changed_.notify_all();
}

void PulseWatch::Saver() {
  sentravo::MutexLock hold(save_mutex_);
  for (;;) {
    while (!saver_stopping_ && saves_asked_ <= saves_made_) save_changed_.wait(hold);
    if (saves_asked_ > saves_made_) {
      const std::uint64_t asked = saves_asked_;
      hold.Unlock();
      nodes_.SaveList();
      hold.Lock();
      saves_made_ = asked;
      save_changed_.notify_all();
      continue;
    }
    return;  // stopping, and nothing left to save
  }
}

}  // namespace pulsewatch
