/*
 * Runs the network side of a DMI provider on one thread: Listen opens a nonblocking IPv4 listening
 * socket, and Run polls it, the stop descriptor and every client. Bytes from a client collect in
 * its input buffer. Consume cuts complete frames from that buffer, and Answer decodes each
 * request, asks the Provider and appends the framed response to the client's output buffer. That
 * buffer is sent as fast as the socket accepts it.
 */
#include "platform/dmi/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>

#include "platform/base/os.h"

namespace dmi {
namespace {

// Reading stops while this much of a client's answers is still unsent, so a
// client that sends but never reads cannot make the provider grow.
constexpr std::size_t kMaxPendingOutput = 2 * wire::kMaxResponseBytes;

// Per-connection state: in holds received bytes that do not yet form a whole frame, and out holds
// framed answers not yet sent.
struct Client {
  int fd = -1;
  std::string in;
  std::string out;
  bool closing = false;  // drop once the output is sent (a bad frame was seen)
};

// A payload that fails to decode gets kDmiIllegalParameter with op 0. An encoded response over
// kMaxResponseBytes is replaced by one carrying only the op and kDmiOutOfMemory, so each decoded
// frame gets exactly one answer frame.
std::string Answer(Provider* provider, std::string_view payload) {
  wire::Request request;
  wire::Response response;
  if (!wire::DecodeRequest(payload, &request)) {
    response.status = kDmiIllegalParameter;
  } else {
    response = provider->Handle(request);
  }
  std::string encoded = wire::EncodeResponse(response);
  if (encoded.size() > wire::kMaxResponseBytes) {
    wire::Response too_big;
    too_big.op = response.op;
    too_big.status = kDmiOutOfMemory;
    encoded = wire::EncodeResponse(too_big);
  }
  return wire::Frame(encoded);
}

// Handles the complete frames in the client's input. False when the input is
// not a frame at all.
bool Consume(Provider* provider, Client* c) {
  // The offset walks frame by frame, and the consumed prefix is erased once at the end. With one
  // full frame followed by half of another, the first is answered and the half stays in the buffer
  // for the next recv. Answers to frames before a bad one are kept.
  std::size_t offset = 0;
  bool good = true;
  while (true) {
    std::string_view payload;
    std::size_t used = 0;
    auto result = wire::ParseFrame(std::string_view(c->in).substr(offset), wire::kMaxRequestBytes, &payload, &used);
    if (result == wire::FrameResult::kNeedMore) break;
    if (result == wire::FrameResult::kBad) {
      good = false;
      break;
    }
    c->out += Answer(provider, payload);
    offset += used;
  }
  c->in.erase(0, offset);
  return good;
}

}  // namespace

Server::~Server() {
  if (listen_fd_ >= 0) os::Sys().close(listen_fd_);
}

bool Server::Listen(const std::string& address, int port, std::string* why) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (port < 0 || port > 65535 || ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    *why = "not a dotted IPv4 address and port: " + address + ":" + std::to_string(port);
    return false;
  }
  int fd = os::Sys().socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int one = 1;
  os::Sys().setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (os::Sys().bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || os::Sys().listen(fd, 64) != 0) {
    *why = address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    os::Sys().close(fd);
    return false;
  }
  // For port 0 the kernel picks the port, and reading the bound address back is what lets port()
  // report it.
  socklen_t len = sizeof addr;
  os::Sys().getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  listen_fd_ = fd;
  return true;
}

bool Server::Run(int stop_fd, std::string* why) {
  std::list<Client> clients;
  std::vector<pollfd> fds;
  std::vector<Client*> owners;
  bool ok = true;
  // The poll set is rebuilt every round: slot 0 is stop_fd, slot 1 the listener, and slot i from 2
  // on belongs to owners[i - 2]. Pointers into the std::list stay valid while new clients are
  // appended, and those are polled from the next round.
  while (true) {
    fds.clear();
    owners.clear();
    fds.push_back({stop_fd, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (auto& c : clients) {
      short events = 0;
      if (!c.closing && c.out.size() < kMaxPendingOutput) events |= POLLIN;
      // POLLOUT is asked for only while output is pending, so a client with nothing to send does
      // not wake poll.
      if (!c.out.empty()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
      owners.push_back(&c);
    }
    if (os::Sys().poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      *why = std::string("poll: ") + std::strerror(errno);
      ok = false;
      break;
    }
    // Any event on stop_fd ends serving, including an error or hangup on it.
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      // The listener is nonblocking, so this loop takes every waiting connection and ends when
      // accept4 fails with nothing left.
      while (true) {
        int fd = os::Sys().accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;  // EAGAIN, or a client that went away before it was taken
        if (clients.size() >= kMaxClients) {
          os::Sys().close(fd);
          continue;
        }
        clients.push_back(Client{fd, {}, {}, false});
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      Client* c = owners[i - 2];
      short ev = fds[i].revents;
      bool drop = false;
      if (ev & POLLIN) {
        char buffer[16384];
        ssize_t n = os::Sys().recv(c->fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          c->in.append(buffer, static_cast<std::size_t>(n));
          // After a bad frame the input is discarded and no more is read; the connection lives
          // only until the answers already queued are sent.
          if (!Consume(provider_, c)) {
            c->closing = true;
            c->in.clear();
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          drop = true;
        }
      } else if (ev & (POLLERR | POLLHUP | POLLNVAL)) {
        // An error or hangup without readable data keeps the client only while poll reports it
        // writable and it still has output.
        drop = !(ev & POLLOUT) || c->out.empty();
      }
      if (!drop && (ev & POLLOUT) && !c->out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a partial
        // send keeps the rest for the next POLLOUT.
        ssize_t n = os::Sys().send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
        if (n > 0) {
          c->out.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          drop = true;
        }
      }
      if (c->closing && c->out.empty()) drop = true;
      // A dropped client is marked with fd -1 and removed after the loop, since owners still
      // points at the list elements.
      if (drop) {
        os::Sys().close(c->fd);
        c->fd = -1;
      }
    }
    clients.remove_if([](const Client& c) { return c.fd < 0; });
  }
  // Clients still connected at stop are closed here; the listening socket is left for the
  // destructor.
  for (auto& c : clients) os::Sys().close(c.fd);
  return ok;
}

}  // namespace dmi
