// ovtrapd, the console's event daemon, as an owning class.
//
// It subscribes to the station's trap service (connecting again whenever the
// service goes away), decodes every datagram as an SNMPv1 trap, and serves
// the clients' event sessions on console::EventSocket(). Every event, a
// trap from the service or a PDU a session sends, is handed to each session
// whose filter matches and kept in the console's database (the latest
// `keep` of them).
//
// One thread serves everything with poll, and never blocks on a client: an
// event a session cannot take at once waits in the daemon, up to
// `session_queue` events; beyond that the session's events are dropped and
// counted, the count travels with its next event, and the drops are logged
// (one line per session per ten seconds at most). So a slow session never
// holds up the trap service, the database or the other sessions.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/os.h"
#include "platform/console/events/filter.h"
#include "platform/console/events/store.h"
#include "platform/console/events/wire.h"
#include "platform/log/log_file.h"
#include "platform/snmpber/ber.h"

namespace console::events {

struct DaemonOptions {
  std::int64_t keep = 10000;         // events kept in the database
  std::size_t session_queue = 4096;  // events that may wait for one session
  std::size_t max_sessions = 256;    // sessions served at once; more are refused
  std::uint64_t retry_ms = 200;      // pause between attempts to reach the trap service
  // While events keep coming, those of up to this long are stored in one
  // write and then handed out together; the first after a quiet spell goes
  // at once, and so does everything while a sender waits for its answer.
  std::uint64_t group_ms = 2;
  std::size_t group_max = 2048;  // events stored in one write at most
};

struct DaemonStats {
  bool subscribed = false;           // the trap service hands datagrams to ovtrapd now
  std::uint64_t subscriptions = 0;   // links made to the trap service
  std::uint64_t datagrams = 0;       // datagrams the trap service handed over
  std::uint64_t undecodable = 0;     // of those, no SNMPv1 trap (skipped)
  std::uint64_t service_drops = 0;   // datagrams the trap service dropped for ovtrapd
  std::uint64_t port_drops = 0;      // datagrams dropped at the trap port, as the service last told
  std::uint64_t sent = 0;            // events the sessions sent
  std::uint64_t stored = 0;          // events written to the database
  std::uint64_t store_failures = 0;  // events that could not be written
  std::uint64_t session_drops = 0;   // events dropped for slow sessions, all sessions together
};

class EventDaemon {
 public:
  // log receives the daemon's lines ("ovtrapd : ..."); it must outlive the
  // daemon.
  EventDaemon(DaemonOptions options, sentravo::LogFile* log);
  ~EventDaemon();
  EventDaemon(const EventDaemon&) = delete;
  EventDaemon& operator=(const EventDaemon&) = delete;

  // Opens the database and binds the event socket, so that every error
  // reaches whoever starts the daemon. False, with the reason in *error,
  // among others when another ovtrapd serves the socket.
  bool Start(std::string* error);

  // Serves until Stop() or until on_control, called whenever control_fd
  // (when 0 or more) is readable, returns false. Returns 0, or 1 when the
  // daemon could not go on (the reason is logged).
  int Run(int control_fd = -1, const std::function<bool()>& on_control = {});

  // Makes Run() return soon. Safe from any thread.
  void Stop();

  DaemonStats stats() const { return stats_; }

 private:
  struct Session {
    std::uint64_t id = 0;
    os::UniqueFd fd;
    bool opened = false;
    bool send_only = false;
    std::string entity;
    EventFilter filter;
    std::deque<std::vector<std::uint8_t>> queue;  // whole messages waiting for the socket
    std::uint64_t dropped = 0;
    std::uint64_t dropped_told = 0;  // the count the client has been sent
    std::uint64_t dropped_logged = 0;
    std::uint64_t last_drop_log_ms = 0;
    bool failed = false;  // to be forgotten
  };
  struct Ack {
    std::uint64_t session = 0;
    std::uint32_t code = 0;
    std::string text;
  };

  void Accept();
  void ReadSession(Session* session);
  void HandleSessionMessage(Session* session, const Header& header, std::span<const std::uint8_t> payload);
  void ReadService();
  void ConnectService();
  // One event, decoded, from a datagram or a session.
  void Enter(const snmpber::TrapMessage& trap, std::span<const std::uint8_t> message, int command,
             const std::string& source);
  // Queues or sends a message to a session; events may be dropped, answers not.
  void Post(Session* session, std::vector<std::uint8_t> message, bool droppable);
  void Flush(Session* session);
  // Stores the events entered since the last time, then hands them to the
  // sessions they are for, then answers the senders.
  void StoreBatch();
  // Whether the events entered are to be stored now; else *wait_ms is how
  // long they may still wait.
  bool StoreDue(int* wait_ms) const;
  std::string StatusText() const;
  void ReportDrops(Session* session, bool closing);

  const DaemonOptions options_;
  sentravo::LogFile* log_;
  EventStore store_;
  os::UniqueFd listen_fd_;
  os::UniqueFd stop_fd_;
  os::UniqueFd service_fd_;
  std::uint64_t next_service_attempt_ms_ = 0;
  std::uint64_t earlier_service_drops_ = 0;
  std::uint64_t service_drops_logged_ = 0;
  std::uint64_t last_undecodable_log_ms_ = 0;
  std::list<std::unique_ptr<Session>> sessions_;
  std::uint64_t next_session_id_ = 1;
  std::vector<StoredEvent> batch_;
  std::vector<std::vector<std::uint64_t>> batch_sessions_;  // for each event, the sessions it goes to
  std::vector<Ack> acks_;
  bool sender_waits_ = false;  // an answer in acks_ is awaited
  std::uint64_t last_store_ms_ = 0;
  std::uint64_t group_started_ms_ = 0;  // when the first event of batch_ came
  DaemonStats stats_;
  std::string socket_path_;
  std::vector<std::uint8_t> buffer_;  // one message read from a socket
};

}  // namespace console::events
