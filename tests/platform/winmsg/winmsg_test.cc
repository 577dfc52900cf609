// Windows and their messages, within one process and between processes.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/os.h"
#include "platform/station/station.h"
#include "platform/winmsg/window_socket.h"
#include "platform/winmsg/winuser.h"
#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::BackgroundProgram;
using sentravo::testing::StationTest;
using namespace std::chrono_literals;

// Every Peer uses these by default, so all peers in one test share a class and FindWindow calls
// can find them by name.
constexpr const char* kClass = "MapPainterAppClass";
constexpr const char* kTitle = "Zorv Map Manager Application";
// The peer prints this message's wParam and answers wParam * 3 + lParam.
constexpr UINT WM_STATUS_CHANGED = WM_USER + 2;

// An entry list without "." and ".."; a directory that cannot be opened gives an empty list, so a
// class with no directory reads as having no windows.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// The directory under the station's run directory that holds the socket files of class_name's
// windows, named by ClassDirName rather than by the raw class name.
std::string ClassDir(const std::string& class_name) {
  return station::RunDir() + "windows/" + winmsg::internal::ClassDirName(class_name) + "/";
}

// A window_peer process and the window it made.
class Peer {
 public:
  // Starts window_peer and waits up to 10 seconds for its "ready N" line; failures are only
  // recorded and leave hwnd() null, which callers check.
  explicit Peer(const std::string& class_name = kClass, const std::string& title = kTitle) {
    EXPECT_TRUE(program_.Start({WINDOW_PEER_PATH, class_name, title}));
    auto line = program_.WaitForLine(std::regex("^ready [0-9]+$"), 10s);
    EXPECT_TRUE(line.has_value()) << program_.output();
    // The handle is the decimal number after the six characters of "ready ", so "ready 4096" gives
    // 4096.
    if (line) hwnd_ = reinterpret_cast<HWND>(std::strtoull(line->c_str() + 6, nullptr, 10));
  }
  HWND hwnd() const { return hwnd_; }
  BackgroundProgram& program() { return program_; }

 private:
  BackgroundProgram program_;
  HWND hwnd_ = nullptr;
};

// The test's own windows: a class whose procedure notes what it got.
struct Seen {
  // Every message number TestProc received, in the order it received them.
  std::vector<UINT> messages;
  // The thread on which TestProc ran most recently.
  std::thread::id thread;
};
// Points at the running test's seen_ between SetUp and TearDown and is null otherwise, so TestProc
// then records nothing.
Seen* g_seen = nullptr;

