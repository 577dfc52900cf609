// Reading a file whole and listing a folder.
#include "platform/base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/os.h"

namespace {

class FilesTest : public ::testing::Test {
 protected:
  // Each test gets its own new directory, and mkdtemp writes the real name over the XXXXXX in
  // place, so pattern holds the path afterwards.
  void SetUp() override {
    char pattern[] = "/tmp/files_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Clears any fault armed with os::FailNthCall so it cannot reach the next test, then removes
    // the directory and everything in it.
    os::ResetForTests();
    std::filesystem::remove_all(dir_);
  }

  // Creates or truncates the file with owner-only permissions and writes the text in one call; a
  // failure is only an EXPECT, so the test goes on.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_TRUE(fd);
    EXPECT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return path;
  }

  std::string dir_;
};

TEST_F(FilesTest, ReadsAFileWholeUpToItsLimit) {
  // Larger than one read, so the limit is met across reads.
  const std::string text(200000, 'x');
  const std::string path = Write("big", text);
  struct Case {
    std::size_t limit;
    int error;
  } cases[] = {{text.size() + 1, 0}, {text.size(), 0}, {text.size() - 1, EFBIG}, {10, EFBIG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string read = "before:";
    const os::Status status = os::ReadToEnd(fd.get(), &read, c.limit + 7);
    EXPECT_EQ(status.error(), c.error);
    if (c.error == 0) {
      EXPECT_EQ(read, "before:" + text);
    }
    // Even when the read ends in EFBIG, the string never grows past the limit.
    EXPECT_LE(read.size(), c.limit + 7);
  }
}

TEST_F(FilesTest, AFailedReadGivesItsErrno) {
  const std::string path = Write("small", "some text");
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  os::FailNthCall(os::Call::read, 1, EIO);
  std::string read;
  EXPECT_EQ(os::ReadToEnd(fd.get(), &read).error(), EIO);
  // A read interrupted by a signal is retried, not a failure.
  os::FailNthCall(os::Call::read, 1, EINTR);
  EXPECT_TRUE(os::ReadToEnd(fd.get(), &read).ok());
  EXPECT_EQ(read, "some text");
}

TEST_F(FilesTest, ListsAFolderSortedWithoutItsDots) {
  for (const char* name : {"b.app", "a.app", "C", "a"}) Write(name, "");
  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0700), 0);
  // The entries are sorted by byte value, so "C" comes before "a" and "a" before "a.app". The
  // subfolder is listed like any file.
  EXPECT_EQ(os::ListDirectory(dir_), (std::vector<std::string>{"C", "a", "a.app", "b.app", "sub"}));
  EXPECT_TRUE(os::ListDirectory(dir_ + "/sub").empty());
  // A missing path and a path that names a file both give an empty list rather than an error.
  EXPECT_TRUE(os::ListDirectory(dir_ + "/missing").empty());
  EXPECT_TRUE(os::ListDirectory(dir_ + "/a").empty());  // a file, not a folder
}

}  // namespace
