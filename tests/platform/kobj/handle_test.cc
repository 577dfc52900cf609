/*
 * Exercises the handle table. CloseHandle must refuse values it never issued or has already
 * closed. Objects of other layers, registered with kobj::RegisterHandle, are looked up by type,
 * refused by calls meant for other kinds, freed on close and, if waitable, waited on together with
 * events. The last tests show that a closed handle's value is not issued again, and that a named
 * object's file lasts until its last handle closes.
 */
#include "platform/kobj/handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "tests/platform/kobj/kobj_fixture.h"
#include "tests/platform/kobj/peer.h"

namespace kobj_test {
namespace {

// A handle kind of some later layer.
class Probe final : public kobj::KernelObject {
 public:
  // Probe reports its destruction through the flag pointer, so a test can tell when the table has
  // dropped its last reference.
  explicit Probe(bool* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { *destroyed_ = true; }

 private:
  // Points at a flag owned by the test, which must outlive the Probe.
  bool* destroyed_;
};

// A waitable kind of some later layer: signalled while its pipe holds data.
class PipeObject final : public kobj::WaitableObject {
 public:
  PipeObject() {
    // If pipe2 fails, both ends are set to -1, so PollFd and the destructor get no valid
    // descriptor.
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~PipeObject() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Waits poll this read end, which becomes readable once Signal has written a byte.
  int PollFd() const override { return fds_[0]; }
  // Consumes one byte per satisfied wait. The pipe is non-blocking, so when it is empty read
  // returns -1 rather than blocking and satisfied stays false. The true return value means no
  // error, and this kind never reports one.
  bool TryWait(bool* satisfied) override {
    char byte;
    *satisfied = ::read(fds_[0], &byte, 1) == 1;
    return true;
  }
  void Signal() { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }

 private:
  int fds_[2];
};

TEST_F(KobjTest, CloseHandleRefusesWhatWasNotHandedOut) {
  int local = 0;
  HANDLE closed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(closed, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  // The loop tries null, INVALID_HANDLE_VALUE, an arbitrary number, the address of a stack
  // variable and a handle already closed.
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x1234),
                   static_cast<HANDLE>(&local), closed}) {
    // Clearing the last error first proves that CloseHandle itself set ERROR_INVALID_HANDLE.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST_F(KobjTest, CloseHandleFreesHandlesOfOtherLayers) {
  bool destroyed = false;
  // The temporary shared_ptr dies here, so the table holds the only reference and closing the
  // handle destroys the Probe.
  HANDLE h = kobj::RegisterHandle(std::make_shared<Probe>(&destroyed));
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(kobj::LookupHandleAs<Probe>(h), nullptr);
  // Other kinds are not taken for it, nor it for them.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(kobj::LookupHandle(h), nullptr);
}

TEST_F(KobjTest, WaitsTakeWaitableKindsOfOtherLayers) {
  auto pipe = std::make_shared<PipeObject>();
  UniqueHandle other(kobj::RegisterHandle(pipe));
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(other && event);
  HANDLE both[] = {event.get(), other.get()};
  // Neither object is signalled, and a zero timeout returns at once.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  std::thread signaller([&] { pipe->Signal(); });
  // WAIT_OBJECT_0 + 1 names index 1 of both, the pipe object, which the other thread signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kPatience), WAIT_OBJECT_0 + 1);
  signaller.join();
  // TryWait consumed the pipe's only byte, so nothing is signalled again.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(KobjTest, HandleValuesAreNotReused) {
  HANDLE first = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(first));
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Had the value been reissued, a stale copy of first would reach the new event.
  EXPECT_NE(first, second);
  EXPECT_TRUE(CloseHandle(second));
}

TEST_F(KobjTest, LastCloseRemovesTheObjectFiles) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Ev");
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "Map");
  ASSERT_TRUE(event && mapping);
  // Each named object has one file, named "kobj." followed by its name.
  EXPECT_EQ(ObjectFiles(), (std::vector<std::string>{"kobj.Ev", "kobj.Map"}));
  HANDLE event2 = OpenEventA(SYNCHRONIZE, FALSE, "Ev");
  HANDLE mapping2 = OpenFileMappingA(FILE_MAP_READ, FALSE, "Map");
  ASSERT_TRUE(event2 && mapping2);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(CloseHandle(mapping));
  // The handles from the Open calls keep both files after the creating handles close.
  EXPECT_EQ(ObjectFiles().size(), 2u);
  EXPECT_TRUE(CloseHandle(event2));
  EXPECT_TRUE(CloseHandle(mapping2));
  EXPECT_TRUE(ObjectFiles().empty());
}

}  // namespace
}  // namespace kobj_test
