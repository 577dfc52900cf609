// The platform's one way to the system: the fault plan, the clock, the owned
// descriptor and the Windows codes errno values become.
#include "platform/base/os.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/base/message.h"
#include "platform/base/status.h"
#include "platform/base/windef.h"

namespace {

class OsTest : public ::testing::Test {
 protected:
  // Resets after every test so that a fault or backend fake a test arms does not outlive it.
  void TearDown() override { os::ResetForTests(); }
};

// Opens through os::Sys(), where the fault plan applies, so a fault armed for Call::open reaches
// this call.
int OpenNull() { return os::Sys().open("/dev/null", O_RDONLY | O_CLOEXEC, 0); }

// Whether fd is an open descriptor of this process.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST_F(OsTest, TheNthCallFailsOnceOrFromThenOn) {
  struct Case {
    const char* what;
    long nth;
    bool persistent;
    bool fails[4];  // the next four opens
  } cases[] = {
      {"the next one, once", 1, false, {true, false, false, false}},
      {"the third one, once", 3, false, {false, false, true, false}},
      {"the second one and after", 2, true, {false, true, true, true}},
  };
  for (const Case& c : cases) {
    // nth counts opens from the moment the fault is armed. With nth 3 once, opens 1 and 2 pass, 3
    // fails and 4 passes. With nth 2 persistent, every open from the second on fails.
    os::FailNthCall(os::Call::open, c.nth, EMFILE, c.persistent);
    for (int i = 0; i < 4; ++i) {
      // errno is cleared first, so the EMFILE checked below must come from the failed open itself.
      errno = 0;
      int fd = OpenNull();
      EXPECT_EQ(fd < 0, c.fails[i]) << c.what << ", open " << i + 1;
      if (fd < 0) {
        EXPECT_EQ(errno, EMFILE) << c.what;
      } else {
        os::Sys().close(fd);
      }
    }
    // The count includes every open since arming, failed or not, and re-arming for each case
    // starts it again at zero.
    EXPECT_EQ(os::CallsSinceArmed(os::Call::open), 4) << c.what;
  }
  // Cleared: every call reaches the system again; other entries were never
  // touched.
  os::ClearFaults();
  int fd = OpenNull();
  EXPECT_GE(fd, 0);
  os::Sys().close(fd);
}

TEST_F(OsTest, FailedCallsGiveTheirEntrysFailureValue) {
  // Each entry fails with its own call's failure value: MAP_FAILED for mmap, nullptr for realpath
  // and -1 for read, with errno set to the armed code.
  os::FailNthCall(os::Call::mmap, 1, ENOMEM);
  EXPECT_EQ(os::Sys().mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), MAP_FAILED);
  EXPECT_EQ(errno, ENOMEM);
  os::FailNthCall(os::Call::realpath, 1, EACCES);
  char resolved[PATH_MAX];
  EXPECT_EQ(os::Sys().realpath("/", resolved), nullptr);
  EXPECT_EQ(errno, EACCES);
  os::FailNthCall(os::Call::read, 1, EIO);
  char byte;
  EXPECT_EQ(os::Sys().read(0, &byte, 1), -1);
  EXPECT_EQ(errno, EIO);
}

// A failed close still lets go of the descriptor, as Linux does on EIO, so
// a fault never leaks one.
TEST_F(OsTest, AFailedCloseStillCloses) {
  int fd = OpenNull();
  ASSERT_GE(fd, 0);
  os::FailNthCall(os::Call::close, 1, EIO);
  EXPECT_EQ(os::Sys().close(fd), -1);
  EXPECT_EQ(errno, EIO);
  // IsOpen calls ::fcntl directly, so it sees the descriptor's real state and not the plan's.
  EXPECT_FALSE(IsOpen(fd));
}

TEST_F(OsTest, AFailureForThisThreadPassesOtherThreadsBy) {
  // kThisThread limits the fault to the thread that armed it. The other thread's open both
  // succeeds and goes uncounted, so CallsSinceArmed stays at 0 until this thread opens.
  os::FailNthCall(os::Call::open, 1, EACCES, /*persistent=*/true, os::Scope::kThisThread);
  int other = -2;
  std::thread([&] { other = OpenNull(); }).join();
  EXPECT_GE(other, 0) << "another thread met this thread's failure";
  os::Sys().close(other);
  EXPECT_EQ(os::CallsSinceArmed(os::Call::open), 0);
  EXPECT_EQ(OpenNull(), -1);
  EXPECT_EQ(errno, EACCES);

  // By default every thread meets it.
  os::FailNthCall(os::Call::open, 1, EACCES, /*persistent=*/true);
  std::thread([&] { other = OpenNull(); }).join();
  EXPECT_EQ(other, -1);
}

