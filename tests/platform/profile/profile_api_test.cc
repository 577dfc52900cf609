// The private-profile calls on real files in a fresh station root: where a
// file name leads, what reads give when things are missing, what writes keep,
// and that a write that cannot be made leaves the old file whole.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/os.h"
#include "platform/profile/profile.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"

namespace {

using namespace std::string_literals;
using os::Call;
using sentravo::testing::ReadFile;
using sentravo::testing::WriteFile;

class ProfileTest : public sentravo::testing::StationTest {
 protected:
  // Clears any armed failure, so one test's fault plan never reaches the next.
  void TearDown() override { os::ResetForTests(); }

  // A file in the Windows directory, as a name without a directory finds it.
  static std::string InWindows(const std::string& name) { return station::WindowsDir() + name; }

  // A directory of its own under the station root.
  std::string MakeDir(const std::string& name) {
    // A failure to make the directory is recorded, but the path is returned anyway.
    std::string dir = root_.path() + "/" + name;
    EXPECT_TRUE(station::MakeDirs(dir));
    return dir;
  }

  static std::string GetString(const char* section, const char* key, const char* fallback, const char* file) {
    char buffer[4096];
    DWORD n = GetPrivateProfileStringA(section, key, fallback, buffer, sizeof buffer, file);
    // Builds the string from the returned count, so the terminating NUL is left out and nothing
    // past it is read.
    return std::string(buffer, n);
  }

  // Lists a directory without "." and "..", giving an empty set if it cannot be opened. It is used
  // to show that a failed write left no new file behind.
  static std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      ::closedir(d);
    }
    return names;
  }
};

// Runs work on a thread that has given up the right to write through file
// permissions (a root test process has it; capabilities belong to a thread),
// so that a read-only directory is read-only for it as for anyone else.
void AsUnprivileged(const std::function<void()>& work) {
  // Capabilities are dropped on a fresh thread, which is joined before returning, so this
  // process's other threads keep theirs and the captured references stay valid.
  std::thread thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) == 0) {
      // Version 3 keeps capabilities in two 32-bit words. For example, CAP_DAC_OVERRIDE (1) is bit
      // 1 of data[0]. Only the effective set is cleared, and a failed capget or capset leaves the
      // thread as it was.
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[cap / 32].effective &= ~(1u << (cap % 32));
      ::syscall(SYS_capset, &header, data);
    }
    work();
  });
  thread.join();
}

