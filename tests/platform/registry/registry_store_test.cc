// registry.reg on disk: malformed files, failing writes, the parse cache, and
// several writers at once.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "platform/base/os.h"
#include "tests/platform/registry/registry_fixture.h"

namespace {

using os::Call;
using sentravo::testing::ReadFile;
using sentravo::testing::RegistryTest;
using sentravo::testing::WriteFile;

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Eleven different calls are each made once against a damaged file, and every one must fail with
// ERROR_BADDB without the file being rewritten.
TEST_F(RegistryTest, AMalformedFileFailsEveryCallAndIsNeverReplaced) {
  const std::string bad =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\PulseWatch]\n"
      "\"Interval\"=dword:0000012c\n"
      "\"Retries\"=dword:4x\n";
  ASSERT_TRUE(WriteFile(File(), bad));
  const std::string where = File() + ":5: bad dword value";

  HKEY key = nullptr;
  DWORD size = 0;
  char name[16];
  DWORD cch = sizeof name;
  // The calls cover opening, creating, querying, setting, deleting and enumerating, so reading and
  // writing paths are both checked. The two enumerations share cch, but the first fails before it
  // could change it.
  const LONG results[] = {
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PulseWatch", 0, KEY_READ, &key),
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &key),
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      RegQueryValueExA(HKEY_LOCAL_MACHINE, "x", nullptr, nullptr, nullptr, &size),
      RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PulseWatch", "Interval", RRF_RT_ANY, nullptr, nullptr, &size),
      SetSz(HKEY_LOCAL_MACHINE, "x", "y"),
      RegDeleteValueA(HKEY_LOCAL_MACHINE, "x"),
      RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PulseWatch"),
      RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE"),
      RegEnumKeyExA(HKEY_LOCAL_MACHINE, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
      RegEnumValueA(HKEY_LOCAL_MACHINE, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
  };
  for (std::size_t i = 0; i < sizeof results / sizeof results[0]; ++i) {
    EXPECT_EQ(results[i], ERROR_BADDB) << "call " << i;
  }
  // Only the start of the error text is compared, so the message may carry more detail after "bad
  // dword value".
  EXPECT_EQ(RegLastErrorText().substr(0, where.size()), where) << RegLastErrorText();
  // The file must be unchanged byte for byte, and no temporary file may exist. None of the writing
  // calls above replaced the damaged file.
  EXPECT_EQ(ReadFile(File()), bad);
  EXPECT_FALSE(Exists(File() + ".new"));

  // Mended by hand, it works again.
  ASSERT_TRUE(WriteFile(File(), bad.substr(0, bad.rfind("4x")) + "00000004\n"));
  // Replacing "4x" with "00000004" makes the same open succeed. The earlier failure is not
  // remembered; each call judges the file as it now stands.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PulseWatch", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, TheErrorTextNamesTheFileAndLineOfEachKindOfDamage) {
  struct Case {
    std::string body;  // after the header line
    // The part of the error text expected right after the file path.
    std::string text;
  } cases[] = {
      {"\n\"v\"=\"x\"\n", ":3: value line without a key"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"never closed\n", ":3: unterminated string"},
      {"[HKEY_LOCAL_MASHEEN\\A]\n", ":2: unknown root key"},
      {"[HKEY_LOCAL_MACHINE\\A]\nhello\n", ":3: line is no key, no value and no comment"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFile(File(), "Windows Registry Editor Version 5.00\n" + c.body));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &key), ERROR_BADDB);
    std::string expected = File() + c.text;
    EXPECT_EQ(RegLastErrorText().substr(0, expected.size()), expected) << RegLastErrorText();
  }
}

