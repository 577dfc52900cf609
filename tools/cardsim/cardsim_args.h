// The command line of cardsim, the emulated network card of one machine, or
// of a range of machines served by one process.
//
//   cardsim --address A [--mif FILE]... [--state FILE] [--send SPECIFIC [PET-RECORD-HEX]]
//   cardsim --addresses FIRST-LAST [--mif FILE]... [--state-dir DIR]
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "platform/base/windef.h"

namespace cardsim {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Options {
  bool help = false;
  std::string address;  // the machine's loopback address, dotted (the first of a range)
  in_addr address_bytes{};
  // Every machine served, in address order: the one of --address, or each
  // address of --addresses FIRST-LAST (both ends included).
  std::vector<in_addr> addresses;
  std::vector<std::string> mif_files;  // empty: the card's MIF files of the installation
  std::string state_file;              // empty: <state_dir>/<address>.values
  std::string state_dir;               // empty: <station root>/dmi
  bool send = false;                   // send one PET trap and end
  DWORD specific = 0;
  std::vector<BYTE> record;  // empty: the card makes its own record
};

struct ParsedOptions {
  bool ok = false;
  Options options;
  std::string error;
};

// At most this many machines in one range.
inline constexpr std::size_t kMaxRangeCards = 65536;

// Reads the arguments after the program name. Every address must be a dotted
// IPv4 address in 127.0.0.0/8, so the machines' traffic stays on this host.
// A range takes no --state (each machine keeps its values in its own file)
// and no --send.
ParsedOptions ParseArguments(const std::vector<std::string>& args);

}  // namespace cardsim
