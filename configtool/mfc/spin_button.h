// A spin button beside an edit (its buddy): its arrows, and the Up and Down
// keys in the edit, step the edit's integer by one within the spin's range
// and write it back as plain decimal text (no thousands separators).
#pragma once

#include <QWidget>

#include "platform/base/windef.h"

class QLineEdit;
class QToolButton;

namespace mfc {

class CSpinButtonCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit CSpinButtonCtrl(QWidget* parent = nullptr);

  void SetBuddy(QLineEdit* buddy);
  void SetRange(LONG lower, LONG upper);
  LONG lower() const { return lower_; }
  LONG upper() const { return upper_; }

  // Steps the buddy's value by delta, kept within the range.
  void Step(int delta);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* buddy_ = nullptr;
  QToolButton* up_;
  QToolButton* down_;
  LONG lower_ = 0;
  LONG upper_ = 100;
  LONG position_ = 0;
};

}  // namespace mfc
