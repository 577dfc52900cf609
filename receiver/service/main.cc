// AlertIntake: the station's alert receiver service.
//
//   AlertIntake -install   creates the service and registers this station as
//                          a destination of the SNMP service's traps
//   AlertIntake -remove    stops and deletes the service
//   AlertIntake            runs as the service (started by `net start`)
//
// Any switch character works ("/install" too), in any letter case.
#include "platform/base/usage.h"
#include "program_usage.h"
#include "receiver/service/alert_intake.h"

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  return alertintake::Main(argc, argv);
}
