#include "platform/snmpsvc/trap_config.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/log/log_file.h"
#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/snmpsvc/extension_agent.h"
#include "platform/station/station.h"

namespace snmpsvc {
namespace {

// An open registry key, closed with its owner.
class Key {
 public:
  Key(const std::string& path, REGSAM access) {
    result_ = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key_);
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  LONG result() const { return result_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  LONG result_;
};

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string text;  // REG_SZ only
  DWORD number = 0;  // REG_DWORD only
};

// Every value of the key in file order; nullopt when enumerating fails,
// logged with `what` naming the key.
std::optional<std::vector<Value>> Values(const Key& key, const std::string& what) {
  std::vector<Value> values;
  std::string name(256, '\0');
  std::string data(256, '\0');
  for (DWORD index = 0;;) {
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    LONG result = RegEnumValueA(key.get(), index, name.data(), &name_size, nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &data_size);
    if (result == ERROR_NO_MORE_ITEMS) return values;
    if (result == ERROR_MORE_DATA) {
      // The sizes needed came back; the same value is asked again.
      name.resize(std::max<std::size_t>(name.size(), name_size));
      data.resize(std::max<std::size_t>(data.size(), data_size));
      continue;
    }
    if (result != ERROR_SUCCESS) {
      sentravo::PlatformLog("snmpsvc : cannot read the values of %s: %s", what.c_str(), RegLastErrorText().c_str());
      return std::nullopt;
    }
    Value value{name.substr(0, name_size), type, {}};
    // A REG_SZ comes with its NUL, counted in its size.
    if (type == REG_SZ) value.text.assign(data.data(), data_size > 0 ? data_size - 1 : 0);
    if (type == REG_DWORD && data_size == sizeof(DWORD)) std::memcpy(&value.number, data.data(), sizeof(DWORD));
    values.push_back(std::move(value));
    ++index;
  }
}

// The subkeys' names in file order; nullopt (logged) when enumerating fails.
std::optional<std::vector<std::string>> Subkeys(const Key& key, const std::string& path) {
  std::vector<std::string> names;
  char name[256];  // key names are at most 255 bytes
  for (DWORD index = 0;; ++index) {
    DWORD size = sizeof name;
    LONG result = RegEnumKeyExA(key.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_NO_MORE_ITEMS) return names;
    if (result != ERROR_SUCCESS) {
      sentravo::PlatformLog("snmpsvc : cannot read the subkeys of %s: %s", path.c_str(), RegLastErrorText().c_str());
      return std::nullopt;
    }
    names.emplace_back(name, size);
  }
}

// The text value `name` of the key at `path`; nullopt when the key or the
// value is missing or the value is no text.
std::optional<std::string> Text(const std::string& path, const char* name) {
  // Size, then text; a value that grows between the two reads is read again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD size = 0;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::string text(size, '\0');
    LONG result = RegGetValueA(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &size);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) return std::nullopt;
    text.resize(size > 0 ? size - 1 : 0);
    return text;
  }
  return std::nullopt;
}

}  // namespace

std::vector<AgentRegistration> ReadExtensionAgents(const std::string& program_dir) {
  std::vector<AgentRegistration> agents;
  Key key(kExtensionAgentsKey, KEY_READ);
  if (key.result() != ERROR_SUCCESS) return agents;
  auto values = Values(key, kExtensionAgentsKey);
  if (!values) return agents;
  for (const auto& value : *values) {
    if (value.type != REG_SZ) {
      sentravo::PlatformLog("snmpsvc : extension agent \"%s\" is not a text: skipped", value.name.c_str());
      continue;
    }
    auto path = Text(value.text, kPathnameValue);
    if (!path || path->empty()) {
      sentravo::PlatformLog("snmpsvc : extension agent \"%s\": no %s text under HKEY_LOCAL_MACHINE\\%s: skipped",
                            value.name.c_str(), kPathnameValue, value.text.c_str());
      continue;
    }
    if ((*path)[0] != '/') *path = station::JoinPath(program_dir, *path);
    agents.push_back({value.text, std::move(*path)});
  }
  return agents;
}

std::vector<TrapDestination> ReadTrapDestinations() {
  std::vector<TrapDestination> destinations;
  Key key(kTrapConfigurationKey, KEY_READ);
  if (key.result() != ERROR_SUCCESS) return destinations;
  auto communities = Subkeys(key, kTrapConfigurationKey);
  if (!communities) return destinations;
  for (const auto& community : *communities) {
    std::string path = std::string(kTrapConfigurationKey) + "\\" + community;
    Key community_key(path, KEY_READ);
    if (community_key.result() != ERROR_SUCCESS) continue;  // deleted meanwhile
    auto values = Values(community_key, "a community key under TrapConfiguration");
    if (!values) continue;
    for (const auto& value : *values) {
      if (value.type != REG_SZ || value.text.empty()) {
        // The community is a password of sorts: it stays out of the log.
        sentravo::PlatformLog("snmpsvc : trap destination \"%s\" under TrapConfiguration is not a host name: skipped",
                              value.name.c_str());
        continue;
      }
      destinations.push_back({community, value.text});
    }
  }
  return destinations;
}

namespace {

std::optional<DWORD> Number(const std::string& path, const char* name) {
  DWORD number = 0;
  DWORD size = sizeof number;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &number, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

AgentAccess ReadAgentAccess() {
  AgentAccess access;
  {
    Key key(kValidCommunitiesKey, KEY_READ);
    auto values = key.result() == ERROR_SUCCESS ? Values(key, kValidCommunitiesKey) : std::nullopt;
    for (const auto& value : values.value_or(std::vector<Value>{})) {
      if (value.type != REG_DWORD) {
        // A community is a password of sorts: its name stays out of the log.
        sentravo::PlatformLog(
            "snmpsvc : a value under ValidCommunities is no REG_DWORD right: that community is "
            "not answered");
        continue;
      }
      access.communities[value.name] = value.number;
    }
  }
  {
    Key key(kPermittedManagersKey, KEY_READ);
    auto values = key.result() == ERROR_SUCCESS ? Values(key, kPermittedManagersKey) : std::nullopt;
    for (const auto& value : values.value_or(std::vector<Value>{})) {
      access.managers_restricted = true;
      if (value.type != REG_SZ || value.text.empty()) {
        sentravo::PlatformLog("snmpsvc : permitted manager \"%s\" is not a host name: skipped", value.name.c_str());
        continue;
      }
      std::vector<in_addr> addresses = net::ResolveHost(value.text);
      if (addresses.empty()) {
        sentravo::PlatformLog("snmpsvc : permitted manager %s does not resolve: skipped", value.text.c_str());
      }
      access.managers.insert(access.managers.end(), addresses.begin(), addresses.end());
    }
    // A key that could not be read restricts as much as one that lists nobody.
    if (key.result() == ERROR_SUCCESS && !values) access.managers_restricted = true;
  }
  access.authentication_traps = Number(kParametersKey, kEnableAuthenticationTrapsValue).value_or(0) == 1;
  access.contact = Text(kRfc1156AgentKey, "sysContact").value_or("");
  access.location = Text(kRfc1156AgentKey, "sysLocation").value_or("");
  access.services = Number(kRfc1156AgentKey, "sysServices").value_or(access.services);
  return access;
}

}  // namespace snmpsvc
