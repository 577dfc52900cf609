/*
 * Carries out tunerctl's commands. ParseCommand turns the arguments into a Command, and Run checks
 * the single target of check, diff and save before dispatching. Apply loads the groups a settings
 * file holds and collects targets from the command line or a target file. It writes them through
 * ApplyToTargets and prints tab-separated lines or JSON. Check, diff and save each read one card
 * through ReadTarget. Result entries hold two tab-separated fields whose order depends on the
 * direction, and Before and Shown split them apart.
 */
#include "tools/tunerctl/tunerctl_cli.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "common/textfile/textfile.h"
#include "configtool/core/value_rules.h"
#include "configtool/settings/settings_file.h"
#include "tools/tunerctl/batch.h"

namespace tunerctl {
namespace {

using alerttuner::PageSet;
using alerttuner::SettingsPage;

// Returns the part after the first tab, or the whole entry when it has no tab. For written entries
// that part is the status; for read entries it is the value.
std::string Shown(const std::string& entry) {
  std::size_t tab = entry.find('\t');
  return tab == std::string::npos ? entry : entry.substr(tab + 1);
}
// Returns the part before the first tab; substr(0, npos) returns the whole entry when there is no
// tab.
std::string Before(const std::string& entry) { return entry.substr(0, entry.find('\t')); }

// The codes passed in come from kGroupOrder or from outcomes built in that order.
const char* GroupName(int code) { return alertmodel::FindGroup(code)->log_name; }

// One line per item ("target\tgroup\titem\tvalue\tstatus"), or one for a
// target the work stopped on. Written entries are "value\tstatus", read ones
// "status\tvalue".
void PrintLines(std::FILE* out, const TargetOutcome& outcome, bool written) {
  // A target the work stopped on gets a single line: its name and its reach mark.
  if (outcome.reach != alerttuner::Reach::kReached) {
    std::fprintf(out, "%s\t%s\n", outcome.target.c_str(), alerttuner::ReachMark(outcome.reach).c_str());
    return;
  }
  for (const auto& [code, entries] : outcome.groups) {
    std::span<const alertmodel::AttributeItem> items = alertmodel::GroupItems(code);
    // Bounded by both counts, so an entry without an item (or an item without an entry) is not
    // printed.
    for (std::size_t i = 0; i < entries.size() && i < items.size(); ++i) {
      // Swaps the two fields by direction. A written "5\tSuccess." gives value 5 and status
      // Success.; a read "Success.\t5" gives the same pair.
      std::string value = written ? Before(entries[i]) : Shown(entries[i]);
      std::string status = written ? Shown(entries[i]) : Before(entries[i]);
      std::fprintf(out, "%s\t%s\t%s\t%s\t%s\n", outcome.target.c_str(), GroupName(code), items[i].name, value.c_str(),
                   status.c_str());
    }
  }
}

// Prints a JSON array with one object per target. Every element except the first is preceded by a
// comma. Each item's value is Before and its status is Shown, which is the written entry order.
void PrintJson(std::FILE* out, const std::vector<TargetOutcome>& outcomes) {
  std::fputs("[", out);
  for (std::size_t t = 0; t < outcomes.size(); ++t) {
    const TargetOutcome& outcome = outcomes[t];
    std::fprintf(out, "%s\n  {\"target\": %s, \"reached\": %s, \"mark\": %s, \"written\": %s, \"items\": [",
                 t == 0 ? "" : ",", JsonString(outcome.target).c_str(),
                 outcome.reach == alerttuner::Reach::kReached ? "true" : "false",
                 JsonString(alerttuner::ReachMark(outcome.reach)).c_str(), outcome.AllWritten() ? "true" : "false");
    bool first = true;
    for (const auto& [code, entries] : outcome.groups) {
      std::span<const alertmodel::AttributeItem> items = alertmodel::GroupItems(code);
      for (std::size_t i = 0; i < entries.size() && i < items.size(); ++i) {
        std::fprintf(out, "%s\n    {\"group\": %s, \"item\": %s, \"value\": %s, \"status\": %s}", first ? "" : ",",
                     JsonString(GroupName(code)).c_str(), JsonString(items[i].name).c_str(),
                     JsonString(Before(entries[i])).c_str(), JsonString(Shown(entries[i])).c_str());
        first = false;
      }
    }
    // If first is still true, the target had no items, so its array closes on the same line as
    // "[]}".
    std::fputs(first ? "]}" : "\n  ]}", out);
  }
  // No outcomes gives "[]".
  std::fputs(outcomes.empty() ? "]\n" : "\n]\n", out);
}

// A settings file named by the user: relative to the working directory (a
// bare name would otherwise be looked for in the Windows directory), and it
// must exist, or the defaults would be written to every card.
bool ReadableSettingsFile(const std::string& path, std::string* absolute, std::FILE* err) {
  std::error_code ec;
  // Either a failed conversion or a file that cannot be read produces the same message.
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec || ::access(full.c_str(), R_OK) != 0) {
    std::fprintf(err, "tunerctl: cannot read the settings file %s\n", path.c_str());
    return false;
  }
  *absolute = full.string();
  return true;
}

bool LoadSettingsFile(const std::string& path, PageSet& pages, std::string* absolute, std::FILE* err) {
  if (!ReadableSettingsFile(path, absolute, err)) return false;
  // Loads every group, unlike LoadApplied, which keeps only the held groups; diff uses this.
  alerttuner::SettingsFile(*absolute).LoadAll(pages);
  return true;
}

// Flags compare as set or cleared (any value but 0 is written as enabled).
bool SameValue(const alertmodel::AttributeItem& item, const SettingsPage& a, const SettingsPage& b) {
  // Addresses compare as text. Flags compare only as zero or nonzero, so 1 and 2 match. Every
  // other kind compares as a number.
  switch (item.kind) {
    case alertmodel::ValueKind::kAddress:
      return a.Text(item.number) == b.Text(item.number);
    case alertmodel::ValueKind::kFlag:
      return (a.Number(item.number) != 0) == (b.Number(item.number) != 0);
    default:
      return a.Number(item.number) == b.Number(item.number);
  }
}

// Addresses are shown as their text; every other kind as a decimal number.
std::string PageValue(const alertmodel::AttributeItem& item, const SettingsPage& page) {
  return item.kind == alertmodel::ValueKind::kAddress ? page.Text(item.number)
                                                      : std::to_string(page.Number(item.number));
}

// The settings file of an apply: only the groups it holds are written, each
// group it lacks is named, and a file that holds none is refused. A value the
// window would refuse is named with what it takes, and not written.
bool LoadApplied(const std::string& path, PageSet& pages, Writing* writing, std::FILE* err) {
  std::string full;
  if (!ReadableSettingsFile(path, &full, err)) return false;
  DWORD error = 0;
  std::vector<alerttuner::RefusedValue> refused;
  std::vector<int>* groups = &writing->groups;
  // Fills groups with the codes of the sections present and refused with the values that will not
  // be written.
  if (!alerttuner::SettingsFile(full).LoadHeldGroups(pages, groups, &refused, &error)) {
    std::fprintf(err, "tunerctl: cannot read the settings file %s\n", path.c_str());
    return false;
  }
  if (groups->empty()) {
    std::fprintf(err,
                 "tunerctl: %s holds none of the sections [Alerts], [IP Addresses], [Keep Alive], [Remote Wake-up]: "
                 "nothing to apply\n",
                 path.c_str());
    return false;
  }
  // Every group code the file lacks gets its own warning, in kGroupOrder order, but the apply goes
  // ahead.
  for (int code : kGroupOrder) {
    if (std::find(groups->begin(), groups->end(), code) != groups->end()) continue;
    std::fprintf(err, "tunerctl: %s has no [%s] section: the %s settings are not applied\n", path.c_str(),
                 alerttuner::SettingsSection(code), GroupName(code));
  }
  for (const alerttuner::RefusedValue& value : refused) {
    std::fprintf(err, "tunerctl: %s: %s; not written\n", path.c_str(), value.reason.c_str());
    // Refused values are keyed by group code and item number, which ApplyOne uses to skip those
    // items.
    writing->refused[value.code][value.number] = value.text;
  }
  return true;
}

// Whether every target names a machine; names each one that does not, with
// where it came from (the command line, or the target file and its line).
bool TargetsNameMachines(const std::vector<std::string>& targets, const std::string& file,
                         const std::vector<int>& lines, std::FILE* err) {
  bool all = true;
  // Checks every target rather than stopping at the first bad one, so all bad names are reported
  // in one run.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (alerttuner::IsTargetName(targets[i])) continue;
    all = false;
    // Targets from the command line have no file, so they get no location prefix; lines is indexed
    // only when a file is named.
    std::string where = file.empty() ? "" : file + ":" + std::to_string(lines[i]) + ": ";
    std::fprintf(err, "tunerctl: %snot a dotted address or host name: \"%s\"\n", where.c_str(),
                 alerttuner::Printable(targets[i]).c_str());
  }
  return all;
}

