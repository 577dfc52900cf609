/*
 * Exercises events inside one process: auto- and manual-reset release, initial state, timeouts, a
 * wake from another thread, the poll descriptor, a second create of a name, access rights, and the
 * errors that waits, sets and resets give for wrong handles. EventKindTest runs its cases once
 * with an unnamed event and once with a named one, passing GetParam straight to CreateEventA.
 * Readable peeks at a descriptor with a zero-timeout poll, and MsSince measures a wait on the
 * steady clock. Waits with timeouts of 0 or 50 ms check state at once, while kPatience bounds
 * waits that should succeed.
 */
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/kobj/kobj_fixture.h"
#include "tests/platform/kobj/peer.h"

namespace kobj_test {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds elapsed on the steady clock, which changes to the wall clock cannot move backwards.
long MsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// True only when an immediate poll reports POLLIN; it reads nothing, so it never consumes the
// event's signal.
bool Readable(int fd) {
  struct pollfd pfd = {fd, POLLIN, 0};
  return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN) != 0;
}

// Unnamed and named events behave alike; the named ones go through the FIFO.
class EventKindTest : public KobjTest, public ::testing::WithParamInterface<const char*> {};

// The name generator turns the nullptr and named params into the test-name suffixes Unnamed and
// Named.
INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, EventKindTest, ::testing::Values(nullptr, "ZorvIssueTrap"),
                         [](const auto& param_info) { return std::string(param_info.param ? "Named" : "Unnamed"); });

TEST_P(EventKindTest, AutoResetReleasesOneWaitPerSet) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, GetParam()));
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

// Sets do not add up: two sets release one wait, and the next wait runs its full 50 ms and times
// out.
TEST_P(EventKindTest, SetTwiceThenWaitTwiceReleasesOnce) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, GetParam()));
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(SetEvent(event.get()));
  ASSERT_TRUE(SetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 50), WAIT_TIMEOUT);
}

// An auto-reset event created signalled gives that signal to the first wait only.
TEST_P(EventKindTest, InitialStateSignalled) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, TRUE, GetParam()));
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST_P(EventKindTest, ManualResetStaysSignalledUntilReset) {
  UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, GetParam()));
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(SetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(ResetEvent(event.get()));  // resetting a non-signalled event is no error
}

TEST_P(EventKindTest, TimeOutIsHonoured) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, GetParam()));
  ASSERT_NE(event, nullptr);
  // The 50 ms wait must take at least 50 ms yet return well before kPatience.
  auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(event.get(), 50), WAIT_TIMEOUT);
  long waited = MsSince(start);
  EXPECT_GE(waited, 50);
  EXPECT_LT(waited, kPatience);
}

TEST_P(EventKindTest, SetFromAnotherThreadWakesTheWait) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, GetParam()));
  ASSERT_NE(event, nullptr);
  DWORD result = WAIT_FAILED;
  // Whether the thread starts waiting before or after SetEvent, the auto-reset event holds the
  // signal until taken, so the wait returns WAIT_OBJECT_0 either way; kPatience keeps a broken
  // wake from hanging the test.
  std::thread waiter([&] { result = WaitForSingleObject(event.get(), kPatience); });
  ASSERT_TRUE(SetEvent(event.get()));
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST_P(EventKindTest, PollFdIsReadableWhileSignalled) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, GetParam()));
  ASSERT_NE(event, nullptr);
  // The descriptor mirrors the signal: readable after a set, not readable once a wait has taken
  // it; Readable's own check leaves the signal for that wait.
  int fd = GetEventPollFd(event.get());
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Readable(fd));
  ASSERT_TRUE(SetEvent(event.get()));
  EXPECT_TRUE(Readable(fd));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_FALSE(Readable(fd));
}

TEST_F(KobjTest, PollFdOfWhatIsNoEventIsMinusOne) {
  // A null handle gives -1 with ERROR_INVALID_HANDLE, and a mapping handle, being no event, also
  // gives -1.
  EXPECT_EQ(GetEventPollFd(nullptr), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr));
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetEventPollFd(mapping.get()), -1);
}

TEST_F(KobjTest, SecondCreateOpensTheSameEventAndKeepsItsKind) {
  UniqueHandle first(CreateEventA(nullptr, FALSE, FALSE, "Shared"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Manual reset and initial state of a create that opens are ignored.
  UniqueHandle second(CreateEventA(nullptr, TRUE, TRUE, "Shared"));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The event stays auto-reset and unsignalled although the second create asked for manual reset
  // and signalled: one set through second releases one wait on first, then second times out.
  EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(second.get()));
  EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_TIMEOUT);
}

TEST_F(KobjTest, OpenedManualResetEventIsManualReset) {
  UniqueHandle created(CreateEventA(nullptr, TRUE, TRUE, "Manual"));
  ASSERT_NE(created, nullptr);
  // The open names no kind, yet the event is manual reset: repeated waits through either handle
  // all succeed.
  UniqueHandle opened(OpenEventA(SYNCHRONIZE, FALSE, "Manual"));
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(opened.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(created.get(), 0), WAIT_OBJECT_0);
}

