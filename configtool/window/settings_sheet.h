// The settings sheet: the four pages, OK (apply every changed group and stay
// open), "&Close", Help, and the sheet's own "Sa&ve As...", "&Open..." and
// "&Check Configuration" in a strip at the right.
#pragma once

#include <QPushButton>
#include <functional>
#include <optional>
#include <string>

#include "configtool/mfc/property_sheet.h"
#include "configtool/window/pages.h"
#include "platform/base/windef.h"

namespace alerttuner {

inline constexpr int kSaveAsId = 1045;
inline constexpr int kOpenId = 1046;
inline constexpr int kCheckConfigurationId = 1047;
inline constexpr const char* kHelpFileName = "Sentravo.hlp";

// What the sheet asks of the program beyond the pages' needs: reading the
// first target, choosing files and opening the help.
class SheetHost : public PageHost {
 public:
  virtual void CheckConfiguration() = 0;
  // The file dialogs of "Sa&ve As..." and "&Open..." (owned by the sheet,
  // proposing proposed, "Ini Files (*.ini)", default extension ini); nothing
  // when the user cancels.
  virtual std::optional<std::string> ChooseSaveFile(QWidget* owner, const std::string& proposed) = 0;
  virtual std::optional<std::string> ChooseOpenFile(QWidget* owner, const std::string& proposed) = 0;
  // Opens help_file at context; false (with the last error) when it could
  // not.
  virtual bool OpenHelp(QWidget* owner, const std::string& help_file, DWORD context) = 0;
};

class CSettingsSheet : public mfc::CPropertySheet {
  Q_OBJECT

 public:
  // The pages are added in index order: Alerts, Alert Target IP Addresses,
  // Remote Wake-up, Keep Alive.
  CSettingsSheet(SheetHost& host, TunerPage& alerts, TunerPage& addresses, TunerPage& wakeup, TunerPage& keep_alive);

  void SetCheckConfigurationEnabled(bool enabled);

  // Makes every page active in turn and loads it from the settings file
  // (once: a page's first activation loads it), then returns to the page
  // that was active.
  void LoadAllPages();
  // The same walk, reading each page's controls. False at the first page
  // that does not validate, which stays active with the focus on the
  // failing control; stop_at_failure false goes on over the other pages.
  bool UpdateAllPages(bool stop_at_failure);

  TunerPage* Page(int index) const { return static_cast<TunerPage*>(GetPage(index)); }

 protected:
  void OnInitDialog() override;
  void OnOK() override;
  void OnHelp() override;

 private:
  void OnSaveAs();
  void OnOpen();

  SheetHost& host_;
  QPushButton* save_as_;
  QPushButton* open_;
  QPushButton* check_;
  bool check_enabled_ = true;
};

// The help file's path: the Windows directory and "Sentravo.hlp".
std::string HelpFilePath();

}  // namespace alerttuner
