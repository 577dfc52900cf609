// InventoryScribe: writes the network card's inventory component, read from
// this machine's own DMI service provider, as an inventory file in the
// directory where the inventory client collects them.
//
// The file is written under a temporary name beside it (the name and
// ".new"), made durable and renamed over the inventory file only when it is
// complete, so an inventory file of an earlier run is replaced only by a
// whole new one, and only once the card's component was found.
#pragma once

#include <string>
#include <vector>

#include "platform/dmi/dmiclient.h"
#include "sms/inventory/mif_text.h"

namespace inventory {

inline constexpr char kCaption[] = "ZorvSMSMIF";
inline constexpr char kClassString[] = "aZorv|General|";
inline constexpr char kMifFileName[] = "ZorvSMSMIF.mif";

// The error file: each entry one line, appended (opened, written, closed).
class ErrorFile {
 public:
  explicit ErrorFile(std::string path) : path_(std::move(path)) {}
  void Line(const std::string& text) const;
  ErrorSink Sink() const {
    return [this](const std::string& text) { Line(text); };
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What every DMI call of one run uses.
struct Session {
  DmiHandle handle = 0;
  DmiMemoryContext context = 0;
  const ErrorFile* errors = nullptr;
};

// *path becomes the path (on this machine) of the inventory file.
bool GetNoIdMifPath(const ErrorFile& errors, std::string* path);

// Registers with this machine's own DMI service provider.
bool RegisterWithDmi(const ErrorFile& errors, Session* session);

// Writes the inventory file at path. False when no file was written.
bool GenerateMifFile(const Session& session, const std::string& path);

// The whole program; returns its exit code (1 when the inventory file was
// written, 0 otherwise).
int RunInventoryScribe();

}  // namespace inventory
