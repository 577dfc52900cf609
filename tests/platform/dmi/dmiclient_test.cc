// The client library against real dmisp processes on loopback.
#include "platform/dmi/dmiclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/net.h"
#include "tests/platform/dmi/provider_process.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::FreeLoopbackPort;
using sentravo::testing::ProviderProcess;
using sentravo::testing::StationTest;
using sentravo::testing::WriteFile;

// Component ids follow the order of the MIF arguments in StartProvider, so reordering those
// arguments changes every id expected below.
constexpr DmiId kCard = 1;       // the card's component (first MIF file)
constexpr DmiId kInventory = 2;  // the inventory component

// Drops the last byte because size counts the trailing NUL, as the memory test shows ("abc" has
// size 4). Size 0 gives "". A null pointer gives "<null>", so a failed expectation prints a value
// instead of dereferencing null.
std::string Text(const DmiString* s) {
  if (s == nullptr) return "<null>";
  return std::string(s->body, s->size == 0 ? 0 : s->size - 1);
}

class DmiClientTest : public StationTest {
 protected:
  void SetUp() override {
    port_ = FreeLoopbackPort(false);
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(WriteFile(net::ServicesFile(), "zorv-dmi " + std::to_string(port_) + "/tcp\n"));
    ASSERT_TRUE(WriteFile(net::HostsFile(), "127.0.0.11 node-11\n127.0.0.12 node-12\n"));
    DmiSetClientTimeouts(0, 0);
  }
  // Only handle_ is released here. Tests that open extra handles release those themselves, and the
  // timeouts go back to the same 0, 0 SetUp uses, so a shortened timeout does not reach the next
  // test.
  void TearDown() override {
    if (handle_ != 0) DmiUnregister(handle_);
    DmiSetClientTimeouts(0, 0);
  }

  // The NIC MIF comes first and the general MIF second, which makes the card component 1 and the
  // inventory component 2. The provider's error text is streamed so a failed start explains
  // itself.
  void StartProvider(const std::string& address = "127.0.0.11") {
    ASSERT_TRUE(provider_.Start({"--address", address, sentravo::testing::NicMif(), sentravo::testing::GeneralMif()}))
        << provider_.err();
  }

  // A management handle on a host over "dce".
  DmiStatus Open(const char* host, DmiHandle* handle) {
    DmiStatus status = 99;
    // If the descriptor cannot be made, its status is returned before any open, so *handle is
    // never written in that case.
    DmiConnectionDescriptor* d = DmiMakeConnectionDescriptor(host, "dce", "ncacn_ip_tcp", 0, &status);
    if (status != kDmiSuccess) return status;
    status = DmiOpenManagementHandle(handle, d);
    // The descriptor is freed straight after the open, whether or not the open succeeded. A handle
    // therefore does not depend on its descriptor staying alive, and tests go on using it.
    EXPECT_EQ(DmiFreeConnectionDescriptor(d, 0), kDmiSuccess);
    return status;
  }

  // node-11 resolves through the hosts file written in SetUp to the default provider address.
  void OpenCard() { ASSERT_EQ(Open("node-11", &handle_), kDmiSuccess) << provider_.err(); }

  // The integer of an attribute, or the status when it is not 0.
  std::int64_t GetInt(DmiId comp, DmiId group, DmiId attr, DmiStatus* status = nullptr) {
    DmiDataUnion* value = nullptr;
    DmiStatus st = DmiGetAttribute(handle_, comp, group, attr, nullptr, &value);
    if (status != nullptr) *status = st;
    if (st != kDmiSuccess) return -999999;
    EXPECT_EQ(value->type, kDmiInteger);
    std::int64_t n = value->value.integer;
    EXPECT_EQ(DmiFreeValue(value, 0), kDmiSuccess);
    return n;
  }

  // Sends one value with kDmiSet and no row keys, so it suits plain groups only. The type can be
  // overridden to probe type mismatches: kDmiCounter on 73/15 gives kDmiIllegalToSet.
  DmiStatus SetInt(DmiId comp, DmiId group, DmiId attr, std::int32_t n, std::uint32_t type = kDmiInteger) {
    DmiDataUnion value{};
    value.type = type;
    value.value.integer = n;
    return DmiSetAttribute(handle_, comp, group, attr, kDmiSet, nullptr, &value);
  }

  int port_ = 0;
  ProviderProcess provider_;
  DmiHandle handle_ = 0;
};

