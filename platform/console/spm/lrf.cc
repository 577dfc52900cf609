/*
 * Reads and writes registration files and the manager's store that gathers them. Text is first cut
 * into numbered lines by SplitLrfLines, which refuses control characters and overlong lines;
 * ParseLines then reads one registration's "Key: value" lines within a range of those lines.
 * ParseLrf runs it over a whole file, ParseStore once per "[file]" section, passing the section's
 * header as the line where a missing key is reported. FormatLrf and FormatStore write text that
 * these parsers read back, and FindProgram turns a Program value into the path of an executable.
 */
#include "platform/console/spm/lrf.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/ascii.h"
#include "platform/base/files.h"
#include "platform/base/os.h"
#include "platform/station/station.h"

namespace spm {
namespace {

using Line = LrfLine;

// Only space and tab are blanks; line ends are removed before any trimming happens.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) { return TrimBlanks(text); }

std::string_view Unquote(std::string_view value) { return UnquoteValue(value); }

// The characters a process name may hold; IsValidProcessName adds the length and first-character
// rules.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

bool SplitLines(std::string_view text, int first_number, std::vector<Line>* lines, int* bad_line, std::string* reason) {
  return SplitLrfLines(text, first_number, lines, bad_line, reason);
}

// Needs both a regular file and execute permission for the caller; a directory with execute
// permission fails the S_ISREG test.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return os::Sys().stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && os::Sys().access(path.c_str(), X_OK) == 0;
}

// Case does not matter, so "YES" and "True" are accepted; any other word, such as "y" or "on",
// gives false and leaves *result untouched.
bool ParseBool(std::string_view value, bool* result) {
  for (const char* yes : {"yes", "true", "1"}) {
    if (ascii::EqualNoCase(value, yes)) {
      *result = true;
      return true;
    }
  }
  for (const char* no : {"no", "false", "0"}) {
    if (ascii::EqualNoCase(value, no)) {
      *result = false;
      return true;
    }
  }
  return false;
}

// Compares without regard to case, the way process names are matched everywhere in the manager.
bool Contains(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names) {
    if (ascii::EqualNoCase(n, name)) return true;
  }
  return false;
}

