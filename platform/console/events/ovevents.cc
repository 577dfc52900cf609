// ovevents: the console's events for people.
//
//   ovevents [-n COUNT]    the stored events, oldest first (the latest COUNT)
//   ovevents -f [FILTER]   follows the stream: each event as it comes, until
//                          interrupted (FILTER as an event session's; all
//                          events without one)
//   ovevents -s            ovtrapd's counters
//
// One line per event (event_text.h); events that trapd.conf names show
// their name.
#include <poll.h>
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/usage.h"
#include "platform/console/console_paths.h"
#include "platform/console/events/event_text.h"
#include "platform/console/events/link.h"
#include "platform/console/events/pdu.h"
#include "platform/console/events/store.h"
#include "platform/console/events/trapd_conf.h"
#include "platform/console/ovsnmp.h"
#include "program_usage.h"

namespace {

using console::events::TrapdConf;

int Usage() {
  std::fputs(program_usage::kSynopsis, stderr);
  return 2;
}

void Print(std::int64_t time_ms, const OVsnmpPdu& pdu, const TrapdConf& conf) {
  std::string line = console::events::EventLine(time_ms, pdu, conf);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int List(long long count, const TrapdConf& conf) {
  std::string path = console::EventDatabaseFile();
  console::events::EventStore store;
  std::string error;
  std::vector<console::events::StoredEvent> events;
  struct stat st {};
  if (os::Sys().stat(path.c_str(), &st) != 0) return 0;  // nothing stored yet
  if (!store.Open(path, true, &error) || !store.Latest(count, &events, &error)) {
    std::fprintf(stderr, "ovevents: %s\n", error.c_str());
    return 1;
  }
  for (const auto& e : events) {
    snmpber::TrapMessage trap;
    OVsnmpPdu* pdu = nullptr;
    if (snmpber::DecodeTrapMessage(e.message, &trap).ok()) pdu = console::events::PduFromTrap(trap);
    if (pdu == nullptr) {
      std::fprintf(stderr, "ovevents: stored event %lld cannot be read\n", static_cast<long long>(e.id));
      continue;
    }
    Print(e.time_ms, *pdu, conf);
    OVsnmpFreePdu(pdu);
  }
  return 0;
}

struct Follower {
  const TrapdConf* conf;
};

void OnEvent(int, OVsnmpSession*, OVsnmpPdu* pdu, void* data) {
  // The stream gives no arrival time to a session's PDU: the time it is shown.
  timespec now = os::WallTime();
  Print(static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000, *pdu,
        *static_cast<Follower*>(data)->conf);
}

int Follow(const char* filter, const TrapdConf& conf) {
  Follower follower{&conf};
  OVsnmpSession* session = OVsnmpEventOpen(nullptr, "ovevents", OnEvent, &follower, filter);
  if (session == nullptr) {
    std::fprintf(stderr, "ovevents: %s\n", OVsnmpErrorMessage());
    return 1;
  }
  std::fprintf(stderr, "ovevents: following %s\n", filter != nullptr && *filter != '\0' ? filter : "all events");
  for (;;) {
    fd_set readset;
    FD_ZERO(&readset);
    timeval timeout{1, 0};
    int width = OVsnmpGetRetryInfo(&readset, &timeout);
    if (width == 0) return 1;
    // The sessions' descriptors, waited on with poll.
    std::vector<pollfd> fds;
    for (int fd = 0; fd < width; ++fd) {
      if (FD_ISSET(fd, &readset)) fds.push_back({fd, POLLIN, 0});
    }
    int ms = static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
    int ready = os::Sys().poll(fds.data(), fds.size(), ms);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "ovevents: poll: %s\n", std::strerror(errno));
      return 1;
    }
    FD_ZERO(&readset);
    for (const pollfd& p : fds) {
      if (ready > 0 && p.revents != 0) FD_SET(p.fd, &readset);
    }
    OVsnmpRead(&readset);
    OVsnmpDoRetry();
  }
}

int Status() {
  console::events::Link link;
  console::events::LinkError error;
  std::string text;
  if (!link.Open("ovevents", "", console::events::kOpenSendOnly, &error) || !link.Status(&text, &error)) {
    std::fprintf(stderr, "ovevents: %s\n", error.text.c_str());
    return 1;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  TrapdConf conf;
  std::string error;
  if (!console::events::LoadTrapdConf(console::TrapdConfFile(), &conf, &error)) {
    // Events are still shown, without names.
    std::fprintf(stderr, "ovevents: %s\n", error.c_str());
  }
  if (argc == 1) return List(0, conf);
  std::string option = argv[1];
  if (option == "-n" && argc == 3) {
    char* end = nullptr;
    long long count = std::strtoll(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || count < 1) return Usage();
    return List(count, conf);
  }
  if (option == "-f" && argc <= 3) return Follow(argc == 3 ? argv[2] : nullptr, conf);
  if (option == "-s" && argc == 2) return Status();
  return Usage();
}