TEST_F(ProfileTest, ANameWithoutADirectoryIsInTheWindowsDirectory) {
  ASSERT_TRUE(WritePrivateProfileStringA("Alerts", "Heartbeat", "1", "AlertTuner.INI"));
  ASSERT_TRUE(WritePrivateProfileStringA("Alerts", "Heartbeat Interval", "5", "AlertTuner.INI"));
  // Keys are added in write order under the section the first write made, each line ending in
  // CRLF.
  EXPECT_EQ(ReadFile(InWindows("AlertTuner.INI")), "[Alerts]\r\nHeartbeat=1\r\nHeartbeat Interval=5\r\n");
  // Section and key are matched without regard to case, and a successful read sets ERROR_SUCCESS.
  EXPECT_EQ(GetPrivateProfileIntA("alerts", "HEARTBEAT INTERVAL", 0, "AlertTuner.INI"), 5u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  // A name with a directory is used as it is.
  std::string other = MakeDir("Saved") + "/Copy.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("Alerts", "Heartbeat", "0", other.c_str()));
  EXPECT_EQ(ReadFile(other), "[Alerts]\r\nHeartbeat=0\r\n");
  EXPECT_EQ(GetPrivateProfileIntA("Alerts", "Heartbeat", 7, other.c_str()), 0u);
  EXPECT_EQ(GetPrivateProfileIntA("Alerts", "Heartbeat", 7, "AlertTuner.INI"), 1u);
  // A bare "Copy.ini" looks in the Windows directory, where no such file exists, so the default 7
  // comes back.
  EXPECT_EQ(GetPrivateProfileIntA("Alerts", "Heartbeat", 7, "Copy.ini"), 7u);
}

TEST_F(ProfileTest, WhatIsMissingGivesTheDefault) {
  ASSERT_TRUE(WriteFile(InWindows("Some.ini"), "[Alerts]\nHeartbeat=1\nEmpty=\nText=abc\n"));
  struct Case {
    const char* section;
    const char* key;
    const char* file;
  } cases[] = {
      {"Alerts", "Heartbeat", "None.ini"},                  // no file
      {"Alerts", "Heartbeat", "/no/such/directory/x.ini"},  // no directory
      {"Keep Alive", "Heartbeat", "Some.ini"},              // no section
      {"Alerts", "Fan Problem", "Some.ini"},                // no key
  };
  for (const auto& c : cases) {
    // The default -3 comes back cast to UINT, and each kind of absence reports
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetPrivateProfileIntA(c.section, c.key, -3, c.file), static_cast<UINT>(-3)) << c.file << c.section;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Trailing blanks and the tab are cut from the fallback. A null fallback gives an empty
    // string, and leading blanks are kept.
    EXPECT_EQ(GetString(c.section, c.key, "fallback \t ", c.file), "fallback");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetString(c.section, c.key, nullptr, c.file), "");
    EXPECT_EQ(GetString(c.section, c.key, "  lead kept", c.file), "  lead kept");
  }
  // Reading a missing file must not create it.
  EXPECT_FALSE(::access(InWindows("None.ini").c_str(), F_OK) == 0) << "a read made the file";

  // A key that is there with no number on it reads as 0, not as the default.
  EXPECT_EQ(GetPrivateProfileIntA("Alerts", "Empty", 9, "Some.ini"), 0u);
  EXPECT_EQ(GetPrivateProfileIntA("Alerts", "Text", 9, "Some.ini"), 0u);
  // An empty value is returned as empty, not replaced by the fallback.
  EXPECT_EQ(GetString("Alerts", "Empty", "fallback", "Some.ini"), "");

  // A file that is there but cannot be read gives the defaults too, and says why.
  os::FailNthCall(Call::open, 1, EACCES);
  // Each armed failure hits only the first open or read, so the code it reports is the one mapped
  // from that errno.
  EXPECT_EQ(GetPrivateProfileIntA("Alerts", "Heartbeat", 4, "Some.ini"), 4u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  os::FailNthCall(Call::read, 1, EIO);
  EXPECT_EQ(GetString("Alerts", "Heartbeat", "d", "Some.ini"), "d");
  EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
}

TEST_F(ProfileTest, IntegersReadAsTheCRuntimeReadsThem) {
  ASSERT_TRUE(WriteFile(InWindows("Numbers.ini"),
                        "[N]\r\nplain=6000\r\nnegative=-5\r\nblanks=   42   \r\nunit=30 minutes\r\n"
                        "quoted='12'\r\nhex=0x10\r\nhuge=99999999999\r\n"));
  struct Case {
    const char* key;
    int number;
  } cases[] = {{"plain", 6000}, {"negative", -5}, {"blanks", 42},     {"unit", 30},
               {"quoted", 12},  {"hex", 0},       {"huge", INT32_MAX}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("n", c.key, 1, "Numbers.ini")), c.number) << c.key;
  }
  // A null key is refused: the default comes back with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(GetPrivateProfileIntA("N", nullptr, 8, "Numbers.ini"), 8u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ProfileTest, WritesToAnExistingFileKeepEverythingTheyDoNotChange) {
  const std::string file = InWindows("Settings.ini");
  ASSERT_TRUE(WriteFile(file,
                        "; kept by hand\n"
                        "[Alerts]\n"
                        "Heartbeat = 0\n"
                        "Vendor Note=do not touch\n"
                        "\n"
                        "[Other Program]\n"
                        "heartbeat=stays\n"
                        "garbage \x01 line\n"
                        "[IP Addresses]\n"
                        "Gateway IP Address=1.2.3.4"));
  // The file uses LF line endings, a comment, spaces around "=", a line with a control byte and no
  // final newline.
  EXPECT_TRUE(WritePrivateProfileStringA("Alerts", "Heartbeat", "1", "Settings.ini"));
  EXPECT_TRUE(WritePrivateProfileStringA("Alerts", "Heartbeat Interval", "6000", "Settings.ini"));
  EXPECT_TRUE(WritePrivateProfileStringA("IP Addresses", "Gateway IP Address", "10.0.0.1", "Settings.ini"));
  EXPECT_TRUE(WritePrivateProfileStringA("IP Addresses", "Destination IP Address", "10.0.0.2", "Settings.ini"));
  EXPECT_TRUE(WritePrivateProfileStringA("Keep Alive", "Ping Request", "1", "Settings.ini"));
  // Each untouched line stays as it was, and the spacing of an edited line is kept. A new key goes
  // after its section's last key, before the blank line. A new section goes at the end, and the
  // last line gains its newline.
  EXPECT_EQ(ReadFile(file),
            "; kept by hand\n"
            "[Alerts]\n"
            "Heartbeat = 1\n"
            "Vendor Note=do not touch\n"
            "Heartbeat Interval=6000\n"
            "\n"
            "[Other Program]\n"
            "heartbeat=stays\n"
            "garbage \x01 line\n"
            "[IP Addresses]\n"
            "Gateway IP Address=10.0.0.1\n"
            "Destination IP Address=10.0.0.2\n"
            "[Keep Alive]\n"
            "Ping Request=1\n");
  EXPECT_EQ(GetString("other program", "HEARTBEAT", "", "Settings.ini"), "stays");

  // A value with blanks or quotes of its own reads back as written.
  EXPECT_TRUE(WritePrivateProfileStringA("Alerts", "Vendor Note", " 'padded' ", "Settings.ini"));
  // Leading and trailing blanks and quotes in a written value come back exactly.
  EXPECT_EQ(GetString("Alerts", "Vendor Note", "", "Settings.ini"), " 'padded' ");
}

