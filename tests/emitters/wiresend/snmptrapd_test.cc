// The formatted trap as a real SNMP peer reads it: net-snmp's snmptrapd
// listens at the station's trap port and prints every field of what
// SendTrap sent.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/station/station.h"
#include "tests/emitters/wiresend/wiresend_station.h"
#include "tests/support/station_fixture.h"

extern char** environ;

namespace {

using sentravo::TrapInfo;
using Clock = std::chrono::steady_clock;

constexpr const char* kTrapDaemon = "/usr/sbin/snmptrapd";

// One line per v1 trap, every field named.
constexpr const char* kTrapFormat =
    "WIRESEND-TRAP|%P|enterprise=%N|agent=%a|generic=%w|specific=%q|uptime=%T|vars=%v\\n";

// snmptrapd in the foreground, its output (standard output and error) on a
// pipe that the test reads as it comes.
class TrapDaemon {
 public:
  TrapDaemon() = default;
  TrapDaemon(const TrapDaemon&) = delete;
  TrapDaemon& operator=(const TrapDaemon&) = delete;
  ~TrapDaemon() { Stop(); }

  // Starts the daemon on 127.0.0.1:port with its own configuration and state
  // under directory. Returns false when it could not be started or ended
  // before it was listening (its output tells why).
  bool Start(const std::string& directory, int port) {
    std::string conf = directory + "/snmptrapd.conf";
    if (!sentravo::testing::WriteFile(conf, std::string("disableAuthorization yes\nformat1 ") + kTrapFormat + "\n")) {
      return false;
    }
    std::vector<std::string> args = {
        kTrapDaemon, "-f", "-Lo", "-C", "-c",  conf, "-M",
        "/dev/null", "-m", "",    "-n", "-On", "-X", "udp:127.0.0.1:" + std::to_string(port)};
    // No state outside the test's directory, no configuration but ours.
    std::map<std::string, std::string> env_overrides = {{"SNMP_PERSISTENT_DIR", directory + "/persist"},
                                                        {"SNMPCONFPATH", directory},
                                                        {"HOME", directory},
                                                        {"MIBS", ""},
                                                        {"MIBDIRS", "/dev/null"}};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (env_overrides.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : env_overrides) env.push_back(name + "=" + value);

    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The daemon does not outlive a test that dies before stopping it.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(126);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    if (pid_ < 0) return false;
    // It says its version once its port is open, and ends at once when it
    // cannot open it.
    return WaitForLine(std::regex("NET-SNMP version"), std::chrono::seconds(20)).has_value();
  }

  // The next output line that matches, waiting for it until the time is up.
  std::optional<std::string> WaitForLine(const std::regex& pattern, Clock::duration timeout) {
    auto deadline = Clock::now() + timeout;
    while (true) {
      for (std::size_t end; (end = output_.find('\n', scanned_)) != std::string::npos;) {
        std::string line = output_.substr(scanned_, end - scanned_);
        scanned_ = end + 1;
        if (std::regex_search(line, pattern)) return line;
      }
      if (!ReadMore(deadline)) return std::nullopt;
    }
  }

  // Ends the daemon: SIGTERM, then SIGKILL when it has not ended in time.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (ReadMore(deadline)) {
    }  // until its output closes (it has ended) or the time is up
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::size_t scanned_ = 0;  // output before this has been searched

