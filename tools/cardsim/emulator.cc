#include "tools/cardsim/emulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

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

void Signal(int fd) {
  std::uint64_t one = 1;
  ssize_t ignored = ::write(fd, &one, sizeof one);
  (void)ignored;
}

}  // namespace

std::vector<std::string> DefaultMifFiles(std::string* why) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(SENTRAVO_CARD_MIF_DIR, ec)) {
    std::string name = entry.path().filename().string();
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && lower.size() > 4 && lower.ends_with(".mif")) files.push_back(entry.path().string());
  }
  if (ec) {
    *why = "cannot read the card's MIF directory " + std::string(SENTRAVO_CARD_MIF_DIR) + ": " + ec.message();
    return {};
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) *why = "no MIF file in " + std::string(SENTRAVO_CARD_MIF_DIR);
  return files;
}

CardEmulator::CardEmulator(Options options, std::FILE* out, std::FILE* err)
    : options_(std::move(options)), out_(out), err_(err), started_(Clock::now()) {}

CardEmulator::~CardEmulator() {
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

  if (options_.state_file.empty()) {
    std::string dir = station::JoinPath(station::Root(), "dmi");
    if (!station::MakeDirs(dir, 0700)) {
      *why = Errno("cannot create " + dir);
      return false;
    }
    options_.state_file = station::JoinPath(dir, options_.address + ".values");
  }
  std::filesystem::path state(options_.state_file);
  state_name_ = state.filename().string();
  std::string state_dir = state.parent_path().empty() ? "." : state.parent_path().string();

  // Watch before the first read, so that no write is missed in between.
  inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ < 0 || ::inotify_add_watch(inotify_fd_, state_dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    *why = Errno("cannot watch " + state_dir);
    return false;
  }

  provider_ = std::make_unique<dmi::Provider>(std::move(components), options_.state_file);
  std::vector<std::string> warnings;
  if (!provider_->LoadState(&warnings, why)) return false;
  for (const auto& warning : warnings) std::fprintf(err_, "%s : %s\n", kProgram, warning.c_str());

  server_ = std::make_unique<dmi::Server>(provider_.get());
  int port = net::ServicePort(kDmiServiceName, "tcp", kDmiDefaultPort);
  if (!server_->Listen(options_.address, port, why)) {
    *why = "cannot serve DMI at " + options_.address + ":" + std::to_string(port) + ": " + *why;
    return false;
  }
  server_stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  server_done_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (server_stop_fd_ < 0 || server_done_fd_ < 0) {
    *why = Errno("eventfd");
    return false;
  }
  server_thread_ = std::thread([this] {
    if (!server_->Run(server_stop_fd_, &server_error_) && server_error_.empty()) server_error_ = "stopped";
    Signal(server_done_fd_);
  });

  HeartbeatSettings settings;
  if (!ReadHeartbeatSettings(options_.address, &settings, why)) {
    *why = "cannot read the card's heartbeat settings: " + *why;
    return false;
  }
  std::fprintf(out_, "%s : card %s serving DMI at %s:%d\n", kProgram, options_.address.c_str(),
               options_.address.c_str(), server_->port());
  schedule_.Apply(settings, Clock::now());
  Report(settings);
  return true;
}

void CardEmulator::Stop() {
  if (server_thread_.joinable()) {
    Signal(server_stop_fd_);
    server_thread_.join();
  }
  for (int* fd : {&server_stop_fd_, &server_done_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  server_.reset();
  provider_.reset();
}

bool CardEmulator::Run(int stop_fd, std::string* why) {
  for (;;) {
    int timeout = -1;
    if (auto due = schedule_.next_due()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000LL));
    }
    pollfd fds[3] = {{stop_fd, POLLIN, 0}, {inotify_fd_, POLLIN, 0}, {server_done_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 3, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      *why = Errno("poll");
      return false;
    }
    if (fds[0].revents != 0) return true;
    if (fds[2].revents != 0) {
      server_thread_.join();
      *why = "the DMI service stopped: " + server_error_;
      return false;
    }
    if (fds[1].revents != 0 && StateReplaced()) {
      std::string problem;
      if (!RefreshSettings(&problem)) {
        std::fprintf(err_, "%s : cannot read the card's heartbeat settings: %s\n", kProgram, problem.c_str());
      }
    }
    TimePoint now = Clock::now();
    if (auto due = schedule_.next_due(); due && now >= *due) {
      std::string problem;
      if (!SendHeartbeat(&problem)) std::fprintf(err_, "%s : %s\n", kProgram, problem.c_str());
      schedule_.Sent(now);
    }
  }
}

bool CardEmulator::StateReplaced() {
  alignas(inotify_event) char buffer[4096];
  bool replaced = false;
  for (;;) {
    ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && state_name_ == event->name) replaced = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return replaced;
}

bool CardEmulator::RefreshSettings(std::string* why) {
  HeartbeatSettings settings;
  if (!ReadHeartbeatSettings(options_.address, &settings, why)) return false;
  bool changed = !(settings == schedule_.settings());
  schedule_.Apply(settings, Clock::now());
  if (changed) Report(settings);
  return true;
}

void CardEmulator::Report(const HeartbeatSettings& settings) {
  if (settings.active()) {
    std::fprintf(out_, "%s : heartbeat every %d s to %s port %d\n", kProgram, static_cast<int>(settings.interval),
                 net::AddressText(settings.target).c_str(), net::ServicePort("snmp-trap", "udp", 162));
  } else {
    std::fprintf(out_, "%s : heartbeat off (alert %d, interval %d s, target %s)\n", kProgram,
                 static_cast<int>(settings.alert), static_cast<int>(settings.interval),
                 net::AddressText(settings.target).c_str());
  }
  std::fflush(out_);
}

AsnTimeticks CardEmulator::Uptime() const {
  auto hundredths = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count() / 10;
  return static_cast<AsnTimeticks>(hundredths);
}

std::vector<BYTE> CardEmulator::OwnRecord(DWORD specific) {
  RecordFields fields;
  fields.card_address = options_.address_bytes;
  fields.sequence = sequence_;
  fields.now = std::time(nullptr);
  fields.severity = specific == sentravo::kHeartbeatSpecific ? kSeverityMonitor : kSeverityInformation;
  fields.event_offset = static_cast<BYTE>(specific & 0x0F);
  return BuildPetRecord(fields);
}

bool CardEmulator::SendHeartbeat(std::string* why) {
  return SendTo(schedule_.settings().target, sentravo::kHeartbeatSpecific, OwnRecord(sentravo::kHeartbeatSpecific),
                why);
}

bool CardEmulator::SendEvent(DWORD specific, const std::vector<BYTE>& record, std::string* why) {
  HeartbeatSettings settings;
  if (!ReadHeartbeatSettings(options_.address, &settings, why)) {
    *why = "cannot read the card's alert target: " + *why;
    return false;
  }
  if (settings.target.s_addr == INADDR_ANY || settings.target.s_addr == INADDR_NONE) {
    *why = "the card has no alert target (" + net::AddressText(settings.target) + ")";
    return false;
  }
  return SendTo(settings.target, specific, record.empty() ? OwnRecord(specific) : record, why);
}

bool CardEmulator::SendTo(in_addr target, DWORD specific, const std::vector<BYTE>& record, std::string* why) {
  std::vector<BYTE> datagram;
  if (!EncodePetTrap(options_.address_bytes, specific, Uptime(), record, &datagram, why)) return false;
  ++sequence_;
  return SendFrom(options_.address_bytes, target, net::ServicePort("snmp-trap", "udp", 162), datagram, why);
}

}  // namespace cardsim
