// ovwview: the map viewer with one map of 10,000 nodes while their symbols'
// statuses change at 1,000 a second.
//
//   ovwview [--nodes N] [--rate R] [--seconds S] [--limit SECONDS] [--keep]
//
// In a fresh station root of its own (a temporary directory) it makes the
// console's object database with N nodes (10,000), each with its symbol on
// the root submap of the map "default". It times the program ovw opening
// the map and taking a picture of it (ovw --grab, Qt's offscreen platform),
// then opens the map as ovw does in this process, on the offscreen platform
// too: the map session's host, the viewer's window (1280x800) kept in step
// by the session, timed until the map's first frame is painted.
//
// A map application of its own (this program again, started with --drive)
// then connects to the session and sets symbols' statuses through it, as
// MapPainter does, at R a second (1,000) for S seconds (10), open loop in
// ticks of a millisecond: every second change goes to one of the symbols the
// window shows, the others spread over the whole map, each a status other
// than the symbol's last.
//
// While it runs, every event the viewer's thread handles is timed. Printed:
// the time to make the database; ovw's time to open the map and picture it;
// the time to open the map here (session opened, map read into the window,
// first frame painted); the longest event while the application connected;
// during the storm the rate reached, the frames painted, the longest frame
// (one repaint of the window), the longest event, the longest gap of a 5-ms
// timer (the stall an operator would feel) and the viewer's CPU per change;
// after it, how long until the screen showed every change; the viewer's
// resident memory before opening, after it, after the storm and at its
// peak. Then whether every symbol ends with its last status: in the window,
// in the database, and on the screen (the pixels of the visible symbols in
// the window's backing store).
//
// Every wait is bounded and --limit (600 s) bounds the whole run; the
// directory goes unless --keep. Exit code 0 when the run completed with
// every status right, 1 when it did not or something could not be set up,
// 2 for a bad command line.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "platform/console/console_paths.h"
#include "platform/console/objdb/database.h"
#include "platform/console/ovw.h"
#include "platform/console/viewer/map_canvas.h"
#include "platform/console/viewer/map_window.h"
#include "platform/console/viewer/session_link.h"
#include "platform/console/viewer/status_colors.h"

namespace {

using benchsupport::Clock;
using benchsupport::SecondsSince;

constexpr int kMaxNodes = 100000;
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 800;
constexpr int kTickMs = 5;
// How long the screen may take to show the last changes once they are in.
constexpr double kSettleSeconds = 5;
// The statuses the application sets, in turn per symbol.
constexpr int kStatuses[] = {kOVwStatusNormal, kOVwStatusWarning, kOVwStatusMinor, kOVwStatusMajor, kOVwStatusCritical};
constexpr int kStatusCount = static_cast<int>(sizeof kStatuses / sizeof kStatuses[0]);
// Spreads the changes that are not for the visible symbols over the map
// (a prime, so that every symbol has its turn when N is not a multiple).
constexpr std::uint64_t kStride = 7919;

struct Options {
  int nodes = 10000;
  long rate = 1000;
  double seconds = 10;
  double limit = 600;
  bool keep = false;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "ovwview: %s\nusage: ovwview [--nodes N] [--rate R] [--seconds S] [--limit SECONDS] [--keep]\n",
               problem.c_str());
  return 2;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "ovwview: %s\n", why.c_str());
  return 1;
}

std::string NodeName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "node%05d", n + 1);
  return name;
}

// Resident and peak resident kilobytes of this process.
struct Memory {
  long rss_kb = -1;
  long peak_kb = -1;
};

Memory OwnMemory() {
  Memory memory;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) memory.rss_kb = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) memory.peak_kb = std::atol(line.c_str() + 6);
  }
  return memory;
}

double OwnCpuSeconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---------------------------------------------------------------------------
// The map application: --drive RATE SECONDS VISIBLE EXPECTED-FILE. Says
// "ready COUNT" once connected, waits for a line on its standard input, sets
// the statuses, writes each symbol it changed with its last status to the
// file ("ID STATUS" a line) and says "done SENT FAILED SECONDS".

