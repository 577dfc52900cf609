// The map session with real processes: "ovmap serve" or a host in this test
// as the session, the test client (map_test_client) as a map application.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/os.h"
#include "platform/console/console_paths.h"
#include "platform/console/map/session_host.h"
#include "platform/station/station.h"
#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"

namespace {

using console::map::SessionHost;
using sentravo::testing::BackgroundProgram;
using sentravo::testing::BinDir;
using sentravo::testing::RunResult;
using namespace std::chrono_literals;

// Each test starts from pc1, pc2 and pc3 as objects 1 to 3, with root symbols 1 to 3. The Lab
// submap (2) under the default map's root (1) holds symbols 4 and 5 for pc1 and pc2. Expected
// outputs below depend on these ids.
class MapSessionTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    // The database is made before any object is added.
    Ok(Tool("ovobj", {"init"}));
    for (const char* node : {"pc1", "pc2", "pc3"}) Ok(Tool("ovobj", {"add", node}));
    // The parent submap is named "default": a map's root submap carries the map's own name.
    Ok(Tool("ovmap", {"submap", "default", "default", "Lab"}));
    Ok(Tool("ovmap", {"place", "default", "Lab", "pc1", "pc2"}));
  }

  // The binary's path from BinDir becomes argv[0].
  static RunResult Tool(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), BinDir() + "/" + name);
    return sentravo::testing::Run(args);
  }
  static void Ok(const RunResult& r) { EXPECT_EQ(r.exit_code, 0) << r.out << r.err; }

  static RunResult Client(std::vector<std::string> args) {
    args.insert(args.begin(), MAP_TEST_CLIENT);
    return sentravo::testing::Run(args);
  }

  // By default the session starts no registered applications. The wait for the serving line lets
  // clients connect only after the session is up, and gives up after 10s.
  static void Serve(BackgroundProgram* serve, std::vector<std::string> options = {"--no-applications"}) {
    std::vector<std::string> argv{BinDir() + "/ovmap", "serve", "default"};
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_TRUE(serve->Start(argv));
    ASSERT_TRUE(serve->WaitForOutput("ovmap: serving the map default", 10s)) << serve->output();
  }

  // Callbacks are registered before the loop, so the end-of-session event reaches the client.
  // Waiting for "looping" makes the test act only once the client sits in its message loop.
  static void StartLooping(BackgroundProgram* client) {
    ASSERT_TRUE(client->Start({MAP_TEST_CLIENT, "callbacks", "loop"}));
    ASSERT_TRUE(client->WaitForOutput("looping", 10s)) << client->output();
  }

  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

