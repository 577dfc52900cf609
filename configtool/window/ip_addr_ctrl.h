// The IP address control: four small fields side by side, separated by drawn
// dots, each taking a decimal number of at most three digits. The control
// moves the focus between its fields by itself (a full field, ".", blank,
// the arrows at a field's edge), checks each number against 0 to 255 and
// reports a bad one in a message box, and exchanges its value with a page as
// dotted text (DDX_IPAddrCtrl).
#pragma once

#include <QFrame>
#include <QLineEdit>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "configtool/mfc/data_exchange.h"
#include "platform/base/windef.h"

namespace alerttuner {

// Style bit: a full field moves on without the range check.
inline constexpr DWORD IPAS_NOVALIDATE = 0x0001;

// What GetAddress (IPAC_GETADDRESS) fills: the numbers of fields 1 to 4, and
// 0 on success or the number (1 to 4) of the first field that is empty or
// out of range.
struct IPAddrResult {
  BYTE address[4];
  std::int32_t bad_field;
};

inline constexpr const char* kMissingValueText = "Missing value in IP address";
inline constexpr const char* kFieldRangeFormat =
    "%1 is not a valid entry.  Please specify a value between 0 and 255 for this field.";
inline constexpr const char* kFieldErrorCaption = "Error";

class CIPAddrCtrl;

// One field of the control (ids 1 to 4 from left to right).
class CIPAddrField : public QLineEdit {
  Q_OBJECT

 public:
  CIPAddrField(CIPAddrCtrl* owner, int id);
  int id() const { return id_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  CIPAddrCtrl* owner_;
  int id_;
};

class CIPAddrCtrl : public QFrame {
  Q_OBJECT

 public:
  // The keys that move between fields, and a field become full.
  enum class Nav { kTab, kBackTab, kEnter, kDot, kRight, kLeft, kFull };

  explicit CIPAddrCtrl(QWidget* parent = nullptr, DWORD style = 0);

  // IPAC_GETADDRESS: true when all four fields hold 0 to 255, their numbers
  // in result->address. Otherwise result->bad_field names the first bad
  // field, which gets the focus with its text selected, and when report is
  // set the reason is shown ("Missing value in IP address" or the range
  // message).
  bool GetAddress(bool report, IPAddrResult* result);
  // IPAC_SETADDRESS: each field shows its byte in decimal.
  void SetAddress(const BYTE address[4]);
  // IPAC_SETREADONLY.
  void SetReadOnly(bool read_only);
  bool read_only() const { return read_only_; }

  // Shows the numbers as they are (a number above 255 too, so that reading
  // the control back reports it).
  void SetNumbers(const std::array<long, 4>& numbers);

  // Called for every character a field accepts (the page marks itself
  // changed).
  void SetCharacterHandler(std::function<void()> handler) { on_character_ = std::move(handler); }

  CIPAddrField* Field(int id) const { return fields_[static_cast<std::size_t>(id - 1)]; }

  // Moves on from field for key (the navigation routine of the fields).
  void NavigateField(Nav key, int field);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class CIPAddrField;
  void CharacterAccepted();
  void FocusField(int id, bool select_all);
  void UpdateBackground();
  int DotWidth() const;
  void ShowRangeMessage(long number);

  std::array<CIPAddrField*, 4> fields_{};
  bool read_only_ = false;
  bool no_validate_ = false;
  std::function<void()> on_character_;
};

// The exchange of an address control with a dotted text. Saving reads the
// control with reporting; a bad field fails the exchange with the focus on
// it, the text left as it was. Loading takes the decimal number before each
// of the first three points (0 where a point is missing) and the number of
// the rest.
void DDX_IPAddrCtrl(mfc::CDataExchange& dx, CIPAddrCtrl* control, std::string& value);

// The four numbers the loading takes from a dotted text.
std::array<long, 4> AddressNumbers(const std::string& text);

}  // namespace alerttuner