// Parses the lines of one registration. missing_line is the line a
// missing key is reported at (0 for a file; a store's section header).
bool ParseLines(const std::vector<Line>& lines, std::size_t begin, std::size_t end, const std::string& file,
                int missing_line, Registration* out, LrfError* error) {
  // Each *_line holds the number of the line a key was first seen on, 0 while unseen; line numbers
  // start at 1, so 0 is never a real line.
  Registration r;
  int name_line = 0, program_line = 0, well_line = 0;
  // Fills *error with this file's name and gives false, so a check can end with "return
  // fail(...)".
  auto fail = [&](int line, std::string reason) {
    *error = {file, line, std::move(reason)};
    return false;
  };
  auto once = [&](int* seen, int line, const char* key) {
    if (*seen != 0) return fail(line, std::string(key) + " given twice (first on line " + std::to_string(*seen) + ")");
    *seen = line;
    return true;
  };
  for (std::size_t i = begin; i < end; ++i) {
    const Line& line = lines[i];
    std::string_view text = Trim(line.text);
    // A line is a comment only when '#' comes first after blanks; a '#' after a key is part of the
    // value.
    if (text.empty() || text.front() == '#') continue;
    // The first colon splits, so a value may hold colons: "Program: /opt/x:y" gives the value
    // "/opt/x:y".
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return fail(line.number, "expected \"Key: value\"");
    std::string_view key = Trim(text.substr(0, colon));
    std::string_view value = Trim(text.substr(colon + 1));
    if (ascii::EqualNoCase(key, "Name")) {
      if (!once(&name_line, line.number, "Name")) return false;
      if (!IsValidProcessName(value)) {
        return fail(line.number, "bad process name \"" + std::string(value) +
                                     "\" (1 to 64 letters, digits, '_', '-', '.'; not starting with '.' or '-')");
      }
      r.name = value;
    } else if (ascii::EqualNoCase(key, "Program")) {
      if (!once(&program_line, line.number, "Program")) return false;
      // Unquoted after trimming, so blanks inside the quotes stay; an empty value and "" both come
      // out empty and are refused.
      r.program = Unquote(value);
      if (r.program.empty()) return fail(line.number, "empty Program");
    } else if (ascii::EqualNoCase(key, "Argument")) {
      // Checked before adding, so exactly kMaxArguments arguments are allowed and the next one is
      // refused.
      if (r.arguments.size() == kMaxArguments) {
        return fail(line.number, "more than " + std::to_string(kMaxArguments) + " arguments");
      }
      r.arguments.emplace_back(Unquote(value));
    } else if (ascii::EqualNoCase(key, "DependsOn")) {
      // count includes repeated names, so "DependsOn: a, a" counts 2 and stores "a" once; a line
      // of separators alone counts 0 and is refused.
      std::size_t count = 0;
      while (!value.empty()) {
        // Each blank, tab or comma is one separator, so "a, b" yields "a", an empty piece that is
        // skipped, and "b".
        std::size_t sep = value.find_first_of(" \t,");
        std::string_view name = value.substr(0, sep);
        // Without a separator the last piece takes the rest and the value becomes empty, which
        // ends the loop.
        value = sep == std::string_view::npos ? std::string_view() : value.substr(sep + 1);
        if (name.empty()) continue;
        if (!IsValidProcessName(name)) return fail(line.number, "bad process name \"" + std::string(name) + "\"");
        ++count;
        if (!Contains(r.depends_on, name)) r.depends_on.emplace_back(name);
      }
      if (count == 0) return fail(line.number, "DependsOn names no process");
    } else if (ascii::EqualNoCase(key, "WellBehaved")) {
      if (!once(&well_line, line.number, "WellBehaved")) return false;
      if (!ParseBool(value, &r.well_behaved)) {
        return fail(line.number, "WellBehaved must be yes or no, not \"" + std::string(value) + "\"");
      }
    } else {
      return fail(line.number,
                  "unknown key \"" + std::string(key) + "\" (known: Name, Program, Argument, DependsOn, WellBehaved)");
    }
  }
  // Missing keys have no line of their own, so they are reported at missing_line: 0 for a single
  // file, the section header in a store.
  if (name_line == 0) return fail(missing_line, "no Name line");
  if (program_line == 0) return fail(missing_line, "no Program line");
  // Reported at the Name line; since names compare without case, "MapSync" depending on "mapsync"
  // is refused as well.
  if (Contains(r.depends_on, r.name)) return fail(name_line, r.name + " depends on itself");
  // ParseStore overwrites this with the name in the section's header.
  r.lrf_file = BaseName(file);
  *out = std::move(r);
  return true;
}

std::string Quoted(const std::string& value) { return "\"" + value + "\""; }

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Only a pair that encloses the whole value is dropped: "\"\"" becomes empty, a lone "\"" stays as
// it is, and quotes inside are kept.
std::string_view UnquoteValue(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

bool SplitLrfLines(std::string_view text, int first_number, std::vector<LrfLine>* lines, int* bad_line,
                   std::string* reason) {
  // Blank and comment lines are counted too, so an error names the line a person sees in an
  // editor.
  int number = first_number;
  while (!text.empty()) {
    // A last line without a line end is still taken; a final "\n" adds no empty line, because the
    // loop stops once the text is used up.
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // One CR before the LF is dropped, so CR LF files read like LF files; a CR anywhere else
    // counts as a control character below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLrfLine) {
      *bad_line = number;
      *reason = "line longer than " + std::to_string(kMaxLrfLine) + " characters";
      return false;
    }
    for (char c : line) {
      // Tab is the one control character let through; DEL (0x7f) lies above 0x20, so it is checked
      // on its own.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        *bad_line = number;
        *reason = c == '\0' ? "NUL byte" : "control character";
        return false;
      }
      if (c == 0x7f) {
        *bad_line = number;
        *reason = "control character";
        return false;
      }
    }
    // The line's text points into the caller's text, which has to outlive the lines.
    lines->push_back({number, line});
    ++number;
  }
  return true;
}

