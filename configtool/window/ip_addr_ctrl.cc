/*
 * Implements an address entry made of four digit fields inside one framed control. Each
 * CIPAddrField filters its own keys and hands every move to its owner's NavigateField.
 * NavigateField picks the next field, a neighbouring tab stop or the dialog's default button, and
 * checks a full field against 0 to 255. The control lays out the fields, draws the dots between
 * them and keeps their background in step with its enabled and read-only state. GetAddress,
 * SetAddress and SetNumbers read and fill the fields, and DDX_IPAddrCtrl joins them to a page's
 * dotted text through AddressNumbers.
 */
#include "configtool/window/ip_addr_ctrl.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <cstdio>
#include <cstdlib>

#include "configtool/mfc/window_boxes.h"
#include "platform/msgbox/msgbox.h"

namespace alerttuner {
namespace {

// The usual length limit of a field; a field that reaches it counts as full and moves the focus
// on.
constexpr int kFieldChars = 3;

// The decimal number at the start of text as atoi reads it (blanks, a sign,
// digits up to the first other character); a longer number stops at the
// bounds of a long.
long LeadingNumber(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

}  // namespace

CIPAddrField::CIPAddrField(CIPAddrCtrl* owner, int id) : QLineEdit(owner), owner_(owner), id_(id) {
  setObjectName(QString("field%1").arg(id));
  setFrame(false);
  setAlignment(Qt::AlignCenter);
  setMaxLength(kFieldChars);
  // Pasted text too stays a number: letters never reach the field.
  setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]*"), this));
  // The control is the tab stop; its fields are reached by the control.
  setFocusPolicy(Qt::ClickFocus);
  // SetNumbers may widen the limit to show a longer number; once the user edits the text down to
  // three characters or fewer, the limit drops back. For example, 1000 is shown with a limit of 4,
  // and deleting one digit restores 3.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (maxLength() > kFieldChars && text.size() <= kFieldChars) setMaxLength(kFieldChars);
  });
}

// Tab inside a field leaves the whole control for the dialog's next or previous stop; returning
// true keeps Qt from moving the focus by itself.
bool CIPAddrField::focusNextPrevChild(bool next) {
  owner_->NavigateField(next ? CIPAddrCtrl::Nav::kTab : CIPAddrCtrl::Nav::kBackTab, id_);
  return true;
}

void CIPAddrField::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Escape closes the sheet the control stands on, as its Close would.
      if (auto* dialog = qobject_cast<QDialog*>(window())) {
        dialog->reject();
        return;
      }
      break;
    case Qt::Key_Left:
      // Left steps into the previous field only at the left edge; the key is still passed on to
      // this field afterwards.
      if (cursorPosition() == 0) owner_->NavigateField(CIPAddrCtrl::Nav::kLeft, id_);
      QLineEdit::keyPressEvent(event);
      return;
    case Qt::Key_Right:
      if (cursorPosition() == text().size()) owner_->NavigateField(CIPAddrCtrl::Nav::kRight, id_);
      QLineEdit::keyPressEvent(event);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter is never inserted; it presses the dialog's default button.
      owner_->NavigateField(CIPAddrCtrl::Nav::kEnter, id_);
      return;
    default:
      break;
  }
  const QString typed = event->text();
  // A key with Ctrl is a control character (the clipboard keys among them),
  // whatever text the platform gives it.
  const bool control_key = (event->modifiers() & Qt::ControlModifier) != 0 && event->key() < Qt::Key_Escape;
  // Keys with no single character of text, such as the arrows or Delete, get the line edit's own
  // handling.
  if (typed.size() != 1 && !control_key) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  // A control key is treated as character 1, which passes the control-character test below, so the
  // clipboard shortcuts reach the line edit, whose validator still keeps out non-digits.
  const char16_t c = control_key ? 1 : typed.at(0).unicode();
  // A point or a blank is never inserted; it moves to the next field with its text selected.
  if (c == u'.' || c == u' ') {
    owner_->NavigateField(CIPAddrCtrl::Nav::kDot, id_);
    return;
  }
  // Digits and control characters such as Backspace (8) or DEL (127) are passed on; any other
  // character only beeps.
  if ((c >= u'0' && c <= u'9') || c < 32 || c == 127) {
    QLineEdit::keyPressEvent(event);
    // Counted as a change whether or not the key altered the text, but never in a read-only field.
    if (!isReadOnly()) owner_->CharacterAccepted();
    // Any accepted key that leaves exactly three characters, a control key included, makes the
    // field full: typing 1, 9, 2 checks 192 and moves on to the next field.
    if (text().size() == kFieldChars) owner_->NavigateField(CIPAddrCtrl::Nav::kFull, id_);
    return;
  }
  QApplication::beep();
}

