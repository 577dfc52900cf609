// Datagrams that this process meant to send and the network did not take:
// no socket could be had, or the send failed. A library that sends counts
// here; the program reports the total with its other losses. Process-wide,
// safe from any thread.
#pragma once

#include <cstdint>

namespace net {

// Counts one datagram that was not sent.
void CountUnsentDatagram();

// Datagrams not sent since the process started.
std::uint64_t UnsentDatagrams();

}  // namespace net
