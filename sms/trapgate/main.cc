// TrapGate install | uninstall: the suite's trap filters in the site server's
// configuration. Speaks only through message boxes; the exit code is 0.
#include "sms/trapgate/trapgate.h"

int main(int argc, char** argv) { return trapgate::RunTrapGate(argc, argv); }
