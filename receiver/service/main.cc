// AlertIntake: the station's alert receiver service.
//
//   AlertIntake -install   creates the service and registers this station as
//                          a destination of the SNMP service's traps
//   AlertIntake -remove    stops and deletes the service
//   AlertIntake            runs as the service (started by `net start`)
//
// Any switch character works ("/install" too), in any letter case.
#include "receiver/service/alert_intake.h"

int main(int argc, char** argv) { return alertintake::Main(argc, argv); }
