// smsctl: the inventory server's side of the station, so that InventoryScribe
// and TrapGate can be tried on it.
//
//   smsctl client [--mif-dir DIR | --no-mif-dir] [--name NAME]
//   smsctl site [--filter OID]... [--discard OID]... [--domains N] [--force]
//   smsctl apply
//
// client registers the inventory client's configuration file
// (C:\SMS\Client\Sms.ini, that is <root>/SMS/Client/Sms.ini) with its
// "MachineISVMIFPath" (default C:\SMS\Client\NoIdMifs, made if missing) and
// gives the machine a name (NAME, else the one it has, else its host name).
// site registers the site server's directory (C:\SMS) and writes its site
// control file: the trap filters given, numbered 0, 1, ... in the order given
// (--filter accepts, --discard discards), and N domains; the filters are
// registered as the site server registers them. An existing site control file
// is replaced only with --force.
// apply does what the site server does with a change file: it becomes the
// site control file, and the trap filters it declares become the registered
// ones (filters it no longer declares are removed). The whole change file is
// checked first; one that is not a whole site control file changes nothing.
//
// Exit codes: 0 done, 1 failed (a sentence on standard error), 2 a bad
// command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/textfile/textfile.h"
#include "platform/base/os.h"
#include "platform/base/usage.h"
#include "platform/net/net.h"
#include "platform/profile/profile.h"
#include "platform/registry/regexchange.h"
#include "platform/registry/registry.h"
#include "platform/station/station.h"
#include "program_usage.h"
#include "sms/layout/site_control.h"
#include "sms/layout/sms_layout.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The usage, from the program's manual page.
constexpr const char* kUsage = program_usage::kUsage;

int Fail(const std::string& why) {
  std::fprintf(stderr, "smsctl: %s\n", why.c_str());
  return kExitFailure;
}

int Usage(const std::string& why) {
  std::fprintf(stderr, "smsctl: %s\n%s", why.c_str(), kUsage);
  return kExitUsage;
}

// A text as the registry's import files quote it.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string KeyLine(const std::string& key) { return "[HKEY_LOCAL_MACHINE\\" + key + "]\n"; }

bool Import(const std::string& text, std::string* why) {
  LONG rc = registry::ImportRegText("Windows Registry Editor Version 5.00\n\n" + text, "smsctl");
  if (rc == ERROR_SUCCESS) return true;
  *why = "cannot write the registry: " + RegLastErrorText();
  return false;
}

// The registry text that makes the filters the registered ones.
std::string FilterKeys(const std::vector<sms::DeclaredFilter>& filters) {
  std::string text = "[-HKEY_LOCAL_MACHINE\\" + std::string(sms::kTrapFilterKey) + "]\n" + KeyLine(sms::kTrapFilterKey);
  for (const auto& f : filters) {
    text += KeyLine(std::string(sms::kTrapFilterKey) + "\\" + std::to_string(f.number));
    text += Quoted(sms::kEnterpriseOidValue) + "=" + Quoted(f.oid) + "\n";
    char action[32];
    std::snprintf(action, sizeof action, "dword:%08x", static_cast<unsigned>(f.action));
    text += Quoted(sms::kTrapActionValue) + "=" + action + "\n";
    text += Quoted(sms::kDescriptionValue) + "=" + Quoted(f.description) + "\n";
  }
  return text;
}

bool MakeParent(const std::string& path, std::string* why) {
  std::string dir = path.substr(0, path.rfind('/'));
  if (station::MakeDirs(dir)) return true;
  *why = "cannot make " + dir + ": " + std::strerror(errno);
  return false;
}

// Writes text as a text-mode file (CR LF line ends), whole or not at all.
bool WriteTextFile(const std::string& path, const std::string& text, std::string* why) {
  if (!MakeParent(path, why)) return false;
  std::string fresh = path + ".new";
  textfile::TextFile file;
  int err = file.Open(fresh, textfile::Mode::kWriteUpdate);
  if (err == 0 && file.Write(text) != text.size()) err = file.error();
  if (err == 0) err = file.Sync();
  int close_err = file.Close();
  if (err == 0) err = close_err;
  if (err == 0 && os::Sys().rename(fresh.c_str(), path.c_str()) < 0) err = errno;
  if (err == 0) return true;
  os::Sys().unlink(fresh.c_str());
  *why = "cannot write " + path + ": " + std::strerror(err);
  return false;
}

