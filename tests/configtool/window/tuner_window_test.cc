// AlertTuner's windows under simulated keys and clicks: the enable rules of
// every page, the validation of intervals (and what it stops), the IP address
// control's keyboard, the report dialog's rows, colours and log, help, and
// the sheet against card emulators (open a settings file, change the
// heartbeat interval, OK; Check Configuration).
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/card/card_constants.h"
#include "common/dmiaccess/dmiaccess.h"
#include "configtool/mfc/data_exchange.h"
#include "configtool/mfc/spin_button.h"
#include "configtool/window/alert_tuner_app.h"
#include "configtool/window/ip_addr_ctrl.h"
#include "platform/msgbox/msgbox.h"
#include "platform/net/net.h"
#include "tests/support/background_program.h"
#include "tests/support/private_network.h"
#include "tests/support/station_fixture.h"

using alerttuner::CAlertTunerApp;
using alerttuner::CIPAddrCtrl;
using alerttuner::ConfigStatusReport;

namespace {

// One message box as the handler received it.
struct Box {
  std::string text;
  std::string caption;
  UINT type;
};

// Every message box shown, answered from a queue (OK when it is empty).
struct Boxes {
  // Every box in the order shown; answers are taken from the front, one per box.
  std::vector<Box> shown;
  std::deque<int> answers;
  void Install() {
    // The lambda keeps this, which stays valid because the only Boxes is the function-local static
    // in TheBoxes.
    msgbox::SetHandler([this](HWND, const std::string& text, const std::string& caption, UINT type) {
      shown.push_back({text, caption, type});
      if (answers.empty()) return IDOK;
      int answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Box& box : shown) texts.push_back(box.text);
    return texts;
  }
};

// One instance for the whole run: initTestCase installs its handler once and init clears it before
// each test.
Boxes& TheBoxes() {
  static Boxes boxes;
  return boxes;
}

// Controls carry their numeric id as object name; a missing one stops the whole run with qFatal
// instead of leaving a test to dereference null.
template <class T = QWidget>
T* Find(QWidget* root, int id) {
  T* found = root->findChild<T*>(QString::number(id));
  if (found == nullptr) qFatal("no control %d", id);
  return found;
}

QLineEdit* Edit(QWidget* root, int id) { return Find<QLineEdit>(root, id); }

// Types text over an edit's whole text, as a user who selects it first.
void TypeOver(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  // Selecting first makes the typed text replace the old value; otherwise the characters would go
  // in at the caret beside it.
  edit->selectAll();
  QTest::keyClicks(edit, text);
}

// The refusal expected for an Alerts or Remote Wake-up interval above 5000, as the validation rows
// show.
const char* kRangeMessage = "Please enter an integer between 0 and 5000.";

// The app on a fresh station, its sheet shown and active.
class ShownApp {
 public:
  // Boxes are cleared before InitTargets, so any box raised while the app starts up counts in the
  // test that follows.
  explicit ShownApp(const std::string& command_line = "-a 127.0.0.11") {
    TheBoxes().shown.clear();
    if (app_.InitTargets(command_line) != 0) qFatal("no targets");
    app_.sheet().show();
    app_.sheet().activateWindow();
    // Focus and key checks need the sheet active; a failure to activate only warns, and the later
    // checks then show what went wrong.
    if (!QTest::qWaitForWindowActive(&app_.sheet())) qWarning("the sheet is not active");
  }
  CAlertTunerApp& app() { return app_; }
  QWidget* page(int index) { return &app_.page(index); }

 private:
  // Declared before app_, so the station root exists before the app is constructed and is removed
  // only after the app is destroyed.
  sentravo::testing::StationRoot root_;
  CAlertTunerApp app_;
};

// What a report dialog showed: per group in its list, the rows' texts.
struct SeenReport {
  QStringList groups;
  std::vector<std::vector<QStringList>> rows;  // per group, per row, the cells
  std::vector<std::vector<std::string>> grey;
};

// Runs action; the report dialog it opens is read and closed with OK.
SeenReport RunWithReport(const std::function<void()>& action) {
  SeenReport seen;
  bool opened = false;
  // The action below opens a modal dialog and blocks; this timer runs inside that dialog's loop,
  // selects each group in the combo to fill the list, records every cell, and clicks OK so the
  // action can return.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<alerttuner::CConfigStatusDlg*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    opened = true;
    for (int g = 0; g < dialog->items()->count(); ++g) {
      dialog->items()->setCurrentIndex(g);
      seen.groups << dialog->items()->itemText(g);
      std::vector<QStringList> rows;
      for (int r = 0; r < dialog->list()->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < dialog->list()->columnCount(); ++c) {
          QTableWidgetItem* item = dialog->list()->item(r, c);
          // A cell without an item reads as an empty string, as in the row of a target that
          // failed.
          cells << (item != nullptr ? item->text() : QString());
        }
        rows.push_back(cells);
      }
      seen.rows.push_back(rows);
    }
    QTest::mouseClick(Find<QPushButton>(dialog, IDOK), Qt::LeftButton);
  });
  action();
  // With no report up when the timer fired, the result is empty and only a warning marks it.
  if (!opened) qWarning("no report dialog opened");
  return seen;
}

}  // namespace

class TunerWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    mfc::SetAppName("AlertTuner");
    TheBoxes().Install();
  }
  // Runs before each test function and each data row, so boxes and queued answers never carry
  // over.
  void init() {
    TheBoxes().shown.clear();
    TheBoxes().answers.clear();
  }

  void startUp();
  void enableRules_data();
  void enableRules();
  void intervalValidation_data();
  void intervalValidation();
  void failedValidationStopsApplyAndOk();
  void spinStaysInItsRange();
  void enterActsAsOk();
  void badFileValueAtStartUp();
  void ipKeyboard_data();
  void ipKeyboard();
  void ipLoadingAndReading();
  void reportDialog();
  void reportCellsShowWhole();
  void help();
  void startUpFailuresOfTheProgram();
  void cardsEndToEnd();
};