int Apply(const Command& command, std::FILE* out, std::FILE* err, bool progress) {
  PageSet pages;
  Writing writing;
  if (!LoadApplied(command.settings_file, pages, &writing, err)) return kExitUsage;
  std::vector<std::string> targets = command.targets;
  if (!TargetsNameMachines(targets, "", {}, err)) return kExitUsage;
  // ParseCommand accepts either command-line targets or a target file, never both. So targets is
  // empty when the file is read, and lines[i] matches targets[i].
  if (!command.targets_file.empty()) {
    std::vector<int> lines;
    if (!ReadTargetList(command.targets_file, &targets, &lines)) {
      std::fprintf(err, "tunerctl: cannot read the target file %s\n", command.targets_file.c_str());
      return kExitUsage;
    }
    if (!TargetsNameMachines(targets, command.targets_file, lines, err)) return kExitUsage;
  }
  Progress show;
  if (progress) {
    // The carriage return rewrites the same line each time. At the end, ESC [K erases that line so
    // it leaves nothing behind in the output.
    show = [err](std::size_t done, std::size_t total) {
      std::fprintf(err, "\rtunerctl: %zu of %zu targets done", done, total);
      if (done == total) std::fputs("\r\033[K", err);
      std::fflush(err);
    };
  }
  std::vector<TargetOutcome> outcomes =
      ApplyToTargets(pages, writing, targets, command.parallel, alerttuner::DefaultProber(), show);
  bool all = true;
  // True only when every target was reached and every written entry says "Success.".
  for (const TargetOutcome& outcome : outcomes) all = all && outcome.AllWritten();
  if (command.json) {
    PrintJson(out, outcomes);
  } else {
    for (const TargetOutcome& outcome : outcomes) PrintLines(out, outcome, true);
  }
  return all ? kExitOk : kExitNotAll;
}

