// A second process for the kernel-object tests: runs the commands of its
// argument list in order against objects named by the tests, and prints one
// line per command, so a test can drive and watch it.
//
//   create-event NAME auto|manual 0|1   "created" | "exists"
//   open-event NAME sync|modify|all     "opened"
//   set                                 "set"            (last event)
//   wait MS                             "signalled" | "timeout"  (last event)
//   wait-any MS                         "index N" | "timeout"    (all events)
//   create-map NAME SIZE                "created" | "exists"
//   open-map NAME read|write            "opened"
//   write OFFSET TEXT                   "written"  (whole view of last mapping)
//   read OFFSET LEN                     "data TEXT" (up to the first NUL)
//   ready                               "ready"
//   hold                                "released" once standard input ends
//
// A failing command prints "error CODE" (the last error) and ends the
// program with exit code 2; a bad argument list ends it with 3. Handles are
// closed before a normal exit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kobj/kobj.h"

namespace {

std::vector<HANDLE> events;
std::vector<HANDLE> mappings;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void Fail() {
  Say("error " + std::to_string(GetLastError()));
  std::exit(2);
}

[[noreturn]] void Usage(const char* what) {
  std::fprintf(stderr, "kobj_peer: bad arguments at %s\n", what);
  std::exit(3);
}

DWORD Number(const char* text) { return static_cast<DWORD>(std::strtoul(text, nullptr, 10)); }

void ReportWait(DWORD result, bool with_index) {
  if (result == WAIT_TIMEOUT) {
    Say("timeout");
  } else if (result == WAIT_FAILED) {
    Fail();
  } else if (with_index) {
    Say("index " + std::to_string(result - WAIT_OBJECT_0));
  } else {
    Say("signalled");
  }
}

char* WholeView(DWORD access) {
  if (mappings.empty()) Usage("no mapping");
  void* view = MapViewOfFile(mappings.back(), access, 0, 0, 0);
  if (view == nullptr) Fail();
  return static_cast<char*>(view);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string op = argv[i];
    auto arg = [&](int n) -> const char* {
      if (i + n >= argc) Usage(op.c_str());
      return argv[i + n];
    };
    if (op == "create-event") {
      HANDLE h = CreateEventA(nullptr, std::strcmp(arg(2), "manual") == 0, Number(arg(3)) != 0, arg(1));
      if (h == nullptr) Fail();
      Say(GetLastError() == ERROR_ALREADY_EXISTS ? "exists" : "created");
      events.push_back(h);
      i += 3;
    } else if (op == "open-event") {
      std::string how = arg(2);
      DWORD access = how == "sync" ? SYNCHRONIZE : how == "modify" ? EVENT_MODIFY_STATE : EVENT_ALL_ACCESS;
      HANDLE h = OpenEventA(access, FALSE, arg(1));
      if (h == nullptr) Fail();
      Say("opened");
      events.push_back(h);
      i += 2;
    } else if (op == "set") {
      if (events.empty()) Usage("set");
      if (!SetEvent(events.back())) Fail();
      Say("set");
    } else if (op == "wait") {
      if (events.empty()) Usage("wait");
      ReportWait(WaitForSingleObject(events.back(), Number(arg(1))), false);
      i += 1;
    } else if (op == "wait-any") {
      if (events.empty()) Usage("wait-any");
      ReportWait(WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, Number(arg(1))), true);
      i += 1;
    } else if (op == "create-map") {
      HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, Number(arg(2)), arg(1));
      if (h == nullptr) Fail();
      Say(GetLastError() == ERROR_ALREADY_EXISTS ? "exists" : "created");
      mappings.push_back(h);
      i += 2;
    } else if (op == "open-map") {
      DWORD access = std::strcmp(arg(2), "write") == 0 ? FILE_MAP_WRITE : FILE_MAP_READ;
      HANDLE h = OpenFileMappingA(access, FALSE, arg(1));
      if (h == nullptr) Fail();
      Say("opened");
      mappings.push_back(h);
      i += 2;
    } else if (op == "write") {
      char* view = WholeView(FILE_MAP_WRITE);
      std::string text = arg(2);
      std::memcpy(view + Number(arg(1)), text.c_str(), text.size() + 1);
      UnmapViewOfFile(view);
      Say("written");
      i += 2;
    } else if (op == "read") {
      char* view = WholeView(FILE_MAP_READ);
      std::string text(view + Number(arg(1)), Number(arg(2)));
      UnmapViewOfFile(view);
      Say("data " + text.substr(0, text.find('\0')));
      i += 2;
    } else if (op == "ready") {
      Say("ready");
    } else if (op == "hold") {
      char buffer[64];
      while (::read(0, buffer, sizeof buffer) > 0) {
      }
      Say("released");
    } else {
      Usage(op.c_str());
    }
  }
  for (HANDLE h : events) CloseHandle(h);
  for (HANDLE h : mappings) CloseHandle(h);
  return 0;
}