void TunerWindowTest::startUp() {
  ShownApp shown;
  CAlertTunerApp& app = shown.app();
  QCOMPARE(app.sheet().windowTitle(), QString("Sentravo Settings"));
  QCOMPARE(app.sheet().GetActiveIndex(), 0);
  QStringList captions;
  for (int i = 0; i < 4; ++i) {
    captions << app.sheet().Page(i)->caption();
    QVERIFY(app.page(i).m_bInitialized);
    // Every page starts initialized and marked changed.
    QVERIFY(app.page(i).m_bChanged);
  }
  QCOMPARE(captions, (QStringList{"Alerts", "Alert Target IP Addresses", "Remote Wake-up", "Keep Alive"}));
  QCOMPARE(Find<QPushButton>(&app.sheet(), IDCANCEL)->text(), QString("&Close"));
  QVERIFY(Find<QPushButton>(&app.sheet(), alerttuner::kCheckConfigurationId)->isEnabled());
  // No settings file: both address controls show four zero fields.
  auto* target = Find<CIPAddrCtrl>(shown.page(1), 1091);
  for (int f = 1; f <= 4; ++f) QCOMPARE(target->Field(f)->text(), QString("0"));
  QVERIFY(TheBoxes().shown.empty());

  ShownApp two("-a 10.0.0.1 10.0.0.2");
  // With two targets Check Configuration is disabled, where with the single target above it is
  // enabled.
  QVERIFY(!Find<QPushButton>(&two.app().sheet(), alerttuner::kCheckConfigurationId)->isEnabled());
}

// Each check box against the controls it governs, checked and cleared.
void TunerWindowTest::enableRules_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<int>("check");
  QTest::addColumn<QList<int>>("governed");
  // "Configuration Parameters" governs the other Alerts check boxes too (1030, 1031, 1018), so its
  // rows click it first.
  QTest::newRow("Configuration Parameters")
      << 0 << 1029 << QList<int>{1034, 1024, 1030, 1028, 1031, 1032, 1033, 1014, 1015, 1016, 1017, 1018};
  QTest::newRow("BIOS Boot Failure") << 0 << 1030 << QList<int>{1035, 1025};
  QTest::newRow("OS Load Failure") << 0 << 1031 << QList<int>{1036, 1026};
  QTest::newRow("Heartbeat Alert") << 0 << 1018 << QList<int>{1037, 1027};
  QTest::newRow("Wake-up on Timer") << 2 << 1097 << QList<int>{1098, 1024};
  QTest::newRow("Refresh MAC Address") << 3 << 1038 << QList<int>{1043, 1016};
  QTest::newRow("Respond to ARP Requests") << 3 << 1039 << QList<int>{1001, 1017};
  QTest::newRow("Renew DHCP Lease") << 3 << 1040 << QList<int>{1044, 1018};
  QTest::newRow("Refresh Master Browser") << 3 << 1042 << QList<int>{1003, 1019};
}

void TunerWindowTest::enableRules() {
  QFETCH(int, page);
  QFETCH(int, check);
  QFETCH(QList<int>, governed);
  ShownApp shown;
  shown.app().sheet().SetActivePage(page);
  QWidget* p = shown.page(page);
  // The Alerts page's rules sit under "Configuration Parameters".
  if (page == 0 && check != 1029) QTest::mouseClick(Find<QCheckBox>(p, 1029), Qt::LeftButton);
  auto* box = Find<QCheckBox>(p, check);
  QVERIFY(box->isEnabled());
  for (bool on : {true, false}) {
    // Cleared before each click so the check after it shows that this click, not start-up, marked
    // the page changed.
    shown.app().page(page).m_bChanged = false;
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(box->isChecked(), on);
    for (int id : governed) QVERIFY2(Find(p, id)->isEnabled() == on, qPrintable(QString::number(id)));
    QVERIFY(shown.app().page(page).m_bChanged);
  }
  QVERIFY(TheBoxes().shown.empty());
}

void TunerWindowTest::intervalValidation_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<int>("check");
  QTest::addColumn<int>("edit");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("message");  // empty: accepted
  QTest::addColumn<int>("value");        // the page's value afterwards
  // Alerts and Remote Wake-up stop at 5000, while Keep Alive minutes take 5001 and 6000 silently
  // and stop only where seconds overflow 32 bits: 35791394 × 60 = 2147483640 fits, 35791395 × 60 =
  // 2147483700 does not. The value column shows the page keeps the typed number even when it is
  // refused, and "12a" keeps 12.
  QTest::newRow("5001 on Alerts") << 0 << 1029 << 1034 << "5001" << kRangeMessage << 5001;
  QTest::newRow("5000 on Alerts") << 0 << 1029 << 1034 << "5000"
                                  << "" << 5000;
  QTest::newRow("12a on Alerts") << 0 << 1030 << 1035 << "12a"
                                 << "Please enter an integer." << 12;
  QTest::newRow("5001 on Remote Wake-up") << 2 << 1097 << 1098 << "5001" << kRangeMessage << 5001;
  QTest::newRow("5001 on Keep Alive") << 3 << 1038 << 1043 << "5001"
                                      << "" << 5001;
  QTest::newRow("6000 on Keep Alive") << 3 << 1038 << 1043 << "6000"
                                      << "" << 6000;
  QTest::newRow("minutes beyond 32-bit seconds") << 3 << 1038 << 1043 << "35791395"
                                                 << "Please enter an integer between 0 and 35791394." << 35791395;
}

