// Named counter blocks: a program's counters in named shared memory, which
// other programs of the station read by name at any moment, without asking
// the program and without reading its log.
//
// The block exists while its program holds it (kernel objects, kobj.h): a
// block that cannot be opened belongs to a program that is not running. A
// reader opens, copies and closes, so it never keeps a block of a program
// that has ended.
//
// The program names its counters when it creates the block and then writes
// each with relaxed atomic adds or stores: a reader sees every value whole
// and each counter never going back while the program runs, but counters
// are not taken at one instant together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace counters {

// A block holds at most this many counters, each named by at most
// kMaxNameLength bytes (letters, digits and '_').
inline constexpr std::size_t kMaxCounters = 64;
inline constexpr std::size_t kMaxNameLength = 55;

// The memory of a block as every program sees it (counter_block.cc).
struct BlockLayout;

class CounterBlock {
 public:
  // Creates the block `name` with the counters named, in that order, all 0.
  // A block of that name that some reader still holds from an earlier run
  // is taken over: its counters start from 0 again. nullptr with *status
  // set when the names are refused (EINVAL) or the memory cannot be had.
  static std::unique_ptr<CounterBlock> Create(const std::string& name, const std::vector<std::string>& counter_names,
                                              os::Status* status);
  // Lets go of the block: it is gone once no reader holds it.
  ~CounterBlock();
  CounterBlock(const CounterBlock&) = delete;
  CounterBlock& operator=(const CounterBlock&) = delete;

  // The counter at index (the order of the names); an index past the last
  // counter changes nothing. Safe from any thread.
  void Add(std::size_t index, std::uint64_t amount = 1);
  void Set(std::size_t index, std::uint64_t value);
  std::uint64_t Get(std::size_t index) const;

  std::size_t size() const { return count_; }

 private:
  CounterBlock(void* handle, BlockLayout* layout, std::size_t count)
      : handle_(handle), layout_(layout), count_(count) {}

  void* const handle_;  // the shared memory's handle
  BlockLayout* const layout_;
  const std::size_t count_;
};

struct CounterValue {
  std::string name;
  std::uint64_t value = 0;
  bool operator==(const CounterValue&) const = default;
};

// Copies the counters of the block `name`. *present is false (and *values
// empty) when no program holds such a block, or its program is still making
// it. A failure to read a block that is there comes back as the status.
os::Status ReadCounterBlock(const std::string& name, std::vector<CounterValue>* values, bool* present);

}  // namespace counters
