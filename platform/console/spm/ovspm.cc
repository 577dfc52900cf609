#include "platform/console/spm/ovspm.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/os.h"
#include "platform/base/thread_annotations.h"
#include "platform/console/spm/link.h"

namespace {

// The process's one link, taken from the environment by the first OVsInit.
struct LinkState {
  sentravo::Mutex mutex;
  bool initialized GUARDED_BY(mutex) = false;
  int fd GUARDED_BY(mutex) = -1;  // -1: started by hand
};

LinkState& State() {
  static LinkState* state = new LinkState;  // never destroyed: calls may come from threads at exit
  return *state;
}

// The descriptor number the environment names, or -2 when its text is not
// a descriptor number.
int LinkFromEnvironment(const char* text) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 1 << 20) return -2;
  return static_cast<int>(value);
}

bool IsLinkSocket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  if (os::Sys().getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return false;
  return type == SOCK_SEQPACKET;
}

// Sends a reply on the link; 0, or -1 when the manager did not take it.
int Send(int fd, const spm::LinkMessage& message) {
  std::vector<std::uint8_t> packet = spm::EncodeLinkMessage(message);
  ssize_t sent = os::RetryOnEintr([&] { return os::Sys().send(fd, packet.data(), packet.size(), MSG_NOSIGNAL); });
  return sent == static_cast<ssize_t>(packet.size()) ? 0 : -1;
}

// The link of an initialized process: -1 when it has none; false when
// OVsInit has not succeeded yet.
bool CurrentLink(int* fd) {
  LinkState& state = State();
  sentravo::MutexLock lock(state.mutex);
  if (!state.initialized) return false;
  *fd = state.fd;
  return true;
}

}  // namespace

int OVsInit(int* fd) {
  if (fd == nullptr) return -1;
  LinkState& state = State();
  sentravo::MutexLock lock(state.mutex);
  if (!state.initialized) {
    const char* text = std::getenv(spm::kLinkEnv);
    int link = -1;
    if (text != nullptr) {
      link = LinkFromEnvironment(text);
      if (link < 0 || !IsLinkSocket(link)) return -1;
      // The link is this process's alone: nothing it starts inherits it.
      if (os::Sys().fcntl(link, F_SETFD, FD_CLOEXEC) != 0) return -1;
      ::unsetenv(spm::kLinkEnv);
      ::unsetenv(spm::kNameEnv);
    }
    state.fd = link;
    state.initialized = true;
  }
  *fd = state.fd;
  return 0;
}

int OVsInitComplete(int code, const char* text) {
  if (code != kOVsInitReady && code != kOVsInitFailed) return -1;
  int fd = -1;
  if (!CurrentLink(&fd)) return -1;
  if (fd < 0) return 0;
  return Send(fd, {spm::LinkKind::kInitComplete, code, text != nullptr ? text : ""});
}

int OVsReceive(int* command) {
  int fd = -1;
  if (command == nullptr || !CurrentLink(&fd) || fd < 0) return -1;
  std::uint8_t packet[spm::kMaxLinkMessage + 1];
  ssize_t got = os::RetryOnEintr([&] { return os::Sys().recv(fd, packet, sizeof packet, 0); });
  if (got <= 0) return -1;  // 0: the manager closed the link
  spm::LinkMessage message;
  if (!spm::DecodeLinkMessage({packet, static_cast<std::size_t>(got)}, &message) ||
      message.kind != spm::LinkKind::kCommand) {
    return -1;
  }
  *command = message.code;
  return 0;
}

int OVsDone(const char* text) {
  int fd = -1;
  if (!CurrentLink(&fd)) return -1;
  if (fd < 0) return 0;
  return Send(fd, {spm::LinkKind::kDone, 0, text != nullptr ? text : ""});
}