void TunerWindowTest::intervalValidation() {
  QFETCH(int, page);
  QFETCH(int, check);
  QFETCH(int, edit);
  QFETCH(QString, typed);
  QFETCH(QString, message);
  QFETCH(int, value);
  ShownApp shown;
  shown.app().sheet().SetActivePage(page);
  QWidget* p = shown.page(page);
  if (page == 0 && check != 1029) QTest::mouseClick(Find<QCheckBox>(p, 1029), Qt::LeftButton);
  QTest::mouseClick(Find<QCheckBox>(p, check), Qt::LeftButton);
  QLineEdit* line = Edit(p, edit);
  QVERIFY(line->isEnabled());
  TypeOver(line, typed);
  if (message.isEmpty()) {
    QVERIFY(TheBoxes().shown.empty());
  } else {
    // Reported as soon as the last character is typed, once.
    QCOMPARE(TheBoxes().shown.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(TheBoxes().shown[0].text), message);
    QCOMPARE(TheBoxes().shown[0].type, MB_ICONEXCLAMATION);
    // After the box the focus returns to the bad edit with the whole typed text selected, ready to
    // be typed over.
    QCOMPARE(QApplication::focusWidget(), line);
    QCOMPARE(line->selectedText(), typed);
    // Leaving the page is refused.
    TheBoxes().shown.clear();
    auto* tabs = shown.app().sheet().findChild<QTabWidget*>();
    // Switching the tab as a user would is refused: the sheet stays on the page and the same box
    // appears again.
    tabs->setCurrentIndex((page + 1) % 4);
    QCOMPARE(shown.app().sheet().GetActiveIndex(), page);
    QCOMPARE(TheBoxes().shown.size(), std::size_t{1});
  }
  const alertmodel::AttributeItem* item = nullptr;
  // The item bound to the edit gives the number slot the page stores its value in.
  for (const auto& i : shown.app().page(page).items()) {
    if (i.control_id == edit) item = &i;
  }
  QVERIFY(item != nullptr);
  QCOMPARE(shown.app().page(page).Number(item->number), value);
}

void TunerWindowTest::failedValidationStopsApplyAndOk() {
  ShownApp shown;
  QWidget* alerts = shown.page(0);
  QTest::mouseClick(Find<QCheckBox>(alerts, 1029), Qt::LeftButton);
  TypeOver(Edit(alerts, 1034), "5001");
  // The sheet is on another page when OK is pressed: the walk stops on the
  // Alerts page with the focus on the bad interval.
  shown.app().sheet().SetActivePage(3);
  TheBoxes().shown.clear();
  QTest::mouseClick(Find<QPushButton>(&shown.app().sheet(), IDOK), Qt::LeftButton);
  QCOMPARE(TheBoxes().Texts(), std::vector<std::string>{kRangeMessage});
  QCOMPARE(shown.app().sheet().GetActiveIndex(), 0);
  QCOMPARE(QApplication::focusWidget(), Edit(alerts, 1034));
  TheBoxes().shown.clear();
  // Apply is refused with the same message and the sheet stays open.
  QTest::mouseClick(Find<QPushButton>(alerts, alerttuner::kApplyId), Qt::LeftButton);
  QCOMPARE(TheBoxes().Texts(), std::vector<std::string>{kRangeMessage});
  QVERIFY(shown.app().sheet().isVisible());
}

void TunerWindowTest::spinStaysInItsRange() {
  ShownApp shown;
  shown.app().sheet().SetActivePage(3);
  QWidget* keep_alive = shown.page(3);
  QTest::mouseClick(Find<QCheckBox>(keep_alive, 1038), Qt::LeftButton);
  QLineEdit* edit = Edit(keep_alive, 1043);
  TypeOver(edit, "4999");
  QTest::keyClick(edit, Qt::Key_Up);
  QTest::keyClick(edit, Qt::Key_Up);
  // Two Up presses from 4999 end at 5000, not 5001: the spin stops at its top.
  QCOMPARE(edit->text(), QString("5000"));
  // The spin's second button lowers the value, 5000 becoming 4999, and the page's stored number
  // follows.
  QTest::mouseClick(Find<mfc::CSpinButtonCtrl>(keep_alive, 1016)->findChildren<QToolButton*>()[1], Qt::LeftButton);
  QCOMPARE(edit->text(), QString("4999"));
  QCOMPARE(shown.app().page(3).Number(2), 4999);
}

void TunerWindowTest::enterActsAsOk() {
  ShownApp shown;
  // Cancel at the question: nothing is written, the pages stay changed.
  TheBoxes().answers = {IDCANCEL, IDCANCEL};
  // Return in an interval edit acts as OK and raises the question.
  QTest::keyClick(Edit(shown.page(0), 1034), Qt::Key_Return);
  shown.app().sheet().SetActivePage(1);
  auto* target = Find<CIPAddrCtrl>(shown.page(1), 1091);
  target->Field(3)->setFocus();
  // Return in a field of the IP address control acts as OK too, raising the same question.
  QTest::keyClick(target->Field(3), Qt::Key_Return);
  QCOMPARE(TheBoxes().Texts(), (std::vector<std::string>{"This may take some time. Please wait...",
                                                         "This may take some time. Please wait..."}));
  QVERIFY(shown.app().sheet().isVisible());
  // Nothing was sent, so every page still counts as changed and the sheet stays open.
  for (int i = 0; i < 4; ++i) QVERIFY(shown.app().page(i).m_bChanged);
}