// Read entries are "status\tvalue". An item fails when its status is not "Success." or its value
// is "Not found.".
bool AllRead(const TargetOutcome& outcome) {
  for (const auto& [code, entries] : outcome.groups) {
    for (const std::string& entry : entries) {
      if (Before(entry) != "Success." || Shown(entry) == "Not found.") return false;
    }
  }
  return true;
}

int Check(const Command& command, std::FILE* out) {
  PageSet pages;
  TargetOutcome outcome = ReadTarget(command.target, pages, alerttuner::DefaultProber());
  PrintLines(out, outcome, false);
  // An unreached card has already printed its mark line and counts as not all.
  if (outcome.reach != alerttuner::Reach::kReached) return kExitNotAll;
  return AllRead(outcome) ? kExitOk : kExitNotAll;
}

int Diff(const Command& command, std::FILE* out, std::FILE* err) {
  PageSet file;
  std::string settings;
  if (!LoadSettingsFile(command.settings_file, file, &settings, err)) return kExitUsage;
  PageSet card;
  TargetOutcome outcome = ReadTarget(command.target, card, alerttuner::DefaultProber());
  if (outcome.reach != alerttuner::Reach::kReached) {
    PrintLines(out, outcome, false);
    return kExitNotAll;
  }
  bool same = true;
  for (const auto& [code, entries] : outcome.groups) {
    std::span<const alertmodel::AttributeItem> items = alertmodel::GroupItems(code);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const alertmodel::AttributeItem& item = items[i];
      // An item counts as found when the card returned an entry whose value is not "Not found.";
      // an item that is not found is always printed as a difference.
      bool found = i < entries.size() && Shown(entries[i]) != "Not found.";
      // Matching items print nothing. Each difference prints "group\titem\tfile X\tcard Y", where
      // Y is the card's text when not found.
      if (found && SameValue(item, file.Page(code), card.Page(code))) continue;
      same = false;
      std::fprintf(out, "%s\t%s\tfile %s\tcard %s\n", GroupName(code), item.name,
                   PageValue(item, file.Page(code)).c_str(),
                   found ? PageValue(item, card.Page(code)).c_str() : Shown(entries[i]).c_str());
    }
  }
  return same ? kExitOk : kExitNotAll;
}