TEST_F(DmiClientTest, ListsComponentsGroupsAndAttributes) {
  StartProvider();
  OpenCard();
  // The values the access layer passes: the whole list.
  DmiComponentList* components = nullptr;
  // With these arguments both components come back with names filled but descriptions left null.
  ASSERT_EQ(DmiListComponents(handle_, 0, 0, 0, 0, 1, &components), kDmiSuccess);
  ASSERT_EQ(components->size, 2u);
  EXPECT_EQ(components->list[0].id, kCard);
  EXPECT_EQ(Text(components->list[0].name), "Zorv Network Interface Card");
  // The name's last counted byte is the terminator, which is why Text cuts one byte off.
  EXPECT_EQ(components->list[0].name->body[components->list[0].name->size - 1], '\0');
  EXPECT_EQ(components->list[0].description, nullptr);  // not asked for
  EXPECT_EQ(Text(components->list[1].name), "Zorv Network Interface Card Inventory");
  EXPECT_EQ(DmiFreeComponentList(components, 0), kDmiSuccess);

  ASSERT_EQ(DmiListComponents(handle_, kDmiNext, 0, 1, 1, kCard, &components), kDmiSuccess);
  ASSERT_EQ(components->size, 1u);
  EXPECT_EQ(components->list[0].id, kInventory);
  EXPECT_EQ(Text(components->list[0].description), "Inventory of the Zorv network interface card");
  EXPECT_EQ(Text(components->list[0].pragma), "");
  EXPECT_EQ(DmiFreeComponentList(components, 0), kDmiSuccess);

  DmiGroupList* groups = nullptr;
  // The card's groups come in ascending id order. Group 73 has a class but no key list because it
  // is not a table.
  ASSERT_EQ(DmiListGroups(handle_, kDmiFirst, 0, 0, 1, kCard, 0, &groups), kDmiSuccess);
  ASSERT_EQ(groups->size, 4u);
  std::vector<DmiId> ids;
  for (DmiUnsigned i = 0; i < groups->size; ++i) ids.push_back(groups->list[i].id);
  EXPECT_EQ(ids, (std::vector<DmiId>{1, 71, 72, 73}));
  EXPECT_EQ(Text(groups->list[3].className), "Zorv|Alert Settings|001");
  EXPECT_EQ(groups->list[3].keyList, nullptr);
  EXPECT_EQ(DmiFreeGroupList(groups, 0), kDmiSuccess);

  DmiAttributeList* attributes = nullptr;
  // In group 73 the list index is the id minus one: index 2 is attribute 3 and index 13 is
  // attribute 14. Only the enumerated heartbeat attribute carries an enum list.
  ASSERT_EQ(DmiListAttributes(handle_, kDmiFirst, 0, 0, 1, kCard, 73, 0, &attributes), kDmiSuccess);
  ASSERT_EQ(attributes->size, 17u);
  const DmiAttributeInfo& target = attributes->list[2];
  EXPECT_EQ(target.id, 3u);
  EXPECT_EQ(Text(target.name), "Alert Target IP Address");
  EXPECT_EQ(target.type, kDmiOctetStringType);
  EXPECT_EQ(target.maxSize, 4u);
  EXPECT_EQ(target.access, kDmiReadWrite);
  EXPECT_EQ(target.enumList, nullptr);
  const DmiAttributeInfo& heartbeat = attributes->list[13];
  EXPECT_EQ(heartbeat.id, 14u);
  ASSERT_NE(heartbeat.enumList, nullptr);
  ASSERT_EQ(heartbeat.enumList->size, 2u);
  EXPECT_EQ(Text(heartbeat.enumList->list[0].name), "Enabled");
  EXPECT_EQ(heartbeat.enumList->list[0].value, 1);
  EXPECT_EQ(DmiFreeAttributeList(attributes, 0), kDmiSuccess);

  // kDmiUnique with attribute 15 returns that attribute alone.
  ASSERT_EQ(DmiListAttributes(handle_, kDmiUnique, 0, 0, 0, kCard, 73, 15, &attributes), kDmiSuccess);
  ASSERT_EQ(attributes->size, 1u);
  EXPECT_EQ(Text(attributes->list[0].name), "Heartbeat Alert Interval");
  EXPECT_EQ(DmiFreeAttributeList(attributes, 0), kDmiSuccess);
}

