/*
 * Prepares station state for the WireSend tests by writing the hosts and services files and text
 * values in the registry. SetText creates the key under HKEY_LOCAL_MACHINE when it is missing and
 * stores the text as REG_SZ; the public helpers only choose the key and value.
 */
#include "tests/emitters/wiresend/wiresend_station.h"

#include <cstring>

#include "common/keys/registry_keys.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "tests/support/station_fixture.h"

namespace sentravo::testing {
namespace {

bool SetText(const char* key_path, const char* name, const std::string& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The size counts one byte past the text so that the stored REG_SZ carries its terminating NUL.
  LONG result = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1));
  // The key is closed whether or not the write succeeded; only the write's result decides the
  // return.
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

}  // namespace

bool PointStationAt(int port) {
  std::string name = net::StationHostName();
  // Without the station's own name there is nothing for the hosts line to map, so neither file is
  // written.
  if (name.empty()) return false;
  // The hosts file goes first; when it fails, && leaves the services file untouched. For port
  // 16162 the services file holds "snmp-trap 16162/udp".
  return WriteFile(net::HostsFile(), "127.0.0.1 " + name + "\n") &&
         WriteFile(net::ServicesFile(), "snmp-trap " + std::to_string(port) + "/udp\n");
}

bool NameStation(const std::string& name) { return SetText(net::kComputerNameKey, net::kComputerNameValue, name); }

bool SetTrapCommunity(const std::string& community) {
  return SetText(keys::kProductKey, keys::kTrapCommunityValue, community);
}

TrapInfo SampleRecord() {
  TrapInfo info;
  // Zeroing the whole record first clears the bytes that CopyTextField leaves alone, so two
  // encodings of the same sample compare byte for byte.
  std::memset(&info, 0, sizeof info);
  info.generic = 6;
  info.specific = 17;
  info.time_stamp = 16909060;
  CopyTextField(info.agent_address, "192.168.1.20");
  CopyTextField(info.category, "Threshold");
  CopyTextField(info.source, "Temperature IPMI NIC");
  CopyTextField(info.event, "Lower Critical - going low");
  CopyTextField(info.extra, "");
  return info;
}

}  // namespace sentravo::testing
