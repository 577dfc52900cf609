/*
 * Checks DecodePetTrap and SourceTypeText from outside. Table cases give a specific number, a
 * record and the machine-down flag, and expect each text field and number of the decoded event.
 * Invalid numbers must fail with one log line and leave the output untouched. A sweep over every
 * sensor type, event type and offset counts the valid traps under AddressSanitizer, and eight
 * threads decoding at once must agree with a single-threaded run. A specific number packs sensor
 * type << 16, event type << 8 and offset, so 0x010102 is sensor type 0x01, event type 0x01, offset
 * 0x02.
 */
#include "common/decoder/pet_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/log/log.h"
#include "common/pet/pet_constants.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::ReadFile;
using sentravo::testing::StationTest;

// A PET event record of `size` bytes, zero but for the given positions.
std::vector<BYTE> Record(std::map<UINT, BYTE> bytes, std::size_t size = 110) {
  // at() throws for a position at or past size, so a case naming a byte beyond a short record
  // fails instead of writing past it.
  std::vector<BYTE> record(size, 0);
  for (auto [position, value] : bytes) record.at(position) = value;
  return record;
}

// One decode and the event it must give; machine_down is passed straight to DecodePetTrap, and the
// fields after it are the expected outputs.
struct DecodeCase {
  const char* name;
  DWORD specific;
  std::vector<BYTE> record;
  int machine_down;
  int formatted;
  const char* category;
  std::string source;
  const char* event;
  const char* extra;
  int severity;
};

// gtest prints a failing case by its name instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

const std::string kIsv = "ISV System Management Software";
// 131 characters long, as DecodeLimits asserts, so the 127-character cut falls inside it.
const std::string kSource131 =
    "Physical Security (Chassis Intrusion) (Trap source : " + kIsv + "; Event source : " + kIsv + ")";