int Drive(long rate, double seconds, int visible, const std::string& expected_file) {
  if (_OVwInit(kOVwInterfaceVersion) < 0) return Fail(std::string("connect: ") + OVwErrorMsg(OVwError()));
  OVwMapInfo* map = OVwGetMapInfo();
  if (map == nullptr) return Fail(std::string("the map: ") + OVwErrorMsg(OVwError()));
  std::unique_ptr<console::ObjectDb> db;
  console::MapRecord record;
  std::vector<console::SymbolRecord> all;
  if (console::DbResult r = console::ObjectDb::Open(console::DatabaseFile(), &db); !r.ok()) return Fail(r.message);
  if (console::DbResult r = db->FindMap(map->map_name, &record); !r.ok()) return Fail(r.message);
  if (console::DbResult r = db->Symbols(record.id, kOVwNullObjectId, &all); !r.ok()) return Fail(r.message);
  db.reset();
  // The root submap's symbols, in the order the window draws them.
  std::vector<OVwSymbolId> symbols;
  for (const console::SymbolRecord& s : all) {
    if (s.submap == map->root_submap) symbols.push_back(s.id);
  }
  std::sort(symbols.begin(), symbols.end());
  if (symbols.empty()) return Fail("the map's root submap has no symbols");
  const std::uint64_t count = symbols.size();
  const std::uint64_t shown = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(visible), 1, count);

  std::printf("ready %zu\n", symbols.size());
  std::fflush(stdout);
  std::string go;
  if (!std::getline(std::cin, go)) return Fail("no start");

  std::vector<int> turn(count);
  for (std::uint64_t i = 0; i < count; ++i) turn[i] = static_cast<int>(i % kStatusCount);
  std::map<OVwSymbolId, int> last;
  std::uint64_t failed = 0;
  std::string failure;
  const auto start = Clock::now();
  const auto give_up =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds * 3 + 30));
  const std::uint64_t total = static_cast<std::uint64_t>(static_cast<double>(rate) * seconds);
  const std::uint64_t sent = benchsupport::SendInTicks(rate, total, give_up, [&](std::uint64_t first, std::uint64_t n) {
    for (std::uint64_t k = first; k < first + n; ++k) {
      const std::uint64_t i = k % 2 == 0 ? (k / 2) % shown : (k / 2 * kStride) % count;
      const int status = kStatuses[turn[i]++ % kStatusCount];
      if (OVwSetStatusOnSymbol(map, symbols[i], status) < 0) {
        ++failed;
        failure = OVwErrorMsg(OVwError());
        return false;
      }
      last[symbols[i]] = status;
    }
    return true;
  });
  const double took = SecondsSince(start);
  std::ofstream out(expected_file, std::ios::trunc);
  for (const auto& [symbol, status] : last) out << symbol << ' ' << status << '\n';
  out.flush();
  if (!out) return Fail("cannot write " + expected_file);
  std::printf("done %llu %llu %.3f %s\n", static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(failed), took, failure.c_str());
  std::fflush(stdout);
  OVwFreeMapInfo(map);
  OVwDone();
  return 0;
}

// ---------------------------------------------------------------------------
// The viewer under measure.

// Times every event the viewer's thread handles: the events of the loop
// itself (nested ones count in theirs), the repaints of the window, and the
// paints of the map's drawing.
class TimedApplication : public QApplication {
 public:
  TimedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  struct Figures {
    long events = 0;
    double longest_event_ms = 0;
    std::string longest_event;  // its type and receiver
    long frames = 0;            // repaints of the window
    double longest_frame_ms = 0;
    long canvas_paints = 0;
    double longest_paint_ms = 0;
  };

  void Watch(QWidget* canvas) { canvas_ = canvas; }
  void Reset() { figures_ = {}; }
  const Figures& figures() const { return figures_; }
  long canvas_paints() const { return figures_.canvas_paints; }

  bool notify(QObject* receiver, QEvent* event) override {
    const bool top = depth_ == 0;
    const QEvent::Type type = event->type();
    const bool paint = receiver == canvas_ && type == QEvent::Paint;
    const auto start = Clock::now();
    ++depth_;
    const bool handled = QApplication::notify(receiver, event);
    --depth_;
    const double took = Ms(Clock::now() - start);
    if (top) {
      ++figures_.events;
      if (took > figures_.longest_event_ms) {
        figures_.longest_event_ms = took;
        figures_.longest_event =
            "event " + std::to_string(static_cast<int>(type)) + " to " + receiver->metaObject()->className();
      }
      if (type == QEvent::UpdateRequest) {
        ++figures_.frames;
        figures_.longest_frame_ms = std::max(figures_.longest_frame_ms, took);
      }
    }
    if (paint) {
      ++figures_.canvas_paints;
      figures_.longest_paint_ms = std::max(figures_.longest_paint_ms, took);
    }
    return handled;
  }

 private:
  QWidget* canvas_ = nullptr;
  int depth_ = 0;
  Figures figures_;
};

