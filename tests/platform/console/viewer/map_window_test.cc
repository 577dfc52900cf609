// The map viewer's window with data of its own (no session): colours,
// submaps, selection, the actions menu, and a storm of status changes.
#include "platform/console/viewer/map_window.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTreeWidget>
#include <QtTest>
#include <map>
#include <string>
#include <vector>

#include "platform/console/viewer/map_canvas.h"
#include "platform/console/viewer/status_colors.h"

using console::map::ApplicationState;
using console::map::MapView;
using console::map::SubmapView;
using console::viewer::MapCanvas;
using console::viewer::MapWindow;

namespace {

// A root submap with pc1..pc4 (symbols 11..14, objects 1..4) and a submap
// "Lab" under it with pc2 again (symbol 21).
MapView TwoSubmaps(int permission = kOVwMapReadWrite) {
  // Each call builds a new map, so tests can alter their own copy (as the read-only variant below
  // does) without touching the one set in init.
  MapView map;
  map.name = "default";
  map.permission = permission;
  SubmapView root{1, kOVwNullSubmapId, "Root", {}};
  for (unsigned i = 1; i <= 4; ++i) {
    root.symbols.push_back({10 + i, i, "pc" + std::to_string(i), kOVwStatusNormal});
  }
  // Lab names submap 1 as its parent, so the tree shows it under Root; its only symbol, 21, stands
  // for object 2, the same object as symbol 12.
  map.submaps = {root, SubmapView{2, 1, "Lab", {{21, 2, "pc2", kOVwStatusNormal}}}};
  return map;
}

// grab() renders the canvas afresh, so this reads what the canvas would draw now at the disc's
// centre, not what is on the screen (WrongOnScreen reads that).
QColor ColorOf(MapCanvas* canvas, OVwSymbolId symbol) {
  return canvas->grab().toImage().pixelColor(canvas->SymbolRect(symbol).center());
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  // Counts only while installed as the widget's event filter.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  // Returns false so every paint still reaches the widget; the filter only counts.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The symbols among `symbols` whose disc the screen (the window's backing
// store, what was painted and not a drawing made afresh) shows in another
// colour than their status's.
std::vector<OVwSymbolId> WrongOnScreen(QWidget* window, MapCanvas* canvas, const std::map<OVwSymbolId, int>& symbols) {
  // The grab covers the whole window, so each disc centre is mapped from canvas into window
  // coordinates before it is read.
  const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
  std::vector<OVwSymbolId> wrong;
  for (const auto& [symbol, status] : symbols) {
    const QPoint at = canvas->mapTo(window, canvas->SymbolRect(symbol).center());
    // Exact colour match; callers pass only symbols whose discs are on screen, since a disc out of
    // view cannot be read from the grab.
    if (shown.pixelColor(at) != console::viewer::StatusColor(status)) wrong.push_back(symbol);
  }
  return wrong;
}

// Each action's label is its name plus " label", e.g. "IPMICompliant" gives "IPMICompliant label",
// which the menu test expects as the item's text.
ApplicationState App(const std::string& name, std::vector<std::string> actions, bool connected,
                     std::vector<std::string> callbacks) {
  ApplicationState app;
  app.decl.name = name;
  for (const std::string& action : actions) app.decl.actions.push_back({action, action + " label"});
  app.connected = connected;
  app.callbacks = std::move(callbacks);
  return app;
}

}  // namespace

class MapWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs this before every test function, so each one starts with a fresh window on
  // TwoSubmaps; waiting for exposure makes the screen grabs and clicks reach a mapped window.
  void init() {
    window_ = std::make_unique<MapWindow>();
    window_->SetMap(TwoSubmaps());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    root_ = window_->Canvas(1);
    QVERIFY(root_);
  }
  // Destroying the window after each test also invalidates root_, which init sets again.
  void cleanup() { window_.reset(); }

