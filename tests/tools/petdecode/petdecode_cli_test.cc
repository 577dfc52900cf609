/*
 * Unit tests of petdecode's command-line layer, called directly without running the program.
 * ParseSpecific turns a decimal or 0x-prefixed number into a 32-bit value, ParseRecordHex turns
 * loosely separated hex pairs into bytes, and ParseArguments combines both with the option flags
 * into a request or an error text. FormatDecoded and FormatInvalid render a decoded event, or a
 * refused specific number, as the lines the program prints. Failing ParseSpecific and
 * ParseRecordHex calls are also checked to leave their output argument untouched.
 */
#include "tools/petdecode/petdecode_cli.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using petdecode::ParseArguments;
using petdecode::ParseRecordHex;
using petdecode::ParseSpecific;

// 77570 equals 0x12F02 (65536 + 12034), 4294967295 is the largest value, and leading zeros as in
// 007 stay decimal. Refused: signs, surrounding spaces, a bare or doubled prefix, other bases and
// anything above 0xFFFFFFFF, such as 4294967296.
TEST(ParseSpecific, DecimalAndHexadecimalUpTo32Bits) {
  const std::pair<const char*, DWORD> good[] = {{"0", 0},
                                                {"77570", 0x12F02},
                                                {"0x010102", 0x010102},
                                                {"0X16f00", 0x16F00},
                                                {"0xffffffff", 0xFFFFFFFF},
                                                {"4294967295", 0xFFFFFFFF},
                                                {"007", 7},
                                                {"0x0", 0}};
  for (auto [text, value] : good) {
    // Seeded with 1234 so that a success which wrote nothing would fail the next check.
    DWORD parsed = 1234;
    EXPECT_TRUE(ParseSpecific(text, &parsed)) << text;
    EXPECT_EQ(parsed, value) << text;
  }
  for (const char* text : {"", "0x", "x10", "-1", "+1", " 1", "1 ", "12a", "0x1g", "0x100000000", "4294967296",
                           "99999999999999999999999", "0b101", "1e3", "0x-1", "0xx1"}) {
    // 1234 must survive every refusal, so a failed parse never writes a partial value.
    DWORD parsed = 1234;
    EXPECT_FALSE(ParseSpecific(text, &parsed)) << text;
    EXPECT_EQ(parsed, 1234u) << text;
  }
}

// Spaces, tabs and colons may appear in any mix and number, including leading and trailing, and
// digits may be in either case.
TEST(ParseRecordHex, BytesWithOrWithoutSeparators) {
  const std::vector<BYTE> expected = {0x00, 0x11, 0x2A, 0xFF};
  for (const char* text : {"00 11 2a ff", "00:11:2A:FF", "00112aff", "0011 2aFF", " 00\t11::2a ff ", "00: 11 :2a:ff"}) {
    std::vector<BYTE> bytes;
    std::string error;
    EXPECT_TRUE(ParseRecordHex(text, &bytes, &error)) << text << ": " << error;
    EXPECT_EQ(bytes, expected) << text;
  }
  // Empty text is an empty record, and the old content {1} is replaced rather than appended to.
  std::vector<BYTE> bytes = {1};
  std::string error;
  EXPECT_TRUE(ParseRecordHex("", &bytes, &error));
  EXPECT_TRUE(bytes.empty());
}

// Digits are counted per run between separators: "0 011" has four digits, but its first run is a
// single digit, so it is refused as odd. A 0x prefix is not accepted; its x is reported as the bad
// character.
TEST(ParseRecordHex, RefusesAndSaysWhy) {
  const std::pair<const char*, const char*> bad[] = {
      {"0", "odd number"},       {"001", "odd number"},      {"0 011", "odd number"},
      {"00 1", "odd number"},    {"0g", "character 'g'"},    {"00-11", "character '-'"},
      {"0x00", "character 'x'"}, {"00,11", "character ','"}, {"zz", "character 'z'"}};
  for (auto [text, reason] : bad) {
    // Bytes start as {7} to show that a refused record leaves them unchanged.
    std::vector<BYTE> bytes = {7};
    std::string error;
    EXPECT_FALSE(ParseRecordHex(text, &bytes, &error)) << text;
    EXPECT_NE(error.find(reason), std::string::npos) << text << ": " << error;
    EXPECT_EQ(bytes, std::vector<BYTE>{7}) << text;
  }
}

