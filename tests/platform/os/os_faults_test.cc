// Each layer meets a failing system call through the one fault plan and hands
// its caller what the caller expects: the Windows error of a Windows-shaped
// call, the errno of a C-runtime-shaped one, the outcome or status of the
// suite's own calls. One row per layer and call.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/textfile/textfile.h"
#include "emitters/wiresend/trap_sender.h"
#include "platform/base/os.h"
#include "platform/base/status.h"
#include "platform/dmi/dmiclient.h"
#include "platform/kobj/kobj.h"
#include "platform/net/net.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/services/service_db.h"
#include "platform/services/services.h"
#include "platform/station/station.h"
#include "tests/emitters/wiresend/wiresend_station.h"
#include "tests/platform/dmi/provider_process.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::ProviderProcess;
using sentravo::wiresend::CachedTrapSender;

class OsFaultsTest : public sentravo::testing::StationTest {
 protected:
  void TearDown() override {
    os::ResetForTests();
    ::unsetenv(services::kServiceNameVariable);
  }

  // One call of a layer, as its caller sees the result.
  struct Case {
    const char* layer;
    os::Call call;
    int nth;
    int err;
    std::function<long()> run;
    long expected;
  };

  // Each case runs first with its call failing, then once more without, to
  // show that the failure alone made the difference.
  void Check(const Case& c, long expected_without_fault) {
    SCOPED_TRACE(std::string(c.layer) + ": " + os::CallName(c.call) + " #" + std::to_string(c.nth) + " fails with " +
                 std::to_string(c.err));
    os::FailNthCall(c.call, c.nth, c.err);
    long failed = c.run();
    EXPECT_GE(os::CallsSinceArmed(c.call), c.nth) << "the layer never made the call";
    os::ClearFaults();
    EXPECT_EQ(failed, c.expected);
    EXPECT_EQ(c.run(), expected_without_fault);
  }

  static long LastErrorOr(bool ok) { return ok ? static_cast<long>(ERROR_SUCCESS) : GetLastError(); }
};