void TunerWindowTest::badFileValueAtStartUp() {
  // A heartbeat interval of 6000 in the settings file is shown, and reported
  // once as the Alerts page reads it back; 6000 minutes on Keep Alive are
  // taken without a word.
  sentravo::testing::StationRoot root;
  std::filesystem::create_directories(root.path() + "/Windows");
  QVERIFY(sentravo::testing::WriteFile(root.path() + "/Windows/AlertTuner.INI",
                                       "[Alerts]\nHeartbeat Interval=6000\n[Keep Alive]\nRefresh MAC Interval=6000\n"));
  CAlertTunerApp app;
  QVERIFY(app.InitTargets("-a 127.0.0.11") == 0);
  app.sheet().show();
  // Only the Alerts heartbeat of 6000 is reported, once; the Keep Alive 6000 raises no box, and
  // both edits show the file's value.
  QCOMPARE(TheBoxes().Texts(), std::vector<std::string>{kRangeMessage});
  QCOMPARE(Edit(&app.page(0), 1037)->text(), QString("6000"));
  QCOMPARE(Edit(&app.page(3), 1043)->text(), QString("6000"));
}

// Key sequences in the IP address control. Keys: a character is typed;
// "Left", "Right", "Backspace", "Tab", "Paste" (the clipboard's text) are
// keys.
void TunerWindowTest::ipKeyboard_data() {
  QTest::addColumn<QStringList>("start");  // the four fields
  QTest::addColumn<int>("field");          // where the caret is
  QTest::addColumn<int>("caret");
  QTest::addColumn<QString>("clipboard");
  QTest::addColumn<bool>("readOnly");
  QTest::addColumn<QStringList>("keys");
  QTest::addColumn<QStringList>("fields");  // afterwards
  QTest::addColumn<int>("focus");           // field 1 to 4, 0 the edit after the control
  QTest::addColumn<QString>("selected");    // the focused field's selection
  QTest::addColumn<QString>("message");
  QTest::addColumn<int>("accepted");  // characters that marked the page changed

  const QStringList empty{"", "", "", ""};
  // The text of the range box; %1 is filled with the number typed.
  const QString range = "%1 is not a valid entry.  Please specify a value between 0 and 255 for this field.";
  // Three digits fill a field and move the caret on; the handler counts each of the three
  // characters.
  QTest::newRow("a full field moves on") << empty << 1 << 0 << "" << false << QStringList{"1", "9", "2"}
                                         << QStringList{"192", "", "", ""} << 2 << ""
                                         << "" << 3;
  // 256 stays in its field with focus and selection on it, and one range box names it.
  QTest::newRow("256 is refused in its field")
      << QStringList{"", "7", "", ""} << 1 << 0 << "" << false << QStringList{"2", "5", "6"}
      << QStringList{"256", "7", "", ""} << 1 << "256" << range.arg(256) << 3;
  // A dot in an empty field moves on and selects the next field's "7"; nothing is counted.
  QTest::newRow("a dot in an empty field") << QStringList{"", "7", "", ""} << 1 << 0 << "" << false << QStringList{"."}
                                           << QStringList{"", "7", "", ""} << 2 << "7"
                                           << "" << 0;
  // A blank moves on like a dot; only the digit is counted.
  QTest::newRow("a blank moves on") << empty << 2 << 0 << "" << false << QStringList{"3", " "}
                                    << QStringList{"", "3", "", ""} << 3 << ""
                                    << "" << 1;
  QTest::newRow("a dot in field 4 stays") << QStringList{"1", "2", "3", "4"} << 4 << 1 << "" << false
                                          << QStringList{"."} << QStringList{"1", "2", "3", "4"} << 4 << ""
                                          << "" << 0;
  // The fourth digit overflows into field 2, and all four characters are counted.
  QTest::newRow("a fourth digit goes to the next field")
      << empty << 1 << 0 << "" << false << QStringList{"1", "2", "3", "4"} << QStringList{"123", "4", "", ""} << 2 << ""
      << "" << 4;
  // Backspace at the start of field 2 deletes nothing but is still counted once.
  QTest::newRow("backspace at the start of a field")
      << QStringList{"1", "12", "", ""} << 2 << 0 << "" << false << QStringList{"Backspace"}
      << QStringList{"1", "12", "", ""} << 2 << ""
      << "" << 1;
  QTest::newRow("backspace deletes") << QStringList{"1", "12", "", ""} << 2 << 2 << "" << false
                                     << QStringList{"Backspace"} << QStringList{"1", "1", "", ""} << 2 << ""
                                     << "" << 1;
  QTest::newRow("left at the start of field 3") << QStringList{"1", "2", "3", "4"} << 3 << 0 << "" << false
                                                << QStringList{"Left"} << QStringList{"1", "2", "3", "4"} << 2 << ""
                                                << "" << 0;
  QTest::newRow("right in the middle only moves the caret")
      << QStringList{"1", "23", "3", "4"} << 2 << 1 << "" << false << QStringList{"Right"}
      << QStringList{"1", "23", "3", "4"} << 2 << ""
      << "" << 0;
  QTest::newRow("right at the end moves on") << QStringList{"1", "23", "3", "4"} << 2 << 2 << "" << false
                                             << QStringList{"Right"} << QStringList{"1", "23", "3", "4"} << 3 << ""
                                             << "" << 0;
  QTest::newRow("letters are refused") << empty << 1 << 0 << "" << false << QStringList{"a", "x"} << empty << 1 << ""
                                       << "" << 0;
  // A paste is counted once; of "1234" only three digits are kept and the caret moves on.
  QTest::newRow("pasting four digits keeps three and moves on")
      << empty << 1 << 0 << "1234" << false << QStringList{"Paste"} << QStringList{"123", "", "", ""} << 2 << ""
      << "" << 1;
  // Pasted letters are dropped, yet the paste is still counted.
  QTest::newRow("pasting letters") << empty << 1 << 0 << "ab" << false << QStringList{"Paste"} << empty << 1 << ""
                                   << "" << 1;
  // In a read-only control the digit neither changes the field nor counts.
  QTest::newRow("read-only") << QStringList{"10", "", "", ""} << 1 << 2 << "" << true << QStringList{"5"}
                             << QStringList{"10", "", "", ""} << 1 << ""
                             << "" << 0;
  QTest::newRow("tab leaves the control") << QStringList{"1", "2", "3", "4"} << 2 << 0 << "" << false
                                          << QStringList{"Tab"} << QStringList{"1", "2", "3", "4"} << 0 << ""
                                          << "" << 0;
}

