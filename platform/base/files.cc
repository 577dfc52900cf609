/*
 * Reads a descriptor to its end under a size cap, and lists a folder's names in sorted order. Both
 * make their calls through the fault-checked table from Sys() and retry them on EINTR, so a test
 * that arms an open, read or getdents64 failure reaches them.
 */
#include "platform/base/files.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>

#include "platform/base/os.h"

namespace os {

Status ReadToEnd(int fd, std::string* text, std::size_t max_bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return Sys().read(fd, buffer, sizeof buffer); });
    if (n < 0) return Status::FromErrno("read");
    if (n == 0) return {};
    // The room left is max_bytes minus what *text already holds, floored at 0. With max_bytes 100
    // and 90 bytes held, a 20-byte read fails here before anything is appended.
    if (static_cast<std::size_t>(n) > max_bytes - std::min(max_bytes, text->size())) {
      return Status(EFBIG, "read");
    }
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  UniqueFd fd(RetryOnEintr([&] { return Sys().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); }));
  if (!fd) return names;
  alignas(dirent64) char buffer[8192];
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return Sys().getdents64(fd.get(), buffer, sizeof buffer); });
    // A count of 0 means the folder has no more entries; a negative one ends the listing with the
    // names gathered so far.
    if (n <= 0) break;
    for (ssize_t offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
      // Records vary in length, so the next one starts d_reclen bytes on, not sizeof(dirent64).
      offset += entry->d_reclen;
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace os
