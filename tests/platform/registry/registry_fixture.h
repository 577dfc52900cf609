// Shared by the registry tests: a fresh station root, and short ways to set and
// read values through the public calls.
#pragma once

#include <string>

#include "platform/base/os.h"
#include "platform/registry/registry.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"

namespace sentravo::testing {

class RegistryTest : public StationTest {
 protected:
  void TearDown() override { os::ResetForTests(); }

  static std::string File() { return station::RegistryFile(); }

  // Creates HKLM\path with all access; fails the test on error.
  static HKEY Create(const char* path) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    EXPECT_EQ(rc, ERROR_SUCCESS) << RegLastErrorText();
    return key;
  }

  static LONG SetSz(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  }

  static LONG SetDword(HKEY key, const char* name, DWORD number) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  }

  // The text of a REG_SZ value, or "<error N>".
  static std::string GetSz(HKEY key, const char* subkey, const char* name) {
    char buffer[4096];
    DWORD size = sizeof buffer;
    LONG rc = RegGetValueA(key, subkey, name, RRF_RT_REG_SZ, nullptr, buffer, &size);
    if (rc != ERROR_SUCCESS) return "<error " + std::to_string(rc) + ">";
    return std::string(buffer, size - 1);
  }
};

}  // namespace sentravo::testing
