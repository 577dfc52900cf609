// PulseWatch, the heartbeat monitor. It learns each machine from its first
// heartbeat or presence trap, reads the card's heartbeat interval over DMI,
// and checks at a fixed pace whether heartbeats have stopped. A machine
// silent for interval x Retries seconds is reported once as lost ("Machine
// Down" when it does not answer a ping, "Machine Up" when it does); its next
// heartbeat reports it received. The events leave through a TrapForwarder
// (the forwarding channel in the receiver's process).
//
// An event that cannot be delivered (the forwarding channel is not there
// because the SNMP service has TrapRelay unloaded) leaves the node as it was,
// so the next check or heartbeat raises it again: the receiver never ends
// for it and no event is given up.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "heartbeat/monitor/heartbeat_system.h"
#include "heartbeat/nodes/nodes_monitor.h"
#include "platform/base/windef.h"
#include "receiver/trap/pet_trap.h"

namespace pulsewatch {

// Specific numbers of the cards' traps and of the made-up events.
inline constexpr AsnInteger32 kHeartbeatSpecific = 0x256F00;      // heartbeat; also "heartbeat received"
inline constexpr AsnInteger32 kHeartbeatLostSpecific = 0x256F01;  // made up: "heartbeat lost"
inline constexpr AsnInteger32 kPresenceSpecific = 0x056F05;       // physical security: presence
// Signalling this event ends the presence checker.
inline constexpr char kCheckPresenceEventName[] = "ZorvCheckPCPresence";

class PulseWatch {
 public:
  // list_path: the node list file. system and forwarder outlive the monitor.
  PulseWatch(std::string list_path, HeartbeatSystem* system, sentravo::TrapForwarder* forwarder);
  // Stops the threads when Clear was not called.
  ~PulseWatch();
  PulseWatch(const PulseWatch&) = delete;
  PulseWatch& operator=(const PulseWatch&) = delete;

  // Loads the node list, reads "Interval" and "Retries", starts the refresh
  // thread and the presence checker. Returns the checker's thread handle
  // (signalled when it ends), or INVALID_HANDLE_VALUE when it could not be
  // started. The log is the caller's to open.
  HANDLE Init();

  // Ends the presence checker and the refresh thread and waits for them,
  // then saves the node list and frees the nodes.
  void Clear();

  // Takes a heartbeat (0x256F00) or presence (0x056F05) trap of the machine
  // named by the trap's agent address: makes its node on the first one,
  // marks it suppressed on a presence trap, reports a lost node received, or
  // moves its deadline (learning a missing interval). The caller keeps the
  // trap. Returns 1.
  int CheckForEntityPresence(const sentravo::PetTrap& trap);

  // Reads every node's interval from its card again; a changed one restarts
  // the node's count from now, one that cannot be read marks the interval
  // missing. Returns the number of nodes.
  int Refresh();

  // Refresh for one node, by name.
  void UpdateTimeInterval(const char* name);

  // One pass of the presence checker at the current time: every node not
  // lost, not suppressed and overdue by interval x Retries is reported lost.
  void CheckPresence();

  NodesMonitor& nodes() { return nodes_; }

 private:
  static DWORD RunRefreshThread(void* self);
  static DWORD RunChecker(void* self);
  void Checker();
  // Raises one event for node and answers whether it was delivered.
  // REQUIRES: the node-table lock.
  bool RaiseEvent(const Node& node, AsnInteger32 specific, int machine_down);
  // Takes a new interval read from the card for the node of that name.
  // Answers whether the node's interval changed.
  bool TakeInterval(const std::string& name, std::size_t index_hint, std::int32_t interval);
  void StopThreads();
  void SaveAfterChange();

  HeartbeatSystem* system_;
  sentravo::TrapForwarder* forwarder_;
  NodesMonitor nodes_;
  std::atomic<bool> stopping_{false};
  HANDLE stop_event_ = nullptr;  // ends the checker when the monitor is cleared
  HANDLE checker_ = nullptr;
  HANDLE refresher_ = nullptr;
};

}  // namespace pulsewatch
