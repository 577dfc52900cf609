// Rate limit for the lines about datagrams that are no SNMPv1 trap: at most
// one line per sender address per minute, telling how many more came from it
// since its last line. Senders are remembered for a minute; when too many
// are remembered at once, the ones past their minute are forgotten, and new
// senders beyond the limit share one line a minute.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <unordered_map>

namespace trapsvc {

class GarbageLog {
 public:
  static constexpr std::uint64_t kIntervalMs = 60000;
  static constexpr std::size_t kMaxSenders = 4096;

  // Notes one undecodable datagram from sender at now_ms (a monotonic clock).
  // Returns the line to log, or an empty string when this sender already had
  // its line within the last minute.
  std::string Note(in_addr sender, std::uint16_t port, std::uint64_t now_ms, const std::string& reason);

 private:
  struct Entry {
    std::uint64_t last_line_ms = 0;
    std::uint64_t suppressed = 0;
  };
  void Forget(std::uint64_t now_ms);

  std::unordered_map<std::uint32_t, Entry> senders_;
  Entry others_;
  bool others_used_ = false;
};

}  // namespace trapsvc
