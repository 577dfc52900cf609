#include "platform/snmpsvc/agent_host.h"

#include <dlfcn.h>

#include "platform/kobj/kobj.h"
#include "platform/log/log_file.h"

namespace snmpsvc {

std::unique_ptr<ExtensionAgent> ExtensionAgent::Load(const AgentRegistration& registration, DWORD uptime_reference) {
  const char* path = registration.path.c_str();
  // RTLD_NOW: an agent whose platform calls this program does not provide
  // fails here, not at its first trap.
  void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    sentravo::PlatformLog("snmpsvc : cannot load extension agent %s: %s", path, ::dlerror());
    return nullptr;
  }
  auto init = reinterpret_cast<PFNSNMPEXTENSIONINIT>(::dlsym(library, "SnmpExtensionInit"));
  auto trap = reinterpret_cast<PFNSNMPEXTENSIONTRAP>(::dlsym(library, "SnmpExtensionTrap"));
  auto query = reinterpret_cast<PFNSNMPEXTENSIONQUERY>(::dlsym(library, "SnmpExtensionQuery"));
  if (init == nullptr || trap == nullptr) {
    sentravo::PlatformLog("snmpsvc : extension agent %s lacks SnmpExtensionInit or SnmpExtensionTrap: not used", path);
    ::dlclose(library);
    return nullptr;
  }
  HANDLE trap_event = nullptr;
  AsnObjectIdentifier view{};
  if (!init(uptime_reference, &trap_event, &view)) {
    sentravo::PlatformLog("snmpsvc : extension agent %s failed to initialise: not used", path);
    ::dlclose(library);
    return nullptr;
  }
  // A handle the agent made with a kernel-object layer of its own would be
  // unknown here: its traps could never be collected.
  if (trap_event != nullptr && GetEventPollFd(trap_event) < 0) {
    sentravo::PlatformLog(
        "snmpsvc : extension agent %s gave a trap event that is no event of this process (error %u): its traps "
        "are not collected",
        path, static_cast<unsigned>(GetLastError()));
    trap_event = nullptr;
  }
  // The view stays the agent's: the service keeps a copy.
  AsnObjectIdentifier own_view{};
  if (view.idLength > 0 && !SnmpUtilOidCpy(&own_view, &view)) {
    sentravo::PlatformLog("snmpsvc : out of memory for the view of extension agent %s: its view is not served", path);
  }
  if (query == nullptr) {
    sentravo::PlatformLog("snmpsvc : extension agent %s has no SnmpExtensionQuery: its view is not served", path);
  }
  sentravo::PlatformLog("snmpsvc : extension agent %s loaded, view %s", path, snmp::OidToText(view).c_str());
  return std::unique_ptr<ExtensionAgent>(
      new ExtensionAgent(registration.path, library, trap, query, trap_event, own_view));
}

ExtensionAgent::~ExtensionAgent() {
  ::dlclose(library_);
  SnmpUtilOidFree(&view_);
}

}  // namespace snmpsvc
