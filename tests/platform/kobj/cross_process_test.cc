// Objects shared with kobj_peer processes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/kobj/kobj_fixture.h"
#include "tests/platform/kobj/peer.h"

namespace kobj_test {
namespace {

using Lines = std::vector<std::string>;

// Reads n lines of a peer's output.
Lines ReadLines(Peer& peer, int n) {
  // Reads exactly n lines in order, so a test can compare a peer's whole burst of replies against
  // one expected list.
  Lines lines;
  for (int i = 0; i < n; ++i) lines.push_back(peer.ReadLine());
  return lines;
}

// With no process holding the names, each peer's open prints "error 2" and the peer exits with
// that same number; 2 is the Win32 ERROR_FILE_NOT_FOUND that the in-process opens below report.
TEST_F(KobjTest, OpenFailsInAnotherProcessWhenNobodyHoldsTheObject) {
  Peer event_peer({"open-event", "ZorvIssueTrap", "modify"});
  EXPECT_EQ(event_peer.ReadLine(), "error 2");
  EXPECT_EQ(event_peer.Wait(), 2);
  Peer map_peer({"open-map", "ZorvTrapInfo", "write"});
  EXPECT_EQ(map_peer.ReadLine(), "error 2");
  EXPECT_EQ(map_peer.Wait(), 2);
}

TEST_F(KobjTest, ObjectsOfAKilledCreatorAreGone) {
  // The creator makes an auto-reset event created signalled and a 794-byte mapping, writes text at
  // offset 0, prints ready and then holds both, so the kill strikes while it still owns them.
  Peer creator({"create-event", "ZorvIssueTrap", "auto", "1", "create-map", "ZorvTrapInfo", "794", "write", "0",
                "before the crash", "ready", "hold"});
  ASSERT_EQ(ReadLines(creator, 4), (Lines{"created", "created", "written", "ready"}));
  {
    // Opening here proves both objects exist; these handles close at the end of the block, so
    // after the kill no process holds them.
    UniqueHandle event(OpenEventA(SYNCHRONIZE, FALSE, "ZorvIssueTrap"));
    UniqueHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, "ZorvTrapInfo"));
    ASSERT_NE(event, nullptr);
    ASSERT_NE(mapping, nullptr);
  }
  creator.Kill();

  // With the creator gone nothing holds the objects, so the opens fail here and in a fresh peer
  // alike.
  EXPECT_EQ(OpenEventA(EVENT_MODIFY_STATE, FALSE, "ZorvIssueTrap"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "ZorvTrapInfo"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  Peer late({"open-event", "ZorvIssueTrap", "modify"});
  EXPECT_EQ(late.ReadLine(), "error 2");

  // What the crashed creator left counts as nothing: a new create starts over.
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, "ZorvIssueTrap"));
  ASSERT_NE(event, nullptr);
  // ERROR_SUCCESS rather than ERROR_ALREADY_EXISTS shows the create made a new event, and the
  // timeout below shows it did not inherit the crashed event's signalled state.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 794, "ZorvTrapInfo"));
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // A size of 0 maps the whole mapping; all 794 bytes must be zero, so the text written before the
  // crash is gone.
  auto* view = static_cast<const char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::count(view, view + 794, '\0'), 794);
  EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST_F(KobjTest, ObjectLivesWhileAnyProcessHoldsIt) {
  // This raw handle is closed by hand once the holder has opened the event, leaving the peer as
  // its only holder.
  HANDLE created = CreateEventA(nullptr, FALSE, FALSE, "ZorvIssueTrap");
  ASSERT_NE(created, nullptr);
  Peer holder({"open-event", "ZorvIssueTrap", "sync", "ready", "hold", "wait", "0"});
  ASSERT_EQ(ReadLines(holder, 2), (Lines{"opened", "ready"}));
  ASSERT_TRUE(CloseHandle(created));

  UniqueHandle opened(OpenEventA(EVENT_MODIFY_STATE, FALSE, "ZorvIssueTrap"));
  ASSERT_NE(opened, nullptr);
  // The set goes through a handle opened after the creator's handle closed, which works only
  // because the holder kept the event alive.
  ASSERT_TRUE(SetEvent(opened.get()));
  opened.reset();
  // The pending signal lived on in the holder too.
  holder.CloseInput();
  // Closing the holder's input ends its hold, reported as released, and then it runs its wait with
  // the 0 given in its arguments.
  EXPECT_EQ(ReadLines(holder, 2), (Lines{"released", "signalled"}));
  EXPECT_EQ(holder.Wait(), 0);
  // Once the last holder exits, the name no longer opens and the fixture's ObjectFiles is empty.
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "ZorvIssueTrap"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(ObjectFiles().empty());
}