// Random records written in random styles read back as the same bytes, and
// random text never crashes the reader.
TEST(ParseRecordHex, RandomRecordsAndRandomText) {
  // A fixed seed makes every run draw the same cases, so a failure reproduces.
  std::mt19937 random(20240917);
  const char* digits = "0123456789abcdefABCDEF";
  const char* separators[] = {"", " ", ":", "\t", "  ", ": "};
  for (int round = 0; round < 2000; ++round) {
    // Records of 0 to 299 bytes, so the empty record is drawn too.
    std::vector<BYTE> record(random() % 300);
    std::string text;
    for (BYTE& b : record) {
      b = static_cast<BYTE>(random());
      char pair[3];
      std::snprintf(pair, sizeof pair, (random() % 2) != 0 ? "%02x" : "%02X", b);
      // A separator, possibly empty, goes before each pair, so the text may start with one and
      // adjacent pairs may touch.
      text += separators[random() % 6];
      text += pair;
    }
    std::vector<BYTE> bytes;
    std::string error;
    ASSERT_TRUE(ParseRecordHex(text, &bytes, &error)) << text << ": " << error;
    ASSERT_EQ(bytes, record);
  }
  // Besides digits and separators, the alphabet holds characters that must be refused, including a
  // newline, a control byte and a byte above 0x7F.
  const std::string alphabet = std::string(digits) + " :\t-xgG\n\x01\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 12, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    std::vector<BYTE> bytes;
    std::string error;
    bool ok = ParseRecordHex(text, &bytes, &error);
    // The error text is set exactly when parsing fails.
    ASSERT_EQ(ok, error.empty()) << text;
    if (ok) {
      std::size_t digit_count = 0;
      // The cast to unsigned char keeps isxdigit defined for the 0xFF byte. On success every digit
      // belongs to exactly one byte.
      for (char c : text) digit_count += std::isxdigit(static_cast<unsigned char>(c)) != 0;
      ASSERT_EQ(digit_count, bytes.size() * 2) << text;
    }
  }
}

// Options may come before or after the positional arguments, and an empty record argument yields
// an empty record.
TEST(ParseArguments, Requests) {
  auto parsed = ParseArguments({"--down", "0x256F01"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_TRUE(parsed.request.machine_down);
  EXPECT_EQ(parsed.request.specific, 0x256F01u);
  EXPECT_TRUE(parsed.request.record.empty());

  parsed = ParseArguments({"70914", "00:20"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_FALSE(parsed.request.machine_down);
  EXPECT_EQ(parsed.request.specific, 70914u);
  EXPECT_EQ(parsed.request.record, (std::vector<BYTE>{0x00, 0x20}));

  parsed = ParseArguments({"0x236F00", "", "--down"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_TRUE(parsed.request.machine_down);
  EXPECT_TRUE(parsed.request.record.empty());

  // --help or -h makes the request a help request even after an unknown option or a bad SPECIFIC.
  for (auto args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--bogus", "--help"}, {"x", "--help"}}) {
    parsed = ParseArguments(args);
    EXPECT_TRUE(parsed.ok && parsed.request.help) << args[0];
  }
}

// "--" is treated as an unknown option rather than as the end of options, and --down has no short
// form. Errors from the hex parser come through unchanged.
TEST(ParseArguments, SaysWhatWasWrong) {
  const std::pair<std::vector<std::string>, const char*> bad[] = {{{}, "SPECIFIC is missing"},
                                                                  {{"--down"}, "SPECIFIC is missing"},
                                                                  {{"--up", "1"}, "unknown option \"--up\""},
                                                                  {{"-d", "1"}, "unknown option \"-d\""},
                                                                  {{"--", "1"}, "unknown option \"--\""},
                                                                  {{"0x1q"}, "SPECIFIC \"0x1q\""},
                                                                  {{"0x123456789"}, "at most 32 bits"},
                                                                  {{"1", "00", "11"}, "too many arguments"},
                                                                  {{"1", "001"}, "odd number"},
                                                                  {{"1", "00 zz"}, "character 'z'"}};
  for (const auto& [args, reason] : bad) {
    auto parsed = ParseArguments(args);
    EXPECT_FALSE(parsed.ok);
    EXPECT_NE(parsed.error.find(reason), std::string::npos) << parsed.error;
  }
}

// Six labelled lines in fixed order; an empty extra prints "extra:" with no trailing space.
TEST(FormatDecoded, SixLines) {
  DecodedPetEvent decoded{};
  decoded.formatted_specific = 24;
  std::snprintf(decoded.category, sizeof decoded.category, "SensorSpecific");
  std::snprintf(decoded.source, sizeof decoded.source, "PulseWatch");
  std::snprintf(decoded.event, sizeof decoded.event, "Heartbeat Received.");
  decoded.severity_override = 4;
  EXPECT_EQ(petdecode::FormatDecoded(decoded),
            "formatted: 24\ncategory: SensorSpecific\nsource: PulseWatch\nevent: Heartbeat Received.\nextra:\n"
            "severity: 4\n");
  std::snprintf(decoded.extra, sizeof decoded.extra, "Slot/Connector Type : PCI");
  // The no-override sentinel prints as "severity: none".
  decoded.severity_override = kNoSeverityOverride;
  std::string text = petdecode::FormatDecoded(decoded);
  EXPECT_NE(text.find("\nextra: Slot/Connector Type : PCI\nseverity: none\n"), std::string::npos) << text;
  // The specific number is printed as eight upper-case hex digits, so 0x16F00 becomes 0x00016F00.
  EXPECT_EQ(petdecode::FormatInvalid(0x16F00), "invalid: specific trap 0x00016F00\n");
}

}  // namespace
