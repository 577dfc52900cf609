// AlertTuner: the alert settings of the network cards of one or more
// machines in a property sheet.
//
//   AlertTuner                     the local machine
//   AlertTuner -a ADDRESS...       the machines named
//   AlertTuner FILE                the machines listed in FILE, one a line
#include <QApplication>
#include <cstdlib>
#include <string>

#include "configtool/mfc/data_exchange.h"
#include "configtool/mfc/window_boxes.h"
#include "configtool/window/alert_tuner_app.h"
#include "platform/base/usage.h"
#include "platform/msgbox/msgbox.h"
#include "program_usage.h"

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  // The command line is the text after the program's name, read before Qt
  // takes its own options out of argv.
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  QApplication application(argc, argv);
  application.setApplicationName("AlertTuner");
  mfc::SetAppName("AlertTuner");
  // A scripted run answers its boxes from the platform's answer list;
  // otherwise they are Qt's.
  if (std::getenv(msgbox::kAnswersVariable) == nullptr) mfc::InstallQtMessageBoxes();
  alerttuner::CAlertTunerApp tuner;
  return tuner.Run(command_line);
}