TEST_F(KobjTest, SetInOneProcessWakesAWaiterInAnother) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, "ZorvIssueTrap"));
  ASSERT_NE(event, nullptr);
  Peer waiter({"open-event", "ZorvIssueTrap", "sync", "ready", "wait", "5000"});
  ASSERT_EQ(ReadLines(waiter, 2), (Lines{"opened", "ready"}));
  ASSERT_TRUE(SetEvent(event.get()));
  EXPECT_EQ(waiter.ReadLine(), "signalled");
  EXPECT_EQ(waiter.Wait(), 0);

  // The waiter took the first set, so the event is unsignalled again; the setter peer's set is
  // what the test's own wait must catch within kPatience.
  Peer setter({"open-event", "ZorvIssueTrap", "modify", "set"});
  EXPECT_EQ(WaitForSingleObject(event.get(), kPatience), WAIT_OBJECT_0);
  EXPECT_EQ(setter.Wait(), 0);
}

TEST_F(KobjTest, AutoResetReleasesOneWaiterOnly) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, "ZorvIssueTrap"));
  ASSERT_NE(event, nullptr);
  std::vector<std::unique_ptr<Peer>> waiters;
  for (int i = 0; i < 2; ++i) {
    // Both peers wait only 1000 ms, so the one that gets no signal ends with timeout instead of
    // stalling the test.
    waiters.push_back(std::make_unique<Peer>(Lines{"open-event", "ZorvIssueTrap", "sync", "ready", "wait", "1000"}));
  }
  for (auto& waiter : waiters) ASSERT_EQ(ReadLines(*waiter, 2), (Lines{"opened", "ready"}));
  ASSERT_TRUE(SetEvent(event.get()));
  Lines outcomes;
  for (auto& waiter : waiters) outcomes.push_back(waiter->ReadLine());
  // Which peer wins is not fixed, so the outcomes are sorted before comparing: one signalled, one
  // timeout.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (Lines{"signalled", "timeout"}));
  // The released waiter took the single set, leaving the auto-reset event unsignalled.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST_F(KobjTest, ManualResetReleasesEveryWaiter) {
  UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, "Shutdown"));
  ASSERT_NE(event, nullptr);
  std::vector<std::unique_ptr<Peer>> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.push_back(std::make_unique<Peer>(Lines{"open-event", "Shutdown", "sync", "ready", "wait", "5000"}));
  }
  for (auto& waiter : waiters) ASSERT_EQ(ReadLines(*waiter, 2), (Lines{"opened", "ready"}));
  ASSERT_TRUE(SetEvent(event.get()));
  for (auto& waiter : waiters) EXPECT_EQ(waiter->ReadLine(), "signalled");
  // The manual-reset event stays signalled after releasing both waiters, so the test's own wait
  // succeeds too.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
}

TEST_F(KobjTest, SetTwiceInAnotherProcessReleasesOneWait) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, "ZorvIssueTrap"));
  ASSERT_NE(event, nullptr);
  Peer setter({"open-event", "ZorvIssueTrap", "modify", "set", "set"});
  // Reading both set replies first makes sure both sets happened before the test waits; the second
  // added nothing, so only one wait succeeds.
  ASSERT_EQ(ReadLines(setter, 3), (Lines{"opened", "set", "set"}));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 50), WAIT_TIMEOUT);
}

TEST_F(KobjTest, WaitForMultipleSeesWhichOneAnotherProcessSet) {
  std::vector<UniqueHandle> owners;
  std::vector<HANDLE> events;
  for (const char* name : {"First", "Second", "Third"}) {
    owners.emplace_back(CreateEventA(nullptr, FALSE, FALSE, name));
    ASSERT_NE(owners.back(), nullptr);
    events.push_back(owners.back().get());
  }
  Peer setter({"open-event", "Third", "modify", "set"});
  // Only Third is set by the peer, so the wait reports index 2 of the test's array.
  EXPECT_EQ(WaitForMultipleObjects(3, events.data(), FALSE, kPatience), WAIT_OBJECT_0 + 2);

  // This waiter's list is First then Second, so setting Second (events[1]) comes back as index 1
  // of its own list.
  Peer waiter({"open-event", "First", "sync", "open-event", "Second", "sync", "ready", "wait-any", "5000"});
  ASSERT_EQ(ReadLines(waiter, 3), (Lines{"opened", "opened", "ready"}));
  ASSERT_TRUE(SetEvent(events[1]));
  EXPECT_EQ(waiter.ReadLine(), "index 1");
  EXPECT_EQ(waiter.Wait(), 0);
}

