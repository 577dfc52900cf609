// The inventory server's places on this station.
//
// The inventory server keeps its paths as its own machine writes them:
// "C:\SMS\Client\Sms.ini". Such a path lies under the station root: a drive
// ("C:") or a leading backslash is the root, and every backslash is a
// separator, so "C:\SMS\Client\Sms.ini" is <root>/SMS/Client/Sms.ini and a
// lone "\ZorvSMSMIF.mif" is <root>/ZorvSMSMIF.mif. A path that starts with
// '/' is a path of this machine and is used as it is.
//
// Client (a managed machine): the default value of kClientIniKey names the
// client's configuration file; its section "SMS" holds "MachineISVMIFPath",
// the directory where the client collects inventory files.
//
// Site server: "Installation Directory" under kIdentificationKey names the
// site server's directory, which holds the site control file and the change
// file the site server applies. The trap filters it runs are registered as
// kTrapFilterKey\0, \1, ... each with its "Enterprise OID".
#pragma once

#include <string>
#include <string_view>

namespace sms {

// Under HKEY_LOCAL_MACHINE.
inline constexpr char kClientIniKey[] = "SOFTWARE\\Classes\\SMS\\SMS_INI\\CLIENT\\PATH";
inline constexpr char kClientIniSection[] = "SMS";
inline constexpr char kMifPathKey[] = "MachineISVMIFPath";

inline constexpr char kIdentificationKey[] = "SOFTWARE\\Microsoft\\SMS\\Identification";
inline constexpr char kInstallDirValue[] = "Installation Directory";

inline constexpr char kTrapFilterKey[] = "SOFTWARE\\Microsoft\\SMS\\Components\\SMS_TRAP_FILTER";
inline constexpr char kEnterpriseOidValue[] = "Enterprise OID";
// Written beside "Enterprise OID" when a change file is applied: REG_DWORD
// 1 accept, 0 discard; and the filter's description.
inline constexpr char kTrapActionValue[] = "Trap Action";
inline constexpr char kDescriptionValue[] = "Description";

// Relative to the site server's installation directory.
inline constexpr char kSiteControlFile[] = "Site.srv\\Sitecfg.box\\Sitectrl.ct0";
inline constexpr char kChangeFile[] = "Site.srv\\Sitecfg.box\\00000000.ct1";

// The inventory program's error file and the layout smsctl prepares.
inline constexpr char kInventoryErrorFile[] = "C:\\smszorverr.txt";
inline constexpr char kDefaultClientIni[] = "C:\\SMS\\Client\\Sms.ini";
inline constexpr char kDefaultMifDir[] = "C:\\SMS\\Client\\NoIdMifs";
inline constexpr char kDefaultSiteDir[] = "C:\\SMS";

// "%s\%s" of dir and name, without a second backslash when dir ends with one.
// An empty dir gives "\name": the root.
std::string JoinWindowsPath(std::string_view dir, std::string_view name);

// The path on this machine of an inventory server path (see above).
std::string StationPath(std::string_view path);

}  // namespace sms
