// The help file format: what well-formed files read as, and where and why a
// file that is not one is refused.
#include "platform/help/helpfile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string File(const std::string& body) { return std::string(help::kMagic) + "\n" + body; }

TEST(HelpFileTest, WellFormedFilesReadAsWritten) {
  struct Case {
    const char* name;
    std::string text;
    std::string printed;  // the whole guide as plain text
  };
  // In the printed form the guide title is underlined with *, each topic title with = and each
  // heading with -. List items are indented as "  - ", paragraph lines are joined with spaces,
  // verbatim lines are kept as written, and topics are parted by two blank lines.
  const Case cases[] = {
      {"one topic", File("@topic 0x10 start Start\nHello.\n"), "Start\n=====\n\nHello.\n"},
      {"CR LF line ends and comments",
       "SENTRAVO HELP 1\r\n# a note\r\n@topic 16 start Start\r\nHello\r\n# inside\r\nthere.\r\n",
       "Start\n=====\n\nHello there.\n"},
      {"title, paragraphs, items, a heading and verbatim lines",
       File("@title The Guide\n\n@topic 1 a First topic\nOne\ntwo.\n\nThree.\n- item one\n  goes on\n- item two\n"
            "== Part\n    verbatim  line\n      indented\n\n    second\n"),
       "The Guide\n*********\n\nFirst topic\n===========\n\nOne two.\n\nThree.\n\n  - item one goes on\n"
       "  - item two\n\nPart\n----\n\n    verbatim  line\n      indented\n\n    second\n"},
      {"links show the topic's title or their own text",
       File("@topic 1 a Alpha\nSee [[b]] and [[b|the other one]]; a lone ]] stays.\n"
            "@topic 0xFFFFFFFF b Beta\nBack to [[a]].\n"),
       "Alpha\n=====\n\nSee Beta and the other one; a lone ]] stays.\n\n\nBeta\n====\n\nBack to Alpha.\n"},
      {"long paragraphs are filled to 76 columns",
       File("@topic 1 a A\n" + std::string(40, 'x') + " " + std::string(40, 'y') + "\n- " + std::string(40, 'x') + " " +
            std::string(40, 'y') + "\n"),
       "A\n=\n\n" + std::string(40, 'x') + "\n" + std::string(40, 'y') + "\n\n  - " + std::string(40, 'x') + "\n    " +
           std::string(40, 'y') + "\n"},
      {"UTF-8 text", File("@topic 1 a Größe\nÄrger – ok.\n"), "Größe\n=====\n\nÄrger – ok.\n"},
  };
  // Underlines count characters, not bytes: "Größe" is 7 bytes but gets 5 '='. Forty x, a space
  // and forty y make 81 columns, past 76, so the y run moves to the next line, indented 4 columns
  // inside an item.
  for (const Case& c : cases) {
    help::HelpFile file;
    help::ParseError error;
    ASSERT_TRUE(help::Parse(c.text, &file, &error)) << c.name << ": " << error.line << ": " << error.why;
    // nullptr renders the whole guide; a topic pointer renders only that topic.
    EXPECT_EQ(help::RenderText(file, nullptr), c.printed) << c.name;
  }
}

TEST(HelpFileTest, TopicsAreFoundByContextAndNameAndLinksBecomeAnchors) {
  help::HelpFile file;
  help::ParseError error;
  ASSERT_TRUE(help::Parse(File("@topic 0x20084 alerts The <Alerts> page\nSee [[keep|Keep & Alive]].\n"
                               "@topic 131203 keep Keep Alive\n- on\n"),
                          &file, &error))
      << error.why;
  // The first topic is the contents topic.
  EXPECT_EQ(file.contents().name, "alerts");
  // The keep topic was declared as decimal 131203, which is 0x20083, so either notation finds the
  // same topic.
  ASSERT_NE(file.FindContext(0x20083), nullptr);
  EXPECT_EQ(file.FindContext(0x20083)->title, "Keep Alive");
  EXPECT_EQ(file.FindContext(0x20085), nullptr);
  // The HTML escapes <, > and & in titles and link text, and turns each link into a topic:name
  // anchor.
  EXPECT_EQ(help::RenderHtml(file, file.contents()),
            "<h2>The &lt;Alerts&gt; page</h2>\n<p>See <a href=\"topic:keep\">Keep &amp; Alive</a>.</p>\n");
  EXPECT_EQ(help::RenderHtml(file, *file.FindName("keep")), "<h2>Keep Alive</h2>\n<ul>\n<li>on</li>\n</ul>\n");
  EXPECT_EQ(help::RenderText(file, file.FindName("keep")), "Keep Alive\n==========\n\n  - on\n");
}

