// The suite's own places in the registry (under HKEY_LOCAL_MACHINE) and the
// names of the values kept there.
#pragma once

namespace sentravo::keys {

// The product's settings: "TrapCommunity", the community of the formatted
// traps (the receiver's trap destination is registered under it too).
inline constexpr char kProductKey[] = "SOFTWARE\\Zorv\\Sentravo";
inline constexpr char kTrapCommunityValue[] = "TrapCommunity";
// "MapSyncIdleWaitMs" (REG_DWORD): how long MapSync may wait for events once
// its sweep of the nodes is done, in milliseconds; absent or 0, it waits 2
// microseconds on every pass. The suite's set-up writes it.
inline constexpr char kMapSyncIdleWaitValue[] = "MapSyncIdleWaitMs";

// The heartbeat monitor's settings, REG_DWORD values: "Interval"
// (milliseconds between presence checks), "Retries" (missed intervals
// tolerated) and "MaxNodes" (machines watched at most).
inline constexpr char kPulseWatchKey[] = "SOFTWARE\\PulseWatch";
inline constexpr char kIntervalValue[] = "Interval";
inline constexpr char kRetriesValue[] = "Retries";
inline constexpr char kMaxNodesValue[] = "MaxNodes";

// TrapRelay's registration as an extension agent of the SNMP service: the
// key the service's list of agents names, holding the library's "Pathname".
inline constexpr char kTrapRelayKey[] = "SOFTWARE\\Zorv\\TrapRelay\\CurrentVersion";
// The statistics agent StationStats's registration, beside TrapRelay's.
inline constexpr char kStationStatsKey[] = "SOFTWARE\\Zorv\\StationStats\\CurrentVersion";

}  // namespace sentravo::keys