TEST_F(DmiClientTest, GetsTheCardsDefaults) {
  StartProvider();
  OpenCard();
  // These are the NIC MIF defaults: interval 60, heartbeat enum value 1, and 71/2 set to 2.
  EXPECT_EQ(GetInt(kCard, 73, 15), 60);
  EXPECT_EQ(GetInt(kCard, 73, 14), 1);
  EXPECT_EQ(GetInt(kCard, 71, 2), 2);
  DmiDataUnion* value = nullptr;
  ASSERT_EQ(DmiGetAttribute(handle_, kCard, 73, 3, nullptr, &value), kDmiSuccess);
  ASSERT_EQ(value->type, kDmiOctetStringType);
  ASSERT_EQ(value->value.octets->size, 4u);
  // The alert target address defaults to four zero bytes.
  EXPECT_EQ(std::memcmp(value->value.octets->body, "\0\0\0\0", 4), 0);
  EXPECT_EQ(DmiFreeValue(value, 0), kDmiSuccess);

  ASSERT_EQ(DmiGetAttribute(handle_, kInventory, 2, 7, nullptr, &value), kDmiSuccess);
  EXPECT_EQ(value->type, kDmiCounter64);
  // 2^32 + 1 = 4294967297 only compares equal if the high 32 bits survive the round trip to the
  // provider.
  EXPECT_EQ(value->value.integer64, (std::int64_t{1} << 32) + 1);
  EXPECT_EQ(DmiFreeValue(value, 0), kDmiSuccess);
  ASSERT_EQ(DmiGetAttribute(handle_, kInventory, 2, 8, nullptr, &value), kDmiSuccess);
  EXPECT_EQ(value->type, kDmiDate);
  // A Date comes back as its 25-character text.
  EXPECT_STREQ(value->value.date.text, "19980415000000.000000+000");
  EXPECT_EQ(DmiFreeValue(value, 0), kDmiSuccess);
}

TEST_F(DmiClientTest, WrittenValuesSurviveARestartOfTheProvider) {
  StartProvider();
  OpenCard();
  ASSERT_EQ(SetInt(kCard, 73, 15, 300), kDmiSuccess);
  ASSERT_EQ(SetInt(kCard, 73, 14, 2), kDmiSuccess);
  DmiStatus status = 99;
  const std::uint8_t station[4] = {10, 0, 0, 5};
  // status is reused for each make call; only the octet string's status is checked.
  DmiOctetString* octets = DmiMakeOctetString(4, station, 0, &status);
  ASSERT_EQ(status, kDmiSuccess);
  DmiDataUnion address{};
  address.type = kDmiOctetStringType;
  address.value.octets = octets;
  ASSERT_EQ(DmiSetAttribute(handle_, kCard, 73, 3, kDmiSet, nullptr, &address), kDmiSuccess);
  // The octet string is freed once the set has returned, so the provider already holds its own
  // copy of the bytes.
  EXPECT_EQ(DmiFreeOctetString(octets, 0), kDmiSuccess);
  DmiString* tag = DmiMakeString("rack 7", 0, &status);
  DmiDataUnion text{};
  text.type = kDmiDisplayString;
  text.value.str = tag;
  ASSERT_EQ(DmiSetAttribute(handle_, kInventory, 2, 10, kDmiSet, nullptr, &text), kDmiSuccess);
  EXPECT_EQ(DmiFreeString(tag, 0), kDmiSuccess);
  EXPECT_EQ(GetInt(kCard, 73, 15), 300);

  // The state file is derived from the address under the station root.
  EXPECT_NE(sentravo::testing::ReadFile(root_.path() + "/dmi/127.0.0.11.values").find("73 15 0 5 300"),
            std::string::npos);
  // The provider restarts on the same default address, so it reads back the same values file.
  ASSERT_EQ(provider_.Stop(), 0);  // SIGTERM ends it cleanly
  StartProvider();

  // The old handle connects again by itself; a new one sees the same.
  EXPECT_EQ(GetInt(kCard, 73, 15), 300);
  // The second handle is opened by dotted address instead of node name. It is then swapped into
  // handle_ so GetInt and TearDown use it, and the original handle is released at the end.
  DmiHandle second = 0;
  ASSERT_EQ(Open("127.0.0.11", &second), kDmiSuccess);
  std::swap(second, handle_);
  EXPECT_EQ(GetInt(kCard, 73, 14), 2);
  DmiDataUnion* value = nullptr;
  ASSERT_EQ(DmiGetAttribute(handle_, kCard, 73, 3, nullptr, &value), kDmiSuccess);
  // The comparison covers all four raw bytes, including the embedded zeros of 10.0.0.5.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(value->value.octets->body), value->value.octets->size),
            std::string("\x0A\0\0\x05", 4));
  EXPECT_EQ(DmiFreeValue(value, 0), kDmiSuccess);
  ASSERT_EQ(DmiGetAttribute(handle_, kInventory, 2, 10, nullptr, &value), kDmiSuccess);
  EXPECT_EQ(Text(value->value.str), "rack 7");
  EXPECT_EQ(DmiFreeValue(value, 0), kDmiSuccess);
  EXPECT_EQ(DmiUnregister(second), kDmiSuccess);
}

