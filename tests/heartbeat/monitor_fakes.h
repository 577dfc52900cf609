// Fakes the monitor tests drive: a clock, cards and pings that answer what
// the test says, and a forwarder that decodes each event and keeps it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/pettrap/pet_trap.h"
#include "heartbeat/monitor/heartbeat_system.h"
#include "platform/base/os.h"

namespace pulsewatch::testing {

class FakeHeartbeatSystem final : public HeartbeatSystem {
 public:
  std::int32_t ReadHeartbeatInterval(const std::string& name) override {
    std::unique_lock<std::mutex> hold(mutex);
    ++interval_reads[name];
    ++reads_waiting;
    reads_changed.notify_all();
    // A card that takes its time.
    reads_changed.wait(hold, [&] { return !holding_reads && held_names.count(name) == 0; });
    --reads_waiting;
    auto it = intervals.find(name);
    return it == intervals.end() ? -1 : it->second;
  }
  bool Ping(const std::string& name) override {
    std::unique_lock<std::mutex> hold(mutex);
    if (ping_gate > 0) {
      // A machine that takes its time to answer: the ping waits until
      // ping_gate pings wait together (or 2 s pass, as one made alone would).
      ++pings_waiting;
      most_pings_waiting = std::max(most_pings_waiting, pings_waiting);
      if (pings_waiting >= ping_gate) ping_gate_open = true;
      pings_changed.notify_all();
      pings_changed.wait_for(hold, std::chrono::seconds(2), [&] { return ping_gate_open; });
      --pings_waiting;
    }
    return answering.count(name) != 0;
  }

  void SetInterval(const std::string& name, std::int32_t seconds) {
    std::lock_guard<std::mutex> hold(mutex);
    intervals[name] = seconds;
  }
  void Unreachable(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex);
    intervals.erase(name);
  }
  void Answers(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex);
    answering[name] = true;
  }

  // While held, card reads wait (as over a slow network) until released.
  void HoldReads() {
    std::lock_guard<std::mutex> hold(mutex);
    holding_reads = true;
  }
  void HoldReadsOf(const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex);
    held_names.insert(name);
  }
  void ReleaseReads() {
    std::lock_guard<std::mutex> hold(mutex);
    holding_reads = false;
    held_names.clear();
    reads_changed.notify_all();
  }
  // Waits at most timeout_ms until count reads are waiting.
  bool WaitForHeldReads(int count, int timeout_ms) {
    std::unique_lock<std::mutex> hold(mutex);
    return reads_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return reads_waiting >= count; });
  }

  // The wall clock the monitor reads, faked while this system lives; a test
  // sets it in seconds since 1970 (now = seconds).
  struct WallSeconds {
    os::FakeClock clock{1000000, 1000000};
    WallSeconds& operator=(std::int32_t seconds) {
      clock.SetWallSeconds(seconds);
      return *this;
    }
  } now;
  std::condition_variable reads_changed;
  std::condition_variable pings_changed;
  int ping_gate = 0;  // 0: pings answer at once
  bool ping_gate_open = false;
  int pings_waiting = 0;
  int most_pings_waiting = 0;
  bool holding_reads = false;
  std::set<std::string> held_names;
  int reads_waiting = 0;
  std::mutex mutex;
  std::map<std::string, std::int32_t> intervals;  // missing: the card cannot be read
  std::map<std::string, bool> answering;          // present: the machine answers a ping
  std::map<std::string, int> interval_reads;
};

// One event as it would leave.
struct RaisedEvent {
  std::string address;
  std::string event;  // the decoded event text
  int formatted_specific = 0;
  std::size_t variables = 0;

  bool operator==(const RaisedEvent&) const = default;
};

class RecordingForwarder final : public sentravo::TrapForwarder {
 public:
  int ParseAndSend(sentravo::PetTrap& trap) override {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!available) return 0;
    DecodedPetEvent decoded{};
    if (!trap.Decode(&decoded)) return 0;
    events_.push_back({trap.agent_address(), decoded.event, decoded.formatted_specific, trap.variables().len});
    trap.Release();
    changed_.notify_all();
    return 1;
  }

  std::vector<RaisedEvent> events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  // Waits at most timeout_ms for at least count events.
  bool WaitForEvents(std::size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return events_.size() >= count; });
  }

  std::atomic<bool> available{true};  // false: the channel is not there

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RaisedEvent> events_;
};

}  // namespace pulsewatch::testing
