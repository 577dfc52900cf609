// Command lines are built from outside text (node names, addresses): whatever
// one holds, it splits without fault, and the arguments it gives, quoted
// again by the runtime's rules, split back into the very same arguments.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/winexec.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// One argument written so that the runtime's rules give it back.
std::string Quoted(const std::string& arg) {
  std::string out = "\"";
  std::size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // A command line ends at its NUL.
  line = line.substr(0, line.find('\0'));
  std::vector<std::string> args = process::SplitCommandLine(line);
  if (args.empty()) return 0;
  for (const std::string& arg : args) Check(arg.find('\0') == std::string::npos);
  std::string again = "program";
  for (std::size_t i = 1; i < args.size(); ++i) {
    again += ' ';
    again += Quoted(args[i]);
  }
  std::vector<std::string> back = process::SplitCommandLine(again);
  Check(back.size() == args.size());
  for (std::size_t i = 1; i < args.size(); ++i) Check(back[i] == args[i]);
  return 0;
}
