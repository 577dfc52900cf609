/*
 * Runs one or more emulated cards in one process. Each card has a DMI provider backed by its own
 * state file and a DMI server on its loopback address, running on its own thread. Start loads the
 * MIF components, creates the shared descriptors, starts every card, then reads each card's
 * heartbeat settings back over DMI to arm its schedule. Run then polls a caller's stop descriptor,
 * an inotify descriptor watching the state directories, and an eventfd the server threads signal
 * on exit. It rereads the settings of cards whose files changed and sends due heartbeats as PET
 * traps, and Stop signals the shared stop eventfd and joins every thread.
 */
#include "tools/cardsim/emulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "common/pet/pet_constants.h"
#include "platform/dmi/dmiclient.h"
#include "platform/dmi/mif.h"
#include "platform/dmi/provider.h"
#include "platform/dmi/server.h"
#include "platform/net/net.h"
#include "platform/station/station.h"
#include "tools/cardsim/card_settings.h"
#include "tools/cardsim/pet_message.h"

namespace cardsim {
namespace {

constexpr const char* kProgram = "cardsim";
// PET severities of the card's own records.
constexpr BYTE kSeverityMonitor = 0x01;
constexpr BYTE kSeverityInformation = 0x02;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Adds 1 to an eventfd counter, which makes it readable to any poll on it; a failed write is
// ignored.
void Signal(int fd) {
  std::uint64_t one = 1;
  ssize_t ignored = ::write(fd, &one, sizeof one);
  (void)ignored;
}

}  // namespace

// Looks in share/mif next to the running program's directory, found through /proc/self/exe. It
// keeps regular files whose names end in .mif in any letter case and are longer than the suffix,
// sorted by path, and returns empty with *why set when the directory cannot be read or holds no
// such file.
std::vector<std::string> DefaultMifFiles(std::string* why) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string dir = (program.parent_path() / ".." / "share" / "mif").lexically_normal().string();
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && lower.size() > 4 && lower.ends_with(".mif")) files.push_back(entry.path().string());
  }
  // An error here discards any files already collected.
  if (ec) {
    *why = "cannot read the card's MIF directory " + dir + ": " + ec.message();
    return {};
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) *why = "no MIF file in " + dir;
  return files;
}

struct CardEmulator::Card {
  std::string address;
  in_addr address_bytes{};
  std::string state_path;
  // Counts traps sent by this card and goes into its own PET records; being 16 bits, it wraps
  // after 65535.
  std::uint16_t sequence = 0;
  HeartbeatSchedule schedule;
  std::unique_ptr<dmi::Provider> provider;
  std::unique_ptr<dmi::Server> server;
  std::thread thread;
  std::atomic<bool> done{false};
  std::string error;  // written by the server thread before it sets done
};

CardEmulator::CardEmulator(Options options, std::FILE* out, std::FILE* err)
    : options_(std::move(options)), out_(out), err_(err), started_(Clock::now()) {}

