// The network half of a DMI service provider: one TCP listening socket, many
// clients at once, each request answered by a Provider. A program that
// serves a machine's components (dmisp, a card emulator) owns one Server.
//
// One thread runs everything: a poll loop over the listening socket, the
// clients and a stop descriptor. A client that sends a frame over the limit
// is disconnected; a payload that does not decode is answered with
// kDmiIllegalParameter; a response that would be too large is answered with
// kDmiOutOfMemory. At most kMaxClients are served at once: a further one is
// accepted and closed at once.
#pragma once

#include <string>

#include "platform/dmi/provider.h"

namespace dmi {

class Server {
 public:
  static constexpr std::size_t kMaxClients = 64;

  explicit Server(Provider* provider) : provider_(provider) {}
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds address:port (port 0: any free port) and listens. False with *why.
  bool Listen(const std::string& address, int port, std::string* why);
  // The port bound by Listen.
  int port() const { return port_; }

  // Serves until stop_fd becomes readable (a signalfd, an eventfd, a pipe);
  // then closes every client. False with *why when polling fails.
  bool Run(int stop_fd, std::string* why);

 private:
  Provider* provider_;
  int listen_fd_ = -1;
  int port_ = 0;
};

}  // namespace dmi
