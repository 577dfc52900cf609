// Reading a file whole and listing a folder, the two things many layers do
// with the file system, done once here through the table of system calls.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace os {

// Reads fd from where it stands to its end and appends what it reads to
// *text. Fails with the read's errno, or with EFBIG as soon as *text would
// grow past max_bytes (a file that is plainly not the one expected is not
// read into memory whole). *text then holds what was read so far.
Status ReadToEnd(int fd, std::string* text, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// The names in a folder, "." and ".." left out, in byte order; none when it
// cannot be opened or read.
std::vector<std::string> ListDirectory(const std::string& dir);

}  // namespace os
