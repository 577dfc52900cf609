/*
 * Builds the settings sheet from four caller-owned pages and adds its own Save As, Open and Check
 * Configuration buttons, which hand their work to the SheetHost or to the settings file it gives
 * out. LoadAllPages and UpdateAllPages walk the pages by activating each in turn, then return to
 * the page that was active. OK, Save As and Open fill or read the pages through these walks. Save
 * As and Open reach the pages as Page(0) to Page(3), so four pages must be added in the
 * constructor's order.
 */
#include "configtool/window/settings_sheet.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QScreen>

#include "configtool/mfc/window_boxes.h"
#include "configtool/strings/tuner_text.h"
#include "platform/base/message.h"
#include "platform/msgbox/msgbox.h"
#include "platform/station/station.h"

namespace alerttuner {

std::string HelpFilePath() {
  // The first call asks for the buffer size including the terminating NUL, and the second fills
  // the buffer and returns the length without it, e.g. needed 11 and length 10. Any other result,
  // such as 0 on failure or a length not below needed, empties the directory, so only the bare
  // file name is returned.
  UINT needed = GetWindowsDirectoryA(nullptr, 0);
  std::string directory(needed, '\0');
  UINT length = needed == 0 ? 0 : GetWindowsDirectoryA(directory.data(), needed);
  directory.resize(length < needed ? length : 0);
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory + kHelpFileName;
}

CSettingsSheet::CSettingsSheet(SheetHost& host, TunerPage& alerts, TunerPage& addresses, TunerPage& wakeup,
                               TunerPage& keep_alive)
    : CPropertySheet(QString::fromStdString(tunertext::Text(tunertext::kSheetCaption))), host_(host) {
  setObjectName("CSettingsSheet");
  // This order fixes the page indices 0 to 3, which Page() and the PageSet built in OnSaveAs and
  // OnOpen rely on.
  for (TunerPage* page : {&alerts, &addresses, &wakeup, &keep_alive}) AddPage(page);
  Button(IDCANCEL)->setText(tr("&Close"));
  save_as_ = new QPushButton(tr("Sa&ve As..."), this);
  open_ = new QPushButton(tr("&Open..."), this);
  check_ = new QPushButton(tr("&Check Configuration"), this);
  // Each object name is the numeric control ID, e.g. "1045" for Save As.
  save_as_->setObjectName(QString::number(kSaveAsId));
  open_->setObjectName(QString::number(kOpenId));
  check_->setObjectName(QString::number(kCheckConfigurationId));
  side_strip()->addSpacing(24);
  for (QPushButton* button : {save_as_, open_, check_}) {
    // These buttons are not auto-default, so a button that takes the focus does not become the one
    // Enter presses.
    button->setAutoDefault(false);
    side_strip()->addWidget(button);
  }
  side_strip()->addStretch(1);
  connect(save_as_, &QPushButton::clicked, this, [this] { OnSaveAs(); });
  connect(open_, &QPushButton::clicked, this, [this] { OnOpen(); });
  connect(check_, &QPushButton::clicked, this, [this] { host_.CheckConfiguration(); });
}

void CSettingsSheet::SetCheckConfigurationEnabled(bool enabled) {
  // The flag is kept as well, because OnInitDialog sets the button from it again.
  check_enabled_ = enabled;
  check_->setEnabled(enabled);
}

void CSettingsSheet::OnInitDialog() {
  // LoadAllPages below activates every page, the start page last.
  check_->setEnabled(check_enabled_);
  // Centres the sheet's frame on the primary screen's work area; with no primary screen, the sheet
  // stays where it is.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  LoadAllPages();
}

void CSettingsSheet::LoadAllPages() {
  int active = GetActiveIndex();
  for (int index = 0; index < GetPageCount(); ++index) {
    // A page's first activation loads it already: loading it once more would
    // only repeat a message about a bad value in the file.
    bool loaded_before = Page(index)->created();
    SetActivePage(index);
    if (loaded_before) Page(index)->LoadSettings();
  }
  // A negative index, meaning no page was active, falls back to the first page.
  SetActivePage(active < 0 ? 0 : active);
}

bool CSettingsSheet::UpdateAllPages(bool stop_at_failure) {
  int active = GetActiveIndex();
  bool all_read = true;
  for (int index = 0; index < GetPageCount(); ++index) {
    SetActivePage(index);
    if (!Page(index)->UpdateData(true)) {
      all_read = false;
      // Returning here skips the restore at the end, so the failing page stays active.
      if (stop_at_failure) return false;
    }
  }
  SetActivePage(active < 0 ? 0 : active);
  return all_read;
}

void CSettingsSheet::OnOK() {
  // OK applies and keeps the sheet open. A value the user has just been told
  // is wrong is never sent to a card: the apply waits until it is mended.
  if (!UpdateAllPages(true)) return;
  // This line is reached only when every page validated.
  host_.ApplyGroups(alertmodel::kAllGroups);
}

void CSettingsSheet::OnSaveAs() {
  // Reads every page's controls before the file is chosen. The walk goes on past pages that fail,
  // and its result is not used.
  UpdateAllPages(false);
  SettingsFile& settings = host_.Settings();
  std::optional<std::string> path = host_.ChooseSaveFile(this, settings.ProposedFileName());
  if (!path) return;
  PageSet pages(*Page(0), *Page(1), *Page(2), *Page(3));
  // Lets SettingsFile ask the user through the sheet's message boxes; it lives on the stack for
  // the whole SaveAs call.
  struct BoxPrompter : Prompter {
    int MessageBox(const std::string& text, const std::string& caption, UINT type) override {
      return mfc::ShowMessage(QString::fromStdString(text), QString::fromStdString(caption), type);
    }
  } prompter;
  settings.SaveAs(*path, pages, prompter);
}

void CSettingsSheet::OnOpen() {
  SettingsFile& settings = host_.Settings();
  std::optional<std::string> path = host_.ChooseOpenFile(this, settings.ProposedFileName());
  if (!path) return;
  int active = GetActiveIndex();
  PageSet pages(*Page(0), *Page(1), *Page(2), *Page(3));
  // Activates every page first so that each one exists before Open writes the file's values into
  // it.
  for (int index = 0; index < GetPageCount(); ++index) SetActivePage(index);
  settings.Open(*path, pages);
  SetActivePage(active);
}

void CSettingsSheet::OnHelp() {
  // Help is for the active page, or for page 0 when none is active.
  TunerPage* page = Page(GetActiveIndex() < 0 ? 0 : GetActiveIndex());
  std::string path = HelpFilePath();
  if (host_.OpenHelp(page, path, page->HelpContext())) return;
  // The error is taken straight after the failed call. When the system has no text for it, the
  // message shows the number instead.
  DWORD error = GetLastError();
  const char* reason = SystemMessageText(error);
  std::string text = "Unable to open the help " + path + ": " +
                     (reason != nullptr ? std::string(reason) : "error " + std::to_string(error));
  mfc::ShowMessage(QString::fromStdString(text), QString::fromStdString(tunertext::Text(tunertext::kSheetCaption)),
                   MB_ICONEXCLAMATION);
}

}  // namespace alerttuner