TEST_F(DmiClientTest, NotFoundAndIllegalStatuses) {
  StartProvider();
  OpenCard();
  struct Case {
    DmiId comp, group, attr;
    DmiStatus get;
  };
  // Each case breaks exactly one level (component, group or attribute) or picks an attribute whose
  // access forbids reading, so the expected status names that one cause.
  for (const Case& c :
       {Case{99, 73, 15, kDmiComponentNotFound}, Case{kCard, 99, 15, kDmiGroupNotFound},
        Case{kCard, 73, 99, kDmiAttributeNotFound}, Case{kInventory, 2, 11, kDmiIllegalToGet},  // write-only
        Case{kInventory, 2, 12, kDmiAttributeNotSupported}}) {                                  // unsupported
    DmiStatus status = 0;
    // Only the status matters here; the returned integer is ignored.
    GetInt(c.comp, c.group, c.attr, &status);
    EXPECT_EQ(status, c.get) << c.comp << "/" << c.group << "/" << c.attr;
  }
  EXPECT_EQ(SetInt(99, 73, 15, 1), kDmiComponentNotFound);
  EXPECT_EQ(SetInt(kCard, 99, 15, 1), kDmiGroupNotFound);
  EXPECT_EQ(SetInt(kCard, 73, 99, 1), kDmiAttributeNotFound);

  DmiGroupList* groups = nullptr;
  EXPECT_EQ(DmiListGroups(handle_, kDmiFirst, 0, 0, 0, 99, 0, &groups), kDmiComponentNotFound);
  // A failed list call leaves the output pointer null.
  EXPECT_EQ(groups, nullptr);
  // kDmiUnique asks for group 70 exactly, which the card does not have.
  EXPECT_EQ(DmiListGroups(handle_, kDmiUnique, 0, 0, 0, kCard, 70, &groups), kDmiGroupNotFound);
  DmiAttributeList* attributes = nullptr;
  EXPECT_EQ(DmiListAttributes(handle_, kDmiFirst, 0, 0, 0, kCard, 99, 0, &attributes), kDmiGroupNotFound);
  EXPECT_EQ(DmiListAttributes(handle_, kDmiUnique, 0, 0, 0, kCard, 73, 18, &attributes), kDmiAttributeNotFound);
  DmiComponentList* components = nullptr;
  // Only two components exist, so id 3 is not found.
  EXPECT_EQ(DmiListComponents(handle_, kDmiUnique, 0, 0, 0, 3, &components), kDmiComponentNotFound);

  // Illegal values: another type, a read-only attribute, too long, and a
  // write-only attribute takes a value it will not give back.
  EXPECT_EQ(SetInt(kCard, 73, 15, 5, kDmiCounter), kDmiIllegalToSet);
  // Group 1 attribute 6 is read-only.
  EXPECT_EQ(SetInt(kCard, 1, 6, 5), kDmiIllegalToSet);
  DmiStatus status = 0;
  // Five bytes against the attribute's maximum of four.
  DmiOctetString* five = DmiMakeOctetString(5, "\1\2\3\4\5", 0, &status);
  DmiDataUnion too_long{};
  too_long.type = kDmiOctetStringType;
  too_long.value.octets = five;
  EXPECT_EQ(DmiSetAttribute(handle_, kCard, 73, 3, kDmiSet, nullptr, &too_long), kDmiIllegalToSet);
  DmiFreeOctetString(five, 0);
  DmiString* words = DmiMakeString("300", 0, &status);
  DmiDataUnion text{};
  text.type = kDmiDisplayString;
  text.value.str = words;
  // A display string holding "300" is refused for an integer attribute; text is not converted to a
  // number.
  EXPECT_EQ(DmiSetAttribute(handle_, kCard, 73, 15, kDmiSet, nullptr, &text), kDmiIllegalToSet);
  DmiFreeString(words, 0);
  // Write-only attribute 11 accepts a set even though a get on it gives kDmiIllegalToGet.
  // Unsupported attribute 12 refuses both.
  EXPECT_EQ(SetInt(kInventory, 2, 11, 1), kDmiSuccess);
  EXPECT_EQ(SetInt(kInventory, 2, 12, 1), kDmiIllegalToSet);
  // Reserve checks without writing.
  DmiDataUnion v{};
  v.type = kDmiInteger;
  v.value.integer = 900;
  // kDmiReserve accepts 900, yet the next get still shows the default 60, so a reserve validates
  // without storing.
  EXPECT_EQ(DmiSetAttribute(handle_, kCard, 73, 15, kDmiReserve, nullptr, &v), kDmiSuccess);
  EXPECT_EQ(GetInt(kCard, 73, 15), 60);
}

