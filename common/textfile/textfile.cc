/*
 * Keeps the text-mode file's position itself and reads and writes with pread and pwrite at
 * explicit offsets, so the descriptor's own offset is never moved. A small state machine switches
 * between idle, reading and writing. Reading fills read_buffer_ with raw bytes from read_start_,
 * and GetChar translates CR LF and the 0x1A end as it goes. Writing collects translated bytes in
 * write_buffer_ for write_start_. Tell derives the disk position from whichever buffer is active,
 * and Fail latches the first error.
 */
#include "common/textfile/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/base/os.h"

namespace textfile {
namespace {

constexpr std::size_t kBufferSize = 4096;
constexpr unsigned char kEndOfText = 0x1A;

}  // namespace

TextFile::~TextFile() {
  if (is_open()) Close();
}

int TextFile::Open(const std::string& path, Mode mode, EndOfText end) {
  if (is_open()) Close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::kWriteUpdate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case Mode::kReadUpdate:
      flags |= O_RDWR;
      break;
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
  }
  // The mode 0666 only matters with O_CREAT, that is in kWriteUpdate.
  int fd = os::RetryOnEintr([&] { return os::Sys().open(path.c_str(), flags, 0666); });
  if (fd < 0) return errno;
  fd_ = fd;
  // Every mode can read; only kRead forbids writing.
  can_read_ = true;
  can_write_ = mode != Mode::kRead;
  stop_at_1a_ = end == EndOfText::kByte1A;
  eof_ = false;
  error_ = 0;
  state_ = State::kIdle;
  pos_ = 0;
  read_buffer_.clear();
  read_next_ = 0;
  write_buffer_.clear();
  return 0;
}

// Only the first error is kept; a later failure returns its own code without replacing error_.
int TextFile::Fail(int err) {
  if (error_ == 0) error_ = err;
  return err;
}

bool TextFile::StartReading() {
  if (!is_open() || !can_read_) {
    Fail(EBADF);
    return false;
  }
  if (state_ == State::kReading) return true;
  // Buffered writes go out first, so that the read sees them on disk.
  if (state_ == State::kWriting && FlushWrites() != 0) return false;
  read_buffer_.clear();
  read_next_ = 0;
  read_start_ = pos_;
  state_ = State::kReading;
  return true;
}

bool TextFile::StartWriting() {
  if (!is_open() || !can_write_) {
    Fail(EBADF);
    return false;
  }
  if (state_ == State::kWriting) return true;
  // A read in progress gives the position of the next byte not yet taken, not the end of the
  // read-ahead: with 4096 bytes buffered from 0 and 10 taken, writing starts at 10.
  if (state_ == State::kReading) pos_ = Tell();
  read_buffer_.clear();
  read_next_ = 0;
  write_buffer_.clear();
  write_start_ = pos_;
  state_ = State::kWriting;
  return true;
}

int TextFile::PeekRaw() {
  if (read_next_ < read_buffer_.size()) return read_buffer_[read_next_];
  // The buffer's start moves past the bytes it held: it stays put after an empty buffer and
  // advances by 4096 after a full one.
  read_start_ += static_cast<std::int64_t>(read_buffer_.size());
  read_buffer_.resize(kBufferSize);
  read_next_ = 0;
  ssize_t n = os::RetryOnEintr(
      [&] { return os::Sys().pread(fd_, read_buffer_.data(), read_buffer_.size(), static_cast<off_t>(read_start_)); });
  if (n < 0) {
    Fail(errno);
    read_buffer_.clear();
    return -1;
  }
  read_buffer_.resize(static_cast<std::size_t>(n));
  // A zero-byte pread is the file's end; bytes come back unsigned, so 0xFF is never taken for -1.
  return n == 0 ? -1 : read_buffer_[0];
}

int TextFile::GetChar() {
  if (eof_ || error_ != 0) return -1;
  int c = PeekRaw();
  // -1 means end or failure, and only the end sets eof_, so callers tell the two apart by error().
  if (c < 0 || (c == kEndOfText && stop_at_1a_)) {
    // The end byte is left in place, so that Tell() points at it.
    if (error_ == 0) eof_ = true;
    return -1;
  }
  ++read_next_;
  // A CR that is the buffer's last byte makes this peek refill it, so a CR LF split across two
  // reads is still joined; a CR at the file's end stays a CR.
  if (c == '\r' && PeekRaw() == '\n') {
    ++read_next_;
    return '\n';
  }
  return c;
}

