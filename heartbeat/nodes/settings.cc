/*
 * Keeps the pacing settings as REG_DWORD values under one HKEY_LOCAL_MACHINE key, with atomics in
 * memory as the values the presence checker reads. Each read or write opens the key afresh and
 * closes it again, so no handle is held between calls. The setters store to memory first and only
 * then try the registry, so with no key or a failed write the new value still holds in memory.
 */
#include "heartbeat/nodes/settings.h"

#include "common/keys/registry_keys.h"
#include "common/log/log.h"
#include "platform/registry/registry.h"

namespace pulsewatch {
namespace {

using sentravo::keys::kPulseWatchKey;

// Opens the settings key for reading and writing; null (logged) when it is
// not there.
HKEY OpenSettingsKey() {
  HKEY key = nullptr;
  // KEY_WRITE is asked for even when only reading, so a key that this process may only read is
  // logged as missing and treated as absent.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPulseWatchKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) {
    WriteLog("Could not find the registry key %s", kPulseWatchKey);
    return nullptr;
  }
  return key;
}

void ReadValue(const char* name, const char* failure, std::atomic<DWORD>* setting) {
  HKEY key = OpenSettingsKey();
  if (key == nullptr) return;
  DWORD value = 0;
  DWORD size = sizeof value;
  // RRF_RT_REG_DWORD makes a value of any other type fail here, so the setting keeps what it held
  // before: the default on the first read.
  if (RegGetValueA(key, nullptr, name, RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS) {
    setting->store(value);
  } else {
    WriteLog("%s", failure);
  }
  RegCloseKey(key);
}

void WriteValue(const char* name, DWORD value, const char* failure) {
  HKEY key = OpenSettingsKey();
  if (key == nullptr) return;
  if (RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) != ERROR_SUCCESS) {
    WriteLog("%s", failure);
  }
  RegCloseKey(key);
}

}  // namespace

void Settings::Read() {
  ReadValue(sentravo::keys::kIntervalValue, "Could not get the polling interval.", &poll_interval_);
  ReadValue(sentravo::keys::kRetriesValue, "Could not get the number of retries.", &num_retries_);
  if (poll_interval_.load() < kShortestCheckWait) {
    WriteLog("PulseWatch : An Interval of %u ms is too short; presence checks are made every %u ms",
             static_cast<unsigned>(poll_interval_.load()), static_cast<unsigned>(kShortestCheckWait));
  }
  // An optional value: its absence is no fault and is not logged.
  DWORD value = 0;
  DWORD size = sizeof value;
  // Read by path instead of through OpenSettingsKey, so a missing key is not logged; a stored 0 is
  // ignored and the limit stays as it was.
  if (RegGetValueA(HKEY_LOCAL_MACHINE, kPulseWatchKey, sentravo::keys::kMaxNodesValue, RRF_RT_REG_DWORD, nullptr,
                   &value, &size) == ERROR_SUCCESS &&
      value > 0) {
    max_nodes_.store(value);
  }
}

DWORD Settings::SetPollInterval(DWORD ms) {
  DWORD interval = ms < kMinPollInterval ? kMinPollInterval : ms;
  poll_interval_.store(interval);
  WriteValue(sentravo::keys::kIntervalValue, interval, "Could not set Polling Interval.");
  return 0;
}

DWORD Settings::SetNumRetries(DWORD retries) {
  // Example: SetNumRetries(2) stores and writes 3.
  DWORD stored = retries + 1;
  num_retries_.store(stored);
  WriteValue(sentravo::keys::kRetriesValue, stored, "Could not set Number of Retries.");
  return 0;
}

}  // namespace pulsewatch