void TunerWindowTest::ipKeyboard() {
  QFETCH(QStringList, start);
  QFETCH(int, field);
  QFETCH(int, caret);
  QFETCH(QString, clipboard);
  QFETCH(bool, readOnly);
  QFETCH(QStringList, keys);
  QFETCH(QStringList, fields);
  QFETCH(int, focus);
  QFETCH(QString, selected);
  QFETCH(QString, message);
  QFETCH(int, accepted);

  // The control sits above a plain edit so that Tab has somewhere to go.
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* control = new CIPAddrCtrl(&dialog);
  auto* after = new QLineEdit(&dialog);
  layout->addWidget(control);
  layout->addWidget(after);
  int changed = 0;
  // Counts every call of the character handler, compared with the row's accepted column.
  control->SetCharacterHandler([&] { ++changed; });
  for (int f = 1; f <= 4; ++f) control->Field(f)->setText(start[f - 1]);
  control->SetReadOnly(readOnly);
  dialog.show();
  dialog.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&dialog));
  control->Field(field)->setFocus();
  control->Field(field)->setCursorPosition(caret);
  if (!clipboard.isEmpty()) QGuiApplication::clipboard()->setText(clipboard);

  for (const QString& key : keys) {
    // Each key goes to whatever has focus now, because the control itself moves focus between its
    // fields.
    QWidget* target = QApplication::focusWidget();
    QVERIFY(target != nullptr);
    if (key == "Left") {
      QTest::keyClick(target, Qt::Key_Left);
    } else if (key == "Right") {
      QTest::keyClick(target, Qt::Key_Right);
    } else if (key == "Backspace") {
      QTest::keyClick(target, Qt::Key_Backspace);
    } else if (key == "Tab") {
      QTest::keyClick(target, Qt::Key_Tab);
    } else if (key == "Paste") {
      QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    } else {
      QTest::keyClicks(target, key);
    }
  }
  QStringList now;
  for (int f = 1; f <= 4; ++f) now << control->Field(f)->text();
  QCOMPARE(now, fields);
  QWidget* expected_focus = focus == 0 ? static_cast<QWidget*>(after) : control->Field(focus);
  QCOMPARE(QApplication::focusWidget(), expected_focus);
  if (!selected.isEmpty()) QCOMPARE(control->Field(focus)->selectedText(), selected);
  if (message.isEmpty()) {
    QVERIFY(TheBoxes().shown.empty());
  } else {
    QCOMPARE(TheBoxes().shown.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(TheBoxes().shown[0].text), message);
    QCOMPARE(TheBoxes().shown[0].caption, std::string("Error"));
    QCOMPARE(TheBoxes().shown[0].type, MB_ICONEXCLAMATION);
  }
  QCOMPARE(changed, accepted);
}

void TunerWindowTest::ipLoadingAndReading() {
  // A three-part text puts its last number in the fourth field, giving {1, 2, 0, 3}; an empty text
  // gives four zeros.
  QCOMPARE(alerttuner::AddressNumbers("1.2.3"), (std::array<long, 4>{1, 2, 0, 3}));
  QCOMPARE(alerttuner::AddressNumbers(""), (std::array<long, 4>{0, 0, 0, 0}));

  ShownApp shown;
  auto& page = shown.app().page(1);
  auto* gateway = Find<CIPAddrCtrl>(shown.page(1), 1092);
  shown.app().sheet().SetActivePage(1);
  // A field above 255 shows as it is, so reading it back reports it instead
  // of pointing the cards at the wrapped address 10.0.0.44.
  page.SetText(2, "10.0.0.300");
  // Loads the page's stored text into the two address controls.
  page.ShowValues();
  QCOMPARE(gateway->Field(4)->text(), QString("300"));
  QVERIFY(!page.UpdateData(true));
  QCOMPARE(
      TheBoxes().Texts(),
      std::vector<std::string>{"300 is not a valid entry.  Please specify a value between 0 and 255 for this field."});
  QCOMPARE(page.Text(2), std::string("10.0.0.300"));
  QCOMPARE(QApplication::focusWidget(), gateway->Field(4));

  TheBoxes().shown.clear();
  gateway->Field(4)->setText("9");
  gateway->Field(2)->clear();
  // An empty field fails with its own message, and GetAddress names field 2 as the bad one.
  QVERIFY(!page.UpdateData(true));
  QCOMPARE(TheBoxes().Texts(), std::vector<std::string>{"Missing value in IP address"});
  QCOMPARE(QApplication::focusWidget(), gateway->Field(2));
  alerttuner::IPAddrResult result{};
  QVERIFY(!gateway->GetAddress(false, &result));
  QCOMPARE(result.bad_field, 2);

  gateway->Field(2)->setText("0");
  QVERIFY(page.UpdateData(true));
  // Field 2 now "0" and field 4 "9" read back as 10.0.0.9.
  QCOMPARE(page.Text(2), std::string("10.0.0.9"));

  // Escape in a field closes the sheet as "&Close" does.
  gateway->Field(1)->setFocus();
  QTest::keyClick(gateway->Field(1), Qt::Key_Escape);
  QVERIFY(!shown.app().sheet().isVisible());
  // Escape leaves the sheet closed with the Rejected result, as "&Close" does.
  QCOMPARE(shown.app().sheet().result(), int(QDialog::Rejected));
}

