// libTrapRelay.so as a host loads it. This test program exports its
// kernel-object layer as the SNMP service does, so the agent's handles are
// its handles.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "common/channel/channel_names.h"
#include "platform/kobj/kobj.h"
#include "platform/snmpsvc/extension_agent.h"
#include "platform/station/station.h"
#include "tests/support/channel_writer.h"
#include "tests/support/station_fixture.h"

namespace {

std::string LibraryPath() { return sentravo::testing::BinDir() + "/libTrapRelay.so"; }
std::string AgentLog() { return station::TempDir() + "TrapRelay.log"; }

// Whether some descriptor of this process is open on the file.
bool HoldsOpen(const std::string& path) {
  // realpath resolves symlinks and relative parts, so the result can be compared with the absolute
  // targets the kernel shows under /proc/self/fd; a file that does not exist gives false before
  // any descriptor is looked at.
  char real[4096];
  if (::realpath(path.c_str(), real) == nullptr) return false;
  bool held = false;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(fds)) {
      char target[4096];
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      // readlink does not add a terminating null, so only the n bytes it returns are used; the "."
      // and ".." entries are not links, give a negative n and are skipped.
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      // The scan does not stop at the first match, so the directory is always read to its end and
      // then closed.
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == real) held = true;
    }
    ::closedir(fds);
  }
  return held;
}

TEST(TrapRelayLibrary, ExportsOnlyTheExtensionAgentEntryPoints) {
  auto nm = sentravo::testing::Run({"nm", "-D", "--defined-only", LibraryPath()});
  ASSERT_EQ(nm.exit_code, 0) << nm.err;
  std::set<std::string> names;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    // Each line of nm -D ends with the symbol name after its last space, so only that last field
    // is kept; lines with no space are ignored.
    auto blank = line.rfind(' ');
    if (blank != std::string::npos) names.insert(line.substr(blank + 1));
  }
  // Equality of whole sets means any extra defined dynamic symbol fails the test, as does a
  // missing entry point.
  EXPECT_EQ(names, (std::set<std::string>{"SnmpExtensionInit", "SnmpExtensionQuery", "SnmpExtensionTrap"})) << nm.out;
}

class LoadedTrapRelay : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    // RTLD_NOW binds every symbol at load, so an import the test program does not export makes
    // dlopen fail here instead of at a later call.
    library_ = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    init_ = reinterpret_cast<PFNSNMPEXTENSIONINIT>(::dlsym(library_, "SnmpExtensionInit"));
    trap_ = reinterpret_cast<PFNSNMPEXTENSIONTRAP>(::dlsym(library_, "SnmpExtensionTrap"));
    ASSERT_NE(init_, nullptr);
    ASSERT_NE(trap_, nullptr);
  }
  void TearDown() override {
    if (library_ != nullptr) ::dlclose(library_);
  }

  void* library_ = nullptr;
  PFNSNMPEXTENSIONINIT init_ = nullptr;
  PFNSNMPEXTENSIONTRAP trap_ = nullptr;
};

// The log is open from loading to unloading, and emptied at each load.
TEST_F(LoadedTrapRelay, LogLivesAsLongAsTheLibrary) {
  EXPECT_TRUE(HoldsOpen(AgentLog()));
  EXPECT_TRUE(sentravo::testing::ReadFile(AgentLog()).empty());
  ::dlclose(library_);
  // Cleared so that TearDown does not close the handle a second time.
  library_ = nullptr;
  EXPECT_FALSE(HoldsOpen(AgentLog()));

  // Stale content is written before the reload, so the emptiness check below shows that loading
  // truncates the log.
  ASSERT_TRUE(sentravo::testing::WriteFile(AgentLog(), "an earlier run\n"));
  library_ = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library_, nullptr) << ::dlerror();
  EXPECT_TRUE(HoldsOpen(AgentLog()));
  EXPECT_TRUE(sentravo::testing::ReadFile(AgentLog()).empty());
}

// The trap event the agent creates is a handle of the host, and the list it
// allocates is freed by the host's allocator.
TEST_F(LoadedTrapRelay, HandsItsEventAndVariablesToTheHost) {
  HANDLE event = nullptr;
  AsnObjectIdentifier view{};
  ASSERT_EQ(init_(0, &event, &view), TRUE);
  ASSERT_GE(GetEventPollFd(event), 0);
  // A zero timeout only polls: before any record is written the event must still be unsignalled.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  sentravo::testing::ChannelWriter writer;
  ASSERT_TRUE(writer.Write(sentravo::testing::HeartbeatLostRecord("10.1.2.3")));
  // A single heartbeat-lost record on the channel is enough to signal the event the host holds.
  ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  AsnObjectIdentifier enterprise{};
  AsnInteger32 generic = 0, specific = 0;
  AsnTimeticks time_stamp = 0;
  SnmpVarBindList variables{};
  ASSERT_EQ(trap_(&enterprise, &generic, &specific, &time_stamp, &variables), TRUE);
  EXPECT_EQ(variables.len, 21u);
  EXPECT_EQ(specific, 24);
  // The list is released through the host's SnmpUtilVarBindListFree, which must also reset the
  // list pointer.
  SnmpUtilVarBindListFree(&variables);
  EXPECT_EQ(variables.list, nullptr);
  // The second call returns FALSE because only one record was written.
  EXPECT_EQ(trap_(&enterprise, &generic, &specific, &time_stamp, &variables), FALSE);
}

}  // namespace
