// The event configuration: its text form, what the uninstall's clean-up
// leaves of it, and xnmevents on a real file.
#include "platform/console/events/trapd_conf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/console/console_paths.h"
#include "tests/support/station_fixture.h"

namespace {

using console::events::EventDefinition;
using console::events::FormatTrapdConf;
using console::events::ParseTrapdConf;
using console::events::TrapdConf;
using sentravo::testing::BinDir;
using sentravo::testing::ReadFile;
sentravo::testing::RunResult RunProgram(const std::vector<std::string>& argv) { return sentravo::testing::Run(argv); }
using sentravo::testing::WriteFile;

// Two events: the first with every optional line, the second with none, so the defaults show.
const char kTwoEvents[] =
    "# events of the suite\n"
    "EVENT ZorvNICTraps\n"
    "ENTERPRISE .1.3.6.1.4.1.73.32.2\n"
    "SPECIFIC 13\n"
    "CATEGORY PET Alarms\n"
    "SEVERITY Critical\n"
    "FORMAT Alert from $1: $4\n"
    "END\n"
    "\n"
    "EVENT GenericFailure\n"
    "ENTERPRISE .1.3.6.1.4.1.73.32.2\n"
    "SPECIFIC 14\n"
    "END\n";

// Event names in file order; items for comments and blank lines are skipped.
std::vector<std::string> Names(const TrapdConf& conf) {
  std::vector<std::string> names;
  for (const auto& item : conf.items) {
    if (item.is_event) names.push_back(item.event.name);
  }
  return names;
}

// Puts a CR before each LF, e.g. "a\nb" becomes "a\r\nb"; a text already holding CR LF would get a
// second CR.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// What the uninstall does to the file: read in text mode (CR LF becomes LF)
// in pieces of at most 255 characters, each piece dropped when it mentions
// "PET Alarms".
std::string DropPetAlarmPieces(const std::string& file) {
  std::string text;
  for (std::size_t i = 0; i < file.size(); ++i) {
    // A CR is dropped only before an LF; a lone CR stays.
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
    text.push_back(file[i]);
  }
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A line of 300 characters plus its LF becomes pieces of 255 and 46, each judged alone, so a
    // cut can leave part of a line behind.
    std::size_t length = end == std::string::npos ? text.size() - start : end - start + 1;
    if (length > 255) length = 255;
    std::string piece = text.substr(start, length);
    if (piece.find("PET Alarms") == std::string::npos) kept += piece;
    start += length;
  }
  // CR LF is restored so the result reads like the file on disk.
  return WithCrLf(kept);
}

TEST(TrapdConfTest, ReadsLfAndCrLfAndWritesCrLfThatReadsTheSame) {
  TrapdConf lf, crlf;
  std::string error;
  ASSERT_TRUE(ParseTrapdConf(kTwoEvents, &lf, &error)) << error;
  ASSERT_TRUE(ParseTrapdConf(WithCrLf(kTwoEvents), &crlf, &error)) << error;
  // Both read the same, shown by their formatting alike.
  EXPECT_EQ(FormatTrapdConf(lf), FormatTrapdConf(crlf));
  EXPECT_EQ(Names(lf), (std::vector<std::string>{"ZorvNICTraps", "GenericFailure"}));
  const EventDefinition* nic = lf.Find("ZorvNICTraps");
  ASSERT_NE(nic, nullptr);
  EXPECT_EQ(nic->category, "PET Alarms");
  EXPECT_EQ(nic->severity, "Critical");
  EXPECT_EQ(nic->format, "Alert from $1: $4");
  // A block without SEVERITY reads as Normal.
  EXPECT_EQ(lf.Find("GenericFailure")->severity, "Normal");
  // Match looks an event up by enterprise and specific; 15 has none.
  EXPECT_EQ(lf.Match(".1.3.6.1.4.1.73.32.2", 14), lf.Find("GenericFailure"));
  EXPECT_EQ(lf.Match(".1.3.6.1.4.1.73.32.2", 15), nullptr);

  std::string written = FormatTrapdConf(lf);
  // Comments and blank lines stay where they were; the severity is written out.
  std::string expected = kTwoEvents;
  // The default severity is inserted before the last END, the second block's.
  expected.insert(expected.rfind("END"), "SEVERITY Normal\n");
  EXPECT_EQ(written, WithCrLf(expected));
  TrapdConf again;
  ASSERT_TRUE(ParseTrapdConf(written, &again, &error)) << error;
  // Writing what was read gives the same text again.
  EXPECT_EQ(FormatTrapdConf(again), written);

  // A 0x1A byte ends the file, as a text-mode read ends there.
  TrapdConf cut;
  // Keeps the first block through its END line.
  std::string first = std::string(kTwoEvents).substr(0, std::string(kTwoEvents).find("END\n") + 4);
  ASSERT_TRUE(ParseTrapdConf(first + "\x1a" + "garbage\n", &cut, &error)) << error;
  EXPECT_EQ(Names(cut), (std::vector<std::string>{"ZorvNICTraps"}));
}