void TunerWindowTest::reportDialog() {
  sentravo::testing::StationRoot root;
  alerttuner::ResultMap keep_alive;
  // Each entry is a status text, a tab, then the value; the cell shows the value even for a failed
  // status, so entry 1's 7 appears in column 2.
  std::vector<std::string> entries(10, "Success.\t5");
  entries[1] = "Illegal value to set.\t7";
  keep_alive["127.0.0.11"] = {};
  for (const std::string& e : entries) keep_alive["127.0.0.11"].push_back(e);
  ConfigStatusReport report;
  // The parenthesized suffix marks a failed target: its row is grey, has no cells, and is left out
  // of the log.
  report.SetTargets({"127.0.0.11", "127.0.0.12(Machine Unreachable)"});
  report.SetResultMap(alertmodel::kKeepAlive, &keep_alive);
  {
    alerttuner::CConfigStatusDlg dialog(report);
    QCOMPARE(dialog.windowTitle(), QString("Configuration Status"));
    QCOMPARE(dialog.items()->count(), 1);
    QCOMPARE(dialog.items()->itemText(0), QString("Keep Alive"));
    alerttuner::CStatusListCtrl* list = dialog.list();
    QCOMPARE(list->columnCount(), 11);
    QCOMPARE(list->horizontalHeaderItem(0)->text(), QString("Address"));
    QCOMPARE(list->horizontalHeaderItem(2)->text(), QString("Refresh MAC Interval"));
    QCOMPARE(list->columnWidth(1), 100);
    QCOMPARE(list->rowCount(), 2);
    QCOMPARE(list->item(0, 2)->text(), QString("7"));
    // An invalid QColor means the list's default colour is used.
    QCOMPARE(list->TextColour(0, 0, false), QColor());
    QCOMPARE(list->TextColour(0, 1, false), QColor());
    // A failed target is grey, without cells.
    QCOMPARE(list->TextColour(1, 0, false), QColor(128, 128, 128));
    QCOMPARE(list->TextColour(1, 0, true), QColor(192, 192, 192));
    QVERIFY(list->item(1, 1) == nullptr);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    dialog.show();
    QTest::mouseClick(Find<QPushButton>(&dialog, IDOK), Qt::LeftButton);
  }
  // Closing with OK writes the log under the station root's Temp directory, one number per entry
  // after the group name.
  std::string log = sentravo::testing::ReadFile(root.path() + "/Temp/ConfigStatus.log");
  QVERIFY2(log.find("\t127.0.0.11\nKeep Alive,5,7,5,5,5,5,5,5,5,5\n") != std::string::npos, log.c_str());
  QVERIFY(log.find("Unreachable") == std::string::npos);

  // A failure text is red, yellow when selected; a value or "Success." not.
  alerttuner::ResultMap written;
  // These entries put the number first and the status text after it; a failure text is drawn red.
  written["127.0.0.11"] = {"1\tSuccess.", "2\tIllegal value to set."};
  ConfigStatusReport write_report;
  write_report.SetTargets({"127.0.0.11"});
  write_report.SetResultMap(alertmodel::kAlertTargets, &written);
  alerttuner::CConfigStatusDlg closed(write_report);
  QCOMPARE(closed.list()->TextColour(0, 2, false), QColor(255, 0, 0));
  QCOMPARE(closed.list()->TextColour(0, 2, true), QColor(255, 255, 0));
  QCOMPARE(closed.list()->TextColour(0, 1, false), QColor());
  closed.show();
  QTest::keyClick(&closed, Qt::Key_Escape);
  // Closing with Escape writes nothing, so the log read back is empty.
  QCOMPARE(sentravo::testing::ReadFile(root.path() + "/Temp/ConfigStatus.log"), std::string());
}

void TunerWindowTest::reportCellsShowWhole() {
  sentravo::testing::StationRoot root;
  alerttuner::ResultMap written;
  written["127.0.0.11"] = {"1\tSuccess.", "2\tThe specified attribute could not be found."};
  ConfigStatusReport report;
  report.SetTargets({"127.0.0.11", "127.0.0.14(Machine Unreachable)", "127.0.0.15(DMI Service Provider Not Found)"});
  report.SetResultMap(alertmodel::kAlertTargets, &written);
  alerttuner::CConfigStatusDlg dialog(report);
  dialog.show();
  alerttuner::CStatusListCtrl* list = dialog.list();
  QCOMPARE(list->columnCount(), 3);
  // Short texts keep the least widths; longer ones widen their column so
  // that the whole text and a blank either side fit, and every cell's
  // tooltip is its whole text.
  const int least[] = {120, 100, 100};
  int blank = list->fontMetrics().horizontalAdvance(' ');
  for (int c = 0; c < list->columnCount(); ++c) {
    int needed = least[c];
    needed = std::max(needed, list->horizontalHeader()->sectionSizeHint(c));
    for (int r = 0; r < list->rowCount(); ++r) {
      QTableWidgetItem* cell = list->item(r, c);
      if (cell == nullptr) continue;
      QCOMPARE(cell->toolTip(), cell->text());
      // Each cell needs its text width plus one blank either side; the column must hold that and
      // may exceed the widest need by at most 2 pixels.
      int text = list->fontMetrics().horizontalAdvance(cell->text()) + 2 * blank;
      QVERIFY2(list->columnWidth(c) >= text, qPrintable(cell->text()));
      needed = std::max(needed, text);
    }
    QVERIFY2(list->columnWidth(c) >= least[c] && list->columnWidth(c) <= needed + 2, qPrintable(QString::number(c)));
  }
  // The long failed-target texts widen Address beyond its least width.
  QVERIFY(list->columnWidth(0) > 120);
  // What the user sees as the tooltip over the cut-off target.
  QRect cell = list->visualItemRect(list->item(2, 0));
  // A real tooltip event at the cell centre, so the text checked is what the user would see.
  QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
  QApplication::sendEvent(list->viewport(), &help);
  QCOMPARE(QToolTip::text(), QString("127.0.0.15(DMI Service Provider Not Found)"));
  QToolTip::hideText();
}

