// Test support: a network of the test's own.
#pragma once

#include <string>

namespace sentravo::testing {

// Moves the calling thread, and the threads and processes it starts after,
// into a new network namespace with its loopback interface up. What other
// tests running at the same time send on loopback then never reaches this
// one: above all their pings, whose echo replies every raw ICMP socket of a
// namespace sees. False, with why, where the machine does not allow it (not
// root); the caller then goes on in the namespace it was in.
bool EnterPrivateNetwork(std::string* why);

// Stops the echo replies of the calling thread's network namespace (call it
// only in a private one): its machines then answer no ping. False when the
// setting cannot be written.
bool IgnoreEchoRequests();

// Routes the network (dotted address, prefix length) into the loopback
// interface of the calling thread's network namespace (call it only in a
// private one), where no address of it is local: its machines then exist for
// the routing table but answer nothing, so a ping of one waits out its whole
// time-out. False, with errno set, when the route cannot be added.
bool RouteIntoLoopback(const std::string& network, int prefix_length);

// Makes the calling thread, and the processes it starts after, ask a name
// server that never answers (call it in a private network): in a mount
// namespace of its own, /etc/resolv.conf names an address routed into
// loopback, where nothing answers and no error comes back, with the longest
// waits the resolver allows (30 s a try, 5 tries), and /etc/nsswitch.conf
// asks the hosts file, then the name server. The two files are written into
// dir. False, with why, where the machine does not allow it (not root).
bool UseSilentNameServer(const std::string& dir, std::string* why);

}  // namespace sentravo::testing
