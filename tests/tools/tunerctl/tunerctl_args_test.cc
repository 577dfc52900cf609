// tunerctl's command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/station_fixture.h"
#include "tools/tunerctl/tunerctl_cli.h"

namespace {

using tunerctl::Command;
using tunerctl::ParseCommand;

// Options may come before the settings file; the targets follow it and keep their order.
TEST(TunerctlArgumentsTest, ReadsEachCommand) {
  auto parsed = ParseCommand({"apply", "--parallel", "128", "--json", "site.ini", "10.0.0.1", "10.0.0.2"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.command.verb, Command::Verb::kApply);
  EXPECT_EQ(parsed.command.parallel, 128);
  EXPECT_TRUE(parsed.command.json);
  EXPECT_EQ(parsed.command.settings_file, "site.ini");
  EXPECT_EQ(parsed.command.targets, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));

  // Without --parallel the count is 32; --targets may follow the settings file and names a list
  // file in place of listed targets.
  parsed = ParseCommand({"apply", "site.ini", "--targets", "machines.lst"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.command.parallel, 32);
  EXPECT_EQ(parsed.command.targets_file, "machines.lst");

  // diff and save take a single machine, held in target rather than targets; save's second
  // argument is the output file.
  parsed = ParseCommand({"diff", "site.ini", "10.0.0.1"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.command.verb, Command::Verb::kDiff);
  EXPECT_EQ(parsed.command.target, "10.0.0.1");

  parsed = ParseCommand({"save", "10.0.0.1", "out.ini"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.command.output_file, "out.ini");

  parsed = ParseCommand({"check", "10.0.0.1"});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.command.verb, Command::Verb::kCheck);
}

TEST(TunerctlArgumentsTest, RefusesWhatItCannotUse) {
  // The refusals include targets both listed and given by file, a parallel count of 0, 2000 or
  // with trailing text, and an option at the end with no value.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"frobnicate"},
      {"check"},
      {"check", "a", "b"},
      {"check", "--json", "a"},  // --json belongs to apply
      {"apply", "site.ini"},     // no targets
      {"apply", "site.ini", "a", "--targets", "f"},
      {"apply", "--parallel", "0", "site.ini", "a"},
      {"apply", "--parallel", "2000", "site.ini", "a"},
      {"apply", "--parallel", "8x", "site.ini", "a"},
      {"apply", "site.ini", "a", "--parallel"},
      {"apply", "site.ini", "--targets"},
      {"diff", "site.ini"},
      {"save", "a"},
  };
  for (const auto& args : bad) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    auto parsed = ParseCommand(args);
    EXPECT_FALSE(parsed.ok) << joined;
    // Every refusal carries a message, not just a false ok.
    EXPECT_FALSE(parsed.error.empty()) << joined;
  }
}

// Uses the station fixture only for its temporary root directory.
class TargetListTest : public sentravo::testing::StationTest {};

TEST_F(TargetListTest, WholeLinesWithoutBlanksOrComments) {
  std::string path = root_.path() + "/machines.lst";
  std::string long_name(40, 'n');
  // CRLF ends, a blank line, surrounding spaces, a tab before a comment and a last line without an
  // end: only the three names remain, trimmed.
  ASSERT_TRUE(sentravo::testing::WriteFile(
      path, "# rack 4\r\n10.0.0.1\r\n\r\n  " + long_name + ".example.net \n\t# spare\n10.0.0.2"));
  // Read-only, so reading the list needs no write access.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);  // only read
  std::vector<std::string> targets;
  ASSERT_TRUE(tunerctl::ReadTargetList(path, &targets));
  EXPECT_EQ(targets, (std::vector<std::string>{"10.0.0.1", long_name + ".example.net", "10.0.0.2"}));
  // A file that is not there gives false.
  EXPECT_FALSE(tunerctl::ReadTargetList(root_.path() + "/none.lst", &targets));
}

TEST(TunerctlArgumentsTest, JsonStringsAreEscaped) {
  EXPECT_EQ(tunerctl::JsonString("a\"b\\c\td\n\x01"), "\"a\\\"b\\\\c\\td\\n\\u0001\"");
  EXPECT_EQ(tunerctl::JsonString("(Machine Unreachable)"), "\"(Machine Unreachable)\"");
}

}  // namespace