CIPAddrCtrl::CIPAddrCtrl(QWidget* parent, DWORD style) : QFrame(parent), no_validate_((style & IPAS_NOVALIDATE) != 0) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::IBeamCursor);
  setAutoFillBackground(true);
  // Fields get ids 1 to 4 at index id - 1, as Field expects; as children they are owned by the
  // control.
  for (int id = 1; id <= 4; ++id) fields_[static_cast<std::size_t>(id - 1)] = new CIPAddrField(this, id);
  UpdateBackground();
}

// Each field is given the width of four zeros, one digit more than it holds, and the height is the
// font's plus 8 pixels of padding.
QSize CIPAddrCtrl::sizeHint() const {
  QFontMetrics metrics(font());
  int field = metrics.horizontalAdvance("0000");
  int width = 4 * field + 3 * DotWidth() + 2 * frameWidth();
  return QSize(width, metrics.height() + 8 + 2 * frameWidth());
}

int CIPAddrCtrl::DotWidth() const { return QFontMetrics(font()).horizontalAdvance('.') + 4; }

void CIPAddrCtrl::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  QRect area = contentsRect();
  int d = DotWidth();
  // The field width f leaves room for three dots. With contents 160 px wide and d = 8, f = 34 and
  // the fields start at 0, 42, 84 and 126; any remainder of the division stays at the right.
  int f = (area.width() - 3 * d) / 4;
  int s = f + d;
  for (int i = 0; i < 4; ++i) {
    fields_[static_cast<std::size_t>(i)]->setGeometry(area.left() + i * s, area.top(), f, area.height());
  }
}

void CIPAddrCtrl::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  QRect area = contentsRect();
  int d = DotWidth();
  int f = (area.width() - 3 * d) / 4;
  int s = f + d;
  for (int k = 0; k < 3; ++k) {
    // Uses the same f and s as resizeEvent, so each dot fills the gap after field k + 1; the two
    // formulas must change together.
    QRect dot(area.left() + f + k * s, area.top(), d, area.height());
    painter.drawText(dot, Qt::AlignHCenter | Qt::AlignVCenter, ".");
  }
}

void CIPAddrCtrl::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  // Gaining focus from either direction puts it into field 1 with all its text selected.
  FocusField(1, true);
}

void CIPAddrCtrl::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // Read-only changes come through SetReadOnly; only the enabled state is watched here.
  if (event->type() == QEvent::EnabledChange) UpdateBackground();
}

void CIPAddrCtrl::UpdateBackground() {
  // Editable: the window colour; disabled or read-only: the button face.
  QPalette::ColorRole role = isEnabled() && !read_only_ ? QPalette::Base : QPalette::Button;
  setBackgroundRole(role);
  for (CIPAddrField* field : fields_) {
    QPalette palette = field->palette();
    // Each field's base colour takes the control's colour for the chosen role, so the fields blend
    // with the frame.
    palette.setColor(QPalette::Base, this->palette().color(role));
    field->setPalette(palette);
  }
  update();
}

void CIPAddrCtrl::SetReadOnly(bool read_only) {
  read_only_ = read_only;
  for (CIPAddrField* field : fields_) field->setReadOnly(read_only);
  UpdateBackground();
}

void CIPAddrCtrl::CharacterAccepted() {
  if (on_character_) on_character_();
}

void CIPAddrCtrl::FocusField(int id, bool select_all) {
  CIPAddrField* field = Field(id);
  // id must be 1 to 4; Field does no bounds check.
  field->setFocus(Qt::OtherFocusReason);
  if (select_all) field->selectAll();
}

void CIPAddrCtrl::ShowRangeMessage(long number) {
  mfc::ShowMessage(QString(kFieldRangeFormat).arg(number), kFieldErrorCaption, MB_ICONEXCLAMATION);
}

