// The text of initialization files: what each line is, what reads give, what
// edits change (and that they change nothing else), and how results are cut
// to a caller's buffer.
#include "platform/profile/profile_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using profile::Document;
using profile::Line;
using profile::Parse;

// Looks the key up through FindKey and gives its parsed value, or the marker "<missing>" when
// there is no such key, so a missing key can be told apart from one whose value is empty.
std::string Value(const Document& doc, const char* section, const char* key) {
  const Line* line = profile::FindKey(doc, section, key);
  return line != nullptr ? line->value : "<missing>";
}

// Sets a value and gives the file text afterwards.
std::string AfterSet(const std::string& text, const char* section, const char* key, const char* value) {
  // Parses, sets and formats again, and ignores whether SetValue reported a change, so a call that
  // changes nothing gives back the input text.
  Document doc = Parse(text);
  profile::SetValue(&doc, section, key, value);
  return profile::Format(doc);
}

// The texts cover the cases a line splitter can get wrong: empty text, endings only, a lone CR,
// mixed endings, embedded NUL bytes, high bytes and a 100000-character line. Format must give back
// every byte, and parsing its output must give an equal Document.
TEST(ProfileText, EveryTextFormatsBackByteForByte) {
  // The NUL text uses the s literal so the string keeps its NUL bytes; a plain char pointer would
  // end at the first one.
  const std::string texts[] = {"",
                               "\n",
                               "\r\n\r\n",
                               "[A]\r\nk=v\r\n",
                               "[A]\nk=v",
                               "[A]\r\nk=v\r",
                               "mixed\r\nends\nhere\r\r\n",
                               "nul\0byte=\0\n[\0]\n"s,
                               "\xff\xfe[binary]\x01=\x7f",
                               std::string(100000, 'x') + "=long\n"};
  for (const auto& text : texts) {
    Document doc = Parse(text);
    EXPECT_EQ(profile::Format(doc), text);
    EXPECT_EQ(Parse(profile::Format(doc)), doc);
  }
  // Empty text has no lines at all, not one blank line.
  EXPECT_TRUE(Parse("").lines.empty());
  // Each line keeps its own ending; the last has an empty ending because the text stops without
  // one.
  Document ends = Parse("a\r\nb\nc");
  ASSERT_EQ(ends.lines.size(), 3u);
  EXPECT_EQ(ends.lines[0].ending, "\r\n");
  EXPECT_EQ(ends.lines[1].ending, "\n");
  EXPECT_EQ(ends.lines[2].ending, "");
}

TEST(ProfileText, LinesAreClassifiedByTheirFirstCharacter) {
  using Kind = Line::Kind;
  // The rows show these rules. Whitespace-only lines are blank, and ';' after blanks starts a
  // comment, but '#' does not. A section name is trimmed, text after ']' is ignored and a missing
  // ']' is allowed, but an empty name makes kOther. A key line splits at its first '=', and both
  // sides are trimmed. Quotes are stripped only as a matching pair at both ends, so "\"mixed'" and
  // a lone quote stay. ';' inside a value is kept, and a CR inside the text is trimmed off the
  // value. An empty key name makes kOther.
  struct Case {
    const char* text;
    Kind kind;
    const char* name;
    const char* value;
  } cases[] = {
      {"", Kind::kBlank, "", ""},
      {" \t ", Kind::kBlank, "", ""},
      {"; note=1", Kind::kComment, "", ""},
      {"  ;[Not]", Kind::kComment, "", ""},
      {"[Alerts]", Kind::kSection, "Alerts", ""},
      {"  [ Keep Alive ]  ", Kind::kSection, "Keep Alive", ""},
      {"[Alerts] anything ; after", Kind::kSection, "Alerts", ""},
      {"[Unclosed", Kind::kSection, "Unclosed", ""},
      {"[a=b]", Kind::kSection, "a=b", ""},
      {"[]", Kind::kOther, "", ""},
      {"[  ]", Kind::kOther, "", ""},
      {"key=value", Kind::kKey, "key", "value"},
      {"  Heartbeat Interval  =  5  ", Kind::kKey, "Heartbeat Interval", "5"},
      {"k=a=b", Kind::kKey, "k", "a=b"},
      {"k=", Kind::kKey, "k", ""},
      {"k=\"  padded  \"", Kind::kKey, "k", "  padded  "},
      {"k='single'", Kind::kKey, "k", "single"},
      {"k=\"mixed'", Kind::kKey, "k", "\"mixed'"},
      {"k=\"", Kind::kKey, "k", "\""},
      {"k=\"\"", Kind::kKey, "k", ""},
      {"k=\"a\" b \"c\"", Kind::kKey, "k", "a\" b \"c"},
      {"k=1 ; not a comment", Kind::kKey, "k", "1 ; not a comment"},
      {"#k=1", Kind::kKey, "#k", "1"},
      {"k=1\r", Kind::kKey, "k", "1"},
      {"=no key", Kind::kOther, "", ""},
      {" = ", Kind::kOther, "", ""},
      {"no equals sign", Kind::kOther, "", ""},
  };
  for (const auto& c : cases) {
    Line line = profile::MakeLine(c.text, "\r\n");
    EXPECT_EQ(line.kind, c.kind) << c.text;
    EXPECT_EQ(line.name, c.name) << c.text;
    EXPECT_EQ(line.value, c.value) << c.text;
    // The raw text is kept unchanged whatever the kind, which is what lets Format reproduce the
    // file.
    EXPECT_EQ(line.text, c.text);
  }
}

