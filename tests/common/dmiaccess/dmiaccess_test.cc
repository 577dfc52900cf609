// The access layer against a real DMI service provider on loopback, serving
// the card's MIF from the test's station root.
#include "common/dmiaccess/dmiaccess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/card/card_constants.h"
#include "platform/net/net.h"
#include "tests/common/dmiaccess/provider_fixture.h"

namespace {

using sentravo::testing::CardMifPath;
using sentravo::testing::DmiStationTest;
using sentravo::testing::InventoryMifPath;
using sentravo::testing::StationRoot;
using sentravo::testing::WriteFile;

using sentravo::card::kAlertsGroup;
using sentravo::card::kAlertTargetAttribute;
using sentravo::card::kHeartbeatIntervalAttribute;
// GetComponentId matches this name exactly, with no case folding or prefix match.
constexpr const char* kCard = sentravo::card::kComponentName;

// Each test starts the provider itself with the MIF files it needs; component ids follow the order
// of those files.
class DmiAccessTest : public DmiStationTest {
 protected:
  // Connects `connection` to the provider at 127.0.0.1 and finds the card.
  LONG ConnectToCard(DmiConnection& connection) {
    // Failures here are only expectations, so the id is still returned; callers assert it is
    // positive, since a miss gives -1.
    EXPECT_EQ(MakeRemoteConnection(connection, "127.0.0.1", kDmiRpcKind, kDmiProtocolSequence), 0u);
    // Seeding status with 99 keeps an unwritten status from passing as 0.
    DmiStatus status = 99;
    LONG id = GetComponentId(connection, kCard, &status);
    EXPECT_EQ(status, 0u);
    return id;
  }

