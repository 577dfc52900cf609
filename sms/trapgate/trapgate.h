// TrapGate: adds to the inventory server's site configuration, or removes
// from it, the two trap filters of the suite: one that accepts the formatted
// traps (the product enterprise) and one that discards the cards' raw PET
// traps. It writes a change file, a full copy of the site control file with
// the filter blocks inserted or removed, which the site server applies.
//
// The change file is written under a temporary name beside it and renamed
// when complete, so the site server never reads half of it.
#pragma once

#include <string>
#include <vector>

namespace trapgate {

inline constexpr char kCaption[] = "Filter Error";
// Lines are read in pieces of at most this many characters.
inline constexpr std::size_t kLinePiece = 511;

enum class Command { kNone, kInstall, kUninstall };

// The command of argv[1]: the text after its first character, compared
// without regard to case ("-install", "/UNINSTALL").
Command ParseCommand(int argc, const char* const* argv);

// The filters registered with the site server, from number 0 up to the
// first whose key or "Enterprise OID" cannot be read.
std::vector<std::string> ScanFilters();

// The accept and the discard block with the filter number given.
std::string AcceptBlock(long number);
std::string DiscardBlock(long number);

// The two modes; each ends quietly when the site server's directory or its
// files cannot be read or written.
void Install();
void Uninstall();

// The whole program; the exit code (always 0).
int RunTrapGate(int argc, const char* const* argv);

}  // namespace trapgate
