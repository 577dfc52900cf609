// The registry calls as callers see them: keys open or fail, names without
// case, sizes and types as the original reports them, enumeration, deletion,
// access and stale handles.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "tests/platform/registry/registry_fixture.h"

namespace {

using sentravo::testing::ReadFile;
using sentravo::testing::RegistryTest;

std::vector<std::string> ValueNames(HKEY key) {
  std::vector<std::string> names;
  char name[256];
  // The index runs from 0 until ERROR_NO_MORE_ITEMS; any other failure is reported and stops the
  // loop instead of spinning.
  for (DWORD i = 0;; ++i) {
    // cch is reset before each call because a successful call overwrites it with the name length,
    // not counting the NUL.
    DWORD cch = sizeof name;
    LONG rc = RegEnumValueA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS) << RegLastErrorText();
    if (rc != ERROR_SUCCESS) break;
    // The string is built from cch bytes, so the name is taken exactly as reported.
    names.emplace_back(name, cch);
  }
  return names;
}

std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  char name[256];
  // Walks subkeys the same way the value loop does, with cch reset for each index.
  for (DWORD i = 0;; ++i) {
    DWORD cch = sizeof name;
    LONG rc = RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS) << RegLastErrorText();
    if (rc != ERROR_SUCCESS) break;
    names.emplace_back(name, cch);
  }
  return names;
}

