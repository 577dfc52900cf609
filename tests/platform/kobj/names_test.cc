#include "platform/kobj/names.h"

#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/kobj/kobj_fixture.h"

namespace kobj_test {
namespace {

namespace fs = std::filesystem;

// Every file under the station root that is not directly in run/.
std::vector<std::string> FilesOutsideRunDir(const std::string& root) {
  // Walks every non-directory entry under root and keeps those whose parent directory differs from
  // run.
  std::vector<std::string> outside;
  fs::path run = fs::path(station::RunDir()).parent_path();
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    if (entry.path().parent_path() != run) outside.push_back(entry.path().string());
  }
  return outside;
}

// The names include path separators, dot segments, absolute paths, backslashes, text that is
// already percent-encoded, blanks, non-ASCII bytes, a leading dash and a glob character.
const char* const kHostileNames[] = {
    "..", ".",      "../escape",        "../../etc/passwd", "/etc/passwd", "a/b", "a/../../b", "dir\\..\\..\\x",
    "~",  "%2E%2E", "name with blanks", "caf\xc3\xa9",      "-rf",         "*"};

TEST_F(KobjTest, HostileNamesStayInTheRunDirectory) {
  std::vector<UniqueHandle> held;
  for (const char* name : kHostileNames) {
    SCOPED_TRACE(name);
    held.emplace_back(CreateEventA(nullptr, FALSE, FALSE, name));
    ASSERT_NE(held.back(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Adding "/map" gives each mapping a name apart from its event, which the shared namespace
    // requires, and puts one more separator through the encoding.
    std::string map_name = std::string(name) + "/map";
    held.emplace_back(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, map_name.c_str()));
    ASSERT_NE(held.back(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The same name finds the same object again.
    UniqueHandle again(OpenEventA(SYNCHRONIZE, FALSE, name));
    EXPECT_NE(again, nullptr);
  }
  // Two files per name shows that no two hostile names encoded to the same file.
  EXPECT_EQ(ObjectFiles().size(), 2 * std::size(kHostileNames));
  EXPECT_EQ(FilesOutsideRunDir(root_.path()), std::vector<std::string>{});
  // "../escape" made nothing beside the station root.
  EXPECT_FALSE(fs::exists(fs::path(root_.path()).parent_path() / "escape"));
}

TEST_F(KobjTest, EncodingIsOneToOneAndKeepsPlainNames) {
  using kobj::internal::EncodeName;
  EXPECT_EQ(EncodeName("ZorvIssueTrap"), "kobj.ZorvIssueTrap");
  // '/' becomes %2F, and '%' itself is escaped as %25, so "a%2Fb" becomes "a%252Fb" and cannot
  // collide with "a/b".
  EXPECT_EQ(EncodeName("a/b"), "kobj.a%2Fb");
  EXPECT_EQ(EncodeName("a%2Fb"), "kobj.a%252Fb");
  EXPECT_EQ(EncodeName(".."), "kobj.%2E%2E");
  // Objects under names that differ only in what is encoded stay apart.
  std::vector<UniqueHandle> held;
  // These names differ only in escaped characters, dots or case, so each reports ERROR_SUCCESS as
  // a separate object.
  for (const char* name : {"a/b", "a%2Fb", "a_b", "A/B", "a.b"}) {
    held.emplace_back(CreateEventA(nullptr, FALSE, FALSE, name));
    ASSERT_NE(held.back(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << name;
  }
}

TEST_F(KobjTest, RefusedNamesAreInvalidNames) {
  // 300 characters are too long as they stand.
  const std::string too_long(300, 'n');
  // Each '/' encodes to "%2F", so 90 of them plus "kobj." make 275 characters, which is too long
  // although the raw name is short.
  const std::string encoded_too_long(90, '/');
  for (const char* name :
       {"bad\nname", "tab\there", "\x01", "del\x7f", "Global\\", too_long.c_str(), encoded_too_long.c_str()}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  }
  // An empty name is refused on open as well.
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, ""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_TRUE(ObjectFiles().empty());
}

TEST_F(KobjTest, SessionPrefixesNameTheSameObject) {
  UniqueHandle global(CreateEventA(nullptr, FALSE, FALSE, "Global\\Channel"));
  ASSERT_NE(global, nullptr);
  for (const char* name : {"Channel", "Local\\Channel", "global\\Channel"}) {
    UniqueHandle same(CreateEventA(nullptr, FALSE, FALSE, name));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << name;
  }
  // Object names themselves are case-sensitive.
  UniqueHandle other(CreateEventA(nullptr, FALSE, FALSE, "channel"));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(KobjTest, EventsAndMappingsShareOneNamespace) {
  UniqueHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "Taken"));
  UniqueHandle event(CreateEventA(nullptr, FALSE, FALSE, "AlsoTaken"));
  ASSERT_TRUE(mapping && event);
  // A name held by the other kind is refused as ERROR_INVALID_HANDLE, both on create and on open.
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "Taken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Taken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "AlsoTaken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "AlsoTaken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Once the holders let go, the names are free for either kind.
  mapping.reset();
  event.reset();
  UniqueHandle swapped_event(CreateEventA(nullptr, FALSE, FALSE, "Taken"));
  UniqueHandle swapped_mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "AlsoTaken"));
  EXPECT_NE(swapped_event, nullptr);
  EXPECT_NE(swapped_mapping, nullptr);
}

}  // namespace
}  // namespace kobj_test
