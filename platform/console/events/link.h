// One connection of a client to ovtrapd: open, send an event and wait for
// its answer, read what arrives. Used by the sessions and by the calls that
// only send (AnnounceNode).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/base/os.h"
#include "platform/console/events/wire.h"

namespace console::events {

// A failure of the link: an OVSNMP_ERR_* code and its text.
struct LinkError {
  int code = 0;
  std::string text;
};

class Link {
 public:
  // How long a client waits for ovtrapd's answer.
  static constexpr int kAnswerTimeoutMs = 10000;

  // Connects and opens a session. False with *error when ovtrapd cannot be
  // reached or refuses (a bad filter, too many sessions).
  bool Open(const std::string& entity, const std::string& filter, std::uint32_t flags, LinkError* error);
  // Sends one encoded event and waits until ovtrapd has taken it; events that
  // arrive meanwhile are kept for Next.
  bool Send(int command, const std::vector<std::uint8_t>& message, LinkError* error);
  // Sends one encoded event without waiting for ovtrapd: it is on its way
  // when this returns (a full link waits, as a write does). ovtrapd answers
  // only a refusal; a refusal that has come back by now, of this event or an
  // earlier one, fails this call with its reason.
  bool SendNoWait(int command, const std::vector<std::uint8_t>& message, LinkError* error);
  // Asks for ovtrapd's counters.
  bool Status(std::string* text, LinkError* error);

  // The next message that arrived, without waiting: 1 got one, 0 none
  // waiting, -1 the link ended or failed (closed afterwards).
  int Next(Header* header, std::vector<std::uint8_t>* payload);

  bool has_kept() const { return !kept_.empty(); }
  int fd() const { return fd_.get(); }
  void Close() { fd_.reset(); }

 private:
  bool Write(const std::vector<std::uint8_t>& message, LinkError* error);
  // Waits for a message of kind `want`, keeping events that come first.
  bool Await(Kind want, Header* header, std::vector<std::uint8_t>* payload, LinkError* error);
  // One message, waiting at most timeout_ms: 1, 0 (time-out), -1 (ended).
  int Receive(int timeout_ms, std::vector<std::uint8_t>* message);

  os::UniqueFd fd_;
  std::deque<std::vector<std::uint8_t>> kept_;  // whole messages
};

}  // namespace console::events