LRESULT CALLBACK TestProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_seen) {
    g_seen->messages.push_back(message);
    g_seen->thread = std::this_thread::get_id();
  }
  switch (message) {
    // Answers wParam * 10; the peer's ask message sends this with wParam 5, so the peer's reply
    // becomes 51.
    case WM_USER + 9:
      return static_cast<LRESULT>(wparam * 10);
    // Lets a posted message destroy the window from inside its own dispatch; answers 1 when that
    // succeeds.
    case WM_USER + 1:
      return DestroyWindow(hwnd) ? 1 : 0;
    case WM_DESTROY:
      // Quit code 0x2A is what the one-thread loop test reads back from WM_QUIT.
      PostQuitMessage(static_cast<int>(0x2A));
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

HWND MakeTestWindow(const char* class_name = "SentravoTestClass") {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = TestProc;
  window_class.lpszClassName = class_name;
  RegisterClassA(&window_class);  // the second time: already there
  // Returns null when the window cannot be created, which the socket-failure test relies on.
  return CreateWindowA(class_name, "test window", WS_OVERLAPPEDWINDOW, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                       nullptr, nullptr, nullptr);
}

class WinmsgTest : public StationTest {
 protected:
  // Installed before any window of the test exists, so the WM_CREATE of each window is recorded.
  void SetUp() override { g_seen = &seen_; }
  void TearDown() override { g_seen = nullptr; }
  Seen seen_;
};

TEST_F(WinmsgTest, SendMessageToAnotherProcessReturnsItsProcedureResult) {
  Peer peer;
  ASSERT_NE(peer.hwnd(), nullptr);
  // With no earlier window given, the search returns the first window of the class.
  HWND found = FindWindowExA(nullptr, nullptr, kClass, nullptr);
  EXPECT_EQ(found, peer.hwnd());
  // Class names and titles compare without regard to case.
  EXPECT_EQ(FindWindowA("mappainterappCLASS", "ZORV map manager application"), peer.hwnd());
  EXPECT_EQ(FindWindowA(kClass, "another title"), nullptr);

  // 42 * 3 + 7 = 133 comes back only if the peer's procedure computed it.
  EXPECT_EQ(SendMessageA(found, WM_STATUS_CHANGED, 42, 7), 42 * 3 + 7);
  // The procedure ran in the peer (its line was written before it answered).
  EXPECT_TRUE(peer.program().WaitForOutput("status 42\n", 5s));
  // A large wParam and a negative lParam must both arrive unchanged: the peer answers 0xFFFFFFFF *
  // 3 - 1.
  EXPECT_EQ(SendMessageA(found, WM_STATUS_CHANGED, 0xFFFFFFFFull, -1), static_cast<LRESULT>(0xFFFFFFFFull * 3 - 1));
  EXPECT_TRUE(IsWindow(found));
}

TEST_F(WinmsgTest, NoWindowOfAClassNobodyCreatedOrWhoseProcessDied) {
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, kClass, nullptr), nullptr);

  HWND hwnd;
  {
    Peer peer;
    hwnd = peer.hwnd();
    ASSERT_EQ(FindWindowExA(nullptr, nullptr, kClass, nullptr), hwnd);
    peer.program().Signal(SIGKILL);
    // Wait gives -1 here rather than an exit code, because the peer was killed.
    EXPECT_EQ(peer.program().Wait(10s), -1);
  }
  // The killed process's socket is still there, and nobody answers it.
  ASSERT_EQ(Files(ClassDir(kClass)).size(), 1u);
  // This lookup finds the socket unanswered and removes it, as the next line checks.
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, kClass, nullptr), nullptr);
  EXPECT_TRUE(Files(ClassDir(kClass)).empty()) << "the dead window's socket is cleaned up";
  EXPECT_FALSE(IsWindow(hwnd));
  // A send to the dead handle returns 0 at once and sets ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_EQ(SendMessageA(hwnd, WM_STATUS_CHANGED, 1, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WinmsgTest, PostedMessagesReachTheLoopAndCloseEndsIt) {
  Peer peer;
  ASSERT_NE(peer.hwnd(), nullptr);
  EXPECT_TRUE(PostMessageA(peer.hwnd(), WM_USER + 5, 9, 0));
  EXPECT_TRUE(PostMessageA(peer.hwnd(), WM_USER + 5, 10, 0));
  // WM_CLOSE: the default procedure destroys the window, whose WM_DESTROY
  // posts the quit message.
  EXPECT_TRUE(PostMessageA(peer.hwnd(), WM_CLOSE, 0, 0));
  EXPECT_EQ(peer.program().Wait(10s), 3) << peer.program().output();
  // The two posted lines come in posting order and before the quit line, so the loop handled them
  // ahead of the later WM_CLOSE.
  EXPECT_NE(peer.program().out().find("posted 9\nposted 10\nquit 3\n"), std::string::npos) << peer.program().output();
  // A destroyed window leaves nothing behind.
  EXPECT_TRUE(Files(ClassDir(kClass)).empty());
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, kClass, nullptr), nullptr);
}

TEST_F(WinmsgTest, TheOldestWindowOfAClassComesFirst) {
  Peer first;
  Peer second;
  ASSERT_NE(first.hwnd(), nullptr);
  ASSERT_NE(second.hwnd(), nullptr);
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, kClass, nullptr), first.hwnd());
  // Passing a found window as the second argument continues the search after it; after the newest
  // window there is none.
  EXPECT_EQ(FindWindowExA(nullptr, first.hwnd(), kClass, nullptr), second.hwnd());
  EXPECT_EQ(FindWindowExA(nullptr, second.hwnd(), kClass, nullptr), nullptr);
}

