/*
 * Implements the client side of a session with ovtrapd over a Unix seqpacket socket, where each
 * recv yields one whole message. Open connects and trades an open message for its answer. Send and
 * Status write one message and Await the answer of the matching kind, setting other messages aside
 * in kept_ so that Next hands them out first, in arrival order. Receive polls and reads a single
 * message, and most failures close the descriptor.
 */
#include "platform/console/events/link.h"

#include <sys/un.h>

#include <cstring>

#include "platform/console/console_paths.h"
#include "platform/console/ovsnmp.h"

namespace console::events {

bool Link::Open(const std::string& entity, const std::string& filter, std::uint32_t flags, LinkError* error) {
  // Reopening drops any earlier connection together with the messages kept from it.
  Close();
  kept_.clear();
  std::string path = EventSocket();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL as well, hence >=.
  if (path.size() >= sizeof address.sun_path) {
    *error = {OVSNMP_ERR_NO_DAEMON, "the event socket's path is too long: " + path};
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // SEQPACKET keeps message boundaries, so one recv returns exactly one message built by
  // BuildMessage.
  os::UniqueFd fd(os::Sys().socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) {
    *error = {OVSNMP_ERR_IO, std::string("socket: ") + std::strerror(errno)};
    return false;
  }
  if (os::RetryOnEintr(
          [&] { return os::Sys().connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address); }) != 0) {
    *error = {OVSNMP_ERR_NO_DAEMON, "ovtrapd is not running (" + path + ": " + std::strerror(errno) + ")"};
    return false;
  }
  // A send waits only while ovtrapd is busy, and never longer than an answer.
  timeval limit{kAnswerTimeoutMs / 1000, 0};
  os::Sys().setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  fd_ = std::move(fd);
  // The open payload is the entity, a NUL, then the filter text.
  std::string payload = entity;
  payload.push_back('\0');
  payload += filter;
  Header header;
  header.kind = Kind::kOpen;
  header.value = flags;
  if (!Write(BuildMessage(header, {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}), error)) {
    return false;
  }
  std::vector<std::uint8_t> answer;
  if (!Await(Kind::kOpened, &header, &answer, error)) return false;
  // A nonzero value in the answer is the refusal code and the payload its reason; closing makes a
  // later Send report the session as not linked.
  if (header.value != 0) {
    *error = {static_cast<int>(header.value), std::string(answer.begin(), answer.end())};
    Close();
    return false;
  }
  return true;
}

bool Link::Send(int command, const std::vector<std::uint8_t>& message, LinkError* error) {
  if (!fd_) {
    *error = {OVSNMP_ERR_CLOSED, "the session is not linked to ovtrapd"};
    return false;
  }
  Header header;
  header.kind = Kind::kSend;
  header.command = static_cast<std::uint16_t>(command);
  if (!Write(BuildMessage(header, message), error)) return false;
  std::vector<std::uint8_t> answer;
  // Messages of other kinds that arrive before the answer are kept for Next.
  if (!Await(Kind::kSent, &header, &answer, error)) return false;
  if (header.value != 0) {
    *error = {static_cast<int>(header.value), std::string(answer.begin(), answer.end())};
    return false;
  }
  return true;
}

bool Link::SendNoWait(int command, const std::vector<std::uint8_t>& message, LinkError* error) {
  if (!fd_) {
    *error = {OVSNMP_ERR_CLOSED, "the session is not linked to ovtrapd"};
    return false;
  }
  Header header;
  header.kind = Kind::kSend;
  header.command = static_cast<std::uint16_t>(command);
  // kSendNoWait asks ovtrapd to answer only when it refuses the event.
  header.value = kSendNoWait;
  if (!Write(BuildMessage(header, message), error)) return false;
  // Refusals that have come back.
  for (;;) {
    std::vector<std::uint8_t> answer;
    // A zero timeout picks up only messages already waiting; the loop returns true once none is
    // left.
    int got = Receive(0, &answer);
    if (got == 0) return true;
    std::span<const std::uint8_t> body;
    if (got < 0 || !ParseMessage(answer, &header, &body)) {
      *error = {OVSNMP_ERR_IO, "ovtrapd closed the link"};
      Close();
      return false;
    }
    // A refusal returns at once, leaving any further waiting messages for the next call.
    if (header.kind == Kind::kSent && header.value != 0) {
      *error = {static_cast<int>(header.value), std::string(body.begin(), body.end())};
      return false;
    }
  }
}

bool Link::Status(std::string* text, LinkError* error) {
  Header header;
  header.kind = Kind::kStatus;
  if (!Write(BuildMessage(header, {}), error)) return false;
  std::vector<std::uint8_t> answer;
  if (!Await(Kind::kStatusReply, &header, &answer, error)) return false;
  text->assign(answer.begin(), answer.end());
  return true;
}

int Link::Next(Header* header, std::vector<std::uint8_t>* payload) {
  std::vector<std::uint8_t> message;
  // Messages set aside by Await come out before anything read from the socket, which keeps arrival
  // order.
  if (!kept_.empty()) {
    message = std::move(kept_.front());
    kept_.pop_front();
  } else {
    if (!fd_) return -1;
    int got = Receive(0, &message);
    // 0 means nothing is waiting; -1 means Receive found the link ended or failed.
    if (got <= 0) return got;
  }
  std::span<const std::uint8_t> body;
  // A message that does not parse closes the link and returns -1, the same as an ended link.
  if (!ParseMessage(message, header, &body)) {
    Close();
    return -1;
  }
  payload->assign(body.begin(), body.end());
  return 1;
}

bool Link::Write(const std::vector<std::uint8_t>& message, LinkError* error) {
  ssize_t sent =
      os::RetryOnEintr([&] { return os::Sys().send(fd_.get(), message.data(), message.size(), MSG_NOSIGNAL); });
  // A short send counts as a failure, and so does a send held up past the SO_SNDTIMEO limit set in
  // Open; either one closes the link.
  if (sent != static_cast<ssize_t>(message.size())) {
    *error = {OVSNMP_ERR_IO, std::string("writing to ovtrapd: ") + std::strerror(errno)};
    Close();
    return false;
  }
  return true;
}

bool Link::Await(Kind want, Header* header, std::vector<std::uint8_t>* payload, LinkError* error) {
  // One deadline covers the whole wait, so messages of other kinds arriving in the meantime do not
  // extend it.
  std::uint64_t deadline = os::MonotonicMs() + kAnswerTimeoutMs;
  for (;;) {
    std::uint64_t now = os::MonotonicMs();
    if (now >= deadline) {
      *error = {OVSNMP_ERR_TIMEOUT, "ovtrapd did not answer"};
      Close();
      return false;
    }
    std::vector<std::uint8_t> message;
    int got = Receive(static_cast<int>(deadline - now), &message);
    // A 0 here means poll timed out or the read found nothing, and the loop checks the deadline
    // again.
    if (got == 0) continue;
    std::span<const std::uint8_t> body;
    if (got < 0 || !ParseMessage(message, header, &body)) {
      *error = {OVSNMP_ERR_IO, "ovtrapd closed the link"};
      Close();
      return false;
    }
    if (header->kind == want) {
      payload->assign(body.begin(), body.end());
      return true;
    }
    // Other messages are kept whole and are parsed again when Next hands them out.
    kept_.push_back(std::move(message));
  }
}

int Link::Receive(int timeout_ms, std::vector<std::uint8_t>* message) {
  pollfd p{fd_.get(), POLLIN, 0};
  int ready = os::RetryOnEintr([&] { return os::Sys().poll(&p, 1, timeout_ms); });
  // A failing poll reports the link ended but leaves it open; a time-out returns 0.
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  // The buffer is sized to the largest wire message and then cut to what recv returned;
  // MSG_DONTWAIT keeps the read from blocking.
  message->resize(kMaxWireMessage);
  ssize_t n =
      os::RetryOnEintr([&] { return os::Sys().recv(fd_.get(), message->data(), message->size(), MSG_DONTWAIT); });
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  // 0 bytes means ovtrapd closed its end, and an error other than a would-block ends the link the
  // same way.
  if (n <= 0) {
    Close();
    return -1;
  }
  message->resize(static_cast<std::size_t>(n));
  return 1;
}

}  // namespace console::events
