/*
 * Tests TextFile, which writes each line feed as CR LF, reads CR LF back as one line feed, and by
 * default stops reading at a 0x1A byte. Positions from Tell and Seek count bytes on disk, not
 * translated characters. ReadAll writes the given disk bytes and reads everything back with one
 * Read. Later tests check ReadLine, seeking between reads and writes, and the open modes. They
 * also check that failures from os calls, injected with os::FailNthCall, come back as error
 * numbers. TearDown resets the injected failures so that none carries into the next test.
 */
#include "common/textfile/textfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/base/os.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::ReadFile;
using sentravo::testing::WriteFile;
using textfile::Mode;
using textfile::TextFile;

class TextFileTest : public sentravo::testing::StationTest {
 protected:
  void TearDown() override { os::ResetForTests(); }

  std::string Path() const { return root_.path() + "/text.txt"; }

  // Everything readable from a file holding disk bytes, and where reading stopped.
  std::string ReadAll(const std::string& disk, std::int64_t* stopped_at = nullptr,
                      textfile::EndOfText end = textfile::EndOfText::kByte1A) {
    EXPECT_TRUE(WriteFile(Path(), disk));
    TextFile file;
    EXPECT_EQ(file.Open(Path(), Mode::kRead, end), 0);
    // The buffer has room for more than the file holds, since translation only shrinks text or
    // keeps its length. The result is then cut to the count Read returned.
    std::string text(disk.size() + 8, '?');
    text.resize(file.Read(text.data(), text.size()));
    // Every case must reach the end cleanly: eof is set and no error is recorded.
    EXPECT_TRUE(file.eof());
    EXPECT_EQ(file.error(), 0);
    if (stopped_at != nullptr) *stopped_at = file.Tell();
    return text;
  }
};

TEST_F(TextFileTest, WriteTurnsEachLineFeedIntoCrLfAndLeavesOtherBytes) {
  struct Case {
    std::string text, disk;
  } cases[] = {
      {"a\nb", "a\r\nb"},
      {"\n\n", "\r\n\r\n"},
      {"a\r\nb", "a\r\r\nb"},  // a CR before the line feed is kept, and the feed gets its own
      {"lone\rcr", "lone\rcr"},
      {std::string("x\x1Ay\0z", 5), std::string("x\x1Ay\0z", 5)},
      {"", ""},
  };
  // Each case reopens with kWriteUpdate, which empties the file, so the cases do not mix.
  for (const Case& c : cases) {
    TextFile file;
    ASSERT_EQ(file.Open(Path(), Mode::kWriteUpdate), 0);
    EXPECT_EQ(file.Write(c.text), c.text.size());
    // Tell counts disk bytes: writing a, a line feed and b is 3 characters but leaves Tell at 4.
    EXPECT_EQ(file.Tell(), static_cast<std::int64_t>(c.disk.size())) << "positions count disk bytes";
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadFile(Path()), c.disk);
  }
}