std::size_t TextFile::Read(void* buffer, std::size_t size) {
  if (size == 0 || !StartReading()) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t count = 0;
  while (count < size) {
    int c = GetChar();
    if (c < 0) break;
    out[count++] = static_cast<unsigned char>(c);
  }
  return count;
}

bool TextFile::ReadLine(std::string* piece, std::size_t max_chars) {
  piece->clear();
  if (max_chars == 0 || !StartReading()) return false;
  while (piece->size() < max_chars) {
    int c = GetChar();
    if (c < 0) break;
    piece->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  // On a failure the partial piece is dropped, so true means a whole piece; a last line without a
  // line feed still comes back.
  if (error_ != 0) piece->clear();
  return !piece->empty();
}

std::size_t TextFile::Write(const void* data, std::size_t size) {
  if (!StartWriting() || error_ != 0) return 0;
  const auto* in = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    // "ab\n" puts 4 bytes on disk (a, b, CR, LF), so Tell advances by one more than the characters
    // given.
    if (in[i] == '\n') write_buffer_.push_back('\r');
    write_buffer_.push_back(in[i]);
    // The size is checked after each input byte, so a CR LF pair may be split between two flushes;
    // both halves go to consecutive offsets.
    if (write_buffer_.size() >= kBufferSize && FlushWrites() != 0) return 0;
  }
  return size;
}

int TextFile::FlushWrites() {
  std::size_t done = 0;
  int err = 0;
  while (done < write_buffer_.size()) {
    ssize_t n = os::RetryOnEintr([&] {
      return os::Sys().pwrite(fd_, write_buffer_.data() + done, write_buffer_.size() - done,
                              static_cast<off_t>(write_start_ + static_cast<std::int64_t>(done)));
    });
    // RetryOnEintr has already retried EINTR; any other failure stops the loop, and done counts
    // what did get written.
    if (n < 0) {
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // What could not be written is dropped, as the C runtime drops it; the
  // error stays for the caller to see.
  write_start_ += static_cast<std::int64_t>(done);
  write_buffer_.clear();
  return err == 0 ? 0 : Fail(err);
}

int TextFile::Flush() {
  if (!is_open()) return EBADF;
  if (state_ == State::kWriting) {
    int err = FlushWrites();
    if (err != 0) return err;
  }
  return error_;
}

int TextFile::Sync() {
  int err = Flush();
  if (err != 0) return err;
  int rc = os::RetryOnEintr([&] { return os::Sys().fsync(fd_); });
  return rc < 0 ? Fail(errno) : 0;
}

int TextFile::Seek(std::int64_t offset, int whence) {
  if (!is_open()) return EBADF;
  std::int64_t here = Tell();
  // here is taken before the flush; a complete flush advances write_start_ by exactly the buffered
  // size, so the position is the same.
  if (state_ == State::kWriting && FlushWrites() != 0) return error_;
  std::int64_t base;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = here;
      break;
    case SEEK_END: {
      struct stat st;
      // The size comes from the disk, which includes what was just flushed.
      if (os::Sys().fstat(fd_, &st) < 0) return Fail(errno);
      base = st.st_size;
      break;
    }
    default:
      return EINVAL;
  }
  // Rejects a target below 0: base 100 with offset -101 gives EINVAL.
  if (offset < -base) return EINVAL;
  pos_ = base + offset;
  // Going idle with empty buffers makes the next read or write start from pos_.
  state_ = State::kIdle;
  read_buffer_.clear();
  read_next_ = 0;
  eof_ = false;
  return 0;
}

std::int64_t TextFile::Tell() const {
  if (!is_open()) return -1;
  switch (state_) {
    case State::kReading:
      return read_start_ + static_cast<std::int64_t>(read_next_);
    case State::kWriting:
      return write_start_ + static_cast<std::int64_t>(write_buffer_.size());
    case State::kIdle:
      break;
  }
  return pos_;
}

int TextFile::Close() {
  if (!is_open()) return EBADF;
  int err = state_ == State::kWriting ? FlushWrites() : 0;
  // Linux frees the descriptor even when close reports a failure, so it is
  // never retried.
  if (os::Sys().close(fd_) < 0 && err == 0) err = errno;
  // The descriptor is forgotten even when close failed, so is_open() turns false and a second
  // Close gives EBADF.
  fd_ = -1;
  state_ = State::kIdle;
  read_buffer_.clear();
  write_buffer_.clear();
  return err;
}

}  // namespace textfile
