// The node list cannot be saved when the heartbeat monitor learns a machine:
// its directory is read-only, or the disk is full. Both are made for real:
// the directory loses its write permission (root, which writes through any
// permission, does the learning on a thread that has given up that
// privilege), and the new list is written onto /dev/full, which refuses every
// byte with ENOSPC. The old list stays whole, PulseWatch.log has one line,
// the node is kept, and the next save that can be made holds it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/pet/pet_constants.h"
#include "heartbeat/monitor/pulse_watch.h"
#include "heartbeat/nodes/node_list.h"
#include "platform/base/os.h"
#include "tests/heartbeat/monitor_fakes.h"
#include "tests/heartbeat/nodes_test_support.h"

namespace faults::testing {
namespace {

using pulsewatch::NodeListPath;
using sentravo::testing::ReadFile;
using sentravo::testing::WriteFile;

// One record as it lies on disk: the name NUL-filled to 64 bytes, the
// interval little-endian (no byte 0x0A in these).
std::string Record(const std::string& name, std::uint32_t interval) {
  std::string record = name;
  record.resize(64, '\0');
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>(interval >> (8 * i)));
  return record;
}

// Runs work on a thread of its own. With drop_privilege that thread first
// gives up the right to write through file permissions (capabilities belong
// to a thread, so the rest of the process keeps it). *permissions_hold tells
// whether a file could then not be made in dir, as for anyone else.
void OnThread(bool drop_privilege, const std::string& dir, bool* permissions_hold, const std::function<void()>& work) {
  std::thread thread([&] {
    if (drop_privilege) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2] = {};
      if (::syscall(SYS_capget, &header, data) == 0) {
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
          data[cap / 32].effective &= ~(1u << (cap % 32));
        }
        ::syscall(SYS_capset, &header, data);
      }
    }
    const std::string probe = dir + "/probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    *permissions_hold = fd < 0 && errno == EACCES;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
    }
    if (*permissions_hold) work();
  });
  thread.join();
}

class NodeListSaveFaultsTest : public pulsewatch::testing::NodesTest {
 protected:
  void TearDown() override {
    os::ResetForTests();
    ::chmod(station::WindowsDir().c_str(), 0755);
    ::unlink((NodeListPath() + ".new").c_str());
    NodesTest::TearDown();
  }

  void Heartbeat(pulsewatch::PulseWatch& watch, const std::string& address) {
    std::vector<UINT> ids(std::begin(sentravo::kPetEnterpriseOid), std::end(sentravo::kPetEnterpriseOid));
    AsnObjectIdentifier enterprise{static_cast<UINT>(ids.size()), ids.data()};
    SnmpVarBindList none{};
    sentravo::PetTrap trap(&enterprise, address.c_str(), 6, pulsewatch::kHeartbeatSpecific, 1234, &none);
    EXPECT_EQ(watch.CheckForEntityPresence(trap), 1);
    // The machine is learned and the list saved on the monitor's threads,
    // started from this one (and so without its privilege when it has none).
    watch.Flush();
  }
};

TEST_F(NodeListSaveFaultsTest, UnsavableListStaysWholeWithOneLogLineAndTheNodeIsSavedLater) {
  using os::Call;
  const std::string dir = station::WindowsDir();
  const std::string fresh = NodeListPath() + ".new";
  struct Case {
    const char* fault;
    // Makes the fault for real; false when this machine cannot have it.
    std::function<bool()> make;
    std::function<void()> clear;
    bool needs_permissions;  // the fault is one of permissions, which root passes
    // The same refusal through the file-system seam, where it cannot be real.
    Call seam_call;
    int seam_errno;
    const char* logged;
  };
  const Case cases[] = {
      {"read-only directory", [&] { return ::chmod(dir.c_str(), 0555) == 0; }, [&] { ::chmod(dir.c_str(), 0755); },
       true, Call::open, EACCES, "PulseWatch : Could not open Nodes list file to write"},
      {"full disk", [&] { return ::access("/dev/full", W_OK) == 0 && ::symlink("/dev/full", fresh.c_str()) == 0; },
       [&] { ::unlink(fresh.c_str()); }, false, Call::pwrite, ENOSPC,
       "PulseWatch : Could not write Nodes list file: No space left on device"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(station::MakeDirs(dir));
    const std::string old_list = Record("10.0.0.1", 300) + Record("10.0.0.2", 0);
    ASSERT_TRUE(WriteFile(NodeListPath(), old_list));
    const std::size_t logged_before = LogMessages().size();
    pulsewatch::testing::FakeHeartbeatSystem system;
    pulsewatch::testing::RecordingForwarder forwarder;
    system.SetInterval("10.0.0.3", 60);
    system.SetInterval("10.0.0.4", 120);
    pulsewatch::PulseWatch watch(NodeListPath(), &system, &forwarder);
    ASSERT_EQ(watch.nodes().LoadList(), 0);

    auto learn = [&] { Heartbeat(watch, "10.0.0.3"); };
    bool real = c.make();
    if (real && c.needs_permissions) {
      OnThread(::geteuid() == 0, dir, &real, learn);
    } else if (real) {
      learn();
    }
    c.clear();
    if (!real) {
      std::printf("%s: made through the file-system seam on this machine\n", c.fault);
      os::FailNthCall(c.seam_call, 1, c.seam_errno);
      learn();
      os::ResetForTests();
    }

    EXPECT_EQ(ReadFile(NodeListPath()), old_list);
    EXPECT_EQ(::access(fresh.c_str(), F_OK), -1);
    std::vector<std::string> messages = LogMessages();
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(logged_before));
    EXPECT_EQ(messages, std::vector<std::string>{c.logged});
    {
      pulsewatch::NodeTable::Access held(watch.nodes().table());
      EXPECT_NE(held.Find("10.0.0.3"), nullptr);
    }

    // The next machine's save can be made, and holds both.
    Heartbeat(watch, "10.0.0.4");
    EXPECT_EQ(ReadFile(NodeListPath()), old_list + Record("10.0.0.3", 60) + Record("10.0.0.4", 120));
    EXPECT_EQ(LogMessages().size(), logged_before + 1);
  }
}

}  // namespace
}  // namespace faults::testing
