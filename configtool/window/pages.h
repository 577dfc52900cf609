// The four property pages of the settings sheet. Each page is built from the
// items of its setting group: every control carries its id as its object
// name, its values live in the page's SettingsPage, and the exchange with
// the controls validates the intervals.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <vector>

#include "configtool/core/pages.h"
#include "configtool/core/value_rules.h"
#include "configtool/mfc/property_sheet.h"
#include "configtool/mfc/spin_button.h"
#include "configtool/settings/settings_file.h"
#include "configtool/window/ip_addr_ctrl.h"

class QGridLayout;

namespace alerttuner {

// What the pages ask of the program: the current settings file and applying
// a group to the targets.
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual SettingsFile& Settings() = 0;
  virtual void ApplyGroups(int code) = 0;
};

// Control ids shared by every page.
inline constexpr int kUndoId = 1051;
inline constexpr int kApplyId = 1061;

class TunerPage : public mfc::CPropertyPage, public SettingsPage {
  Q_OBJECT

 public:
  TunerPage(alertmodel::GroupCode code, int template_id, const QString& caption, PageHost& host);

  // The help context of the page: 0x20000 and its dialog number.
  DWORD HelpContext() const { return 0x20000 + static_cast<DWORD>(template_id()); }

  // Reads the page's section of the current settings file, shows the values
  // and runs the enable rules ("&Undo", start-up, "&Open...").
  void LoadSettings();

  void ShowValues() override { UpdateData(false); }
  void DoDataExchange(mfc::CDataExchange& dx) override;

 protected:
  void OnInitDialog() override;

  // Builders, in tab order. An interval's edit is followed by its spin and
  // its unit label; each exchanges the value of the item whose control it is.
  QCheckBox* AddCheck(QGridLayout* grid, int id, int row, int column);
  QLineEdit* AddInterval(QGridLayout* grid, int edit_id, int spin_id, const char* unit, int row, int column);
  // A grid of controls under the ones before it.
  QGridLayout* AddGrid();
  // Undo and Apply at the top right (last in tab order), a stretch below.
  void FinishLayout();

  // The interval edits in the order their values are read; each is checked
  // against its item's range (ItemRange, which the batch tool checks too).
  void SetExchangeOrder(std::vector<int> edit_ids) { exchange_ids_ = std::move(edit_ids); }

  // Enables an interval edit and its spin exactly when check_id is checked.
  void EnableInterval(int check_id, int edit_id, int spin_id);
  void Enable(int id, bool on);
  bool Checked(int id) const;
  // Reads the controls and marks the page changed (a plain change).
  void ReadAndMark();
  // Connects a check box's click and an edit's change to handler; gated ones
  // act only once the page is initialised.
  void OnClicked(int id, std::function<void()> handler, bool gated = false);
  void OnEdited(int id, std::function<void()> handler, bool gated = true);

  const alertmodel::AttributeItem* ItemOfControl(int id) const;
  PageHost& host_;

 private:
  std::vector<int> exchange_ids_;
  QWidget* buttons_ = nullptr;
};

class CAlerts : public TunerPage {
  Q_OBJECT
 public:
  explicit CAlerts(PageHost& host);
  void ApplyEnableRules() override { Rule1029(true); }

 private:
  void Rule1029(bool read);
  void IntervalRule(int check_id, int edit_id, int spin_id, bool read);
};

class CIPAddress : public TunerPage {
  Q_OBJECT
 public:
  explicit CIPAddress(PageHost& host);
  // The address page's change handler: reads the controls and marks the
  // page changed, once the page is initialised.
  void ApplyEnableRules() override;
  void DoDataExchange(mfc::CDataExchange& dx) override;
};

class CRemoteWakeup : public TunerPage {
  Q_OBJECT
 public:
  explicit CRemoteWakeup(PageHost& host);
  void ApplyEnableRules() override { Rule1097(true); }

 private:
  void Rule1097(bool read);
};

class CKeepAlive : public TunerPage {
  Q_OBJECT
 public:
  explicit CKeepAlive(PageHost& host);
  void ApplyEnableRules() override;

 private:
  void IntervalRule(int check_id, int edit_id, int spin_id, bool read);
};

}  // namespace alerttuner