TEST_F(TextFileTest, ReadTurnsCrLfIntoLineFeedAndStopsAtEndOfTextByte) {
  struct Case {
    std::string disk, text;
    std::int64_t stopped_at;
  } cases[] = {
      {"a\r\nb", "a\nb", 4},
      {"a\nb", "a\nb", 3},        // a bare line feed stays one
      {"a\rb", "a\rb", 3},        // a lone CR stays
      {"a\r", "a\r", 2},          // also at the end of the file
      {"a\r\r\nb", "a\r\nb", 5},  // only the CR right before the feed goes
      {"ab\x1A"
       "cd",
       "ab", 2},                // 0x1A ends the text; Tell points at it
      {"a\r\x1A\n", "a\r", 2},  // a CR before 0x1A is no line end
      {"\x1A", "", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    std::int64_t stopped_at = -1;
    // In the end-of-text cases Tell stops at the 0x1A byte. For ab, 0x1A, cd it is 2, not 5.
    EXPECT_EQ(ReadAll(c.disk, &stopped_at), c.text) << "disk: " << c.disk;
    EXPECT_EQ(stopped_at, c.stopped_at) << "disk: " << c.disk;
  }
}

TEST_F(TextFileTest, ReadToTheFileEndTakesEndOfTextBytesAsData) {
  struct Case {
    std::string disk, text;
  } cases[] = {
      {"ab\x1A"
       "cd",
       "ab\x1A"
       "cd"},
      {"a\r\n\x1A\r\n", "a\n\x1A\n"},  // line ends still translated around it
      {"\x1A", "\x1A"},
  };
  for (const Case& c : cases) {
    std::int64_t stopped_at = -1;
    // With kFileEnd, 0x1A is ordinary data and reading goes on to the last byte, so Tell equals
    // the file size.
    EXPECT_EQ(ReadAll(c.disk, &stopped_at, textfile::EndOfText::kFileEnd), c.text) << "disk: " << c.disk;
    EXPECT_EQ(stopped_at, static_cast<std::int64_t>(c.disk.size())) << "disk: " << c.disk;
  }
}

TEST_F(TextFileTest, CrLfSplitAcrossReadBuffersIsStillOneLineFeed) {
  // With 4095 the CR is byte 4095 and the LF is byte 4096, which splits the pair across a
  // 4096-byte boundary. With 4096 the pair starts on that boundary, and 8191 splits it at the next
  // one.
  for (std::size_t before : {4095u, 4096u, 8191u}) {
    std::string disk = std::string(before, 'x') + "\r\n" + "y";
    EXPECT_EQ(ReadAll(disk), std::string(before, 'x') + "\ny") << before;
  }
}

TEST_F(TextFileTest, ReadLineReturnsPiecesOfAtMostNCharacters) {
  ASSERT_TRUE(WriteFile(Path(), "abcdefg\r\nhi\r\n\r\na\rb\nlast"));
  TextFile file;
  ASSERT_EQ(file.Open(Path(), Mode::kRead), 0);
  std::vector<std::string> pieces;
  std::string piece;
  while (file.ReadLine(&piece, 3)) pieces.push_back(piece);
  // With a limit of 3, a longer line is cut: abcdefg comes out as abc, def, then g with its line
  // feed. Only a line feed ends a line, so a, CR, b fills one piece and its line feed comes alone.
  EXPECT_EQ(pieces, (std::vector<std::string>{"abc", "def", "g\n", "hi\n", "\n", "a\rb", "\n", "las", "t"}));
  // After the last piece, ReadLine returns false and leaves the piece empty.
  EXPECT_TRUE(piece.empty());
  EXPECT_TRUE(file.eof());
}

TEST_F(TextFileTest, ReadLineEndsAtEndOfTextByteAndZeroLimitReadsNothing) {
  ASSERT_TRUE(WriteFile(Path(),
                        "ab\x1A"
                        "cd\r\n"));
  TextFile file;
  ASSERT_EQ(file.Open(Path(), Mode::kRead), 0);
  std::string piece;
  // A limit of 0 returns false without moving, so Tell stays 0.
  EXPECT_FALSE(file.ReadLine(&piece, 0));
  EXPECT_EQ(file.Tell(), 0);
  ASSERT_TRUE(file.ReadLine(&piece, 80));
  EXPECT_EQ(piece, "ab");
  // The 0x1A byte ended the text, so the next call finds nothing.
  EXPECT_FALSE(file.ReadLine(&piece, 80));
  // Seeking past the end byte clears the end and reads on.
  ASSERT_EQ(file.Seek(1, SEEK_CUR), 0);
  ASSERT_TRUE(file.ReadLine(&piece, 80));
  EXPECT_EQ(piece, "cd\n");
}

TEST_F(TextFileTest, SeekAndTellCountBytesOnDiskAcrossWritesAndReads) {
  TextFile file;
  ASSERT_EQ(file.Open(Path(), Mode::kWriteUpdate), 0);
  ASSERT_EQ(file.Write("ab\ncd\n"), 6u);
  // Two line feeds became CR LF: 6 characters take 8 bytes on disk.
  EXPECT_EQ(file.Tell(), 8);
  ASSERT_EQ(file.Seek(0, SEEK_SET), 0);
  char text[3];
  ASSERT_EQ(file.Read(text, 3), 3u);
  EXPECT_EQ(std::string(text, 3), "ab\n");
  // Reading ab and a line feed consumed 4 disk bytes.
  EXPECT_EQ(file.Tell(), 4);
  // Writing right after reading goes where reading stopped.
  ASSERT_EQ(file.Write("X"), 1u);
  EXPECT_EQ(file.Tell(), 5);
  // The file is 8 bytes long, so 3 back from the end is byte 5, just after the X written over c at
  // byte 4.
  ASSERT_EQ(file.Seek(-3, SEEK_END), 0);
  EXPECT_EQ(file.Tell(), 5);
  std::string piece;
  ASSERT_TRUE(file.ReadLine(&piece, 10));
  EXPECT_EQ(piece, "d\n");
  // 8 − 9 would be −1, before the start of the file, so it is refused with EINVAL. The unknown
  // whence 42 is refused the same way.
  EXPECT_EQ(file.Seek(-9, SEEK_END), EINVAL);
  EXPECT_EQ(file.Seek(0, 42), EINVAL);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFile(Path()), "ab\r\nXd\r\n");
  // After Close, Tell returns −1 and a second Close returns EBADF.
  EXPECT_EQ(file.Tell(), -1);
  EXPECT_EQ(file.Close(), EBADF);
}

