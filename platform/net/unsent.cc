/*
 * One atomic counter holds the process-wide total; relaxed order is enough because no other data
 * is ordered by it.
 */
#include "platform/net/unsent.h"

#include <atomic>

namespace net {
namespace {

std::atomic<std::uint64_t> g_unsent{0};

}  // namespace

void CountUnsentDatagram() { g_unsent.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t UnsentDatagrams() { return g_unsent.load(std::memory_order_relaxed); }

}  // namespace net
