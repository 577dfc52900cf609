// Registration files (.lrf): how the process manager runs one process.
//
// A registration file is plain text a person writes, one "Key: value" line
// each; keys are matched without regard to case, blanks around keys and
// values are dropped, blank lines and lines starting with '#' are comments.
// Line ends may be LF or CR LF.
//
//   # MapSync.lrf
//   Name:        MapSync
//   Program:     MapSync
//   Argument:    -verbose
//   DependsOn:   ovtrapd
//   WellBehaved: yes
//
//   Name         the process's name (once, required): 1 to 64 letters,
//                digits, '_', '-' and '.', not starting with '.' or '-'.
//                ovstart, ovstop and ovstatus take it; names compare
//                without regard to case.
//   Program      the program (once, required). An absolute path is taken as
//                it stands; a path with a '/' elsewhere is taken from the
//                station root; a bare name is looked for in the directory of
//                the manager's own program (where the console's programs
//                are), then on the PATH the manager was started with.
//   Argument     one argument of the program, in order (repeatable, up to
//                kMaxArguments); the whole value is the argument.
//   DependsOn    names of processes that must run before this one
//                (repeatable; names separated by blanks or commas).
//   WellBehaved  yes or no (also true/false, 1/0; "no" when absent): whether
//                the program speaks the process manager's protocol (OVsInit,
//                OVsInitComplete, OVsReceive, OVsDone). One that does not
//                counts as running once started and is stopped by SIGTERM.
//
// Program and Argument values may be written between double quotes, which
// are then dropped (one pair, the first and last character), so that
// leading or trailing blanks, or an empty argument (""), can be given.
// Control characters other than tab are refused. A refusal names the file
// and the line (line 0: the file as a whole) and says why.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace spm {

inline constexpr std::size_t kMaxLrfBytes = 64 * 1024;
inline constexpr std::size_t kMaxLrfLine = 4096;
inline constexpr std::size_t kMaxArguments = 256;
inline constexpr std::size_t kMaxNameLength = 64;

struct Registration {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::string> depends_on;  // no name twice, never the process itself
  bool well_behaved = false;
  // The base name of the registration file it came from ("MapSync.lrf");
  // ovdelobj finds the registration by it.
  std::string lrf_file;

  bool operator==(const Registration&) const = default;
};

struct LrfError {
  std::string file;
  int line = 0;  // 0: the file as a whole
  std::string reason;
  // "file:line: reason", or "file: reason" for line 0.
  std::string ToString() const;
};

bool IsValidProcessName(std::string_view name);
// A registration file's base name as the store keeps it: not empty, no
// '/', '[', ']' or control character.
bool IsValidLrfFileName(std::string_view name);

// Parses the text of a registration file; file is the name errors carry
// (and whose base name becomes lrf_file). False, with *error, when the text
// is refused.
bool ParseLrf(std::string_view text, const std::string& file, Registration* registration, LrfError* error);

// The canonical text of a registration (no lrf_file line): ParseLrf gives
// the same registration back.
std::string FormatLrf(const Registration& registration);

// Reads and parses the file at path (a regular file of at most
// kMaxLrfBytes).
bool ReadLrfFile(const std::string& path, Registration* registration, LrfError* error);

// The base name of a path ("a/b/MapSync.lrf" -> "MapSync.lrf").
std::string BaseName(const std::string& path);

// The pieces of the format, shared with the map applications' registrations
// (platform/console/map/applications.h), which are written the same way.
struct LrfLine {
  int number = 0;
  std::string_view text;  // without its line end
};
// Splits text into lines (LF or CR LF ends, numbered from first_number);
// refuses NUL bytes, control characters other than tab and lines longer than
// kMaxLrfLine, naming the line in *bad_line.
bool SplitLrfLines(std::string_view text, int first_number, std::vector<LrfLine>* lines, int* bad_line,
                   std::string* reason);
// Without the blanks (spaces, tabs) around it.
std::string_view TrimBlanks(std::string_view text);
// Without one pair of enclosing double quotes.
std::string_view UnquoteValue(std::string_view value);
// The whole text of a regular file of at most kMaxLrfBytes; false with the
// reason otherwise.
bool ReadLrfText(const std::string& path, std::string* text, std::string* reason);
// Finds a Program as the manager does (see Program above), with first_dir
// (ending in '/', or empty) as the directory a bare name is looked for in
// first; who names that directory in the error ("beside ovspmd").
bool FindProgram(const std::string& program, const std::string& first_dir, const std::string& who, std::string* path,
                 std::string* error);

// The manager's store: registrations as sections, each headed by the line
// "[<lrf file>]" and followed by that registration in the format above;
// lines before the first section may only be comments. No process name and
// no file name may come twice.
bool ParseStore(std::string_view text, const std::string& file, std::vector<Registration>* registrations,
                LrfError* error);
std::string FormatStore(const std::vector<Registration>& registrations);

}  // namespace spm