// Each case gives the line and a part of the message that Parse must report.
TEST(HelpFileTest, MalformedFilesAreRefusedWithTheLineAndWhy) {
  struct Case {
    std::string text;
    int line;
    const char* why;
  };
  // Line numbers count the magic line as 1. No topics is reported at the last line, and an empty
  // topic at its @topic line.
  const Case cases[] = {
      {"", 1, "not a help file"},
      {"Hello\n@topic 1 a A\nx\n", 1, "not a help file"},
      {"SENTRAVO HELP 2\n", 1, "version \"2\" is not supported"},
      {File(""), 1, "no topics"},
      {File("\n# only a comment\n"), 3, "no topics"},
      {File("Text first.\n@topic 1 a A\nx\n"), 2, "text before the first topic"},
      {File("@topic 1 a A\nx\n@title Late\n"), 4, "@title must come before the first topic"},
      {File("@title One\n@title Two\n"), 3, "a second @title"},
      {File("@topic 1 a\nx\n"), 2, "needs a context number, a name and a title"},
      {File("@topic 0x a A\nx\n"), 2, "bad context number \"0x\""},
      {File("@topic -1 a A\nx\n"), 2, "bad context number"},
      {File("@topic 4294967296 a A\nx\n"), 2, "bad context number"},
      {File("@topic 1 a/b A\nx\n"), 2, "bad topic name \"a/b\""},
      {File("@topic 1 a A\nx\n@topic 0x1 b B\ny\n"), 4, "context number 0x1 is already topic \"a\" (line 2)"},
      {File("@topic 1 a A\nx\n@topic 2 a B\ny\n"), 4, "topic name \"a\" is already used (line 2)"},
      {File("@topic 1 a A\n@topic 2 b B\ny\n"), 2, "topic \"a\" has no text"},
      {File("@topic 1 a A\nx\n@topic 2 b B\n\n"), 4, "topic \"b\" has no text"},
      {File("@topic 1 a A\n@see b\n"), 3, "unknown directive \"@see\""},
      {File("@topic 1 a A\nSee [[a\n"), 3, "not closed on its line"},
      {File("@topic 1 a A\nSee [[]].\n"), 3, "a link needs a topic name"},
      {File("@topic 1 a A\nSee [[ two words ]].\n"), 3, "a link needs a topic name"},
      {File("@topic 1 a A\nSee [[a|]].\n"), 3, "needs a text after it"},
      {File("@topic 1 a A\nx\n\nSee [[nowhere]].\n"), 5, "link to an unknown topic \"nowhere\""},
      {File("@topic 1 a A\n\tindented\n"), 3, "tab character"},
      {File("@topic 1 a A\nbell\x07\n"), 3, "control character 7"},
      {File("@topic 1 a A\nbad \xC3\x28 byte\n"), 3, "not UTF-8"},
      {File("@topic 1 a A\noverlong \xC0\xAF\n"), 3, "not UTF-8"},
      {File("@topic 1 a A\n==\n"), 3, "a heading (\"== \") needs a text"},
      {File("@topic 1 a A\n-\n"), 3, "a list item (\"- \") needs a text"},
  };
  // why only has to contain the expected text, so a message may add detail such as the quoted
  // value.
  for (const Case& c : cases) {
    help::HelpFile file;
    help::ParseError error;
    EXPECT_FALSE(help::Parse(c.text, &file, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text << " -> " << error.why;
    EXPECT_NE(error.why.find(c.why), std::string::npos) << c.text << " -> " << error.why;
  }
}

TEST(HelpFileTest, ContextNumbersAreDecimalOrHexadecimal) {
  struct Case {
    const char* text;
    bool good;
    std::uint32_t value;
  };
  // Decimal, or 0x/0X hexadecimal in either letter case, up to 0xFFFFFFFF. A sign, a leading
  // space, trailing junk, a bare 0x or a value past 32 bits is refused.
  const Case cases[] = {
      {"131204", true, 0x20084},
      {"0x20084", true, 0x20084},
      {"0X2008a", true, 0x2008a},
      {"4294967295", true, 0xFFFFFFFF},
      {"0", true, 0},
      {"", false, 0},
      {"0x", false, 0},
      {"12a", false, 0},
      {"+5", false, 0},
      {"0x100000000", false, 0},
      {" 5", false, 0},
      {"0x-1", false, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t value = 0;
    EXPECT_EQ(help::ParseContextNumber(c.text, &value), c.good) << c.text;
    if (c.good) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