TEST_F(DmiClientTest, TableRowsFirstNextAndTheEnd) {
  StartProvider();
  OpenCard();
  DmiGroupList* groups = nullptr;
  // Inventory group 3 is keyed by one attribute and group 4 by two.
  ASSERT_EQ(DmiListGroups(handle_, kDmiFirst, 0, 0, 1, kInventory, 0, &groups), kDmiSuccess);
  ASSERT_EQ(groups->size, 4u);
  ASSERT_NE(groups->list[2].keyList, nullptr);
  EXPECT_EQ(groups->list[2].id, 3u);
  EXPECT_EQ(groups->list[2].keyList->size, 1u);
  EXPECT_EQ(groups->list[3].keyList->size, 2u);
  EXPECT_EQ(DmiFreeGroupList(groups, 0), kDmiSuccess);

  // The way the inventory walks a table: first, then next from a copy of
  // the last row's keys, until 266.
  DmiMemoryContext context = DmiMakeMemoryContext(0);
  ASSERT_NE(context, 0u);
  DmiStatus status = 99;
  // The request lives in the memory context and is freed with it after the loop.
  DmiMultiRowRequest* request = DmiMakeRowRequest(1, context, &status);
  ASSERT_EQ(status, kDmiSuccess);
  // kDmiFirst with null keys and a null attribute list asks for the first row with every readable
  // attribute.
  request->list[0] = DmiRowRequest{kInventory, 3, kDmiFirst, nullptr, nullptr};
  std::vector<std::string> events;
  while (true) {
    DmiMultiRowData* rows = nullptr;
    status = DmiGetMultiple(handle_, request, &rows);
    // The loop ends on the first status other than success; after the last row that status must be
    // kDmiRowNotFound.
    if (status != kDmiSuccess) break;
    ASSERT_EQ(rows->size, 1u);
    const DmiRowData& row = rows->list[0];
    EXPECT_EQ(Text(row.className), "aZorv|Alert Log|001");
    // Write-only 3 and unsupported 5 give no value.
    ASSERT_EQ(row.values->size, 3u);
    EXPECT_EQ(row.values->list[0].id, 1u);
    EXPECT_EQ(row.values->list[1].id, 2u);
    EXPECT_EQ(row.values->list[2].id, 4u);
    events.push_back(Text(row.values->list[2].data.value.str));
    ASSERT_NE(row.keyList, nullptr);
    // The keys are copied into the request before the row data is freed, because row.keyList is
    // released with rows. Switching to kDmiNext makes the next call return the row after these
    // keys. Three rows give three passes, and the fourth call ends the loop.
    ASSERT_EQ(DmiCopyKeyList(&request->list[0].keyList, row.keyList, context), kDmiSuccess);
    request->list[0].requestMode = kDmiNext;
    EXPECT_EQ(DmiFreeRowData(rows, context), kDmiSuccess);
    // Bounds the loop in case kDmiNext keeps returning the same row.
    ASSERT_LT(events.size(), 10u);
  }
  EXPECT_EQ(status, kDmiRowNotFound);
  EXPECT_EQ(events, (std::vector<std::string>{"Case Intrusion", "Fan Problem", "Heartbeat"}));
  EXPECT_EQ(DmiFreeRowRequest(request, context), kDmiSuccess);
  EXPECT_EQ(DmiFreeMemoryContext(context), kDmiSuccess);

  // A row by its two keys, for a get and a set.
  DmiAttributeData key_data[2] = {};
  // Key id 2 is given before id 1, the reverse of the group's key order 1, 2, and the row is still
  // found.
  key_data[0].id = 2;
  key_data[0].data.type = kDmiInteger;
  key_data[0].data.value.integer = 1;
  DmiString* protocol = DmiMakeString("TCP/IP", 0, &status);
  key_data[1].id = 1;
  key_data[1].data.type = kDmiDisplayString;
  key_data[1].data.value.str = protocol;
  DmiAttributeValues keys{2, key_data};
  DmiDataUnion* value = nullptr;
  // The binding's attribute 3 defaults to 2; after the set it reads back 1.
  ASSERT_EQ(DmiGetAttribute(handle_, kInventory, 4, 3, &keys, &value), kDmiSuccess);
  EXPECT_EQ(value->value.integer, 2);
  DmiFreeValue(value, 0);
  DmiDataUnion enabled{};
  enabled.type = kDmiInteger;
  enabled.value.integer = 1;
  ASSERT_EQ(DmiSetAttribute(handle_, kInventory, 4, 3, kDmiSet, &keys, &enabled), kDmiSuccess);
  ASSERT_EQ(DmiGetAttribute(handle_, kInventory, 4, 3, &keys, &value), kDmiSuccess);
  EXPECT_EQ(value->value.integer, 1);
  DmiFreeValue(value, 0);
  // No row has these keys; half a key is illegal.
  key_data[0].data.value.integer = 7;
  // No row has key 2 equal to 7.
  EXPECT_EQ(DmiGetAttribute(handle_, kInventory, 4, 3, &keys, &value), kDmiRowNotFound);
  keys.size = 1;
  // Passing one of the group's two keys gives kDmiIllegalKeys rather than a not-found status.
  EXPECT_EQ(DmiGetAttribute(handle_, kInventory, 4, 3, &keys, &value), kDmiIllegalKeys);
  DmiFreeString(protocol, 0);

  // A plain group reads as one row with no keys, and no next row.
  DmiMultiRowRequest* plain = DmiMakeRowRequest(1, 0, &status);
  // Restricts the row to attribute 15 alone.
  DmiAttributeIds only{1, nullptr};
  DmiId fifteen = 15;
  only.list = &fifteen;
  // A plain group read with kDmiFirst gives one row with no keys. kDmiNext after it gives
  // kDmiRowNotFound and leaves rows null.
  plain->list[0] = DmiRowRequest{kCard, 73, kDmiFirst, nullptr, &only};
  DmiMultiRowData* rows = nullptr;
  ASSERT_EQ(DmiGetMultiple(handle_, plain, &rows), kDmiSuccess);
  EXPECT_EQ(rows->list[0].keyList, nullptr);
  ASSERT_EQ(rows->list[0].values->size, 1u);
  EXPECT_EQ(rows->list[0].values->list[0].data.value.integer, 60);
  DmiFreeRowData(rows, 0);
  plain->list[0].requestMode = kDmiNext;
  EXPECT_EQ(DmiGetMultiple(handle_, plain, &rows), kDmiRowNotFound);
  EXPECT_EQ(rows, nullptr);
  DmiFreeRowRequest(plain, 0);
}

