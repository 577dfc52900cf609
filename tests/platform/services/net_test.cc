// The net command, with the test service and with the station's trap and
// SNMP services run as services.
#include "platform/net/net.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/registry/registry.h"
#include "tests/platform/services/services_fixture.h"

namespace sentravo::testing {
namespace {

// The net program built beside the suite; each test runs it as a separate process and checks its
// exit code and output.
std::string Net() { return BinDir() + "/net"; }

// Whether a UDP port of 127.0.0.1 can be bound now.
bool UdpPortFree(int port) {
  // The probe binds and closes at once, so its answer holds only at the moment of the call.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

TEST_F(ServicesTest, NetStartsAndStopsByNameOrDisplayName) {
  // AddTestService gives the service the display name "Widget Display", and --record makes the
  // program write its main call, each control and its stop to the record file.
  ASSERT_EQ(AddTestService("Widget", "--record " + RecordPath("Widget")), ERROR_SUCCESS);
  // The lower-case "widget" still finds the key name "Widget", so lookup by name ignores case.
  RunResult r = sentravo::testing::Run({Net(), "start", "widget"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "The Widget Display service is starting.\n"
            "The Widget Display service was started successfully.\n\n");

  // The upper-case verb is accepted too; a second start exits 2 rather than 1 because the command
  // was well formed and only the service operation failed.
  r = sentravo::testing::Run({Net(), "START", "Widget"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("The requested service has already been started."), std::string::npos) << r.err;

  // With no name, start lists the running services by display name, each indented three spaces,
  // and exits 0.
  r = sentravo::testing::Run({Net(), "start"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("   Widget Display\n"), std::string::npos) << r.out;

  // Words make one name, as the uninstaller writes it.
  r = sentravo::testing::Run({Net(), "stop", "widget", "display"});
  // "widget display" matches by display name, again without regard to case.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "The Widget Display service is stopping.\n"
            "The Widget Display service was stopped successfully.\n\n");
  // The record shows main ran as Widget, one control with code 1 arrived, and the program then
  // reported itself stopped.
  EXPECT_EQ(ReadFile(RecordPath("Widget")), "main Widget\ncontrol 1\nstopped\n");

  // Stopping a stopped service is a service error (exit 2), and the message uses the display name.
  r = sentravo::testing::Run({Net(), "stop", "Widget"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("The Widget Display service is not started."), std::string::npos) << r.err;
  // An unknown name is also a service error rather than a usage error.
  r = sentravo::testing::Run({Net(), "start", "NoSuchService"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("The service name is invalid."), std::string::npos) << r.err;
  // A missing name and an unknown switch such as /q both exit 1, apart from the 2 that service
  // failures give.
  r = sentravo::testing::Run({Net(), "stop"});
  EXPECT_EQ(r.exit_code, 1);
  r = sentravo::testing::Run({Net(), "stop", "Widget", "/q"});
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(ServicesTest, NetSaysWhyAServiceDidNotStart) {
  // --fail-start 42 makes the test program fail its start with the service-specific code 42, which
  // net must pass on in its message.
  ASSERT_EQ(AddTestService("Failing", "--fail-start 42"), ERROR_SUCCESS);
  RunResult r = sentravo::testing::Run({Net(), "start", "Failing"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("The Failing Display service could not be started."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("A service specific error occurred: 42."), std::string::npos) << r.err;

  // The service is created disabled, so the start is refused before the program runs, and net
  // shows the system error number and its text.
  ASSERT_EQ(AddTestService("Off", "", {}, SERVICE_DISABLED), ERROR_SUCCESS);
  r = sentravo::testing::Run({Net(), "start", "Off"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("System error 1058 has occurred.\n\nThe service cannot be started, either because it is "
                       "disabled or because it has no enabled devices associated with it."),
            std::string::npos)
      << r.err;
}

// The station's root below "x y", beside a program "x": written unquoted,
// the service's program path would start "x"; it is refused instead, and
// quoted the same program starts.
TEST_F(ServicesTest, NetRefusesAnUnquotedProgramPathThatHoldsABlank) {
  const std::string base = StationBesideProgramX();
  // The symlinked test program sits in the station's Windows directory under "x y", so its
  // absolute path holds a blank.
  const std::string program = station::WindowsDir() + "Svc";
  ASSERT_EQ(::symlink(TEST_SERVICE_PATH, program.c_str()), 0);
  // Unquoted, the image text also reads as "<base>/x" followed by arguments.
  ASSERT_EQ(services::RegisterStationService("Unquoted", "Unquoted", program + " --record " + RecordPath("U"), {}),
            ERROR_SUCCESS);
  // The record path lies under "x y" as well, so it is quoted too, or it would split into two
  // arguments.
  ASSERT_EQ(services::RegisterStationService("Quoted", "Quoted",
                                             "\"" + program + "\" --record \"" + RecordPath("Quoted") + "\"", {}),
            ERROR_SUCCESS);

  RunResult r = sentravo::testing::Run({Net(), "start", "Unquoted"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("The Unquoted service could not be started.\n\nA system error has occurred.\n\n"
                       "System error 161 has occurred.\n\nThe specified path is invalid: the service's program "
                       "path holds a blank and must be enclosed in double quotes.\n"),
            std::string::npos)
      << r.err;
  // An empty x.ran shows that "<base>/x" never ran: the refusal does not fall back to the shorter
  // reading.
  EXPECT_EQ(ReadFile(base + "/x.ran"), "");
  ServiceHandle unquoted("Unquoted");
  // A refused start leaves the service stopped, not stuck in a start-pending state.
  EXPECT_EQ(unquoted.State(), SERVICE_STOPPED);

  r = sentravo::testing::Run({Net(), "start", "Quoted"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(RecordPath("Quoted")), "main Quoted\n");
  // Even the successful quoted start must not run "<base>/x".
  EXPECT_EQ(ReadFile(base + "/x.ran"), "");
}

TEST_F(ServicesTest, NetStopWithYesStopsDependantsFirst) {
  ASSERT_EQ(AddTestService("Base", "--record " + RecordPath("Base")), ERROR_SUCCESS);
  // Leaf depends on Base, so starting Leaf alone must bring Base up first; both are checked as
  // running below.
  ASSERT_EQ(AddTestService("Leaf", "--record " + RecordPath("Leaf"), {"Base"}), ERROR_SUCCESS);
  RunResult r = sentravo::testing::Run({Net(), "start", "Leaf"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // Without /y the question is asked; no answer is no.
  r = sentravo::testing::Run({Net(), "stop", "Base"}, "n\n");
  // Declining exits 2 and leaves both services running.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("The following services are dependent on the Base Display service.\n"), std::string::npos);
  EXPECT_NE(r.out.find("Do you want to continue this operation? (Y/N) [N]: "), std::string::npos);
  ServiceHandle base("Base"), leaf("Leaf");
  EXPECT_EQ(base.State(), SERVICE_RUNNING);
  EXPECT_EQ(leaf.State(), SERVICE_RUNNING);

  // /Y is accepted in upper case and answers the question ahead of time.
  r = sentravo::testing::Run({Net(), "stop", "Base", "/Y"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::size_t leaf_stopped = r.out.find("The Leaf Display service was stopped successfully.");
  std::size_t base_stopping = r.out.find("The Base Display service is stopping.");
  ASSERT_NE(leaf_stopped, std::string::npos) << r.out;
  ASSERT_NE(base_stopping, std::string::npos) << r.out;
  // Leaf's stop has finished before Base's stop begins: dependants stop first.
  EXPECT_LT(leaf_stopped, base_stopping);
  EXPECT_EQ(base.State(), SERVICE_STOPPED);
  EXPECT_EQ(leaf.State(), SERVICE_STOPPED);
}

// The station's services, registered as a station tool does: by program
// name, found beside the suite (SENTRAVO_BIN).
class StationServicesTest : public ServicesTest {
 protected:
  void SetUp() override {
    // Only the trap port is kept in port_; the agent port just has to be free so the SNMP service
    // can bind it.
    int agent_port = 0;  // the SNMP service's
    ASSERT_TRUE(FreeLoopbackUdpPorts(&port_, &agent_port));
    // The services file maps snmp-trap and snmp to the chosen ports, so the station services bind
    // these instead of fixed ports and parallel runs do not collide.
    ASSERT_TRUE(WriteFile(net::ServicesFile(), "snmp-trap " + std::to_string(port_) + "/udp\nsnmp " +
                                                   std::to_string(agent_port) + "/udp\n"));
    std::string name = net::StationHostName();
    ASSERT_FALSE(name.empty());
    // The station's host name resolves to loopback through the station's hosts file.
    ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.1 " + name + "\n"));
    // The images are bare program names, with and without ".exe", which resolution finds beside
    // the suite; SNMP depends on SNMPTRAP.
    ASSERT_EQ(services::RegisterStationService("SNMPTRAP", "SNMP Trap Service", "snmptrapsvc", {}), ERROR_SUCCESS);
    ASSERT_EQ(services::RegisterStationService("SNMP", "SNMP Service", "snmpsvc.exe", {"SNMPTRAP"}), ERROR_SUCCESS);
  }

  // The UDP port the trap service binds, checked by the tests through UdpPortFree.
  int port_ = 0;
};

TEST_F(StationServicesTest, TrapServiceOwnsItsPortUntilNetStop) {
  RunResult r = sentravo::testing::Run({Net(), "start", "SNMPTRAP"});
  // On failure the service's own output file in the station's temp directory is printed as well.
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << ReadFile(station::TempDir() + "SNMPTRAP.out");
  EXPECT_FALSE(UdpPortFree(port_));
  // The service logs that it listens on all addresses at the port from the services file.
  EXPECT_NE(ReadFile(station::TempDir() + "SNMPTRAP.out").find("listening on 0.0.0.0:" + std::to_string(port_)),
            std::string::npos);
  // A second instance is refused by the layer.
  r = sentravo::testing::Run({Net(), "start", "snmptrap"});
  EXPECT_EQ(r.exit_code, 2);

  // The trap service is stopped by display name with /y; nothing depends on it while running, so
  // only its two lines appear.
  r = sentravo::testing::Run({Net(), "stop", "SNMP Trap Service", "/y"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "The SNMP Trap Service service is stopping.\n"
            "The SNMP Trap Service service was stopped successfully.\n\n");
  // After the stop returns, the port can be bound again, so the process has let go of its socket.
  EXPECT_TRUE(UdpPortFree(port_));
  ServiceHandle trap("SNMPTRAP");
  EXPECT_EQ(trap.State(), SERVICE_STOPPED);
}

TEST_F(StationServicesTest, ATrapPortInUseReachesNetAsTheServiceError) {
  // The holder binds INADDR_ANY, since addr is zeroed, on the trap port before the start, so the
  // service's own bind fails.
  int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  RunResult r = sentravo::testing::Run({Net(), "start", "SNMPTRAP"});
  ::close(holder);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("The SNMP Trap Service service could not be started."), std::string::npos) << r.err;
  // The trap service's failure to bind comes back to net as service-specific error 1.
  EXPECT_NE(r.err.find("A service specific error occurred: 1."), std::string::npos) << r.err;
  // The service's log entry begins with its name and " : ".
  EXPECT_NE(ReadFile(station::TempDir() + "SNMPTRAP.out").find("SNMPTRAP : "), std::string::npos);
  ServiceHandle trap("SNMPTRAP");
  EXPECT_EQ(trap.State(), SERVICE_STOPPED);
}

TEST_F(StationServicesTest, SnmpServiceStartsTheTrapServiceAndStopsBeforeIt) {
  // Starting SNMP must start its dependency SNMPTRAP first; both are then running.
  RunResult r = sentravo::testing::Run({Net(), "start", "SNMP"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << ReadFile(station::TempDir() + "SNMP.out");
  ServiceHandle trap("SNMPTRAP"), snmp("SNMP");
  EXPECT_EQ(trap.State(), SERVICE_RUNNING);
  EXPECT_EQ(snmp.State(), SERVICE_RUNNING);
  EXPECT_NE(ReadFile(station::TempDir() + "SNMP.out").find("snmpsvc: running with 0 extension agents"),
            std::string::npos);

  // Stopping the trap service with /y must first stop SNMP, which depends on it.
  r = sentravo::testing::Run({Net(), "STOP", "SNMP Trap Service", "/y"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The SNMP stop finishing before the trap stop begins proves the order.
  EXPECT_LT(r.out.find("The SNMP Service service was stopped successfully."),
            r.out.find("The SNMP Trap Service service is stopping."))
      << r.out;
  EXPECT_EQ(trap.State(), SERVICE_STOPPED);
  EXPECT_EQ(snmp.State(), SERVICE_STOPPED);
  // Once both are stopped, the trap port is free again.
  EXPECT_TRUE(UdpPortFree(port_));
}

}  // namespace
}  // namespace sentravo::testing
