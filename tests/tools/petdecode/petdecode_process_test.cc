// petdecode run as a program: what a person sees, and its exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pet/pet_constants.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::BinDir;
using sentravo::testing::Run;
using sentravo::testing::RunResult;

// Takes args by value so the program path can be put in front without touching the caller's
// vector.
RunResult Petdecode(std::vector<std::string> args) {
  args.insert(args.begin(), BinDir() + "/petdecode");
  return Run(args);
}

// 33 bytes: trap source 0x20 (IPMI), event source 0x50 (NIC), byte 32 given.
std::string RecordHex(const char* byte32, const char* separator) {
  // The separator goes only between bytes, so no style adds a leading or trailing one; with "" the
  // result is 66 digits in one run.
  std::string text;
  for (int i = 0; i < 33; ++i) {
    const char* byte = i == 24 ? "20" : i == 25 ? "50" : i == 32 ? byte32 : "00";
    if (i > 0) text += separator;
    text += byte;
  }
  return text;
}

std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// One program run: the case's name, its arguments and the exact standard output expected.
struct ProcessCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
};

// gtest calls this to print a failing parameter by its name instead of as raw bytes.
void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

// 0x010102 and 65794 are the same number, so the first two cases must print the same text. --down
// changes only the heartbeat-lost event text, not the heartbeat-received one. The last record is
// 33 + 200 = 233 bytes and must still decode with exit 0.
const ProcessCase kDecoded[] = {
    {"Threshold",
     {"0x010102", RecordHex("00", " ")},
     "formatted: 13\ncategory: Generic_Threshold\nsource: Temperature (Trap source : IPMI; Event source : NIC)\n"
     "event: Lower Critical - going low\nextra:\nseverity: none\n"},
    {"DecimalNumberAndColons",
     {"65794", RecordHex("00", ":")},
     "formatted: 13\ncategory: Generic_Threshold\nsource: Temperature (Trap source : IPMI; Event source : NIC)\n"
     "event: Lower Critical - going low\nextra:\nseverity: none\n"},
    {"WatchdogWithExtra",
     {"0x236F00", RecordHex("03", "")},
     "formatted: 24\ncategory: SensorSpecific\nsource: Watchdog 2 (Trap source : IPMI; Event source : NIC)\n"
     "event: Timer for OS Load expired.\nextra: Timer for OS Load expired.\nseverity: none\n"},
    {"HeartbeatLostDown",
     {"--down", std::to_string(sentravo::kHeartbeatLostSpecific)},
     "formatted: 24\ncategory: SensorSpecific\nsource: PulseWatch\nevent: Heartbeat Lost, Machine Down.\nextra:\n"
     "severity: 16\n"},
    {"HeartbeatLostUp",
     {std::to_string(sentravo::kHeartbeatLostSpecific)},
     "formatted: 24\ncategory: SensorSpecific\nsource: PulseWatch\nevent: Heartbeat Lost, Machine Up.\nextra:\n"
     "severity: 16\n"},
    {"HeartbeatReceived",
     {std::to_string(sentravo::kHeartbeatSpecific), "--down"},
     "formatted: 24\ncategory: SensorSpecific\nsource: PulseWatch\nevent: Heartbeat Received.\nextra:\n"
     "severity: 4\n"},
    {"RecordLongerThan110Bytes",
     {"0x216F02", RecordHex("01", " ") + " " + Repeat("ee", 200)},
     "formatted: 24\ncategory: SensorSpecific\nsource: Slot / Connector (Trap source : IPMI; Event source : NIC)\n"
     "event: Slot/Connector Type : PCI\nextra: Slot/Connector Type : PCI\nseverity: none\n"},
};

class PetdecodeDecodes : public ::testing::TestWithParam<ProcessCase> {};

// Every decodable trap exits 0, writes the six lines to standard output and writes nothing to
// standard error.
TEST_P(PetdecodeDecodes, PrintsTheSixLinesAndExitsZero) {
  RunResult result = Petdecode(GetParam().args);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.err, "");
}

// The case name becomes the last part of the test name, as in
// Traps/PetdecodeDecodes.PrintsTheSixLinesAndExitsZero/Threshold.
INSTANTIATE_TEST_SUITE_P(Traps, PetdecodeDecodes, ::testing::ValuesIn(kDecoded),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

// A specific number that decodes to nothing exits 1 with one line on standard error, even with a
// well-formed record; standard output stays empty.
TEST(Petdecode, InvalidTrapExitsOne) {
  for (const auto& [specific, line] :
       std::vector<std::pair<std::string, std::string>>{{"0x16F00", "invalid: specific trap 0x00016F00\n"},
                                                        {"0xAB000101", "invalid: specific trap 0xAB000101\n"},
                                                        {"4294967295", "invalid: specific trap 0xFFFFFFFF\n"}}) {
    RunResult result = Petdecode({specific, "00 11"});
    EXPECT_EQ(result.exit_code, 1) << specific;
    EXPECT_EQ(result.out, "") << specific;
    EXPECT_EQ(result.err, line) << specific;
  }
}

// Malformed command lines exit 2. Standard error starts with "petdecode: ", names the reason and
// repeats the usage line. "-1" is read as an option, not as a negative number.
TEST(Petdecode, MalformedArgumentsExitTwoWithTheReasonAndTheUsage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "SPECIFIC is missing"},
      {{"--down"}, "SPECIFIC is missing"},
      {{"0x1g"}, "SPECIFIC \"0x1g\""},
      {{"0x100000000"}, "at most 32 bits"},
      {{"-1"}, "unknown option \"-1\""},
      {{"--verbose", "1"}, "unknown option \"--verbose\""},
      {{"0x010102", "00 1"}, "odd number of hexadecimal digits"},
      {{"0x010102", "00;11"}, "character ';'"},
      {{"1", "00", "11"}, "too many arguments"}};
  for (const auto& [args, reason] : cases) {
    RunResult result = Petdecode(args);
    EXPECT_EQ(result.exit_code, 2) << reason;
    EXPECT_EQ(result.out, "") << reason;
    // rfind from position 0 can only match at the start, so this checks a prefix.
    EXPECT_EQ(result.err.rfind("petdecode: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: petdecode [--down] SPECIFIC [PET-RECORD-HEX]\n"), std::string::npos)
        << result.err;
  }
}

// Help goes to standard output and exits 0, unlike the usage printed with an error.
TEST(Petdecode, HelpGoesToStandardOutput) {
  RunResult result = Petdecode({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind("usage: petdecode [--down] SPECIFIC [PET-RECORD-HEX]\n", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("--down"), std::string::npos);
}

}  // namespace