bool ReadSz(const char* subkey, const char* name, std::string* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ;
  if (ok) {
    std::vector<char> buffer(size + 1);
    ok = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) == ERROR_SUCCESS;
    if (ok) *value = buffer.data();
  }
  RegCloseKey(key);
  return ok;
}

int Client(const std::vector<std::string>& args) {
  std::string mif_dir = sms::kDefaultMifDir;
  bool with_mif_dir = true;
  std::string name;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--mif-dir" && i + 1 < args.size() && !args[i + 1].empty()) {
      mif_dir = args[++i];
    } else if (arg == "--no-mif-dir") {
      with_mif_dir = false;
    } else if (arg == "--name" && i + 1 < args.size() && !args[i + 1].empty()) {
      name = args[++i];
    } else {
      return Usage("client: unknown or incomplete option \"" + arg + "\"");
    }
  }
  std::string why;
  std::string ini = sms::StationPath(sms::kDefaultClientIni);
  if (!MakeParent(ini, &why)) return Fail(why);
  if (with_mif_dir) {
    if (WritePrivateProfileStringA(sms::kClientIniSection, sms::kMifPathKey, mif_dir.c_str(), ini.c_str()) == FALSE) {
      return Fail("cannot write " + ini + " (error " + std::to_string(GetLastError()) + ")");
    }
    std::string dir = sms::StationPath(mif_dir);
    if (!station::MakeDirs(dir)) return Fail("cannot make " + dir + ": " + std::strerror(errno));
  } else if (WritePrivateProfileStringA(sms::kClientIniSection, sms::kMifPathKey, nullptr, ini.c_str()) == FALSE &&
             GetLastError() != ERROR_FILE_NOT_FOUND) {
    return Fail("cannot write " + ini + " (error " + std::to_string(GetLastError()) + ")");
  }
  std::string text = KeyLine(sms::kClientIniKey) + "@=" + Quoted(sms::kDefaultClientIni) + "\n";
  std::string current;
  if (name.empty() && !ReadSz(net::kComputerNameKey, net::kComputerNameValue, &current)) name = net::StationHostName();
  if (!name.empty()) {
    text += KeyLine(net::kComputerNameKey) + Quoted(net::kComputerNameValue) + "=" + Quoted(name) + "\n";
  }
  if (!Import(text, &why)) return Fail(why);
  std::printf("client: %s (%s)\n", sms::kDefaultClientIni, ini.c_str());
  if (with_mif_dir) std::printf("inventory directory: %s (%s)\n", mif_dir.c_str(), sms::StationPath(mif_dir).c_str());
  return kExitOk;
}

int Site(const std::vector<std::string>& args) {
  std::vector<sms::DeclaredFilter> filters;
  long domains = 1;
  bool force = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool has_value = i + 1 < args.size() && !args[i + 1].empty();
    if ((arg == "--filter" || arg == "--discard") && has_value) {
      sms::DeclaredFilter f;
      f.number = static_cast<long>(filters.size());
      f.oid = args[++i];
      if (f.oid.find_first_of("<>\r\n") != std::string::npos)
        return Usage("a trap filter OID holds no '<', '>' or line end");
      f.action = arg == "--filter" ? sms::kTrapAccept : sms::kTrapDiscard;
      f.description = (arg == "--filter" ? "Accept traps with EID " : "Discard traps with EID ") + f.oid;
      filters.push_back(f);
    } else if (arg == "--domains" && has_value) {
      char* end = nullptr;
      errno = 0;
      domains = std::strtol(args[++i].c_str(), &end, 10);
      if (*end != '\0' || errno != 0 || domains < 1 || domains > 1000)
        return Usage("--domains needs a number from 1 to 1000");
    } else if (arg == "--force") {
      force = true;
    } else {
      return Usage("site: unknown or incomplete option \"" + arg + "\"");
    }
  }
  std::string site = sms::StationPath(sms::JoinWindowsPath(sms::kDefaultSiteDir, sms::kSiteControlFile));
  struct stat st;
  if (!force && os::Sys().stat(site.c_str(), &st) == 0) {
    return Fail(site + " exists already (--force replaces it)");
  }
  std::string text = "BEGIN_SITE_CONTROL_FILE\n   <SiteCode SEN>\n   <SiteName Sentravo station>\n";
  for (const auto& f : filters) text += sms::TrapFilterBlock(f.number, f.oid, f.action, f.description);
  for (long d = 1; d <= domains; ++d) {
    text += "BEGIN_DOMAIN\n   <DomainName DOMAIN" + std::to_string(d) + ">\nEND_DOMAIN\n";
  }
  text += "END_SITE_CONTROL_FILE\n";
  std::string why;
  if (!WriteTextFile(site, text, &why)) return Fail(why);
  std::string registry_text =
      KeyLine(sms::kIdentificationKey) + Quoted(sms::kInstallDirValue) + "=" + Quoted(sms::kDefaultSiteDir) + "\n";
  if (!Import(registry_text + FilterKeys(filters), &why)) return Fail(why);
  std::printf("site server: %s (%s), %zu trap filters, %ld domains\n", sms::kDefaultSiteDir,
              sms::StationPath(sms::kDefaultSiteDir).c_str(), filters.size(), domains);
  return kExitOk;
}

