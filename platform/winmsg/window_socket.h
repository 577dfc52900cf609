// Where windows live on the station and what travels to them.
//
// Layout: <root>/run/windows/<class>/<pid>.<serial>, one listening
// SOCK_SEQPACKET socket per top-level window. <class> is the class name,
// ASCII letters folded to lower case, written as hexadecimal, so that no
// class name can step out of its directory or name another. The file name
// is the window's handle: the creating process and its serial number.
//
// A connection carries one request and, for a sent message or a question,
// one answer. Packets keep their boundaries, so each is read whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winmsg/winuser.h"

namespace winmsg::internal {

constexpr std::uint32_t kMagic = 0x57'4D'53'47;  // "WMSG"

enum class Kind : std::uint32_t {
  kSend = 1,   // run the procedure, answer its result
  kPost = 2,   // queue the message, no answer
  kQuery = 3,  // answer the window's title
};

struct Request {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint32_t message;
  std::uint32_t reserved;
  std::uint64_t wparam;
  std::int64_t lparam;
};

enum class Outcome : std::uint32_t {
  kHandled = 0,
  kNoWindow = 1,  // the window went away before the message was handled
};

// Followed by the title's bytes for a question.
struct Reply {
  std::uint32_t magic;
  std::uint32_t outcome;
  std::int64_t result;
};

constexpr std::size_t kMaxTitle = 4096;

// <run>/windows/ (created when missing); empty with the last error set when
// the station's run directory cannot be had.
std::string WindowsDir();

// "4d6170..." for a class name.
std::string ClassDirName(std::string_view class_name);

// The window's handle from its process and serial number, and back.
HWND MakeHwnd(std::uint32_t pid, std::uint32_t serial);
std::string WindowFileName(HWND hwnd);
// True when name is a window's file ("<pid>.<serial>"), with its handle.
bool ParseWindowFileName(const std::string& name, HWND* hwnd);

// Makes the listening socket dir/name: bound under a temporary name and
// renamed into place once it listens, so that a window's file never names a
// socket nobody answers yet. Non-blocking, close-on-exec. -1 with errno.
int ListenAt(const std::string& dir, const std::string& name);

// Connects to dir/name. With wait_ms 0 the attempt does not wait (EAGAIN:
// the window's queue of connections is full, which still means its process
// holds it); otherwise it waits at most wait_ms for room. -1 with errno
// (ECONNREFUSED: nobody holds the socket any more; ENOENT: no such file).
int ConnectTo(const std::string& dir, const std::string& name, int wait_ms);

}  // namespace winmsg::internal
