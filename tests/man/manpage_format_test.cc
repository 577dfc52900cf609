// The manual pages' source format: what it refuses, how text is escaped for
// roff, and the page and usage made from one small source.
#include <gtest/gtest.h>

#include <string>

#include "man/tool/manpage.h"

namespace {

using manpage::Page;
using manpage::ParseError;

// A page with every kind of block and the characters roff reads specially.
constexpr char kSource[] =
    "tool(1) -- does a thing\n"
    "\n"
    "SYNOPSIS\n"
    "  tool [--cards N] FILE\n"
    "  tool -x\n"
    "\n"
    "DESCRIPTION\n"
    "  Reads `FILE` from C:\\SMS\\Client and writes\n"
    "  .reg files; it's quick.\n"
    "\n"
    "    tool --cards 3 a.txt\n"
    "\n"
    "OPTIONS\n"
    "  --cards N\n"
    "      How many (at most 244).\n"
    "\n"
    "      A second paragraph.\n"
    "  -x\n"
    "      Ends.\n"
    "\n"
    "SEE ALSO\n"
    "  net(1)\n";

// Each case escapes a piece of text. A leading dot gets \& so roff does not take the line as a
// request. A backslash becomes \e, a hyphen \-, and quotes and apostrophes become \(aq or \(dq
// wherever they appear. A two-byte UTF-8 character becomes a \[u...] escape of its code point. A
// dot inside a word is left alone.
TEST(ManpageFormat, EscapesWhatRoffReadsSpecially) {
  const struct {
    const char* text;
    const char* roff;
  } cases[] = {
      {".leading dot", "\\&.leading dot"},
      {"a\\b", "a\\eb"},
      {"--cards", "\\-\\-cards"},
      {"it's \"quoted\"", "it\\(aqs \\(dqquoted\\(dq"},
      {"'leading apostrophe", "\\(aqleading apostrophe"},
      {"27\xC2\xB5s", "27\\[u00B5]s"},
      {"a.b", "a.b"},
  };
  for (const auto& c : cases) EXPECT_EQ(manpage::EscapeRoff(c.text), c.roff) << c.text;
}

TEST(ManpageFormat, RefusesWhatItCannotRender) {
  const struct {
    const char* text;
    int line;
    const char* reason;
  } cases[] = {
      {"tool -- no section\n\nSYNOPSIS\n  tool\n", 1, "first line"},
      {"tool(9) -- section 9\n\nSYNOPSIS\n  tool\n", 1, "first line"},
      {"tool(1) -- x\nSYNOPSIS\n", 2, "blank line"},
      {"tool(1) -- x\n\nSYNOPSIS\n  other\n", 4, "does not start with tool"},
      {"tool(1) -- x\n\nSYNOPSIS\n  toolbox\n", 4, "does not start with tool"},
      {"tool(1) -- x\n\nSYNOPSIS\n  tool\n\nDESCRIPTION\n   three\n", 7, "indent of 3"},
      {"tool(1) -- x\n\nSYNOPSIS\n  tool\n\nDESCRIPTION\n  a\ttab\n", 7, "tab"},
      {"tool(1) -- x\n\nSYNOPSIS\n  tool\n\nDESCRIPTION\n  trailing \n", 7, "blanks at the end"},
      {"tool(1) -- x\n\nSYNOPSIS\n  tool\n\nDESCRIPTION\n  `open\n", 7, "backquote"},
      {"tool(1) -- x\n\nSYNOPSIS\n  tool\n\nDESCRIPTION\n  \xC3(\n", 7, "UTF-8"},
      {"tool(1) -- x\n\nSYNOPSIS\n  tool\n\nDESCRIPTION\n      orphan\n", 7, "without a term"},
      {"tool(1) -- x\n\nSYNOPSIS\n  tool\n\nDESCRIPTION\n  text\n  term\n      desc\n", 8, "straight after"},
      {"tool(1) -- x\n\nSYNOPSIS\n  tool\n\nDescription\n", 6, "no heading"},
      {"tool(1) -- x\n\nSYNOPSIS\n  tool\n\nDESCRIPTION\n  a\n\nDESCRIPTION\n", 9, "again"},
      {"tool(1) -- x\n\nDESCRIPTION\n  a\n", 0, "no SYNOPSIS"},
      {"tool(1) -- x\n\nSYNOPSIS\n  tool\n", 0, "no DESCRIPTION"},
  };
  for (const auto& c : cases) {
    Page page;
    ParseError error;
    EXPECT_FALSE(manpage::Parse(c.text, &page, &error)) << c.text;
    // The reason is streamed too, so a wrong line number shows what the parser complained of.
    EXPECT_EQ(error.line, c.line) << c.text << error.reason;
    EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.reason;
  }
}

TEST(ManpageFormat, MakesThePageAndTheUsageFromOneSource) {
  Page page;
  ParseError error;
  // On failure, error.Text formats the fault with the given file name.
  ASSERT_TRUE(manpage::Parse(kSource, &page, &error)) << error.Text("tool.1.txt");
  EXPECT_EQ(page.name, "tool");
  EXPECT_EQ(page.section, 1);

  // The source path goes into the do-not-edit comment and the version into the .TH footer, with
  // the name upper-cased and the date empty. In synopsis lines, options are bold, upper-case
  // placeholders italic, and brackets plain. Backquoted text becomes bold. A 2-space paragraph
  // becomes .PP, and a 4-space block becomes an .RS 4 example. An option term gets .TP, and a
  // further paragraph under the term gets .IP.
  EXPECT_EQ(manpage::RenderRoff(page, "man/tool.1.txt", "Sentravo 0.1"),
            ".\\\" Made by the build from man/tool.1.txt; edit that file, not this one.\n"
            ".TH \"TOOL\" 1 \"\" \"Sentravo 0.1\" \"Sentravo Manual\"\n"
            ".SH NAME\n"
            "tool \\- does a thing\n"
            ".SH \"SYNOPSIS\"\n"
            ".SY \"tool\"\n"
            "[\\fB\\-\\-cards\\fR \\fIN\\fR] \\fIFILE\\fR\n"
            ".YS\n"
            ".SY \"tool\"\n"
            "\\fB\\-x\\fR\n"
            ".YS\n"
            ".SH \"DESCRIPTION\"\n"
            ".PP\n"
            "Reads \\fBFILE\\fR from C:\\eSMS\\eClient and writes\n"
            "\\&.reg files; it\\(aqs quick.\n"
            ".PP\n"
            ".RS 4\n"
            ".EX\n"
            "tool \\-\\-cards 3 a.txt\n"
            ".EE\n"
            ".RE\n"
            ".SH \"OPTIONS\"\n"
            ".TP\n"
            "\\fB\\-\\-cards\\fR \\fIN\\fR\n"
            "How many (at most 244).\n"
            ".IP\n"
            "A second paragraph.\n"
            ".TP\n"
            "\\fB\\-x\\fR\n"
            "Ends.\n"
            ".SH \"SEE ALSO\"\n"
            ".PP\n"
            "\\fBnet\\fR(1)\n");

  // The usage has only SYNOPSIS and OPTIONS; DESCRIPTION and SEE ALSO are left out. Later synopsis
  // lines are indented seven spaces to sit under the text after "usage: ". Option lines keep their
  // source indents and raw text, with no roff escapes.
  EXPECT_EQ(manpage::RenderUsage(page),
            "usage: tool [--cards N] FILE\n"
            "       tool -x\n"
            "\n"
            "Options:\n"
            "  --cards N\n"
            "      How many (at most 244).\n"
            "\n"
            "      A second paragraph.\n"
            "  -x\n"
            "      Ends.\n");
}

TEST(ManpageFormat, EveryProgramTakesHelp) {
  Page page;
  ParseError error;
  ASSERT_TRUE(manpage::Parse("tool(8) -- x\n\nSYNOPSIS\n  tool\n\nDESCRIPTION\n  Runs.\n\nFILES\n  a\n      b\n", &page,
                             &error));
  manpage::AddHelpOption(&page);
  // The page had three sections; AddHelpOption creates OPTIONS because none existed, giving four.
  ASSERT_EQ(page.sections.size(), 4u);
  EXPECT_EQ(page.sections[2].heading, "OPTIONS");  // after DESCRIPTION, before FILES
  EXPECT_EQ(page.sections[2].blocks.at(0).term, "--help");

  // Parses kSource into the same page object as before.
  ASSERT_TRUE(manpage::Parse(kSource, &page, &error));
  manpage::AddHelpOption(&page);
  const std::string usage = manpage::RenderUsage(page);
  // Comparing from "  -x" on shows that --help is appended after the existing options, with its
  // fixed description.
  EXPECT_EQ(usage.substr(usage.find("  -x\n")),
            "  -x\n      Ends.\n  --help\n      Prints the synopsis, commands and options of this page, and ends.\n");
}

TEST(ManpageFormat, FillsLongDescriptionsAndQuotesTheHeader) {
  Page page;
  ParseError error;
  ASSERT_TRUE(
      manpage::Parse("t(1) -- x\n\nSYNOPSIS\n  t \"A\\B\"\n\nDESCRIPTION\n  d\n\nOPTIONS\n  -a\n"
                     "      one two three four five six seven eight nine ten eleven twelve thirteen fourteen\n"
                     "      fifteen\n",
                     &page, &error))
      << error.reason;
  // Source line breaks inside a description are not kept. The words are refilled: through
  // "thirteen" the line reaches column 77, and adding " fourteen" would make it 86, so the break
  // falls there.
  const std::string usage = manpage::RenderUsage(page);
  EXPECT_EQ(usage,
            "usage: t \"A\\B\"\n\nOptions:\n  -a\n"
            "      one two three four five six seven eight nine ten eleven twelve thirteen\n"
            "      fourteen fifteen\n");
  // The header holds the usage as a C string literal, with quotes and backslashes escaped and one
  // literal piece per line ending in \n.
  const std::string header = manpage::RenderUsageHeader(page, "man/t.1.txt");
  EXPECT_NE(header.find("    \"usage: t \\\"A\\\\B\\\"\\n\"\n"), std::string::npos) << header;
  // kSynopsis holds just the usage line, closed by the semicolon right after it.
  EXPECT_NE(header.find("inline constexpr char kSynopsis[] =\n    \"usage: t \\\"A\\\\B\\\"\\n\";"), std::string::npos)
      << header;
}

}  // namespace