// Byte 24 names the trap source and byte 25 the event source, through SourceTypeText's groups of
// eight: 0x20 / 8 = 4 is IPMI and 0x50 / 8 = 10 is NIC. formatted is the event type plus 12, or 24
// for 0x6F: event type 0x01 gives 13.
const DecodeCase kDecodeCases[] = {
    {"ThresholdEvent", 0x010102, Record({{24, 0x20}, {25, 0x50}}), 0, 13, "Generic_Threshold",
     "Temperature (Trap source : IPMI; Event source : NIC)", "Lower Critical - going low", "", 0},
    {"SensorSpecificEvent", 0x056F04, Record({{24, 0x18}, {25, 0x18}}), 0, 24, "SensorSpecific",
     "Physical Security (Chassis Intrusion) (Trap source : Alert ASIC; Event source : Alert ASIC)",
     "LAN Leash Lost (system has been unplugged from LAN)", "", 0},
    {"WatchdogExpiredOsLoad", 0x236F00, Record({{32, 0x03}}), 0, 24, "SensorSpecific",
     "Watchdog 2 (Trap source : Platform Firmware; Event source : Platform Firmware)", "Timer for OS Load expired.",
     "Timer for OS Load expired.", 0},
    {"WatchdogExpiredTimerUse5IsUnspecified", 0x236F00, Record({{32, 0x05}}), 0, 24, "SensorSpecific",
     "Watchdog 2 (Trap source : Platform Firmware; Event source : Platform Firmware)", "Timer for Unspecified expired.",
     "Timer for Unspecified expired.", 0},
    {"WatchdogInterruptLowFourBitsOnly", 0x236F08, Record({{32, 0x12}}), 0, 24, "SensorSpecific",
     "Watchdog 2 (Trap source : Platform Firmware; Event source : Platform Firmware)", "Timer Interrupt : NMI",
     "Timer Interrupt : NMI", 0},
    {"WatchdogOffsetWithoutExtraText", 0x236F01, Record({{32, 0x03}}), 0, 24, "SensorSpecific",
     "Watchdog 2 (Trap source : Platform Firmware; Event source : Platform Firmware)", "Hard Reset", "", 0},
    {"SlotPci", 0x216F02, Record({{32, 0x01}}), 0, 24, "SensorSpecific",
     "Slot / Connector (Trap source : Platform Firmware; Event source : Platform Firmware)",
     "Slot/Connector Type : PCI", "Slot/Connector Type : PCI", 0},
    {"SlotSensorWithDigitalEventType", 0x210300, Record({{24, 0x08}, {25, 0x60}, {32, 0xF4}}), 0, 15, "Generic_Digital",
     "Slot / Connector (Trap source : SMI Handler; Event source : Unspecified)", "Slot/Connector Type : Docking",
     "Slot/Connector Type : Docking", 0},
    {"HeartbeatLostMachineDown", sentravo::kHeartbeatLostSpecific, Record({{24, 0x20}}), 1, 24, "SensorSpecific",
     "PulseWatch", "Heartbeat Lost, Machine Down.", "", 16},
    {"HeartbeatLostMachineUp",
     sentravo::kHeartbeatLostSpecific,
     {},
     0,
     24,
     "SensorSpecific",
     "PulseWatch",
     "Heartbeat Lost, Machine Up.",
     "",
     16},
    {"HeartbeatReceived",
     sentravo::kHeartbeatSpecific,
     {},
     1,
     24,
     "SensorSpecific",
     "PulseWatch",
     "Heartbeat Received.",
     "",
     4},
    // Only the exact heartbeat numbers are heartbeat events; the upper byte
    // still plays no part in the decoding itself.
    {"UpperByteIsNoHeartbeat",
     0x01000000 | sentravo::kHeartbeatLostSpecific,
     {},
     1,
     24,
     "SensorSpecific",
     "Entity Presence (Trap source : Platform Firmware; Event source : Platform Firmware)",
     "Entity Absent",
     "",
     0},
    {"UpperByteIgnored", 0xFF010102, Record({{24, 0x20}, {25, 0x50}}), 0, 13, "Generic_Threshold",
     "Temperature (Trap source : IPMI; Event source : NIC)", "Lower Critical - going low", "", 0},
    {"PresenceTrapDecodesNormally", sentravo::kPresenceSpecific, Record({{24, 0x58}, {25, 0x5F}}), 0, 24,
     "SensorSpecific",
     "Physical Security (Chassis Intrusion) (Trap source : System Management Card; Event source : System "
     "Management Card)",
     "Unauthorized dock/undock", "", 0},
    {"SourceTextCutTo127", 0x056F00, Record({{24, 0x10}, {25, 0x17}}), 0, 24, "SensorSpecific",
     kSource131.substr(0, 127), "General Chassis Intrusion", "", 0},
    {"MissingRecordReadsAsZeros",
     0x236F00,
     {},
     0,
     24,
     "SensorSpecific",
     "Watchdog 2 (Trap source : Platform Firmware; Event source : Platform Firmware)",
     "Timer for Unspecified expired.",
     "Timer for Unspecified expired.",
     0},
    {"ShortRecordReadsZerosBeyondItsEnd", 0x216F02, Record({{24, 0x28}, {25, 0x40}}, 26), 0, 24, "SensorSpecific",
     "Slot / Connector (Trap source : BIOS Vendor; Event source : Third Party Add-In)",
     "Slot/Connector Type : Unspecified", "Slot/Connector Type : Unspecified", 0},
    {"LongRecordReadsTheSamePositions", 0x210900, Record({{24, 0x48}, {25, 0x30}, {32, 0x03}}, 300), 0, 21,
     "Generic_AvailabilityStatus", "Slot / Connector (Trap source : OSV; Event source : System Board Set Vendor)",
     "Slot/Connector Type : External Peripheral Connector", "Slot/Connector Type : External Peripheral Connector", 0},
    {"SensorNameFromCategoryIds", 0x290B02, Record({{24, 0x38}}), 0, 23, "Generic_AvailabilityStatus",
     "Generic_Threshold (Trap source : System Integrator; Event source : Platform Firmware)", "Redundancy Degraded", "",
     0},
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesTheTextsOfTheTrap) {
  const DecodeCase& c = GetParam();
  // Filling the output with 0xEE first makes any byte the decoder leaves unwritten show up in the
  // checks below.
  DecodedPetEvent out;
  std::memset(&out, 0xEE, sizeof out);
  // An empty record is passed as a null pointer with size 0, which MissingRecordReadsAsZeros
  // expects to decode as zeros.
  ASSERT_EQ(DecodePetTrap(c.specific, c.record.empty() ? nullptr : c.record.data(), static_cast<UINT>(c.record.size()),
                          c.machine_down, &out),
            TRUE);
  EXPECT_EQ(out.formatted_specific, c.formatted);
  EXPECT_STREQ(out.category, c.category);
  EXPECT_EQ(std::string(out.source), c.source);
  EXPECT_STREQ(out.event, c.event);
  EXPECT_STREQ(out.extra, c.extra);
  EXPECT_EQ(out.severity_override, c.severity);
  // Every field is NUL-filled behind its text.
  auto filled = [](const char* field, std::size_t size) {
    for (std::size_t i = std::strlen(field); i < size; ++i) {
      if (field[i] != '\0') return false;
    }
    return true;
  };
  EXPECT_TRUE(filled(out.category, sizeof out.category));
  EXPECT_TRUE(filled(out.source, sizeof out.source));
  EXPECT_TRUE(filled(out.event, sizeof out.event));
  EXPECT_TRUE(filled(out.extra, sizeof out.extra));
}