// Reads the driver's file of last statuses.
std::map<OVwSymbolId, int> ReadExpected(const std::string& path) {
  std::map<OVwSymbolId, int> expected;
  std::ifstream in(path);
  OVwSymbolId symbol = 0;
  int status = 0;
  while (in >> symbol >> status) expected[symbol] = status;
  return expected;
}

// The visible symbols whose disc on the screen is not in their status's
// colour; -1 when the screen cannot be read.
int WrongOnScreen(console::viewer::MapWindow* window, console::viewer::MapCanvas* canvas, int visible) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return -1;
  const QImage shown = screen->grabWindow(window->winId()).toImage();
  if (shown.isNull()) return -1;
  int wrong = 0;
  const auto& symbols = canvas->Submap().symbols;
  for (int i = 0; i < visible && i < static_cast<int>(symbols.size()); ++i) {
    const QPoint at = canvas->mapTo(window, canvas->SymbolRect(symbols[i].id).center());
    if (shown.pixelColor(at) != console::viewer::StatusColor(symbols[i].status)) ++wrong;
  }
  return wrong;
}

struct StormResult {
  bool ok = false;
  std::string why;
  double connect_longest_event_ms = 0;
  unsigned long long sent = 0;
  unsigned long long failed = 0;
  double send_seconds = 0;
  std::string failure;
  TimedApplication::Figures figures;
  double longest_gap_ms = 0;
  double cpu_seconds = 0;
  double settle_ms = -1;
  int wrong_on_screen = -1;
};

// Runs the map application against the open viewer and measures the viewer
// meanwhile.
StormResult Storm(TimedApplication* app, console::viewer::MapWindow* window, console::viewer::MapCanvas* canvas,
                  const Options& options, int visible, const std::string& expected_file) {
  StormResult result;
  enum class Phase { kConnecting, kStorm, kSettling, kDone } phase = Phase::kConnecting;
  QProcess driver;
  driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  auto tick_last = Clock::now();
  double cpu_start = 0;
  Clock::time_point driver_done;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(kTickMs);

  auto finish = [&](bool ok, const std::string& why) {
    if (phase == Phase::kDone) return;
    phase = Phase::kDone;
    result.ok = ok;
    result.why = why;
    tick.stop();
    app->exit(0);
  };
  auto end_storm = [&] {
    result.figures = app->figures();
    result.cpu_seconds = OwnCpuSeconds() - cpu_start;
    driver_done = Clock::now();
    phase = Phase::kSettling;
  };

  QObject::connect(&driver, &QProcess::readyReadStandardOutput, [&] {
    while (driver.canReadLine()) {
      const std::string line = driver.readLine().trimmed().toStdString();
      if (line.rfind("ready ", 0) == 0 && phase == Phase::kConnecting) {
        // What the application's arrival made the viewer do is over; the
        // storm's figures start now.
        app->processEvents();
        result.connect_longest_event_ms = app->figures().longest_event_ms;
        app->Reset();
        result.longest_gap_ms = 0;
        tick_last = Clock::now();
        cpu_start = OwnCpuSeconds();
        phase = Phase::kStorm;
        driver.write("go\n");
      } else if (line.rfind("done ", 0) == 0) {
        std::istringstream in(line.substr(5));
        in >> result.sent >> result.failed >> result.send_seconds;
        std::getline(in, result.failure);
      }
    }
  });
  QObject::connect(&driver, &QProcess::finished, [&](int code, QProcess::ExitStatus status) {
    if (phase == Phase::kStorm) end_storm();
    if (status != QProcess::NormalExit || code != 0) finish(false, "the map application failed");
  });
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    if (phase == Phase::kStorm) result.longest_gap_ms = std::max(result.longest_gap_ms, Ms(now - tick_last));
    tick_last = now;
    if (benchsupport::OutOfTime()) return finish(false, "out of time");
    if (phase != Phase::kSettling) return;
    // Once the application is done, the window has every change; the screen
    // shows them after the next repaint.
    const int wrong = WrongOnScreen(window, canvas, visible);
    if (wrong == 0) {
      result.settle_ms = Ms(now - driver_done);
      result.wrong_on_screen = 0;
      return finish(true, "");
    }
    if (SecondsSince(driver_done) > kSettleSeconds) {
      result.wrong_on_screen = wrong;
      finish(false, "the screen did not show every change");
    }
  });

  app->Reset();
  tick.start();
  driver.start(QCoreApplication::applicationFilePath(),
               {"--drive", QString::number(options.rate), QString::number(options.seconds), QString::number(visible),
                QString::fromStdString(expected_file)});
  if (!driver.waitForStarted(10000)) {
    result.why = "cannot start the map application";
    return result;
  }
  app->exec();
  if (driver.state() != QProcess::NotRunning) {
    driver.kill();
    driver.waitForFinished(10000);
  }
  return result;
}

