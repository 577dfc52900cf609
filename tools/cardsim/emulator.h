// The emulated network cards of one machine or of a range of machines: each
// card's DMI service provider on its machine's own loopback address, with
// its own settings and state file, and its heartbeat PET traps.
//
// Start() validates everything and binds every card before anything is sent,
// so errors reach the person who started it. Run() sends each card's
// heartbeats while its heartbeat alert is enabled, re-reading a card's
// settings over DMI whenever a management program writes any of its values
// (its provider replaces its state file on every write), until the stop
// descriptor becomes readable. A range of a thousand cards costs one process:
// one thread per card answers DMI, one loop (the caller's) keeps every
// card's heartbeats and watches every state file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/snmp/snmp.h"
#include "tools/cardsim/cardsim_args.h"
#include "tools/cardsim/heartbeat_schedule.h"

namespace dmi {
struct Component;
class Provider;
class Server;
}  // namespace dmi

namespace cardsim {

// The card's MIF files, served when no --mif is given: the .mif files of
// share/mif beside the program's directory (build/share/mif in a build,
// <prefix>/lib/sentravo/share/mif when installed).
std::vector<std::string> DefaultMifFiles(std::string* why);

class CardEmulator {
 public:
  // Lines for a person go to out (start, settings changes), problems to err.
  CardEmulator(Options options, std::FILE* out, std::FILE* err);
  ~CardEmulator();
  CardEmulator(const CardEmulator&) = delete;
  CardEmulator& operator=(const CardEmulator&) = delete;

  // Loads the MIF files and every card's kept values, listens for DMI on
  // every machine's address and reads the heartbeat settings. False with
  // *why (naming the machine) at the first card that cannot start.
  bool Start(std::string* why);

  // Sends heartbeats until stop_fd becomes readable. False with *why when
  // waiting fails or a card's DMI service stops.
  bool Run(int stop_fd, std::string* why);

  // Sends one PET trap from the (first) machine's address to its card's alert
  // target.
  bool SendEvent(DWORD specific, const std::vector<BYTE>& record, std::string* why);

  // Stops serving DMI (also done on destruction).
  void Stop();

  // How many cards are serving.
  std::size_t card_count() const { return cards_.size(); }

 private:
  struct Card;

  bool StartCard(const std::vector<dmi::Component>& components, in_addr address, const std::string& state_file,
                 std::string* why);
  bool RefreshSettings(Card& card, std::string* why);
  // Reads the pending change notices; the cards whose state file was replaced.
  std::vector<Card*> StatesReplaced();
  bool SendHeartbeat(Card& card, std::string* why);
  bool SendTo(Card& card, in_addr target, DWORD specific, const std::vector<BYTE>& record, std::string* why);
  void Report(const Card& card, const HeartbeatSettings& settings);
  AsnTimeticks Uptime() const;
  std::vector<BYTE> OwnRecord(Card& card, DWORD specific);

  Options options_;
  std::FILE* out_;
  std::FILE* err_;
  TimePoint started_;
  std::vector<std::unique_ptr<Card>> cards_;
  int server_stop_fd_ = -1;  // tells every server thread to stop
  int server_done_fd_ = -1;  // set by a server thread when it ends
  int inotify_fd_ = -1;      // watches the directories of the state files
  // The cards by the name of their state file (names are told apart by
  // address, so files of one name in two directories do not occur).
  std::unordered_map<std::string, Card*> by_state_name_;
};

}  // namespace cardsim