  // Reads an integer attribute of the card; fails the test on any problem.
  LONG ReadInteger(DmiConnection& connection, LONG card, DWORD group, DWORD attribute) {
    DmiStatus status = 99;
    // On any failure this returns INT32_MIN, a value no test expects.
    DmiDataUnion* value = GetAttributeValue(connection, card, group, attribute, &status);
    EXPECT_EQ(status, 0u) << StatusText(status);
    if (value == nullptr) return INT32_MIN;
    LONG number = INT32_MIN;
    // A null return means the value was an integer and was written to number; a non-null return
    // would be bytes.
    EXPECT_EQ(ExtractAttributeValue(value, &number), nullptr);
    FreeAttributeValue(connection, value);
    return number;
  }
};

TEST_F(DmiAccessTest, ConnectsFindsTheCardAndCloses) {
  StartProvider({InventoryMifPath(), CardMifPath()});
  DmiConnection connection;
  EXPECT_EQ(connection.handle, 0u);
  EXPECT_EQ(connection.memoryContext, 0u);
  // Here the descriptor is written out as literals.
  ASSERT_EQ(MakeRemoteConnection(connection, "127.0.0.1", "dce", "ncacn_ip_tcp"), 0u);
  EXPECT_NE(connection.handle, 0u);
  DmiStatus status = 99;
  // The inventory component comes first; the card is the second.
  EXPECT_EQ(GetComponentId(connection, kCard, &status), 2);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(GetComponentId(connection, "Zorv Network Interface Card Inventory", &status), 1);
  DmiHandle handle = connection.handle;
  CloseConnection(connection);
  EXPECT_EQ(connection.handle, 0u);
  // The handle is gone at the provider's end too.
  EXPECT_EQ(DmiUnregister(handle), kDmiIllegalHandle);
  CloseConnection(connection);  // nothing to do the second time
  EXPECT_EQ(connection.handle, 0u);
}

TEST_F(DmiAccessTest, AConnectionClosesWhenItGoesAway) {
  StartProvider({CardMifPath()});
  DmiHandle handle = 0;
  {
    DmiConnection connection;
    ASSERT_EQ(MakeRemoteConnection(connection, "127.0.0.1", kDmiRpcKind, kDmiProtocolSequence), 0u);
    handle = connection.handle;
  }
  // The destructor closed the connection when it left scope.
  EXPECT_EQ(DmiUnregister(handle), kDmiIllegalHandle);
}

TEST_F(DmiAccessTest, AHostNameConnectsWhereThePingRefusesIt) {
  StartProvider({CardMifPath()});
  // The hosts file maps cardhost to loopback. fPingNode still returns false for it, while
  // MakeRemoteConnection resolves and connects.
  ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.1 cardhost\n"));
  EXPECT_FALSE(fPingNode("cardhost"));
  DmiConnection connection;
  ASSERT_EQ(MakeRemoteConnection(connection, "cardhost", kDmiRpcKind, kDmiProtocolSequence), 0u);
  DmiStatus status = 99;
  EXPECT_GT(GetComponentId(connection, kCard, &status), 0);
}

TEST_F(DmiAccessTest, ConnectionFailuresReturnTheirStatus) {
  // Nothing listens on the services file's DMI port.
  DmiConnection connection;
  // No provider was started, so the connection fails with status 529 and the handle stays 0.
  DmiStatus status = MakeRemoteConnection(connection, "127.0.0.1", kDmiRpcKind, kDmiProtocolSequence);
  EXPECT_EQ(status, 529u);
  EXPECT_EQ(StatusText(status), "The service provider on the remote machine is inactive.");
  EXPECT_EQ(connection.handle, 0u);
  // A descriptor that cannot be made is returned at once.
  EXPECT_EQ(MakeRemoteConnection(connection, "127.0.0.1", "carrier-pigeon", kDmiProtocolSequence),
            kDmiIllegalParameter);
  EXPECT_EQ(connection.handle, 0u);
  // Without a connection the listing fails with the library's status.
  LONG id = GetComponentId(connection, kCard, &status);
  EXPECT_EQ(id, -1);
  EXPECT_NE(status, 0u);
}

TEST_F(DmiAccessTest, ComponentNamesCompareExactlyAndTheFirstWins) {
  // A machine with a component whose name differs only in case, ahead of two
  // copies of the card.
  std::string variant = sentravo::testing::ReadFile(CardMifPath());
  const std::string name = std::string("Name = \"") + kCard + "\"";
  std::size_t at = variant.find(name);
  ASSERT_NE(at, std::string::npos);
  // Only the first Name line is replaced. The variant becomes component 1 and the two copies of
  // the card become 2 and 3.
  variant.replace(at, name.size(), "Name = \"ZORV Network Interface Card\"");
  std::string variant_path = StationPath("variant.mif");
  ASSERT_TRUE(WriteFile(variant_path, variant));
  StartProvider({variant_path, CardMifPath(), CardMifPath()});

  DmiConnection connection;
  ASSERT_EQ(MakeRemoteConnection(connection, "127.0.0.1", kDmiRpcKind, kDmiProtocolSequence), 0u);
  DmiStatus status = 99;
  // Both copies match, and the lower id wins.
  EXPECT_EQ(GetComponentId(connection, kCard, &status), 2);
  EXPECT_EQ(status, 0u);
  // A miss gives -1 with status 0, unlike a failed listing, which sets a non-zero status.
  EXPECT_EQ(GetComponentId(connection, "zorv network interface card", &status), -1);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(GetComponentId(connection, "Zorv Network Interface", &status), -1);  // no prefix match
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(GetComponentId(connection, "ZORV Network Interface Card", &status), 1);
}

TEST_F(DmiAccessTest, ReadsAndWritesAttributes) {
  StartProvider({CardMifPath()});
  DmiConnection connection;
  LONG card = ConnectToCard(connection);
  ASSERT_GT(card, 0);

  // The heartbeat interval as the card's MIF sets it, then written and read back.
  EXPECT_EQ(ReadInteger(connection, card, kAlertsGroup, kHeartbeatIntervalAttribute), 60);
  DmiDataUnion value{};
  DmiStatus status = 99;
  // Integer values are built from text, so the length argument is 0.
  ASSERT_TRUE(BuildAttributeValue(connection, 5, "1", 0, &value, &status));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(value.type, 5u);
  EXPECT_EQ(SetAttributeValue(connection, card, kAlertsGroup, kHeartbeatIntervalAttribute, &value), 0u);
  EXPECT_EQ(ReadInteger(connection, card, kAlertsGroup, kHeartbeatIntervalAttribute), 1);

  // The alert target: four bytes in network order.
  const BYTE address[] = {0x0A, 0x00, 0x00, 0x05};
  DmiDataUnion target{};
  ASSERT_TRUE(BuildAttributeValue(connection, 7, address, 4, &target, &status));
  EXPECT_EQ(target.type, 7u);
  EXPECT_EQ(SetAttributeValue(connection, card, kAlertsGroup, kAlertTargetAttribute, &target), 0u);
  // FreeBuiltValue releases the octet string and nulls the pointer, so a second free finds
  // nothing.
  FreeBuiltValue(connection, &target);
  EXPECT_EQ(target.value.octets, nullptr);

  DmiDataUnion* read = GetAttributeValue(connection, card, kAlertsGroup, kAlertTargetAttribute, &status);
  ASSERT_NE(read, nullptr);
  // The 1234 seed shows that extracting bytes leaves the integer out-parameter alone.
  LONG untouched = 1234;
  const BYTE* bytes = ExtractAttributeValue(read, &untouched);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 4), std::vector<BYTE>(address, address + 4));
  EXPECT_EQ(untouched, 1234);
  FreeAttributeValue(connection, read);
  // A null value is accepted and ignored.
  FreeAttributeValue(connection, nullptr);

  // A display string's bytes come back as its text.
  read = GetAttributeValue(connection, card, 1, 1, &status);
  ASSERT_NE(read, nullptr);
  bytes = ExtractAttributeValue(read, &untouched);
  ASSERT_NE(bytes, nullptr);
  // The display string's bytes end in a NUL, so they read as a C string.
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes), "Zorv Networks");
  EXPECT_EQ(untouched, 1234);
  FreeAttributeValue(connection, read);

  // Written values outlast the connection.
  CloseConnection(connection);
  DmiConnection again;
  LONG card_again = ConnectToCard(again);
  // The value written as 1 is still there on a new connection, so writes persist at the provider,
  // not in the connection.
  EXPECT_EQ(ReadInteger(again, card_again, kAlertsGroup, kHeartbeatIntervalAttribute), 1);
}

