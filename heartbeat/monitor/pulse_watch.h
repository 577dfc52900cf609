// PulseWatch, the heartbeat monitor. It learns each machine from its first
// heartbeat or presence trap, reads the card's heartbeat interval over DMI,
// and checks at a fixed pace whether heartbeats have stopped. A machine
// silent for interval x Retries seconds is reported once as lost ("Machine
// Down" when it does not answer a ping, "Machine Up" when it does); its next
// heartbeat reports it received. The events leave through a TrapForwarder
// (the forwarding channel in the receiver's process).
//
// A machine never seen before is taken without holding up the caller: its
// card's interval is read on threads of the monitor's own (a ping and a DMI
// connection, seconds against a machine that does not answer), and its node
// is added when the interval is known, after those of the machines seen
// before it. So is the card of a known node whose interval is missing, read
// again at its heartbeats: the heartbeat is taken when the read ends. Its heartbeats meanwhile are kept (the
// node starts from the latest) and raise no event. The node list is saved on
// a thread of its own after every change; changes that come while a save is
// under way go out together in the next. The table holds at most the
// "MaxNodes" setting's number of machines; traps of further new machines are
// not watched (logged once).
//
// An event that cannot be delivered (the forwarding channel is not there
// because the SNMP service has TrapRelay unloaded) leaves the node as it was,
// so the next check or heartbeat raises it again: the receiver never ends
// for it and no event is given up.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/pet/pet_constants.h"
#include "common/pettrap/pet_trap.h"
#include "heartbeat/monitor/heartbeat_system.h"
#include "heartbeat/nodes/nodes_monitor.h"
#include "platform/base/thread_annotations.h"
#include "platform/base/windef.h"

namespace pulsewatch {

// Specific numbers of the cards' traps and of the made-up events.
using sentravo::kHeartbeatLostSpecific;
using sentravo::kHeartbeatSpecific;
using sentravo::kPresenceSpecific;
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

  // Ends the presence checker, the refresh thread and the threads that read
  // new machines' intervals and save the list, and waits for them; machines
  // whose interval was still to be read join the table with it missing. Then
  // saves the node list and frees the nodes.
  void Clear();

  // Waits until every machine seen so far has its node in the table, every
  // card read a heartbeat asked for has been taken, and the node list file
  // holds every change made so far.
  void Flush();

  // Takes a heartbeat or presence trap of the machine
  // named by the trap's agent address: makes its node on the first one (once
  // its interval has been read, see above),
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
  // lost, not suppressed and overdue by interval x Retries is reported lost
  // (in the table's order, once), its machine pinged first; the pings are
  // made at once, up to 256 at a time.
  void CheckPresence();

  NodesMonitor& nodes() { return nodes_; }

 private:
  static DWORD RunRefreshThread(void* self);
  static DWORD RunChecker(void* self);
  void Checker();
  // Raises one event for node and answers whether it was delivered.
  // Events are raised only with the node-table lock held (held), so the
  // forwarding channel never has two writers.
  bool RaiseEvent(NodeTable::Access& held, const Node& node, AsnInteger32 specific, int machine_down);
  // Takes a new interval read from the card for the node of that name.
  // Answers whether the node's interval changed.
  bool TakeInterval(const std::string& name, std::size_t index_hint, std::int32_t interval);
  void StopThreads();
  // Asks the saver thread for a save of the list.
  void SaveAfterChange();
  void Saver();

  // A machine without a node: kept until its interval is read. False when it
  // has a node after all (a learner has just added it).
  bool TakeNewMachine(const sentravo::PetTrap& trap);
  // Reads the intervals of new machines, and of known nodes whose interval
  // is missing, one at a time, until stopped.
  void Learner();
  // Asks the learners for the card of a known node whose interval is missing.
  void AskForInterval(const std::string& name);
  // Takes the heartbeat that asked for a read of the node's card, with what
  // the read gave (-1: it could not be read). Answers whether the node
  // learned its interval.
  bool TakePendingHeartbeat(const std::string& name, std::int32_t interval);
  void StartLearners() REQUIRES(new_mutex_);
  // Moves a new machine into the table with the interval read from its card
  // (-1 when it could not be read).
  void AddNewMachine(std::unique_ptr<Node> node, std::int32_t interval) REQUIRES(new_mutex_);
  // Moves the machines whose cards have been read into the table, in the
  // order they were first seen.
  void AdmitReadMachines() REQUIRES(new_mutex_);

  HeartbeatSystem* system_;
  sentravo::TrapForwarder* forwarder_;
  NodesMonitor nodes_;
  std::atomic<bool> stopping_{false};
  HANDLE stop_event_ = nullptr;  // ends the checker when the monitor is cleared
  HANDLE checker_ = nullptr;
  HANDLE refresher_ = nullptr;

  // Machines without a node yet, by their name in lower case: the node they
  // will be, and once their card has been read, what it said.
  struct NewMachine {
    std::unique_ptr<Node> node;
    bool read = false;
    std::int32_t interval = -1;
  };
  // Taken before the node-table lock when both are held.
  sentravo::Mutex new_mutex_ ACQUIRED_BEFORE(save_mutex_);
  sentravo::CondVar new_changed_;
  std::unordered_map<std::string, NewMachine> new_machines_ GUARDED_BY(new_mutex_);
  std::deque<std::string> new_queue_ GUARDED_BY(new_mutex_);  // cards still to be read
  std::deque<std::string> arrivals_ GUARDED_BY(new_mutex_);   // the machines in the order first seen
  // Known nodes whose cards are to be read again, and reads under way.
  std::deque<std::string> interval_reads_ GUARDED_BY(new_mutex_);
  std::size_t interval_reads_unfinished_ GUARDED_BY(new_mutex_) = 0;
  bool workers_stopping_ GUARDED_BY(new_mutex_) = false;
  bool table_full_logged_ GUARDED_BY(new_mutex_) = false;
  std::vector<std::thread> learners_ GUARDED_BY(new_mutex_);

  // Saves asked for and saves made; the saver makes one for all asked so far.
  sentravo::Mutex save_mutex_;
  sentravo::CondVar save_changed_;
  std::uint64_t saves_asked_ GUARDED_BY(save_mutex_) = 0;
  std::uint64_t saves_made_ GUARDED_BY(save_mutex_) = 0;
  bool saver_stopping_ GUARDED_BY(save_mutex_) = false;
  std::thread saver_ GUARDED_BY(save_mutex_);
};

}  // namespace pulsewatch
