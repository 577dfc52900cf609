/*
 * Checks the decoder's string table against the resource lookup. The ids the table must hold are
 * rebuilt from the numbering rules, and every entry is read two ways: straight from
 * petstrings::Texts() and back through LoadStringA on the main program's handle. The tests also
 * pin the first and last id of each row, a set of verbatim texts, and ids that must read empty.
 * The last test checks that the registered table is petstrings::Texts() for both the program's
 * handle and a null handle.
 */
#include "common/decoder/pet_strings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/resources/resources.h"
#include "platform/resources/string_table.h"

namespace {

// Keeps only the returned length of a 256-byte read, so an id without text comes back as an empty
// string rather than stale buffer bytes.
std::string Text(UINT id) {
  char buffer[256];
  int length = LoadStringA(GetModuleHandleA(nullptr), id, buffer, sizeof buffer);
  return std::string(buffer, static_cast<std::size_t>(length));
}

// The ids the table must hold, built from the numbering rules and the number
// of texts of each event type and sensor type.
std::set<UINT> ExpectedIds() {
  std::set<UINT> ids;
  // Ids 111 to 194 make 84 texts.
  for (UINT id = 111; id <= 194; ++id) ids.insert(id);  // sensor names, categories, fixed texts
  // Each generic event type owns a row at event_type * 256; for example, type 0x07 with 9 texts
  // gives ids 1792 to 1800. These rows add 48 texts.
  const std::map<UINT, UINT> generic = {{0x01, 12}, {0x02, 3}, {0x03, 2}, {0x04, 2}, {0x05, 2}, {0x06, 2},
                                        {0x07, 9},  {0x08, 2}, {0x09, 2}, {0x0A, 9}, {0x0B, 3}};
  for (auto [event_type, count] : generic) {
    for (UINT offset = 0; offset < count; ++offset) ids.insert(event_type * 256 + offset);
  }
  // Sensor-specific rows start at 0x8000 + sensor_type * 256; for example, type 0x05 with 6 texts
  // gives 34048 to 34053. These rows add 109 texts.
  const std::map<UINT, UINT> sensor_specific = {
      {0x05, 6}, {0x06, 6}, {0x07, 10}, {0x08, 3}, {0x09, 7}, {0x0C, 4},  {0x10, 4}, {0x11, 8}, {0x12, 3}, {0x13, 10},
      {0x1D, 5}, {0x1E, 5}, {0x1F, 7},  {0x20, 2}, {0x21, 8}, {0x22, 10}, {0x23, 4}, {0x24, 4}, {0x25, 2}, {0x27, 1}};
  for (auto [sensor_type, count] : sensor_specific) {
    for (UINT offset = 0; offset < count; ++offset) ids.insert(0x8000 + sensor_type * 256 + offset);
  }
  // 0x8000 + 0x23 * 256 + 8 is 41736, four ids past the row's last text at 41731.
  ids.insert(0x8000 + 0x23 * 256 + 8);  // the watchdog's timer interrupt, after a gap
  return ids;
}

TEST(StringTable, Holds242TextsUnderTheListedIds) {
  const std::set<UINT> expected = ExpectedIds();
  // The sum is 84 + 48 + 109 + 1 = 242. Asserting it first makes a slip in ExpectedIds fail here,
  // not as a confusing set mismatch below.
  ASSERT_EQ(expected.size(), 242u);
  ASSERT_EQ(petstrings::Texts().count, petstrings::kTextCount);
  std::set<UINT> actual;
  for (std::size_t i = 0; i < petstrings::Texts().count; ++i) {
    const resources::StringTableEntry& entry = petstrings::Texts().entries[i];
    // set::insert reports false for an id already seen, so a duplicate entry is caught.
    EXPECT_TRUE(actual.insert(entry.id).second) << "id " << entry.id << " twice";
    EXPECT_NE(entry.text, nullptr);
    EXPECT_GT(std::string(entry.text).size(), 0u) << "id " << entry.id;
    // The upper bound keeps every text well inside the 256-byte buffer Text reads into, so none
    // comes back cut.
    EXPECT_LT(std::string(entry.text).size(), 128u) << "id " << entry.id;
    // Ties the raw entry to what the lookup returns for its id.
    EXPECT_EQ(Text(entry.id), entry.text) << "id " << entry.id;
  }
  // Equal sets mean no id is missing and none is extra.
  EXPECT_EQ(actual, expected);
}

// Each row is checked at both edges, so a row that grew or shrank by one fails. The 32 rows add up
// to 237 ids; the watchdog's row is handled apart because of its gap.
TEST(StringTable, IdRangesOfEachTable) {
  // The first and last id of each row of the listed tables.
  const std::pair<UINT, UINT> rows[] = {
      {111, 150},     {151, 194},     {256, 267},     {512, 514},     {768, 769},     {1024, 1025},   {1280, 1281},
      {1536, 1537},   {1792, 1800},   {2048, 2049},   {2304, 2305},   {2560, 2568},   {2816, 2818},   {34048, 34053},
      {34304, 34309}, {34560, 34569}, {34816, 34818}, {35072, 35078}, {35840, 35843}, {36864, 36867}, {37120, 37127},
      {37376, 37378}, {37632, 37641}, {40192, 40196}, {40448, 40452}, {40704, 40710}, {40960, 40961}, {41216, 41223},
      {41472, 41481}, {41984, 41987}, {42240, 42241}, {42752, 42752}};
  std::size_t total = 0;
  for (auto [first, last] : rows) {
    // Sensor names and categories are the only neighbouring rows.
    if (first != 151) {
      // The id just before a row must be empty; for example, 110 before 111 and 255 before 256.
      EXPECT_TRUE(Text(first - 1).empty()) << "text before " << first;
    }
    if (last != 150) {
      EXPECT_TRUE(Text(last + 1).empty()) << "text after " << last;
    }
    for (UINT id = first; id <= last; ++id) EXPECT_FALSE(Text(id).empty()) << "id " << id;
    total += last - first + 1;
  }
  // The watchdog's row: offsets 0 to 3 and 8.
  for (UINT id = 41728; id <= 41731; ++id) EXPECT_FALSE(Text(id).empty()) << "id " << id;
  // Offsets 4 to 7 of the watchdog's row, 41732 to 41735, are the gap.
  for (UINT id = 41732; id <= 41735; ++id) EXPECT_TRUE(Text(id).empty()) << "id " << id;
  EXPECT_EQ(Text(41736), "Timer Interrupt");
  // 237 row ids plus the watchdog's 4 + 1 make 242.
  EXPECT_EQ(total + 5, 242u);
}

TEST(StringTable, SampleTextsVerbatim) {
  const std::pair<UINT, const char*> samples[] = {
      {111, "Temperature"},
      {115, "Physical Security (Chassis Intrusion)"},
      {131, "Module / Board"},
      {150, "Generic"},
      {151, "Generic_Threshold"},
      {158, "Generic_AvailabilityStatus"},
      {162, "SensorSpecific"},
      {167, "OEM"},
      {168, "Timer for %s expired."},
      {169, "Timer Interrupt : %s"},
      {170, "Slot/Connector Type : %s"},
      {175, "External Peripheral Connector"},
      {177, "Unspecified"},
      {178, "Platform Firmware"},
      {189, "System Management Card"},
      {190, "%s (Trap source : %s; Event source : %s)"},
      {191, "Heartbeat Received."},
      {192, "Heartbeat Lost, Machine Down."},
      {193, "Heartbeat Lost, Machine Up."},
      {194, "PulseWatch"},
      {256, "Lower Non-Critical - going low"},
      {257, "Lower Non-critical - going high"},
      {1800, "Informational"},
      {2568, "Install Error"},
      {2818, "Redundancy Degraded"},
      {34052, "LAN Leash Lost (system has been unplugged from LAN)"},
      {34564, "FRB3/Processor Startup/Initialization failure (CPU didn't start)"},
      {35077, "Soft Power Control Failure (Unit did not respond to request to turn on)"},
      {41473, "S1 sleeping with system h/w & processor context maintained"},
      {41480, "Sleeping in S1, S2 or S3 states (used when particular S1, S2, S3 state cannot be determined)"},
      {41728, "Timer expired, status only"},
      {42241, "Entity Absent"},
      {42752, "LAN Heartbeat Lost"},
  };
  // The comparison is exact, so format texts must come back with their %s placeholders unexpanded.
  for (auto [id, text] : samples) EXPECT_EQ(Text(id), text) << "id " << id;
}

TEST(StringTable, IdsWithoutTextReadEmpty) {
  // Each id sits just outside a row or in no row at all: 268 follows 256..267, 0x8506 follows
  // 34048..34053, and 0x11200 and 0xFFFFFFFF lie above 16 bits.
  for (UINT id : {0u, 1u, 110u, 195u, 255u, 268u, 0x8000u, 0x8506u, 0xA900u, 0x11200u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Text(id), "") << "id " << id;
  }
}

TEST(StringTable, IsTheProgramsRegisteredTable) {
  // A null handle and the program's own handle resolve to the same registered table.
  EXPECT_EQ(resources::FindModuleTable(GetModuleHandleA(nullptr)), &petstrings::Texts());
  EXPECT_EQ(resources::FindModuleTable(nullptr), &petstrings::Texts());
}

}  // namespace
