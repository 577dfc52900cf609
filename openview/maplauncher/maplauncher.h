// MapLauncher: a map application of the operator's map session that serves
// two menu actions of the map. "IPMICompliant" starts AlertTuner for the
// selected nodes ("AlertTuner -a" and their addresses), "VelmoHelp" opens the
// suite's help file. Action names compare without regard to case; it keeps
// no state between actions and logs to MapLauncher.log.
#pragma once

#include <string>

#include "platform/console/ovw.h"

namespace maplauncher {

inline constexpr const char* kConfigureAction = "IPMICompliant";
inline constexpr const char* kHelpAction = "VelmoHelp";
inline constexpr const char* kAlertTuner = "AlertTuner";
inline constexpr const char* kHelpCommand = "winhlp32 Sentravo.hlp";

// The address list of the selected nodes, in the order given: each node's
// first address when its selection name resolves, else (after a log line) the
// name itself; one blank between entries. Every entry is whole however many
// nodes there are. A name that does not resolve and holds a blank or a double
// quote is logged and left out, as a node without a name is: AlertTuner cuts
// the list at every blank. A name with a tab is quoted so that it reaches
// AlertTuner as one argument.
std::string AddressList(const OVwObjectIdList* selections);

// The command line that starts AlertTuner for an address list.
std::string AlertTunerCommandLine(const std::string& address_list);

// The action callback, registered for every action: argv[0] names the
// operation.
void ActionCallback(void* user_data, const char* action, const char* menu_item, OVwObjectIdList* selections, int argc,
                    char** argv);

// The whole program: returns the exit code (-1 when start-up fails, 1 should
// the message loop end by itself). The end of the map session ends the
// process from its callback (0 normal end, 1 otherwise).
int Run(int argc, char** argv);

}  // namespace maplauncher