TEST_F(OsTest, ABackendFakeStillMeetsThePlan) {
  // A static local, so the lambda can count its calls without capturing anything.
  static int fake_calls = 0;
  fake_calls = 0;
  os::Backend().getpid = [] {
    ++fake_calls;
    return pid_t{42};
  };
  EXPECT_EQ(os::Sys().getpid(), 42);
  os::FailNthCall(os::Call::getpid, 1, EPERM);
  EXPECT_EQ(os::Sys().getpid(), -1);
  EXPECT_EQ(fake_calls, 1);  // the failing call never reached the fake
  // After the reset the fake is gone, and getpid reaches the real system again.
  os::ResetForTests();
  EXPECT_EQ(os::Sys().getpid(), ::getpid());
}

TEST_F(OsTest, TheFakeClockStandsStillUntilMoved) {
  {
    // The monotonic clock is set in milliseconds and the wall clock in seconds, and both stand
    // still until the test moves them.
    os::FakeClock clock(5000, 1700000000);
    EXPECT_EQ(os::MonotonicMs(), 5000u);
    EXPECT_EQ(os::WallSeconds(), 1700000000);
    // Advance(1500) moves both clocks: 5000 ms becomes 6500 ms, and the wall time becomes
    // 1700000001 s plus 500000000 ns.
    clock.Advance(1500);
    EXPECT_EQ(os::MonotonicMs(), 6500u);
    EXPECT_EQ(os::WallTime().tv_sec, 1700000001);
    EXPECT_EQ(os::WallTime().tv_nsec, 500000000);
    clock.SetWallSeconds(-300);  // before 1970, as a wrapped 32-bit time reads
    EXPECT_EQ(os::WallSeconds(), -300);
  }
  // Gone: the system's clocks again.
  timespec real{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  // A one-second margin is allowed because the two readings can fall on either side of a second
  // boundary.
  EXPECT_LE(real.tv_sec - os::WallSeconds(), 1);
  std::uint64_t before = os::MonotonicMs();
  EXPECT_GT(before, 0u);
  EXPECT_GE(os::MonotonicMs(), before);
}

// Each thread's own fake: another thread reads the process's clock, and the
// thread's fake goes before a process-wide one.
TEST_F(OsTest, AFakeClockOfOneThreadIsThatThreadsAlone) {
  // This fake has the default scope and stands at 100 ms. The other thread reads it before it
  // makes its own fake.
  os::FakeClock process(100);
  std::uint64_t other_before = 0, other_after = 0;
  {
    // This fake starts at 5 ms, and Advance(10) brings it to 15.
    os::FakeClock mine(5, 0, os::Scope::kThisThread);
    mine.Advance(10);
    EXPECT_EQ(os::MonotonicMs(), 15u);
    std::thread([&] {
      other_before = os::MonotonicMs();
      os::FakeClock theirs(7, 0, os::Scope::kThisThread);
      other_after = os::MonotonicMs();
    }).join();
    EXPECT_EQ(os::MonotonicMs(), 15u);  // untouched by the other thread's fake
  }
  EXPECT_EQ(other_before, 100u);
  EXPECT_EQ(other_after, 7u);
  // With the thread's own fake gone, this thread falls back to the process-wide fake.
  EXPECT_EQ(os::MonotonicMs(), 100u);
}

TEST_F(OsTest, AnUnreadableClockReadsZero) {
  // A failing clock_gettime makes MonotonicMs report 0 instead of an error.
  os::FailNthCall(os::Call::clock_gettime, 1, EINVAL);
  EXPECT_EQ(os::MonotonicMs(), 0u);
}

TEST_F(OsTest, UniqueFdClosesThroughTheTableAndKeepsErrno) {
  int raw = OpenNull();
  ASSERT_GE(raw, 0);
  {
    // The move leaves fd empty, so only moved closes raw when the block ends.
    os::UniqueFd fd(raw);
    os::UniqueFd moved(std::move(fd));
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(moved.get(), raw);
    errno = ENOSPC;
  }
  EXPECT_EQ(errno, ENOSPC);  // the close on the way out does not hide the failure being reported
  EXPECT_FALSE(IsOpen(raw));

  os::UniqueFd fd(OpenNull());
  os::FailNthCall(os::Call::close, 1, EIO);
  // Close reports the failure with false and errno, yet the descriptor counts as released
  // afterwards, just as with the failed close above.
  EXPECT_FALSE(fd.Close());
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(fd.valid());
}

TEST_F(OsTest, RetryOnEintrRepeatsOnlyInterruptedCalls) {
  int calls = 0;
  // The callable sets EINTR on its first two calls, so RetryOnEintr calls it three times and
  // returns the 7 from the third call.
  auto interrupted_twice = [&] {
    ++calls;
    if (calls <= 2) {
      errno = EINTR;
      return -1;
    }
    return 7;
  };
  EXPECT_EQ(os::RetryOnEintr(interrupted_twice), 7);
  EXPECT_EQ(calls, 3);
  calls = 0;
  // Any errno other than EINTR ends the loop at once and hands back -1 after a single call.
  EXPECT_EQ(os::RetryOnEintr([&] {
              ++calls;
              errno = EIO;
              return -1;
            }),
            -1);
  EXPECT_EQ(calls, 1);
}

TEST(StatusTest, CarriesErrnoAndContextAndBecomesAWindowsCode) {
  // A default Status means success and maps to ERROR_SUCCESS.
  os::Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.WindowsError(), ERROR_SUCCESS);
  os::Status failed(ENOSPC, "write /x");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), ENOSPC);
  EXPECT_EQ(failed.WindowsError(), ERROR_HANDLE_DISK_FULL);
  // ToString joins the context and strerror's text with a colon and a space.
  EXPECT_EQ(failed.ToString(), std::string("write /x: ") + std::strerror(ENOSPC));
  // SetLastErrorFromIt stores the Windows code where GetLastError reads it.
  failed.SetLastErrorFromIt();
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_DISK_FULL);
  EXPECT_FALSE(os::Status(0, "no code").ok());  // a failure always has one
}