// An absolute path is taken as it stands and a path holding a '/' elsewhere is joined to the
// station root; both are checked once at the end. A bare name is tried in first_dir and then in
// each PATH directory, and the first executable file wins.
bool FindProgram(const std::string& program, const std::string& first_dir, const std::string& who, std::string* path,
                 std::string* error) {
  if (program.empty()) {
    *error = "no program";
    return false;
  }
  if (program.front() == '/') {
    *path = program;
  } else if (program.find('/') != std::string::npos) {
    *path = station::JoinPath(station::Root(), program);
  } else {
    std::vector<std::string> dirs;
    if (!first_dir.empty()) dirs.push_back(first_dir);
    const char* search = std::getenv("PATH");
    // With no PATH in the environment a fixed list of system directories is searched.
    std::string_view rest = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      // Empty and relative PATH entries are skipped, so a PATH entry never makes a bare name
      // resolve against the current directory.
      if (!dir.empty() && dir.front() == '/') dirs.push_back(dir);
    }
    for (const std::string& dir : dirs) {
      std::string candidate = station::JoinPath(dir, program);
      if (IsExecutableFile(candidate)) {
        *path = candidate;
        return true;
      }
    }
    *error = "program \"" + program + "\" not found " + who + " or on PATH";
    return false;
  }
  // Reached only by the two path forms; a name found by the search has returned above.
  if (!IsExecutableFile(*path)) {
    *error = "program " + *path + " is no executable file";
    return false;
  }
  return true;
}

std::string LrfError::ToString() const {
  if (line == 0) return file + ": " + reason;
  return file + ":" + std::to_string(line) + ": " + reason;
}

bool IsValidProcessName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || name.front() == '.' || name.front() == '-') return false;
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

bool IsValidLrfFileName(std::string_view name) {
  // "." and ".." are refused as names, and '[' and ']' because the store writes the name between
  // brackets as a section header.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '[' || c == ']' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  // Blanks inside the name are allowed; only blanks at either end are refused.
  return Trim(name) == name;
}