namespace {
// Help opened where the test says.
class HelpApp : public CAlertTunerApp {
 public:
  // Records each request; when opens is false it fails with ERROR_FILE_NOT_FOUND set, as a failed
  // open would.
  bool OpenHelp(QWidget*, const std::string& file, DWORD context) override {
    files.push_back(file);
    contexts.push_back(context);
    if (!opens) SetLastError(ERROR_FILE_NOT_FOUND);
    return opens;
  }
  bool opens = true;
  std::vector<std::string> files;
  std::vector<DWORD> contexts;
};
}  // namespace

void TunerWindowTest::help() {
  sentravo::testing::StationRoot root;
  HelpApp app;
  QVERIFY(app.InitTargets("-a 127.0.0.11") == 0);
  app.sheet().show();
  QVERIFY(QTest::qWaitForWindowActive(&app.sheet()));
  app.sheet().SetActivePage(3);
  // F1 on Keep Alive and the Help button on the addresses page each ask for their own page's
  // context, in that order.
  QTest::keyClick(&app.sheet(), Qt::Key_F1);
  app.sheet().SetActivePage(1);
  QTest::mouseClick(Find<QPushButton>(&app.sheet(), mfc::ID_HELP), Qt::LeftButton);
  QCOMPARE(app.contexts, (std::vector<DWORD>{0x20083, 0x20081}));
  QCOMPARE(app.files[0], root.path() + "/Windows/Sentravo.hlp");
  QVERIFY(TheBoxes().shown.empty());
  // Without the help viewer, the user is told so.
  app.opens = false;
  QTest::keyClick(&app.sheet(), Qt::Key_F1);
  QCOMPARE(TheBoxes().shown.size(), std::size_t{1});
  // The box begins with the help file's full path.
  QVERIFY2(TheBoxes().shown[0].text.find("Unable to open the help " + root.path() + "/Windows/Sentravo.hlp") == 0,
           TheBoxes().shown[0].text.c_str());
}

void TunerWindowTest::startUpFailuresOfTheProgram() {
  sentravo::testing::StationRoot root;
  std::string record = root.path() + "/boxes";
  ::setenv(msgbox::kRecordVariable, record.c_str(), 1);
  ::setenv(msgbox::kAnswersVariable, "OK", 1);
  std::string bin = sentravo::testing::BinDir() + "/AlertTuner";
  sentravo::testing::RunResult usage = sentravo::testing::Run({bin, "-a"});
  sentravo::testing::RunResult missing = sentravo::testing::Run({bin, root.path() + "/no-such-targets"});
  ::unsetenv(msgbox::kRecordVariable);
  ::unsetenv(msgbox::kAnswersVariable);
  // An exit value of -1 is seen by the parent as 255.
  QCOMPARE(usage.exit_code, 255);
  QCOMPARE(missing.exit_code, 255);
  // Each record holds caption, text with its line feeds escaped, the type as eight hex digits, and
  // the answer given.
  QCOMPARE(sentravo::testing::ReadFile(record),
           std::string("ERROR\tUsage:\\nAlertTuner -a IPAddress \\nAlertTuner FileName.\t00000010\tOK\n"
                       "ERROR\tUnable to open file.\t00000010\tOK\n"));
}

namespace {

// The card's number at a DMI group and attribute.
LONG CardNumber(const std::string& address, DWORD group, DWORD attribute) {
  DmiConnection connection;
  // -999 marks a failed connection or a missing value.
  if (MakeRemoteConnection(connection, address.c_str(), kDmiRpcKind, kDmiProtocolSequence) != 0) return -999;
  DmiStatus status = 0;
  LONG card = GetComponentId(connection, sentravo::card::kComponentName, &status);
  DmiDataUnion* value = GetAttributeValue(connection, card, group, attribute, &status);
  LONG number = -999;
  if (value != nullptr) {
    ExtractAttributeValue(value, &number);
    FreeAttributeValue(connection, value);
  }
  CloseConnection(connection);
  return number;
}

}  // namespace

