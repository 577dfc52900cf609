/*
 * Builds the four pages of the settings sheet and exchanges their values with the controls.
 * TunerPage lays each page out as a column of grids with an Undo and Apply column beside it and
 * finds a control's item by its id. It exchanges the flags first and then the intervals in a set
 * order, each checked against its item's range. Each page's constructor builds its controls, sets
 * its exchange order and connects clicks and edits to its enable rules, which read the controls,
 * enable each interval with its check box and mark the page changed. Loading goes through the
 * host's settings file; Apply validates before asking the host to apply the group.
 */
#include "configtool/window/pages.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace alerttuner {
namespace {

QString LabelOf(const alertmodel::AttributeItem& item) {
  // An item with no label of its own for the control shows its name.
  return item.control_label != nullptr ? item.control_label : item.name;
}

}  // namespace

TunerPage::TunerPage(alertmodel::GroupCode code, int template_id, const QString& caption, PageHost& host)
    : CPropertyPage(template_id, caption), SettingsPage(code), host_(host) {
  setObjectName(QString::number(template_id));
  // The root's first item is the control column, which stretches, and its second is the button
  // column; AddGrid and FinishLayout find them by these positions.
  auto* root = new QHBoxLayout(this);
  auto* controls = new QVBoxLayout;
  root->addLayout(controls, 1);
  auto* buttons = new QVBoxLayout;
  root->addLayout(buttons);
}

QGridLayout* TunerPage::AddGrid() {
  auto* controls = static_cast<QVBoxLayout*>(layout()->itemAt(0)->layout());
  auto* grid = new QGridLayout;
  // Each new grid goes below the ones added before it.
  controls->addLayout(grid);
  return grid;
}

void TunerPage::FinishLayout() {
  auto* controls = static_cast<QVBoxLayout*>(layout()->itemAt(0)->layout());
  // The stretch goes after the grids, so FinishLayout must come after the last AddGrid.
  controls->addStretch(1);
  auto* buttons = static_cast<QVBoxLayout*>(layout()->itemAt(1)->layout());
  auto* undo = new QPushButton(tr("&Undo"), this);
  auto* apply = new QPushButton(tr("&Apply"), this);
  undo->setObjectName(QString::number(kUndoId));
  apply->setObjectName(QString::number(kApplyId));
  // Enter stays the sheet's OK: these never become the default button.
  undo->setAutoDefault(false);
  apply->setAutoDefault(false);
  buttons->addWidget(undo);
  buttons->addWidget(apply);
  buttons->addStretch(1);
  // Undo throws away unapplied edits by reading the page's section of the settings file again.
  connect(undo, &QPushButton::clicked, this, [this] { LoadSettings(); });
  connect(apply, &QPushButton::clicked, this, [this] {
    // A value the user has just been told is wrong is never sent to a card.
    if (UpdateData(true)) host_.ApplyGroups(code());
  });
}

const alertmodel::AttributeItem* TunerPage::ItemOfControl(int id) const {
  for (const alertmodel::AttributeItem& item : items()) {
    // The first item with this control id wins; the result is nullptr when no item has it.
    if (item.control_id == id) return &item;
  }
  return nullptr;
}

QCheckBox* TunerPage::AddCheck(QGridLayout* grid, int id, int row, int column) {
  const alertmodel::AttributeItem* item = ItemOfControl(id);
  // A control without an item gets an empty label.
  auto* check = new QCheckBox(item != nullptr ? LabelOf(*item) : QString(), this);
  check->setObjectName(QString::number(id));
  grid->addWidget(check, row, column);
  return check;
}

QLineEdit* TunerPage::AddInterval(QGridLayout* grid, int edit_id, int spin_id, const char* unit, int row, int column) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(QString::number(edit_id));
  // Wide enough for nine digits plus a margin; the spin's range is set later, in OnInitDialog.
  edit->setFixedWidth(edit->fontMetrics().horizontalAdvance("000000000") + 12);
  auto* spin = new mfc::CSpinButtonCtrl(this);
  spin->setObjectName(QString::number(spin_id));
  spin->SetBuddy(edit);
  auto* label = new QLabel(unit, this);
  auto* row_layout = new QHBoxLayout;
  row_layout->setSpacing(2);
  row_layout->addWidget(edit);
  row_layout->addWidget(spin);
  row_layout->addSpacing(4);
  row_layout->addWidget(label);
  row_layout->addStretch(1);
  grid->addLayout(row_layout, row, column);
  return edit;
}

