// The trap service: owns the station's trap port and hands every datagram
// that arrives there, with its sender's address, to every subscriber, in the
// order they arrived (protocol.h).
//
// One thread serves everything with epoll: the trap port, the subscription
// socket and the subscribers. Sends to subscribers never block. A subscriber
// that cannot take a datagram right away gets it queued in the service, up
// to a bound in datagrams and bytes; beyond that its datagrams are dropped
// and counted, the count travels with its next message, and the drops are
// logged (one line per subscriber per ten seconds at most). A subscriber
// that goes away is forgotten. So a slow or dead subscriber never holds up
// the port or the others.
//
// What the service took at its port it hands on before it stops or pauses:
// the port is first closed to new datagrams (the kernel drops them from
// then on), what waits in it is read and forwarded, and every subscriber's
// queue is sent, as far as the subscribers take it within the drain time.
// A subscriber still connected when the service ends reads what was sent to
// it before it finds the connection closed.
//
// The service forwards datagrams as they are; it is also the one place that
// looks whether they are SNMPv1 traps at all, only to log those that are not
// (GarbageLog: one line per sender per minute). Subscribers skip what they
// cannot decode.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/log/log_file.h"

namespace trapsvc {

struct ServiceOptions {
  // Dotted IPv4 address the trap port is bound to; empty: all addresses.
  std::string bind_address;
  // 0: the station's "snmp-trap"/udp port (services file), 162 by default.
  int port = 0;
  // Datagrams, and bytes, that may wait in the service for one subscriber.
  std::size_t queue_limit = 8192;
  std::size_t queue_byte_limit = 16u << 20;
  // Subscribers served at once; more are refused (and that is logged).
  std::size_t max_subscribers = 64;
  // Receive buffer asked for the trap port (the kernel may give less).
  int receive_buffer = 8 << 20;
  // How long a stop or a pause waits for the subscribers to take what waits
  // for them.
  int drain_ms = 3000;
  // (Times are taken on the platform's monotonic clock, os::MonotonicMs.)
};

// What the service has done since it started.
struct ServiceStats {
  std::uint64_t received = 0;            // datagrams read from the trap port
  std::uint64_t port_drops = 0;          // dropped by the kernel at the trap port
  std::uint64_t undecodable = 0;         // of the received, not SNMPv1 traps
  std::uint64_t subscriber_drops = 0;    // dropped for subscribers that fell behind, all subscribers together
  std::uint64_t subscribers_served = 0;  // subscriptions accepted
};

class TrapService {
 public:
  // log receives the service's lines ("snmptrapsvc : ..."); it must outlive
  // the service. A log that is not open is fine.
  TrapService(ServiceOptions options, sentravo::LogFile* log);
  ~TrapService();
  TrapService(const TrapService&) = delete;
  TrapService& operator=(const TrapService&) = delete;

  // Binds the trap port and the subscription socket, so that every error
  // reaches whoever starts the service. False, with the reason in *error,
  // when either cannot be had (among others: another trap service holds the
  // station's subscription socket).
  bool Start(std::string* error);

  // Serves until Stop(). Returns 0, or 1 when the service could not go on
  // (the reason is logged). REQUIRES: Start() succeeded.
  int Run();

  // Makes Run() return once what the service took is handed on (see above).
  // Safe from any thread and from a signal handler.
  void Stop();

  // Closes the trap port to new datagrams and hands on what the service
  // took, then calls done(true) on Run's thread; done(false) when the port
  // cannot be closed (the service serves on; that is logged). A paused
  // service goes on serving its subscribers. Safe from any thread.
  void Pause(std::function<void(bool paused)> done);
  // Opens the trap port again, then done(true) on Run's thread; done(false)
  // when it cannot be opened (still paused; logged). Safe from any thread.
  void Continue(std::function<void(bool running)> done);

  // The bound trap port (after Start).
  int port() const { return port_; }

  // A snapshot; safe from any thread.
  ServiceStats stats() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace trapsvc