void CIPAddrCtrl::NavigateField(Nav key, int field) {
  switch (key) {
    case Nav::kTab:
    case Nav::kBackTab: {
      // The next (previous) tab stop of the dialog beside the control.
      bool next = key == Nav::kTab;
      // Forward, the search starts after field 4; backward, before the control itself, so the
      // control's own fields are skipped either way. It stops if it wraps round to the control or
      // field 4, leaving the focus where it was.
      QWidget* w = next ? Field(4)->nextInFocusChain() : previousInFocusChain();
      while (w != nullptr && w != this && w != Field(4)) {
        bool ours = isAncestorOf(w);
        if (!ours && w->window() == window() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
            w->isVisibleTo(window()) && w->isEnabled()) {
          w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
          return;
        }
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
      }
      return;
    }
    case Nav::kEnter:
      // Enter is the dialog's default command: on the sheet, its OK.
      if (auto* dialog = qobject_cast<QDialog*>(window())) {
        // The first visible, enabled default button among the dialog's children is clicked;
        // without one, Enter does nothing.
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
          if (button->isDefault() && button->isVisible() && button->isEnabled()) {
            button->click();
            return;
          }
        }
      }
      return;
    case Nav::kFull:
      if (!no_validate_) {
        long number = LeadingNumber(Field(field)->text().toStdString());
        // A full field holding 300 shows the range message with 300 and selects the field again
        // instead of moving on.
        if (number < 0 || number > 255) {
          ShowRangeMessage(number);
          FocusField(field, true);
          return;
        }
      }
      // A number in range, or any number under IPAS_NOVALIDATE, moves on as a point would.
      [[fallthrough]];
    case Nav::kDot:
      // In field 4, a point or a full field leaves the focus where it is.
      if (field < 4) FocusField(field + 1, true);
      return;
    case Nav::kRight:
      if (field < 4) FocusField(field + 1, false);
      return;
    case Nav::kLeft:
      if (field > 1) FocusField(field - 1, false);
      return;
  }
}

bool CIPAddrCtrl::GetAddress(bool report, IPAddrResult* result) {
  if (result == nullptr) return false;
  *result = IPAddrResult{};
  for (int id = 1; id <= 4; ++id) {
    std::string text = Field(id)->text().toStdString();
    // An empty field becomes -1 so that it fails the range test; the message below is chosen by
    // whether the text is empty.
    long number = text.empty() ? -1 : LeadingNumber(text);
    if (number >= 0 && number <= 255) {
      result->address[id - 1] = static_cast<BYTE>(number);
      continue;
    }
    *result = IPAddrResult{};
    result->bad_field = id;
    if (report) {
      if (text.empty()) {
        mfc::ShowMessage(kMissingValueText, kFieldErrorCaption, MB_ICONEXCLAMATION);
      } else {
        ShowRangeMessage(number);
      }
    }
    // The bad field is focused and selected even when report is false.
    FocusField(id, true);
    return false;
  }
  return true;
}

void CIPAddrCtrl::SetAddress(const BYTE address[4]) {
  for (int id = 1; id <= 4; ++id) Field(id)->setText(QString::number(static_cast<unsigned>(address[id - 1])));
}

void CIPAddrCtrl::SetNumbers(const std::array<long, 4>& numbers) {
  for (int id = 1; id <= 4; ++id) {
    QString text = QString::number(numbers[static_cast<std::size_t>(id - 1)]);
    CIPAddrField* field = Field(id);
    // The limit grows to fit a longer number, so 1000 is shown whole and then reported by
    // GetAddress; the field's textEdited handler lowers the limit again.
    field->setMaxLength(std::max<int>(kFieldChars, static_cast<int>(text.size())));
    field->setText(text);
  }
}

std::array<long, 4> AddressNumbers(const std::string& text) {
  std::array<long, 4> numbers{};
  std::string rest = text;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t point = rest.find('.');
    // A missing point leaves this number 0 and the rest unsplit: "10.0.5" gives 10, 0, 0 and 5,
    // the last number taking what follows the second point.
    if (point == std::string::npos) continue;
    numbers[i] = LeadingNumber(rest.substr(0, point));
    rest = rest.substr(point + 1);
  }
  numbers[3] = LeadingNumber(rest);
  return numbers;
}

void DDX_IPAddrCtrl(mfc::CDataExchange& dx, CIPAddrCtrl* control, std::string& value) {
  if (!dx.m_bSaveAndValidate) {
    control->SetNumbers(AddressNumbers(value));
    return;
  }
  IPAddrResult result{};
  if (!control->GetAddress(true, &result)) {
    // The exchange's failure is aimed at the bad field, which already has the focus.
    dx.PrepareEditCtrl(control->Field(result.bad_field));
    dx.Fail();
  }
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", result.address[0], result.address[1], result.address[2],
                result.address[3]);
  value = text;
}

}  // namespace alerttuner
