/*
 * Maps the platform's message box types onto QMessageBox. IconOf picks the icon, and ButtonsOf
 * picks the standard buttons with their answers. ShowQtBox runs the box modally and turns the
 * clicked button back into an answer. InstallQtMessageBoxes makes ShowQtBox msgbox's handler, and
 * ShowMessage reaches it only through MessageBoxA.
 */
#include "configtool/mfc/window_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

#include "platform/msgbox/msgbox.h"

namespace mfc {
namespace {

QMessageBox::Icon IconOf(UINT type) {
  // Only the icon bits are compared, so button bits never change the icon; any other icon value
  // gives no icon.
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONASTERISK:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// The buttons of a box, with their answers, first one first.
std::vector<std::pair<QMessageBox::StandardButton, int>> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO:
      return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL:
      return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default:
      // Any button code not listed above gives a single OK button.
      return {{QMessageBox::Ok, IDOK}};
  }
}

int ShowQtBox(const std::string& text, const std::string& caption, UINT type) {
  // The owner is a running modal dialog, such as an open property sheet, when there is one;
  // otherwise it is the active window. With neither, the box has no parent.
  QWidget* owner = QApplication::activeModalWidget();
  if (owner == nullptr) owner = QApplication::activeWindow();
  QMessageBox box(IconOf(type), QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::NoButton,
                  owner);
  auto buttons = ButtonsOf(type);
  for (const auto& button : buttons) box.addButton(button.first);
  // The first button is the default, for example Yes in a yes/no box.
  box.setDefaultButton(buttons.front().first);
  // Escape answers Cancel where there is one, else the only button.
  int escape = buttons.size() == 1 ? IDOK : 0;
  for (const auto& button : buttons) {
    if (button.second == IDCANCEL) escape = IDCANCEL;
  }
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& button : buttons) {
    if (clicked == box.button(button.first)) return button.second;
  }
  // When no listed button was clicked, the answer is Cancel if the box has one, OK if OK is its
  // only button, and otherwise the first button, for example IDYES for a yes/no box.
  return escape != 0 ? escape : buttons.front().second;
}

}  // namespace

int ShowMessage(const QString& text, const QString& caption, UINT type) {
  // The owner handle passed is nullptr; the installed Qt handler ignores it and finds its own
  // owner.
  return MessageBoxA(nullptr, text.toStdString().c_str(), caption.toStdString().c_str(), type);
}

void InstallQtMessageBoxes() {
  msgbox::SetHandler([](HWND, const std::string& text, const std::string& caption, UINT type) {
    return ShowQtBox(text, caption, type);
  });
}

}  // namespace mfc
