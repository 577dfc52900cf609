// The suite's setup: installs the suite into the station named by
// SENTRAVO_ROOT, and takes it out again with CleanSweep.
//
// install copies the suite's programs and libraries from a build's program
// directory into the suite's directory (<root>/Zorv/Sentravo), puts
// AlertIntake.exe into the Windows directory, writes the product key
// ("Path", "OVPath", the trap community), registers TrapRelay and the
// statistics agent StationStats with the SNMP service and AlertIntake as a
// service, installs the console's registrations
// when the console is there (the suite's fields, MapSync under the process
// manager, the map applications, the suite's events under "PET Alarms"),
// installs the help file, and replaces the station's trap service files
// with the suite's after backing them up. Every change it makes is written
// to the install record (setup.manifest in the suite's directory), and
// install may be repeated: what is there already is kept.
//
// uninstall loads CleanSweep, calls UninstInitialize, removes what the
// install record lists (backups excepted: they are CleanSweep's), calls
// UninstUnInitialize and reports what it did.
#pragma once

#include <string>
#include <vector>

namespace setup {

inline constexpr char kManifestName[] = "setup.manifest";
inline constexpr char kCleanSweepLibrary[] = "libCleanSweep.so";

// The suite's directory in the station root.
std::string SuiteDir();

// What a step did, one sentence a line, for the person who ran it.
using Report = std::vector<std::string>;

// Installs from program_dir (a build's bin directory: the suite's programs
// and libraries, with the data files in program_dir/../share). False with
// *why when a step failed; what was done before stays recorded.
bool Install(const std::string& program_dir, Report* report, std::string* why);

// Uninstalls with CleanSweep from program_dir. False with *why when the suite
// is not installed or CleanSweep cannot be loaded, and, once the rest has been
// done, when CleanSweep left the receiver's service or MapSync's registration
// in place; removals that fail are reported and the rest goes on.
bool Uninstall(const std::string& program_dir, Report* report, std::string* why);

}  // namespace setup