TEST_F(DmiAccessTest, NotFoundStatusesReachTheCaller) {
  StartProvider({CardMifPath()});
  DmiConnection connection;
  LONG card = ConnectToCard(connection);
  ASSERT_GT(card, 0);
  struct Row {
    LONG component;
    DWORD group, attribute;
    DmiStatus status;
    const char* text;
  };
  // Only one component is served, so card + 7 names none. Each row expects the same status from
  // the read and from the write.
  const Row rows[] = {
      {card + 7, kAlertsGroup, kHeartbeatIntervalAttribute, 258, "The specified component ID could not be found."},
      {card, 99, 1, 260, "The specified group could not be found."},
      {card, kAlertsGroup, 99, 256, "The specified attribute could not be found."},
  };
  DmiDataUnion value{};
  DmiStatus status = 99;
  ASSERT_TRUE(BuildAttributeValue(connection, 5, "30", 0, &value, &status));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    status = 99;
    // A failed read returns null and reports its reason only through status.
    EXPECT_EQ(GetAttributeValue(connection, row.component, row.group, row.attribute, &status), nullptr);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(StatusText(status), row.text);
    EXPECT_EQ(SetAttributeValue(connection, row.component, row.group, row.attribute, &value), row.status);
  }
  // The card's identity is read-only; a value of the wrong type is refused too.
  EXPECT_EQ(SetAttributeValue(connection, card, 1, 1, &value), 262u);
  DmiDataUnion text{};
  ASSERT_TRUE(BuildAttributeValue(connection, 8, "60", 0, &text, &status));
  EXPECT_EQ(SetAttributeValue(connection, card, kAlertsGroup, kHeartbeatIntervalAttribute, &text), 262u);
  EXPECT_EQ(StatusText(262), "Illegal value to set.");
  FreeBuiltValue(connection, &text);
}