TEST(TrapdConfTest, WhatTheUninstallLeavesStillReads) {
  TrapdConf conf;
  std::string error;
  ASSERT_TRUE(ParseTrapdConf(kTwoEvents, &conf, &error)) << error;
  // The longest format a line holds, ending in the category's words.
  EventDefinition wide;
  wide.name = "Wide";
  wide.enterprise = ".1.3.6.1.4.1.73.32.2";
  wide.specific = 20;
  wide.category = "PET Alarms";
  // "FORMAT " is 7 characters and "PET Alarms" 10, so the FORMAT line is exactly kMaxTrapdLine
  // characters long.
  wide.format = std::string(console::events::kMaxTrapdLine - 7 - 10, 'x') + "PET Alarms";
  ASSERT_TRUE(console::events::ValidEvent(wide, &error)) << error;
  conf.Put(wide);
  // The CATEGORY and FORMAT lines of both categorised events mention "PET Alarms" and go whole.
  std::string left = DropPetAlarmPieces(FormatTrapdConf(conf));
  EXPECT_EQ(left.find("PET Alarms"), std::string::npos);
  TrapdConf after;
  ASSERT_TRUE(ParseTrapdConf(left, &after, &error)) << error << "\n" << left;
  EXPECT_EQ(Names(after), (std::vector<std::string>{"ZorvNICTraps", "GenericFailure", "Wide"}));
  // The rest of the event remains.
  EXPECT_EQ(after.Find("ZorvNICTraps")->category, "");
  EXPECT_EQ(after.Find("ZorvNICTraps")->severity, "Critical");
  EXPECT_EQ(after.Find("Wide")->format, "");

  // One character more would not fit a piece, and is refused.
  wide.format += "x";
  EXPECT_FALSE(console::events::ValidEvent(wide, &error));
}

