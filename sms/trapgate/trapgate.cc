/*
 * Adds or removes the suite's two trap filters by copying the site control file, piece by piece,
 * into a temporary change file, with filter blocks inserted or dropped just before each piece that
 * contains BEGIN_DOMAIN. The registered filters read through ScanFilters decide first which blocks
 * are needed or present. OpenFiles, the copy loop and Finish must run in that order, and only
 * Finish decides whether the copy becomes the change file. Messages to the user go only through
 * Box.
 */
#include "sms/trapgate/trapgate.h"

#include <cerrno>
#include <cstdio>
#include <deque>

#include "common/pet/pet_constants.h"
#include "common/textfile/textfile.h"
#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/msgbox/msgbox.h"
#include "platform/registry/registry.h"
#include "sms/layout/site_control.h"
#include "sms/layout/sms_layout.h"

namespace trapgate {
namespace {

constexpr char kManualDelete[] = "Please refer to the user manual to delete the trap filters manually.";
constexpr char kBeginDomain[] = "BEGIN_DOMAIN";
// Registry texts are read into 512 bytes.
constexpr DWORD kValueSize = 512;
// Matches the twelve lines of a TrapFilterBlock; Uninstall drops this many held pieces per block
// it removes.
constexpr std::size_t kBlockLines = 12;

void Box(const std::string& text) { MessageBoxA(nullptr, text.c_str(), kCaption, MB_OK); }

// The key is opened with query rights only and closed before the result is checked; a missing key
// or value, a value too large for the buffer, or a type other than REG_SZ gives false.
bool ReadSz(HKEY root, const std::string& subkey, const char* name, std::string* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char buffer[kValueSize] = {};
  DWORD size = sizeof buffer;
  DWORD type = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  // A value that fills all 512 bytes without a terminator still becomes a C string of at most 511
  // characters.
  buffer[sizeof buffer - 1] = '\0';
  *value = buffer;
  return true;
}

bool SiteDirectory(std::string* dir) {
  return ReadSz(HKEY_LOCAL_MACHINE, sms::kIdentificationKey, sms::kInstallDirValue, dir);
}

// The comparison ignores case, so an OID registered in other letter case still counts as one of
// the product's filters.
bool IsAccept(const std::string& oid) { return ascii::EqualNoCase(oid, sentravo::kProductEnterpriseText); }
bool IsDiscard(const std::string& oid) { return ascii::EqualNoCase(oid, sentravo::kPetEnterpriseText); }

// The block's lines, each with its "\n".
std::vector<std::string> Lines(const std::string& block) {
  // Splits after each "\n" and keeps it on its line, so the model lines compare directly with the
  // held pieces.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\n', start);
    lines.push_back(block.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

// Whether the pieces end with one of the product's blocks, whatever its
// filter number: the block's lines with the number in line 2 free.
bool EndsWithBlock(const std::deque<std::string>& pieces, const std::string& model) {
  std::vector<std::string> lines = Lines(model);
  // With fewer held pieces than block lines, the pieces cannot end with a block.
  if (pieces.size() < lines.size()) return false;
  std::size_t first = pieces.size() - lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& piece = pieces[first + i];
    if (i == 1) {
      // The second line must be this prefix, at least one digit and ">\n"; the +3 counts one digit
      // and the two closing characters, so any filter number matches although the model was built
      // with 0.
      constexpr std::string_view kPrefix = "   <TrapFilter ";
      if (piece.size() < kPrefix.size() + 3 || piece.compare(0, kPrefix.size(), kPrefix) != 0 ||
          piece.compare(piece.size() - 2, 2, ">\n") != 0) {
        return false;
      }
      std::string_view digits(piece.data() + kPrefix.size(), piece.size() - kPrefix.size() - 2);
      for (char c : digits) {
        if (c < '0' || c > '9') return false;
      }
    } else if (piece != lines[i]) {
      return false;
    }
  }
  return true;
}

// The site control file opened for reading and the change file's temporary
// copy created; false (nothing left behind) when either fails.
struct Files {
  textfile::TextFile in;
  textfile::TextFile out;
  std::string change;
  std::string fresh;
};

bool OpenFiles(Files* files) {
  std::string dir;
  if (!SiteDirectory(&dir)) return false;
  // For a directory "C:\SMS" this gives <root>/SMS/Site.srv/Sitecfg.box/Sitectrl.ct0; the copy is
  // written as the change file's name plus ".new".
  std::string site = sms::StationPath(sms::JoinWindowsPath(dir, sms::kSiteControlFile));
  files->change = sms::StationPath(sms::JoinWindowsPath(dir, sms::kChangeFile));
  files->fresh = files->change + ".new";
  if (files->in.Open(site, textfile::Mode::kRead) != 0) return false;
  if (files->out.Open(files->fresh, textfile::Mode::kWriteUpdate) != 0) return false;
  return true;
}

// Makes the copy the change file; a failure anywhere leaves no change file
// of this run.
void Finish(Files* files, bool written) {
  // The error kept is the first of: a read error, a failed write (the output's own error, or EIO
  // when it has none), a failed sync, a failed close; the output is closed in every case.
  int err = files->in.error();
  if (err == 0 && !written) err = files->out.error() != 0 ? files->out.error() : EIO;
  if (err == 0) err = files->out.Sync();
  int close_err = files->out.Close();
  if (err == 0) err = close_err;
  files->in.Close();
  // Only a run with no error renames the copy over the change file; otherwise, or when the rename
  // fails, the copy is removed.
  if (err == 0 && os::Sys().rename(files->fresh.c_str(), files->change.c_str()) == 0) return;
  os::Sys().unlink(files->fresh.c_str());
}

// True only when every byte was written; a false result stops the copy loops.
bool Put(textfile::TextFile* out, const std::string& text) { return out->Write(text) == text.size(); }

}  // namespace

Command ParseCommand(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') return Command::kNone;
  // The first character is skipped whatever it is: "-install" and "/install" give kInstall, a
  // plain "install" reads as "nstall" and gives kNone, and a one-character argument gives an empty
  // word.
  std::string_view word(argv[1] + 1);
  if (ascii::EqualNoCase(word, "uninstall")) return Command::kUninstall;
  if (ascii::EqualNoCase(word, "install")) return Command::kInstall;
  return Command::kNone;
}

std::vector<std::string> ScanFilters() {
  std::vector<std::string> oids;
  // Keys are read from number 0 upward and the first unreadable number ends the scan, so a filter
  // numbered after a gap is not returned.
  for (long n = 0;; ++n) {
    std::string oid;
    if (!ReadSz(HKEY_LOCAL_MACHINE, std::string(sms::kTrapFilterKey) + "\\" + std::to_string(n),
                sms::kEnterpriseOidValue, &oid)) {
      break;
    }
    oids.push_back(oid);
  }
  return oids;
}

std::string AcceptBlock(long number) {
  return sms::TrapFilterBlock(number, sentravo::kProductEnterpriseText, sms::kTrapAccept,
                              std::string("Accept traps with EID ") + sentravo::kProductEnterpriseText);
}

std::string DiscardBlock(long number) {
  return sms::TrapFilterBlock(number, sentravo::kPetEnterpriseText, sms::kTrapDiscard,
                              std::string("Discard traps with EID ") + sentravo::kPetEnterpriseText);
}

void Install() {
  std::string dir;
  if (!SiteDirectory(&dir)) return;
  // counter ends as the number of registered filters, so new blocks take the next numbers: with 3
  // registered and both needed, accept is 3 and discard 4; with only discard needed it is 3.
  bool accept_needed = true, discard_needed = true;
  long counter = 0;
  for (const std::string& oid : ScanFilters()) {
    if (IsAccept(oid) || IsDiscard(oid)) {
      Box("A trap filter with Enterprise OID \"" + oid +
          "\" already exists. Please refer to the user manual to set the trap filter manually.");
      (IsAccept(oid) ? accept_needed : discard_needed) = false;
    }
    ++counter;
  }
  if (!accept_needed && !discard_needed) return;

  Files files;
  if (!OpenFiles(&files)) return;
  bool written = true;
  std::string piece;
  while (written && files.in.ReadLine(&piece, kLinePiece)) {
    // A piece without BEGIN_DOMAIN is copied unchanged; a piece containing it is replaced by the
    // needed blocks and a bare "BEGIN_DOMAIN\n", at every such piece in the file.
    if (piece.find(kBeginDomain) == std::string::npos) {
      written = Put(&files.out, piece);
      continue;
    }
    std::string text;
    if (accept_needed) text += AcceptBlock(counter++);
    if (discard_needed) text += DiscardBlock(counter);
    text += std::string(kBeginDomain) + "\n";
    written = Put(&files.out, text);
  }
  Finish(&files, written);
}

void Uninstall() {
  std::string dir;
  if (!SiteDirectory(&dir)) return;
  bool accept_present = false, discard_present = false;
  for (const std::string& oid : ScanFilters()) {
    if (accept_present && discard_present) {
      Box(kManualDelete);
      return;
    }
    if (IsAccept(oid)) accept_present = true;
    if (IsDiscard(oid)) discard_present = true;
  }
  // With neither filter registered there is nothing to remove and no change file is written.
  if (!accept_present && !discard_present) return;

  Files files;
  if (!OpenFiles(&files)) return;
  // Number 0 only builds the models; EndsWithBlock accepts any number in that line.
  const std::string accept = AcceptBlock(0);
  const std::string discard = DiscardBlock(0);
  // The last pieces are held back until it is known whether they are the
  // product's blocks standing right before a domain.
  std::deque<std::string> held;
  bool written = true;
  // Removes the last twelve held pieces only when they are that block.
  auto drop = [&held](const std::string& block) {
    if (!EndsWithBlock(held, block)) return;
    held.erase(held.end() - static_cast<long>(kBlockLines), held.end());
  };
  std::string piece;
  while (written && files.in.ReadLine(&piece, kLinePiece)) {
    if (piece.find(kBeginDomain) != std::string::npos) {
      // Discard is checked first because Install writes it after accept, so it is the last block
      // before a domain; removing it exposes the accept block to the next check.
      if (discard_present) drop(discard);
      if (accept_present) drop(accept);
      held.push_back(std::string(kBeginDomain) + "\n");
      while (written && !held.empty()) {
        written = Put(&files.out, held.front());
        held.pop_front();
      }
      continue;
    }
    held.push_back(piece);
    // Twenty-four held pieces are exactly two blocks, enough to find both before a domain; older
    // pieces are written out as soon as that limit is passed.
    if (held.size() > 2 * kBlockLines) {
      written = Put(&files.out, held.front());
      held.pop_front();
    }
  }
  // At end of file the held pieces are written unchanged, since no domain follows them.
  while (written && !held.empty()) {
    written = Put(&files.out, held.front());
    held.pop_front();
  }
  Finish(&files, written);
}

int RunTrapGate(int argc, const char* const* argv) {
  switch (ParseCommand(argc, argv)) {
    case Command::kInstall:
      Install();
      break;
    case Command::kUninstall:
      Uninstall();
      break;
    case Command::kNone:
      break;
  }
  return 0;
}

}  // namespace trapgate
