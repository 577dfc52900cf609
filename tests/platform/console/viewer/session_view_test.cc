// The map viewer on a running map session in a fresh station root: a
// console database with three nodes on the map "default", and a map
// application (map_app_recorder) registered for "IPMICompliant" that the
// session starts and that records what it gets.
#include <signal.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/console_paths.h"
#include "platform/console/objdb/database.h"
#include "platform/console/viewer/map_canvas.h"
#include "platform/console/viewer/map_window.h"
#include "platform/console/viewer/session_link.h"
#include "platform/console/viewer/status_colors.h"
#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"

using console::viewer::MapCanvas;
using console::viewer::MapWindow;
using console::viewer::SessionLink;
using sentravo::testing::BackgroundProgram;
using sentravo::testing::RunResult;

namespace {

// The same 20 s wait in both forms: a duration for the helpers, milliseconds for the QTRY macros.
constexpr std::chrono::seconds kWait(20);
constexpr int kWaitMs = 20000;

// Puts the tool's full path in BinDir() in front of its arguments; the timeout defaults to 30 s.
RunResult Tool(const std::string& tool, std::vector<std::string> args, int timeout_ms = 30000) {
  args.insert(args.begin(), sentravo::testing::BinDir() + "/" + tool);
  return sentravo::testing::Run(args, "", timeout_ms);
}

// A macro rather than a function because QVERIFY2 returns from the test function that uses it;
// do/while(false) makes it a single statement. On failure the message carries the tool's stderr.
#define TOOL_OK(tool, ...)                                                  \
  do {                                                                      \
    RunResult r = Tool(tool, __VA_ARGS__);                                  \
    QVERIFY2(r.exit_code == 0, (std::string(tool) + ": " + r.err).c_str()); \
  } while (false)

// Returns the first symbol with that label on the canvas's current submap, or null.
const console::map::SymbolView* SymbolOf(MapCanvas* canvas, const std::string& label) {
  for (const console::map::SymbolView& symbol : canvas->Submap().symbols) {
    if (symbol.label == label) return &symbol;
  }
  return nullptr;
}

QColor ColorOf(MapCanvas* canvas, OVwSymbolId symbol) {
  return canvas->grab().toImage().pixelColor(canvas->SymbolRect(symbol).center());
}

// The symbols whose status in the window is not the one given, and those
// among them on the screen whose disc shows another colour (what was
// painted, read from the window's backing store). Empty when all is right.
std::string WrongStatuses(QWidget* window, MapCanvas* canvas, const std::map<OVwSymbolId, int>& statuses) {
  const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
  const QRect visible = canvas->visibleRegion().boundingRect();
  std::string wrong;
  for (const auto& [symbol, status] : statuses) {
    const console::map::SymbolView* view = nullptr;
    // Keeps the last symbol with that id, or null if there is none.
    for (const auto& s : canvas->Submap().symbols) view = s.id == symbol ? &s : view;
    // A symbol that is missing or has another status is reported as " window:ID" and its screen
    // check is skipped.
    if (!view || view->status != status) {
      wrong += " window:" + std::to_string(symbol);
      continue;
    }
    const QRect disc = canvas->SymbolRect(symbol);
    // Only discs lying wholly in the visible region are checked on screen, because the grab cannot
    // show the others; a result might read " window:5 screen:7".
    if (visible.contains(disc) &&
        shown.pixelColor(canvas->mapTo(window, disc.center())) != console::viewer::StatusColor(status)) {
      wrong += " screen:" + std::to_string(symbol);
    }
  }
  return wrong;
}

}  // namespace

class SessionViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test gets a fresh station root, with ovobj making the database and the map "default",
  // loading the fields file and adding three nodes.
  void init() {
    root_ = std::make_unique<sentravo::testing::StationRoot>();
    TOOL_OK("ovobj", {"init"});  // makes the map "default" too
    TOOL_OK("ovobj", {"fields", SENTRAVO_FIELDS_FILE});
    for (const char* node : {"pc1", "pc2", "pc3"}) TOOL_OK("ovobj", {"add", node});
    record_ = root_->path() + "/recorder.txt";
    // Registers the recorder with record_ as its argument, so every line it writes lands in
    // record_; each Action line gives an action name and its menu label.
    QVERIFY(sentravo::testing::WriteFile(console::RegistrationDir() + "recorder.app",
                                         "Application: Recorder\n"
                                         "Program: " MAP_APP_RECORDER "\n"
                                         "Argument: " +
                                             record_ +
                                             "\n"
                                             "Action: IPMICompliant | Configure Alert Settings...\n"
                                             "Action: VelmoHelp | Sentravo Help\n"));
  }
  // The window goes before the link it is attached to, and the station root goes last.
  void cleanup() {
    window_.reset();
    link_.reset();
    root_.reset();
  }

  void RedrawsANodeInItsNewColourAndShowsNewNodes() {
    OpenViewer();
    // A failing QVERIFY in OpenViewer returns only from OpenViewer, so the test has to check for
    // the failure itself and stop.
    if (QTest::currentTestFailed()) return;
    MapCanvas* canvas = window_->CurrentCanvas();
    const console::map::SymbolView* pc2 = SymbolOf(canvas, "pc2");
    QVERIFY(pc2);
    const OVwSymbolId symbol = pc2->id;
    // New nodes start in the unknown colour.
    QCOMPARE(ColorOf(canvas, symbol), console::viewer::StatusColor(kOVwStatusUnknown));

    BackgroundProgram set;
    // Started in the background so that QTRY can keep the event loop running, letting the window
    // take the session's update while ovmap runs.
    QVERIFY(set.Start({sentravo::testing::BinDir() + "/ovmap", "set-status", "default", "pc2", "critical"}));
    QTRY_COMPARE_WITH_TIMEOUT(ColorOf(canvas, symbol), console::viewer::StatusColor(kOVwStatusCritical), kWaitMs);
    QCOMPARE(set.Wait(kWait), 0);
    QCOMPARE(ColorOf(canvas, SymbolOf(canvas, "pc1")->id), console::viewer::StatusColor(kOVwStatusUnknown));

    BackgroundProgram add;
    QVERIFY(add.Start({sentravo::testing::BinDir() + "/ovobj", "add", "pc4"}));
    // The canvas is looked up again on every try, in case adding a node gives the window a new
    // one.
    QTRY_VERIFY_WITH_TIMEOUT(SymbolOf(window_->CurrentCanvas(), "pc4"), kWaitMs);
    QCOMPARE(add.Wait(kWait), 0);
  }

  // A map application sets statuses as fast as the session takes them,
  // then nodes come and go: the window ends with each symbol's last status
  // (on the screen too), shows the node added and not the one removed.
  void ABurstOfChangesEndsWithEachSymbolsLastStatus() {
    {
      // The database object is destroyed at the end of this block, before the viewer opens the
      // session; pc4..pc30 added to the three from init make the 30 symbols checked below.
      std::unique_ptr<console::ObjectDb> db;
      console::DbResult opened = console::ObjectDb::Open(console::DatabaseFile(), &db);
      QVERIFY2(opened.ok(), opened.message.c_str());
      for (int n = 4; n <= 30; ++n) {
        OVwObjectId id = kOVwNullObjectId;
        const std::string name = "pc" + std::to_string(n);
        QVERIFY(db->AddNode(name, name, {}, &id).ok());
      }
    }
    OpenViewer();
    if (QTest::currentTestFailed()) return;
    window_->resize(900, 700);
    MapCanvas* canvas = window_->CurrentCanvas();
    QCOMPARE(canvas->Submap().symbols.size(), std::size_t{30});

    const int statuses[] = {kOVwStatusNormal, kOVwStatusWarning, kOVwStatusMinor, kOVwStatusMajor, kOVwStatusCritical};
    std::vector<std::string> burst_args = {MAP_TEST_CLIENT};
    std::map<OVwSymbolId, int> last;
    // Each symbol gets a status per round, its last one not seen before.
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
      int i = 0;
      for (const console::map::SymbolView& symbol : canvas->Submap().symbols) {
        // Round r gives the symbol at position i statuses[(r + i) % 5]; e.g. position 0 gets
        // Normal, Warning, Minor, Major and finally Critical.
        last[symbol.id] = statuses[(round + i++) % 5];
        burst_args.insert(burst_args.end(), {"set-symbol", std::to_string(symbol.id), std::to_string(last[symbol.id])});
      }
    }
    BackgroundProgram burst;
    QVERIFY(burst.Start(burst_args));
    QTRY_COMPARE_WITH_TIMEOUT(WrongStatuses(window_.get(), canvas, last), std::string(), kWaitMs);
    QCOMPARE(burst.Wait(kWait), 0);
    // Each set-symbol is expected to print a line ending ": 0", so 30 symbols times 5 rounds gives
    // 150 of them.
    QCOMPARE(sentravo::testing::Occurrences(burst.out(), ": 0\n"), static_cast<int>(last.size()) * kRounds);

    // pc1's symbol id is kept so the test can check that its place on the canvas is gone after the
    // removal; it leaves `last` because the symbol will no longer exist.
    const OVwSymbolId removed = SymbolOf(canvas, "pc1")->id;
    last.erase(removed);
    TOOL_OK("ovobj", {"remove", "pc1"});
    TOOL_OK("ovobj", {"add", "pc31"});
    QTRY_VERIFY_WITH_TIMEOUT(SymbolOf(window_->CurrentCanvas(), "pc31") && !SymbolOf(window_->CurrentCanvas(), "pc1"),
                             kWaitMs);
    // Taken again in case the map change gave the window a new canvas.
    canvas = window_->CurrentCanvas();
    QVERIFY(canvas->SymbolRect(removed).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(WrongStatuses(window_.get(), canvas, last), std::string(), kWaitMs);
  }

  void ContextMenuOfTwoNodesSendsIPMICompliant() {
    OpenViewer();
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY_WITH_TIMEOUT(Serves("IPMICompliant"), kWaitMs);
    // The window learns what the applications serve from the session after
    // the host does: the action is offered once the window's menu has it.
    QTRY_VERIFY_WITH_TIMEOUT(WindowOffers("IPMICompliant"), kWaitMs);
    MapCanvas* canvas = window_->CurrentCanvas();
    const console::map::SymbolView* pc3 = SymbolOf(canvas, "pc3");
    const console::map::SymbolView* pc1 = SymbolOf(canvas, "pc1");
    QVERIFY(pc1 && pc3);
    // pc3 is clicked first, so the recorder must get the objects in the order pc3, pc1.
    const std::string objects = std::to_string(pc3->object) + "," + std::to_string(pc1->object);
    QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->SymbolRect(pc3->id).center());
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::ControlModifier, canvas->SymbolRect(pc1->id).center());

    // The operator opens pc1's context menu and chooses the action.
    bool offered = false;
    // The context menu runs a nested event loop inside sendEvent, so this runs from a timer,
    // trying again every 10 ms until the popup is there; Escape closes the menu when the action is
    // wrong, so that sendEvent returns.
    std::function<void()> choose = [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return QTimer::singleShot(10, choose);
      QAction* action = menu->findChild<QAction*>("IPMICompliant");
      offered = action && action->isEnabled() && action->text() == "Configure Alert Settings...";
      if (offered) menu->setActiveAction(action);
      QTest::keyClick(menu, offered ? Qt::Key_Return : Qt::Key_Escape);
    };
    QTimer::singleShot(0, choose);
    const QPoint at = canvas->SymbolRect(pc1->id).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, canvas->mapToGlobal(at));
    QApplication::sendEvent(canvas, &event);
    QVERIFY(offered);
    // The recorder's line has to show the action, the menu label, the objects in selection order
    // and the action as its argv.
    QVERIFY(sentravo::testing::WaitForFileText(
        record_, "action IPMICompliant item Configure Alert Settings... objects " + objects + " argv IPMICompliant\n",
        kWait));

    // Closing the viewer ends the session normally.
    link_->End(true);
    // End(true) has to reach the recorder as a normal end.
    QVERIFY(sentravo::testing::WaitForFileText(record_, "end normal=1\n", kWait));
  }

  // Usage exits 0, an unknown option 2, and an unknown map 1, with a message naming the map.
  void OvwOpensARunningSessionOnceAndEndsItOnSIGTERM() {
    RunResult help = Tool("ovw", {"--help"});
    QCOMPARE(help.exit_code, 0);
    QVERIFY(help.out.find("usage: ovw") != std::string::npos);
    RunResult bad = Tool("ovw", {"--colour"});
    QCOMPARE(bad.exit_code, 2);
    RunResult missing = Tool("ovw", {"--map", "nosuch"});
    QCOMPARE(missing.exit_code, 1);
    QVERIFY2(missing.err.find("ovw: cannot open the map \"nosuch\"") != std::string::npos, missing.err.c_str());

    BackgroundProgram ovw;
    QVERIFY(ovw.Start({sentravo::testing::BinDir() + "/ovw", "--read-only"}));
    // "connected" in the record means the session started the recorder for this ovw.
    QVERIFY2(sentravo::testing::WaitForFileText(record_, "connected\n", kWait), ovw.output().c_str());
    RunResult second = Tool("ovw", {});
    QCOMPARE(second.exit_code, 1);
    // While the first ovw holds "default", a second cannot open it.
    QVERIFY2(second.err.find("ovw: cannot open the map \"default\"") != std::string::npos, second.err.c_str());
    // SIGTERM has to make ovw exit 0 and end the session normally, which the recorder records.
    ovw.Signal(SIGTERM);
    QCOMPARE(ovw.Wait(kWait), 0);
    QVERIFY(sentravo::testing::WaitForFileText(record_, "end normal=1\n", kWait));

    const std::string png = root_->path() + "/map.png";
    RunResult grab = Tool("ovw", {"--grab", png});
    QVERIFY2(grab.exit_code == 0, grab.err.c_str());
    // After the session has ended, --grab must write a file that begins with the PNG signature.
    QCOMPARE(sentravo::testing::ReadFile(png).substr(0, 4), std::string("\x89PNG"));
  }

 private:
  // Opens "default" with start_applications set, so the session starts the recorder, then attaches
  // a new window to the link and waits until it is shown with a current canvas.
  void OpenViewer() {
    os::Status status;
    link_ = SessionLink::Open("default", false, /*start_applications=*/true, &status);
    QVERIFY2(link_, status.ToString().c_str());
    window_ = std::make_unique<MapWindow>();
    link_->Attach(window_.get());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QVERIFY(window_->CurrentCanvas());
  }

  // True only if the window's own action menu has the action and it is enabled.
  bool WindowOffers(const char* action) {
    std::unique_ptr<QMenu> menu = window_->ActionMenu();
    const QAction* item = menu->findChild<QAction*>(action);
    return item && item->isEnabled();
  }

  // Asks the link's host, not the window, whether the registered Recorder serves the action.
  bool Serves(const std::string& action) {
    for (const console::map::ApplicationState& app : link_->host().Applications()) {
      if (app.decl.name == "Recorder" && app.Serves(action)) return true;
    }
    return false;
  }

  std::unique_ptr<sentravo::testing::StationRoot> root_;
  std::string record_;
  std::unique_ptr<SessionLink> link_;
  std::unique_ptr<MapWindow> window_;
};

QTEST_MAIN(SessionViewTest)
#include "session_view_test.moc"