int Save(const Command& command, std::FILE* out, std::FILE* err) {
  PageSet pages;
  TargetOutcome outcome = ReadTarget(command.target, pages, alerttuner::DefaultProber());
  if (outcome.reach != alerttuner::Reach::kReached) {
    PrintLines(out, outcome, false);
    return kExitNotAll;
  }
  std::error_code ec;
  // If the path cannot be made absolute, it is used as given.
  std::string path = std::filesystem::absolute(command.output_file, ec).string();
  if (ec) path = command.output_file;

  // Any message SaveAs would show in a dialog is printed to standard error instead and answered
  // with IDOK, so saving never waits for input.
  class ToError : public alerttuner::Prompter {
   public:
    explicit ToError(std::FILE* stream) : stream_(stream) {}
    int MessageBox(const std::string& text, const std::string&, UINT) override {
      std::fprintf(stream_, "tunerctl: %s\n", text.c_str());
      return IDOK;
    }

   private:
    std::FILE* stream_;
  } prompter(err);
  alerttuner::SettingsFile file;
  if (!file.SaveAs(path, pages, prompter)) return kExitUsage;
  // The file is saved even when some items were not read; those items are named and the exit code
  // is not-all.
  if (!AllRead(outcome)) {
    // What the card did not give is saved as the file's default; say which.
    for (const auto& [code, entries] : outcome.groups) {
      std::span<const alertmodel::AttributeItem> items = alertmodel::GroupItems(code);
      for (std::size_t i = 0; i < entries.size() && i < items.size(); ++i) {
        if (Before(entries[i]) != "Success." || Shown(entries[i]) == "Not found.") {
          std::fprintf(err, "tunerctl: %s %s: %s (saved as the default)\n", GroupName(code), items[i].name,
                       Before(entries[i]).c_str());
        }
      }
    }
    return kExitNotAll;
  }
  return kExitOk;
}

}  // namespace

// Reads the whole file in pieces of up to 4096 characters, then splits it into lines. Each line is
// trimmed of spaces and tabs. Blank lines and lines starting with '#' are skipped but still
// counted, so the numbers match the file. Returns false when the file cannot be opened or reading
// fails.
bool ReadTargetList(const std::string& path, std::vector<std::string>* targets, std::vector<int>* lines) {
  textfile::TextFile file;
  if (file.Open(path, textfile::Mode::kRead) != 0) return false;
  std::string text;
  std::string piece;
  while (file.ReadLine(&piece, 4096)) text += piece;
  bool ok = file.error() == 0;
  file.Close();
  int number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    ++number;
    std::size_t last = line.find_last_not_of(" \t");
    std::size_t first = line.find_first_not_of(" \t");
    // last is npos only for a line of spaces and tabs, so first is valid when line[first] is read.
    // A '#' after leading blanks also marks a comment.
    if (last == std::string::npos || line[first] == '#') continue;
    targets->push_back(line.substr(first, last + 1 - first));
    if (lines != nullptr) lines->push_back(number);
  }
  return ok;
}

