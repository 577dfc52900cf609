#include <atomic>

#include "platform/kobj/kobj.h"
#include "tests/platform/kobj/kobj_fixture.h"

namespace kobj_test {
namespace {

// The worker waits on a go event, so the test decides when it ends.
struct Worker {
  HANDLE go = nullptr;
  std::atomic<int> runs{0};
};

DWORD RunWorker(void* parameter) {
  auto* worker = static_cast<Worker*>(parameter);
  worker->runs.fetch_add(1);
  return WaitForSingleObject(worker->go, INFINITE) == WAIT_OBJECT_0 ? 7 : 99;
}

TEST_F(KobjTest, ThreadHandleIsSignalledWhenTheRoutineReturnsAndStaysSo) {
  Worker worker;
  worker.go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(worker.go, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &RunWorker, &worker, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);

  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  // Waiting on the thread together with an event reports the thread's index.
  HANDLE other = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(SetEvent(worker.go));
  HANDLE both[] = {other, thread};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_OBJECT_0 + 1);
  // A finished thread satisfies every later wait.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(worker.runs.load(), 1);

  EXPECT_TRUE(CloseHandle(thread));
  EXPECT_FALSE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(other);
  CloseHandle(worker.go);
}

TEST_F(KobjTest, ThreadWithoutRoutineOrWithFlagsIsRefused) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateThread(nullptr, 0, &RunWorker, nullptr, 4 /* suspended */, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kobj_test
