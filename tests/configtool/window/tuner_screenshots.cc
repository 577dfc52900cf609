// Pictures of AlertTuner for the README: its four pages on a settings file,
// and the report of an OK that applied them to two emulated cards and a
// machine without one. Writes alerttuner-*.png into the directory given.
//
//   tuner_screenshots DIRECTORY     (SENTRAVO_BIN names the programs)
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>

#include "configtool/mfc/data_exchange.h"
#include "configtool/window/alert_tuner_app.h"
#include "platform/msgbox/msgbox.h"
#include "platform/net/net.h"
#include "tests/support/background_program.h"
#include "tests/support/private_network.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::BackgroundProgram;

// Written as Windows/AlertTuner.INI under the station root before the app is built, so the four
// pages are pictured showing these values and the OK sends them to the cards.
constexpr const char* kSettings =
    "[Alerts]\nConfiguration Parameters=1\nBios Not Complete=1\nPortable Undock=0\nOS Not Up=1\nOS Hung=1\n"
    "Fan Problem=1\nTemperature Problem=1\nCase Intrusion=0\nIncorrect BIOS Password=1\nPower Problem=1\n"
    "Heartbeat=1\nAlert Interval=30\nBIOS Interval=120\nOS Interval=300\nHeartbeat Interval=5\n"
    "[IP Addresses]\nGateway IP Address=192.168.10.1\nDestination IP Address=192.168.10.20\n"
    "[Remote Wake-up]\nMagic Packet=1\nPing Packet=0\nARP Packet=1\nLink State=0\nDHCP Timeout=1\n"
    "Hardware Error=1\nTimer=1\nTimer Interval=3600\n"
    "[Keep Alive]\nRefresh MAC Address=1\nRespond to ARP Requests=1\nRenew DHCP Lease=1\n"
    "Respond to Netware Watchdog=0\nRefresh Master Browser=0\nRefresh MAC Interval=10\n"
    "ARP Response Interval=15\nDHCP Lease Renewal Interval=720\nMaster Browser Interval=0\nPing Request=1\n";

// Grabs the widget as it is painted and writes it as a PNG; a failure is reported but not fatal,
// so main can still take the remaining pictures and exit with 1 at the end.
bool Save(QWidget* widget, const std::string& path) {
  if (widget->grab().save(QString::fromStdString(path))) return true;
  std::fprintf(stderr, "tuner_screenshots: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tuner_screenshots DIRECTORY\n");
    return 2;
  }
  const std::string directory = argv[1];
  std::string why;
  // Our own network, so that the cards' loopback addresses are ours alone.
  if (!sentravo::testing::EnterPrivateNetwork(&why)) std::fprintf(stderr, "tuner_screenshots: %s\n", why.c_str());
  sentravo::testing::StationRoot root;
  // The DMI service on tcp and the trap service on udp each get a port found free on loopback, and
  // the emulated cards and the app read the same services file to find them.
  sentravo::testing::WriteFile(net::ServicesFile(),
                               "zorv-dmi " + std::to_string(sentravo::testing::FreeLoopbackPort(false)) +
                                   "/tcp\nsnmp-trap " + std::to_string(sentravo::testing::FreeLoopbackPort(true)) +
                                   "/udp\n");
  std::filesystem::create_directories(root.path() + "/Windows");
  sentravo::testing::WriteFile(root.path() + "/Windows/AlertTuner.INI", kSettings);
  // Cards run at .11 and .13 only; .12 stays in the target list with no card behind it, which
  // gives the report its row for a machine without one.
  BackgroundProgram cards[2];
  const char* addresses[] = {"127.0.0.11", "127.0.0.13"};
  for (int i = 0; i < 2; ++i) {
    if (!cards[i].Start({sentravo::testing::BinDir() + "/cardsim", "--address", addresses[i]}) ||
        !cards[i].WaitForOutput("serving DMI", std::chrono::seconds(20))) {
      std::fprintf(stderr, "tuner_screenshots: the card %s did not start: %s\n", addresses[i],
                   cards[i].output().c_str());
      return 1;
    }
  }

  QApplication application(argc, argv);
  mfc::SetAppName("AlertTuner");
  // Every message box is answered OK at once, so the "Please wait" question before sending lets
  // the apply go ahead instead of blocking the run.
  msgbox::SetHandler([](HWND, const std::string&, const std::string&, UINT) { return IDOK; });
  alerttuner::CAlertTunerApp app;
  app.InitTargets("-a 127.0.0.11 127.0.0.12 127.0.0.13");
  app.sheet().show();
  QApplication::processEvents();
  const char* names[] = {"alerts", "addresses", "wakeup", "keepalive"};
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    app.sheet().SetActivePage(i);
    QApplication::processEvents();
    // Save comes before "&& ok" so each page is still pictured after an earlier picture failed.
    ok = Save(&app.sheet(), directory + "/alerttuner-" + names[i] + ".png") && ok;
  }
  app.sheet().SetActivePage(0);
  // ApplyGroups opens the report as a modal dialog and does not return until it is closed; this
  // zero-delay timer fires inside that dialog's event loop, pictures it and accepts it. If no
  // modal widget is up when it fires, nothing is saved and ok is left as it was.
  QTimer::singleShot(0, [&] {
    QWidget* report = QApplication::activeModalWidget();
    if (report == nullptr) return;
    report->resize(760, 300);
    QApplication::processEvents();
    ok = Save(report, directory + "/alerttuner-report.png") && ok;
    static_cast<QDialog*>(report)->accept();
  });
  app.ApplyGroups(alertmodel::kAllGroups);
  return ok ? 0 : 1;
}