void TunerWindowTest::cardsEndToEnd() {
  std::string why;
  // The private network is optional: without it the test runs on the shared loopback.
  if (!sentravo::testing::EnterPrivateNetwork(&why)) qInfo("on the shared loopback: %s", why.c_str());
  ShownApp shown("-a 127.0.0.11");
  CAlertTunerApp& app = shown.app();
  const std::string root = std::getenv("SENTRAVO_ROOT");
  QVERIFY(sentravo::testing::WriteFile(
      net::ServicesFile(), "zorv-dmi " + std::to_string(sentravo::testing::FreeLoopbackPort(false)) +
                               "/tcp\nsnmp-trap " + std::to_string(sentravo::testing::FreeLoopbackPort(true)) +
                               "/udp\n"));
  sentravo::testing::BackgroundProgram card;
  QVERIFY(card.Start({sentravo::testing::BinDir() + "/cardsim", "--address", "127.0.0.11"}));
  // The card is ready to answer only once it prints "serving DMI".
  QVERIFY2(card.WaitForOutput("serving DMI", std::chrono::seconds(20)), card.output().c_str());

  // Open a settings file: heartbeat alert on, every 2 minutes.
  const std::string settings = root + "/site.ini";
  QVERIFY(
      sentravo::testing::WriteFile(settings,
                                   "[Alerts]\nConfiguration Parameters=1\nHeartbeat=1\nHeartbeat Interval=2\n"
                                   "[IP Addresses]\nDestination IP Address=127.0.0.1\nGateway IP Address=0.0.0.0\n"));
  std::vector<std::string> proposed;
  // Replaces the file dialog: it records the name proposed and returns saved.ini for a save and
  // the settings file for an open.
  app.set_file_chooser([&](QWidget*, const std::string& name, bool save) -> std::optional<std::string> {
    proposed.push_back(name);
    return save ? root + "/saved.ini" : settings;
  });
  QTest::mouseClick(Find<QPushButton>(&app.sheet(), alerttuner::kOpenId), Qt::LeftButton);
  // Open proposes the default settings file under Windows.
  QCOMPARE(proposed, std::vector<std::string>{root + "/Windows/AlertTuner.INI"});
  QWidget* alerts = shown.page(0);
  QCOMPARE(Edit(alerts, 1037)->text(), QString("2"));
  QVERIFY(Edit(alerts, 1037)->isEnabled());

  TypeOver(Edit(alerts, 1037), "7");
  SeenReport applied = RunWithReport([&] { QTest::mouseClick(Find<QPushButton>(&app.sheet(), IDOK), Qt::LeftButton); });
  QCOMPARE(TheBoxes().Texts(), std::vector<std::string>{"This may take some time. Please wait..."});
  // One group in the report per group sent.
  QCOMPARE(applied.groups, (QStringList{"Alerts", "Alert Target IP Address", "Keep Alive", "Remote Wakeup"}));
  // Seven minutes typed reach the card as 420, that is 7 × 60 seconds.
  QCOMPARE(CardNumber("127.0.0.11", sentravo::card::kAlertsGroup, sentravo::card::kHeartbeatIntervalAttribute), 420);
  QVERIFY(app.sheet().isVisible());
  // After OK the sheet stays open and every page is no longer changed.
  for (int i = 0; i < 4; ++i) QVERIFY(!app.page(i).m_bChanged);

  // Save As writes the pages as they are into the file chosen.
  QTest::mouseClick(Find<QPushButton>(&app.sheet(), alerttuner::kSaveAsId), Qt::LeftButton);
  // Save As proposes the file last opened.
  QCOMPARE(proposed.back(), settings);
  std::string saved = sentravo::testing::ReadFile(root + "/saved.ini");
  // Lines end with CR LF, and intervals absent from the opened file are written as 0.
  QVERIFY2(saved.find("Heartbeat=1\r\nAlert Interval=0\r\nBIOS Interval=0\r\nOS Interval=0\r\nHeartbeat Interval=7") !=
               std::string::npos,
           saved.c_str());

  // Undo brings back the file's value (now the saved file's); Check
  // Configuration the card's.
  QVERIFY(sentravo::testing::WriteFile(root + "/saved.ini", "[Alerts]\nHeartbeat Interval=2\n"));
  // Undo reloads the page from the saved file, which now holds 2.
  QTest::mouseClick(Find<QPushButton>(alerts, alerttuner::kUndoId), Qt::LeftButton);
  QCOMPARE(Edit(alerts, 1037)->text(), QString("2"));
  SeenReport checked = RunWithReport(
      [&] { QTest::mouseClick(Find<QPushButton>(&app.sheet(), alerttuner::kCheckConfigurationId), Qt::LeftButton); });
  // Check Configuration reads the card back: the 7 sent, heartbeat on, and the destination's last
  // field 1.
  QCOMPARE(Edit(alerts, 1037)->text(), QString("7"));
  QVERIFY(Find<QCheckBox>(alerts, 1018)->isChecked());
  QCOMPARE(Find<CIPAddrCtrl>(shown.page(1), 1091)->Field(4)->text(), QString("1"));

  // The dialog's rows are the core's, and so is the log.
  ConfigStatusReport core_report;
  core_report.SetTargets({"127.0.0.11"});
  const int codes[] = {alertmodel::kAlerts, alertmodel::kAlertTargets, alertmodel::kKeepAlive,
                       alertmodel::kRemoteWakeup};
  // A report built from the app core's results, against which the dialog's cells and the log are
  // checked.
  for (int code : codes) core_report.SetResultMap(code, &app.core().Results(code));
  QCOMPARE(checked.rows.size(), std::size_t{4});
  for (std::size_t g = 0; g < 4; ++g) {
    ConfigStatusReport::Table table = core_report.BuildTable(codes[g]);
    // One target gives one row per group.
    QCOMPARE(checked.rows[g].size(), std::size_t{1});
    QStringList expected{QString::fromStdString(table.rows[0].target)};
    for (const std::string& cell : table.rows[0].cells) expected << QString::fromStdString(cell);
    QCOMPARE(checked.rows[g][0], expected);
  }
  QVERIFY(checked.rows[0][0].contains("7"));
  std::string log = sentravo::testing::ReadFile(root + "/Temp/ConfigStatus.log");
  // Each of the core's log lines must appear in the log, preceded by a tab and ending with a line
  // feed.
  for (const std::string& line : core_report.LogLines()) {
    QVERIFY2(log.find("\t" + line + "\n") != std::string::npos, log.c_str());
  }
  card.Stop();
}

QTEST_MAIN(TunerWindowTest)
#include "tuner_window_test.moc"