TEST_F(ProfileTest, ValuesAndListsAreCutToTheBuffer) {
  ASSERT_TRUE(WriteFile(InWindows("Cut.ini"), "[Alerts]\r\nA=1\r\nBios=22\r\n[IP Addresses]\r\nG=10.0.0.1\r\n"));
  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  // With room for five bytes, four characters and a NUL are stored, the count is 4 and
  // ERROR_MORE_DATA is set. The sixth byte is untouched.
  EXPECT_EQ(GetPrivateProfileStringA("IP Addresses", "G", "", buffer, 5, "Cut.ini"), 4u);
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(std::string(buffer, 6), "10.0\0#"s);
  // A size of 0 stores nothing, as the '1' left from the last read shows. A null buffer returns 0.
  EXPECT_EQ(GetPrivateProfileStringA("IP Addresses", "G", "", buffer, 0, "Cut.ini"), 0u);
  EXPECT_EQ(buffer[0], '1');
  EXPECT_EQ(GetPrivateProfileStringA("IP Addresses", "G", "", nullptr, 10, "Cut.ini"), 0u);

  // Lists: every name with its NUL and one more NUL at the end.
  std::memset(buffer, '#', sizeof buffer);
  // "Alerts\0IP Addresses\0\0" is 6+1+12+1+1 = 21 bytes. The count of 20 leaves out the final NUL.
  // The key and default are not used for a section list.
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, "ignored", "default", buffer, sizeof buffer, "Cut.ini"), 20u);
  EXPECT_EQ(std::string(buffer, 22), "Alerts\0IP Addresses\0\0#"s);
  std::memset(buffer, '#', sizeof buffer);
  // Key names are "A\0Bios\0\0": 1+1+4+1 = 7 counted.
  EXPECT_EQ(GetPrivateProfileStringA("alerts", nullptr, "default", buffer, sizeof buffer, "Cut.ini"), 7u);
  EXPECT_EQ(std::string(buffer, 9), "A\0Bios\0\0#"s);
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(GetPrivateProfileStringA("Alerts", nullptr, "", buffer, 6, "Cut.ini"), 4u);
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  // With six bytes, "Bios" is cut to "Bi" and the list still ends in two NULs. The count is 4,
  // size minus two.
  EXPECT_EQ(std::string(buffer, 7), "A\0Bi\0\0#"s);
  std::memset(buffer, '#', sizeof buffer);
  // An empty list from a missing section or file is two NULs with a count of 0, and the default is
  // not used.
  EXPECT_EQ(GetPrivateProfileStringA("Keep Alive", nullptr, "default", buffer, sizeof buffer, "Cut.ini"), 0u);
  EXPECT_EQ(std::string(buffer, 3), "\0\0#"s);
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "default", buffer, sizeof buffer, "Missing.ini"), 0u);
  EXPECT_EQ(std::string(buffer, 3), "\0\0#"s);
}