TEST_F(DmiClientTest, ComponentsByClass) {
  StartProvider();
  OpenCard();
  struct Case {
    const char* class_name;
    DmiStatus status;
    std::vector<DmiId> ids;
    std::vector<DmiBoolean> exact;
  };
  // A class prefix such as "aZorv|General|" matches the inventory with exactMatch 0. A full class
  // string matches with exactMatch 1, and "DMTF|ComponentID|001" matches both components. "bZorv|"
  // matches nothing and reports kDmiComponentNotFound.
  for (const Case& c :
       {Case{"aZorv|General|", kDmiSuccess, {kInventory}, {0}},
        Case{"DMTF|ComponentID|001", kDmiSuccess, {kCard, kInventory}, {1, 1}},
        Case{"Zorv|Alert Settings|001", kDmiSuccess, {kCard}, {1}}, Case{"bZorv|", kDmiComponentNotFound, {}, {}}}) {
    DmiStatus status = 0;
    DmiString* name = DmiMakeString(c.class_name, 0, &status);
    DmiComponentList* list = nullptr;
    // The inventory's values: first, at most one... here no limit.
    EXPECT_EQ(DmiListComponentsByClass(handle_, kDmiFirst, 0, 0, 1, 1, name, nullptr, &list), c.status) << c.class_name;
    std::vector<DmiId> ids;
    std::vector<DmiBoolean> exact;
    // list stays null in the not-found case, so the loop guards for it.
    for (DmiUnsigned i = 0; list != nullptr && i < list->size; ++i) {
      ids.push_back(list->list[i].id);
      exact.push_back(list->list[i].exactMatch);
    }
    EXPECT_EQ(ids, c.ids) << c.class_name;
    EXPECT_EQ(exact, c.exact) << c.class_name;
    DmiFreeComponentList(list, 0);
    DmiFreeString(name, 0);
  }
  DmiStatus status = 0;
  DmiString* name = DmiMakeString("aZorv|General|", 0, &status);
  DmiComponentList* list = nullptr;
  // This call passes 1 and 1 for the first two arguments instead of kDmiFirst and 0. It still
  // returns the inventory alone, with its name filled.
  ASSERT_EQ(DmiListComponentsByClass(handle_, 1, 1, 0, 1, 1, name, nullptr, &list), kDmiSuccess);
  ASSERT_EQ(list->size, 1u);
  EXPECT_EQ(Text(list->list[0].name), "Zorv Network Interface Card Inventory");
  DmiFreeComponentList(list, 0);
  DmiFreeString(name, 0);
}

