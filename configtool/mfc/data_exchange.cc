/*
 * Moves values between Qt controls and variables in the manner of MFC data exchange. When
 * m_bSaveAndValidate is set, the controls are read and checked; otherwise the values are shown in
 * them. Each DDX call first records its control. If a parse or range check then fails, a message
 * box appears under the name set by SetAppName, focus moves to that control (with its text
 * selected if it is an edit), and ExchangeFailed is thrown out of the exchange.
 */
#include "configtool/mfc/data_exchange.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <climits>

#include "configtool/mfc/window_boxes.h"
#include "platform/msgbox/msgbox.h"

namespace mfc {
namespace {

QString& TheAppName() {
  static QString name;
  return name;
}

}  // namespace

void SetAppName(const QString& name) { TheAppName() = name; }
const QString& AppName() { return TheAppName(); }

void CDataExchange::PrepareCtrl(QWidget* control) {
  last_control_ = control;
  last_is_edit_ = false;
}

void CDataExchange::PrepareEditCtrl(QLineEdit* control) {
  last_control_ = control;
  last_is_edit_ = true;
}

void CDataExchange::Fail() {
  // Focus moves only when saving, but the throw happens in both directions.
  if (m_bSaveAndValidate && last_control_ != nullptr) {
    last_control_->setFocus(Qt::OtherFocusReason);
    if (last_is_edit_) static_cast<QLineEdit*>(last_control_)->selectAll();
  }
  throw ExchangeFailed{};
}

void DDX_Check(CDataExchange& dx, QAbstractButton* control, LONG& value) {
  dx.PrepareCtrl(control);
  auto* check = qobject_cast<QCheckBox*>(control);
  if (dx.m_bSaveAndValidate) {
    if (check != nullptr) {
      Qt::CheckState state = check->checkState();
      // A three-state check box reads 2 when partly checked.
      value = state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0;
    } else {
      value = control->isChecked() ? 1 : 0;
    }
    return;
  }
  // A value outside 0 to 2 is reset to 0 in the caller's variable and shown as unchecked.
  if (value < 0 || value > 2) value = 0;
  if (check != nullptr && value == 2) {
    check->setCheckState(Qt::PartiallyChecked);
  } else {
    control->setChecked(value == 1);
  }
}

// Follows the same rules as the value_rules parser, applied to the Latin-1 bytes of the text. A
// sign must be followed by a digit.
bool ParseInteger(const QString& text, LONG* value) {
  QByteArray bytes = text.toLatin1();
  const char* p = bytes.constData();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  long long number = 0;
  while (*p >= '0' && *p <= '9') {
    number = number * 10 + (*p++ - '0');
    if (number > static_cast<long long>(INT_MAX) + 1) return false;
  }
  while (*p == ' ' || *p == '\t') ++p;
  // Anything left after the trailing blanks fails the parse; for example, "12 x" stops here.
  if (*p != '\0') return false;
  if (negative) number = -number;
  if (number > INT_MAX || number < INT_MIN) return false;
  *value = static_cast<LONG>(number);
  return true;
}

void DDX_Text(CDataExchange& dx, QLineEdit* control, LONG& value) {
  dx.PrepareEditCtrl(control);
  if (!dx.m_bSaveAndValidate) {
    control->setText(QString::number(value));
    return;
  }
  if (!ParseInteger(control->text(), &value)) {
    // A failed parse leaves value as it was before the message and the throw.
    ShowMessage(kParseIntText, AppName(), MB_ICONEXCLAMATION);
    dx.Fail();
  }
}

void DDV_MinMaxInt(CDataExchange& dx, LONG value, LONG min, LONG max) {
  // The range is checked only when saving. For example, 6000 against 0 to 5000 shows the range
  // message and fails.
  if (!dx.m_bSaveAndValidate || (value >= min && value <= max)) return;
  ShowMessage(QString(kRangeIntFormat).arg(min).arg(max), AppName(), MB_ICONEXCLAMATION);
  dx.Fail();
}

}  // namespace mfc
