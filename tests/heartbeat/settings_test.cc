/*
 * Tests how the settings object reads the poll interval, retry count and node limit from a
 * registry key and writes the first two back. Each test sets up the key or values through the
 * fixture's registry helpers, calls Read or a setter, then checks the value in memory, the value
 * stored in the registry and the log messages. Read takes stored values as they are, while the
 * setters raise the interval to a minimum and store the retry count plus one. A missing key or
 * value, a wrongly typed value or a failed write leaves the value in memory and adds a log message
 * instead of an error return.
 */
#include "heartbeat/nodes/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/keys/registry_keys.h"
#include "nodes_test_support.h"
#include "platform/base/os.h"
#include "platform/registry/registry.h"

namespace pulsewatch {
namespace {

using sentravo::keys::kIntervalValue;
using sentravo::keys::kMaxNodesValue;
using sentravo::keys::kPulseWatchKey;
using sentravo::keys::kRetriesValue;

class SettingsTest : public testing::NodesTest {
 protected:
  // Clears the injected os failures before the base teardown, so a test that fails early cannot
  // leave a failing rename behind for the next test.
  void TearDown() override {
    os::ResetForTests();
    NodesTest::TearDown();
  }

  // ASSERT_EQ inside these static helpers only leaves the helper, not the test, on failure.
  static void CreateKey() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPulseWatchKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static void SetDword(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPulseWatchKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Returns nullopt on any failure, including a value of another type, because RRF_RT_REG_DWORD
  // restricts the read to REG_DWORD.
  static std::optional<DWORD> StoredDword(const char* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kPulseWatchKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return value;
  }

  Settings settings_;
};

// Built from the key path, so the expected text follows the key constant.
const std::string kNoKey = std::string("Could not find the registry key ") + kPulseWatchKey;

TEST_F(SettingsTest, WithoutTheKeyTheDefaultsHoldAndTheKeyIsNeverCreated) {
  settings_.Read();
  // With no key, the defaults are 300000 for the interval and 3 for retries.
  EXPECT_EQ(settings_.poll_interval(), 300000u);
  EXPECT_EQ(settings_.num_retries(), 3u);

  EXPECT_EQ(settings_.SetPollInterval(600000), 0u);
  EXPECT_EQ(settings_.SetNumRetries(5), 0u);
  EXPECT_EQ(settings_.poll_interval(), 600000u);
  // The setter holds one more than asked: 5 becomes 6.
  EXPECT_EQ(settings_.num_retries(), 6u);
  HKEY key = nullptr;
  // The setters log and return 0 rather than create the missing key.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPulseWatchKey, 0, KEY_READ, &key),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // One Read and the two setters together produce these four identical messages.
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{kNoKey, kNoKey, kNoKey, kNoKey}));
}

TEST_F(SettingsTest, StoredValuesAreUsedAsStored) {
  SetDword(kIntervalValue, 1000);  // below the setter's minimum, still taken
  SetDword(kRetriesValue, 7);
  settings_.Read();
  EXPECT_EQ(settings_.poll_interval(), 1000u);
  EXPECT_EQ(settings_.num_retries(), 7u);
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(SettingsTest, TooShortAnIntervalIsLoggedOnceAndTheCheckerKeepsToItsFloor) {
  struct Case {
    DWORD stored, wait;
    bool logged;
  } cases[] = {
      {0, kShortestCheckWait, true}, {99, kShortestCheckWait, true}, {100, 100, false}, {300000, 300000, false}};
  // The retry value is stored so that only the interval can cause a log message.
  SetDword(kRetriesValue, 3);
  for (const Case& c : cases) {
    SetDword(kIntervalValue, c.stored);
    // The log is shared across iterations, so each case counts only the messages it added.
    const std::size_t logged_before = LogMessages().size();
    Settings settings;
    settings.Read();
    EXPECT_EQ(settings.poll_interval(), c.stored);  // kept as stored
    // Stored 0 and 99 give kShortestCheckWait and are logged; 100 and 300000 pass through
    // unchanged without a message.
    EXPECT_EQ(settings.check_wait(), c.wait) << c.stored;
    EXPECT_EQ(LogMessages().size() - logged_before, c.logged ? 1u : 0u) << c.stored;
  }
}

TEST_F(SettingsTest, MaxNodesHasAGenerousDefaultAndIsReadWhenSet) {
  SetDword(kIntervalValue, 300000);
  SetDword(kRetriesValue, 3);
  Settings settings;
  settings.Read();
  EXPECT_EQ(settings.max_nodes(), kDefaultMaxNodes);
  // No message is expected for the absent node limit, unlike the interval and retries.
  EXPECT_TRUE(LogMessages().empty());  // its absence is no fault
  SetDword(kMaxNodesValue, 2);
  // A second Read on the same object picks up the value written after the first.
  settings.Read();
  EXPECT_EQ(settings.max_nodes(), 2u);
}

TEST_F(SettingsTest, MissingOrMistypedValuesKeepTheDefaults) {
  CreateKey();
  settings_.Read();
  EXPECT_EQ(settings_.poll_interval(), 300000u);
  EXPECT_EQ(settings_.num_retries(), 3u);
  // The key exists but holds no values, so each missing value logs its own message.
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{"Could not get the polling interval.", "Could not get the number of retries."}));

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPulseWatchKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const char text[] = "600000";
  // A REG_SZ interval is not accepted as a number: the default of 300000 stays, while the DWORD
  // retry value of 9 is read as stored.
  ASSERT_EQ(RegSetValueExA(key, kIntervalValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);
  RegCloseKey(key);
  SetDword(kRetriesValue, 9);
  Settings fresh;
  fresh.Read();
  EXPECT_EQ(fresh.poll_interval(), 300000u);
  EXPECT_EQ(fresh.num_retries(), 9u);
}

TEST_F(SettingsTest, SetPollIntervalNeverGoesBelowTheMinimumAndIsStored) {
  CreateKey();
  struct Case {
    DWORD asked, set;
  } cases[] = {{60000, 300000}, {0, 300000}, {299999, 300000}, {300000, 300000}, {600000, 600000}};
  for (const Case& c : cases) {
    EXPECT_EQ(settings_.SetPollInterval(c.asked), 0u);
    EXPECT_EQ(settings_.poll_interval(), c.set) << c.asked;
    // Each accepted value is also written to the registry, and no message is logged.
    EXPECT_EQ(StoredDword(kIntervalValue), c.set) << c.asked;
  }
  EXPECT_TRUE(LogMessages().empty());
}

TEST_F(SettingsTest, SetNumRetriesStoresOneMoreAndReadsBackAsStored) {
  CreateKey();
  EXPECT_EQ(settings_.SetNumRetries(2), 0u);
  EXPECT_EQ(settings_.num_retries(), 3u);
  // Asking for 2 stores 3; a fresh Read returns 3 unchanged, and asking for 0 stores 1.
  EXPECT_EQ(StoredDword(kRetriesValue), 3u);
  Settings fresh;
  fresh.Read();
  EXPECT_EQ(fresh.num_retries(), 3u) << "the stored value is used as it is, not raised again";
  EXPECT_EQ(fresh.SetNumRetries(0), 0u);
  EXPECT_EQ(StoredDword(kRetriesValue), 1u);
}

TEST_F(SettingsTest, FailedRegistryWriteIsLoggedAndTheValueInMemoryHolds) {
  CreateKey();
  SetDword(kIntervalValue, 400000);
  SetDword(kRetriesValue, 4);
  // Rename fails from the first call on and keeps failing, so both registry writes fail while the
  // setters still return 0.
  os::FailNthCall(os::Call::rename, 1, ENOSPC, /*persistent=*/true);
  EXPECT_EQ(settings_.SetPollInterval(900000), 0u);
  EXPECT_EQ(settings_.SetNumRetries(8), 0u);
  // The failure injection is reset before StoredDword reads, so the reads themselves succeed.
  os::ResetForTests();
  EXPECT_EQ(settings_.poll_interval(), 900000u);
  EXPECT_EQ(settings_.num_retries(), 9u);
  // The registry keeps 400000 and 4, while memory holds 900000 and 8 plus one.
  EXPECT_EQ(StoredDword(kIntervalValue), 400000u);
  EXPECT_EQ(StoredDword(kRetriesValue), 4u);
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{"Could not set Polling Interval.", "Could not set Number of Retries."}));
}

}  // namespace
}  // namespace pulsewatch