// A failing file-system call at any step of a write leaves the old file whole
// and no temporary file behind; the next write works.
TEST_F(RegistryTest, AFailingWriteLeavesTheOldFileWhole) {
  // The key and value are written once, and this file content is the reference that every failed
  // write below must leave intact.
  HKEY key = Create("SOFTWARE\\PulseWatch");
  ASSERT_EQ(SetDword(key, "Interval", 300000), ERROR_SUCCESS);
  const std::string before = ReadFile(File());

  // The calls of one write, in order: open lock, flock, open registry.reg,
  // fstat, (read, close), open registry.reg.new, write, futimens, fstat,
  // fsync, close, rename, close lock.
  struct Case {
    // Which system call to fail.
    Call call;
    // Which occurrence of that call fails, counted from 1 within one write. For example, open #2
    // is registry.reg and open #3 is registry.reg.new.
    int nth;
    // The errno the failed call reports.
    int err;
    // The LONG the registry call must return for that errno.
    LONG expected;
  } cases[] = {
      {Call::open, 1, EACCES, ERROR_ACCESS_DENIED},        // the lock file
      {Call::flock, 1, ENOLCK, ERROR_NOT_SUPPORTED},       // the lock
      {Call::open, 2, EMFILE, ERROR_TOO_MANY_OPEN_FILES},  // registry.reg
      {Call::open, 3, EROFS, ERROR_ACCESS_DENIED},         // registry.reg.new
      {Call::write, 1, ENOSPC, ERROR_HANDLE_DISK_FULL},   {Call::write, 1, EDQUOT, ERROR_HANDLE_DISK_FULL},
      {Call::futimens, 1, EPERM, ERROR_ACCESS_DENIED},    {Call::fsync, 1, EIO, ERROR_WRITE_FAULT},
      {Call::close, 2, EIO, ERROR_WRITE_FAULT},  // registry.reg.new (the first close is registry.reg's)
      {Call::rename, 1, EACCES, ERROR_ACCESS_DENIED},
  };
  // Each case writes a different number (2, 3, …), yet the stored value must stay 300000, because
  // no failed write may reach the file or the cache.
  DWORD value = 1;
  for (const auto& c : cases) {
    os::FailNthCall(c.call, c.nth, c.err);
    EXPECT_EQ(SetDword(key, "Interval", ++value), c.expected) << "call " << static_cast<int>(c.call) << " #" << c.nth;
    // The armed failure is cleared before the checks, so the reads below run with working system
    // calls.
    os::ResetForTests();
    EXPECT_EQ(ReadFile(File()), before) << "call " << static_cast<int>(c.call) << " #" << c.nth;
    EXPECT_FALSE(Exists(File() + ".new"));
    EXPECT_FALSE(RegLastErrorText().empty());
    DWORD read = 0, size = sizeof read;
    ASSERT_EQ(RegQueryValueExA(key, "Interval", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(read, 300000u);
  }
  // A write cut short by the disk is never taken for a whole one.
  os::FailNthCall(Call::write, 1, ENOSPC, true);
  // Deleting the whole SOFTWARE tree would change the file, so its failure must leave the file as
  // it was. The error text must name the temporary file that took the cut-short write.
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_HANDLE_DISK_FULL);
  os::ResetForTests();
  EXPECT_EQ(ReadFile(File()), before);
  EXPECT_NE(RegLastErrorText().find("registry.reg.new"), std::string::npos) << RegLastErrorText();

  // Once the failures are cleared, an ordinary write succeeds and really changes the file.
  ASSERT_EQ(SetDword(key, "Interval", 600000), ERROR_SUCCESS);
  EXPECT_NE(ReadFile(File()), before);
  RegCloseKey(key);
}

TEST_F(RegistryTest, AReadFailureIsReportedNotTakenForAnEmptyRegistry) {
  RegCloseKey(Create("SOFTWARE\\X"));
  // Open #1 is the lock file and open #2 is registry.reg. A refused read must surface as
  // ERROR_ACCESS_DENIED, not be treated as a registry with no keys.
  os::FailNthCall(Call::open, 2, EACCES);  // lock file, then registry.reg
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
  EXPECT_NE(RegLastErrorText().find("registry.reg"), std::string::npos);
}

int reads = 0;
// Counts every read made through the backend, then does the real read.
ssize_t CountingRead(int fd, void* buffer, size_t size) {
  ++reads;
  return ::read(fd, buffer, size);
}

TEST_F(RegistryTest, RepeatedReadsDoNotParseAgain) {
  HKEY key = Create("SOFTWARE\\PulseWatch");
  ASSERT_EQ(SetDword(key, "Interval", 1), ERROR_SUCCESS);
  os::Backend().read = CountingRead;
  reads = 0;
  // Interval holds a DWORD while GetSz asks for REG_SZ, so each of the 20 reads fails with the
  // same code. What matters is that none of them reads the file again.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, "SOFTWARE\\PulseWatch", "Interval"), "<error 1630>");
  EXPECT_EQ(reads, 0) << "the file this process wrote was read again";

  // A change by another process is read once, then cached again.
  pid_t child = ::fork();
  // The child writes text through the inherited handle. _exit skips the test framework's exit
  // handlers in the child, and the exit code carries the result.
  if (child == 0) {
    ::_exit(SetSz(key, "Interval", "text now") == ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent sees the child's text, so a file changed by another process is detected and parsed
  // again, which takes at least one read.
  EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, "SOFTWARE\\PulseWatch", "Interval"), "text now");
  int after_change = reads;
  EXPECT_GT(after_change, 0);
  // Twenty more reads through the open handle must not add a single read to the count.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(GetSz(key, nullptr, "Interval"), "text now");
  EXPECT_EQ(reads, after_change);
  RegCloseKey(key);
}

// Starts `count` children at once; each runs body(i) and exits with its result.
template <typename Body>
void RunChildren(int count, Body body) {
  // Every child blocks reading the pipe until all write ends are closed. The read then returns end
  // of file, and all children proceed together.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  // Each child closes its own copy of the write end, or its read would never see end of file. The
  // loop only retries a read interrupted by a signal.
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(body(i) ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate for all
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
  }
}

TEST_F(RegistryTest, ProcessesWritingAtOnceLoseNoValue) {
  constexpr int kProcesses = 3;
  constexpr int kValues = 120;
  // Process p writes 120 values named after itself, whose text is their own name. The odd-numbered
  // ones go into Sub<p>, which is opened or created on each pass. For example, p=1 and i=3 puts
  // "p1_3" in SOFTWARE\Shared\Sub1.
  RunChildren(kProcesses, [](int p) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    for (int i = 0; i < kValues; ++i) {
      std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
      // Half the values in a key of their own, made on the way.
      HKEY target = key;
      if (i % 2 == 1 && RegCreateKeyExA(key, ("Sub" + std::to_string(p)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                        nullptr, &target, nullptr) != ERROR_SUCCESS) {
        return false;
      }
      if (SetSz(target, name.c_str(), name) != ERROR_SUCCESS) return false;
      // Each RegCreateKeyExA on Sub<p> returns a handle of its own, closed here. The shared key is
      // closed only after the loop.
      if (target != key) RegCloseKey(target);
    }
    RegCloseKey(key);
    return true;
  });
  // The parent checks that all 3 × 120 values survived, in the keys the children chose.
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kValues; ++i) {
      std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
      std::string subkey = i % 2 == 1 ? "SOFTWARE\\Shared\\Sub" + std::to_string(p) : "SOFTWARE\\Shared";
      EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, subkey.c_str(), name.c_str()), name);
    }
  }
  EXPECT_FALSE(Exists(File() + ".new"));
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNoValue) {
  constexpr int kThreads = 4;
  constexpr int kValues = 60;
  HKEY key = Create("SOFTWARE\\Threads");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, so each thread keeps its own index. The handle and the failure
    // counter are shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kValues; ++i) {
        if (SetDword(key, ("t" + std::to_string(t) + "_" + std::to_string(i)).c_str(), static_cast<DWORD>(i)) !=
            ERROR_SUCCESS) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  DWORD count = 0;
  char name[32];
  // Indexes are enumerated until a call fails, so count ends as the number of values. cch is reset
  // each time because the call overwrites it with the name length.
  for (;; ++count) {
    DWORD cch = sizeof name;
    if (RegEnumValueA(key, count, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
  }
  // 4 threads × 60 values = 240, so no concurrent write may have overwritten another's.
  EXPECT_EQ(count, static_cast<DWORD>(kThreads * kValues));
  RegCloseKey(key);
}

// While one process rewrites the file again and again, a reader never meets
// half a file or a missing value.
TEST_F(RegistryTest, ReadersNeverSeeHalfAWrite) {
  HKEY key = Create("SOFTWARE\\Busy");
  ASSERT_EQ(SetSz(key, "Stable", "always here"), ERROR_SUCCESS);
  // The key then holds Stable and 200 fillers, so every rewrite by the writer must carry all of
  // them.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(SetDword(key, ("filler" + std::to_string(i)).c_str(), i), ERROR_SUCCESS);
  pid_t writer = ::fork();
  if (writer == 0) {
    bool good = true;
    // The writer stores Counter 0 to 149 and stops at the first failure.
    for (DWORD i = 0; i < 150 && good; ++i) good = SetDword(key, "Counter", i) == ERROR_SUCCESS;
    ::_exit(good ? 0 : 1);
  }
  int status = 0;
  // The parent reads Stable on every pass until waitpid with WNOHANG reports the writer gone. One
  // missing or wrong read ends the test at once.
  do {
    ASSERT_EQ(GetSz(key, nullptr, "Stable"), "always here") << RegLastErrorText();
  } while (::waitpid(writer, &status, WNOHANG) == 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  DWORD counter = 0, size = sizeof counter;
  ASSERT_EQ(RegQueryValueExA(key, "Counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&counter), &size),
            ERROR_SUCCESS);
  // The last value the writer stored was 149.
  EXPECT_EQ(counter, 149u);
  RegCloseKey(key);
}

}  // namespace