int Apply(const std::vector<std::string>& args) {
  if (!args.empty()) return Usage("apply takes no arguments");
  std::string dir;
  if (!ReadSz(sms::kIdentificationKey, sms::kInstallDirValue, &dir)) {
    return Fail(std::string("no site server here: HKEY_LOCAL_MACHINE\\") + sms::kIdentificationKey + " has no \"" +
                sms::kInstallDirValue + "\" (smsctl site prepares one)");
  }
  std::string change = sms::StationPath(sms::JoinWindowsPath(dir, sms::kChangeFile));
  std::string site = sms::StationPath(sms::JoinWindowsPath(dir, sms::kSiteControlFile));
  struct stat st;
  if (os::Sys().stat(change.c_str(), &st) != 0) return Fail("no change file " + change);
  std::vector<sms::DeclaredFilter> declared;
  std::string why;
  if (!sms::ReadDeclaredFilters(change, &declared, &why)) return Fail(why + " (nothing applied)");
  // One filter per number: the first declaration holds.
  std::map<long, sms::DeclaredFilter> by_number;
  for (const auto& f : declared) {
    if (!by_number.emplace(f.number, f).second) {
      std::fprintf(stderr, "smsctl: %s:%d: trap filter %ld is declared again; the first declaration holds\n",
                   change.c_str(), f.line, f.number);
    }
  }
  std::vector<sms::DeclaredFilter> filters;
  for (const auto& [number, f] : by_number) filters.push_back(f);
  // The registry first, in one write; then the file, by rename. When the
  // rename fails the registered filters are put back as they were, so that
  // the site control file and the registry never tell two stories.
  std::string before;
  LONG rc = registry::ExportKey(HKEY_LOCAL_MACHINE, sms::kTrapFilterKey, &before);
  if (rc == ERROR_SUCCESS) {
    before.erase(0, before.find('\n') + 1);  // the export's header line
  } else if (rc == ERROR_FILE_NOT_FOUND) {
    before.clear();
  } else {
    return Fail("cannot read the registered trap filters: " + RegLastErrorText() + " (nothing applied)");
  }
  if (!Import(FilterKeys(filters), &why)) return Fail(why + " (nothing applied)");
  if (os::Sys().rename(change.c_str(), site.c_str()) < 0) {
    std::string failure = "cannot make " + change + " the site control file: " + std::strerror(errno);
    if (!Import("[-HKEY_LOCAL_MACHINE\\" + std::string(sms::kTrapFilterKey) + "]\n" + before, &why)) {
      return Fail(failure + "; the registered trap filters are the change file's now and could not be put back (" +
                  why + ")");
    }
    return Fail(failure + " (nothing applied)");
  }
  std::printf("applied: %zu trap filters\n", filters.size());
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  if (argc < 2) return Usage("a command is needed");
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "client") return Client(args);
  if (command == "site") return Site(args);
  if (command == "apply") return Apply(args);
  return Usage("unknown command \"" + command + "\"");
}
