/*
 * Backs the HeartbeatSystem interface with real machines: one process-wide RealHeartbeatSystem
 * forwards pings to fPingNode and interval reads to ReadHeartbeatIntervalOverDmi. That read runs a
 * fixed chain (ping, DMI connection, card component, alerts-group attribute), and any failing step
 * logs its call and returns -1.
 */
#include "heartbeat/monitor/heartbeat_system.h"

#include "common/card/card_constants.h"
#include "common/dmiaccess/dmiaccess.h"
#include "common/log/log.h"

namespace pulsewatch {
namespace {

class RealHeartbeatSystem final : public HeartbeatSystem {
 public:
  std::int32_t ReadHeartbeatInterval(const std::string& name) override {
    return ReadHeartbeatIntervalOverDmi(name.c_str());
  }
  bool Ping(const std::string& name) override { return fPingNode(name.c_str()); }
};

}  // namespace

HeartbeatSystem& DefaultHeartbeatSystem() {
  // A function-local static, so it is built once on first use and every caller shares it.
  static RealHeartbeatSystem system;
  return system;
}

std::int32_t ReadHeartbeatIntervalOverDmi(const char* name) {
  if (!fPingNode(name)) {
    WriteLog("PulseWatch : fPingNode failed");
    return -1;
  }
  DmiConnection connection;  // closed by its destructor on every way out
  if (MakeRemoteConnection(connection, name, kDmiRpcKind, kDmiProtocolSequence) != 0) {
    WriteLog("PulseWatch : MakeRemoteConnection failed");
    return -1;
  }
  DmiStatus status = 0;
  LONG component = GetComponentId(connection, sentravo::card::kComponentName, &status);
  // Failure is judged by the status, not by the component id returned.
  if (status != 0) {
    WriteLog("PulseWatch : GetComponentId failed");
    return -1;
  }
  DmiDataUnion* value = GetAttributeValue(connection, component, sentravo::card::kAlertsGroup,
                                          sentravo::card::kHeartbeatIntervalAttribute, &status);
  // Here a null value marks failure.
  if (value == nullptr) {
    WriteLog("PulseWatch : GetAttributeValue failed");
    return -1;
  }
  LONG interval = 0;
  ExtractAttributeValue(value, &interval);
  FreeAttributeValue(connection, value);
  CloseConnection(connection);
  return interval;
}

}  // namespace pulsewatch
