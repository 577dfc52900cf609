/*
 * Keeps the page values without widgets. Each SettingsPage takes its item list from the model for
 * its group and holds parallel number and text vectors, indexed by item number minus one. PageSet
 * either owns four plain pages or borrows four made elsewhere, and finds a page by its group code.
 */
#include "configtool/core/pages.h"

#include <cassert>

namespace alerttuner {
namespace {

// Text of a non-address item returns a reference to this static, so the caller always gets a valid
// reference.
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

bool SameKey(const char* a, const std::string& b) {
  // Profile keys fold ASCII letters only, never by locale.
  std::size_t n = std::char_traits<char>::length(a);
  if (n != b.size()) return false;
  // The lengths already match. For example, "AlertOn" equals "alerton", while bytes outside A to Z
  // must match exactly.
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// items_ is declared before numbers_ and texts_, so its size is ready when they are built. Numbers
// start at 0 and texts start empty.
SettingsPage::SettingsPage(alertmodel::GroupCode code)
    : code_(code), items_(alertmodel::GroupItems(code)), numbers_(items_.size(), 0), texts_(items_.size()) {
  assert(!items_.empty());
}

LONG SettingsPage::Number(int number) const {
  // Item numbers start at 1: item 3 is stored at index 2. The assert is checked only in builds
  // without NDEBUG.
  assert(number >= 1 && static_cast<std::size_t>(number) <= items_.size());
  return numbers_[static_cast<std::size_t>(number) - 1];
}

void SettingsPage::SetNumber(int number, LONG value) {
  assert(number >= 1 && static_cast<std::size_t>(number) <= items_.size());
  numbers_[static_cast<std::size_t>(number) - 1] = value;
}

const std::string& SettingsPage::Text(int number) const {
  assert(number >= 1 && static_cast<std::size_t>(number) <= items_.size());
  if (items_[static_cast<std::size_t>(number) - 1].kind != alertmodel::ValueKind::kAddress) return EmptyText();
  return texts_[static_cast<std::size_t>(number) - 1];
}

void SettingsPage::SetText(int number, const std::string& text) {
  assert(number >= 1 && static_cast<std::size_t>(number) <= items_.size());
  // A text is stored for any item kind, but Text returns it only for address items.
  texts_[static_cast<std::size_t>(number) - 1] = text;
}

const alertmodel::AttributeItem* SettingsPage::ItemByKey(const std::string& key) const {
  for (const alertmodel::AttributeItem& item : items_) {
    // The first item in item order whose key matches wins.
    if (SameKey(item.key, key)) return &item;
  }
  return nullptr;
}

void SettingsPage::ApplyEnableRules() {
  // Every page is marked changed, except the Alert Targets page before its first initialisation.
  if (code_ != alertmodel::kAlertTargets || m_bInitialized) m_bChanged = true;
}

PageSet::PageSet() {
  // The pages are created in index order, so AtIndex(0) to AtIndex(3) match the borrowing
  // constructor's parameters.
  for (alertmodel::GroupCode code :
       {alertmodel::kAlerts, alertmodel::kAlertTargets, alertmodel::kRemoteWakeup, alertmodel::kKeepAlive}) {
    own_.push_back(std::make_unique<SettingsPage>(code));
  }
  // own_ keeps ownership and pages_ only points at the pages. The borrowing constructor leaves
  // own_ empty.
  for (std::size_t i = 0; i < pages_.size(); ++i) pages_[i] = own_[i].get();
}

PageSet::PageSet(SettingsPage& alerts, SettingsPage& addresses, SettingsPage& wakeup, SettingsPage& keep_alive)
    : pages_{&alerts, &addresses, &wakeup, &keep_alive} {
  assert(alerts.code() == alertmodel::kAlerts && addresses.code() == alertmodel::kAlertTargets &&
         wakeup.code() == alertmodel::kRemoteWakeup && keep_alive.code() == alertmodel::kKeepAlive);
}

SettingsPage& PageSet::Page(int code) {
  for (SettingsPage* page : pages_) {
    if (page->code() == code) return *page;
  }
  // Without asserts, an unknown code falls back to the page at index 0.
  assert(false && "no page for this group code");
  return *pages_[0];
}

const SettingsPage& PageSet::Page(int code) const { return const_cast<PageSet*>(this)->Page(code); }

}  // namespace alerttuner
