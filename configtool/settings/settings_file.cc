/*
 * Moves the four settings pages' values to and from an initialization file. Each group code maps
 * to a fixed list of section and key pairs, and every key must name an item of its page. Address
 * items travel as text and all other items as integers. SaveAs and Open first make the chosen path
 * the current file, then save or load every page. LoadHeldGroups parses the file text itself, so
 * it can skip absent sections and refuse values the pages would not take.
 */
#include "configtool/settings/settings_file.h"

#include <cassert>
#include <cstdio>
#include <iterator>
#include <vector>

#include "configtool/core/card_work.h"
#include "configtool/core/value_rules.h"
#include "configtool/strings/tuner_text.h"
#include "platform/base/message.h"
#include "platform/profile/profile.h"
#include "platform/profile/profile_store.h"
#include "platform/profile/profile_text.h"
#include "platform/station/station.h"

namespace alerttuner {
namespace {

constexpr const char* kAlertsSection = "Alerts";
constexpr const char* kAddressSection = "IP Addresses";
constexpr const char* kWakeupSection = "Remote Wake-up";
constexpr const char* kKeepAliveSection = "Keep Alive";

// The array order is the order of reading and writing. Every key text must match an item of its
// page, or the asserts in the load and save loops fire.
constexpr SettingsKey kAlertsKeys[] = {
    {kAlertsSection, "Configuration Parameters"},
    {kAlertsSection, "Bios Not Complete"},
    {kAlertsSection, "Portable Undock"},
    {kAlertsSection, "OS Not Up"},
    {kAlertsSection, "OS Hung"},
    {kAlertsSection, "Fan Problem"},
    {kAlertsSection, "Temperature Problem"},
    {kAlertsSection, "Case Intrusion"},
    {kAlertsSection, "Incorrect BIOS Password"},
    {kAlertsSection, "Power Problem"},
    {kAlertsSection, "Heartbeat"},
    {kAlertsSection, "Alert Interval"},
    {kAlertsSection, "BIOS Interval"},
    {kAlertsSection, "OS Interval"},
    {kAlertsSection, "Heartbeat Interval"},
};

constexpr SettingsKey kAddressKeys[] = {
    {kAddressSection, "Gateway IP Address"},
    {kAddressSection, "Destination IP Address"},
};

constexpr SettingsKey kWakeupKeys[] = {
    {kWakeupSection, "Magic Packet"}, {kWakeupSection, "Ping Packet"},    {kWakeupSection, "ARP Packet"},
    {kWakeupSection, "Link State"},   {kWakeupSection, "DHCP Timeout"},   {kWakeupSection, "Hardware Error"},
    {kWakeupSection, "Timer"},        {kWakeupSection, "Timer Interval"},
};

constexpr SettingsKey kKeepAliveKeys[] = {
    {kKeepAliveSection, "Refresh MAC Address"},     {kKeepAliveSection, "Respond to ARP Requests"},
    {kKeepAliveSection, "Renew DHCP Lease"},        {kKeepAliveSection, "Respond to Netware Watchdog"},
    {kKeepAliveSection, "Refresh Master Browser"},  {kKeepAliveSection, "Refresh MAC Interval"},
    {kKeepAliveSection, "ARP Response Interval"},   {kKeepAliveSection, "DHCP Lease Renewal Interval"},
    {kKeepAliveSection, "Master Browser Interval"}, {kKeepAliveSection, "Ping Request"},
};

std::string WindowsDirectory() {
  // Asked for its length first: a station root may lie as deep as it likes.
  UINT needed = GetWindowsDirectoryA(nullptr, 0);
  // A failed lookup gives "", so ProposedFileName falls back to the bare name.
  if (needed == 0) return "";
  std::vector<char> buffer(needed);
  UINT length = GetWindowsDirectoryA(buffer.data(), needed);
  // A second result at or above the first size means the buffer was too small, so nothing is
  // returned.
  if (length == 0 || length >= needed) return "";
  return std::string(buffer.data(), length);
}

}  // namespace

// An unknown code gives an empty span, so the page loops do nothing and SettingsSection returns
// nullptr.
std::span<const SettingsKey> SettingsKeys(int code) {
  switch (code) {
    case alertmodel::kAlerts:
      return kAlertsKeys;
    case alertmodel::kAlertTargets:
      return kAddressKeys;
    case alertmodel::kRemoteWakeup:
      return kWakeupKeys;
    case alertmodel::kKeepAlive:
      return kKeepAliveKeys;
    default:
      return {};
  }
}

const char* SettingsSection(int code) {
  std::span<const SettingsKey> keys = SettingsKeys(code);
  // All keys of one array share their section, so the first key's section stands for the page.
  return keys.empty() ? nullptr : keys.front().section;
}

std::string SettingsFile::ProposedFileName() const {
  // Only a '/' makes the name count as a path. Otherwise, with the directory "D", "AlertTuner.INI"
  // becomes "D/AlertTuner.INI", and if the directory lookup fails it stays the bare name.
  if (name_.find('/') != std::string::npos) return name_;
  std::string directory = WindowsDirectory();
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory + name_;
}

void SettingsFile::LoadSettings(SettingsPage& page) const {
  for (const SettingsKey& key : SettingsKeys(page.code())) {
    const alertmodel::AttributeItem* item = page.ItemByKey(key.key);
    assert(item != nullptr);
    if (item->kind == alertmodel::ValueKind::kAddress) {
      std::vector<char> text(kAddressTextBuffer);
      // A missing key reads as the "" default, and the text is cut to fit the buffer.
      GetPrivateProfileStringA(key.section, key.key, "", text.data(), kAddressTextBuffer, name_.c_str());
      page.SetText(item->number, text.data());
    } else {
      // A missing or non-numeric key reads as 0, and the unsigned result is cast to LONG.
      page.SetNumber(item->number, static_cast<LONG>(GetPrivateProfileIntA(key.section, key.key, 0, name_.c_str())));
    }
  }
  // Display and enable rules run only after every value is set, so the rules see the whole page.
  page.ShowValues();
  page.ApplyEnableRules();
}

bool SettingsFile::SaveSettings(const SettingsPage& page, DWORD* error) const {
  for (const SettingsKey& key : SettingsKeys(page.code())) {
    const alertmodel::AttributeItem* item = page.ItemByKey(key.key);
    assert(item != nullptr);
    // Numbers are written as decimal text, which GetPrivateProfileIntA reads back in LoadSettings.
    std::string value = item->kind == alertmodel::ValueKind::kAddress ? page.Text(item->number)
                                                                      : std::to_string(page.Number(item->number));
    // The keys before the failed one stay written; the rest are not tried.
    if (!WritePrivateProfileStringA(key.section, key.key, value.c_str(), name_.c_str())) {
      *error = GetLastError();
      return false;
    }
  }
  return true;
}

bool SettingsFile::SaveAs(const std::string& path, PageSet& pages, Prompter& prompter) {
  // Changed before saving, so the path stays current even when a page fails.
  name_ = path;
  for (int index = 0; index < PageSet::kCount; ++index) {
    DWORD error = 0;
    if (!SaveSettings(pages.AtIndex(index), &error)) {
      // When no system text exists, the message falls back to "error N" with the numeric code.
      const char* reason = SystemMessageText(error);
      std::string text = "Unable to save the settings in " + path + ": " +
                         (reason != nullptr ? reason : "error " + std::to_string(error));
      // A failure stops at that page, so the pages after it are not saved.
      prompter.MessageBox(text, tunertext::Text(tunertext::kErrorCaption), MB_ICONSTOP);
      return false;
    }
  }
  return true;
}

void SettingsFile::Open(const std::string& path, PageSet& pages) {
  name_ = path;
  LoadAll(pages);
  // Set after LoadAll, so every page is marked changed whatever its enable rules did.
  for (int index = 0; index < PageSet::kCount; ++index) pages.AtIndex(index).m_bChanged = true;
}

void SettingsFile::LoadAll(PageSet& pages) const {
  for (int index = 0; index < PageSet::kCount; ++index) LoadSettings(pages.AtIndex(index));
}

bool SettingsFile::LoadHeldGroups(PageSet& pages, std::vector<int>* groups, std::vector<RefusedValue>* refused,
                                  DWORD* error) const {
  // Both lists start empty, so after an early failure they hold nothing from a previous call.
  groups->clear();
  refused->clear();
  std::string path = profile::ResolvePath(name_.c_str());
  std::string text;
  // An unresolvable path is reported as ERROR_PATH_NOT_FOUND, and the pages are left untouched.
  DWORD rc = path.empty() ? ERROR_PATH_NOT_FOUND : profile::ReadProfileFile(path, &text);
  if (rc != ERROR_SUCCESS) {
    *error = rc;
    return false;
  }
  // Read from the parsed text itself, not through the profile calls, which
  // end a value at a NUL and read "12abc" as 12.
  profile::Document doc = profile::Parse(text);
  for (int index = 0; index < PageSet::kCount; ++index) {
    SettingsPage& page = pages.AtIndex(index);
    // A page whose section is absent keeps its values and is not listed in groups.
    if (profile::FindSection(doc, SettingsSection(page.code())) == std::string::npos) continue;
    for (const SettingsKey& key : SettingsKeys(page.code())) {
      const alertmodel::AttributeItem* item = page.ItemByKey(key.key);
      assert(item != nullptr);
      const profile::Line* line = profile::FindKey(doc, key.section, key.key);
      // A key missing from a present section is treated like an empty value.
      std::string value = line != nullptr ? line->value : "";
      if (item->kind == alertmodel::ValueKind::kAddress) {
        // The address control shows a missing address as four zero fields,
        // and the window writes what it shows.
        if (value.empty()) value = "0.0.0.0";
        if (!IsDottedAddress(value)) {
          std::string shown = Printable(value);
          refused->push_back({page.code(), item->number, shown,
                              "[" + std::string(key.section) + "] " + key.key + "=" + shown +
                                  ": not a dotted address (four numbers from 0 to 255)"});
          // A refused address becomes the empty text, which the caller must not write.
          value.clear();
        }
        page.SetText(item->number, value);
        continue;
      }
      LONG number = 0;
      ValueRange range = ItemRange(*item);
      // An empty value stays 0 without a refusal. With a range of 0 to 5000, "12abc" and "6000"
      // are both refused and set to 0.
      if (!value.empty() && !(ParseInteger(value, &number) && number >= range.min && number <= range.max)) {
        std::string shown = Printable(value);
        refused->push_back({page.code(), item->number, shown,
                            "[" + std::string(key.section) + "] " + key.key + "=" + shown + ": not an integer from " +
                                std::to_string(range.min) + " to " + std::to_string(range.max)});
        number = 0;
      }
      page.SetNumber(item->number, number);
    }
    page.ShowValues();
    page.ApplyEnableRules();
    // Codes are pushed in page index order, and only for pages that were loaded.
    groups->push_back(page.code());
  }
  return true;
}

}  // namespace alerttuner
