// The station's emulated machines: card emulators (cardsim) on their own
// loopback addresses, started detached, their process ids kept in the run
// directory of the station root so that a later command finds them.
//
//   card N      address 127.0.0.(10 + N), N from 1 to kMaxCards
//   pid file    <run>/cardsim-<address>.pid
//   output      <Temp>/cardsim-<address>.out (emptied at each start)
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace stationctl {

inline constexpr int kMaxCards = 244;  // 127.0.0.11 to 127.0.0.254

// The loopback address of card number (1 to kMaxCards).
std::string CardAddress(int number);

std::string CardPidPath(const std::string& address);
std::string CardOutputPath(const std::string& address);

struct CardInfo {
  int number = 0;
  std::string address;
  pid_t pid = 0;  // from the pid file
  bool running = false;
};

// The cards that have a pid file, by number; running when that process is a
// live card emulator of that address.
std::vector<CardInfo> ListCards();

struct CardStart {
  int heartbeat_seconds = 0;  // above 0: written to the card as its heartbeat interval
};

// Starts card number with the program cardsim of program_dir, waits until it
// serves DMI, writes its alert target (the station's address) and, when
// asked, its heartbeat interval over DMI, as a management program does, and
// waits until the card has taken them. *started is false when it ran
// already (its settings are written all the same). A card that fails after
// its start is stopped again.
bool StartCard(const std::string& program_dir, int number, const CardStart& settings, bool* started, pid_t* pid,
               std::string* why);

// Stops card number (SIGTERM, SIGKILL when it does not end in time) and
// waits until it has ended. *stopped is false when it was not running. The
// pid file stays, so that the card is still listed, as not running.
bool StopCard(int number, bool* stopped, std::string* why);

// The card's heartbeat interval and alert target as the card reports them
// over DMI ("every 2 s to 127.0.0.1"), or why they cannot be read.
std::string DescribeCardSettings(const std::string& address);

}  // namespace stationctl
