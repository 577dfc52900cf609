// Text-mode files as the original platform's C runtime keeps them, for the
// files this suite shares with that world (the node list, the target file of
// the configuration tool, the SMS site control and change files, the inventory
// MIF file, trapd.conf):
//
// - A line feed written goes to disk as CR LF; every other byte as it is.
// - CR LF read comes back as one line feed; a CR followed by anything else
//   (or by the end of the file) stays a CR.
// - A byte 0x1A read is the end of the text: reading stops before it, and
//   Tell() then points at it. A file of fixed-size binary records written in
//   text mode (the node list) opens with EndOfText::kFileEnd instead, so that
//   a record holding that byte does not end it: CR LF is still translated.
// - Positions (Seek, Tell) count the bytes on disk, not the characters
//   handed to the caller.
//
// Writes are buffered and reach the disk at Flush, Sync, Seek, Close, before
// a read, or when the buffer fills; a failing write may therefore show first
// at one of those. Errors are values: errno codes, 0 for success, and once
// an operation has failed error() keeps the code.
//
// One TextFile is used by one thread at a time. Every file-system call goes
// through the platform's table of system calls (platform/base/os.h), where
// tests inject failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace textfile {

enum class Mode {
  kWriteUpdate,  // "w+t": read and write, created or emptied
  kReadUpdate,   // "r+t": read and write, must exist
  kRead,         // "rt":  read only, must exist
};

// Where reading ends.
enum class EndOfText {
  kByte1A,   // at the first byte 0x1A, as the C runtime's text mode reads
  kFileEnd,  // at the file's real end; 0x1A is a byte like any other
};

class TextFile {
 public:
  TextFile() = default;
  // Closes the file, dropping a failure of the last flush: callers that care
  // call Close() themselves.
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens path in the given mode at position 0; a file already open is closed
  // first. A created file gets mode 0666 less the umask. Returns 0 or errno.
  int Open(const std::string& path, Mode mode, EndOfText end = EndOfText::kByte1A);

  // Reads up to size characters of text into buffer and returns how many.
  // Fewer than size only at the end of the text (eof() then true) or on a
  // read failure (error() then set).
  std::size_t Read(void* buffer, std::size_t size);

  // Reads one piece of a line, as fgets does: characters up to and including
  // the next line feed, but at most max_chars of them, so a longer line comes
  // back as several pieces. *piece gets the characters (the line feed kept).
  // Returns false, with *piece empty, at the end of the text, on a failure, or
  // when max_chars is 0.
  bool ReadLine(std::string* piece, std::size_t max_chars);

  // Writes size bytes, each line feed as CR LF. Returns size, or 0 when
  // writing failed (error() tells; part of the data may be on disk).
  std::size_t Write(const void* data, std::size_t size);
  std::size_t Write(const std::string& text) { return Write(text.data(), text.size()); }

  // Hands buffered writes to the system. Returns 0 or errno.
  int Flush();
  // Flush, then makes the file's data durable (fsync). Returns 0 or errno.
  int Sync();

  // Moves to offset bytes on disk from SEEK_SET, SEEK_CUR or SEEK_END,
  // writing out what is buffered first and clearing eof(). A resulting
  // position below 0 is EINVAL. Returns 0 or errno.
  int Seek(std::int64_t offset, int whence);
  // The position on disk of the next byte read or written; -1 when closed.
  std::int64_t Tell() const;

  // Writes out what is buffered and closes. Returns 0, or errno of the first
  // failure of the flush or the close (the file is closed either way), or
  // EBADF when nothing was open.
  int Close();

  bool is_open() const { return fd_ >= 0; }
  bool eof() const { return eof_; }
  int error() const { return error_; }

 private:
  enum class State { kIdle, kReading, kWriting };

  int PeekRaw();  // next byte on disk without taking it; -1 at the end or on failure
  int GetChar();  // next character of text; -1 at the end of the text or on failure
  bool StartReading();
  bool StartWriting();
  int FlushWrites();
  int Fail(int err);

  int fd_ = -1;
  bool can_read_ = false;
  bool can_write_ = false;
  bool stop_at_1a_ = true;
  bool eof_ = false;
  int error_ = 0;
  State state_ = State::kIdle;
  std::int64_t pos_ = 0;  // position on disk while idle
  // Reading: raw bytes from the disk starting at read_start_; read_next_ is
  // the index of the next one to take.
  std::vector<unsigned char> read_buffer_;
  std::size_t read_next_ = 0;
  std::int64_t read_start_ = 0;
  // Writing: translated bytes that go to disk at write_start_.
  std::vector<unsigned char> write_buffer_;
  std::int64_t write_start_ = 0;
};

}  // namespace textfile
