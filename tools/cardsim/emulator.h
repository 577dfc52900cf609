// The emulated network card of one machine: its DMI service provider on the
// machine's own loopback address, and its heartbeat PET traps.
//
// Start() validates everything and binds before anything is sent, so errors
// reach the person who started it. Run() sends heartbeats while the heartbeat
// alert is enabled, re-reading the settings over DMI whenever a management
// program writes any value (the provider replaces its state file on every
// write), until the stop descriptor becomes readable.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/snmp/snmp.h"
#include "tools/cardsim/cardsim_args.h"
#include "tools/cardsim/heartbeat_schedule.h"

namespace dmi {
class Provider;
class Server;
}  // namespace dmi

namespace cardsim {

// Where the card's MIF files lie when no --mif is given.
std::vector<std::string> DefaultMifFiles(std::string* why);

class CardEmulator {
 public:
  // Lines for a person go to out (start, settings changes), problems to err.
  CardEmulator(Options options, std::FILE* out, std::FILE* err);
  ~CardEmulator();
  CardEmulator(const CardEmulator&) = delete;
  CardEmulator& operator=(const CardEmulator&) = delete;

  // Loads the MIF files and the kept values, listens for DMI on the
  // machine's address and reads the heartbeat settings. False with *why.
  bool Start(std::string* why);

  // Sends heartbeats until stop_fd becomes readable. False with *why when
  // waiting fails.
  bool Run(int stop_fd, std::string* why);

  // Sends one PET trap from the machine's address to the card's alert target.
  bool SendEvent(DWORD specific, const std::vector<BYTE>& record, std::string* why);

  // Stops serving DMI (also done on destruction).
  void Stop();

 private:
  bool RefreshSettings(std::string* why);
  // Reads the pending change notices; true when the state file was replaced.
  bool StateReplaced();
  bool SendHeartbeat(std::string* why);
  bool SendTo(in_addr target, DWORD specific, const std::vector<BYTE>& record, std::string* why);
  void Report(const HeartbeatSettings& settings);
  AsnTimeticks Uptime() const;
  std::vector<BYTE> OwnRecord(DWORD specific);

  Options options_;
  std::FILE* out_;
  std::FILE* err_;
  TimePoint started_;
  int trap_port_ = 0;
  std::uint16_t sequence_ = 0;
  HeartbeatSchedule schedule_;

  std::unique_ptr<dmi::Provider> provider_;
  std::unique_ptr<dmi::Server> server_;
  std::thread server_thread_;
  int server_stop_fd_ = -1;   // tells the server thread to stop
  int server_done_fd_ = -1;   // set by the server thread when it ends
  std::string server_error_;  // written by the server thread before it ends
  int inotify_fd_ = -1;       // watches the directory of the state file
  std::string state_name_;
};

}  // namespace cardsim
