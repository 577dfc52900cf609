// petdecode [--down] SPECIFIC [PET-RECORD-HEX]: decodes one raw PET trap with
// the receiver's texts and prints the result.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/usage.h"
#include "program_usage.h"
#include "tools/petdecode/petdecode_cli.h"

namespace {

bool WriteAll(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  petdecode::ParsedArguments parsed = petdecode::ParseArguments(args);
  if (!parsed.ok) {
    WriteAll(stderr,
             "petdecode: " + parsed.error + "\n" + program_usage::kSynopsis + "Try \"petdecode --help\" for more.\n");
    return petdecode::kExitUsage;
  }
  const petdecode::Request& request = parsed.request;
  if (request.help) {
    if (WriteAll(stdout, program_usage::kUsage)) return petdecode::kExitDecoded;
    WriteAll(stderr, "petdecode: cannot write to standard output\n");
    return petdecode::kExitOutputError;
  }

  // No log is opened: the decoder's log line would go nowhere a person reads,
  // and the invalid trap is reported on standard error instead.
  DecodedPetEvent decoded{};
  if (!DecodePetTrap(request.specific, request.record.empty() ? nullptr : request.record.data(),
                     static_cast<UINT>(request.record.size()), request.machine_down ? 1 : 0, &decoded)) {
    WriteAll(stderr, petdecode::FormatInvalid(request.specific));
    return petdecode::kExitInvalidTrap;
  }
  if (!WriteAll(stdout, petdecode::FormatDecoded(decoded))) {
    WriteAll(stderr, "petdecode: cannot write to standard output\n");
    return petdecode::kExitOutputError;
  }
  return petdecode::kExitDecoded;
}