TEST_F(WinmsgTest, WhileSendingAThreadAnswersWhatIsSentToItsOwnWindows) {
  Peer peer;
  HWND mine = MakeTestWindow();
  ASSERT_NE(mine, nullptr);
  // The peer's procedure sends to this thread's window while this thread
  // waits for the peer's answer.
  EXPECT_EQ(SendMessageA(peer.hwnd(), WM_USER + 3, reinterpret_cast<WPARAM>(mine), 0), 5 * 10 + 1);
  // TestProc ran on this thread and not on a helper thread.
  EXPECT_EQ(seen_.thread, std::this_thread::get_id());
  EXPECT_TRUE(DestroyWindow(mine));
}

TEST_F(WinmsgTest, SendMessageGivesUpOnAProcedureThatDoesNotReturn) {
  Peer peer;
  DWORD_PTR result = 77;
  // The peer's hang handler never returns, so after 200 ms the call fails with 0 and ERROR_TIMEOUT
  // and leaves result as it was.
  EXPECT_EQ(SendMessageTimeoutA(peer.hwnd(), WM_USER + 4, 0, 0, SMTO_NORMAL, 200, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  EXPECT_EQ(result, 77u);
}

TEST_F(WinmsgTest, LoopOfOneThreadPostDispatchDestroyAndQuit) {
  HWND hwnd = MakeTestWindow();
  ASSERT_NE(hwnd, nullptr);
  // Creation sends exactly one message to the procedure.
  EXPECT_EQ(seen_.messages, (std::vector<UINT>{WM_CREATE}));
  // A message sent from the window's own thread runs at once.
  EXPECT_EQ(SendMessageA(hwnd, WM_USER + 9, 4, 0), 40);

  ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 9, 1, 0));
  // A thread message: GetMessageA retrieves it, but it never reaches TestProc, so it is absent
  // from seen_ below.
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 7, 2, 3));  // the thread's own, no window
  ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 1, 0, 0));     // destroys the window
  MSG msg{};
  std::vector<UINT> got;
  BOOL result;
  while ((result = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
    got.push_back(msg.message);
    // None of these are key messages, so there is nothing to translate.
    EXPECT_FALSE(TranslateMessage(&msg));
    DispatchMessageA(&msg);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 0x2Au);
  // Retrieval order equals posting order; WM_QUIT ends the loop with 0 and so is never pushed.
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 9, WM_USER + 7, WM_USER + 1}));
  // WM_USER + 9 appears twice, once sent and once posted, and WM_DESTROY comes from DestroyWindow
  // inside the WM_USER + 1 dispatch.
  EXPECT_EQ(seen_.messages, (std::vector<UINT>{WM_CREATE, WM_USER + 9, WM_USER + 9, WM_USER + 1, WM_DESTROY}));
  EXPECT_FALSE(IsWindow(hwnd));
  // A second destroy of the same handle fails with ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WinmsgTest, AWatchedDescriptorRunsItsCallbackInsideGetMessage) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string read_text;
  std::thread::id ran_on;
  // A read may return fewer than the three bytes, so the callback appends until the text is
  // complete, then stops watching and posts quit code 5 so that GetMessageA returns.
  ASSERT_TRUE(winmsg::WatchDescriptor(fds[0], POLLIN, [&](int fd, unsigned events) {
    EXPECT_TRUE(events & POLLIN);
    char buffer[16];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) read_text.append(buffer, static_cast<std::size_t>(n));
    ran_on = std::this_thread::get_id();
    if (read_text == "map") {
      winmsg::UnwatchDescriptor(fd);
      PostQuitMessage(5);
    }
  }));
  std::thread writer([&] { EXPECT_EQ(::write(fds[1], "map", 3), 3); });
  MSG msg{};
  // Blocks until the writer's bytes arrive; the callback runs within this call, and its quit
  // message makes the call return 0.
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
  writer.join();
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_EQ(read_text, "map");
  // The callback ran on the thread calling GetMessageA, not on the writer.
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(WinmsgTest, AnotherThreadsWindowRunsItsProcedureOnItsOwnThread) {
  std::promise<HWND> made;
  // The owner makes its window and runs its own loop until WM_QUIT, which TestProc posts when that
  // window is destroyed.
  std::thread owner([&] {
    made.set_value(MakeTestWindow("OtherThreadClass"));
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  });
  std::future<HWND> future = made.get_future();
  // Bounds the wait, so a stuck owner fails the test instead of hanging it.
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  HWND hwnd = future.get();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(FindWindowA("OtherThreadClass", nullptr), hwnd);
  // Sent from this thread but answered by the owner's loop: 3 * 10 = 30.
  EXPECT_EQ(SendMessageA(hwnd, WM_USER + 9, 3, 0), 30);
  EXPECT_NE(seen_.thread, std::this_thread::get_id());
  // Only the owner may destroy it; a posted close has the owner do it.
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(PostMessageA(hwnd, WM_CLOSE, 0, 0));
  // Returns once the owner's loop ends, which the posted close causes through the quit message
  // posted by WM_DESTROY.
  owner.join();
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WinmsgTest, AClassNameNeverChangesWhereItsWindowsLive) {
  // A name with parent steps, a newline and a wildcard.
  const char* evil = "../../x/y\n*";
  HWND hwnd = MakeTestWindow(evil);
  ASSERT_NE(hwnd, nullptr);
  const std::string windows = station::RunDir() + "windows/";
  // The name becomes exactly one entry directly under windows/, so nothing is made elsewhere.
  EXPECT_EQ(Files(windows), (std::vector<std::string>{winmsg::internal::ClassDirName(evil)}));
  EXPECT_EQ(Files(ClassDir(evil)).size(), 1u);
  EXPECT_EQ(FindWindowA(evil, nullptr), hwnd);
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_TRUE(Files(ClassDir(evil)).empty());

  WNDCLASSA too_long{};
  // One character over kMaxClassName is refused at registration.
  std::string name(kMaxClassName + 1, 'c');
  too_long.lpfnWndProc = TestProc;
  too_long.lpszClassName = name.c_str();
  EXPECT_EQ(RegisterClassA(&too_long), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(WinmsgTest, AWindowWhoseSocketCannotBeMadeIsNotCreatedAndLeavesNothing) {
  struct Case {
    os::Call call;
    int err;
  };
  // Each case fails the first call of one step in making the window's socket, with the errno
  // given.
  const Case cases[] = {{os::Call::socket, EMFILE},
                        {os::Call::bind, EADDRINUSE},
                        {os::Call::listen, ENOBUFS},
                        {os::Call::rename, EACCES}};
  for (const Case& c : cases) {
    os::FailNthCall(c.call, 1, c.err);
    EXPECT_EQ(MakeTestWindow(), nullptr) << os::CallName(c.call);
    // The errno reaches the caller mapped by ErrorFromErrno.
    EXPECT_EQ(GetLastError(), ErrorFromErrno(c.err)) << os::CallName(c.call);
    // Clears the injected failure before the directory is listed and before the next case.
    os::ResetForTests();
    EXPECT_TRUE(Files(ClassDir("SentravoTestClass")).empty()) << os::CallName(c.call);
    EXPECT_EQ(FindWindowA("SentravoTestClass", nullptr), nullptr);
  }
  // WM_CREATE was never sent for them.
  EXPECT_TRUE(seen_.messages.empty());
}

TEST_F(WinmsgTest, AFailedWaitEndsGetMessageWithMinusOne) {
  MSG msg{};
  // The first wait inside GetMessageA fails, so it returns -1 instead of blocking, with ENOMEM
  // mapped to ERROR_NOT_ENOUGH_MEMORY.
  os::FailNthCall(os::Call::epoll_wait, 1, ENOMEM);
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  os::ResetForTests();
}

}  // namespace
