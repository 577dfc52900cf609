/*
 * Decides which machines a run works on from its command line. An empty line gives the local
 * machine's address, a "-a" gives the blank-separated addresses after it, and anything else is
 * read as a target file. ParseTargets only builds the list and an outcome. BuildTargetList turns a
 * failed outcome into a message box and the start-up exit code.
 */
#include "configtool/targets/targets.h"

#include <unistd.h>

#include "common/textfile/textfile.h"
#include "configtool/strings/tuner_text.h"
#include "platform/net/net.h"

namespace alerttuner {

std::string LocalAddress() {
  // The host name goes into 64 characters, as the sockets library hands it.
  char name[64];
  if (::gethostname(name, sizeof name) != 0) return "";
  // gethostname need not terminate a truncated name, so the last byte is forced to NUL.
  name[sizeof name - 1] = '\0';
  std::vector<in_addr> addresses = net::ResolveHost(name);
  // Only the first resolved address is used.
  return addresses.empty() ? "" : net::AddressText(addresses.front());
}

bool ReadTargetFile(const std::string& path, std::vector<std::string>* targets) {
  textfile::TextFile file;
  // Opened for updating, as the tool always has: a file it may not write is
  // refused even though nothing is written.
  if (file.Open(path, textfile::Mode::kReadUpdate) != 0) return false;
  std::string piece;
  // A line longer than one piece is pushed as several targets, and only the piece carrying the
  // line feed loses it. An empty line gives an empty target.
  while (file.ReadLine(&piece, kTargetPieceChars)) {
    if (!piece.empty() && piece.back() == '\n') piece.pop_back();
    targets->push_back(piece);
  }
  file.Close();
  return true;
}

TargetList ParseTargets(const std::string& command_line) {
  TargetList list;
  if (command_line.empty()) {
    list.targets.push_back(LocalAddress());
    return list;
  }
  std::size_t switch_at = command_line.find("-a");
  if (switch_at != std::string::npos) {
    std::size_t rest_at = switch_at + 2;
    if (rest_at < command_line.size() && command_line[rest_at] == ' ') ++rest_at;
    std::string rest = command_line.substr(rest_at);
    // "-a" or "-a " with nothing after it is a usage error.
    if (rest.empty()) {
      list.outcome = TargetsOutcome::kUsage;
      return list;
    }
    std::size_t start = 0;
    for (;;) {
      std::size_t blank = rest.find(' ', start);
      // Each blank ends a target, so two blanks in a row or a trailing blank give an empty target.
      list.targets.push_back(rest.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
      if (blank == std::string::npos) break;
      start = blank + 1;
    }
    return list;
  }
  if (!ReadTargetFile(command_line, &list.targets)) list.outcome = TargetsOutcome::kUnreadable;
  return list;
}

int BuildTargetList(const std::string& command_line, Prompter& prompter, std::vector<std::string>* targets) {
  TargetList list = ParseTargets(command_line);
  switch (list.outcome) {
    case TargetsOutcome::kOk:
      *targets = std::move(list.targets);
      return 0;
    case TargetsOutcome::kUsage:
      prompter.MessageBox(tunertext::Text(tunertext::kUsage), tunertext::Text(tunertext::kErrorCaption), MB_ICONSTOP);
      break;
    case TargetsOutcome::kUnreadable:
      prompter.MessageBox(tunertext::Text(tunertext::kUnableToOpenFile), tunertext::Text(tunertext::kErrorCaption),
                          MB_ICONSTOP);
      break;
  }
  return kStartupFailureExitCode;
}

}  // namespace alerttuner
