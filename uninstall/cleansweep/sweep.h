// CleanSweep's procedure: what the suite added to the station outside its
// own files is taken out again when the suite is uninstalled, in two halves
// the uninstaller calls around its removal of the suite's files.
//
// Every command is started without a shell (WinExec) and waited for until it
// ends, at most its wait; the waits are the constants below, which the
// environment variable CLEANSWEEP_WAIT_PERCENT (0 to 100) scales down as a
// whole, for tests that want the procedure quick.
#pragma once

#include <string>

#include "platform/base/windef.h"

namespace cleansweep {

inline constexpr char kLogName[] = "CleanSweep.log";
inline constexpr char kWaitPercentVariable[] = "CLEANSWEEP_WAIT_PERCENT";

// Every line of the trap configuration that holds this text goes.
inline constexpr char kPetCategoryText[] = "PET Alarms";

// The longest each command is waited for, in milliseconds.
struct Waits {
  DWORD stop_snmp = 1500;
  DWORD stop_trap_service = 1500;
  DWORD remove_receiver = 3000;
  DWORD stop_mapsync = 4000;
  DWORD unregister_mapsync = 4000;
  DWORD delete_fields = 1000;
  // The event deletion is given no wait of its own; it must end before the
  // trap configuration is rewritten, so it is bounded here.
  DWORD delete_events = 4000;
  DWORD start_snmp_service = 1500;  // each of the EMANATE services and SNMP
  DWORD start_trap_service = 3000;
  DWORD start_trapd = 3000;
};

// The waits above scaled by percent (clamped to 0..100).
Waits ScaledWaits(int percent);
// The waits in effect: scaled by CLEANSWEEP_WAIT_PERCENT when it holds a
// number, else as they stand.
Waits CurrentWaits();

// The product key, HKLM "Software\Zorv\Sentravo", as the procedure reads it.
struct ProductKey {
  std::string path;     // the suite's directory; empty when it cannot be read
  std::string ov_path;  // the console's directory as setup recorded it
  bool snmp_trap = false;
  bool wsnmp32 = false;
};
ProductKey ReadProductKey();

// Rewrites the trap configuration without every line that contains "PET
// Alarms". Lines are judged whole, however long; the kept lines go to
// "trapd.temp" beside it in text mode, which then replaces the
// configuration by a rename, so the configuration is either the old one or
// the new one, never a part. Failures are logged and leave it unchanged.
void RewriteTrapdConf(const std::string& path);

// Why a station file ("snmptrap.exe", "wsnmp32.dll"; the console's import
// library goes with "wsnmp32.dll") is not put back from its backup, in the
// order the procedure looks: kPutBack when it is.
enum class Keep { kPutBack, kNoConsoleKey, kNoStationFile, kFlagClear, kStampChanged };
Keep WhyKept(const ProductKey& product, const std::string& file_name);

// Puts the station's trap service files back from their backups, each only
// when its flag is set and it still carries its replacement's stamp. A
// backup is deleted only once it has been copied over the system file.
void RestoreSystemFiles(const ProductKey& product);

// The two halves. Both log to CleanSweep.log in the temporary directory.
void Initialize();
void UnInitialize();

}  // namespace cleansweep
