// Failures of the system, injected through the platform's fault plan.
#include <chrono>
#include <cstring>

#include "tests/platform/kobj/kobj_fixture.h"

namespace kobj_test {
namespace {

TEST_F(KobjTest, FailedFifoCreationLeavesNothingBehind) {
  os::FailNthCall(os::Call::mkfifo, 1, ENOSPC);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "ZorvIssueTrap"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_DISK_FULL);
  EXPECT_TRUE(ObjectFiles().empty());

  // A failure after the FIFO was made takes it away again.
  os::FailNthCall(os::Call::fchmod, 1, EPERM);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "ZorvIssueTrap"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(ObjectFiles().empty());

  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, "ZorvIssueTrap"));
  EXPECT_NE(event, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(KobjTest, FailedCommitLeavesNoMappingBehind) {
  os::FailNthCall(os::Call::fallocate, 1, ENOSPC);
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 794, "ZorvTrapInfo"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_DISK_FULL);
  EXPECT_TRUE(ObjectFiles().empty());
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "ZorvTrapInfo"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(KobjTest, FileSystemThatCannotReserveStillGetsZeroedMemory) {
  os::FailNthCall(os::Call::fallocate, 1, EOPNOTSUPP, true);
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 794, "ZorvTrapInfo"));
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[793], 0);
  view[793] = 1;
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_GE(os::CallsSinceArmed(os::Call::fallocate), 1);
}

TEST_F(KobjTest, FailedMapIsReportedAndTheNextOneWorks) {
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 794, "ZorvTrapInfo"));
  ASSERT_NE(mapping, nullptr);
  os::FailNthCall(os::Call::mmap, 1, ENOMEM);
  EXPECT_EQ(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 794), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 794);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST_F(KobjTest, FailedOpenIsReportedAsItsCause) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, "ZorvIssueTrap"));
  ASSERT_NE(event, nullptr);
  os::FailNthCall(os::Call::open, 1, EMFILE, true);
  EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, FALSE, "ZorvIssueTrap"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
  os::ResetForTests();
  UniqueHandle opened(OpenEventA(EVENT_MODIFY_STATE, FALSE, "ZorvIssueTrap"));
  EXPECT_NE(opened, nullptr);
}

TEST_F(KobjTest, FailedWriteFailsSetEvent) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, "ZorvIssueTrap"));
  ASSERT_NE(event, nullptr);
  os::FailNthCall(os::Call::write, 1, EIO);
  EXPECT_FALSE(SetEvent(event.get()));
  EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
}

TEST_F(KobjTest, InterruptedWaitGoesOnForTheTimeLeft) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  ASSERT_NE(event, nullptr);
  os::FailNthCall(os::Call::poll, 1, EINTR);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event.get(), 50), WAIT_TIMEOUT);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_GE(os::CallsSinceArmed(os::Call::poll), 2);
}

TEST_F(KobjTest, FailedPollIsWaitFailedNotTimeout) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  ASSERT_NE(event, nullptr);
  os::FailNthCall(os::Call::poll, 1, ENOMEM);
  EXPECT_EQ(WaitForSingleObject(event.get(), 1000), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(KobjTest, FailedReadIsWaitFailed) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, TRUE, "ZorvIssueTrap"));
  ASSERT_NE(event, nullptr);
  os::FailNthCall(os::Call::read, 1, EIO);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);  // EIO's one code in the table
  // The signal was not lost to the failed read.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace kobj_test
