// The values of the four property pages, without widgets: what the pages show
// and edit, what an apply writes and a check reads, and what the settings
// file keeps. The window program's pages bind to these objects.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "configtool/model/attribute_model.h"
#include "platform/base/windef.h"

namespace alerttuner {

// One page: one value per item of its setting group, in item order. Flags and
// intervals are integers, addresses dotted texts (the address page).
class SettingsPage {
 public:
  explicit SettingsPage(alertmodel::GroupCode code);
  virtual ~SettingsPage() = default;
  SettingsPage(const SettingsPage&) = delete;
  SettingsPage& operator=(const SettingsPage&) = delete;

  alertmodel::GroupCode code() const { return code_; }
  std::span<const alertmodel::AttributeItem> items() const { return items_; }

  // The value of item `number` (from 1, as in the model). Number() of an
  // address item and Text() of a number item give 0 and the empty text.
  // REQUIRES: 1 <= number <= items().size().
  LONG Number(int number) const;
  void SetNumber(int number, LONG value);
  const std::string& Text(int number) const;
  void SetText(int number, const std::string& text);

  // The item that the settings file keeps under key (keys compare without
  // regard to case); nullptr when the page has no such key.
  const alertmodel::AttributeItem* ItemByKey(const std::string& key) const;

  // Shows the values in the page's controls (UpdateData(FALSE)). Nothing
  // here; the window program's page shows them.
  virtual void ShowValues() {}

  // Reads the controls, enables the dependent controls and marks the page
  // changed. Here (no controls) it marks the page changed; on the address
  // page only once the page has been initialised, as its change handler does.
  virtual void ApplyEnableRules();

  // The group is due for applying. Set when the page is initialised, by every
  // change, by loading the settings file and by a read from a card; cleared
  // by an apply that wrote the group.
  bool m_bChanged = false;
  // Set at the end of the page's first initialisation.
  bool m_bInitialized = false;

 private:
  alertmodel::GroupCode code_;
  std::span<const alertmodel::AttributeItem> items_;
  std::vector<LONG> numbers_;
  std::vector<std::string> texts_;
};

// The four pages in their index order: Alerts, Alert Target IP Addresses,
// Remote Wake-up, Keep Alive. Pages made elsewhere (the window program's)
// can be handed in instead.
class PageSet {
 public:
  PageSet();  // four plain pages of its own
  PageSet(SettingsPage& alerts, SettingsPage& addresses, SettingsPage& wakeup, SettingsPage& keep_alive);
  PageSet(const PageSet&) = delete;
  PageSet& operator=(const PageSet&) = delete;

  // The page of a group code 1 to 4.
  SettingsPage& Page(int code);
  const SettingsPage& Page(int code) const;
  // The page at index 0 to 3.
  SettingsPage& AtIndex(int index) { return *pages_[static_cast<std::size_t>(index)]; }
  static constexpr int kCount = 4;

 private:
  std::vector<std::unique_ptr<SettingsPage>> own_;
  std::array<SettingsPage*, 4> pages_{};
};

}  // namespace alerttuner