TEST_F(RegistryTest, OpeningAMissingKeyFailsWithoutCreatingAFile) {
  // A non-null dummy handle shows that the failed open writes nullptr into the out handle.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", 0,
                          KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  // The error text names the full path, root included.
  EXPECT_NE(RegLastErrorText().find("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet"), std::string::npos)
      << RegLastErrorText();
  // The roots always exist, even with no file at all.
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS}) {
    // An empty subkey name opens the root itself; each root opens with no subkeys even before any
    // file exists.
    ASSERT_EQ(RegOpenKeyExA(root, "", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(key).empty());
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
  struct stat st;
  // stat failing means no file was created by any of the reads above.
  EXPECT_NE(::stat(File().c_str(), &st), 0) << "a read made registry.reg";
}

TEST_F(RegistryTest, CreateMakesMissingParentsAndTellsWhatHappened) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  // The disposition tells apart a newly made key and an existing one; the parent keys along the
  // path are made as well.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zorv\\Sentravo", 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // A trailing backslash names the same key, and options 0 work the same as
  // REG_OPTION_NON_VOLATILE.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zorv\\Sentravo\\", 0, nullptr, 0, KEY_READ, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zorv", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(key), std::vector<std::string>{"Sentravo"});
  RegCloseKey(key);
  // Empty keys are kept in the file too.
  EXPECT_NE(ReadFile(File()).find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorv\\Sentravo]\n"), std::string::npos);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseButKeepTheirCase) {
  HKEY key = Create("SOFTWARE\\PulseWatch");
  ASSERT_EQ(SetDword(key, "Interval", 300000), ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\PULSEWATCH", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  DWORD number = 0, size = sizeof number, type = REG_NONE;
  // Both the key path and the value name are matched in a case other than the one stored.
  ASSERT_EQ(RegQueryValueExA(key, "INTERVAL", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(number, 300000u);
  // Setting through another case replaces the value; the first spelling stays.
  ASSERT_EQ(SetDword(key, "interval", 600000), ERROR_SUCCESS);
  // Exactly one name is listed, still in the spelling it was first set with.
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{"Interval"});
  RegCloseKey(key);

  // Enumeration from an open in another case lists the subkey in its stored case.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(key), std::vector<std::string>{"PulseWatch"});
  RegCloseKey(key);

  // Only ASCII letters fold: "Ä" and "ä" (UTF-8) are two names.
  key = Create("SOFTWARE\\PulseWatch");
  ASSERT_EQ(SetSz(key, "\xC3\x84", "upper"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(key, "\xC3\xA4", "lower"), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(key, nullptr, "\xC3\x84"), "upper");
  EXPECT_EQ(GetSz(key, nullptr, "\xC3\xA4"), "lower");
  RegCloseKey(key);
}

TEST_F(RegistryTest, QueryReportsSizesAsTheOriginalDoes) {
  HKEY key = Create("SOFTWARE\\Classes\\SMS\\SMS_INI\\CLIENT\\PATH");
  ASSERT_EQ(SetSz(key, nullptr, "C:\\SMS.INI"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "Number", 0x12345678), ERROR_SUCCESS);

  // Size only.
  DWORD size = 0, type = REG_NONE;
  // An empty name and nullptr both address the default value. "C:\SMS.INI" is 10 characters, so 11
  // bytes with the NUL.
  ASSERT_EQ(RegQueryValueExA(key, "", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 11u);  // with the NUL
  // Too small: nothing copied, the size needed reported.
  char small[10];
  std::memset(small, '#', sizeof small);
  size = sizeof small;
  // 10 bytes is one short of 11, so nothing is copied and the size needed is written back.
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(small[0], '#');
  // Big enough: the text with its NUL.
  char big[64];
  size = sizeof big;
  ASSERT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(big), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 11u);
  EXPECT_STREQ(big, "C:\\SMS.INI");

  BYTE bytes[4];
  size = sizeof bytes;
  // The value name matches without case, and the data is the DWORD's four bytes.
  ASSERT_EQ(RegQueryValueExA(key, "number", nullptr, &type, bytes, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  // 0x12345678 is stored low byte first: 0x78 at index 0 and 0x12 at index 3.
  EXPECT_EQ(bytes[0], 0x78);  // little-endian
  EXPECT_EQ(bytes[3], 0x12);

  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  DWORD reserved = 0;
  // A non-null reserved pointer is refused even when it points at zero.
  EXPECT_EQ(RegQueryValueExA(key, "Number", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  // A data buffer with no size pointer is refused.
  EXPECT_EQ(RegQueryValueExA(key, "Number", nullptr, nullptr, bytes, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);

  // A key without a default value has none to read.
  key = Create("SOFTWARE\\Empty");
  // A key made without a default value reports the default as not found.
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryTest, SetKeepsOnlyStringsAndFourByteDwords) {
  HKEY key = Create("SOFTWARE\\Set");
  // The array is 8 bytes: abc, a NUL, def and the final NUL.
  const char text[] = "abc\0def";
  // With or without the NUL in the length, and a length that cuts the text.
  ASSERT_EQ(RegSetValueExA(key, "WithNul", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "WithoutNul", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 3), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Cut", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 2), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "PastNul", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 8), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Empty", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(key, nullptr, "WithNul"), "abc");
  EXPECT_EQ(GetSz(key, nullptr, "WithoutNul"), "abc");
  EXPECT_EQ(GetSz(key, nullptr, "Cut"), "ab");
  EXPECT_EQ(GetSz(key, nullptr, "PastNul"), "abc");
  EXPECT_EQ(GetSz(key, nullptr, "Empty"), "");

  // The file is saved so it can be checked that no refused call below writes anything.
  std::string before = ReadFile(File());
  const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    DWORD type;
    DWORD size;
  } refused[] = {
      {REG_DWORD, 3},          {REG_DWORD, 8}, {REG_DWORD, 0}, {3 /* REG_BINARY */, 4}, {2 /* REG_EXPAND_SZ */, 4},
      {11 /* REG_QWORD */, 8}, {REG_NONE, 0}};
  for (const auto& c : refused) {
    EXPECT_EQ(RegSetValueExA(key, "Refused", 0, c.type, eight, c.size), ERROR_INVALID_PARAMETER)
        << "type " << c.type << " size " << c.size;
  }
  EXPECT_EQ(ReadFile(File()), before);
  RegCloseKey(key);
}

TEST_F(RegistryTest, GetValueRefusesOtherTypesAndNeverConverts) {
  HKEY key = Create("SOFTWARE\\PulseWatch");
  ASSERT_EQ(SetDword(key, "Interval", 300), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(key, "Text", "300"), ERROR_SUCCESS);
  RegCloseKey(key);

  struct Case {
    const char* value;
    DWORD flags;
    LONG expected;
  } cases[] = {
      {"Interval", RRF_RT_REG_DWORD, ERROR_SUCCESS},
      {"Interval", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE},
      {"Interval", RRF_RT_ANY, ERROR_SUCCESS},
      {"Text", RRF_RT_REG_SZ, ERROR_SUCCESS},
      {"Text", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE},
      {"Text", RRF_RT_REG_SZ | RRF_RT_REG_DWORD, ERROR_SUCCESS},
      {"Missing", RRF_RT_ANY, ERROR_FILE_NOT_FOUND},
      {"Text", 0, ERROR_INVALID_PARAMETER},
  };
  // A fresh zeroed buffer for each case keeps one case from feeding the next.
  for (const auto& c : cases) {
    BYTE data[16] = {};
    DWORD size = sizeof data, type = REG_NONE;
    // The flags limit which stored types may be returned. A DWORD is never turned into text, a
    // mask of SZ and DWORD accepts either, and flags of 0 are refused.
    EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PulseWatch", c.value, c.flags, &type, data, &size),
              c.expected)
        << c.value << " flags " << c.flags;
  }

  // The failure zeroes the buffer when asked to.
  char data[8];
  std::memset(data, 'x', sizeof data);
  DWORD size = sizeof data;
  // With RRF_ZEROONFAILURE a type mismatch clears all 8 bytes the size allows, and the error text
  // names the type that was found.
  EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PulseWatch", "Interval", RRF_RT_REG_SZ | RRF_ZEROONFAILURE,
                         nullptr, data, &size),
            ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(std::string(data, sizeof data), std::string(8, '\0'));
  EXPECT_NE(RegLastErrorText().find("REG_DWORD"), std::string::npos) << RegLastErrorText();
  // A missing subkey.
  EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope", "Interval", RRF_RT_ANY, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, EnumerationFollowsFileOrder) {
  HKEY key = Create("SOFTWARE\\Microsoft\\SMS\\Components\\SMS_TRAP_FILTER");
  // The subkeys are made in the order 2, 0, 1 to show that enumeration follows insertion rather
  // than sorting.
  for (const char* sub : {"2", "0", "1"}) {
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_SUCCESS);
    RegCloseKey(child);
  }
  for (const char* name : {"Zeta", "Alpha", ""}) ASSERT_EQ(SetSz(key, name, name), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, "Mid", 7), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(key), (std::vector<std::string>{"2", "0", "1"}));
  // The default value "" keeps its place as the third entry, in the order the values were set.
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"Zeta", "Alpha", "", "Mid"}));

  // Name and data of one entry; a short name buffer is refused with the size needed.
  char name[16];
  BYTE data[16];
  DWORD cch = sizeof name, size = sizeof data, type = REG_NONE;
  // Index 3 is Mid, the fourth value set, so its DWORD 7 comes back as four bytes.
  ASSERT_EQ(RegEnumValueA(key, 3, name, &cch, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, cch), "Mid");
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(data[0], 7);
  cch = 4;  // "Zeta" needs 5 with its NUL
  // cch counts the NUL when refusing: "Zeta" needs 5.
  EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(cch, 5u);
  cch = sizeof name;
  size = 2;
  // A short data buffer reports the byte size of the string with its NUL.
  EXPECT_EQ(RegEnumValueA(key, 1, name, &cch, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);  // "Alpha" and its NUL
  cch = 1;
  // Subkey "2" needs 2 characters with its NUL, and one is offered.
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(cch, 2u);

  // Class and time of a subkey: no class kept, the file's time given.
  char cls[8] = "x";
  DWORD cch_class = sizeof cls;
  // The FILETIME starts at zero, so a large high word can only come from the call.
  DWORD filetime[2] = {0, 0};
  cch = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(key, 2, name, &cch, nullptr, cls, &cch_class, filetime), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, cch), "1");
  EXPECT_EQ(cch_class, 0u);
  EXPECT_STREQ(cls, "");
  EXPECT_GT(filetime[1], 0x01D00000u);  // after 2014 in FILETIME terms
  cch = sizeof name;
  // Index 3 is past the three subkeys.
  EXPECT_EQ(RegEnumKeyExA(key, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  HKEY key = Create("SOFTWARE\\Hewlett-Packard\\OpenView\\Network Node Manager");
  ASSERT_EQ(SetSz(key, "PathName", "/opt/OV"), ERROR_SUCCESS);
  RegCloseKey(key);
  key = Create("SOFTWARE\\Hewlett-Packard");

  // A key with subkeys is not deleted by RegDeleteKeyA.
  EXPECT_EQ(RegDeleteKeyA(key, "OpenView"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(key, "Nope"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key, "Nope"), ERROR_FILE_NOT_FOUND);
  // An empty subkey on a root would delete the root, which is refused.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);  // no root goes

  // The value name is taken whole and never split at backslashes as a path.
  EXPECT_EQ(RegDeleteValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Hewlett-Packard\\OpenView\\Network Node Manager"),
            ERROR_FILE_NOT_FOUND)
      << "a value name is no path";
  // The deepest key goes first, through a path in another case; after that OpenView is empty and
  // can be deleted.
  ASSERT_EQ(RegDeleteKeyA(key, "openview\\network node manager"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyA(key, "OpenView"), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(key).empty());

  // A tree goes at once; with no subkey only what the key holds goes.
  RegCloseKey(Create("SOFTWARE\\Hewlett-Packard\\A\\B\\C"));
  ASSERT_EQ(SetSz(key, "Kept?", "no"), ERROR_SUCCESS);
  // Deleting the subtree A removes A\B\C in one call and leaves Kept? alone, since that value
  // belongs to key and not to A.
  ASSERT_EQ(RegDeleteTreeA(key, "a"), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(key).empty());
  RegCloseKey(Create("SOFTWARE\\Hewlett-Packard\\A\\B\\C"));
  // A null subkey clears the key's own subkeys and values but keeps the key, as the open that
  // follows shows.
  ASSERT_EQ(RegDeleteTreeA(key, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(key).empty());
  EXPECT_TRUE(ValueNames(key).empty());
  EXPECT_EQ(RegDeleteTreeA(key, "A"), ERROR_FILE_NOT_FOUND);
  HKEY again = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Hewlett-Packard", 0, KEY_READ, &again), ERROR_SUCCESS);
  RegCloseKey(again);
  RegCloseKey(key);
}

TEST_F(RegistryTest, AHandleWhoseKeyWasDeletedSaysSo) {
  // The handle stays open while the subtree above it is deleted through the root.
  HKEY key = Create("SYSTEM\\CurrentControlSet\\Services\\SNMP\\Parameters\\TrapConfiguration\\public");
  ASSERT_EQ(SetSz(key, "1", "127.0.0.1"), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SNMP"), ERROR_SUCCESS);

  DWORD size = 0;
  // Every call on the stale handle fails with ERROR_KEY_DELETED; none of them re-creates the key.
  EXPECT_EQ(RegQueryValueExA(key, "1", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(SetSz(key, "2", "127.0.0.2"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueA(key, "1"), ERROR_KEY_DELETED);
  HKEY child = nullptr;
  EXPECT_EQ(RegCreateKeyExA(key, "child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExA(key, "", 0, KEY_READ, &child), ERROR_KEY_DELETED);
  char name[8];
  DWORD cch = sizeof name;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_NE(RegLastErrorText().find("deleted"), std::string::npos) << RegLastErrorText();
  // Nothing was brought back by those calls.
  EXPECT_EQ(ReadFile(File()).find("SNMP"), std::string::npos);
  // Closing a stale handle still succeeds.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, AccessAskedForIsEnforced) {
  RegCloseKey(Create("SOFTWARE\\PulseWatch\\Existing"));
  HKEY reader = nullptr, writer = nullptr, child = nullptr;
  // reader holds only KEY_READ and writer only KEY_SET_VALUE, both on the same key.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PulseWatch", 0, KEY_READ, &reader), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PulseWatch", 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);
  std::string before = ReadFile(File());

  // Every call that would change something is refused through reader, and the file stays byte for
  // byte the same.
  EXPECT_EQ(SetDword(reader, "Interval", 1), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(reader, "Interval"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(reader, "Existing"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(reader, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExA(reader, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadFile(File()), before);
  // Opening an existing subkey through RegCreateKeyExA writes nothing, so it is allowed.
  ASSERT_EQ(RegCreateKeyExA(reader, "Existing", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr), ERROR_SUCCESS);
  RegCloseKey(child);

  ASSERT_EQ(SetDword(writer, "Interval", 1), ERROR_SUCCESS);
  DWORD size = 0;
  // KEY_SET_VALUE grants no reading: both query and enumeration are refused through writer.
  EXPECT_EQ(RegQueryValueExA(writer, "Interval", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  char name[8];
  DWORD cch = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(writer, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  // reader sees the value writer stored, because both refer to the same key.
  EXPECT_EQ(RegQueryValueExA(reader, "Interval", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(reader);
  RegCloseKey(writer);
}

TEST_F(RegistryTest, BadHandlesAndNamesAreRefused) {
  HKEY key = Create("SOFTWARE\\X");
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  DWORD size = 0;
  // A closed handle is invalid for all further calls, a second close included; null is invalid
  // too.
  EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegSetValueExA(nullptr, "v", 0, REG_SZ, nullptr, 0), ERROR_INVALID_HANDLE);
  // Closing a predefined root reports success.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

  HKEY out = nullptr;
  // Refused names: an empty component, a leading backslash, and a line feed or tab inside a name.
  for (const char* bad : {"SOFTWARE\\\\X", "\\SOFTWARE", "SOFTWARE\\Line\nFeed", "SOFTWARE\\Tab\there"}) {
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
              ERROR_INVALID_NAME)
        << bad;
  }
  // A single component of 256 characters is refused.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, std::string(256, 'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &out, nullptr),
            ERROR_INVALID_NAME);
  // Option 1 asks for a volatile key, which is refused as not supported.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\V", 0, nullptr, 1 /* volatile */, KEY_ALL_ACCESS, nullptr,
                            &out, nullptr),
            ERROR_NOT_SUPPORTED);
  // A null out-handle pointer is refused.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, EveryCallSeesTheCurrentFile) {
  HKEY key = Create("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName");
  ASSERT_EQ(SetSz(key, "ComputerName", "STATION1"), ERROR_SUCCESS);
  EXPECT_EQ(GetSz(key, nullptr, "ComputerName"), "STATION1");
  // Another writer (here: a person with an editor) replaces the file.
  ASSERT_TRUE(sentravo::testing::WriteFile(
      File(),
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName]\r\n"
      "\"ComputerName\"=\"STATION-TWO\"\r\n"));
  // The value is read through the handle opened before the file was replaced and reflects the new
  // contents, so no call serves data from before the change.
  EXPECT_EQ(GetSz(key, nullptr, "ComputerName"), "STATION-TWO");
  RegCloseKey(key);
}

}  // namespace
