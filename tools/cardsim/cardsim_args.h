// The command line of cardsim, the emulated network card of one machine.
//
//   cardsim --address A [--mif FILE]... [--state FILE] [--send SPECIFIC [PET-RECORD-HEX]]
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
  std::string address;  // the machine's loopback address, dotted
  in_addr address_bytes{};
  std::vector<std::string> mif_files;  // empty: the card's MIF files of the installation
  std::string state_file;              // empty: <station root>/dmi/<address>.values
  bool send = false;                   // send one PET trap and end
  DWORD specific = 0;
  std::vector<BYTE> record;  // empty: the card makes its own record
};

struct ParsedOptions {
  bool ok = false;
  Options options;
  std::string error;
};

// Reads the arguments after the program name. The address must be a dotted
// IPv4 address in 127.0.0.0/8, so the machine's traffic stays on this host.
ParsedOptions ParseArguments(const std::vector<std::string>& args);

std::string Usage();

}  // namespace cardsim