TEST_F(OsFaultsTest, RegistryProfileAndTextFiles) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Faults", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  DWORD value = 1;
  auto set_value = [&] {
    ++value;
    return static_cast<long>(RegSetValueExA(key, "V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value));
  };
  const std::string ini = station::JoinPath(station::WindowsDir(), "faults.ini");
  int written = 0;  // a new text each time: an unchanged one is not written
  auto write_profile = [&] {
    std::string text = std::to_string(++written);
    return LastErrorOr(WritePrivateProfileStringA("S", "K", text.c_str(), ini.c_str()) != FALSE);
  };
  const std::string text = station::JoinPath(station::TempDir(), "faults.txt");
  auto write_text = [&text] {
    textfile::TextFile file;
    if (int err = file.Open(text, textfile::Mode::kWriteUpdate); err != 0) return static_cast<long>(err);
    file.Write("a line\n");
    return static_cast<long>(file.Close());
  };
  const Case cases[] = {
      {"registry", os::Call::rename, 1, EXDEV, set_value, ERROR_NOT_SAME_DEVICE},
      {"registry", os::Call::write, 1, EFBIG, set_value, ERROR_FILE_TOO_LARGE},
      {"registry", os::Call::flock, 1, EINTR, set_value, ERROR_SUCCESS},  // retried
      {"registry", os::Call::open, 1, ENFILE, set_value, ERROR_TOO_MANY_OPEN_FILES},
      {"profile", os::Call::rename, 1, EXDEV, write_profile, ERROR_NOT_SAME_DEVICE},
      {"profile", os::Call::fsync, 1, EIO, write_profile, ERROR_WRITE_FAULT},
      {"profile", os::Call::write, 1, EINTR, write_profile, ERROR_SUCCESS},  // retried
      {"text file", os::Call::open, 1, EACCES, write_text, EACCES},
      {"text file", os::Call::pwrite, 1, EFBIG, write_text, EFBIG},
      {"text file", os::Call::close, 1, EIO, write_text, EIO},
  };
  for (const Case& c : cases) Check(c, ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(OsFaultsTest, KernelObjects) {
  auto event = [] {
    HANDLE h = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (h == nullptr) return static_cast<long>(GetLastError());
    CloseHandle(h);
    return static_cast<long>(ERROR_SUCCESS);
  };
  auto named_event = [] {
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, "ZorvFaults");
    if (h == nullptr) return static_cast<long>(GetLastError());
    CloseHandle(h);
    return static_cast<long>(ERROR_SUCCESS);
  };
  auto mapping = [] {
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    if (h == nullptr) return static_cast<long>(GetLastError());
    void* view = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0);
    long result = view == nullptr ? static_cast<long>(GetLastError()) : static_cast<long>(ERROR_SUCCESS);
    if (view != nullptr) UnmapViewOfFile(view);
    CloseHandle(h);
    return result;
  };
  const Case cases[] = {
      {"kernel objects", os::Call::pipe2, 1, EMFILE, event, ERROR_TOO_MANY_OPEN_FILES},
      {"kernel objects", os::Call::mkfifo, 1, EDQUOT, named_event, ERROR_HANDLE_DISK_FULL},
      {"kernel objects", os::Call::flock, 1, ENOLCK, named_event, ERROR_NOT_SUPPORTED},
      {"kernel objects", os::Call::memfd_create, 1, ENFILE, mapping, ERROR_TOO_MANY_OPEN_FILES},
      {"kernel objects", os::Call::mmap, 1, ENOMEM, mapping, ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const Case& c : cases) Check(c, ERROR_SUCCESS);
}

// The dispatcher of this process, told it was started as a service, cannot
// make or bind its control socket.
TEST_F(OsFaultsTest, Services) {
  ::setenv(services::kServiceNameVariable, "Faulty", 1);
  auto dispatch = [] {
    char name[] = "Faulty";
    SERVICE_TABLE_ENTRYA table[] = {{name, [](DWORD, LPSTR*) {}}, {nullptr, nullptr}};
    return LastErrorOr(StartServiceCtrlDispatcherA(table) != FALSE);
  };
  const Case cases[] = {
      {"services", os::Call::socket, 1, ENFILE, dispatch, ERROR_TOO_MANY_OPEN_FILES},
      {"services", os::Call::bind, 1, EADDRINUSE, dispatch, ERROR_ADDRESS_ALREADY_ASSOCIATED},
      {"services", os::Call::listen, 1, ENOBUFS, dispatch, ERROR_NO_SYSTEM_RESOURCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os::CallName(c.call));
    os::FailNthCall(c.call, c.nth, c.err);
    EXPECT_EQ(c.run(), c.expected);
  }
}

// WireSend's sender: a trap whose socket or send fails is lost, not sent.
TEST_F(OsFaultsTest, WireSendSender) {
  int port = sentravo::testing::FreeLoopbackPort(true);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(sentravo::testing::PointStationAt(port));
  sentravo::TrapInfo info = sentravo::testing::SampleRecord();
  auto deliver = [&] {
    CachedTrapSender sender;
    return static_cast<long>(sender.Deliver(&info));
  };
  const long sent = static_cast<long>(CachedTrapSender::Outcome::kSent);
  const long lost = static_cast<long>(CachedTrapSender::Outcome::kLost);
  const Case cases[] = {
      {"WireSend", os::Call::socket, 1, EMFILE, deliver, lost},
      {"WireSend", os::Call::sendto, 1, ENOBUFS, deliver, lost},
      {"WireSend", os::Call::sendto, 1, EINTR, deliver, sent},  // sent again
  };
  for (const Case& c : cases) Check(c, sent);
}

// The DMI client against a running provider: a connection that cannot be
// made is an inactive provider.
TEST_F(OsFaultsTest, DmiClient) {
  int port = sentravo::testing::FreeLoopbackPort(false);
  ASSERT_GT(port, 0);
  ASSERT_TRUE(sentravo::testing::WriteFile(net::ServicesFile(), "zorv-dmi " + std::to_string(port) + "/tcp\n"));
  ASSERT_TRUE(sentravo::testing::WriteFile(net::HostsFile(), "127.0.0.11 node-11\n"));
  ProviderProcess provider;
  ASSERT_TRUE(provider.Start({"--address", "127.0.0.11", sentravo::testing::NicMif(), sentravo::testing::GeneralMif()}))
      << provider.err();
  auto open = [] {
    DmiStatus status = 99;
    DmiConnectionDescriptor* d = DmiMakeConnectionDescriptor("node-11", "dce", "ncacn_ip_tcp", 0, &status);
    if (status != kDmiSuccess) return static_cast<long>(status);
    DmiHandle handle = 0;
    status = DmiOpenManagementHandle(&handle, d);
    DmiFreeConnectionDescriptor(d, 0);
    if (handle != 0) DmiUnregister(handle);
    return static_cast<long>(status);
  };
  const Case cases[] = {
      {"DMI client", os::Call::socket, 1, EMFILE, open, kDmiProviderInactive},
      {"DMI client", os::Call::connect, 1, ECONNREFUSED, open, kDmiProviderInactive},
      {"DMI client", os::Call::poll, 1, EINTR, open, kDmiSuccess},  // waited again
  };
  for (const Case& c : cases) Check(c, kDmiSuccess);
}

// A station directory that cannot be made: the Windows-shaped getter fails
// with the system's reason, and the station's own getter still names the
// directory under the root, never one at the file-system root.
TEST_F(OsFaultsTest, StationDirectories) {
  const std::string fresh = root_.path() + "/fresh";
  ::setenv("SENTRAVO_ROOT", fresh.c_str(), 1);
  os::FailNthCall(os::Call::mkdir, 1, EACCES, /*persistent=*/true);
  char buffer[512];
  EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  os::Status status;
  EXPECT_EQ(station::RunDir(&status), fresh + "/run/");
  EXPECT_EQ(status.error(), EACCES);
  os::ClearFaults();
  EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), fresh.size() + 6);
  EXPECT_EQ(std::string(buffer), fresh + "/Temp/");
  ::setenv("SENTRAVO_ROOT", root_.path().c_str(), 1);
}

}  // namespace