// The symbols at the start of the submap whose discs the window shows whole.
int VisibleSymbols(console::viewer::MapCanvas* canvas) {
  const QRect visible = canvas->visibleRegion().boundingRect();
  int count = 0;
  for (const auto& symbol : canvas->Submap().symbols) {
    if (!visible.contains(canvas->SymbolRect(symbol.id))) break;
    ++count;
  }
  return count;
}

// Whether the pending events of the loop are handled within seconds.
template <typename Condition>
bool SpinUntil(QApplication* app, Condition condition, double seconds) {
  const auto start = Clock::now();
  while (!condition()) {
    if (SecondsSince(start) > seconds || benchsupport::OutOfTime()) return false;
    app->processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* problem) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep") {
      options->keep = true;
      continue;
    }
    if (i + 1 >= argc) return *problem = arg + " needs a value", false;
    const std::string value = argv[++i];
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || *end != '\0' || number <= 0) return *problem = "bad value for " + arg, false;
    if (arg == "--nodes" && number <= kMaxNodes) {
      options->nodes = static_cast<int>(number);
    } else if (arg == "--rate") {
      options->rate = static_cast<long>(number);
    } else if (arg == "--seconds") {
      options->seconds = number;
    } else if (arg == "--limit") {
      options->limit = number;
    } else {
      return *problem = "unknown argument or value out of range: " + arg, false;
    }
  }
  return true;
}