TEST_F(KobjTest, SharedMemoryWrittenByOneProcessIsReadByAnother) {
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 794, "ZorvTrapInfo"));
  ASSERT_NE(mapping, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 794));
  ASSERT_NE(view, nullptr);
  // The text starts at offset 12, the offset the reader peer reads 64 bytes from.
  std::strcpy(view + 12, "from the test");

  Peer reader({"open-map", "ZorvTrapInfo", "read", "read", "12", "64"});
  EXPECT_EQ(ReadLines(reader, 2), (Lines{"opened", "data from the test"}));
  EXPECT_EQ(reader.Wait(), 0);

  Peer writer({"open-map", "ZorvTrapInfo", "write", "write", "300", "from-the-peer"});
  ASSERT_EQ(ReadLines(writer, 2), (Lines{"opened", "written"}));
  // The peer's write at offset 300 shows in the test's own view, since both map the same memory.
  EXPECT_STREQ(view + 300, "from-the-peer");

  // Opened with read access only, the peer's write is refused with error 5, the Win32
  // ERROR_ACCESS_DENIED.
  Peer read_only({"open-map", "ZorvTrapInfo", "read", "write", "0", "x"});
  EXPECT_EQ(ReadLines(read_only, 2), (Lines{"opened", "error 5"}));
  EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST_F(KobjTest, SecondCreateInAnotherProcessReportsAlreadyExists) {
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, "ZorvIssueTrap"));
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 794, "ZorvTrapInfo"));
  ASSERT_TRUE(event && mapping);
  // Each create in the peer finds the test's object and prints exists instead of created.
  Peer second({"create-event", "ZorvIssueTrap", "auto", "0", "create-map", "ZorvTrapInfo", "794"});
  EXPECT_EQ(ReadLines(second, 2), (Lines{"exists", "exists"}));

  Peer first({"create-event", "Theirs", "auto", "0", "create-map", "TheirMap", "64", "ready", "hold"});
  ASSERT_EQ(ReadLines(first, 3), (Lines{"created", "created", "ready"}));
  // The reverse: creating the peer's held object still returns a handle, with ERROR_ALREADY_EXISTS
  // as the last error.
  UniqueHandle theirs(CreateEventA(nullptr, FALSE, FALSE, "Theirs"));
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  UniqueHandle their_map(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "TheirMap"));
  ASSERT_NE(their_map, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST_F(KobjTest, ConcurrentCreatorsOfAStaleMappingZeroItOnce) {
  // A creator writes stale text at offset 0 of a 4096-byte mapping and is killed while holding it.
  Peer crashed({"create-map", "ZorvTrapInfo", "4096", "write", "0", "stale", "ready", "hold"});
  ASSERT_EQ(ReadLines(crashed, 3), (Lines{"created", "written", "ready"}));
  crashed.Kill();

  // Each creator writes its own mark: a second zeroing would wipe the mark
  // of a creator that came before.
  std::vector<std::unique_ptr<Peer>> creators;
  for (int i = 0; i < 4; ++i) {
    // Creator i reads 16 bytes at offset 0, writes mark i at offset 100*(i+1), e.g. mark2 at 300,
    // then holds until its input closes.
    creators.push_back(
        std::make_unique<Peer>(Lines{"create-map", "ZorvTrapInfo", "4096", "read", "0", "16", "write",
                                     std::to_string(100 * (i + 1)), "mark" + std::to_string(i), "ready", "hold"}));
  }
  int created = 0;
  for (auto& creator : creators) {
    std::string outcome = creator->ReadLine();
    EXPECT_TRUE(outcome == "created" || outcome == "exists") << outcome;
    // Of the concurrent creates exactly one may report created; the rest find the object and
    // report exists.
    created += outcome == "created";
    // An empty data line shows each creator, whatever its turn, saw the stale text already
    // cleared.
    EXPECT_EQ(ReadLines(*creator, 3), (Lines{"data ", "written", "ready"}));
  }
  {
    UniqueHandle mapping(OpenFileMappingA(FILE_MAP_READ, FALSE, "ZorvTrapInfo"));
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<const char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // All four marks survive, so no later creator zeroed the mapping after an earlier one had
    // written.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(view + 100 * (i + 1)), "mark" + std::to_string(i));
    EXPECT_TRUE(UnmapViewOfFile(view));
  }
  EXPECT_EQ(created, 1);
  // Closing each input releases its holder; once all have exited no object files remain.
  for (auto& creator : creators) {
    creator->CloseInput();
    EXPECT_EQ(creator->ReadLine(), "released");
    EXPECT_EQ(creator->Wait(), 0);
  }
  EXPECT_TRUE(ObjectFiles().empty());
}

}  // namespace
}  // namespace kobj_test
