#include "heartbeat/monitor/pulse_watch.h"

#include <memory>

#include "common/log/log.h"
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

// The node of that name, preferring the one still at index (a walk by index
// meets the node it started with unless the table changed meanwhile).
// REQUIRES: the node-table lock.
Node* NodeAt(NodeTable& table, std::size_t index, const std::string& name) {
  if (index < table.size() && table.At(index)->name == name) return table.At(index);
  return table.Find(name);
}

}  // namespace

PulseWatch::PulseWatch(std::string list_path, HeartbeatSystem* system, sentravo::TrapForwarder* forwarder)
    : system_(system), forwarder_(forwarder), nodes_(std::move(list_path), [system] { return system->Now(); }) {}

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
  std::lock_guard<std::mutex> hold(nodes_.table().lock());
  nodes_.table().Clear();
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
  while (WaitForMultipleObjects(2, events, FALSE, nodes_.settings().poll_interval()) == WAIT_TIMEOUT &&
         !stopping_) {
    CheckPresence();
  }
  CloseHandle(check_event);
}

bool PulseWatch::RaiseEvent(const Node& node, AsnInteger32 specific, int machine_down) {
  sentravo::PetTrap trap(forwarder_);
  trap.set_specific(specific);
  trap.set_agent_address(node.name);
  trap.set_machine_down(machine_down);
  if (node.variables_stored) trap.set_variables(node.variables);
  return trap.ParseAndSend() == 1;
}

void PulseWatch::CheckPresence() {
  NodeTable& table = nodes_.table();
  std::size_t count;
  {
    std::lock_guard<std::mutex> hold(table.lock());
    count = table.size();
  }
  const std::int32_t now = system_->Now();
  for (std::size_t i = 0; i < count && !stopping_; ++i) {
    std::lock_guard<std::mutex> hold(table.lock());
    if (i >= table.size()) break;  // nodes were deleted meanwhile
    Node& node = *table.At(i);
    const auto retries = static_cast<std::int32_t>(nodes_.settings().num_retries());
    if (node.lost || node.suppressed || Sub32(now, node.deadline) < Mul32(node.interval, retries)) continue;
    const int machine_down = system_->Ping(node.name) ? 0 : 1;
    // Undelivered, the node stays as it was and the next pass raises it again.
    if (RaiseEvent(node, kHeartbeatLostSpecific, machine_down)) node.lost = true;
  }
}

int PulseWatch::CheckForEntityPresence(const sentravo::PetTrap& trap) {
  NodeTable& table = nodes_.table();
  const std::string& name = trap.agent_address();
  bool known;
  {
    std::lock_guard<std::mutex> hold(table.lock());
    known = table.Find(name) != nullptr;
  }
  if (!known) {
    // The card is asked without the lock: a ping and a DMI connection.
    std::int32_t interval = system_->ReadHeartbeatInterval(name);
    if (interval == -1) WriteLog("Could not get the heartbeat interval for %s", name.c_str());
    auto node = MakeNode(name, interval, system_->Now());
    if (SnmpUtilVarBindListCpy(&node->variables, &trap.variables()) != 0) {
      node->variables_stored = true;
    }
    {
      std::lock_guard<std::mutex> hold(table.lock());
      table.Append(std::move(node));
    }
    SaveAfterChange();
    return 1;
  }

  bool learned = false;
  {
    std::lock_guard<std::mutex> hold(table.lock());
    Node* node = table.Find(name);
    if (node == nullptr) return 1;  // deleted meanwhile
    if (trap.specific() == kPresenceSpecific) {
      node->suppressed = true;
      return 1;
    }
    if (node->lost) {
      // Undelivered, the node stays lost and its next heartbeat tries again.
      if (RaiseEvent(*node, kHeartbeatSpecific, 0)) {
        node->lost = false;
        const std::int32_t now = system_->Now();
        node->deadline = Add32(node->interval, now);
        node->last_heartbeat = now;
      }
      return 1;
    }
    const std::int32_t now = system_->Now();
    if (node->interval_missing) {
      std::int32_t interval = system_->ReadHeartbeatInterval(node->name);
      if (interval > 0) {
        node->interval = interval;
        node->deadline = Add32(now, interval);
        node->interval_missing = false;
        learned = true;
      } else if (++node->samples == 2) {
        // The gap since the heartbeat before, rounded down to whole minutes.
        node->interval_missing = false;
        node->interval = Sub32(now, node->last_heartbeat) / 60 * 60;
        node->deadline = Add32(now, node->interval);
        learned = true;
      }
    } else {
      node->deadline = Add32(node->interval, now);
    }
    node->last_heartbeat = now;
    if (!node->variables_stored &&
        SnmpUtilVarBindListCpy(&node->variables, &trap.variables()) != 0) {
      node->variables_stored = true;
    }
  }
  if (learned) SaveAfterChange();
  return 1;
}

bool PulseWatch::TakeInterval(const std::string& name, std::size_t index_hint, std::int32_t interval) {
  NodeTable& table = nodes_.table();
  std::lock_guard<std::mutex> hold(table.lock());
  Node* node = NodeAt(table, index_hint, name);
  if (node == nullptr) return false;
  if (interval == -1) {
    node->interval_missing = true;
    return false;
  }
  if (interval == node->interval) return false;
  const std::int32_t now = system_->Now();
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
      std::lock_guard<std::mutex> hold(table.lock());
      if (i >= table.size() || stopping_) break;
      name = table.At(i)->name;
    }
    changed |= TakeInterval(name, i, system_->ReadHeartbeatInterval(name));
  }
  if (changed) SaveAfterChange();
  std::lock_guard<std::mutex> hold(table.lock());
  return static_cast<int>(table.size());
}

void PulseWatch::UpdateTimeInterval(const char* name) {
  NodeTable& table = nodes_.table();
  std::string found;
  std::size_t index = 0;
  {
    std::lock_guard<std::mutex> hold(table.lock());
    for (; index < table.size(); ++index) {
      if (name != nullptr && SameName(table.At(index)->name, name)) break;
    }
    if (index < table.size()) found = table.At(index)->name;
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

void PulseWatch::SaveAfterChange() {
  // The list is saved whenever it learns something, so that a receiver that
  // is killed loses nothing; a failed save has been logged and the next one
  // tries again.
  nodes_.SaveList();
}

}  // namespace pulsewatch
