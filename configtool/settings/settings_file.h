// The settings file: a copy of the four pages' values in an initialization
// file, read and written only through the private-profile calls, so that
// keys it does not know, other sections and comments stay as they are.
//
// The current file starts as "AlertTuner.INI" (found in the Windows
// directory) and becomes the full path chosen by Open or Save As for the rest
// of the run. It is read at start-up, by a page's Undo and by Open, and
// written only by Save As: applying settings to cards never writes it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "configtool/core/pages.h"
#include "configtool/core/prompter.h"

namespace alerttuner {

inline constexpr const char* kDefaultSettingsFile = "AlertTuner.INI";
// Address texts are read into this many characters.
inline constexpr DWORD kAddressTextBuffer = 4096;

// One key of the file: its section, its key, and the page item it holds.
struct SettingsKey {
  const char* section;
  const char* key;
};

// The keys of a page's section (group code 1 to 4) in the order in which they
// are read and written; empty for another code.
std::span<const SettingsKey> SettingsKeys(int code);

// The section of a page (group code 1 to 4); nullptr for another code.
const char* SettingsSection(int code);

// A value of the settings file that the pages would not take.
struct RefusedValue {
  int code;            // the group
  int number;          // the item in the group
  std::string text;    // the value as the file holds it (Printable)
  std::string reason;  // "[Section] Key=text: not an integer from 0 to 5000"
};

class SettingsFile {
 public:
  explicit SettingsFile(std::string name = kDefaultSettingsFile) : name_(std::move(name)) {}

  // The current settings file's name: a bare name (found in the Windows
  // directory) or a path.
  const std::string& name() const { return name_; }

  // The name the file dialogs propose: the current name when it holds a
  // directory, else the Windows directory and the name.
  std::string ProposedFileName() const;

  // Reads the page's keys from the current file into its values (0 and the
  // empty text for what is missing), shows them and runs the page's enable
  // rules, which mark it changed.
  void LoadSettings(SettingsPage& page) const;

  // Writes the page's keys to the current file, each key replaced in place
  // or added. False at the first key that could not be written, with the
  // platform's error in *error (the keys after it are not tried).
  bool SaveSettings(const SettingsPage& page, DWORD* error) const;

  // Save As, once the user has chosen path: path becomes the current file
  // and every page is saved in index order. A failure is put to the user in
  // a message box naming the file and the error. False when one failed.
  bool SaveAs(const std::string& path, PageSet& pages, Prompter& prompter);

  // Open, once the user has chosen path: path becomes the current file, every
  // page in index order loads it, and every page is marked changed. A file
  // that does not exist gives every page its defaults.
  void Open(const std::string& path, PageSet& pages);

  // Loads every page in index order from the current file (start-up).
  void LoadAll(PageSet& pages) const;

  // For applying a file to cards without showing it first: loads only the
  // pages whose section the current file holds, and gives their group codes
  // in page index order. The other pages keep their values: a file cut short
  // must not stand for settings of 0. Each value is checked as the pages
  // check it (ParseInteger, ItemRange); one that fails is listed in *refused
  // and must not be written (its page value is 0 or the empty text). A key
  // missing from its section, or empty, gives what the window shows for it:
  // 0, or the address 0.0.0.0. False,
  // with the platform's error in *error, when the file cannot be read.
  bool LoadHeldGroups(PageSet& pages, std::vector<int>* groups, std::vector<RefusedValue>* refused, DWORD* error) const;

 private:
  std::string name_;
};

}  // namespace alerttuner
