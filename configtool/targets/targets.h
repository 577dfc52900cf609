// The target machines of one run of the configuration tool, from its command
// line (the text after the program name, taken as it is):
//
//   (empty)                 the local machine's address
//   ... -a ADDR [ADDR ...]  the given addresses: "-a" anywhere, the rest after
//                           it (one blank skipped) cut at every blank
//   FILE                    the lines of a text file
#pragma once

#include <string>
#include <vector>

#include "configtool/core/prompter.h"

namespace alerttuner {

// The exit code of a run that ends at start-up (usage error, unreadable
// target file).
inline constexpr int kStartupFailureExitCode = -1;

// Target lines of the file are read in pieces of at most this many characters.
inline constexpr std::size_t kTargetPieceChars = 23;

enum class TargetsOutcome {
  kOk,
  kUsage,       // "-a" with nothing after it
  kUnreadable,  // the target file could not be opened for reading and updating
};

struct TargetList {
  TargetsOutcome outcome = TargetsOutcome::kOk;
  std::vector<std::string> targets;
};

// Builds the target list from command_line without talking to the user.
// Targets are not checked: an empty or malformed one is found out when it is
// probed.
TargetList ParseTargets(const std::string& command_line);

// The lines of a target file opened for reading and updating in text mode,
// each read in pieces of at most kTargetPieceChars characters (a longer line
// gives several targets), the trailing line feed taken off. Nothing is
// written to the file. False when it cannot be opened so (missing, or no
// write permission).
bool ReadTargetFile(const std::string& path, std::vector<std::string>* targets);

// The local machine's address in dotted form: the first address its host
// name resolves to. Empty when the name cannot be had or has no address.
std::string LocalAddress();

// ParseTargets, with the start-up failures put to the user ("Unable to open
// file." or the usage text, caption "ERROR", stop icon). Returns 0 with
// *targets filled, or kStartupFailureExitCode, the exit code to end with.
int BuildTargetList(const std::string& command_line, Prompter& prompter, std::vector<std::string>* targets);

}  // namespace alerttuner