TEST(TrapdConfTest, RefusesMalformedTextWithTheLine) {
  struct Case {
    std::string text;
    const char* reason;
  };
  // An event block with no END.
  const std::string head = "EVENT A\nENTERPRISE .1.3.6\nSPECIFIC 1\n";
  const std::vector<Case> cases = {
      {"ENTERPRISE .1.3\n", "line 1: expected EVENT"},
      {"EVENT A\nSPECIFIC 1\n", "line 2: expected ENTERPRISE"},
      {"EVENT A\nENTERPRISE .1.3\nSPECIFIC x\nEND\n", "line 3: expected SPECIFIC"},
      {"EVENT A\nENTERPRISE .1.3\nSPECIFIC 2147483648\nEND\n", "line 3"},
      {head, "line 1: the event's block has no END"},
      {head + "COLOR red\nEND\n", "line 4: unknown keyword \"COLOR\""},
      {head + "SEVERITY Loud\nEND\n", "severity \"Loud\""},
      {"EVENT A B\nENTERPRISE .1.3\nSPECIFIC 1\nEND\n", "line 1: event name"},
      {"EVENT A\nENTERPRISE 1.3.6\nSPECIFIC 1\nEND\n", "not a dotted identifier"},
      {head + "END\n" + head + "END\n", "line 5: a second event named A"},
      {"# " + std::string(300, 'c') + "\n", "line 1: longer than 254"},
  };
  for (const Case& c : cases) {
    TrapdConf conf;
    std::string error;
    EXPECT_FALSE(ParseTrapdConf(c.text, &conf, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
    // A refused text leaves nothing parsed behind.
    EXPECT_TRUE(conf.items.empty());
  }
}

class XnmeventsTest : public sentravo::testing::StationTest {};

TEST_F(XnmeventsTest, LoadListAndDeleteByName) {
  const std::string xnmevents = BinDir() + "/xnmevents";
  const std::string blocks = root_.path() + "/blocks.conf";
  // The file to load uses LF; it adds a third event with a large specific.
  ASSERT_TRUE(WriteFile(blocks, kTwoEvents + std::string("EVENT SensorSpecific\nENTERPRISE .1.3.6.1.4.1.3183.1.1\n"
                                                         "SPECIFIC 65793\nCATEGORY PET Alarms\nEND\n")));
  // The configuration starts with only a comment line, in CR LF.
  ASSERT_TRUE(WriteFile(console::TrapdConfFile(), "# station events\r\n"));
  auto loaded = RunProgram({xnmevents, "-load", blocks});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  std::string file = ReadFile(console::TrapdConfFile());
  EXPECT_NE(file.find("EVENT ZorvNICTraps\r\n"), std::string::npos) << file;

  // "-LIST" and "-list" give the same lines: name, enterprise, specific, category ("-" when
  // empty), severity and format, separated by tabs.
  auto listed = RunProgram({xnmevents, "-LIST"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "ZorvNICTraps\t.1.3.6.1.4.1.73.32.2\t13\tPET Alarms\tCritical\tAlert from $1: $4\n"
            "GenericFailure\t.1.3.6.1.4.1.73.32.2\t14\t-\tNormal\t\n"
            "SensorSpecific\t.1.3.6.1.4.1.3183.1.1\t65793\tPET Alarms\tNormal\t\n");

  // Loading again replaces in place: nothing doubles.
  ASSERT_EQ(RunProgram({xnmevents, "-load", blocks}).exit_code, 0);
  EXPECT_EQ(RunProgram({xnmevents, "-list"}).out, listed.out);

  // The known names are still deleted, but the unknown one makes the exit code 1.
  auto deleted = RunProgram({xnmevents, "-delete", "ZorvNICTraps", "NoSuchEvent", "SensorSpecific"});
  EXPECT_EQ(deleted.exit_code, 1);
  EXPECT_EQ(deleted.err, "xnmevents: no event named NoSuchEvent\n");
  EXPECT_EQ(RunProgram({xnmevents, "-list"}).out, "GenericFailure\t.1.3.6.1.4.1.73.32.2\t14\t-\tNormal\t\n");
  // The comment line of the file stays.
  EXPECT_EQ(ReadFile(console::TrapdConfFile()).find("# station events\r\nEVENT GenericFailure\r\n"), 0u);

  // Only unknown names: the file is left as it is.
  EXPECT_EQ(RunProgram({xnmevents, "-delete", "ZorvNICTraps"}).exit_code, 1);
}

TEST_F(XnmeventsTest, RefusesABadFileAndBadUse) {
  const std::string xnmevents = BinDir() + "/xnmevents";
  const std::string blocks = root_.path() + "/bad.conf";
  ASSERT_TRUE(WriteFile(blocks, "EVENT A\nSPECIFIC 1\nEND\n"));
  auto loaded = RunProgram({xnmevents, "-load", blocks});
  EXPECT_EQ(loaded.exit_code, 1);
  EXPECT_NE(loaded.err.find("line 2: expected ENTERPRISE"), std::string::npos) << loaded.err;
  // A file to load that is not there is an error, and nothing is written.
  auto missing = RunProgram({xnmevents, "-load", root_.path() + "/no-such.conf"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "xnmevents: cannot read " + root_.path() + "/no-such.conf: No such file or directory\n");
  // Neither failed load created the configuration file.
  EXPECT_FALSE(std::filesystem::exists(console::TrapdConfFile()));
  // Bad use exits with 2, apart from 1 for work that failed.
  EXPECT_EQ(RunProgram({xnmevents, "-delete"}).exit_code, 2);
  EXPECT_EQ(RunProgram({xnmevents}).exit_code, 2);
  // A missing configuration lists nothing.
  auto listed = RunProgram({xnmevents, "-list"});
  // A missing configuration file is not an error for listing.
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, "");
}

}  // namespace