void TunerPage::LoadSettings() { host_.Settings().LoadSettings(*this); }

void TunerPage::OnInitDialog() {
  // Settings are loaded only the first time, before m_bInitialized is set, so gated edit handlers
  // ignore the text the loading puts in the edits.
  if (!m_bInitialized) LoadSettings();
  for (mfc::CSpinButtonCtrl* spin : findChildren<mfc::CSpinButtonCtrl*>()) spin->SetRange(0, kIntervalMax);
  // The page counts as changed each time it is initialised.
  m_bChanged = true;
  m_bInitialized = true;
}

void TunerPage::DoDataExchange(mfc::CDataExchange& dx) {
  // Check boxes never fail; the intervals follow in their own order, and
  // reading stops at the first that does not validate. A value that failed
  // only its range check has been taken already.
  for (const alertmodel::AttributeItem& item : items()) {
    // Check boxes are exchanged in the order of the group's items, before any interval.
    if (item.kind != alertmodel::ValueKind::kFlag) continue;
    LONG value = Number(item.number);
    mfc::DDX_Check(dx, static_cast<QAbstractButton*>(Control(item.control_id)), value);
    SetNumber(item.number, value);
  }
  for (int edit_id : exchange_ids_) {
    // Every id in the exchange order must belong to an item; the result is used without a null
    // check.
    const alertmodel::AttributeItem* item = ItemOfControl(edit_id);
    LONG value = Number(item->number);
    mfc::DDX_Text(dx, static_cast<QLineEdit*>(Control(edit_id)), value);
    SetNumber(item->number, value);
    ValueRange range = ItemRange(*item);
    // With the order 1034, 1035, 1037, 1036 on CAlerts, a bad minutes value is found before the
    // third seconds value.
    mfc::DDV_MinMaxInt(dx, value, range.min, range.max);
  }
}

void TunerPage::Enable(int id, bool on) { Control(id)->setEnabled(on); }

// Assumes the control is a button, as the check boxes are.
bool TunerPage::Checked(int id) const { return static_cast<QAbstractButton*>(Control(id))->isChecked(); }

void TunerPage::EnableInterval(int check_id, int edit_id, int spin_id) {
  bool on = Checked(check_id);
  Enable(edit_id, on);
  Enable(spin_id, on);
}

void TunerPage::ReadAndMark() {
  // The read's result is ignored, so the page is marked changed even when a value fails
  // validation.
  UpdateData(true);
  m_bChanged = true;
}

void TunerPage::OnClicked(int id, std::function<void()> handler, bool gated) {
  connect(static_cast<QAbstractButton*>(Control(id)), &QAbstractButton::clicked, this,
          [this, handler = std::move(handler), gated] {
            // Nothing runs while notifications are locked, and a gated handler also waits until
            // the page is initialised; clicks default to ungated, edits to gated.
            if (NotificationsLocked() || (gated && !m_bInitialized)) return;
            handler();
          });
}

void TunerPage::OnEdited(int id, std::function<void()> handler, bool gated) {
  connect(static_cast<QLineEdit*>(Control(id)), &QLineEdit::textChanged, this,
          [this, handler = std::move(handler), gated] {
            if (NotificationsLocked() || (gated && !m_bInitialized)) return;
            handler();
          });
}

// --- Alerts -----------------------------------------------------------------

