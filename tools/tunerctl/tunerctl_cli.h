// tunerctl: the network cards' alert settings for administrators who script,
// on the configuration tool's core.
//
//   tunerctl check TARGET                    the card's four groups
//   tunerctl apply [--json] [--parallel N] SETTINGS.INI (TARGET... | --targets FILE)
//                                            the settings file's groups to every target
//                                            (FILE: a target a line; blank lines and # comments left out)
//   tunerctl diff SETTINGS.INI TARGET        what differs between the file and the card
//   tunerctl save TARGET FILE                a settings file from the card
//
// Every item is one line: target, group, item, value and status, separated
// by tabs; a target the work stopped on is one line: target and its mark
// ("(Machine Unreachable)", ...).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/json/json_text.h"

namespace tunerctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitNotAll = 1;  // an item not written, a difference, a card not reached
inline constexpr int kExitUsage = 2;   // bad command line or unreadable input
inline constexpr int kDefaultParallel = 32;
inline constexpr int kMaxParallel = 1024;

struct Command {
  enum class Verb { kCheck, kApply, kDiff, kSave, kHelp };
  Verb verb = Verb::kHelp;
  std::string settings_file;  // apply, diff
  std::string target;         // check, diff, save
  std::string output_file;    // save
  std::vector<std::string> targets;
  std::string targets_file;  // apply --targets
  bool json = false;
  int parallel = kDefaultParallel;
};

struct ParsedCommand {
  bool ok = false;
  Command command;
  std::string error;
};

ParsedCommand ParseCommand(const std::vector<std::string>& args);

// Runs one command. out gets the results, err the problems and (when
// progress is true, on a terminal) a progress line for apply.
int Run(const Command& command, std::FILE* out, std::FILE* err, bool progress);

// The targets of a --targets file: one per line, whole (however long),
// blank lines and lines starting with '#' left out; a line ends with CR LF,
// LF or CR. The file is only read. False when it cannot be. With lines, the
// number (from 1) of each target's line.
bool ReadTargetList(const std::string& path, std::vector<std::string>* targets, std::vector<int>* lines = nullptr);

using jsontext::JsonString;

}  // namespace tunerctl