TEST_F(DmiAccessTest, BuildsValuesFromTextAndBytes) {
  StartProvider({CardMifPath()});
  DmiConnection connection;
  ASSERT_EQ(MakeRemoteConnection(connection, "127.0.0.1", kDmiRpcKind, kDmiProtocolSequence), 0u);

  struct Number {
    DWORD type;
    const char* text;
    long long expected;
  };
  // Numbers parse like strtol: leading blanks are skipped, one sign is taken, and trailing junk is
  // ignored. No digits right after the sign gives 0. Overflow clamps to the type's range; for
  // example, "99999999999" as type 5 becomes 2147483647.
  const Number numbers[] = {
      {5, "42", 42},
      {5, "  \t-17xyz", -17},
      {5, "+9", 9},
      {5, "", 0},
      {5, "x12", 0},
      {5, "- 3", 0},
      {5, "2147483647", 2147483647},
      {5, "99999999999", 2147483647},  // beyond 32 bits: the limit
      {5, "-99999999999", -2147483647 - 1},
      {1, "300000", 300000},
      {3, "7", 7},
      {2, "12345678901", 12345678901LL},
      {6, "-12345678901", -12345678901LL},
      {6, "99999999999999999999999", 9223372036854775807LL},
  };
  for (const Number& row : numbers) {
    SCOPED_TRACE(::testing::Message() << "type " << row.type << " \"" << row.text << "\"");
    DmiDataUnion value{};
    DmiStatus status = 99;
    ASSERT_TRUE(BuildAttributeValue(connection, row.type, row.text, 0, &value, &status));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(value.type, row.type);
    // Types 2 and 6 are the 64-bit ones, so their result sits in integer64; the rest use the
    // 32-bit integer.
    long long built = (row.type == 2 || row.type == 6) ? value.value.integer64 : value.value.integer;
    EXPECT_EQ(built, row.expected);
  }

  // Types that cannot be built.
  for (DWORD type : {0u, 4u, 9u, 10u, 11u, 12u}) {
    DmiDataUnion value{};
    DmiStatus status = 99;
    EXPECT_FALSE(BuildAttributeValue(connection, type, "1", 1, &value, &status)) << type;
    // Even when building fails, the requested type code is stored in the value.
    EXPECT_EQ(value.type, type);
  }

  // Strings carry their text; octet strings their bytes, zeros included.
  DmiDataUnion text{};
  DmiStatus status = 99;
  ASSERT_TRUE(BuildAttributeValue(connection, 8, "Zorv", 0, &text, &status));
  ASSERT_NE(text.value.str, nullptr);
  // The size of 5 for "Zorv" counts the terminating NUL.
  EXPECT_EQ(text.value.str->size, 5u);
  EXPECT_STREQ(text.value.str->body, "Zorv");
  FreeBuiltValue(connection, &text);
  EXPECT_EQ(text.value.str, nullptr);

  const BYTE zero_gateway[] = {0, 0, 0, 0};
  DmiDataUnion octets{};
  // The size comes from the count argument, not from scanning the bytes, so zero bytes are kept.
  ASSERT_TRUE(BuildAttributeValue(connection, 7, zero_gateway, 4, &octets, &status));
  ASSERT_NE(octets.value.octets, nullptr);
  EXPECT_EQ(octets.value.octets->size, 4u);
  EXPECT_EQ(std::memcmp(octets.value.octets->body, zero_gateway, 4), 0);
  FreeBuiltValue(connection, &octets);
}

TEST(ExtractAttributeValueTest, ByTypeCode) {
  DmiDataUnion value{};
  LONG number = -5;
  for (std::uint32_t type : {1u, 3u, 5u}) {
    value.type = type;
    value.value.integer = 77;
    number = -5;
    EXPECT_EQ(ExtractAttributeValue(&value, &number), nullptr);
    EXPECT_EQ(number, 77);
  }
  // 64-bit values and dates give nothing and leave the integer alone.
  for (std::uint32_t type : {2u, 6u, 11u, 4u, 0u}) {
    // Resetting the union on each pass leaves no bytes behind from the previous type.
    value = {};
    value.type = type;
    value.value.integer64 = 88;
    number = -5;
    EXPECT_EQ(ExtractAttributeValue(&value, &number), nullptr) << type;
    EXPECT_EQ(number, -5) << type;
  }
  BYTE bytes[] = {1, 2, 3, 4};
  DmiOctetString octets{4, bytes};
  value.type = 7;
  value.value.octets = &octets;
  // For octet and string types, the body pointer itself is returned, not a copy.
  EXPECT_EQ(ExtractAttributeValue(&value, &number), bytes);
  char text[] = "card";
  DmiString str{5, text};
  value.type = 8;
  value.value.str = &str;
  EXPECT_EQ(ExtractAttributeValue(&value, &number), reinterpret_cast<BYTE*>(text));
  EXPECT_EQ(number, -5);
  // A null value returns null and leaves number as it was.
  EXPECT_EQ(ExtractAttributeValue(nullptr, &number), nullptr);
}

}  // namespace