CAlerts::CAlerts(PageHost& host) : TunerPage(alertmodel::kAlerts, 132, "Alerts", host) {
  QGridLayout* grid = AddGrid();
  // Each row is a check box that enables an interval edit with its spin; the fourth row counts
  // minutes, the others seconds.
  const struct {
    int check, edit, spin;
    const char* unit;
  } rows[] = {
      {1029, 1034, 1024, "sec."}, {1030, 1035, 1025, "sec."}, {1031, 1036, 1026, "sec."}, {1018, 1037, 1027, "min."}};
  int row = 0;
  for (const auto& r : rows) {
    AddCheck(grid, r.check, row, 0);
    AddInterval(grid, r.edit, r.spin, r.unit, row, 1);
    ++row;
  }
  // Edit 1034 takes digits only.
  static_cast<QLineEdit*>(Control(1034))
      ->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this));
  QGridLayout* plain = AddGrid();
  const int plain_ids[] = {1028, 1032, 1014, 1015, 1033, 1017, 1016};
  // Seven check boxes in three columns: i / 3 gives rows 0, 0, 0, 1, 1, 1, 2, and i % 3 gives the
  // column.
  for (int i = 0; i < 7; ++i) AddCheck(plain, plain_ids[i], i / 3, i % 3);
  FinishLayout();
  // The intervals are read in this order, not in row order.
  SetExchangeOrder({1034, 1035, 1037, 1036});

  // 1029 re-runs the whole page's rule; the other interval checks re-run only their own interval.
  OnClicked(1029, [this] { Rule1029(true); });
  OnClicked(1030, [this] { IntervalRule(1030, 1035, 1025, true); });
  OnClicked(1031, [this] { IntervalRule(1031, 1036, 1026, true); });
  OnClicked(1018, [this] { IntervalRule(1018, 1037, 1027, true); });
  for (int id : plain_ids) OnClicked(id, [this] { ReadAndMark(); });
  for (int id : {1034, 1035, 1036, 1037}) OnEdited(id, [this] { ReadAndMark(); });
}

void CAlerts::IntervalRule(int check_id, int edit_id, int spin_id, bool read) {
  // The read stores and validates the values; the enabling below follows the check box's widget
  // state either way.
  if (read) UpdateData(true);
  EnableInterval(check_id, edit_id, spin_id);
  m_bChanged = true;
}

void CAlerts::Rule1029(bool read) {
  // The controls are read once for the whole rule: a bad interval is
  // reported once, not once more for each rule it runs.
  if (read) UpdateData(true);
  bool on = Checked(1029);
  Enable(1034, on);
  Enable(1024, on);
  Enable(1030, on);
  // Each interval edit is enabled by its own check box's state, which Checked reads straight from
  // the widget.
  IntervalRule(1030, 1035, 1025, false);
  Enable(1028, on);
  Enable(1031, on);
  IntervalRule(1031, 1036, 1026, false);
  for (int id : {1032, 1033, 1014, 1015, 1016, 1017}) Enable(id, on);
  Enable(1018, on);
  IntervalRule(1018, 1037, 1027, false);
  m_bChanged = true;
}

// --- Alert Target IP Addresses ----------------------------------------------