ParsedCommand ParseCommand(const std::vector<std::string>& args) {
  // Options are accepted only for apply. "-" and "--" are not options and count as words.
  ParsedCommand parsed;
  Command& command = parsed.command;
  // Returns the command with ok left false and the reason in error.
  auto fail = [&](const std::string& why) {
    parsed.error = why;
    return parsed;
  };
  if (args.empty()) return fail("a command is required");
  const std::string& verb = args[0];
  // A help verb returns at once with ok set, ignoring any further arguments.
  if (verb == "--help" || verb == "-h" || verb == "help") {
    parsed.ok = true;
    return parsed;
  }
  std::vector<std::string> words;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (verb == "apply" && arg == "--json") {
      command.json = true;
    } else if (verb == "apply" && arg == "--parallel") {
      if (i + 1 >= args.size()) return fail("--parallel needs a number");
      const std::string& n = args[++i];
      int value = 0;
      // from_chars must consume the whole text, and the value must be from 1 to kMaxParallel. So
      // "4x", "+4" and "0" are refused.
      auto [end, error] = std::from_chars(n.data(), n.data() + n.size(), value);
      if (error != std::errc() || end != n.data() + n.size() || value < 1 || value > kMaxParallel) {
        return fail("--parallel needs a number from 1 to " + std::to_string(kMaxParallel) + ": " + n);
      }
      command.parallel = value;
    } else if (verb == "apply" && arg == "--targets") {
      // An empty file name is refused here rather than failing later when the file is opened.
      if (i + 1 >= args.size() || args[i + 1].empty()) return fail("--targets needs a file");
      command.targets_file = args[++i];
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      return fail("unknown option " + arg + " for " + verb);
    } else {
      words.push_back(arg);
    }
  }
  if (verb == "check") {
    if (words.size() != 1) return fail("check needs one TARGET");
    command.verb = Command::Verb::kCheck;
    command.target = words[0];
  } else if (verb == "apply") {
    if (words.empty()) return fail("apply needs SETTINGS.INI");
    command.verb = Command::Verb::kApply;
    command.settings_file = words[0];
    command.targets.assign(words.begin() + 1, words.end());
    // Exactly one target source is required: both empty and both given fail.
    if (command.targets.empty() == command.targets_file.empty()) {
      return fail("apply needs TARGET... or --targets FILE (not both)");
    }
  } else if (verb == "diff") {
    if (words.size() != 2) return fail("diff needs SETTINGS.INI and TARGET");
    command.verb = Command::Verb::kDiff;
    command.settings_file = words[0];
    command.target = words[1];
  } else if (verb == "save") {
    if (words.size() != 2) return fail("save needs TARGET and FILE");
    command.verb = Command::Verb::kSave;
    command.target = words[0];
    command.output_file = words[1];
  } else {
    return fail("unknown command " + verb);
  }
  parsed.ok = true;
  return parsed;
}

int Run(const Command& command, std::FILE* out, std::FILE* err, bool progress) {
  // check, diff and save work on one target; apply checks its own.
  bool one_target = command.verb == Command::Verb::kCheck || command.verb == Command::Verb::kDiff ||
                    command.verb == Command::Verb::kSave;
  // Check, diff and save have their one target checked before dispatch. Apply checks its targets
  // only after loading the settings file.
  if (one_target && !TargetsNameMachines({command.target}, "", {}, err)) return kExitUsage;
  switch (command.verb) {
    case Command::Verb::kHelp:
      // The program prints its usage, which comes from its manual page.
      return kExitOk;
    case Command::Verb::kCheck:
      return Check(command, out);
    case Command::Verb::kApply:
      return Apply(command, out, err, progress);
    case Command::Verb::kDiff:
      return Diff(command, out, err);
    case Command::Verb::kSave:
      return Save(command, out, err);
  }
  // Reached only for a verb value the switch does not list.
  return kExitUsage;
}

}  // namespace tunerctl
