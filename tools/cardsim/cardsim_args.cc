#include "tools/cardsim/cardsim_args.h"

#include <arpa/inet.h>

#include "tools/petdecode/petdecode_cli.h"

namespace cardsim {

std::string Usage() {
  return "usage: cardsim --address A [--mif FILE]... [--state FILE] [--send SPECIFIC [PET-RECORD-HEX]]\n"
         "  Emulates the network card of one machine at the loopback address A: serves its\n"
         "  DMI component on A (port of zorv-dmi/tcp) and, while the heartbeat alert is\n"
         "  enabled, sends heartbeat PET traps from A to the alert target's snmp-trap port.\n"
         "  --mif FILE    a MIF file of the machine (default: the card's MIF files)\n"
         "  --state FILE  where written values are kept (default <root>/dmi/A.values)\n"
         "  --send        send one PET trap to the alert target and end; SPECIFIC is\n"
         "                decimal or 0x-hexadecimal, the record hexadecimal bytes\n"
         "                (default: the card's own record)\n";
}

ParsedOptions ParseArguments(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  auto fail = [&](std::string why) {
    parsed.error = std::move(why);
    return parsed;
  };
  std::vector<std::string> send_words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      parsed.ok = true;
      return parsed;
    }
    if (arg == "--address") {
      if (!value(&options.address)) return fail("--address needs a value");
    } else if (arg == "--mif") {
      std::string file;
      if (!value(&file) || file.empty()) return fail("--mif needs a file");
      options.mif_files.push_back(file);
    } else if (arg == "--state") {
      if (!value(&options.state_file) || options.state_file.empty()) return fail("--state needs a file");
    } else if (arg == "--send") {
      if (options.send) return fail("--send given twice");
      options.send = true;
      // SPECIFIC and an optional record follow.
      while (i + 1 < args.size() && send_words.size() < 2 && (args[i + 1].empty() || args[i + 1][0] != '-')) {
        send_words.push_back(args[++i]);
      }
      if (send_words.empty()) return fail("--send needs SPECIFIC");
    } else {
      return fail("unexpected argument " + arg);
    }
  }
  if (options.address.empty()) return fail("--address is required");
  if (::inet_pton(AF_INET, options.address.c_str(), &options.address_bytes) != 1) {
    return fail("not a dotted IPv4 address: " + options.address);
  }
  if ((ntohl(options.address_bytes.s_addr) >> 24) != 127) {
    return fail("the machine's address must be a loopback address (127.x.y.z): " + options.address);
  }
  if (options.send) {
    if (!petdecode::ParseSpecific(send_words[0], &options.specific)) {
      return fail("not a specific trap number: " + send_words[0]);
    }
    std::string why;
    if (send_words.size() == 2 && !petdecode::ParseRecordHex(send_words[1], &options.record, &why)) return fail(why);
  }
  parsed.ok = true;
  return parsed;
}

}  // namespace cardsim