TEST_F(DmiClientTest, NothingListeningIsAnInactiveProvider) {
  DmiHandle handle = 0;
  EXPECT_EQ(Open("node-12", &handle), kDmiProviderInactive);
  EXPECT_EQ(handle, 0u);
  // A name nobody knows cannot be reached either.
  DmiStatus status = 0;
  // A name missing from the hosts file already fails when the descriptor is made, before any open.
  EXPECT_EQ(DmiMakeConnectionDescriptor("no-such-node.invalid", "dce", "ncacn_ip_tcp", 0, &status), nullptr);
  EXPECT_EQ(status, kDmiProviderInactive);
}

TEST_F(DmiClientTest, AListenerThatNeverAnswersEndsInBoundedTime) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  addr.sin_addr.s_addr = inet_addr("127.0.0.12");
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // It accepts every connection, and never says a word.
  std::vector<int> taken;
  // Accepts at most two connections and keeps them open, so the client meets a connected peer that
  // stays silent rather than a refused connection.
  std::thread acceptor([&] {
    for (int i = 0; i < 2; ++i) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      taken.push_back(c);
    }
  });
  // The shortened client timeouts are what let the open give up well inside the five-second bound
  // checked below.
  DmiSetClientTimeouts(1000, 300);
  auto start = std::chrono::steady_clock::now();
  DmiHandle handle = 0;
  EXPECT_EQ(Open("node-12", &handle), kDmiProviderInactive);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_GE(took, std::chrono::milliseconds(250));  // it did wait for an answer
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  acceptor.join();
  for (int c : taken) ::close(c);
}

TEST_F(DmiClientTest, AProviderThatStopsMakesCallsInactive) {
  StartProvider();
  OpenCard();
  // Calls on a handle opened before the provider stopped report kDmiProviderInactive.
  ASSERT_EQ(provider_.Stop(), 0);
  EXPECT_EQ(SetInt(kCard, 73, 15, 120), kDmiProviderInactive);
  DmiComponentList* list = nullptr;
  EXPECT_EQ(DmiListComponents(handle_, 0, 0, 0, 0, 1, &list), kDmiProviderInactive);
}

TEST_F(DmiClientTest, LocalReachesTheStationsOwnProvider) {
  StartProvider("127.0.0.1");
  DmiStatus status = 99;
  DmiMemoryContext context = DmiMakeMemoryContext(0);
  // The inventory's way: local descriptor, bind, register, free.
  DmiConnectionDescriptor* local = DmiMakeConnectionDescriptor("", "local", "", context, &status);
  ASSERT_EQ(status, kDmiSuccess);
  std::uint32_t binding = 0;
  // Binding yields a non-zero binding. DmiRegister then opens handle_ without a descriptor
  // argument, and the handle keeps working after the descriptor is freed.
  ASSERT_EQ(DmiBindDescriptor(local, &binding), kDmiSuccess);
  EXPECT_NE(binding, 0u);
  ASSERT_EQ(DmiRegister(&handle_), kDmiSuccess);
  EXPECT_EQ(DmiFreeConnectionDescriptor(local, context), kDmiSuccess);
  EXPECT_EQ(GetInt(kCard, 73, 15), 60);
  EXPECT_EQ(DmiFreeMemoryContext(context), kDmiSuccess);

  // "local" names no host.
  EXPECT_EQ(DmiMakeConnectionDescriptor("node-11", "local", "", 0, &status), nullptr);
  EXPECT_EQ(status, kDmiIllegalParameter);
}

TEST_F(DmiClientTest, SeveralClientsAtOnceAndABadClientHarmsNoOne) {
  StartProvider();
  OpenCard();
  // A client that sends garbage, and one that announces a frame too large,
  // are dropped; the provider goes on.
  for (const std::string& junk : {std::string("\x05\0\0\0hello", 9), std::string("\xFF\xFF\xFF\x7F", 4)}) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = inet_addr("127.0.0.11");
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
    // A five-second receive timeout makes a provider that neither answers nor closes fail the test
    // instead of hanging it.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[256];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // The nine-byte message is the one expected to get an answer; the other must be met with a
    // close.
    if (junk.size() == 9) {
      ASSERT_GE(n, 12);  // an answer carrying the status
      std::uint32_t status = 0;
      // The status is read from bytes 8 to 11 of the reply, in host byte order.
      std::memcpy(&status, buffer + 8, 4);
      EXPECT_EQ(status, kDmiIllegalParameter);
    } else {
      // recv returning 0 means the provider closed the connection.
      EXPECT_EQ(n, 0);  // closed
    }
    ::close(fd);
  }

  constexpr int kClients = 4;
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no locking is needed.
  std::vector<int> failures(kClients, 0);
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      DmiHandle h = 0;
      if (Open("node-11", &h) != kDmiSuccess) {
        failures[t] = -1;
        return;
      }
      for (int i = 0; i < 40; ++i) {
        DmiDataUnion v{};
        v.type = kDmiInteger;
        v.value.integer = t * 1000 + i;
        // Even threads write group 72 attribute 2 and odd threads attribute 4, so two clients
        // share each attribute. All of them read 73/15, which no one writes.
        if (DmiSetAttribute(h, kCard, 72, 2 + 2 * (t % 2), kDmiSet, nullptr, &v) != kDmiSuccess) ++failures[t];
        DmiDataUnion* got = nullptr;
        if (DmiGetAttribute(h, kCard, 73, 15, nullptr, &got) != kDmiSuccess) ++failures[t];
        DmiFreeValue(got, 0);
      }
      DmiUnregister(h);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(kClients, 0));
  // The value 60 confirms that the concurrent writes to group 72 left group 73 untouched.
  EXPECT_EQ(GetInt(kCard, 73, 15), 60);
}

