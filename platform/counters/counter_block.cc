/*
 * Keeps a program's named counters in a Windows file mapping that other processes open by name.
 * Create checks the names, maps the block, clears the magic, rewrites every slot and then
 * publishes the magic, so a reader sees either no block or the names and count complete.
 * CounterBlock then changes values with relaxed atomic operations through atomic_ref.
 * ReadCounterBlock opens the mapping read-only, checks the magic with acquire ordering, copies
 * names and values, and closes it again.
 */
#include "platform/counters/counter_block.h"

#include <atomic>
#include <cstring>

#include "platform/kobj/kobj.h"

namespace counters {

namespace {

// The block's kernel-object name: apart from the suite's other objects.
std::string ObjectName(const std::string& name) { return "SentravoCounters-" + name; }

constexpr std::uint32_t kMagic = 0x31544E43;  // "CNT1"

// Accepts 1 to kMaxNameLength ASCII letters, digits and underscores; "rx_bytes" passes, while
// "rx-bytes" and an empty name do not.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

// The Windows error of a kernel-object call, as a status.
os::Status KobjFailure(const std::string& what) {
  // Read first, before any other call can replace the thread's last error; file-not-found becomes
  // ENOENT, access-denied EACCES, and anything else EIO, with the number in the message.
  const DWORD error = GetLastError();
  return os::Status(error == ERROR_FILE_NOT_FOUND  ? ENOENT
                    : error == ERROR_ACCESS_DENIED ? EACCES
                                                   : EIO,
                    what + " (error " + std::to_string(error) + ")");
}

}  // namespace

// The memory as every program sees it. The magic is written last by the
// creator (release) and read first by readers (acquire): a reader that sees
// it sees the names and the count.
struct BlockLayout {
  struct Slot {
    // kMaxNameLength bytes plus a NUL; the 56 name bytes and the 8 value bytes make the 64
    // asserted below.
    char name[kMaxNameLength + 1];
    std::uint64_t value;
  };
  std::uint32_t magic;
  std::uint32_t count;
  std::uint64_t reserved;
  Slot slots[kMaxCounters];
};
static_assert(sizeof(BlockLayout::Slot) == 64);
using Layout = BlockLayout;

std::unique_ptr<CounterBlock> CounterBlock::Create(const std::string& name,
                                                   const std::vector<std::string>& counter_names, os::Status* status) {
  *status = os::Status();
  if (!ValidName(name) || counter_names.size() > kMaxCounters) {
    *status = os::Status(EINVAL, "counter block " + name);
    return nullptr;
  }
  for (const std::string& counter : counter_names) {
    if (!ValidName(counter)) {
      *status = os::Status(EINVAL, "counter " + counter + " of block " + name);
      return nullptr;
    }
  }
  const std::string object = ObjectName(name);
  // Backed by the paging file and always sized to the full layout (16 header bytes plus 64 slots
  // of 64 bytes), whatever the number of counters; an existing mapping of the same name is opened
  // instead.
  HANDLE handle = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Layout), object.c_str());
  if (handle == nullptr) {
    *status = KobjFailure("create counter block " + name);
    return nullptr;
  }
  auto* layout = static_cast<Layout*>(MapViewOfFile(handle, FILE_MAP_WRITE, 0, 0, sizeof(Layout)));
  if (layout == nullptr) {
    *status = KobjFailure("map counter block " + name);
    CloseHandle(handle);
    return nullptr;
  }
  // A block taken over from an earlier run is made again from nothing;
  // its readers see no block meanwhile.
  std::atomic_ref<std::uint32_t>(layout->magic).store(0, std::memory_order_release);
  // Written between the two magic stores, so the release store below publishes it together with
  // the names.
  layout->count = static_cast<std::uint32_t>(counter_names.size());
  // Every slot is cleared, not only the used ones, so names and values from an earlier run do not
  // remain past count; the zeroed name supplies the NUL after at most 55 copied bytes.
  for (std::size_t i = 0; i < kMaxCounters; ++i) {
    Layout::Slot& slot = layout->slots[i];
    std::memset(slot.name, 0, sizeof slot.name);
    if (i < counter_names.size()) std::memcpy(slot.name, counter_names[i].data(), counter_names[i].size());
    std::atomic_ref<std::uint64_t>(slot.value).store(0, std::memory_order_relaxed);
  }
  std::atomic_ref<std::uint32_t>(layout->magic).store(kMagic, std::memory_order_release);
  return std::unique_ptr<CounterBlock>(new CounterBlock(handle, layout, counter_names.size()));
}

CounterBlock::~CounterBlock() {
  UnmapViewOfFile(layout_);
  CloseHandle(handle_);
}

void CounterBlock::Add(std::size_t index, std::uint64_t amount) {
  // count_ is fixed at creation; an index past it is ignored here and reads as 0 in Get.
  if (index >= count_) return;
  std::atomic_ref<std::uint64_t>(layout_->slots[index].value).fetch_add(amount, std::memory_order_relaxed);
}

void CounterBlock::Set(std::size_t index, std::uint64_t value) {
  if (index >= count_) return;
  std::atomic_ref<std::uint64_t>(layout_->slots[index].value).store(value, std::memory_order_relaxed);
}

std::uint64_t CounterBlock::Get(std::size_t index) const {
  if (index >= count_) return 0;
  return std::atomic_ref<std::uint64_t>(layout_->slots[index].value).load(std::memory_order_relaxed);
}

os::Status ReadCounterBlock(const std::string& name, std::vector<CounterValue>* values, bool* present) {
  values->clear();
  *present = false;
  if (!ValidName(name)) return os::Status(EINVAL, "counter block " + name);
  HANDLE handle = OpenFileMappingA(FILE_MAP_READ, FALSE, ObjectName(name).c_str());
  if (handle == nullptr) {
    // No mapping of that name means no program holds the block: the result is success with
    // *present false.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return os::Status();
    return KobjFailure("open counter block " + name);
  }
  const auto* layout = static_cast<const Layout*>(MapViewOfFile(handle, FILE_MAP_READ, 0, 0, sizeof(Layout)));
  if (layout == nullptr) {
    os::Status failure = KobjFailure("map counter block " + name);
    CloseHandle(handle);
    return failure;
  }
  os::Status result;
  // Read through atomic views of a read-only mapping: loads only.
  auto* writable = const_cast<Layout*>(layout);
  if (std::atomic_ref<std::uint32_t>(writable->magic).load(std::memory_order_acquire) == kMagic) {
    const std::uint32_t count = layout->count;
    // A count above kMaxCounters would run past the slots, so it is reported as EBADMSG and not
    // read.
    if (count > kMaxCounters) {
      result = os::Status(EBADMSG, "counter block " + name + " says it holds " + std::to_string(count) + " counters");
    } else {
      *present = true;
      for (std::uint32_t i = 0; i < count; ++i) {
        const Layout::Slot& slot = layout->slots[i];
        // strnlen bounds the name by its 56 bytes even when no NUL is present.
        values->push_back({std::string(slot.name, strnlen(slot.name, sizeof slot.name)),
                           std::atomic_ref<std::uint64_t>(writable->slots[i].value).load(std::memory_order_relaxed)});
      }
    }
  }
  UnmapViewOfFile(layout);
  CloseHandle(handle);
  return result;
}

}  // namespace counters