TEST_F(ProfileTest, ANullValueRemovesTheKeyAndANullKeyTheSection) {
  const std::string file = InWindows("Remove.ini");
  ASSERT_TRUE(WriteFile(file, "[A]\r\nx=1\r\n; about y\r\ny=2\r\n[B]\r\nz=3\r\n"));
  EXPECT_TRUE(WritePrivateProfileStringA("a", "X", nullptr, "Remove.ini"));
  // Only the key's line goes; the comment above y stays.
  EXPECT_EQ(ReadFile(file), "[A]\r\n; about y\r\ny=2\r\n[B]\r\nz=3\r\n");
  EXPECT_TRUE(WritePrivateProfileStringA("A", nullptr, nullptr, "Remove.ini"));
  // A null key removes the whole section, its comment included.
  EXPECT_EQ(ReadFile(file), "[B]\r\nz=3\r\n");
  EXPECT_EQ(GetString("A", "y", "gone", "Remove.ini"), "gone");

  // Removing what is not there succeeds and makes no file.
  EXPECT_TRUE(WritePrivateProfileStringA("B", "missing", nullptr, "Remove.ini"));
  // Removing from a file that does not exist creates no file.
  EXPECT_TRUE(WritePrivateProfileStringA("A", nullptr, nullptr, "Never.ini"));
  EXPECT_NE(::access(InWindows("Never.ini").c_str(), F_OK), 0);
  // With section, key and value all null, the call succeeds and leaves the file as it was.
  EXPECT_TRUE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, "Remove.ini"));
  EXPECT_EQ(ReadFile(file), "[B]\r\nz=3\r\n");
}

TEST_F(ProfileTest, WhatCannotBeReadBackAsWrittenIsRefused) {
  const std::string file = InWindows("Refuse.ini");
  const std::string before = "[A]\r\nk=1\r\n";
  ASSERT_TRUE(WriteFile(file, before));
  struct Case {
    const char* section;
    const char* key;
    const char* value;
    const char* file;
  } cases[] = {
      {"A", "k", "1\r\n[Injected]\r\nk=2", "Refuse.ini"},
      {"A", "k", "1\nx=2", "Refuse.ini"},
      {"A", "k=v", "1", "Refuse.ini"},
      {"A", ";k", "1", "Refuse.ini"},
      {"A", "  ", "1", "Refuse.ini"},
      {"A]x", "k", "1", "Refuse.ini"},
      {"", "k", "1", "Refuse.ini"},
      {nullptr, "k", "1", "Refuse.ini"},
      {"A", "k", "1", nullptr},
      {"A", "k", "1", ""},
  };
  for (const auto& c : cases) {
    // Clearing the last error first ensures a stale ERROR_INVALID_PARAMETER cannot satisfy the
    // check.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, c.file)) << c.key << " " << c.value;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.key << " " << c.value;
  }
  // No refused write changed a byte of the file.
  EXPECT_EQ(ReadFile(file), before);
}

