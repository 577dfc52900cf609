// The release stamp of the system files the suite ships in place of the
// station's own trap service files. Setup gives its replacements these local
// last-write times; at uninstall a system file is put back only while it
// still carries its replacement's stamp, so a file another product has
// changed since is left alone. Dates read month/day/year without leading
// zeros, times HH:MM:SS.
#pragma once

namespace cleansweep {

inline constexpr char kReleaseDate[] = "3/15/2001";
inline constexpr int kReleaseYear = 2001;
inline constexpr int kReleaseMonth = 3;
inline constexpr int kReleaseDay = 15;

// One time per replacement file.
inline constexpr char kSnmpTrapReleaseTime[] = "12:00:00";
inline constexpr char kWsnmp32ReleaseTime[] = "12:01:00";

// The station's trap service files, their backups in the suite's directory
// and the product key's flags that say a backup was made.
inline constexpr char kSnmpTrapFile[] = "snmptrap.exe";
inline constexpr char kSnmpTrapBackup[] = "snmptrapbk.exe";
inline constexpr char kSnmpTrapFlag[] = "bSnmpTrap";
inline constexpr char kWsnmp32File[] = "wsnmp32.dll";
inline constexpr char kWsnmp32Backup[] = "wsnmp32bk.dll";
inline constexpr char kWsnmp32Flag[] = "bWsnmp32";
// The console's import library, under the console's "lib" directory.
inline constexpr char kWsnmp32LibFile[] = "wsnmp32.lib";
inline constexpr char kWsnmp32LibBackup[] = "wsnmp32bk.lib";

// The product key's directory values.
inline constexpr char kPathValue[] = "Path";
inline constexpr char kOVPathValue[] = "OVPath";

}  // namespace cleansweep