TEST_F(TextFileTest, OpenModes) {
  TextFile file;
  // Both read modes need the file to exist already.
  EXPECT_EQ(file.Open(Path(), Mode::kRead), ENOENT);
  EXPECT_EQ(file.Open(Path(), Mode::kReadUpdate), ENOENT);
  EXPECT_FALSE(file.is_open());

  ASSERT_TRUE(WriteFile(Path(), "old text\r\n"));
  // "r+t" keeps the contents and writes over them in place.
  ASSERT_EQ(file.Open(Path(), Mode::kReadUpdate), 0);
  ASSERT_EQ(file.Write("new"), 3u);
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(ReadFile(Path()), "new text\r\n");
  // "rt" refuses writes.
  ASSERT_EQ(file.Open(Path(), Mode::kRead), 0);
  // A write in read mode writes nothing and records EBADF.
  EXPECT_EQ(file.Write("x"), 0u);
  EXPECT_EQ(file.error(), EBADF);
  ASSERT_EQ(file.Close(), 0);
  // "w+t" empties the file, and reads back what it wrote.
  ASSERT_EQ(file.Open(Path(), Mode::kWriteUpdate), 0);
  EXPECT_EQ(ReadFile(Path()), "");
  ASSERT_EQ(file.Write("1\n2"), 3u);
  // Before Flush the text may still be buffered. After it, the file on disk holds the translated
  // bytes.
  ASSERT_EQ(file.Flush(), 0);
  EXPECT_EQ(ReadFile(Path()), "1\r\n2") << "Flush hands the data to the system";
  ASSERT_EQ(file.Seek(0, SEEK_SET), 0);
  char text[8];
  // Read returns its count, which is used directly as the string length.
  EXPECT_EQ(std::string(text, file.Read(text, sizeof text)), "1\n2");
}

TEST_F(TextFileTest, FailuresOfTheSystemAreReportedNotHidden) {
  TextFile file;
  ASSERT_EQ(file.Open(Path(), Mode::kWriteUpdate), 0);
  ASSERT_EQ(file.Write("buffered\n"), 9u);
  // The first pwrite fails. That is the write Close makes of the buffered line, so Close returns
  // ENOSPC.
  os::FailNthCall(os::Call::pwrite, 1, ENOSPC);
  EXPECT_EQ(file.Close(), ENOSPC);

  ASSERT_TRUE(WriteFile(Path(), "data"));
  ASSERT_EQ(file.Open(Path(), Mode::kRead), 0);
  os::FailNthCall(os::Call::pread, 1, EIO);
  char text[4];
  EXPECT_EQ(file.Read(text, sizeof text), 0u);
  // Read returns 0 and keeps EIO as the error.
  EXPECT_EQ(file.error(), EIO);
  EXPECT_FALSE(file.eof()) << "a failed read is no end of file";
  std::string piece;
  // After a failed read, ReadLine returns false as well.
  EXPECT_FALSE(file.ReadLine(&piece, 4));

  ASSERT_EQ(file.Open(Path(), Mode::kWriteUpdate), 0);
  ASSERT_EQ(file.Write("x"), 1u);
  os::FailNthCall(os::Call::fsync, 1, EIO);
  // Sync reports the failed fsync as EIO.
  EXPECT_EQ(file.Sync(), EIO);
  EXPECT_EQ(file.Close(), 0) << "the data itself was written";
}

}  // namespace
