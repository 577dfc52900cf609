// Dialog data exchange between a dialog's controls and plain values, in
// both directions: loading shows the values, saving reads and validates
// them. A failed validation shows its message, puts the focus back on the
// control (an edit's text selected) and ends the exchange: UpdateData then
// returns false, and the values read before the failing control are kept.
#pragma once

#include <QString>

#include "platform/base/windef.h"

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace mfc {

// The caption of the exchange's messages: the program's name.
void SetAppName(const QString& name);
const QString& AppName();

// The exchange's texts.
inline constexpr const char* kParseIntText = "Please enter an integer.";
inline constexpr const char* kRangeIntFormat = "Please enter an integer between %1 and %2.";

class CDataExchange {
 public:
  CDataExchange(QWidget* dialog, bool save_and_validate) : m_bSaveAndValidate(save_and_validate), m_pDlgWnd(dialog) {}

  // The control being exchanged: a failure puts the focus back on it.
  void PrepareCtrl(QWidget* control);
  void PrepareEditCtrl(QLineEdit* control);

  // Ends the exchange as failed (after the caller has shown its message):
  // the focus goes to the last prepared control, an edit's text selected.
  [[noreturn]] void Fail();

  const bool m_bSaveAndValidate;
  QWidget* const m_pDlgWnd;

 private:
  QWidget* last_control_ = nullptr;
  bool last_is_edit_ = false;
};

// What Fail throws; UpdateData catches it.
struct ExchangeFailed {};

// A check box and its value 0, 1 (or 2, undetermined). A value outside 0 to
// 2 is shown cleared and reset to 0.
void DDX_Check(CDataExchange& dx, QAbstractButton* control, LONG& value);

// An edit and an integer. Saving takes blanks, an optional sign and decimal
// digits, then blanks; anything else, or a number beyond 32 bits, fails with
// "Please enter an integer.".
void DDX_Text(CDataExchange& dx, QLineEdit* control, LONG& value);

// After DDX_Text: fails with "Please enter an integer between min and max."
// when saving a value outside min to max (the value itself is already taken).
void DDV_MinMaxInt(CDataExchange& dx, LONG value, LONG min, LONG max);

// Reads an integer as DDX_Text saves it; false when the text is none.
bool ParseInteger(const QString& text, LONG* value);

}  // namespace mfc
