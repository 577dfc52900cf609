// The configuration tool's texts, by number. The status texts and the texts of
// the settings model are taken from their owners, so each text is spelled in
// one place; the table is put together when the program starts.
#include "configtool/strings/tuner_strings.h"

#include <algorithm>
#include <vector>

#include "common/dmiaccess/dmiaccess.h"
#include "configtool/model/attribute_model.h"
#include "configtool/strings/tuner_text.h"
#include "platform/resources/string_table.h"

namespace {

constexpr resources::StringTableEntry kOwnTexts[] = {
    {tunertext::kResultEntryFormat, "%s\t%s"},
    {tunertext::kNotFound, "Not found."},
    {tunertext::kNoChanges, "No changes made to any of the attributes."},
    {tunertext::kUnableToOpenFile, "Unable to open file."},
    {tunertext::kErrorCaption, "ERROR"},
    {tunertext::kTakesTime, "This may take some time. Please wait..."},
    {tunertext::kStatusCaption, "Configuration Status"},
    {tunertext::kSheetCaption, "Sentravo Settings"},
    {tunertext::kAddressColumn, "Address"},
    {tunertext::kMachineUnreachable, "(Machine Unreachable)"},
    {tunertext::kComponentUnavailable, "(DMI Component Unavailable)"},
    {tunertext::kProviderNotFound, "(DMI Service Provider Not Found)"},
    {tunertext::kUsage, "Usage:\nAlertTuner -a IPAddress \nAlertTuner FileName."},
};

std::vector<resources::StringTableEntry> Gather() {
  std::vector<resources::StringTableEntry> entries(std::begin(kOwnTexts), std::end(kOwnTexts));
  std::size_t count = 0;
  const dmiaccess::StatusTextEntry* status = dmiaccess::StatusTexts(&count);
  for (std::size_t i = 0; i < count; ++i) entries.push_back({status[i].string_id, status[i].text});
  entries.push_back({dmiaccess::kUnknownErrorTextId, dmiaccess::kUnknownErrorFormat});
  for (const alertmodel::ModelText& text : alertmodel::ModelTexts()) entries.push_back({text.id, text.text});
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  // "Unsupported." is both a status text and a flag's report text: one entry.
  entries.erase(std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id == b.id; }),
                entries.end());
  return entries;
}

const std::vector<resources::StringTableEntry> kEntries = Gather();
const resources::StringTable kTable = {kEntries.size(), kEntries.data()};

// The table of the program this file is linked into.
const resources::ModuleStringTable kCarried(kTable);

}  // namespace

const resources::StringTable& tunerstrings::Texts() { return kTable; }