TEST_F(KobjTest, OpenEventFailsWhenNobodyHoldsIt) {
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Nobody"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Briefly");
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  // Closing the only handle removes the name, so a later open fails as for a name never created.
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Briefly"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A null name is a bad parameter, not a missing object.
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(KobjTest, EventAccessRightsAreEnforced) {
  UniqueHandle created(CreateEventA(nullptr, FALSE, FALSE, "Rights"));
  ASSERT_NE(created, nullptr);

  UniqueHandle wait_only(OpenEventA(SYNCHRONIZE, FALSE, "Rights"));
  ASSERT_NE(wait_only, nullptr);
  // SYNCHRONIZE alone allows waiting but refuses both set and reset.
  EXPECT_FALSE(SetEvent(wait_only.get()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ResetEvent(wait_only.get()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  UniqueHandle set_only(OpenEventA(EVENT_MODIFY_STATE, FALSE, "Rights"));
  ASSERT_NE(set_only, nullptr);
  EXPECT_TRUE(SetEvent(set_only.get()));
  // EVENT_MODIFY_STATE alone allows the set but refuses a wait and the poll descriptor.
  EXPECT_EQ(WaitForSingleObject(set_only.get(), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetEventPollFd(set_only.get()), -1);
  // The refused wait took nothing.
  EXPECT_EQ(WaitForSingleObject(wait_only.get(), 0), WAIT_OBJECT_0);
}

TEST_F(KobjTest, WaitForMultipleReturnsTheFirstSignalledIndex) {
  std::vector<UniqueHandle> owners;
  std::vector<HANDLE> events;
  for (int i = 0; i < 3; ++i) {
    owners.emplace_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ASSERT_NE(owners.back(), nullptr);
    events.push_back(owners.back().get());
  }
  EXPECT_EQ(WaitForMultipleObjects(3, events.data(), FALSE, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(events[2]));
  // Setting event 2 wakes the wait with index 2.
  EXPECT_EQ(WaitForMultipleObjects(3, events.data(), FALSE, kPatience), WAIT_OBJECT_0 + 2);
  ASSERT_TRUE(SetEvent(events[2]));
  ASSERT_TRUE(SetEvent(events[1]));
  // With events 1 and 2 set the lower index is reported first, and each wait takes only the signal
  // it reports, so event 2 still answers the next wait.
  EXPECT_EQ(WaitForMultipleObjects(3, events.data(), FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events.data(), FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events.data(), FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(KobjTest, WaitForMultipleTakesUpToSixtyFourEvents) {
  std::vector<UniqueHandle> owners;
  std::vector<HANDLE> events;
  // The loop runs MAXIMUM_WAIT_OBJECTS + 1 times, making 65 events, so one call can exceed the
  // limit by one.
  for (DWORD i = 0; i <= MAXIMUM_WAIT_OBJECTS; ++i) {
    owners.emplace_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ASSERT_NE(owners.back(), nullptr);
    events.push_back(owners.back().get());
  }
  ASSERT_TRUE(SetEvent(events[63]));
  // Index 63 is the last of the first 64, so it is found at the limit; adding the 65th handle
  // makes the call fail.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, events.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, events.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(KobjTest, WaitFailsDistinctlyOnWhatItCannotWaitFor) {
  // Both events start signalled, so any case that did not fail would return WAIT_OBJECT_0 and take
  // a signal.
  UniqueHandle a(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  UniqueHandle b(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr));
  ASSERT_TRUE(a && b && mapping);
  int local = 0;
  struct Case {
    const char* what;
    std::vector<HANDLE> handles;
    BOOL wait_all;
    DWORD error;
  };
  const Case cases[] = {
      {"no handles", {}, FALSE, ERROR_INVALID_PARAMETER},
      {"wait for all", {a.get(), b.get()}, TRUE, ERROR_NOT_SUPPORTED},
      {"a handle twice", {a.get(), a.get()}, FALSE, ERROR_INVALID_PARAMETER},
      {"null handle", {a.get(), nullptr}, FALSE, ERROR_INVALID_HANDLE},
      {"invalid handle value", {INVALID_HANDLE_VALUE}, FALSE, ERROR_INVALID_HANDLE},
      {"garbage", {&local}, FALSE, ERROR_INVALID_HANDLE},
      {"a mapping", {mapping.get()}, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the last error first keeps a code left by an earlier case from passing this one.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(c.handles.size()), c.handles.data(), c.wait_all, 0),
              WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A null array with a nonzero count fails as well; only the single wait's error is checked
  // after.
  EXPECT_EQ(WaitForMultipleObjects(2, nullptr, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // No refused wait took a signal.
  EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b.get(), 0), WAIT_OBJECT_0);
}

TEST_F(KobjTest, SetAndResetRefuseWhatIsNoEvent) {
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr));
  ASSERT_NE(mapping, nullptr);
  // Each of null, INVALID_HANDLE_VALUE and a mapping is refused by both calls with
  // ERROR_INVALID_HANDLE.
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, mapping.get()}) {
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

}  // namespace
}  // namespace kobj_test