// ovmap's listings and its refusals, checked against a second map.
TEST_F(MapSessionTest, OvmapKeepsMapsAndRefusesBadInput) {
  Ok(Tool("ovmap", {"create", "Building 7"}));
  Ok(Tool("ovmap", {"submap", "Building 7", "Building 7", "Floor 1"}));
  Ok(Tool("ovmap", {"place", "Building 7", "Floor 1", "pc3"}));
  Ok(Tool("ovmap", {"set-status", "Building 7", "pc3", "6"}));
  // Building 7 gets a root symbol for each of the three nodes plus pc3 on Floor 1, giving 4, while
  // default has 3 plus Lab's 2, giving 5. Submap ids 3 and 4 continue after default's 1 and 2.
  EXPECT_EQ(Tool("ovmap", {"list"}).out,
            "Building 7 (2 submaps, 4 symbols)\n"
            "    submap 3 Building 7 (root)\n"
            "    submap 4 Floor 1 (in Building 7)\n"
            "default (2 submaps, 5 symbols)\n"
            "    submap 1 default (root)\n"
            "    submap 2 Lab (in default)\n");
  // default used symbols 1 to 5, so Building 7's root symbols are 6 to 8, with pc3's at 8, and its
  // Floor 1 symbol is 9. set-status changes each of pc3's symbols on that map only, and default's
  // symbol 3 stays Unknown.
  EXPECT_EQ(Tool("ovmap", {"symbols", "Building 7", "pc3"}).out, "8 Building 7 6 Minor\n9 Floor 1 6 Minor\n");
  EXPECT_EQ(Tool("ovmap", {"symbols", "default", "pc3"}).out, "3 default 1 Unknown\n");

  struct Refused {
    std::vector<std::string> args;
    int code;
    std::string error;  // the first line on standard error
  };
  // Exit code 2 marks malformed command lines, and 1 marks well-formed requests the map refuses.
  const std::vector<Refused> refused = {
      {{}, 2, "ovmap: no command"},
      {{"frobnicate"}, 2, "ovmap: unknown command \"frobnicate\""},
      {{"create"}, 2, "ovmap: create needs MAP"},
      {{"set-status", "default", "pc1", "purple"},
       2,
       "ovmap: \"purple\" is no status (1 Unknown, 2 Normal, 3 Warning, "
       "4 Critical, 6 Minor, 7 Major)"},
      {{"serve", "default", "--fast"}, 2, "ovmap: unknown option \"--fast\" of serve"},
      {{"create", "default"}, 1, "ovmap: a map named \"default\" exists already"},
      {{"symbols", "nomap", "pc1"}, 1, "ovmap: there is no map \"nomap\""},
      {{"place", "default", "Lab", "pc1"}, 1, "ovmap: pc1: the submap shows the object 1 already (symbol 4)"},
      {{"place", "default", "Attic", "pc1"}, 1, "ovmap: the map default has no submap \"Attic\""},
      {{"submap", "default", "Lab", "Lab"}, 1, "ovmap: the map has a submap named \"Lab\" already"},
      {{"set-status", "default", "pc9", "2"}, 1, "ovmap: there is no object named \"pc9\""},
      {{"serve", "nomap"}, 1, "ovmap: cannot open the map session: there is no map \"nomap\""},
  };
  for (const Refused& r : refused) {
    RunResult got = Tool("ovmap", r.args);
    EXPECT_EQ(got.exit_code, r.code) << r.error;
    // Only the first line of standard error is compared; with no newline, the whole text is.
    EXPECT_EQ(got.err.substr(0, got.err.find('\n')), r.error);
  }
  RunResult help = Tool("ovmap", {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // rfind at position 0 checks that the help text starts with the usage line.
  EXPECT_EQ(help.out.rfind("usage: ovmap list\n", 0), 0u) << help.out;
}

TEST_F(MapSessionTest, ServesMapInfoSymbolsAndStatuses) {
  Ok(Tool("ovobj", {"remove", "pc3"}));
  BackgroundProgram serve;
  Serve(&serve);
  // Setting status 4 reaches both of pc1's symbols, 1 and 4. Status 5 is refused, because it is
  // not among the statuses the map shows, and symbol 99999 does not exist.
  RunResult r = Client({"info", "symbols", "pc1", "set", "pc1", "4", "symbols", "pc1", "set", "pc1", "5", "set-symbol",
                        "99999", "2", "symbols", "REMOVED:pc3"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The root submap is 1 and Lab 2; pc1 is shown on both.
  EXPECT_TRUE(Has(r.out, "map default permission 2 root 1\n")) << r.out;
  EXPECT_TRUE(Has(r.out,
                  "symbol 1 object 1 submap 1 status 1\nsymbol 4 object 1 submap 2 status 1\n"
                  "set 1 4: 0\nset 4 4: 0\n"
                  "symbol 1 object 1 submap 1 status 4\nsymbol 4 object 1 submap 2 status 4\n"))
      << r.out;
  // A failed call returns -1, and the client prints OVwError's code and message after it.
  EXPECT_TRUE(Has(r.out, "set 1 5: -1 error 24 5 is not a status the map shows\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "set 99999 2: -1 error 23 the map has no symbol 99999\n")) << r.out;
  // No symbol list comes back, yet the error stays 0.
  EXPECT_TRUE(Has(r.out, "symbols REMOVED:pc3: none, error 0 no error\n")) << r.out;

  // Written to the database, and told to the session's observer.
  RunResult symbols = Tool("ovmap", {"symbols", "default", "pc1"});
  // ovmap runs as its own process and reads the database, so the session's status change was
  // written there.
  EXPECT_EQ(symbols.out, "1 default 4 Critical\n4 Lab 4 Critical\n");
  // The serve process prints what its observer is told.
  EXPECT_TRUE(serve.WaitForOutput("symbol 4 of object 1: status 4 (Critical)", 10s)) << serve.output();
}

TEST_F(MapSessionTest, ReadOnlyMapRefusesStatusChanges) {
  BackgroundProgram serve;
  Serve(&serve, {"--read-only", "--no-applications"});
  RunResult r = Client({"info", "set", "pc1", "4"});
  EXPECT_TRUE(Has(r.out, "map default permission 1 root 1\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "set 1 4: -1 error 22 the map default is open read-only\n")) << r.out;
  // The database still holds status 1 on both symbols.
  EXPECT_EQ(Tool("ovmap", {"symbols", "default", "pc1"}).out, "1 default 1 Unknown\n4 Lab 1 Unknown\n");
}

TEST_F(MapSessionTest, ConnectingNeedsASessionThatSpeaksTheVersion) {
  RunResult none = Client({"info"});
  EXPECT_EQ(none.exit_code, 3);
  // With no session running, _OVwInit fails with 20, and the client exits 3.
  EXPECT_TRUE(Has(none.out, "init failed: 20 no map session is running")) << none.out;
  BackgroundProgram serve;
  Serve(&serve);
  RunResult old = Client({"--version", "4", "info"});
  EXPECT_EQ(old.exit_code, 3);
  // The session speaks version 5 and refuses a client asking for 4.
  EXPECT_TRUE(Has(old.out, "init failed: 21 the map session speaks interface version 5, not 4")) << old.out;
}

TEST_F(MapSessionTest, StoppingTheHostEndsTheSessionNormally) {
  BackgroundProgram serve, client;
  Serve(&serve);
  StartLooping(&client);
  // OnEnd exits the client with 0 when normal_end is set, so the client's exit code mirrors how
  // the session ended.
  EXPECT_EQ(serve.Stop(), 0) << serve.output();
  EXPECT_EQ(client.Wait(10s), 0) << client.output();
  EXPECT_TRUE(Has(client.out(), "end of session event 1 normal_end=1\n")) << client.output();
}

TEST_F(MapSessionTest, AKilledHostEndsTheSessionAbnormally) {
  BackgroundProgram serve, client;
  Serve(&serve);
  StartLooping(&client);
  // SIGKILL lets the host say nothing; the client takes the dropped connection as an abnormal end
  // and exits 1.
  serve.Signal(SIGKILL);
  EXPECT_EQ(client.Wait(10s), 1) << client.output();
  EXPECT_TRUE(Has(client.out(), "end of session event 1 normal_end=0\n")) << client.output();
}

TEST_F(MapSessionTest, OneSessionPerStationAndADeadOnesSocketIsTakenOver) {
  BackgroundProgram first;
  Serve(&first);
  RunResult second = Tool("ovmap", {"serve", "default", "--no-applications"});
  EXPECT_EQ(second.exit_code, 1);
  // While the first host lives, a second serve on the station is refused with exit 1.
  EXPECT_TRUE(Has(second.err, "another map session runs on this station")) << second.err;

  first.Signal(SIGKILL);
  // The wait makes sure the first host is gone before the third starts, so the check that it takes
  // over the leftover socket is real.
  first.Wait(10s);
  struct stat left {};
  EXPECT_EQ(::stat(console::MapSessionSocket().c_str(), &left), 0) << "the dead host's socket stays behind";
  BackgroundProgram third;
  Serve(&third);
  RunResult r = Client({"info"});
  EXPECT_TRUE(Has(r.out, "map default permission 2")) << r.out;
}

TEST_F(MapSessionTest, ActionsReachTheApplicationAlsoWhenTheyComeDuringACall) {
  BackgroundProgram serve, client;
  Serve(&serve);
  // The client asks for an action for itself: it comes before the call's
  // answer, and the loop delivers it afterwards.
  ASSERT_TRUE(client.Start({MAP_TEST_CLIENT, "callbacks", "invoke", "Tester", "IPMICompliant", "pc1", "pc2", "loop"},
                           {{"SENTRAVO_OVW_APPLICATION", "Tester"}}));
  ASSERT_TRUE(client.WaitForOutput("any action IPMICompliant", 10s)) << client.output();
  // The call returns 0 and the loop starts before the callback prints: the action was held during
  // the call. Selections 1,2 are pc1 and pc2, and argv holds only the action name.
  EXPECT_TRUE(Has(client.out(),
                  "invoke IPMICompliant: 0\nlooping\n"
                  "any action IPMICompliant item \"Invoked\" selections 1,2 argc 1 argv[0]=IPMICompliant\n"))
      << client.output();

  // ovmap hands it one as the operator would.
  RunResult handed = Tool("ovmap", {"action", "Tester", "VelmoHelp", "--menu", "Sentravo Help", "pc3"});
  EXPECT_EQ(handed.exit_code, 0) << handed.err;
  EXPECT_TRUE(client.WaitForOutput("any action VelmoHelp item \"Sentravo Help\" selections 3 argc 1", 10s))
      << client.output();
  RunResult nobody = Tool("ovmap", {"action", "Nobody", "VelmoHelp"});
  EXPECT_EQ(nobody.exit_code, 1);
  // An application that is not connected makes ovmap exit 1 with this exact message.
  EXPECT_EQ(nobody.err, "ovmap: the application Nobody is not connected to the map session\n");
}

// A host in the test, with an observer that notes what it is told.
class InProcessHostTest : public MapSessionTest, public SessionHost::Observer {
 protected:
  // Records each status change as (symbol, object, status), the shape Saw looks for.
  void SymbolStatusChanged(OVwSymbolId symbol, OVwObjectId object, int status) override {
    statuses_.push_back({symbol, object, static_cast<unsigned>(status)});
  }
  void MapChanged() override { ++map_changes_; }
  void ApplicationsChanged() override { ++application_changes_; }

  // Serves the session until done holds; false when it does not in time.
  static bool Pump(SessionHost& host, const std::function<bool()>& done) {
    std::uint64_t deadline = os::MonotonicMs() + 10000;
    while (!done()) {
      if (os::MonotonicMs() > deadline) return false;
      // poll waits at most 50ms for the host's descriptor. Process runs after every wait,
      // including a timeout, and done is checked again each round.
      pollfd p{host.Descriptor(), POLLIN, 0};
      ::poll(&p, 1, 50);
      host.Process();
    }
    return true;
  }

  bool Saw(std::vector<unsigned> status) const {
    return std::find(statuses_.begin(), statuses_.end(), status) != statuses_.end();
  }

  std::vector<std::vector<unsigned>> statuses_;
  int map_changes_ = 0;
  int application_changes_ = 0;
};

TEST_F(InProcessHostTest, StartsRegisteredApplicationsAndHandsThemActions) {
  std::string app_file = console::RegistrationDir() + "test.app";
  // The registered program is the test client, given arguments that register the catch-all
  // callback, a named callback for VelmoHelp, and then loop.
  ASSERT_TRUE(sentravo::testing::WriteFile(app_file, std::string("Application: TestApp\nProgram: ") + MAP_TEST_CLIENT +
                                                         "\nArgument: callbacks\nArgument: action\n"
                                                         "Argument: VelmoHelp\nArgument: loop\n"
                                                         "Action: IPMICompliant | Configure Alert Settings...\n"
                                                         "Action: VelmoHelp | Sentravo Help\n"));
  os::Status status;
  // Unlike the other in-process test, the third argument here is true, and this is the test where
  // the registered application gets started.
  std::unique_ptr<SessionHost> host = SessionHost::Open("default", false, true, this, &status);
  ASSERT_NE(host, nullptr) << status.ToString();
  auto app = [&] {
    std::vector<console::map::ApplicationState> apps = host->Applications();
    return apps.size() == 1 ? apps[0] : console::map::ApplicationState{};
  };
  ASSERT_TRUE(
      Pump(*host, [&] { return app().all_actions && app().callbacks == std::vector<std::string>{"VelmoHelp"}; }));
  EXPECT_EQ(app().decl.name, "TestApp");
  EXPECT_GT(app().pid, 0);
  // Serves matches the action name without regard to letter case.
  EXPECT_TRUE(app().Serves("velmohelp"));
  // An application connecting and registering leaves the map as it was.
  EXPECT_GT(application_changes_, 0);
  EXPECT_EQ(map_changes_, 0);

  std::string out = station::JoinPath(station::TempDir(), "ovw.TestApp.out");
  // The client's first line shows that the host gave it the application name and this station's
  // root.
  EXPECT_TRUE(sentravo::testing::WaitForFileText(out, "application TestApp root " + root_.path() + "\n", 10s));
  std::string why;
  // The selections keep the order given, 2 before 1.
  ASSERT_TRUE(host->SendAction("TestApp", "IPMICompliant", "Configure Alert Settings...", {2, 1}, &why)) << why;
  EXPECT_TRUE(sentravo::testing::WaitForFileText(
      out,
      "any action IPMICompliant item \"Configure Alert Settings...\" selections 2,1 argc 1 argv[0]=IPMICompliant\n",
      10s))
      << sentravo::testing::ReadFile(out);
  // The named callback comes before the catch-all, whatever the letter case.
  ASSERT_TRUE(host->SendAction("testapp", "VELMOHELP", "Sentravo Help", {3}, &why)) << why;
  // The "named" tag shows that the callback registered for VelmoHelp took the action, not the
  // catch-all.
  EXPECT_TRUE(
      sentravo::testing::WaitForFileText(out, "named action VELMOHELP item \"Sentravo Help\" selections 3", 10s))
      << sentravo::testing::ReadFile(out);
  EXPECT_FALSE(host->SendAction("Nobody", "IPMICompliant", "", {1}, &why));
  EXPECT_EQ(why, "the application Nobody is not connected to the map session");

  pid_t pid = app().pid;
  // A normal end makes the client exit through OnEnd with normal_end=1, after which its process
  // ends.
  host->End(true);
  EXPECT_TRUE(sentravo::testing::WaitForFileText(out, "normal_end=1\n", 10s)) << sentravo::testing::ReadFile(out);
  EXPECT_TRUE(sentravo::testing::PollUntil([&] { return sentravo::testing::ProcessEnded(pid); }, 10s));
}

TEST_F(InProcessHostTest, NoticesChangesOthersMakeInTheDatabase) {
  os::Status status;
  std::unique_ptr<SessionHost> host = SessionHost::Open("default", false, false, this, &status);
  ASSERT_NE(host, nullptr) << status.ToString();
  // submaps[0] is the root, holding pc1 to pc3, and submaps[1] is Lab; symbols[1] on each is
  // pc2's.
  console::map::MapView map = host->Map();
  ASSERT_EQ(map.submaps.size(), 2u);
  EXPECT_EQ(map.submaps[1].name, "Lab");
  ASSERT_EQ(map.submaps[1].symbols.size(), 2u);
  EXPECT_EQ(map.submaps[1].symbols[1].label, "pc2");
  OVwSymbolId on_root = map.submaps[0].symbols[1].id, on_lab = map.submaps[1].symbols[1].id;

  // The status may be given as a word; critical is 4.
  Ok(Tool("ovmap", {"set-status", "default", "pc2", "critical"}));
  // Both of pc2's symbols (object 2) must be reported at status 4, a change made by another
  // process.
  EXPECT_TRUE(Pump(*host, [&] { return Saw({on_root, 2, 4}) && Saw({on_lab, 2, 4}); }));
  EXPECT_EQ(host->Map().submaps[1].symbols[1].status, kOVwStatusCritical);

  int before = map_changes_;
  // A new node gains a root symbol, so the host sees a map change and pc9 comes last on the root.
  Ok(Tool("ovobj", {"add", "pc9"}));
  EXPECT_TRUE(Pump(*host, [&] { return map_changes_ > before; }));
  EXPECT_EQ(host->Map().submaps[0].symbols.back().label, "pc9");
  before = map_changes_;
  Ok(Tool("ovobj", {"remove", "pc9"}));
  EXPECT_TRUE(Pump(*host, [&] { return map_changes_ > before; }));
  EXPECT_EQ(host->Map().submaps[0].symbols.size(), 3u);

  // An application whose connection drops is no longer there.
  BackgroundProgram client;
  // This client is started by the test, not by the host, and connects as Tester.
  ASSERT_TRUE(client.Start({MAP_TEST_CLIENT, "callbacks", "loop"}, {{"SENTRAVO_OVW_APPLICATION", "Tester"}}));
  ASSERT_TRUE(Pump(*host, [&] { return host->Applications().size() == 1 && host->Applications()[0].connected; }));
  EXPECT_EQ(host->Applications()[0].pid, client.pid());
  before = application_changes_;
  client.Signal(SIGKILL);
  // Once its connection drops, the killed client is gone from the host's list.
  EXPECT_TRUE(Pump(*host, [&] { return host->Applications().empty(); }));
  EXPECT_GT(application_changes_, before);
}

}  // namespace
