/*
 * Implements the spin as two auto-repeating arrow buttons stacked without margins. Neither button
 * takes focus, so the keyboard focus stays in the buddy edit. The arrows, and the Up and Down keys
 * caught by an event filter on the buddy, all go through Step. Step reads the buddy's text, clamps
 * it into the range and writes the stepped value back.
 */
#include "configtool/mfc/spin_button.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "configtool/mfc/data_exchange.h"

namespace mfc {

CSpinButtonCtrl::CSpinButtonCtrl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  up_ = new QToolButton(this);
  down_ = new QToolButton(this);
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  for (QToolButton* button : {up_, down_}) {
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(16, 11);
    layout->addWidget(button);
  }
  setFocusPolicy(Qt::NoFocus);
  connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void CSpinButtonCtrl::SetBuddy(QLineEdit* buddy) {
  // The filter moves from the old buddy to the new one, so only one edit's arrow keys reach the
  // spin; nullptr detaches it.
  if (buddy_ != nullptr) buddy_->removeEventFilter(this);
  buddy_ = buddy;
  if (buddy_ != nullptr) buddy_->installEventFilter(this);
}

void CSpinButtonCtrl::SetRange(LONG lower, LONG upper) {
  lower_ = lower;
  upper_ = upper;
  // The bounds may come in either order. For example, a range of 10 to 0 with position 15 leaves
  // the position at 10.
  position_ = std::clamp(position_, std::min(lower_, upper_), std::max(lower_, upper_));
}

void CSpinButtonCtrl::Step(int delta) {
  if (buddy_ == nullptr || !isEnabled()) return;
  LONG value = 0;
  // A buddy without a number steps from the spin's own position.
  if (ParseInteger(buddy_->text(), &value)) position_ = value;
  // Clamping both before and after the step handles text outside the range. In a 1 to 60 range,
  // text 200 goes to 60 on Up (200 becomes 60, then 61 becomes 60) and to 59 on Down.
  LONG low = std::min(lower_, upper_), high = std::max(lower_, upper_);
  position_ = std::clamp<LONG>(position_, low, high);
  LONG next = std::clamp<LONG>(position_ + delta, low, high);
  position_ = next;
  buddy_->setText(QString::number(next));
}

bool CSpinButtonCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == buddy_ && event->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(key == Qt::Key_Up ? 1 : -1);
      // Returning true consumes the key, so the edit does not also handle Up or Down.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace mfc
