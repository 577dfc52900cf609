/*
 * Decides, per sender address, whether a report about an undecodable datagram is logged now or
 * only counted. It keeps a map of at most kMaxSenders senders, plus one shared entry for senders
 * beyond that.
 */
#include "platform/trapsvc/garbage_log.h"

#include "platform/net/net.h"

namespace trapsvc {

void GarbageLog::Forget(std::uint64_t now_ms) {
  for (auto it = senders_.begin(); it != senders_.end();) {
    // Because now_ms comes from a monotonic clock, it is never below last_line_ms, so this
    // unsigned difference does not wrap.
    if (now_ms - it->second.last_line_ms >= kIntervalMs) {
      it = senders_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string GarbageLog::Note(in_addr sender, std::uint16_t port, std::uint64_t now_ms, const std::string& reason) {
  Entry* entry = nullptr;
  bool first = false;
  auto it = senders_.find(sender.s_addr);
  // Forget runs only when a new sender meets a full map; senders already in the map never trigger
  // it.
  if (it == senders_.end() && senders_.size() >= kMaxSenders) {
    Forget(now_ms);
    it = senders_.end();
  }
  if (it != senders_.end()) {
    entry = &it->second;
  } else if (senders_.size() < kMaxSenders) {
    entry = &senders_[sender.s_addr];
    // A new entry logs at once, even though its last_line_ms is 0.
    first = true;
  } else {
    entry = &others_;
    first = !others_used_;
    others_used_ = true;
  }
  // Example: a line at 0, then notes at 30000 and 45000 return "" and leave suppressed at 2; a
  // note at 60000 gives a line ending "(2 more came since the last line)".
  if (!first && now_ms - entry->last_line_ms < kIntervalMs) {
    ++entry->suppressed;
    return "";
  }
  std::string line = "datagram from " + net::AddressText(sender) + ":" + std::to_string(port);
  if (entry == &others_) line += " (one of too many senders to tell apart)";
  line += " is no SNMPv1 trap";
  if (entry->suppressed > 0) {
    line += " (" + std::to_string(entry->suppressed) + " more came since the last line)";
  }
  line += ": " + reason;
  entry->last_line_ms = now_ms;
  entry->suppressed = 0;
  return line;
}

}  // namespace trapsvc
