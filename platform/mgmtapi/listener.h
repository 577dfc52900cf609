// The subscriber behind the manager interface: a thread that keeps a
// connection to the trap service (connecting again after it ends), decodes
// each datagram and queues the traps for the program. A program may take
// its traps on that thread (a handler), so that a trap that comes alone
// wakes one thread, not two.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread_annotations.h"
#include "platform/base/windef.h"
#include "platform/mgmtapi/mgmtapi.h"
#include "platform/trapsvc/protocol.h"

namespace mgmtapi {

class TrapListener {
 public:
  struct Options {
    std::size_t queue_limit = 16384;  // traps that may wait for the program
    DWORD retry_ms = 100;             // pause between attempts to connect
  };

  // Called on the listener's thread with its context after a batch has been
  // queued, before the thread reads on.
  using Handler = void (*)(void* context);

  // available: an event set whenever a trap is queued (not owned; it must
  // stay open while the listener runs). With a handler, the event is set
  // only for traps still waiting when the handler has returned.
  TrapListener(Options options, HANDLE available, Handler handler = nullptr, void* context = nullptr);
  ~TrapListener();
  TrapListener(const TrapListener&) = delete;
  TrapListener& operator=(const TrapListener&) = delete;

  // Starts the thread. False (with errno's text in *error) when the stop
  // event cannot be made.
  bool Start(std::string* error);
  // Ends the thread; waiting traps stay until the listener is destroyed.
  void Stop();
  // Ends the thread after it has read what the service has sent so far: the
  // connection is read until it holds nothing more or has ended, for at most
  // ms, and its traps are queued (and handed to the handler) as ever.
  void Finish(DWORD ms);

  bool Pop(ReceivedTrap* trap);
  TrapStatistics statistics() const;
  bool WaitForSubscription(DWORD ms);

 private:
  void Main();
  // Serves one connection until it ends or the listener stops.
  void Serve(int fd);
  // Waits ms milliseconds or until Stop; true when stopping.
  bool Pause(DWORD ms);
  // One message from the service, decoded outside the lock.
  struct Incoming {
    trapsvc::Header header;
    bool decoded = false;
    ReceivedTrap trap;
  };
  static constexpr std::size_t kBatch = 16;
  // False for a message that is not of the service's protocol (ignored).
  static bool Decode(const std::uint8_t* message, std::size_t size, Incoming* incoming);
  void Queue(std::vector<Incoming>* batch);
  // Reads up to a batch of messages and queues them: how many came, 0 when
  // none was waiting, -1 when the connection ended (after queuing what came
  // before its end).
  int ReadBatch(int fd, std::vector<std::uint8_t>* buffer, std::vector<Incoming>* batch);

  const Options options_;
  HANDLE available_;
  const Handler handler_;
  void* const context_;
  int stop_fd_ = -1;
  std::atomic<bool> finishing_{false};
  std::atomic<DWORD> finish_ms_{0};
  std::thread thread_;

  mutable sentravo::Mutex mutex_;
  sentravo::CondVar subscribed_changed_;
  std::deque<ReceivedTrap> queue_ GUARDED_BY(mutex_);
  TrapStatistics stats_ GUARDED_BY(mutex_);
  std::uint64_t earlier_service_drops_ GUARDED_BY(mutex_) = 0;  // of connections before this one
};

}  // namespace mgmtapi