CIPAddress::CIPAddress(PageHost& host) : TunerPage(alertmodel::kAlertTargets, 129, "Alert Target IP Addresses", host) {
  QGridLayout* grid = AddGrid();
  const struct {
    int id;
    const char* label;
  } rows[] = {{1091, "Alert Target IP Address:"}, {1092, "Gateway IP Address:"}};
  int row = 0;
  for (const auto& r : rows) {
    auto* label = new QLabel(r.label, this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* control = new CIPAddrCtrl(this);
    control->setObjectName(QString::number(r.id));
    // The control is fixed at its size hint, so its fields keep their width.
    control->setFixedSize(control->sizeHint());
    // Every character an address field accepts marks the page changed.
    control->SetCharacterHandler([this] { m_bChanged = true; });
    grid->addWidget(label, row, 0);
    grid->addWidget(control, row, 1, Qt::AlignLeft);
    ++row;
  }
  // The empty third column takes the spare width, keeping the controls at the left.
  grid->setColumnStretch(2, 1);
  FinishLayout();
}

void CIPAddress::DoDataExchange(mfc::CDataExchange& dx) {
  // The address controls exchange dotted text instead of numbers, so this page sets no exchange
  // order; ItemOfControl must find an item for both ids.
  for (int id : {1091, 1092}) {
    const alertmodel::AttributeItem* item = ItemOfControl(id);
    std::string value = Text(item->number);
    DDX_IPAddrCtrl(dx, static_cast<CIPAddrCtrl*>(Control(id)), value);
    SetText(item->number, value);
  }
}

void CIPAddress::ApplyEnableRules() {
  // Before the first OnInitDialog, the page does nothing here.
  if (!m_bInitialized) return;
  UpdateData(true);
  m_bChanged = true;
}

// --- Remote Wake-up ---------------------------------------------------------

CRemoteWakeup::CRemoteWakeup(PageHost& host) : TunerPage(alertmodel::kRemoteWakeup, 130, "Remote Wake-up", host) {
  QGridLayout* grid = AddGrid();
  const int checks[] = {1009, 1010, 1011, 1012, 1013, 1096};
  int row = 0;
  // Six plain check boxes take rows 0 to 5; 1097 and its interval take row 6.
  for (int id : checks) AddCheck(grid, id, row++, 0);
  AddCheck(grid, 1097, row, 0);
  AddInterval(grid, 1098, 1024, "sec.", row, 1);
  FinishLayout();
  SetExchangeOrder({1098});

  OnClicked(1097, [this] { Rule1097(true); });
  OnClicked(1096, [this] { ReadAndMark(); });
  // These clicks are gated, so they act only once the page is initialised; the clicks on 1096 and
  // 1097 act at once.
  for (int id : {1009, 1010, 1011, 1012, 1013})
    OnClicked(
        id, [this] { ReadAndMark(); }, true);
  OnEdited(1098, [this] { ReadAndMark(); });
}

void CRemoteWakeup::Rule1097(bool read) {
  if (read) UpdateData(true);
  EnableInterval(1097, 1098, 1024);
  m_bChanged = true;
}

// --- Keep Alive -------------------------------------------------------------

CKeepAlive::CKeepAlive(PageHost& host) : TunerPage(alertmodel::kKeepAlive, 131, "Keep Alive", host) {
  QGridLayout* grid = AddGrid();
  const struct {
    int check, edit, spin;
  } rows[] = {{1038, 1043, 1016}, {1039, 1001, 1017}, {1040, 1044, 1018},
              {1041, 0, 0},       {1042, 1003, 1019}, {1099, 0, 0}};
  int row = 0;
  for (const auto& r : rows) {
    AddCheck(grid, r.check, row, 0);
    if (r.edit != 0) AddInterval(grid, r.edit, r.spin, "min.", row, 1);
    ++row;
  }
  FinishLayout();
  // The read order differs from the rows: 1001 and 1003 come before 1044 and 1043.
  SetExchangeOrder({1001, 1003, 1044, 1043});

  OnClicked(1038, [this] { IntervalRule(1038, 1043, 1016, true); });
  OnClicked(1039, [this] { IntervalRule(1039, 1001, 1017, true); });
  OnClicked(1040, [this] { IntervalRule(1040, 1044, 1018, true); });
  OnClicked(1042, [this] { IntervalRule(1042, 1003, 1019, true); });
  OnClicked(1041, [this] { ReadAndMark(); });
  // A click on 1099 acts only once the page is initialised; a click on 1041 acts at once.
  OnClicked(
      1099, [this] { ReadAndMark(); }, true);
  for (int id : {1001, 1003, 1043, 1044}) OnEdited(id, [this] { ReadAndMark(); });
}

void CKeepAlive::IntervalRule(int check_id, int edit_id, int spin_id, bool read) {
  if (read) UpdateData(true);
  EnableInterval(check_id, edit_id, spin_id);
  m_bChanged = true;
}

void CKeepAlive::ApplyEnableRules() {
  // One read for the whole page, then each interval rule without reading again; the rules only
  // enable edits and mark the page, so their order does not change the result.
  UpdateData(true);
  IntervalRule(1038, 1043, 1016, false);
  IntervalRule(1042, 1003, 1019, false);
  IntervalRule(1040, 1044, 1018, false);
  IntervalRule(1039, 1001, 1017, false);
}

}  // namespace alerttuner
