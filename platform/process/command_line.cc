/*
 * Splits a command line in two passes: first the program name, where quotes only toggle grouping,
 * then each further argument, where runs of backslashes are counted and resolved against a
 * following quote.
 */
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/winexec.h"

namespace process {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t p = 0;
  while (p < line.size() && Blank(line[p])) ++p;
  // An empty or all-blank line gives no arguments at all, not one empty program name.
  if (p == line.size()) return args;

  // The program name: quotes group, nothing is escaped.
  std::string program;
  bool quoted = false;
  for (; p < line.size() && (quoted || !Blank(line[p])); ++p) {
    if (line[p] == '"') {
      quoted = !quoted;
    } else {
      program += line[p];
    }
  }
  args.push_back(std::move(program));

  for (;;) {
    while (p < line.size() && Blank(line[p])) ++p;
    if (p == line.size()) break;
    std::string arg;
    quoted = false;
    for (;;) {
      std::size_t slashes = 0;
      while (p < line.size() && line[p] == '\\') {
        ++p;
        ++slashes;
      }
      bool copy = true;
      if (p < line.size() && line[p] == '"') {
        if (slashes % 2 == 0) {
          if (quoted && p + 1 < line.size() && line[p + 1] == '"') {
            ++p;  // "" inside quotes: one literal quote
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        // Four backslashes and a quote give two backslashes and toggle grouping; three backslashes
        // and a quote give one backslash, and the quote is copied because copy stays true.
        slashes /= 2;
      }
      arg.append(slashes, '\\');
      // A blank outside quotes ends the argument without being consumed; the outer loop skips it
      // before the next argument.
      if (p == line.size() || (!quoted && Blank(line[p]))) break;
      if (copy) arg += line[p];
      ++p;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace process
