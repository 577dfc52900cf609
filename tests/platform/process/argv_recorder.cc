// Writes how it was started to the file ARGV_RECORD_FILE names: its process
// id, SENTRAVO_ROOT, its current directory and its arguments, each followed
// by a NUL. The file appears whole (written beside it, then renamed).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* path = std::getenv("ARGV_RECORD_FILE");
  if (path == nullptr) return 2;
  std::string record = std::to_string(::getpid());
  record += '\0';
  const char* root = std::getenv("SENTRAVO_ROOT");
  record += root ? root : "";
  record += '\0';
  char cwd[4096] = {};
  if (::getcwd(cwd, sizeof cwd) == nullptr) return 3;
  record += cwd;
  record += '\0';
  for (int i = 0; i < argc; ++i) {
    record += argv[i];
    record += '\0';
  }
  std::string temporary = std::string(path) + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) || ::close(fd) != 0) {
    return 4;
  }
  return std::rename(temporary.c_str(), path) == 0 ? 0 : 5;
}
