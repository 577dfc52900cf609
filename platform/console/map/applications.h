// Map application registrations: the programs the map session starts when a
// map opens, and the menu actions each one serves.
//
// One file per application in console::RegistrationDir() (<install>/
// registration/C/), named <anything>.app, plain text a person writes in the
// manner of the process registrations (.lrf): one "Key: value" line each,
// keys matched without regard to case, blanks around keys and values
// dropped, blank lines and lines starting with '#' are comments, LF or
// CR LF line ends, a value may be written between double quotes.
//
//   # MapLauncher.app
//   Application: MapLauncher
//   Program:     MapLauncher
//   Action:      IPMICompliant | Configure Alert Settings...
//   Action:      VelmoHelp | Sentravo Help
//
//   Application  the application's name (once, required), as the .lrf Name.
//                The session hands the program this name (environment
//                variable SENTRAVO_OVW_APPLICATION), and _OVwInit tells it to
//                the session, so that the session knows which connection
//                serves which actions.
//   Program      the program (once, required), found as the process manager
//                finds a Program.
//   Argument     one argument of the program, in order (repeatable).
//   Action       an action: its name, '|', its menu label (repeatable). The
//                name is what the application's action callback gets as
//                action and argv[0]; names are 1 to 64 letters, digits, '_',
//                '-' and '.'.
//
// A refusal names the file and the line and says why; a file refused is
// left out as a whole and the others still count.
#pragma once

#include <string>
#include <vector>

namespace console::map {

inline constexpr const char* kApplicationEnv = "SENTRAVO_OVW_APPLICATION";

struct ActionDecl {
  std::string name;
  std::string label;
};

struct ApplicationDecl {
  std::string name;
  std::string program;
  std::vector<std::string> arguments;
  std::vector<ActionDecl> actions;
  std::string file;  // where it was read
};

// Parses one registration file's text; file names it in refusals. False with
// the reason ("FILE:LINE: why") in *why.
bool ParseApplication(const std::string& text, const std::string& file, ApplicationDecl* app, std::string* why);

// Every registration in dir, by application name (a name registered twice:
// the first file by name wins, the other is refused). Refusals go to
// *refusals, one text each.
std::vector<ApplicationDecl> LoadApplications(const std::string& dir, std::vector<std::string>* refusals);

}  // namespace console::map