CardEmulator::~CardEmulator() {
  // Stop joins the server threads first; it leaves the inotify descriptor open, so that is closed
  // here.
  Stop();
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

bool CardEmulator::Start(std::string* why) {
  std::vector<std::string> mifs = options_.mif_files;
  if (mifs.empty()) {
    mifs = DefaultMifFiles(why);
    if (mifs.empty()) return false;
  }
  std::vector<dmi::Component> components;
  for (const auto& path : mifs) {
    dmi::MifError error;
    if (!dmi::LoadMifFile(path, &components, &error)) {
      *why = error.Text();
      return false;
    }
  }

  // A single --state file needs no directory made; otherwise the directory defaults to dmi under
  // the station root and is created with owner-only access.
  std::string state_dir = options_.state_dir;
  if (options_.state_file.empty()) {
    if (state_dir.empty()) state_dir = station::JoinPath(station::Root(), "dmi");
    if (!station::MakeDirs(state_dir, 0700)) {
      *why = Errno("cannot create " + state_dir);
      return false;
    }
  }
  inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  server_stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  server_done_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (inotify_fd_ < 0 || server_stop_fd_ < 0 || server_done_fd_ < 0) {
    *why = Errno("cannot make the card's descriptors");
    return false;
  }
  for (in_addr address : options_.addresses) {
    std::string text = net::AddressText(address);
    std::string state =
        options_.state_file.empty() ? station::JoinPath(state_dir, text + ".values") : options_.state_file;
    if (!StartCard(components, address, state, why)) {
      // The card's address is added to the message only when several cards run, as with the other
      // messages.
      if (options_.addresses.size() > 1) *why = "card " + text + ": " + *why;
      return false;
    }
  }

  // With one card each step is printed; with many, only a summary line at the end.
  const bool one = cards_.size() == 1;
  for (auto& card : cards_) {
    HeartbeatSettings settings;
    // The settings are read over DMI from the server just started at the card's address, so the
    // schedule starts from what the card serves.
    if (!ReadHeartbeatSettings(card->address, &settings, why)) {
      *why = "cannot read the heartbeat settings of card " + card->address + ": " + *why;
      return false;
    }
    if (one) {
      std::fprintf(out_, "%s : card %s serving DMI at %s:%d\n", kProgram, card->address.c_str(), card->address.c_str(),
                   card->server->port());
    }
    card->schedule.Apply(settings, Clock::now());
    if (one) Report(*card, settings);
  }
  if (!one) {
    std::fprintf(out_, "%s : %zu cards serving DMI at %s to %s:%d\n", kProgram, cards_.size(),
                 cards_.front()->address.c_str(), cards_.back()->address.c_str(), cards_.front()->server->port());
    std::fflush(out_);
  }
  return true;
}

bool CardEmulator::StartCard(const std::vector<dmi::Component>& components, in_addr address,
                             const std::string& state_file, std::string* why) {
  auto card = std::make_unique<Card>();
  card->address = net::AddressText(address);
  card->address_bytes = address;
  card->state_path = state_file;
  std::filesystem::path state(state_file);
  // A state path with no directory part is watched in the current directory.
  std::string state_dir = state.parent_path().empty() ? "." : state.parent_path().string();

  // Watch before the first read, so that no write is missed in between. One
  // watch serves every card whose file lies in that directory.
  if (::inotify_add_watch(inotify_fd_, state_dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    *why = Errno("cannot watch " + state_dir);
    return false;
  }

  card->provider = std::make_unique<dmi::Provider>(components, state_file);
  std::vector<std::string> warnings;
  if (!card->provider->LoadState(&warnings, why)) return false;
  for (const auto& warning : warnings) std::fprintf(err_, "%s : %s\n", kProgram, warning.c_str());

  card->server = std::make_unique<dmi::Server>(card->provider.get());
  int port = net::ServicePort(kDmiServiceName, "tcp", kDmiDefaultPort);
  if (!card->server->Listen(card->address, port, why)) {
    *why = "cannot serve DMI at " + card->address + ":" + std::to_string(port) + ": " + *why;
    return false;
  }
  Card* raw = card.get();
  // Keyed by the bare file name, since inotify events name the file within its watched directory.
  by_state_name_[state.filename().string()] = raw;
  card->thread = std::thread([this, raw] {
    std::string error;
    // A failed Run with no message is reported as "stopped"; the error is stored before done, so
    // the loop in Run reads a complete message.
    if (!raw->server->Run(server_stop_fd_, &error) && error.empty()) error = "stopped";
    raw->error = error;
    raw->done = true;
    Signal(server_done_fd_);
  });
  cards_.push_back(std::move(card));
  return true;
}

void CardEmulator::Stop() {
  if (server_stop_fd_ >= 0) Signal(server_stop_fd_);
  for (auto& card : cards_) {
    if (card->thread.joinable()) card->thread.join();
  }
  // The server descriptors are closed only after every thread using them has been joined.
  for (int* fd : {&server_stop_fd_, &server_done_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  cards_.clear();
}

bool CardEmulator::Run(int stop_fd, std::string* why) {
  for (;;) {
    // The earliest due time over all cards; when none is set, poll waits with no timeout.
    std::optional<TimePoint> next;
    for (auto& card : cards_) {
      if (auto due = card->schedule.next_due(); due && (!next || *due < *next)) next = due;
    }
    int timeout = -1;
    if (next) {
      // Rounded up so poll does not wake just before the due time, then clamped at 0 when overdue
      // and at one day to fit an int; e.g. 1.2 ms left gives 2.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000LL));
    }
    pollfd fds[3] = {{stop_fd, POLLIN, 0}, {inotify_fd_, POLLIN, 0}, {server_done_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 3, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      *why = Errno("poll");
      return false;
    }
    // A stop request is handled before anything else that is ready.
    if (fds[0].revents != 0) return true;
    // Any server thread that finished ends the whole emulator; the first finished card found is
    // joined and its error returned.
    if (fds[2].revents != 0) {
      for (auto& card : cards_) {
        if (!card->done) continue;
        card->thread.join();
        *why = (cards_.size() > 1 ? "card " + card->address + ": " : "") + "the DMI service stopped: " + card->error;
        return false;
      }
    }
    if (fds[1].revents != 0) {
      for (Card* card : StatesReplaced()) {
        // A rack written all over has many cards to read again: a stop
        // request does not wait for all of them.
        pollfd stop{stop_fd, POLLIN, 0};
        if (::poll(&stop, 1, 0) == 1) return true;
        std::string problem;
        if (!RefreshSettings(*card, &problem)) {
          std::fprintf(err_, "%s : cannot read the heartbeat settings of card %s: %s\n", kProgram,
                       card->address.c_str(), problem.c_str());
        }
      }
    }
    TimePoint now = Clock::now();
    for (auto& card : cards_) {
      // Sent is called whether or not the send succeeded.
      if (auto due = card->schedule.next_due(); due && now >= *due) {
        std::string problem;
        if (!SendHeartbeat(*card, &problem)) std::fprintf(err_, "%s : %s\n", kProgram, problem.c_str());
        card->schedule.Sent(now);
      }
    }
  }
}

// Drains every pending inotify event and returns the cards whose state file names matched, each
// once, in the order first seen. When the kernel queue overflowed, every card is returned instead,
// since any of them may have changed.
std::vector<CardEmulator::Card*> CardEmulator::StatesReplaced() {
  alignas(inotify_event) char buffer[4096];
  std::vector<Card*> replaced;
  std::unordered_set<Card*> seen;
  bool overflowed = false;
  for (;;) {
    ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    // The descriptor is non-blocking, so an empty queue makes read fail and ends the drain.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_Q_OVERFLOW) {
        // Notices were lost: any card may have been written.
        overflowed = true;
      } else if (event->len > 0) {
        auto found = by_state_name_.find(event->name);
        if (found != by_state_name_.end() && seen.insert(found->second).second) replaced.push_back(found->second);
      }
      // Each event is followed by len bytes of name, so the next event starts after both.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (overflowed) {
    replaced.clear();
    for (auto& card : cards_) replaced.push_back(card.get());
  }
  return replaced;
}

bool CardEmulator::RefreshSettings(Card& card, std::string* why) {
  HeartbeatSettings settings;
  if (!ReadHeartbeatSettings(card.address, &settings, why)) return false;
  // The settings are always applied, but printed only when they differ from those the schedule
  // already held.
  bool changed = !(settings == card.schedule.settings());
  card.schedule.Apply(settings, Clock::now());
  if (changed) Report(card, settings);
  return true;
}

void CardEmulator::Report(const Card& card, const HeartbeatSettings& settings) {
  std::string who = cards_.size() > 1 ? "card " + card.address + ": " : "";
  if (settings.active()) {
    std::fprintf(out_, "%s : %sheartbeat every %d s to %s port %d\n", kProgram, who.c_str(),
                 static_cast<int>(settings.interval), net::AddressText(settings.target).c_str(),
                 net::ServicePort("snmp-trap", "udp", 162));
  } else {
    std::fprintf(out_, "%s : %sheartbeat off (alert %d, interval %d s, target %s)\n", kProgram, who.c_str(),
                 static_cast<int>(settings.alert), static_cast<int>(settings.interval),
                 net::AddressText(settings.target).c_str());
  }
  std::fflush(out_);
}

AsnTimeticks CardEmulator::Uptime() const {
  // Timeticks are hundredths of a second since the emulator was constructed; e.g. 12345 ms gives
  // 1234.
  auto hundredths = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count() / 10;
  return static_cast<AsnTimeticks>(hundredths);
}

std::vector<BYTE> CardEmulator::OwnRecord(Card& card, DWORD specific) {
  RecordFields fields;
  fields.card_address = card.address_bytes;
  fields.sequence = card.sequence;
  fields.now = std::time(nullptr);
  // Heartbeats get the monitor severity and all other traps information; the event offset is the
  // low four bits of the specific number, e.g. 0x13 gives 3.
  fields.severity = specific == sentravo::kHeartbeatSpecific ? kSeverityMonitor : kSeverityInformation;
  fields.event_offset = static_cast<BYTE>(specific & 0x0F);
  return BuildPetRecord(fields);
}

bool CardEmulator::SendHeartbeat(Card& card, std::string* why) {
  return SendTo(card, card.schedule.settings().target, sentravo::kHeartbeatSpecific,
                OwnRecord(card, sentravo::kHeartbeatSpecific), why);
}

bool CardEmulator::SendEvent(DWORD specific, const std::vector<BYTE>& record, std::string* why) {
  HeartbeatSettings settings;
  // The target is read fresh from the card at --address rather than from a schedule, so this works
  // even when no card was started in this process.
  if (!ReadHeartbeatSettings(options_.address, &settings, why)) {
    *why = "cannot read the card's alert target: " + *why;
    return false;
  }
  if (settings.target.s_addr == INADDR_ANY || settings.target.s_addr == INADDR_NONE) {
    *why = "the card has no alert target (" + net::AddressText(settings.target) + ")";
    return false;
  }
  // A card not started here (one already running at the address) sends as
  // that machine all the same.
  Card stand_in;
  stand_in.address = options_.address;
  stand_in.address_bytes = options_.address_bytes;
  Card& card = cards_.empty() ? stand_in : *cards_.front();
  return SendTo(card, settings.target, specific, record.empty() ? OwnRecord(card, specific) : record, why);
}

bool CardEmulator::SendTo(Card& card, in_addr target, DWORD specific, const std::vector<BYTE>& record,
                          std::string* why) {
  std::vector<BYTE> datagram;
  if (!EncodePetTrap(card.address_bytes, specific, Uptime(), record, &datagram, why)) return false;
  // The sequence advances once the trap is encoded, before sending, so a failed send still uses up
  // a number.
  ++card.sequence;
  return SendFrom(card.address_bytes, target, net::ServicePort("snmp-trap", "udp", 162), datagram, why);
}

}  // namespace cardsim