std::string BaseName(const std::string& path) {
  // A path without '/' is its own base name; one ending in '/' gives an empty string.
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ParseLrf(std::string_view text, const std::string& file, Registration* registration, LrfError* error) {
  if (text.size() > kMaxLrfBytes) {
    *error = {file, 0, "larger than " + std::to_string(kMaxLrfBytes) + " bytes"};
    return false;
  }
  std::vector<Line> lines;
  int bad_line = 0;
  std::string reason;
  if (!SplitLines(text, 1, &lines, &bad_line, &reason)) {
    *error = {file, bad_line, reason};
    return false;
  }
  // missing_line 0: a missing Name or Program is reported against the whole file.
  return ParseLines(lines, 0, lines.size(), file, 0, registration, error);
}

std::string FormatLrf(const Registration& r) {
  // Program and arguments are written between quotes so blanks at their ends and empty arguments
  // survive; ParseLines drops one enclosing pair. Each dependency gets its own line, and
  // WellBehaved is always written, even when "no".
  std::string text = "Name: " + r.name + "\nProgram: " + Quoted(r.program) + "\n";
  for (const std::string& a : r.arguments) text += "Argument: " + Quoted(a) + "\n";
  for (const std::string& d : r.depends_on) text += "DependsOn: " + d + "\n";
  text += std::string("WellBehaved: ") + (r.well_behaved ? "yes" : "no") + "\n";
  return text;
}

bool ReadLrfText(const std::string& path, std::string* text, std::string* reason) {
  auto fail = [&](const std::string& why) {
    *reason = why;
    return false;
  };
  // O_CLOEXEC keeps this descriptor from being inherited across an exec.
  os::UniqueFd fd(os::RetryOnEintr([&] { return os::Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); }));
  if (!fd) return fail(std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  if (os::Sys().fstat(fd.get(), &st) != 0) return fail(std::string("cannot read: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // The size from fstat gives an early refusal; the read below still carries the limit, since the
  // file may grow after fstat.
  if (static_cast<std::size_t>(st.st_size) > kMaxLrfBytes) {
    return fail("larger than " + std::to_string(kMaxLrfBytes) + " bytes");
  }
  text->clear();
  const os::Status status = os::ReadToEnd(fd.get(), text, kMaxLrfBytes);
  // An EFBIG from the read is reported like the fstat check, as a file larger than the limit.
  if (status.error() == EFBIG) return fail("larger than " + std::to_string(kMaxLrfBytes) + " bytes");
  if (!status.ok()) return fail(std::string("cannot read: ") + std::strerror(status.error()));
  return true;
}

bool ReadLrfFile(const std::string& path, Registration* registration, LrfError* error) {
  std::string text, reason;
  if (!ReadLrfText(path, &text, &reason)) {
    *error = {path, 0, reason};
    return false;
  }
  return ParseLrf(text, path, registration, error);
}

bool ParseStore(std::string_view text, const std::string& file, std::vector<Registration>* registrations,
                LrfError* error) {
  std::vector<Line> lines;
  int bad_line = 0;
  std::string reason;
  if (!SplitLines(text, 1, &lines, &bad_line, &reason)) {
    *error = {file, bad_line, reason};
    return false;
  }
  std::vector<Registration> result;
  std::size_t i = 0;
  // Comments before the first section.
  for (; i < lines.size(); ++i) {
    std::string_view t = Trim(lines[i].text);
    if (t.empty() || t.front() == '#') continue;
    if (t.front() != '[') {
      *error = {file, lines[i].number, "expected a \"[file.lrf]\" section"};
      return false;
    }
    break;
  }
  while (i < lines.size()) {
    std::string_view header = Trim(lines[i].text);
    int header_line = lines[i].number;
    // "[]" passes this test with an empty name, which IsValidLrfFileName then refuses.
    if (header.size() < 2 || header.back() != ']') {
      *error = {file, header_line, "expected a \"[file.lrf]\" section"};
      return false;
    }
    std::string lrf_file(header.substr(1, header.size() - 2));
    if (!IsValidLrfFileName(lrf_file)) {
      *error = {file, header_line, "bad registration file name \"" + lrf_file + "\""};
      return false;
    }
    // A section runs to the next line whose trimmed text starts with '[', so no line inside a
    // registration may start with '['; "Argument: [x]" is fine because it starts with 'A'.
    std::size_t end = i + 1;
    while (end < lines.size() && !Trim(lines[end].text).starts_with('[')) ++end;
    Registration r;
    if (!ParseLines(lines, i + 1, end, file, header_line, &r, error)) return false;
    // Replaces the base name of the store's own path, which ParseLines put there.
    r.lrf_file = lrf_file;
    // Each new section is compared with all earlier ones: process names without regard to case,
    // file names exactly.
    for (const Registration& other : result) {
      if (ascii::EqualNoCase(other.name, r.name)) {
        *error = {file, header_line, "process " + r.name + " registered twice"};
        return false;
      }
      if (other.lrf_file == r.lrf_file) {
        *error = {file, header_line, "registration file " + r.lrf_file + " registered twice"};
        return false;
      }
    }
    result.push_back(std::move(r));
    // end is the next section's header, or the end of the lines, which ends the loop.
    i = end;
  }
  *registrations = std::move(result);
  return true;
}

std::string FormatStore(const std::vector<Registration>& registrations) {
  // The leading comment line is skipped by ParseStore like any comment before the first section.
  std::string text = "# The process manager's registrations, kept by ovaddobj and ovdelobj.\n";
  for (const Registration& r : registrations) text += "\n[" + r.lrf_file + "]\n" + FormatLrf(r);
  return text;
}

}  // namespace spm