TEST(DmiClientMemory, ReleasesAreCheckedAndContextsReleaseTheirObjects) {
  DmiStatus status = 99;
  DmiString* s = DmiMakeString("abc", 0, &status);
  ASSERT_EQ(status, kDmiSuccess);
  EXPECT_EQ(s->size, 4u);
  EXPECT_STREQ(s->body, "abc");
  // A string passed as a value is refused, so the library checks what kind each allocation is.
  EXPECT_EQ(DmiFreeValue(reinterpret_cast<DmiDataUnion*>(s), 0), kDmiIllegalHandle);  // wrong kind
  EXPECT_EQ(DmiFreeString(s, 0), kDmiSuccess);
  // The second free of the same string is detected.
  EXPECT_EQ(DmiFreeString(s, 0), kDmiIllegalHandle);  // twice
  DmiString mine{1, const_cast<char*>("")};
  // A string the library did not make is refused.
  EXPECT_EQ(DmiFreeString(&mine, 0), kDmiIllegalHandle);  // not ours
  // Freeing null succeeds.
  EXPECT_EQ(DmiFreeString(nullptr, 0), kDmiSuccess);

  DmiMemoryContext context = DmiMakeMemoryContext(0);
  ASSERT_NE(context, 0u);
  DmiString* held = DmiMakeString("held", context, &status);
  DmiMultiRowRequest* request = DmiMakeRowRequest(1, context, &status);
  DmiAttributeData key{};
  key.id = 1;
  key.data.type = kDmiInteger;
  key.data.value.integer = 3;
  DmiAttributeValues keys{1, &key};
  // The copied key list belongs to the context and hangs off the request.
  ASSERT_EQ(DmiCopyKeyList(&request->list[0].keyList, &keys, context), kDmiSuccess);
  EXPECT_EQ(request->list[0].keyList->list[0].data.value.integer, 3);
  DmiAttributeValues* copy = request->list[0].keyList;
  EXPECT_EQ(DmiFreeRowRequest(request, context), kDmiSuccess);
  // Freeing the request also freed the key list copied into it.
  EXPECT_EQ(DmiFreeKeyList(copy, context), kDmiIllegalHandle);  // went with its request
  // Freeing the context also releases objects still held in it, such as held.
  EXPECT_EQ(DmiFreeMemoryContext(context), kDmiSuccess);
  EXPECT_EQ(DmiFreeString(held, context), kDmiIllegalParameter);  // the context is gone
  EXPECT_EQ(DmiFreeString(held, 0), kDmiIllegalHandle);           // and so is the string
  // A freed context cannot be used to make new objects.
  EXPECT_EQ(DmiMakeString("x", context, &status), nullptr);
  EXPECT_EQ(status, kDmiIllegalParameter);

  // Each descriptor here is refused at creation with kDmiIllegalParameter: an unknown transport,
  // an empty host for "dce", and "DCE" with "ncadg_ip_udp".
  EXPECT_EQ(DmiMakeConnectionDescriptor("node", "carrier-pigeon", "", 0, &status), nullptr);
  EXPECT_EQ(status, kDmiIllegalParameter);
  EXPECT_EQ(DmiMakeConnectionDescriptor("", "dce", "ncacn_ip_tcp", 0, &status), nullptr);
  EXPECT_EQ(status, kDmiIllegalParameter);
  EXPECT_EQ(DmiMakeConnectionDescriptor("127.0.0.1", "DCE", "ncadg_ip_udp", 0, &status), nullptr);
  EXPECT_EQ(status, kDmiIllegalParameter);
  // 12345 was never handed out as a handle.
  EXPECT_EQ(DmiUnregister(12345), kDmiIllegalHandle);
  DmiDataUnion* value = nullptr;
  EXPECT_EQ(DmiGetAttribute(12345, 1, 73, 15, nullptr, &value), kDmiIllegalHandle);
}

}  // namespace
