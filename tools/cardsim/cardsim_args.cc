/*
 * Turns the words after the program name into Options in two passes. The loop takes each flag and
 * its value, then the address or range is checked for loopback form and the rules on which options
 * go together, and the --send words are parsed. Any error returns at once with ok false and a
 * message, and --help returns ok with nothing else checked.
 */
#include "tools/cardsim/cardsim_args.h"

#include <arpa/inet.h>

#include "tools/petdecode/petdecode_cli.h"

namespace cardsim {

ParsedOptions ParseArguments(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  // Stores the message and returns the partly filled result with ok still false.
  auto fail = [&](std::string why) {
    parsed.error = std::move(why);
    return parsed;
  };
  std::vector<std::string> send_words;
  std::string range;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Consumes the next word as the flag's value; returns false without moving i when the flag is
    // the last word.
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
      // The clash is checked under both flags so it is caught whichever comes first.
      if (!range.empty()) return fail("--address and --addresses exclude each other");
    } else if (arg == "--addresses") {
      if (!value(&range) || range.empty()) return fail("--addresses needs FIRST-LAST");
      if (!options.address.empty()) return fail("--address and --addresses exclude each other");
    } else if (arg == "--mif") {
      std::string file;
      if (!value(&file) || file.empty()) return fail("--mif needs a file");
      options.mif_files.push_back(file);
    } else if (arg == "--state") {
      if (!value(&options.state_file) || options.state_file.empty()) return fail("--state needs a file");
    } else if (arg == "--state-dir") {
      if (!value(&options.state_dir) || options.state_dir.empty()) return fail("--state-dir needs a directory");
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
  auto loopback = [&](const std::string& text, in_addr* address, std::string* why) {
    if (::inet_pton(AF_INET, text.c_str(), address) != 1) {
      *why = "not a dotted IPv4 address: " + text;
      return false;
    }
    if ((ntohl(address->s_addr) >> 24) != 127) {
      *why = "the machine's address must be a loopback address (127.x.y.z): " + text;
      return false;
    }
    return true;
  };
  std::string why;
  if (!range.empty()) {
    std::size_t dash = range.find('-');
    in_addr first{}, last{};
    if (dash == std::string::npos) return fail("--addresses needs FIRST-LAST: " + range);
    if (!loopback(range.substr(0, dash), &first, &why) || !loopback(range.substr(dash + 1), &last, &why)) {
      return fail(why);
    }
    std::uint32_t from = ntohl(first.s_addr), to = ntohl(last.s_addr);
    if (from > to) return fail("the range ends before it begins: " + range);
    if (to - from >= kMaxRangeCards) return fail("more than " + std::to_string(kMaxRangeCards) + " machines: " + range);
    if (!options.state_file.empty()) return fail("--state serves one machine; a range keeps a file per machine");
    if (options.send) return fail("--send needs one machine (--address)");
    // Breaking after pushing the last address includes both ends, and it also covers a one-address
    // range such as A-A.
    for (std::uint32_t a = from;; ++a) {
      options.addresses.push_back(in_addr{htonl(a)});
      if (a == to) break;
    }
    // The first address of the range fills the single-address fields used in messages.
    options.address_bytes = first;
    options.address = range.substr(0, dash);
  } else {
    if (options.address.empty()) return fail("--address is required");
    if (!loopback(options.address, &options.address_bytes, &why)) return fail(why);
    // Only a single machine is checked here; a range already rejected --state above and accepts
    // --state-dir.
    if (!options.state_file.empty() && !options.state_dir.empty())
      return fail("--state and --state-dir exclude each other");
    options.addresses = {options.address_bytes};
  }
  if (options.send) {
    if (!petdecode::ParseSpecific(send_words[0], &options.specific)) {
      return fail("not a specific trap number: " + send_words[0]);
    }
    // The record word is optional; with only SPECIFIC given, options.record stays empty.
    if (send_words.size() == 2 && !petdecode::ParseRecordHex(send_words[1], &options.record, &why)) return fail(why);
  }
  parsed.ok = true;
  return parsed;
}

}  // namespace cardsim