// Section and key names are trimmed of blanks and tabs before matching, and they match without
// regard to case for ASCII letters only. Bytes above 0x7F must be equal.
TEST(ProfileText, NamesMatchWithoutCaseInAsciiOnly) {
  Document doc = Parse(
      "[Alerts]\r\nHeartbeat=1\r\n"
      "[\xC4rger]\r\n\xE9t\xE9=2\r\n");
  EXPECT_EQ(Value(doc, "ALERTS", "heartbeat"), "1");
  EXPECT_EQ(Value(doc, "  alerts ", " HeartBeat\t"), "1");
  EXPECT_EQ(Value(doc, "\xC4rger", "\xE9t\xE9"), "2");
  // Latin-1 upper and lower case are different bytes, whatever the locale.
  EXPECT_EQ(Value(doc, "\xE4rger", "\xE9t\xE9"), "<missing>");
  EXPECT_EQ(Value(doc, "\xC4rger", "\xC9T\xC9"), "<missing>");
  // A prefix of a name does not match, for keys or for sections.
  EXPECT_EQ(Value(doc, "Alerts", "Heart"), "<missing>");
  EXPECT_EQ(Value(doc, "Alert", "Heartbeat"), "<missing>");
}

// The first line belongs to no section, and the later "[a]" repeats "A" in another case.
TEST(ProfileText, TheFirstSectionAndKeyOfANameAreTheOnesUsed) {
  Document doc = Parse(
      "x=before any section\r\n"
      "[A]\r\nx=1\r\nX=2\r\ny=3\r\n"
      "[B]\r\nz=4\r\n"
      "[a]\r\nx=5\r\nw=6\r\n");
  EXPECT_EQ(Value(doc, "A", "x"), "1");
  // Lookups stop at the first "A", so "w", found only under the later "[a]", is missing.
  EXPECT_EQ(Value(doc, "a", "w"), "<missing>");
  EXPECT_EQ(Value(doc, "B", "x"), "<missing>");
  // Repeated names are listed once, in the case of their first appearance; "X" repeats "x", so
  // only "x" and "y" are listed.
  EXPECT_EQ(profile::SectionNames(doc), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(profile::KeyNames(doc, "a"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(profile::KeyNames(doc, "C").empty());

  // A write goes to the first of them too; a delete of the section removes
  // every one, so that no later one comes back in its place.
  EXPECT_EQ(AfterSet(profile::Format(doc), "a", "X", "9"),
            "x=before any section\r\n"
            "[A]\r\nx=9\r\nX=2\r\ny=3\r\n"
            "[B]\r\nz=4\r\n"
            "[a]\r\nx=5\r\nw=6\r\n");
  // Each delete works on its own copy, so both start from the same lines.
  Document without = doc;
  EXPECT_TRUE(profile::DeleteSection(&without, "A"));
  EXPECT_EQ(profile::Format(without), "x=before any section\r\n[B]\r\nz=4\r\n");
  Document without_key = doc;
  // DeleteKey removes both "x=1" and "X=2" from the first "[A]" but leaves "x=5" under the later
  // "[a]", while DeleteSection removed every section of the name.
  EXPECT_TRUE(profile::DeleteKey(&without_key, "a", "X"));
  EXPECT_EQ(profile::Format(without_key),
            "x=before any section\r\n"
            "[A]\r\ny=3\r\n"
            "[B]\r\nz=4\r\n"
            "[a]\r\nx=5\r\nw=6\r\n");
}

TEST(ProfileText, SetReplacesInPlaceAndKeepsEveryOtherByte) {
  // The file mixes CR LF with a bare LF, has blanks and a tab around the '=', odd and comment
  // lines inside a section, and a last line with no ending. In the in-place case, the blanks after
  // the old value "1" are not kept.
  const std::string file =
      "; settings of the alert configuration tool\r\n"
      "[Alerts]\r\n"
      "  Heartbeat =\t1   \r\n"
      "Unknown Key=kept\r\n"
      "odd line without equals\r\n"
      "\r\n"
      "; the addresses follow\r\n"
      "[IP Addresses]\n"
      "Gateway IP Address=10.1.1.1";

  // In place: the text up to the '=' and the blanks after it stay.
  EXPECT_EQ(AfterSet(file, "alerts", "HEARTBEAT", "0"),
            "; settings of the alert configuration tool\r\n"
            "[Alerts]\r\n"
            "  Heartbeat =\t0\r\n"
            "Unknown Key=kept\r\n"
            "odd line without equals\r\n"
            "\r\n"
            "; the addresses follow\r\n"
            "[IP Addresses]\n"
            "Gateway IP Address=10.1.1.1");
  // A new key comes after the last key line of its section, before the odd
  // line, the blank line and the comment.
  EXPECT_EQ(AfterSet(file, "Alerts", "OS Hung", "1"),
            "; settings of the alert configuration tool\r\n"
            "[Alerts]\r\n"
            "  Heartbeat =\t1   \r\n"
            "Unknown Key=kept\r\n"
            "OS Hung=1\r\n"
            "odd line without equals\r\n"
            "\r\n"
            "; the addresses follow\r\n"
            "[IP Addresses]\n"
            "Gateway IP Address=10.1.1.1");
  // After a last line without a line end: it gets one first.
  EXPECT_EQ(AfterSet(file, "IP Addresses", "Destination IP Address", "10.1.1.2"),
            file + "\r\nDestination IP Address=10.1.1.2\r\n");
  // A new section goes at the end of the file.
  EXPECT_EQ(AfterSet(file, " Keep Alive ", " Ping Request ", "1"), file + "\r\n[Keep Alive]\r\nPing Request=1\r\n");
  // The same value again changes nothing.
  Document doc = Parse(file);
  // SetValue returns false when the stored value already equals the new one (the key name matched
  // without case), and the text stays byte for byte.
  EXPECT_FALSE(profile::SetValue(&doc, "IP Addresses", "gateway ip address", "10.1.1.1"));
  EXPECT_EQ(profile::Format(doc), file);
}

TEST(ProfileText, NewLinesEndAsTheFileDoes) {
  // An empty file has no ending to copy, so CR LF is used.
  EXPECT_EQ(AfterSet("", "A", "k", "1"), "[A]\r\nk=1\r\n");
  EXPECT_EQ(AfterSet("[A]\nk=1\n", "A", "j", "2"), "[A]\nk=1\nj=2\n");
  // The only line has no ending, so it gets CR LF, and the new line uses CR LF too.
  EXPECT_EQ(AfterSet("[A]", "A", "j", "2"), "[A]\r\nj=2\r\n");
  // With no key line in the section, the new key goes right after the header, before the comment.
  EXPECT_EQ(AfterSet("[A]\n; comment only\n", "A", "j", "2"), "[A]\nj=2\n; comment only\n");
  // A file ending in a lone CR: the LF added makes a CR LF of it, and the
  // lines read again as the edit left them.
  for (const char* text : {"[A]\nk=1\r", "[A]\r\nk=1\r", "[A]\nk=1\r\r"}) {
    Document doc = Parse(text);
    profile::SetValue(&doc, "A", "j", "2");
    profile::SetValue(&doc, "B", "k", "3");
    EXPECT_EQ(Parse(profile::Format(doc)), doc) << text;
    // The old text must stay as the prefix of the new one; only bytes after it are added.
    EXPECT_EQ(profile::Format(doc).substr(0, std::strlen(text)), text);
  }
  // The CR of "k=1" becomes CR LF, and the new line ends in "\n" like the file's first line.
  EXPECT_EQ(AfterSet("[A]\nk=1\r", "A", "j", "2"), "[A]\nk=1\r\nj=2\n");

  // A new file gets its sections and keys in the order they are written.
  Document doc;
  const char* writes[][3] = {{"Alerts", "Configuration Parameters", "1"},
                             {"Alerts", "Alert Interval", "30"},
                             {"IP Addresses", "Gateway IP Address", "10.0.0.1"},
                             {"IP Addresses", "Destination IP Address", "10.0.0.2"},
                             {"Keep Alive", "Ping Request", "0"}};
  for (const auto& w : writes) EXPECT_TRUE(profile::SetValue(&doc, w[0], w[1], w[2]));
  EXPECT_EQ(profile::Format(doc),
            "[Alerts]\r\nConfiguration Parameters=1\r\nAlert Interval=30\r\n"
            "[IP Addresses]\r\nGateway IP Address=10.0.0.1\r\nDestination IP Address=10.0.0.2\r\n"
            "[Keep Alive]\r\nPing Request=0\r\n");
}

TEST(ProfileText, EveryWritableValueReadsBackAsWritten) {
  const char* values[] = {"",  "plain", " leading", "trailing\t", "\"quoted\"", "'single'", "\"",
                          "'", "\"a'",  "a\"b\"",   "=;[]",       " ",          "\"\"",     "\xff\x01"};
  // Each value is written over an existing key and to a new key, then read from a fresh parse.
  // Values with edge blanks or edge quotes would otherwise be trimmed or stripped when read.
  for (const char* value : values) {
    Document doc = Parse("[S]\r\nk=old\r\n");
    profile::SetValue(&doc, "S", "k", value);
    profile::SetValue(&doc, "S", "new", value);
    Document again = Parse(profile::Format(doc));
    EXPECT_EQ(Value(again, "S", "k"), value);
    EXPECT_EQ(Value(again, "S", "new"), value);
  }
  // Plain values are written bare; one with a leading blank is quoted, and one already wrapped in
  // single quotes gets double quotes so the read strips only the outer pair.
  EXPECT_EQ(profile::ValueText("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(profile::ValueText(" x"), "\" x\"");
  EXPECT_EQ(profile::ValueText("'x'"), "\"'x'\"");
}

TEST(ProfileText, NamesAndValuesThatCannotBeReadBackAreRefused) {
  // "[nested" can be written: only ']' ends a section name. Empty or blank names, ']' and CR or LF
  // are refused.
  EXPECT_TRUE(profile::CanWriteSection("Keep Alive"));
  EXPECT_TRUE(profile::CanWriteSection("[nested"));
  for (const char* bad : {"", "  ", "a]b", "line\nbreak", "cr\r"}) EXPECT_FALSE(profile::CanWriteSection(bad)) << bad;
  EXPECT_TRUE(profile::CanWriteKey("Heartbeat Interval"));
  // In a key, ']' and '#' are harmless. '=' would move the split point, a leading ';' would read
  // as a comment, a leading '[' after blanks would read as a section, and blank or line-breaking
  // names cannot be read back.
  EXPECT_TRUE(profile::CanWriteKey("a]b#c"));
  for (const char* bad : {"", "\t", "a=b", ";comment", " [section", "x\ny", "x\r"}) {
    EXPECT_FALSE(profile::CanWriteKey(bad)) << bad;
  }
  // A value may hold '=', ';' and brackets, since only the first '=' splits a line. Only line
  // breaks are refused, as they would start a new line.
  EXPECT_TRUE(profile::CanWriteValue(""));
  EXPECT_TRUE(profile::CanWriteValue("a=b ; [c]"));
  EXPECT_FALSE(profile::CanWriteValue("1\r\n[Injected]"));
  EXPECT_FALSE(profile::CanWriteValue("1\nk=2"));
}

TEST(ProfileText, DeletesRemoveOnlyTheirLines) {
  const std::string file =
      "[A]\r\nk=1\r\n; about j\r\nj=2\r\nK=3\r\n\r\n"
      "[B]\r\nk=4\r\n";
  Document doc = Parse(file);
  // Both "k" and "K" in "[A]" go; the comment, the blank line and "[B]"'s own "k" stay.
  EXPECT_TRUE(profile::DeleteKey(&doc, "a", "k"));
  EXPECT_EQ(profile::Format(doc), "[A]\r\n; about j\r\nj=2\r\n\r\n[B]\r\nk=4\r\n");
  // False once nothing matches and for a section that does not exist; the text is untouched.
  EXPECT_FALSE(profile::DeleteKey(&doc, "A", "k"));
  EXPECT_FALSE(profile::DeleteKey(&doc, "C", "k"));

  doc = Parse(file);
  EXPECT_TRUE(profile::DeleteSection(&doc, "b"));
  // A section runs up to the next header, so the blank line before "[B]" stays with "[A]".
  EXPECT_EQ(profile::Format(doc), "[A]\r\nk=1\r\n; about j\r\nj=2\r\nK=3\r\n\r\n");
  EXPECT_FALSE(profile::DeleteSection(&doc, "B"));
  EXPECT_TRUE(profile::DeleteSection(&doc, "A"));
  EXPECT_EQ(profile::Format(doc), "");
}

// A buffer with guard bytes around the size the caller gives.
struct Guarded {
  explicit Guarded(std::size_t n) : bytes(n + 8, '#'), size(n) {}
  char* data() { return bytes.data() + 4; }
  std::string Inside() const { return bytes.substr(4, size); }
  // Detects a write outside the given size, at either end.
  bool GuardsIntact() const { return bytes.substr(0, 4) == "####" && bytes.substr(4 + size) == "####"; }
  std::string bytes;
  std::size_t size;
};

// Rows: with size 0 nothing is written and the text counts as cut. Otherwise at most size minus
// one characters are copied, then a NUL, and the count without the NUL is returned. "12345" into 3
// bytes gives "12\0" and returns 2. Bytes after the NUL are left alone, as the two '#' for size 8
// show.
TEST(ProfileText, ValuesAreCutToTheBuffer) {
  struct Case {
    const char* text;
    std::size_t size;
    std::size_t copied;
    bool truncated;
    std::string inside;
  } cases[] = {
      {"12345", 0, 0, true, ""},
      {"12345", 1, 0, true, std::string("\0", 1)},
      {"12345", 3, 2, true, std::string("12\0", 3)},
      {"12345", 5, 4, true, std::string("1234\0", 5)},
      {"12345", 6, 5, false, std::string("12345\0", 6)},
      {"12345", 8, 5, false, std::string("12345\0##", 8)},
      {"", 1, 0, false, std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    Guarded buffer(c.size);
    bool truncated = false;
    EXPECT_EQ(profile::CopyText(c.text, buffer.data(), c.size, &truncated), c.copied) << c.size;
    EXPECT_EQ(truncated, c.truncated) << c.size;
    EXPECT_EQ(buffer.Inside(), c.inside) << c.size;
    EXPECT_TRUE(buffer.GuardsIntact()) << c.size;
  }
}

// Each listed name ends in a NUL, and the list ends in one more.
TEST(ProfileText, ListsAreCutToTheBufferWithTwoNuls) {
  const std::vector<std::string> names = {"Alerts", "IP", std::string("Keep\0Alive", 10), std::string("\0x", 2)};
  // The full list: "Alerts\0IP\0Keep\0\0" (a name is cut at its own NUL, and
  // one that is then empty is left out), 16 characters.
  struct Case {
    std::size_t size;
    std::size_t copied;
    bool truncated;
    std::string inside;
  } cases[] = {
      {0, 0, true, ""},
      {1, 0, true, std::string("\0", 1)},
      {2, 0, true, std::string("\0\0", 2)},
      {5, 3, true, std::string("Ale\0\0", 5)},
      {8, 6, true, std::string("Alerts\0\0", 8)},
      {9, 7, true, std::string("Alerts\0\0\0", 9)},
      {11, 9, true, std::string("Alerts\0IP\0\0", 11)},
      {15, 13, true, std::string("Alerts\0IP\0Kee\0\0", 15)},
      {16, 15, false, std::string("Alerts\0IP\0Keep\0\0", 16)},
      {18, 15, false, std::string("Alerts\0IP\0Keep\0\0##", 18)},
  };
  for (const auto& c : cases) {
    Guarded buffer(c.size);
    bool truncated = false;
    EXPECT_EQ(profile::CopyList(names, buffer.data(), c.size, &truncated), c.copied) << c.size;
    EXPECT_EQ(truncated, c.truncated) << c.size;
    EXPECT_EQ(buffer.Inside(), c.inside) << c.size;
    EXPECT_TRUE(buffer.GuardsIntact()) << c.size;
  }
  Guarded empty(4);
  bool truncated = true;
  // An empty list still writes two NULs, returns 0 and sets the flag to false, though it was true
  // before the call.
  EXPECT_EQ(profile::CopyList({}, empty.data(), 4, &truncated), 0u);
  EXPECT_FALSE(truncated);
  EXPECT_EQ(empty.Inside(), std::string("\0\0##", 4));
}

// Rows: leading blanks and one sign are read, then decimal digits up to the first other character.
// Nothing readable gives 0, so "0x1F" gives 0 and "1.5" gives 1. Numbers out of int range stop at
// INT_MAX or INT_MIN instead of wrapping.
TEST(ProfileText, IntegersReadAsTheCRuntimeReadsThem) {
  struct Case {
    const char* text;
    int number;
  } cases[] = {
      {"5000", 5000},
      {"  \t42", 42},
      {"-7", -7},
      {"+3", 3},
      {"12abc", 12},
      {"1 2", 1},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"- 5", 0},
      {"0x1F", 0},
      {"007", 7},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MAX},
      {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"1.5", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(profile::ParseInt(c.text), c.number) << c.text;
}

}  // namespace