  // Appends what the daemon writes next. False when the time is up or its
  // output has closed.
  bool ReadMore(Clock::time_point deadline) {
    if (out_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return Clock::now() < deadline;
    char buffer[4096];
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return false;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
};

class SnmpTrapDaemonTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    if (::access(kTrapDaemon, X_OK) != 0) {
      GTEST_FAIL() << kTrapDaemon << " is missing: scripts/ensure-deps.sh installs it (Debian package snmptrapd)";
    }
    library_ = ::dlopen((sentravo::testing::BinDir() + "/libWireSend.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    send_trap_ = reinterpret_cast<std::int32_t (*)(TrapInfo*)>(::dlsym(library_, "SendTrap"));
    ASSERT_NE(send_trap_, nullptr) << ::dlerror();

    std::string directory = station::TempDir() + "snmptrapd";
    ASSERT_TRUE(station::MakeDirs(directory, 0700));
    // A port that was free a moment ago may be taken by the time the daemon
    // binds it; another one is tried then.
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
      int port = sentravo::testing::FreeLoopbackPort(true);
      daemon_ = std::make_unique<TrapDaemon>();
      if (port > 0 && daemon_->Start(directory, port)) port_ = port;
    }
    ASSERT_NE(port_, 0) << "snmptrapd did not start:\n" << daemon_->output();
    ASSERT_TRUE(sentravo::testing::PointStationAt(port_));
  }

  void TearDown() override {
    if (daemon_) daemon_->Stop();
    if (library_ != nullptr) ::dlclose(library_);
  }

  // The next trap line the daemon prints, split into its fields; empty when
  // none comes in time.
  std::map<std::string, std::string> NextTrap() {
    std::map<std::string, std::string> fields;
    auto line = daemon_->WaitForLine(std::regex("^WIRESEND-TRAP\\|"), std::chrono::seconds(20));
    if (!line) return fields;
    std::string rest = line->substr(std::string("WIRESEND-TRAP|").size());
    // %P comes first and has no name; the variables come last and may hold '|'.
    auto bar = rest.find('|');
    fields["security"] = rest.substr(0, bar);
    for (std::size_t start = bar + 1; start != 0 && start < rest.size();) {
      auto equals = rest.find('=', start);
      std::string name = rest.substr(start, equals - start);
      if (name == "vars") {
        fields[name] = rest.substr(equals + 1);
        break;
      }
      auto next = rest.find('|', equals);
      fields[name] = rest.substr(equals + 1, next == std::string::npos ? std::string::npos : next - equals - 1);
      start = next + 1;
    }
    return fields;
  }

  void* library_ = nullptr;
  std::int32_t (*send_trap_)(TrapInfo*) = nullptr;
  std::unique_ptr<TrapDaemon> daemon_;
  int port_ = 0;
};

TEST_F(SnmpTrapDaemonTest, ReadsEveryFieldOfTheFormattedTrap) {
  TrapInfo info = sentravo::testing::SampleRecord();  // 192.168.1.20, generic 6, specific 17, 16909060
  ASSERT_EQ(send_trap_(&info), 1);

  auto trap = NextTrap();
  ASSERT_FALSE(trap.empty()) << daemon_->output();
  std::string v = std::to_string(sentravo::kVendorNumber);
  EXPECT_EQ(trap["security"], "TRAP, SNMP v1, community public");
  EXPECT_EQ(trap["enterprise"], ".1.3.6.1.4.1." + v + ".32.2");
  EXPECT_EQ(trap["agent"], "192.168.1.20");
  EXPECT_EQ(trap["generic"], "6");
  EXPECT_EQ(trap["specific"], ".17");  // snmptrapd shows a v1 specific number with a dot before it
  EXPECT_EQ(trap["uptime"], "16909060");
  EXPECT_EQ(trap["vars"],
            ".1.3.6.1.4.1." + v + ".32.2.1.0 = STRING: \"Lower Critical - going low ( Temperature IPMI NIC )\"");
}

// The community from the registry; one of 200 bytes takes the long length
// form, which the peer must read for the trap to arrive at all.
TEST_F(SnmpTrapDaemonTest, CommunityFromTheRegistry) {
  TrapInfo info = sentravo::testing::SampleRecord();
  for (const std::string& community : {std::string("station-secret"), std::string(200, 'k')}) {
    ASSERT_TRUE(sentravo::testing::SetTrapCommunity(community));
    info.specific += 1;
    ASSERT_EQ(send_trap_(&info), 1);
    auto trap = NextTrap();
    ASSERT_FALSE(trap.empty()) << daemon_->output();
    EXPECT_EQ(trap["security"], "TRAP, SNMP v1, community " + community);
    EXPECT_EQ(trap["specific"], "." + std::to_string(info.specific));
  }
}

}  // namespace
