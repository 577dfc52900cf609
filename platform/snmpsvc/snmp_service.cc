#include "platform/snmpsvc/snmp_service.h"

#include <cerrno>
#include <cstring>

#include "platform/kobj/kobj.h"
#include "platform/net/net.h"
#include "platform/snmpsvc/trap_config.h"
#include "platform/station/station.h"

namespace snmpsvc {

// Made here, before any thread can call Stop.
SnmpService::SnmpService() : stop_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

SnmpService::~SnmpService() {
  // Unloaded in the reverse order of loading.
  while (!agents_.empty()) agents_.pop_back();
  if (stop_event_ != nullptr) CloseHandle(stop_event_);
  sentravo::SetPlatformLog(nullptr);
  log_.Close();
}

bool SnmpService::Fail(const std::string& reason) {
  error_ = reason;
  sentravo::PlatformLog("snmpsvc : %s", reason.c_str());
  return false;
}

bool SnmpService::Start(const std::string& program_dir) {
  log_.Open(station::TempDir(), "snmpsvc.log");
  sentravo::SetPlatformLog(&log_);
  DWORD uptime_reference = GetTickCount();
  if (stop_event_ == nullptr) return Fail("cannot create the stop event");

  std::string host = net::StationHostName();
  std::vector<in_addr> own = host.empty() ? std::vector<in_addr>{} : net::ResolveHost(host);
  if (own.empty()) return Fail("the station's own name \"" + host + "\" does not resolve to an address");
  int port = net::ServicePort("snmp-trap", "udp", 162);
  std::vector<TrapDestination> destinations = ReadTrapDestinations();
  for (const auto& destination : destinations) {
    sentravo::PlatformLog("snmpsvc : trap destination %s, port %d", destination.host.c_str(), port);
  }
  if (destinations.empty()) sentravo::PlatformLog("snmpsvc : no trap destinations: traps are collected and dropped");
  if (!sender_.Open(own.front(), port, std::move(destinations))) {
    return Fail(std::string("cannot open a UDP socket: ") + std::strerror(errno));
  }

  for (const auto& registration : ReadExtensionAgents(program_dir)) {
    if (auto agent = ExtensionAgent::Load(registration, uptime_reference)) agents_.push_back(std::move(agent));
  }
  sentravo::PlatformLog("snmpsvc : started with %zu extension agents, agent address %s", agents_.size(),
                        net::AddressText(own.front()).c_str());
  return true;
}

int SnmpService::Run() {
  std::vector<HANDLE> handles{stop_event_};
  std::vector<const ExtensionAgent*> owners{nullptr};
  for (const auto& agent : agents_) {
    if (agent->trap_event() == nullptr) continue;
    if (handles.size() == MAXIMUM_WAIT_OBJECTS) {
      sentravo::PlatformLog("snmpsvc : more than %u trap events: the traps of %s are not collected",
                            MAXIMUM_WAIT_OBJECTS - 1, agent->path().c_str());
      continue;
    }
    handles.push_back(agent->trap_event());
    owners.push_back(agent.get());
  }

  while (!stopping_) {
    DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) break;
    if (result == WAIT_FAILED || result >= WAIT_OBJECT_0 + handles.size()) {
      sentravo::PlatformLog("snmpsvc : waiting for trap events failed (error %u)",
                            static_cast<unsigned>(GetLastError()));
      return 1;
    }
    CollectTraps(*owners[result - WAIT_OBJECT_0]);
  }
  sentravo::PlatformLog("snmpsvc : stopped");
  return 0;
}

void SnmpService::CollectTraps(const ExtensionAgent& agent) {
  while (!stopping_) {
    AsnObjectIdentifier enterprise{};
    AsnInteger32 generic = 0, specific = 0;
    AsnTimeticks time_stamp = 0;
    SnmpVarBindList variables{};
    if (!agent.Trap(&enterprise, &generic, &specific, &time_stamp, &variables)) return;
    sender_.Send(enterprise, generic, specific, time_stamp, &variables);
  }
}

void SnmpService::Stop() {
  stopping_ = true;
  if (stop_event_ != nullptr) SetEvent(stop_event_);
}

}  // namespace snmpsvc