// Each case is named after its name field, e.g. Traps/DecodeTest.GivesTheTextsOfTheTrap/SlotPci.
INSTANTIATE_TEST_SUITE_P(Traps, DecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST(DecodeLimits, TheLongSourceTextHas131CharactersBeforeTheCut) {
  // Asserts the length first, so the comparison below proves that a cut took place.
  ASSERT_EQ(kSource131.size(), 131u);
  auto record = Record({{24, 0x10}, {25, 0x10}});
  DecodedPetEvent out;
  ASSERT_EQ(DecodePetTrap(0x056F01, record.data(), static_cast<UINT>(record.size()), 0, &out), TRUE);
  EXPECT_EQ(std::strlen(out.source), 127u);
  EXPECT_EQ(std::string(out.source), kSource131.substr(0, 127));
}

class InvalidTrapTest : public StationTest, public ::testing::WithParamInterface<DWORD> {
 protected:
  // Each case opens its own log, so closing it here keeps the next case from writing to this one's
  // file.
  void TearDown() override { CloseLog(); }
};

TEST_P(InvalidTrapTest, FailsWithOneLogLineAndNoOutput) {
  ASSERT_EQ(OpenLog("AlertIntake.log"), 1);
  DecodedPetEvent out;
  // Every byte must still be 0xEE afterwards, so a failing decode writes nothing to the output.
  std::memset(&out, 0xEE, sizeof out);
  auto record = Record({{24, 0x20}, {25, 0x50}, {32, 0x01}});
  EXPECT_EQ(DecodePetTrap(GetParam(), record.data(), static_cast<UINT>(record.size()), 1, &out), FALSE);
  for (std::size_t i = 0; i < sizeof out; ++i) {
    ASSERT_EQ(reinterpret_cast<const unsigned char*>(&out)[i], 0xEE) << "output changed at byte " << i;
  }

  std::string text = ReadFile(station::TempDir() + "AlertIntake.log");
  char expected[80];
  std::snprintf(expected, sizeof expected, "IAlertIntake : Invalid specific trap 0x%08X; Cannot Process", GetParam());
  // Each log line is "TIME: hh:mm:ss", a tab, the message and "\n"; exactly one such line must
  // exist.
  std::regex line(R"(TIME: \d\d:\d\d:\d\d\t([^\n]*)\n)");
  std::vector<std::string> messages;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    messages.push_back((*it)[1]);
  }
  ASSERT_EQ(messages.size(), 1u) << text;
  EXPECT_EQ(messages[0], expected);
  // Any timestamp has the length of "00:00:00", so the file must be that one line and nothing
  // else.
  EXPECT_EQ(text.size(), std::string("TIME: 00:00:00\t\n").size() + std::strlen(expected));
}

INSTANTIATE_TEST_SUITE_P(Traps, InvalidTrapTest,
                         ::testing::Values(0x000101u,     // sensor type 0 has no name
                                           0x010001u,     // event type 0
                                           0x011001u,     // event type 0x10
                                           0x016F00u,     // temperature has no sensor-specific texts
                                           0x010120u,     // offset without a text
                                           0x296F00u,     // sensor name from id 151, event id 0xA900 empty
                                           0x236F04u,     // the gap in the watchdog's offsets
                                           0x926F00u,     // sensor name from a threshold text, no event text
                                           0x556F00u,     // sensor type without a name
                                           0xAB000101u),  // the upper byte is printed too
                         [](const auto& test_param) {
                           // "S" plus eight hex digits and a NUL is 10 bytes, e.g. S00010001 for
                           // 0x010001.
                           char name[16];
                           std::snprintf(name, sizeof name, "S%08X", test_param.param);
                           return std::string(name);
                         });

TEST(DecodeArguments, NullOutputIsAFailure) { EXPECT_EQ(DecodePetTrap(0x010102, nullptr, 0, 0, nullptr), FALSE); }

