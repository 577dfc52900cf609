/*
 * Runs the station's SNMP service: Start sets up the log, reads the system identity, trap
 * destinations and access rules, opens the trap socket and the agent port, loads the extension
 * agents, builds the system and snmp groups and the request handler, and only then starts the
 * port's thread. Run waits on the calling thread for the stop event or an agent's trap event, and
 * drains each signalled agent's traps. Traps are sent both from Run and from the port thread's
 * authentication-failure callback, so every send goes through send_mutex_. Stop only sets a flag
 * and an event; teardown stops the port before any agent is unloaded.
 */
#include "platform/snmpsvc/snmp_service.h"

#include <cerrno>
#include <cstring>

#include "platform/kobj/kobj.h"
#include "platform/net/net.h"
#include "platform/snmpsvc/trap_config.h"
#include "platform/station/station.h"

namespace snmpsvc {

// Made here, before any thread can call Stop.
SnmpService::SnmpService(SystemIdentity identity)
    : identity_(std::move(identity)), stop_event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

SnmpService::~SnmpService() {
  // No query reaches an agent once it is unloaded.
  port_.Stop();
  // Unloaded in the reverse order of loading.
  while (!agents_.empty()) agents_.pop_back();
  if (stop_event_ != nullptr) CloseHandle(stop_event_);
  // The platform log is unplugged before log_ closes, so no later log call reaches a closed file.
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
  // Taken before the agents load and given to each of them, so sysUpTime and the agents count time
  // from the same moment.
  uptime_reference_ = GetTickCount();
  const DWORD uptime_reference = uptime_reference_;
  // Checked only after the log is plugged in, so this failure is logged.
  if (stop_event_ == nullptr) return Fail("cannot create the stop event");
  AsnObjectIdentifier object_id{};
  // Fewer than two sub-identifiers is refused.
  if (!snmp::OidFromText(identity_.object_id, &object_id) || object_id.idLength < 2) {
    SnmpUtilOidFree(&object_id);
    return Fail("the system object identifier \"" + identity_.object_id + "\" is no object identifier");
  }
  // Kept as its own copy because the parsed identifier is freed next; sysObjectID and the
  // enterprise of the service's own traps point into this buffer.
  object_id_.assign(object_id.ids, object_id.ids + object_id.idLength);
  SnmpUtilOidFree(&object_id);

  std::string host = net::StationHostName();
  // An empty host name skips resolving and fails just below.
  std::vector<in_addr> own = host.empty() ? std::vector<in_addr>{} : net::ResolveHost(host);
  if (own.empty()) return Fail("the station's own name \"" + host + "\" does not resolve to an address");
  int port = net::ServicePort("snmp-trap", "udp", 162);
  std::vector<TrapDestination> destinations = ReadTrapDestinations();
  for (const auto& destination : destinations) {
    sentravo::PlatformLog("snmpsvc : trap destination %s, port %d", destination.host.c_str(), port);
  }
  if (destinations.empty()) sentravo::PlatformLog("snmpsvc : no trap destinations: traps are collected and dropped");
  {
    sentravo::MutexLock lock(send_mutex_);
    if (!sender_.Open(own.front(), port, std::move(destinations))) {
      return Fail(std::string("cannot open a UDP socket: ") + std::strerror(errno));
    }
  }
  // The agent port is bound before any agent loads, so a taken port fails Start with nothing to
  // unload.
  const int agent_port = net::ServicePort(kAgentPortService, "udp", kDefaultAgentPort);
  std::string error;
  if (!port_.Open(agent_port, &error)) return Fail(error);
  AgentAccess access = ReadAgentAccess();
  sentravo::PlatformLog("snmpsvc : agent port %d/udp: %zu communities, %s, authentication traps %s", agent_port,
                        access.communities.size(),
                        access.managers_restricted ? "permitted managers listed" : "any manager",
                        access.authentication_traps ? "on" : "off");
  if (access.communities.empty()) {
    sentravo::PlatformLog("snmpsvc : no community under ValidCommunities: no request is answered");
  }
  authentication_traps_ = access.authentication_traps;

  for (const auto& registration : ReadExtensionAgents(program_dir)) {
    // An agent that Load does not return is left out; its reason is not handled here.
    if (auto agent = ExtensionAgent::Load(registration, uptime_reference)) agents_.push_back(std::move(agent));
  }
  MakeGroups(access);
  std::vector<MibView*> views = {system_group_.get(), snmp_group_.get()};
  for (const auto& agent : agents_) {
    // Agents that answer no queries get no view, but their trap events are still waited on in Run.
    if (agent->answers_queries()) views.push_back(agent.get());
  }
  handler_ = std::make_unique<RequestHandler>(std::move(views));
  // The handler and groups must exist before the port starts, because the port's thread uses them
  // and calls the callback.
  if (!port_.Start(
          handler_.get(), std::move(access), [this] { SendAuthenticationFailure(); }, &error)) {
    return Fail(error);
  }
  sentravo::PlatformLog("snmpsvc : started with %zu extension agents, agent address %s", agents_.size(),
                        net::AddressText(own.front()).c_str());
  return true;
}

// Unsigned subtraction survives the tick count wrapping; dividing milliseconds by 10 gives
// hundredths of a second. For example, reference 4294967000 and now 704 give 1000 ms, 100 ticks.
AsnTimeticks SnmpService::UpTime() const { return (GetTickCount() - uptime_reference_) / 10; }

void SnmpService::MakeGroups(const AgentAccess& access) {
  using Scalar = ScalarGroup::Scalar;
  // Each reader keeps its own copy of the text, so it stays valid after access is gone.
  auto text = [](std::string value) { return [value](AsnAny* out) { return TextValue(value, out); }; };
  // Points into object_id_, which does not change after Start, so the reader's copy of this struct
  // stays valid.
  AsnObjectIdentifier object_id{static_cast<UINT>(object_id_.size()), object_id_.data()};
  // Read once here; sysName does not follow later changes to the host name.
  const std::string host = net::StationHostName();
  system_group_ =
      std::make_unique<ScalarGroup>("system group", std::vector<UINT>{1, 3, 6, 1, 2, 1, 1},
                                    std::vector<Scalar>{
                                        {{1}, text(identity_.description)},
                                        {{2}, [object_id](AsnAny* out) { return OidValue(object_id, out); }},
                                        {{3},
                                         [this](AsnAny* out) {
                                           *out = TimeticksValue(UpTime());
                                           return true;
                                         }},
                                        {{4}, text(access.contact)},
                                        {{5}, text(host)},
                                        {{6}, text(access.location)},
                                        {{7},
                                         [services = access.services](AsnAny* out) {
                                           *out = IntegerValue(static_cast<AsnInteger32>(services));
                                           return true;
                                         }},
                                    });
  // The reader keeps a reference and loads the counter at each query, so the value is always
  // current.
  auto counter = [](const std::atomic<std::uint32_t>& count) {
    return [&count](AsnAny* out) {
      *out = CounterValue(count.load(std::memory_order_relaxed));
      return true;
    };
  };
  // Static, so the references the readers keep outlive every group.
  static const std::atomic<std::uint32_t> kNever{0};  // what this service never counts
  const SnmpCounters& c = counters_;
  // 1 is enabled and 2 is disabled, the two values snmpEnableAuthenTraps takes.
  const AsnInteger32 enable_traps = access.authentication_traps ? 1 : 2;
  snmp_group_ =
      std::make_unique<ScalarGroup>("snmp group", std::vector<UINT>{1, 3, 6, 1, 2, 1, 11},
                                    std::vector<Scalar>{
                                        {{1}, counter(c.in_pkts)},
                                        {{2}, counter(c.out_pkts)},
                                        {{3}, counter(c.in_bad_versions)},
                                        {{4}, counter(c.in_bad_community_names)},
                                        {{5}, counter(c.in_bad_community_uses)},
                                        {{6}, counter(c.in_asn_parse_errs)},
                                        {{8}, counter(kNever)},  // snmpInTooBigs: this port asks nothing
                                        {{9}, counter(kNever)},
                                        {{10}, counter(kNever)},
                                        {{11}, counter(kNever)},
                                        {{12}, counter(kNever)},
                                        {{13}, counter(c.in_total_req_vars)},
                                        {{14}, counter(kNever)},  // snmpInTotalSetVars: nothing is set
                                        {{15}, counter(c.in_get_requests)},
                                        {{16}, counter(c.in_get_nexts)},
                                        {{17}, counter(c.in_set_requests)},
                                        {{18}, counter(c.in_get_responses)},
                                        {{19}, counter(kNever)},  // snmpInTraps: traps come to the trap service
                                        {{20}, counter(c.out_too_bigs)},
                                        {{21}, counter(c.out_no_such_names)},
                                        {{22}, counter(kNever)},
                                        {{24}, counter(c.out_gen_errs)},
                                        {{25}, counter(kNever)},
                                        {{26}, counter(kNever)},
                                        {{27}, counter(kNever)},
                                        {{28}, counter(c.out_get_responses)},
                                        {{29}, counter(c.out_traps)},
                                        {{30},
                                         [enable_traps](AsnAny* out) {
                                           *out = IntegerValue(enable_traps);
                                           return true;
                                         }},
                                        {{31}, counter(c.silent_drops)},
                                        {{32}, counter(kNever)},  // snmpProxyDrops: nothing is proxied
                                    });
}

void SnmpService::SendAuthenticationFailure() {
  // Set in Start before the port starts calling this.
  if (!authentication_traps_) return;
  AsnObjectIdentifier enterprise{static_cast<UINT>(object_id_.size()), object_id_.data()};
  SnmpVarBindList none{};
  sentravo::MutexLock lock(send_mutex_);
  // Adds the number of datagrams Send reports, which is zero when there are no destinations.
  counters_.out_traps += sender_.Send(enterprise, SNMP_GENERICTRAP_AUTHFAILURE, 0, UpTime(), &none);
}

int SnmpService::Run() {
  // The stop event sits at index 0, so WAIT_OBJECT_0 means stop; owners runs parallel to handles,
  // with nullptr in that slot.
  std::vector<HANDLE> handles{stop_event_};
  std::vector<const ExtensionAgent*> owners{nullptr};
  for (const auto& agent : agents_) {
    if (agent->trap_event() == nullptr) continue;
    // The stop event takes one of the wait slots, so agents beyond the rest are logged and their
    // traps never collected.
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
    // Anything outside the handles' signalled range, such as an abandoned wait, ends Run with 1.
    if (result == WAIT_FAILED || result >= WAIT_OBJECT_0 + handles.size()) {
      sentravo::PlatformLog("snmpsvc : waiting for trap events failed (error %u)",
                            static_cast<unsigned>(GetLastError()));
      return 1;
    }
    // The index returned picks the agent whose event fired.
    CollectTraps(*owners[result - WAIT_OBJECT_0]);
  }
  // Stops the port here too, so that after Run returns 0 no request reaches the agents.
  port_.Stop();
  sentravo::PlatformLog("snmpsvc : stopped");
  return 0;
}

void SnmpService::CollectTraps(const ExtensionAgent& agent) {
  // Checked between traps, so a Stop ends collection after the trap being sent.
  while (!stopping_) {
    AsnObjectIdentifier enterprise{};
    AsnInteger32 generic = 0, specific = 0;
    AsnTimeticks time_stamp = 0;
    SnmpVarBindList variables{};
    if (!agent.Trap(&enterprise, &generic, &specific, &time_stamp, &variables)) return;
    // Locked per trap, not around the agent's Trap call, so an authentication trap from the port
    // can go out in between.
    sentravo::MutexLock lock(send_mutex_);
    counters_.out_traps += sender_.Send(enterprise, generic, specific, time_stamp, &variables);
  }
}

void SnmpService::Stop() {
  stopping_ = true;
  // Manual reset keeps the event set, so Run sees it even when Stop comes before Run starts
  // waiting.
  if (stop_event_ != nullptr) SetEvent(stop_event_);
}

}  // namespace snmpsvc
