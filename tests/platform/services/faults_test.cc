// Failures of the system under the services layer reach its callers as
// error codes, and leave nothing half done.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/os.h"
#include "tests/platform/services/services_fixture.h"

namespace sentravo::testing {
namespace {

class FaultsTest : public ServicesTest {
 protected:
  void TearDown() override {
    os::ResetForTests();
    ::unsetenv(services::kServiceNameVariable);
    ServicesTest::TearDown();
  }
};

TEST_F(FaultsTest, StartFailuresAreReportedAndStartNothing) {
  ASSERT_EQ(AddTestService("Frail"), ERROR_SUCCESS);
  struct Case {
    os::Call call;
    int err;
    DWORD error;
  } cases[] = {
      {os::Call::socketpair, EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {os::Call::fork, EAGAIN, ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const Case& c : cases) {
    os::FailNthCall(c.call, 1, c.err);
    ServiceHandle frail("Frail");
    EXPECT_FALSE(StartServiceA(frail.get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(frail.State(), SERVICE_STOPPED);
    EXPECT_FALSE(services::internal::IsServed("Frail"));
  }
  // The failure armed once is gone: it starts.
  ServiceHandle frail("Frail");
  ASSERT_TRUE(StartServiceA(frail.get(), 0, nullptr)) << GetLastError();
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(frail.get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(services::WaitForServiceEnd("Frail", std::chrono::seconds(10)));
}

// The dispatcher of this process, told it was started as a service, cannot
// bind its control socket: it says why and keeps no instance lock.
TEST_F(FaultsTest, ADispatcherWithoutItsSocketFailsAndLetsGoOfTheInstance) {
  ::setenv(services::kServiceNameVariable, "Lonely", 1);
  for (auto call : {os::Call::socket, os::Call::bind}) {
    os::FailNthCall(call, 1, EACCES);
    static bool ran = false;
    char name[] = "Lonely";
    SERVICE_TABLE_ENTRYA table[] = {{name, [](DWORD, LPSTR*) { ran = true; }}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ran);
    int lock = ::open(services::internal::RunFilePath("Lonely", ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    ::close(lock);
  }
}

}  // namespace
}  // namespace sentravo::testing