int Run(int argc, char** argv, const Options& options) {
  benchsupport::TempDir dir("ovwview");
  if (!dir.ok()) return Fail("cannot make a temporary directory");
  if (options.keep) dir.Keep();
  ::setenv("SENTRAVO_ROOT", dir.path().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::printf("ovwview: %d nodes on one map, %ld status changes a second for %.0f s, in %s\n", options.nodes,
              options.rate, options.seconds, dir.path().c_str());

  // The database.
  const auto made = Clock::now();
  {
    if (console::DbResult r = console::ObjectDb::Create(console::DatabaseFile()); !r.ok()) return Fail(r.message);
    std::unique_ptr<console::ObjectDb> db;
    if (console::DbResult r = console::ObjectDb::Open(console::DatabaseFile(), &db); !r.ok()) return Fail(r.message);
    for (int n = 0; n < options.nodes && !benchsupport::OutOfTime(); ++n) {
      OVwObjectId id = kOVwNullObjectId;
      if (console::DbResult r = db->AddNode(NodeName(n), NodeName(n), {}, &id); !r.ok()) return Fail(r.message);
    }
  }
  if (benchsupport::OutOfTime()) return Fail("out of time");
  std::printf("  database with %d nodes made in %.1f s\n", options.nodes, SecondsSince(made));

  // The program ovw: open the map, picture it, close.
  {
    const std::string picture = dir.path() + "/map.png";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    benchsupport::Child ovw;
    const auto start = Clock::now();
    if (!ovw.Start({std::string(OVWVIEW_BIN_DIR) + "/ovw", "--grab", picture}, env, dir.path() + "/ovw.out")) {
      return Fail("cannot start ovw");
    }
    while (ovw.Running() && SecondsSince(start) < 120 && !benchsupport::OutOfTime()) benchsupport::PauseMs(5);
    const double took = SecondsSince(start);
    if (ovw.Running()) return Fail("ovw did not picture the map within 120 s");
    std::ifstream png(picture, std::ios::binary);
    char magic[4] = {};
    if (!png.read(magic, 4) || std::string(magic, 4) != "\x89PNG") return Fail("ovw wrote no picture (see ovw.out)");
    std::printf("  ovw opened the map and pictured it in %.3f s (the program's start included)\n", took);
  }

  int qt_argc = 1;
  TimedApplication app(qt_argc, argv);
  (void)argc;
  const Memory before = OwnMemory();

  // The map opened as ovw opens it.
  const auto opening = Clock::now();
  os::Status status;
  std::unique_ptr<console::viewer::SessionLink> link =
      console::viewer::SessionLink::Open("default", false, /*start_applications=*/false, &status);
  if (!link) return Fail("cannot open the map: " + status.ToString());
  const double session_ms = Ms(Clock::now() - opening);
  console::viewer::MapWindow window;
  window.resize(kWindowWidth, kWindowHeight);
  link->Attach(&window);
  const double read_ms = Ms(Clock::now() - opening);
  console::viewer::MapCanvas* canvas = window.CurrentCanvas();
  if (canvas == nullptr || static_cast<int>(canvas->Submap().symbols.size()) != options.nodes) {
    return Fail("the window does not show the map's symbols");
  }
  app.Watch(canvas);
  window.show();
  if (!SpinUntil(
          &app, [&] { return app.canvas_paints() > 0; }, 120))
    return Fail("the map was not painted");
  const double open_ms = Ms(Clock::now() - opening);
  const TimedApplication::Figures opened = app.figures();
  const Memory open_memory = OwnMemory();
  std::printf("  map opened in %.1f ms (session %.1f ms, map read into the window %.1f ms, first frame %.1f ms)\n",
              open_ms, session_ms, read_ms - session_ms, open_ms - read_ms);
  std::printf("    longest event while opening %.1f ms\n", opened.longest_event_ms);

  const int visible = VisibleSymbols(canvas);
  if (visible == 0) return Fail("the window shows no symbol whole");
  const std::string expected_file = dir.path() + "/expected.txt";
  StormResult storm = Storm(&app, &window, canvas, options, visible, expected_file);
  const Memory end_memory = OwnMemory();

  // Every symbol's last status: the window's, the database's.
  const std::map<OVwSymbolId, int> expected = ReadExpected(expected_file);
  std::map<OVwSymbolId, int> in_window;
  for (const auto& symbol : canvas->Submap().symbols) in_window[symbol.id] = symbol.status;
  std::map<OVwSymbolId, int> in_database;
  {
    std::unique_ptr<console::ObjectDb> db;
    console::MapRecord map;
    std::vector<console::SymbolRecord> symbols;
    if (console::ObjectDb::Open(console::DatabaseFile(), &db).ok() && db->FindMap(console::kDefaultMap, &map).ok()) {
      db->Symbols(map.id, kOVwNullObjectId, &symbols);
      for (const auto& s : symbols) in_database[s.id] = s.status;
    }
  }
  int wrong_window = 0, wrong_database = 0;
  for (const auto& [symbol, last] : expected) {
    if (in_window[symbol] != last) ++wrong_window;
    if (in_database[symbol] != last) ++wrong_database;
  }
  link->End(true);

  const auto& f = storm.figures;
  const double changes = static_cast<double>(storm.sent);
  std::printf("  while the map application connected: longest event %.1f ms\n", storm.connect_longest_event_ms);
  std::printf("  storm: %llu changes in %.2f s (%.0f/s)%s%s\n", storm.sent, storm.send_seconds,
              storm.send_seconds > 0 ? changes / storm.send_seconds : 0.0, storm.failed ? ", failed: " : "",
              storm.failure.c_str());
  std::printf("    frames %ld (%.1f/s), longest frame %.1f ms, map drawn %ld times, longest %.1f ms\n", f.frames,
              storm.send_seconds > 0 ? static_cast<double>(f.frames) / storm.send_seconds : 0.0, f.longest_frame_ms,
              f.canvas_paints, f.longest_paint_ms);
  std::printf("    longest event %.1f ms (%s), longest gap of a %d-ms timer %.1f ms\n", f.longest_event_ms,
              f.longest_event.c_str(), kTickMs, storm.longest_gap_ms);
  std::printf("    viewer CPU %.1f us per change\n", changes > 0 ? storm.cpu_seconds * 1e6 / changes : 0.0);
  std::printf("    the screen showed the last change %.1f ms after the application was done\n", storm.settle_ms);
  std::printf("  memory: %ld kB before opening, %ld kB open, %ld kB after the storm, peak %ld kB\n", before.rss_kb,
              open_memory.rss_kb, end_memory.rss_kb, end_memory.peak_kb);
  std::printf("  last statuses: %zu symbols changed; wrong in the window %d, in the database %d, on the screen %d\n",
              expected.size(), wrong_window, wrong_database, storm.wrong_on_screen);
  if (!storm.ok) return Fail(storm.why);
  if (expected.empty() || wrong_window != 0 || wrong_database != 0 || storm.failed != 0) {
    return Fail("not every symbol ends with its last status");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--drive") {
    return Drive(std::atol(argv[2]), std::atof(argv[3]), std::atoi(argv[4]), argv[5]);
  }
  Options options;
  std::string problem;
  if (!ParseOptions(argc, argv, &options, &problem)) return Usage(problem);
  benchsupport::InstallStopSignals();
  benchsupport::SetTimeLimit(options.limit);
  return Run(argc, argv, options);
}
