// The window program's application object: the target list from the command
// line, the settings file, the four pages and the sheet, and the core that
// applies and reads the cards, with the report shown in its dialog.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "configtool/core/core.h"
#include "configtool/window/settings_sheet.h"
#include "configtool/window/status_dialog.h"

namespace alerttuner {

class CAlertTunerApp : public SheetHost {
 public:
  explicit CAlertTunerApp(Prober& prober = DefaultProber());
  ~CAlertTunerApp() override;

  // Builds the target list from the command line (the text after the
  // program's name). A usage error or an unreadable target file is shown in
  // a message box; the result is then the exit code to end with (-1), else
  // 0. Check Configuration is disabled when there is more than one target.
  int InitTargets(const std::string& command_line);

  // The whole run: the targets, then the sheet, modal, until it is closed.
  // Returns the exit code.
  int Run(const std::string& command_line);

  CSettingsSheet& sheet() { return *sheet_; }
  AlertTunerCore& core() { return *core_; }
  TunerPage& page(int index) { return *sheet_->Page(index); }

  // SheetHost.
  SettingsFile& Settings() override { return settings_; }
  void ApplyGroups(int code) override { core_->ApplyGroups(code); }
  void CheckConfiguration() override { core_->CheckConfiguration(); }
  std::optional<std::string> ChooseSaveFile(QWidget* owner, const std::string& proposed) override;
  std::optional<std::string> ChooseOpenFile(QWidget* owner, const std::string& proposed) override;
  bool OpenHelp(QWidget* owner, const std::string& help_file, DWORD context) override;

  // The file dialogs (save: true for Save As); by default Qt's.
  using FileChooser = std::function<std::optional<std::string>(QWidget* owner, const std::string& proposed, bool save)>;
  void set_file_chooser(FileChooser chooser) { file_chooser_ = std::move(chooser); }

 private:
  SettingsFile settings_;
  DialogReportViewer viewer_;
  // The sheet owns the pages; the core works on them.
  std::unique_ptr<CSettingsSheet> sheet_;
  std::unique_ptr<PageSet> pages_;
  std::unique_ptr<AlertTunerCore> core_;
  FileChooser file_chooser_;
};

// The suite's help opened at a context, through the platform's help
// (WinHelpA); false with the last error when it could not be opened.
bool OpenSuiteHelp(const std::string& help_file, DWORD context);

}  // namespace alerttuner
