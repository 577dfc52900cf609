// WinHelpA: the viewer (a stand-in named winhlp32 on the PATH that writes
// down how it was started) is started on the help file, at a context or at
// the contents; a new request and HELP_QUIT end the viewer started before;
// a missing file, a missing viewer and an unknown command fail with the
// last error.
#include "platform/help/winhelp.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/station/station.h"
#include "tests/support/station_fixture.h"

namespace {

using namespace std::chrono_literals;
using sentravo::testing::PollUntil;
using sentravo::testing::ProcessEnded;
using sentravo::testing::ReadFile;
using sentravo::testing::WriteFile;

// The stand-in's record: its process ID, then its arguments.
struct Started {
  pid_t pid = -1;
  std::vector<std::string> args;
};

class WinHelpTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    bin_ = root_.path() + "/bin";
    ASSERT_TRUE(station::MakeDirs(bin_));
    ASSERT_EQ(::symlink(VIEWER_STANDIN_PATH, (bin_ + "/winhlp32").c_str()), 0);
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin_ + ":" + old_path_).c_str(), 1);
    record_ = root_.path() + "/started";
    ::setenv("VIEWER_RECORD_FILE", record_.c_str(), 1);
    guide_ = station::WindowsDir() + "Sentravo.hlp";
    ASSERT_TRUE(WriteFile(guide_, "SENTRAVO HELP 1\n@topic 1 a A\nx\n"));
  }
  void TearDown() override {
    WinHelpA(nullptr, nullptr, HELP_QUIT, 0);
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("VIEWER_RECORD_FILE");
  }

  // Waits for the next viewer's record, and takes it away.
  Started NextStarted() {
    Started started;
    if (!PollUntil([&] { return !ReadFile(record_).empty(); }, 30s)) return started;
    const std::string record = ReadFile(record_);
    ::unlink(record_.c_str());
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < record.size();) {
      const std::size_t end = record.find('\0', at);
      fields.push_back(record.substr(at, end - at));
      at = end + 1;
    }
    started.pid = std::stoi(fields.at(0));
    started.args.assign(fields.begin() + 1, fields.end());
    return started;
  }

  std::string bin_, old_path_, record_, guide_;
};

TEST_F(WinHelpTest, TheViewerStartsAtTheContextOrTheContentsAndOneRequestEndsTheViewerBefore) {
  ASSERT_TRUE(WinHelpA(nullptr, "Sentravo.hlp", HELP_CONTEXT, 0x20083));
  const Started first = NextStarted();
  EXPECT_EQ(first.args, (std::vector<std::string>{bin_ + "/winhlp32", "-n", "131203", guide_}));

  ASSERT_TRUE(WinHelpA(nullptr, guide_.c_str(), HELP_CONTENTS, 0));
  const Started second = NextStarted();
  EXPECT_EQ(second.args, (std::vector<std::string>{bin_ + "/winhlp32", guide_}));
  EXPECT_TRUE(PollUntil([&] { return ProcessEnded(first.pid); }, 30s));
  EXPECT_FALSE(ProcessEnded(second.pid));

  ASSERT_TRUE(WinHelpA(nullptr, "Sentravo.hlp", HELP_FINDER, 0));
  const Started third = NextStarted();
  EXPECT_EQ(third.args, (std::vector<std::string>{bin_ + "/winhlp32", guide_}));

  EXPECT_TRUE(WinHelpA(nullptr, nullptr, HELP_QUIT, 0));
  EXPECT_TRUE(PollUntil([&] { return ProcessEnded(third.pid); }, 30s));
  // Nothing left to end.
  EXPECT_TRUE(WinHelpA(nullptr, nullptr, HELP_QUIT, 0));
}

TEST_F(WinHelpTest, AMissingFileOrViewerAndAnUnknownCommandFailWithTheLastError) {
  struct Case {
    const char* name;
    const char* file;
    UINT command;
    ULONG_PTR data;
    DWORD error;
  };
  const Case cases[] = {
      {"missing file", "NoSuch.hlp", HELP_CONTEXT, 0x20084, ERROR_FILE_NOT_FOUND},
      {"missing path", "/no/such/dir/Sentravo.hlp", HELP_CONTENTS, 0, ERROR_FILE_NOT_FOUND},
      {"a directory", "/", HELP_CONTENTS, 0, ERROR_FILE_NOT_FOUND},
      {"no file named", nullptr, HELP_CONTENTS, 0, ERROR_INVALID_PARAMETER},
      {"unknown command", "Sentravo.hlp", 0x0105, 0, ERROR_INVALID_PARAMETER},
      {"context beyond 32 bits", "Sentravo.hlp", HELP_CONTEXT, 0x100000000ull, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(WinHelpA(nullptr, c.file, c.command, c.data)) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  // The viewer not installed.
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(WinHelpA(nullptr, "Sentravo.hlp", HELP_CONTENTS, 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadFile(record_), "") << "no viewer was to start";
}

}  // namespace
