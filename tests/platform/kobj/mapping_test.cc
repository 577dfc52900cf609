/*
 * Exercises file mappings made with INVALID_HANDLE_VALUE. New mappings start zeroed and are shared
 * between handles, and a second create keeps the first size. A handle's access limits the views it
 * can map, which is checked down to page protections in /proc/self/maps. View offsets must be
 * aligned to kAllocationGranularity and stay inside the size. A view keeps its mapping and file
 * alive after the handle closes, and bad arguments, handles and addresses are refused with
 * specific errors.
 */
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/platform/kobj/kobj_fixture.h"

namespace kobj_test {
namespace {

// 794 bytes is less than a page, so the tests also cover a mapping whose size ends partway through
// a page.
constexpr DWORD kRecordSize = 794;

// The permissions /proc/self/maps shows for the mapping that starts at view.
std::string Permissions(const void* view) {
  // Each line of /proc/self/maps begins "start-end perms". The hex start is compared with the
  // view's address, and an empty string means no mapping starts there.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  auto start = reinterpret_cast<std::uintptr_t>(view);
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range;
    std::string perms;
    fields >> range >> perms;
    if (std::stoull(range.substr(0, range.find('-')), nullptr, 16) == start) return perms;
  }
  return "";
}

bool AllZero(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST_F(KobjTest, NewMappingIsZeroFilledAndSharedByEveryHandle) {
  UniqueHandle created(
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kRecordSize, "ZorvTrapInfo"));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Offset 12 and the text written there are arbitrary, and only their round trip through the
  // second handle matters.
  auto* writer = static_cast<char*>(MapViewOfFile(created.get(), FILE_MAP_ALL_ACCESS, 0, 0, kRecordSize));
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(AllZero(writer, kRecordSize));
  std::strcpy(writer + 12, "node-7");

  UniqueHandle opened(OpenFileMappingA(FILE_MAP_READ, TRUE, "ZorvTrapInfo"));
  ASSERT_NE(opened, nullptr);
  auto* reader = static_cast<const char*>(MapViewOfFile(opened.get(), FILE_MAP_READ, 0, 0, kRecordSize));
  ASSERT_NE(reader, nullptr);
  EXPECT_STREQ(reader + 12, "node-7");
  // The reader sees a byte written after it was mapped, so both views share one memory rather than
  // holding copies.
  writer[12] = 'N';
  EXPECT_EQ(reader[12], 'N');
  EXPECT_TRUE(UnmapViewOfFile(reader));
  EXPECT_TRUE(UnmapViewOfFile(writer));
}

TEST_F(KobjTest, SecondCreateReportsAlreadyExistsAndKeepsTheSize) {
  UniqueHandle first(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100, "Sized"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The larger size asked for here is ignored, and the object keeps the 100 bytes it was created
  // with.
  UniqueHandle second(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, "Sized"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // A view 101 bytes long runs one byte past the kept size of 100, so it is refused. A length of 0
  // then maps exactly the 100 bytes.
  EXPECT_EQ(MapViewOfFile(second.get(), FILE_MAP_WRITE, 0, 0, 101), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  void* view = MapViewOfFile(second.get(), FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST_F(KobjTest, ReadOnlyHandlesGiveOnlyReadOnlyViews) {
  UniqueHandle created(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Record"));
  ASSERT_NE(created, nullptr);
  UniqueHandle read_only(OpenFileMappingA(FILE_MAP_READ, FALSE, "Record"));
  ASSERT_NE(read_only, nullptr);
  // A handle opened with FILE_MAP_READ can give neither write views nor all-access views.
  for (DWORD access : {FILE_MAP_WRITE, FILE_MAP_ALL_ACCESS}) {
    EXPECT_EQ(MapViewOfFile(read_only.get(), access, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // A mapping created PAGE_READONLY refuses write views even through its own creating handle.
  UniqueHandle page_read_only(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr));
  ASSERT_NE(page_read_only, nullptr);
  EXPECT_EQ(MapViewOfFile(page_read_only.get(), FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  void* view = MapViewOfFile(page_read_only.get(), FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST_F(KobjTest, ReadViewIsMappedReadOnly) {
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Record"));
  ASSERT_NE(mapping, nullptr);
  // volatile keeps the write inside EXPECT_DEATH from being optimised away.
  auto* view = static_cast<volatile char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // "r--s" means a shared mapping without write permission, so the read view is protected at page
  // level and not merely by the API.
  EXPECT_EQ(Permissions(const_cast<char*>(view)), "r--s");
  // EXPECT_DEATH runs the write in a child process, where the page fault kills it without harming
  // this test.
  EXPECT_DEATH(view[0] = 'x', "");
  void* writable = MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(writable, nullptr);
  EXPECT_EQ(Permissions(writable), "rw-s");
  EXPECT_TRUE(UnmapViewOfFile(writable));
  EXPECT_TRUE(UnmapViewOfFile(const_cast<char*>(view)));
}

TEST_F(KobjTest, ViewsStartAtGranularityAndStayInside) {
  const DWORD size = 3 * kAllocationGranularity;
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, "Big"));
  ASSERT_NE(mapping, nullptr);
  auto* whole = static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(whole, nullptr);
  // A view at offset one granule sees the same bytes as the whole view at that offset: second[3]
  // is whole[kAllocationGranularity + 3].
  auto* second = static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, kAllocationGranularity, 16));
  ASSERT_NE(second, nullptr);
  second[3] = 'q';
  EXPECT_EQ(whole[kAllocationGranularity + 3], 'q');
  whole[size - 1] = 'z';  // bytes 0 maps to the very end

  // Offset 4096 is expected to fail with ERROR_MAPPED_ALIGNMENT, so the test relies on 4096 not
  // being a multiple of kAllocationGranularity.
  EXPECT_EQ(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 4096, 16), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);
  // An offset equal to the size leaves nothing to map, and with length 0 this fails too.
  EXPECT_EQ(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, size, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A high offset word of 1 puts the start at 2^32 or more, far past the three-granule size.
  EXPECT_EQ(MapViewOfFile(mapping.get(), FILE_MAP_READ, 1, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Starting at two granules, kAllocationGranularity + 1 bytes ends exactly one byte past the last
  // granule.
  EXPECT_EQ(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 2 * kAllocationGranularity, kAllocationGranularity + 1),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(UnmapViewOfFile(second));
  EXPECT_TRUE(UnmapViewOfFile(whole));
}

TEST_F(KobjTest, ViewKeepsTheMappingAfterItsHandleCloses) {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "Kept");
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "still here");
  // The handle closes while the view is still mapped. The reopen below finding "still here" shows
  // the name and data survived.
  ASSERT_TRUE(CloseHandle(mapping));

  UniqueHandle again(OpenFileMappingA(FILE_MAP_READ, FALSE, "Kept"));
  ASSERT_NE(again, nullptr);
  auto* copy = static_cast<const char*>(MapViewOfFile(again.get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "still here");
  EXPECT_TRUE(UnmapViewOfFile(copy));
  again.reset();

  // Only the view is left, and it still holds the file. Unmapping it is the last release, and that
  // removes both the file and the name.
  EXPECT_EQ(ObjectFiles().size(), 1u);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(ObjectFiles().empty());
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "Kept"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(KobjTest, UnmapRefusesWhatIsNoView) {
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, nullptr));
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  int local = 0;
  for (const void* address :
       {static_cast<const void*>(nullptr), static_cast<const void*>(&local), static_cast<const void*>(view + 1)}) {
    EXPECT_FALSE(UnmapViewOfFile(address));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  }
  EXPECT_TRUE(UnmapViewOfFile(view));
  // A view already unmapped is refused a second time.
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST_F(KobjTest, MappingCallsRefuseBadArguments) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  ASSERT_NE(event, nullptr);
  struct Case {
    const char* what;
    HANDLE file;
    DWORD protect;
    DWORD size;
    DWORD error;
  };
  const Case cases[] = {
      {"size 0", INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, ERROR_INVALID_PARAMETER},
      {"executable pages", INVALID_HANDLE_VALUE, 0x40, 64, ERROR_INVALID_PARAMETER},
      {"no protection", INVALID_HANDLE_VALUE, 0, 64, ERROR_INVALID_PARAMETER},
      {"a file handle", event.get(), PAGE_READWRITE, 64, ERROR_NOT_SUPPORTED},
      {"a null file handle", nullptr, PAGE_READWRITE, 64, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CreateFileMappingA(c.file, nullptr, c.protect, 0, c.size, "Bad"), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // None of the refused creates left a file under the name "Bad".
  EXPECT_TRUE(ObjectFiles().empty());

  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "Good"));
  ASSERT_NE(mapping, nullptr);
  // An access mask of 0 and a null name are both refused as bad parameters, before any lookup.
  EXPECT_EQ(OpenFileMappingA(0, FALSE, "Good"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MapViewOfFile(mapping.get(), 0, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Null, INVALID_HANDLE_VALUE and an event handle are each refused as handles that are not
  // mappings.
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, event.get()}) {
    EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST_F(KobjTest, UnnamedMappingLeavesNothingInTheRunDirectory) {
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* view = static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(AllZero(view, 4096));
  view[4095] = 1;
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The handle is still open, yet no file exists, so an unnamed mapping never puts one in the run
  // directory.
  EXPECT_TRUE(ObjectFiles().empty());
}

}  // namespace
}  // namespace kobj_test