TEST_F(ProfileTest, AWriteThatCannotBeMadeLeavesTheOldFileWhole) {
  const std::string dir = MakeDir("Config");
  const std::string file = dir + "/Settings.ini";
  const std::string before = "[Alerts]\r\nHeartbeat=0\r\n; note\r\n";
  ASSERT_TRUE(WriteFile(file, before));

  // The calls of one write, in order: open the directory, lock it, open the
  // file, fstat, read, close it, open the new file, write, fchmod, fsync,
  // close, rename.
  struct Case {
    Call call;
    int nth;
    int err;
    DWORD expected;
  } cases[] = {
      {Call::open, 1, EACCES, ERROR_ACCESS_DENIED},        // the directory
      {Call::flock, 1, ENOLCK, ERROR_NOT_SUPPORTED},       // its lock
      {Call::open, 2, EMFILE, ERROR_TOO_MANY_OPEN_FILES},  // the file
      {Call::read, 1, EIO, ERROR_READ_FAULT},              // a file not read whole is not replaced
      {Call::open, 3, EROFS, ERROR_ACCESS_DENIED},         // the new file
      {Call::write, 1, ENOSPC, ERROR_HANDLE_DISK_FULL},
      {Call::write, 1, EDQUOT, ERROR_HANDLE_DISK_FULL},
      {Call::fchmod, 1, EPERM, ERROR_ACCESS_DENIED},
      {Call::fsync, 1, EIO, ERROR_WRITE_FAULT},
      {Call::close, 2, EIO, ERROR_WRITE_FAULT},  // the new file (the first close is the old one's)
      {Call::rename, 1, EACCES, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    // Only one call fails, the nth of its kind. The file must stay as before and no new file may
    // remain in the directory.
    os::FailNthCall(c.call, c.nth, c.err);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(WritePrivateProfileStringA("Alerts", "Heartbeat", "1", file.c_str()))
        << "call " << static_cast<int>(c.call) << " #" << c.nth;
    EXPECT_EQ(GetLastError(), c.expected) << "call " << static_cast<int>(c.call) << " #" << c.nth;
    // Reset before the file is read back, so the fault plan cannot affect that read.
    os::ResetForTests();
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(Entries(dir), std::set<std::string>{"Settings.ini"}) << "a new file was left behind";
  }

  // A missing directory, a read-only file and a read-only directory, for real.
  EXPECT_FALSE(WritePrivateProfileStringA("Alerts", "Heartbeat", "1", (dir + "/none/x.ini").c_str()));
  // A missing directory reports ERROR_PATH_NOT_FOUND and leaves nothing in the parent.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Entries(dir), std::set<std::string>{"Settings.ini"});

  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  // The file's own read-only mode refuses the write, even though its directory is writable.
  EXPECT_FALSE(WritePrivateProfileStringA("Alerts", "Heartbeat", "1", file.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(file), before);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  BOOL written = TRUE;
  DWORD error = 0;
  // The directory's mode only binds a thread without CAP_DAC_OVERRIDE, so the write is made
  // unprivileged.
  AsUnprivileged([&] {
    written = WritePrivateProfileStringA("Alerts", "Heartbeat", "1", file.c_str());
    error = GetLastError();
  });
  // The mode is restored before the checks, so the directory is writable again for the rest of the
  // test.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(Entries(dir), std::set<std::string>{"Settings.ini"});

  // And the next write that can be made is made.
  EXPECT_TRUE(WritePrivateProfileStringA("Alerts", "Heartbeat", "1", file.c_str()));
  // After the failures, the next write goes through, and the comment line is still kept.
  EXPECT_EQ(ReadFile(file), "[Alerts]\r\nHeartbeat=1\r\n; note\r\n");
}

TEST_F(ProfileTest, AWriteKeepsTheFilesPermissionsAndLinks) {
  const std::string dir = MakeDir("Profiles");
  const std::string target = dir + "/Real.ini";
  const std::string link = InWindows("Linked.ini");
  ASSERT_TRUE(WriteFile(target, "[A]\r\nk=1\r\n"));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  EXPECT_TRUE(WritePrivateProfileStringA("A", "k", "2", "Linked.ini"));
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  // The write goes through the link in the Windows directory to its target, and the link itself
  // stays a link.
  EXPECT_EQ(ReadFile(target), "[A]\r\nk=2\r\n");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The target keeps its 0640 mode, and no new file is left beside it.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir), std::set<std::string>{"Real.ini"});
}

TEST_F(ProfileTest, WritersInSeveralProcessesLoseNoKey) {
  // Six processes write five keys each, split between two shared sections. A write that started
  // from a stale copy of the file would drop another process's keys.
  constexpr int kChildren = 6;
  constexpr int kKeys = 5;
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int k = 0; k < kKeys; ++k) {
        std::string key = "Key " + std::to_string(i) + "." + std::to_string(k);
        // The write comes before "&& ok", so it is made even after an earlier failure.
        ok = WritePrivateProfileStringA(i % 2 == 0 ? "Even" : "Odd", key.c_str(), std::to_string(k).c_str(),
                                        "Shared.ini") &&
             ok;
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Each child must exit with status 0, meaning every one of its writes succeeded.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kChildren; ++i) {
    for (int k = 0; k < kKeys; ++k) {
      std::string key = "Key " + std::to_string(i) + "." + std::to_string(k);
      // All thirty keys must read back with their own values.
      EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA(i % 2 == 0 ? "Even" : "Odd", key.c_str(), -1, "Shared.ini")), k)
          << key;
    }
  }
}

}  // namespace