  // Each row runs the test once; the last row expects a status value with no colour of its own to
  // be drawn in the unknown colour.
  void ShowsEachStatusInItsColour_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QColor>("color");
    QTest::newRow("normal green") << 2 << QColor(0x00, 0xc0, 0x00);
    QTest::newRow("warning cyan") << 3 << QColor(0x00, 0xe0, 0xe0);
    QTest::newRow("minor yellow") << 6 << QColor(0xf0, 0xe0, 0x00);
    QTest::newRow("major orange") << 7 << QColor(0xff, 0x8c, 0x00);
    QTest::newRow("critical red") << 4 << QColor(0xe0, 0x00, 0x00);
    QTest::newRow("unknown blue") << 1 << QColor(0x20, 0x60, 0xf0);
    QTest::newRow("a value the map lacks is unknown") << 5 << QColor(0x20, 0x60, 0xf0);
  }
  void ShowsEachStatusInItsColour() {
    QFETCH(int, status);
    QFETCH(QColor, color);
    // pc2 is on both submaps: both symbols change, the others stay.
    QVERIFY(window_->SetSymbolStatus(12, status));
    QVERIFY(window_->SetSymbolStatus(21, status));
    // Symbol 11 keeping the normal colour shows that only the symbols that were set changed.
    QCOMPARE(ColorOf(root_, 12), color);
    QCOMPARE(ColorOf(root_, 11), console::viewer::StatusColor(kOVwStatusNormal));
    window_->ShowSubmap(2);
    QCOMPARE(ColorOf(window_->Canvas(2), 21), color);
    // An id on no submap is refused with false.
    QVERIFY(!window_->SetSymbolStatus(99, status));
  }

  void ShowsSubmapsRootFirstAndNamesTheMap() {
    auto* tree = window_->findChild<QTreeWidget*>("submaps");
    QVERIFY(tree);
    // Root has no parent submap, so it is the only top-level item and Lab is its child.
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->text(0), QString("Root"));
    QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), QString("Lab"));
    QCOMPARE(window_->CurrentCanvas(), root_);
    // Choosing a submap in the tree makes its canvas the current one.
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    QCOMPARE(window_->CurrentCanvas(), window_->Canvas(2));
    QVERIFY(window_->windowTitle().contains("default"));
    QVERIFY(!window_->windowTitle().contains("read-only"));

    // A new map keeps the submap shown and the selection where they still
    // exist; a submap that went away goes.
    QTest::mouseClick(window_->Canvas(2), Qt::LeftButton, {}, window_->Canvas(2)->SymbolRect(21).center());
    MapView again = TwoSubmaps(kOVwMapReadOnly);
    again.submaps[0].symbols.pop_back();
    window_->SetMap(again);
    QCOMPARE(window_->CurrentCanvas(), window_->Canvas(2));
    QCOMPARE(window_->Canvas(2)->Selection(), std::vector<OVwSymbolId>{21});
    QVERIFY(window_->windowTitle().contains("(read-only)"));
    again.submaps.pop_back();
    window_->SetMap(again);
    // Comparing with root_ shows the root canvas is the same object after the new map, and the
    // view falls back to it once Lab has gone.
    QCOMPARE(window_->CurrentCanvas(), root_);
    QVERIFY(!window_->Canvas(2));
    QVERIFY(root_->SymbolRect(14).isEmpty());
  }

  // SelectedObjects lists objects in the order they were selected: clicks on 13, 11 and 14 give
  // objects 3, 1, 4; Ctrl toggles one symbol and a plain click replaces the whole selection.
  void SelectsByClickCtrlClickAndRubberBand() {
    auto click = [&](OVwSymbolId symbol, Qt::KeyboardModifiers keys = {}) {
      QTest::mouseClick(root_, Qt::LeftButton, keys, root_->SymbolRect(symbol).center());
    };
    using Ids = std::vector<OVwObjectId>;
    click(13);
    click(11, Qt::ControlModifier);
    click(14, Qt::ControlModifier);
    QCOMPARE(root_->SelectedObjects(), (Ids{3, 1, 4}));
    click(11, Qt::ControlModifier);  // off again
    QCOMPARE(root_->SelectedObjects(), (Ids{3, 4}));
    click(12);
    QCOMPARE(root_->SelectedObjects(), Ids{2});

    // A band from the empty corner over the first two discs; with Ctrl it
    // adds to what was selected.
    const QPoint corner(2, 2);
    const QPoint over_second = root_->SymbolRect(12).center();
    QTest::mousePress(root_, Qt::LeftButton, {}, corner);
    QTest::mouseMove(root_, over_second);
    QTest::mouseRelease(root_, Qt::LeftButton, {}, over_second);
    // The band ends at the centre of disc 12 and the test expects 12 to be selected along with 11.
    QCOMPARE(root_->SelectedObjects(), (Ids{1, 2}));
    click(14);
    QTest::mousePress(root_, Qt::LeftButton, Qt::ControlModifier, corner);
    QTest::mouseMove(root_, root_->SymbolRect(11).center());
    QTest::mouseRelease(root_, Qt::LeftButton, Qt::ControlModifier, root_->SymbolRect(11).center());
    // Click 14 leaves {4}; the Ctrl band reaching disc 11 appends object 1 after it.
    QCOMPARE(root_->SelectedObjects(), (Ids{4, 1}));
    // A plain press on empty space clears it.
    QTest::mouseClick(root_, Qt::LeftButton, {}, corner);
    QVERIFY(root_->Selection().empty());
  }

  // Changes handled a few at a time between passes of the event loop, as
  // the session delivers them: the screen ends with each symbol's last
  // status, also one changed while it was out of view, and the drawing is
  // repainted at most once per kRepaintMs rather than once per pass.
  void AStormOfChangesIsRepaintedTogetherAndEndsWithTheLastStatuses() {
    MapView map;
    map.name = "big";
    SubmapView root{1, kOVwNullSubmapId, "Root", {}};
    constexpr unsigned kSymbols = 120;
    for (unsigned i = 1; i <= kSymbols; ++i) root.symbols.push_back({i, i, "n" + std::to_string(i), kOVwStatusUnknown});
    map.submaps = {root};
    window_->SetMap(map);
    window_->resize(900, 700);
    MapCanvas* canvas = window_->Canvas(1);
    std::vector<OVwSymbolId> visible;
    // Retried until the layout settles: collects the leading symbols whose discs lie wholly in
    // view and stops at the first one that does not; at least 10 are needed.
    QTRY_VERIFY([&] {
      visible.clear();
      const QRect area = canvas->visibleRegion().boundingRect();
      for (unsigned id = 1; id <= kSymbols && area.contains(canvas->SymbolRect(id)); ++id) visible.push_back(id);
      return visible.size() >= 10;
    }());
    const OVwSymbolId far = kSymbols;  // off the screen
    QVERIFY(!canvas->visibleRegion().boundingRect().intersects(canvas->SymbolRect(far)));

    const int statuses[] = {kOVwStatusNormal, kOVwStatusWarning, kOVwStatusMinor, kOVwStatusMajor, kOVwStatusCritical};
    std::map<OVwSymbolId, int> last;
    PaintCounter counter(canvas);
    QElapsedTimer storm;
    storm.start();
    constexpr int kPasses = 200;
    for (int pass = 0; pass < kPasses; ++pass) {
      // Each pass touches every third visible symbol, starting at pass % 3, so each one changes
      // once in three passes; e.g. pass 0 sets indices 0, 3, 6 to statuses[0], [3], [1], that is
      // Normal, Major and Warning.
      for (std::size_t i = pass % 3; i < visible.size(); i += 3) {
        last[visible[i]] = statuses[(pass + i) % 5];
        QVERIFY(window_->SetSymbolStatus(visible[i], last[visible[i]]));
      }
      QVERIFY(window_->SetSymbolStatus(far, statuses[pass % 5]));
      // Letting the event loop run between batches gives the window a chance to paint in the
      // middle of the storm, as it would with a live session.
      QCoreApplication::processEvents();
    }
    QTRY_COMPARE(WrongOnScreen(window_.get(), canvas, last), std::vector<OVwSymbolId>{});
    const qint64 took = storm.elapsed();
    // E.g. a storm lasting ten times kRepaintMs allows at most 12 paints; the 2 covers a paint at
    // each end.
    QVERIFY2(counter.paints <= took / MapCanvas::kRepaintMs + 2,
             qPrintable(QString("%1 paints in %2 ms").arg(counter.paints).arg(took)));
    for (const auto& [symbol, status] : last) {
      // symbols[symbol - 1] holds only because ids run 1..120 in list order.
      QCOMPARE(canvas->Submap().symbols[symbol - 1].status, status);
    }

    // A change alone, after the storm.
    QVERIFY(window_->SetSymbolStatus(visible[0], kOVwStatusUnknown));
    QTRY_COMPARE(WrongOnScreen(window_.get(), canvas, {{visible[0], kOVwStatusUnknown}}), std::vector<OVwSymbolId>{});

    // The canvas's parent is the scroll area's viewport, so the scroll area is its grandparent.
    auto* scroll = qobject_cast<QScrollArea*>(canvas->parentWidget()->parentWidget());
    QVERIFY(scroll);
    // Brings the far symbol into view; its disc must then show the last status it was given while
    // it was off the screen.
    scroll->ensureVisible(canvas->SymbolRect(far).center().x(), canvas->SymbolRect(far).center().y());
    QTRY_COMPARE(WrongOnScreen(window_.get(), canvas, {{far, statuses[(kPasses - 1) % 5]}}),
                 std::vector<OVwSymbolId>{});
  }

  // "Gone" is not connected, so its action must show up disabled.
  void ActionMenuSendsTheSelectionOrShowsTheFailure() {
    window_->SetApplications({App("MapLauncher", {"IPMICompliant", "VelmoHelp"}, true, {"ipmicompliant"}),
                              App("Gone", {"Other"}, false, {"Other"})});
    struct Sent {
      std::string application, action, menu_item;
      std::vector<OVwObjectId> selections;
    };
    std::vector<Sent> sent;
    bool succeed = true;
    window_->SetActionSender([&](const std::string& application, const std::string& action,
                                 const std::string& menu_item, const std::vector<OVwObjectId>& selections,
                                 std::string* why) {
      sent.push_back({application, action, menu_item, selections});
      *why = "MapLauncher is not connected";
      return succeed;
    });
    // Selecting 14 and then 12 with Ctrl gives objects {4, 2} in that order, which is what the
    // sender must receive.
    QTest::mouseClick(root_, Qt::LeftButton, {}, root_->SymbolRect(14).center());
    QTest::mouseClick(root_, Qt::LeftButton, Qt::ControlModifier, root_->SymbolRect(12).center());

    // The caller owns the menu; its items are found by object name, which is the action's name.
    std::unique_ptr<QMenu> menu = window_->ActionMenu();
    auto* ipmi = menu->findChild<QAction*>("IPMICompliant");
    QVERIFY(ipmi);
    QCOMPARE(ipmi->text(), QString("IPMICompliant label"));
    QVERIFY(ipmi->isEnabled());
    QVERIFY(!menu->findChild<QAction*>("VelmoHelp")->isEnabled());  // no callback for it
    QVERIFY(!menu->findChild<QAction*>("Other")->isEnabled());      // not connected
    ipmi->trigger();
    QCOMPARE(sent.size(), std::size_t{1});
    QCOMPARE(sent[0].application, std::string("MapLauncher"));
    QCOMPARE(sent[0].action, std::string("IPMICompliant"));
    QCOMPARE(sent[0].menu_item, std::string("IPMICompliant label"));
    QCOMPARE(sent[0].selections, (std::vector<OVwObjectId>{4, 2}));

    succeed = false;
    ipmi->trigger();
    QVERIFY(window_->statusBar()->currentMessage().contains("MapLauncher is not connected"));

    // With no applications the menu holds a single entry, and it is disabled.
    window_->SetApplications({});
    menu = window_->ActionMenu();
    QCOMPARE(menu->actions().size(), 1);
    QVERIFY(!menu->actions()[0]->isEnabled());
  }

 private:
  // Owned per test; root_ points at one of its canvases and is valid only while the window exists.
  std::unique_ptr<MapWindow> window_;
  MapCanvas* root_ = nullptr;
};

QTEST_MAIN(MapWindowTest)
#include "map_window_test.moc"