// Each errno the platform meets, as the Windows code its callers see, and
// that code's system text (the message table knows every code handed out).
TEST(ErrorFromErrnoTest, EveryErrnoBecomesItsOwnCode) {
  // Several errno values can share one code, for example EACCES, EPERM, EROFS, ELOOP and EISDIR,
  // which all become ERROR_ACCESS_DENIED. Each code must also have a non-empty system text.
  struct Case {
    int err;
    DWORD error;
  } cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_ACCESS_DENIED},
      {ELOOP, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EBADF, ERROR_INVALID_HANDLE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {ENOSPC, ERROR_HANDLE_DISK_FULL},
      {EDQUOT, ERROR_HANDLE_DISK_FULL},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {ESRCH, ERROR_INVALID_PARAMETER},
      {ENAMETOOLONG, ERROR_INVALID_NAME},
      {EIO, ERROR_WRITE_FAULT},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {EFBIG, ERROR_FILE_TOO_LARGE},
      {ESPIPE, ERROR_SEEK_ON_DEVICE},
      {ETXTBSY, ERROR_SHARING_VIOLATION},
      {EBUSY, ERROR_BUSY},
      {ENODEV, ERROR_BAD_UNIT},
      {EOVERFLOW, ERROR_ARITHMETIC_OVERFLOW},
      {ERANGE, ERROR_INSUFFICIENT_BUFFER},
      {EFAULT, ERROR_NOACCESS},
      {EDEADLK, ERROR_POSSIBLE_DEADLOCK},
      {EPIPE, ERROR_BROKEN_PIPE},
      {ENXIO, ERROR_PIPE_NOT_CONNECTED},
      {ECHILD, ERROR_WAIT_NO_CHILDREN},
      {EINTR, ERROR_OPERATION_ABORTED},
      {ECANCELED, ERROR_CANCELLED},
      {EAGAIN, ERROR_RETRY},
      {EWOULDBLOCK, ERROR_RETRY},
      {ECONNREFUSED, ERROR_CONNECTION_REFUSED},
      {EADDRINUSE, ERROR_ADDRESS_ALREADY_ASSOCIATED},
      {ENOTCONN, ERROR_CONNECTION_INVALID},
      {ECONNRESET, ERROR_NETNAME_DELETED},
      {ECONNABORTED, ERROR_CONNECTION_ABORTED},
      {ETIMEDOUT, ERROR_TIMEOUT},
      {ENOBUFS, ERROR_NO_SYSTEM_RESOURCES},
      {ENETUNREACH, ERROR_NETWORK_UNREACHABLE},
      {ENETDOWN, ERROR_NETWORK_UNREACHABLE},
      {EHOSTUNREACH, ERROR_HOST_UNREACHABLE},
      {EHOSTDOWN, ERROR_HOST_UNREACHABLE},
      {EMSGSIZE, ERROR_BAD_LENGTH},
      // What this system does not offer is "not supported", and only that.
      {ENOSYS, ERROR_NOT_SUPPORTED},
      {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
      {EAFNOSUPPORT, ERROR_NOT_SUPPORTED},
      {EPROTONOSUPPORT, ERROR_NOT_SUPPORTED},
      {ENOLCK, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    // strerror names the errno in a failing row, because the number alone is hard to read.
    EXPECT_EQ(ErrorFromErrno(c.err), c.error) << std::strerror(c.err);
    const char* text = SystemMessageText(c.error);
    ASSERT_NE(text, nullptr) << "no system text for " << c.error;
    EXPECT_NE(text[0], '\0');
  }
}

TEST(ErrorFromErrnoTest, NewCodesCarryTheSystemsTexts) {
  struct Case {
    DWORD error;
    const char* text;
  } cases[] = {
      {ERROR_CONNECTION_REFUSED, "The remote computer refused the network connection."},
      {ERROR_BROKEN_PIPE, "The pipe has been ended."},
      {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
      {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
  };
  for (const Case& c : cases) {
    char buffer[256];
    // FormatMessageA returns the length it wrote, and the system texts end in CR LF, so the
    // expected text has "\r\n" added.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, c.error, 0, buffer, sizeof buffer, nullptr);
    EXPECT_EQ(std::string(buffer, n), std::string(c.text) + "\r\n");
  }
}

}  // namespace
