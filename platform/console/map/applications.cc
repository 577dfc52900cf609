/*
 * Reads application declarations. ParseApplication turns one file's "Key: value" lines into an
 * ApplicationDecl. LoadApplications runs it over each ".app" file in a directory, collects
 * refusals instead of stopping, and returns the accepted declarations sorted by name without
 * regard to case.
 */
#include "platform/console/map/applications.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/base/ascii.h"
#include "platform/base/files.h"
#include "platform/base/os.h"
#include "platform/console/spm/lrf.h"
#include "platform/station/station.h"

namespace console::map {
namespace {

constexpr std::size_t kMaxActionName = 64;
constexpr std::string_view kSuffix = ".app";

bool IsValidActionName(std::string_view name) {
  if (name.empty() || name.size() > kMaxActionName) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

}  // namespace

// Keys are matched without regard to case and values are unquoted. Application and Program must
// each appear once. Argument lines keep their order, up to spm::kMaxArguments of them. Action
// lines take "NAME | LABEL", and action names must be unique without regard to case. *app changes
// only on success.
bool ParseApplication(const std::string& text, const std::string& file, ApplicationDecl* app, std::string* why) {
  auto fail = [&](int line, const std::string& reason) {
    *why = line == 0 ? file + ": " + reason : file + ":" + std::to_string(line) + ": " + reason;
    return false;
  };
  if (text.size() > spm::kMaxLrfBytes) return fail(0, "larger than " + std::to_string(spm::kMaxLrfBytes) + " bytes");
  std::vector<spm::LrfLine> lines;
  int bad_line = 0;
  std::string reason;
  if (!spm::SplitLrfLines(text, 1, &lines, &bad_line, &reason)) return fail(bad_line, reason);

  ApplicationDecl result;
  int name_line = 0, program_line = 0;
  for (const spm::LrfLine& line : lines) {
    std::string_view content = spm::TrimBlanks(line.text);
    if (content.empty() || content.front() == '#') continue;
    std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return fail(line.number, "expected \"Key: value\"");
    std::string_view key = spm::TrimBlanks(content.substr(0, colon));
    std::string_view value = spm::UnquoteValue(spm::TrimBlanks(content.substr(colon + 1)));
    // Records the line where a key first appears and fails on any repeat, naming that first line.
    auto once = [&](int* seen, const char* name) {
      if (*seen == 0) {
        *seen = line.number;
        return true;
      }
      return fail(line.number, std::string(name) + " given twice (first on line " + std::to_string(*seen) + ")");
    };
    if (ascii::EqualNoCase(key, "Application")) {
      if (!once(&name_line, "Application")) return false;
      if (!spm::IsValidProcessName(value)) {
        return fail(line.number, "bad application name \"" + std::string(value) +
                                     "\" (1 to 64 letters, digits, '_', '-', '.'; not starting with '.' or '-')");
      }
      result.name = value;
    } else if (ascii::EqualNoCase(key, "Program")) {
      if (!once(&program_line, "Program")) return false;
      if (value.empty()) return fail(line.number, "empty Program");
      result.program = value;
    } else if (ascii::EqualNoCase(key, "Argument")) {
      // The count is checked before the push, so the kMaxArguments+1st Argument line fails.
      if (result.arguments.size() == spm::kMaxArguments) {
        return fail(line.number, "more than " + std::to_string(spm::kMaxArguments) + " arguments");
      }
      result.arguments.emplace_back(value);
    } else if (ascii::EqualNoCase(key, "Action")) {
      // Only the first bar splits the value, so a label may itself hold '|': "Open | A | B" gives
      // the name "Open" and the label "A | B".
      std::size_t bar = value.find('|');
      if (bar == std::string_view::npos) return fail(line.number, "expected \"Action: NAME | LABEL\"");
      std::string_view name = spm::TrimBlanks(value.substr(0, bar));
      std::string_view label = spm::TrimBlanks(value.substr(bar + 1));
      if (!IsValidActionName(name)) {
        return fail(line.number,
                    "bad action name \"" + std::string(name) + "\" (1 to 64 letters, digits, '_', '-', '.')");
      }
      if (label.empty()) return fail(line.number, "the action " + std::string(name) + " has no menu label");
      for (const ActionDecl& other : result.actions) {
        if (ascii::EqualNoCase(other.name, name)) {
          return fail(line.number, "the action " + std::string(name) + " is declared twice");
        }
      }
      result.actions.push_back({std::string(name), std::string(label)});
    } else {
      return fail(line.number,
                  "unknown key \"" + std::string(key) + "\" (known: Application, Program, Argument, Action)");
    }
  }
  // A missing Application or Program is reported against the whole file, once every line has
  // passed.
  if (name_line == 0) return fail(0, "no Application line");
  if (program_line == 0) return fail(0, "no Program line");
  result.file = file;
  *app = std::move(result);
  return true;
}

std::vector<ApplicationDecl> LoadApplications(const std::string& dir, std::vector<std::string>* refusals) {
  std::vector<ApplicationDecl> apps;
  for (const std::string& name : os::ListDirectory(dir)) {
    // Only names ending in ".app", matched case-sensitively, are read, and a file named just
    // ".app" is skipped.
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    std::string path = station::JoinPath(dir, name);
    std::string text, reason;
    ApplicationDecl app;
    if (!spm::ReadLrfText(path, &text, &reason)) {
      refusals->push_back(path + ": " + reason);
      continue;
    }
    if (!ParseApplication(text, path, &app, &reason)) {
      refusals->push_back(reason);
      continue;
    }
    // Names clash without regard to case. The declaration read first stays, and the later file is
    // refused with both paths in the message.
    auto same = std::find_if(apps.begin(), apps.end(),
                             [&](const ApplicationDecl& other) { return ascii::EqualNoCase(other.name, app.name); });
    if (same != apps.end()) {
      refusals->push_back(path + ": the application " + app.name + " is registered already by " + same->file);
      continue;
    }
    apps.push_back(std::move(app));
  }
  // Sorting on lowercased names puts "alpha" before "Beta"; a plain comparison would put "Beta"
  // first, since 'B' is 66 and 'a' is 97.
  std::sort(apps.begin(), apps.end(), [](const ApplicationDecl& a, const ApplicationDecl& b) {
    return ascii::Lower(a.name) < ascii::Lower(b.name);
  });
  return apps;
}

}  // namespace console::map
