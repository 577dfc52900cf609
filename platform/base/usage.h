// --help for every program. A program's usage text comes from its manual
// page (the build makes program_usage.h from man/<program>.<section>.txt), so
// what --help prints and what the page says cannot differ.
//
//   if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
//
// is the first line of every main: "--help" as the first argument prints the
// usage on standard output and ends the program; any other command line is
// left to the program as it was.
#pragma once

#include <cstdio>
#include <cstring>

namespace usage {

// -1 when the first argument is not "--help"; otherwise the usage is printed
// and the exit code returned: 0, or 1 when standard output cannot take it
// (the reason on standard error).
inline int HandleHelp(int argc, char** argv, const char* text) {
  if (argc < 2 || argv[1] == nullptr || std::strcmp(argv[1], "--help") != 0) return -1;
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: cannot write the usage to standard output\n", argv[0]);
    return 1;
  }
  return 0;
}

}  // namespace usage
