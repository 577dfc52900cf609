/*
 * Wires the settings window together and runs it. The constructor builds the four pages, then the
 * sheet and the page set that both refer to them, then the core that works through the pages, the
 * shared prompter, the viewer and the prober. Run builds the target list first, shows the sheet
 * only when that succeeds, and clears the core's results once the sheet closes. File choices go
 * through file_chooser_, which defaults to a Qt dialog that accepts any name.
 */
#include "configtool/window/alert_tuner_app.h"

#include <QFileDialog>

#include "configtool/mfc/window_boxes.h"
#include "configtool/targets/targets.h"

namespace alerttuner {
namespace {

// The tool's questions as message boxes through MessageBoxA.
class BoxPrompter : public Prompter {
 public:
  int MessageBox(const std::string& text, const std::string& caption, UINT type) override {
    return mfc::ShowMessage(QString::fromStdString(text), QString::fromStdString(caption), type);
  }
};

// A single function-local prompter serves every caller for the whole run.
BoxPrompter& ThePrompter() {
  static BoxPrompter prompter;
  return prompter;
}

std::optional<std::string> QtChooseFile(QWidget* owner, const std::string& proposed, bool save) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // A name that does not exist is taken on Open too; Save As asks nothing
  // before it replaces the keys of an existing file.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setNameFilter("Ini Files (*.ini)");
  // The "ini" suffix is added when the chosen name has none.
  dialog.setDefaultSuffix("ini");
  dialog.selectFile(QString::fromStdString(proposed));
  // Returns nothing on cancel, or when no file is selected.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

}  // namespace

CAlertTunerApp::CAlertTunerApp(Prober& prober) : file_chooser_(QtChooseFile) {
  // The pages are built first, because the sheet and the page set take references to them.
  auto* alerts = new CAlerts(*this);
  auto* addresses = new CIPAddress(*this);
  auto* wakeup = new CRemoteWakeup(*this);
  auto* keep_alive = new CKeepAlive(*this);
  sheet_ = std::make_unique<CSettingsSheet>(*this, *alerts, *addresses, *wakeup, *keep_alive);
  pages_ = std::make_unique<PageSet>(*alerts, *addresses, *wakeup, *keep_alive);
  // The viewer's owner is set before the core takes the viewer.
  viewer_.set_owner(sheet_.get());
  core_ = std::make_unique<AlertTunerCore>(*pages_, ThePrompter(), viewer_, prober);
}

CAlertTunerApp::~CAlertTunerApp() {
  // The core goes first, as it refers to the page set, and the pages go before the sheet.
  core_.reset();
  pages_.reset();
  sheet_.reset();
}

int CAlertTunerApp::InitTargets(const std::string& command_line) {
  // Targets are written straight into the core. A failure returns the exit code before the sheet
  // is ever shown.
  int exit_code = BuildTargetList(command_line, ThePrompter(), &core_->m_targets);
  if (exit_code != 0) return exit_code;
  // Check Configuration is enabled only for zero or one target.
  sheet_->SetCheckConfigurationEnabled(core_->m_targets.size() <= 1);
  return 0;
}

int CAlertTunerApp::Run(const std::string& command_line) {
  int exit_code = InitTargets(command_line);
  if (exit_code != 0) return exit_code;
  sheet_->exec();
  // Results are dropped once the user closes the sheet.
  core_->ClearResults();
  return 0;
}

std::optional<std::string> CAlertTunerApp::ChooseSaveFile(QWidget* owner, const std::string& proposed) {
  return file_chooser_(owner, proposed, true);
}

std::optional<std::string> CAlertTunerApp::ChooseOpenFile(QWidget* owner, const std::string& proposed) {
  return file_chooser_(owner, proposed, false);
}

bool CAlertTunerApp::OpenHelp(QWidget* /*owner*/, const std::string& help_file, DWORD context) {
  // The owner is ignored, and the help file and context go to OpenSuiteHelp as they are.
  return OpenSuiteHelp(help_file, context);
}

}  // namespace alerttuner
