// ovw: the console's map viewer. Opens a map of the station's console as
// the station's map session, starts the registered map applications, and
// shows the map until the operator closes the window (or SIGTERM/SIGINT
// closes it), which ends the session normally.
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/usage.h"
#include "platform/console/viewer/map_window.h"
#include "platform/console/viewer/session_link.h"
#include "platform/console/viewer/stop_signals.h"
#include "platform/msgbox/msgbox.h"
#include "program_usage.h"

namespace {

// The usage, from the program's manual page.
constexpr const char* kUsage = program_usage::kUsage;

struct Options {
  std::string map = "default";
  bool read_only = false;
  std::string grab;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "ovw: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// The error for the operator: a box when there is a screen to show it on,
// and a line on standard error either way (the windowless box is that line).
int Fail(const std::string& message, bool boxes) {
  if (boxes) std::fprintf(stderr, "ovw: %s\n", message.c_str());
  MessageBoxA(nullptr, message.c_str(), "ovw", MB_OK | MB_ICONERROR);
  return 1;
}

// What went wrong: a failure that is no system error carries EIO and says it
// all in its text.
std::string Why(const os::Status& status) { return status.error() == EIO ? status.context() : status.ToString(); }

bool HaveDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--read-only") {
      options.read_only = true;
    } else if (arg == "--map" || arg == "--grab") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage(arg + " needs a value");
      (arg == "--map" ? options.map : options.grab) = argv[++i];
    } else {
      return Usage("unknown argument \"" + arg + "\"");
    }
  }

  if (os::Status blocked = console::viewer::StopSignals::Block(); !blocked.ok()) {
    return Fail(blocked.ToString(), false);
  }
  if (!HaveDisplay()) return Fail("no display to show the map on (DISPLAY is not set)", false);

  QApplication app(argc, argv);
  QApplication::setApplicationName("ovw");
  const QString platform = QGuiApplication::platformName();
  // A picture taken in a script shows no box that nobody would answer.
  const bool boxes = platform != "offscreen" && platform != "minimal" && options.grab.empty();
  if (boxes) {
    // ovw's own boxes are errors with one OK button.
    msgbox::SetHandler([](HWND, const std::string& text, const std::string& caption, UINT) {
      QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
      return IDOK;
    });
  }

  console::viewer::StopSignals stop;
  if (os::Status why; !stop.ok(&why)) return Fail(why.ToString(), boxes);

  os::Status status;
  std::unique_ptr<console::viewer::SessionLink> link =
      console::viewer::SessionLink::Open(options.map, options.read_only, /*start_applications=*/true, &status);
  if (!link) return Fail("cannot open the map \"" + options.map + "\": " + Why(status), boxes);

  console::viewer::MapWindow window;
  link->Attach(&window);
  QObject::connect(&stop, &console::viewer::StopSignals::stopRequested, &window, &QWidget::close);
  window.show();

  int grab_failed = 0;
  if (!options.grab.empty()) {
    QTimer::singleShot(0, &window, [&] {
      if (!window.grab().save(QString::fromStdString(options.grab), "PNG")) {
        grab_failed = Fail("cannot write the picture " + options.grab, boxes);
      }
      window.close();
    });
  }
  const int code = app.exec();
  link->End(/*normal_end=*/true);
  return code != 0 ? code : grab_failed;
}