// The twelve names cover 0x00 to 0x5F in groups of eight: byte 0x18 is index 3, Alert ASIC; 0x60
// and above are Unspecified.
TEST(SourceTypeText, NamesEachRangeOfEightValues) {
  const char* const names[] = {"Platform Firmware",
                               "SMI Handler",
                               "ISV System Management Software",
                               "Alert ASIC",
                               "IPMI",
                               "BIOS Vendor",
                               "System Board Set Vendor",
                               "System Integrator",
                               "Third Party Add-In",
                               "OSV",
                               "NIC",
                               "System Management Card"};
  for (int b = 0; b <= 0xFF; ++b) {
    std::string expected = b < 0x60 ? names[b / 8] : "Unspecified";
    EXPECT_EQ(SourceTypeText(static_cast<BYTE>(b)), expected) << "byte " << b;
  }
}

// Both results are held at once, so the first would change if the second call reused its storage.
TEST(SourceTypeText, ResultsAreTheCallersOwn) {
  std::string trap_source = SourceTypeText(0x20);
  std::string event_source = SourceTypeText(0x50);
  EXPECT_EQ(trap_source, "IPMI");
  EXPECT_EQ(event_source, "NIC");
}

// Every specific number of every sensor type: valid traps have the numbers
// and limits of a decoded event, and the decoder never reads beyond the
// record it is given (AddressSanitizer watches the exact-size buffer).
TEST(DecodeSweep, EverySensorTypeEventTypeAndOffset) {
  // The valid event types 0x01 to 0x0B and 0x6F, with their neighbours 0x00, 0x0C, 0x6E, 0x70 and
  // 0xFF.
  const BYTE event_types[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                              0x09, 0x0A, 0x0B, 0x0C, 0x6E, 0x6F, 0x70, 0xFF};
  // 33 bytes reach exactly position 32, the highest position the cases use, so any read at
  // position 33 or beyond leaves the buffer.
  std::vector<BYTE> record(33, 0x5A);
  int valid = 0;
  for (UINT t = 0; t <= 0xFF; ++t) {
    for (BYTE e : event_types) {
      for (UINT o = 0; o <= 0xFF; ++o) {
        // 256 sensor types times 17 event types times 256 offsets make 1114112 calls.
        DWORD specific = (t << 16) | (static_cast<DWORD>(e) << 8) | o;
        DecodedPetEvent out;
        if (DecodePetTrap(specific, record.data(), static_cast<UINT>(record.size()), 0, &out) != TRUE) continue;
        ++valid;
        ASSERT_EQ(out.formatted_specific, e == 0x6F ? 24 : e + 12) << std::hex << specific;
        ASSERT_TRUE((e >= 1 && e <= 11) || e == 0x6F) << std::hex << specific;
        ASSERT_LT(std::strlen(out.category), sizeof out.category);
        ASSERT_GT(std::strlen(out.source), 0u);
        ASSERT_GT(std::strlen(out.event), 0u);
      }
    }
  }
  // 96 sensor types have a name (0x01 to 0x54 and 0x92 to 0x9D) and each
  // takes the 48 generic event texts; the 110 sensor-specific texts belong
  // to one sensor type each.
  EXPECT_EQ(valid, 96 * 48 + 110);
}

// The expected events are decoded on one thread first; then eight threads decode 2000 times each,
// every thread starting at its own job, and compare whole structs.
TEST(DecodeConcurrency, ThreadsDecodeAtTheSameTime) {
  struct Job {
    DWORD specific;
    std::vector<BYTE> record;
    int down;
  };
  const std::vector<Job> jobs = {{0x010102, Record({{24, 0x20}, {25, 0x50}}), 0},
                                 {0x236F00, Record({{32, 0x02}}), 0},
                                 {sentravo::kHeartbeatLostSpecific, {}, 1},
                                 {0x216F02, Record({{24, 0x10}, {25, 0x10}, {32, 0x03}}), 0}};
  std::vector<DecodedPetEvent> expected(jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    // The heartbeat job has an empty record, so its data pointer and size describe no bytes.
    ASSERT_EQ(DecodePetTrap(jobs[j].specific, jobs[j].record.data(), static_cast<UINT>(jobs[j].record.size()),
                            jobs[j].down, &expected[j]),
              TRUE);
  }
  std::vector<std::thread> threads;
  // Each thread counts only in its own slot, so the counters need no lock.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const Job& job = jobs[(i + t) % jobs.size()];
        // out is zeroed like the vector's expected entries, so memcmp compares the bytes past each
        // text as well.
        DecodedPetEvent out{};
        DecodePetTrap(job.specific, job.record.data(), static_cast<UINT>(job.record.size()), job.down, &out);
        if (std::memcmp(&out, &expected[(i + t) % jobs.size()], sizeof out) != 0) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
