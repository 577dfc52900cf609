// Stands in for the help viewer in WinHelpA's tests: writes its process ID
// and arguments, each followed by a NUL, to the file VIEWER_RECORD_FILE
// names (written beside it, then renamed, so it appears whole), then stays
// until it is told to end, as a viewer's window does.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* path = std::getenv("VIEWER_RECORD_FILE");
  if (path == nullptr) return 2;
  std::string record = std::to_string(::getpid());
  record += '\0';
  for (int i = 0; i < argc; ++i) {
    record += argv[i];
    record += '\0';
  }
  const std::string temporary = std::string(path) + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) || ::close(fd) != 0) {
    return 4;
  }
  if (std::rename(temporary.c_str(), path) != 0) return 5;
  for (;;) ::pause();
}
