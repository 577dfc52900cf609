// The file format: what is written, that every text reads back byte for byte,
// and why each bad line is refused.
#include "platform/registry/regfile.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using registry::FormatRegText;
using registry::KeyPath;
using registry::ParseError;
using registry::ParseRegText;
using registry::RegOp;
using registry::Tree;
using registry::Value;

// Sz and Dword fill a Value by position as name, type number, text and number. The type numbers 1
// and 4 are REG_SZ and REG_DWORD, so the writer prints a quoted string or a dword: line for them.
Value Sz(std::string name, std::string text) { return Value{std::move(name), 1, std::move(text), 0}; }
Value Dword(std::string name, DWORD number) { return Value{std::move(name), 4, "", number}; }

// Parses a store file into a tree; the error text on failure.
bool Load(const std::string& text, Tree* tree, std::string* error = nullptr, bool import = false) {
  // Every line is parsed into ops before anything is applied. A text that fails anywhere therefore
  // leaves the tree untouched, and the error reads as "line: reason". The import flag is what lets
  // deletion lines through.
  std::vector<RegOp> ops;
  ParseError why;
  if (!ParseRegText(text, import, &ops, &why)) {
    if (error != nullptr) *error = std::to_string(why.line) + ": " + why.reason;
    return false;
  }
  ApplyRegOps(ops, tree);
  return true;
}

// Expected output: a blank line before each section, the roots in the order current user, local
// machine, users, and intermediate keys such as SOFTWARE written as their own empty section. Roots
// with nothing in them get no section.
TEST(RegFile, WritesTheExportFormat) {
  Tree tree;
  bool created = false;
  KeyPath pulse{registry::kLocalMachine, {"SOFTWARE", "PulseWatch"}};
  // Create makes the missing SOFTWARE parent too, which is why SOFTWARE shows up as a section of
  // its own.
  tree.Create(pulse, &created)->SetValue(Dword("Interval", 300));
  tree.Find(pulse)->SetValue(Sz("Name", "some \"quoted\" text with a \\ backslash"));
  // An empty name is the default value and is written as @; values keep the order they were set
  // in.
  tree.Find(pulse)->SetValue(Sz("", "default value"));
  tree.Create(KeyPath{registry::kCurrentUser, {"Empty"}}, &created);
  // A value set on a root itself is written under a bare [HKEY_USERS] line with no subkey part.
  tree.roots[registry::kUsers].SetValue(Sz("OnRoot", "x"));

  EXPECT_EQ(FormatRegText(tree),
            "Windows Registry Editor Version 5.00\n"
            "\n[HKEY_CURRENT_USER\\Empty]\n"
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
            "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\PulseWatch]\n"
            "\"Interval\"=dword:0000012c\n"
            "\"Name\"=\"some \\\"quoted\\\" text with a \\\\ backslash\"\n"
            "@=\"default value\"\n"
            "\n[HKEY_USERS]\n"
            "\"OnRoot\"=\"x\"\n");
}

TEST(RegFile, EveryTextReadsBackExactly) {
  // Control bytes are written as \xHH so that a value stays on its line.
  const std::string texts[] = {"",
                               "plain",
                               "a\"b",
                               "back\\slash",
                               "trailing\\",
                               "\\\"",
                               "line\nfeed",
                               "crlf\r\n",
                               "tab\there",
                               "\x01\x1f\x7f",
                               "\\x41 is no escape here",
                               "]",
                               "[HKEY_LOCAL_MACHINE\\Not]",
                               "; not a comment",
                               "=dword:00000001",
                               "\xC3\xBC\xC3\xA9 UTF-8",
                               "\xFF\xFE high bytes"};
  Tree tree;
  bool created = false;
  // The ']' and the space inside a key name check that a section line is not cut at the first
  // bracket.
  registry::Key* key = tree.Create(KeyPath{registry::kLocalMachine, {"K ]", "Sub"}}, &created);
  int n = 0;
  for (const auto& text : texts) {
    key->SetValue(Sz("v" + std::to_string(n++), text));
    // Each text is also used as a value name, so names go through the same escaping; the empty
    // text gives the name "#name".
    key->SetValue(Sz(text + "#name", "n"));  // the same texts as names
  }
  // 0xffffffff needs all eight hex digits and must not overflow on the way back.
  key->SetValue(Dword("max", 0xffffffff));
  std::string file = FormatRegText(tree);
  // One line per value: no raw control byte in the file but its line feeds.
  for (char c : file) {
    auto u = static_cast<unsigned char>(c);
    // Tab, CR and DEL count as control bytes here too, so they must leave the file as escapes.
    EXPECT_FALSE((u < 0x20 && c != '\n') || u == 0x7f) << "raw control byte " << int(u);
  }
  Tree back;
  std::string error;
  // The text is read back in non-import mode, so whatever the writer produces must parse without
  // the deletion syntax.
  ASSERT_TRUE(Load(file, &back, &error)) << error;
  const registry::Key* read = back.Find(KeyPath{registry::kLocalMachine, {"K ]", "Sub"}});
  ASSERT_NE(read, nullptr);
  n = 0;
  for (const auto& text : texts) {
    const Value* value = read->FindValue("v" + std::to_string(n++));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text, text);
    EXPECT_NE(read->FindValue(text + "#name"), nullptr) << text;
  }
  EXPECT_EQ(read->FindValue("max")->number, 0xffffffffu);
  // Writing the re-read tree gives the same bytes, so writing and reading form a fixed point.
  EXPECT_EQ(FormatRegText(back), file);
}

TEST(RegFile, AcceptsWhatEditorsWrite) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"CR LF line ends", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"x\"\r\n"},
      {"old header, comments, blanks around =",
       "REGEDIT4\n; comment\n  [hkey_local_machine\\A]  \n  \"v\" = \"x\"  \n"},
      {"UTF-8 byte order mark",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"x\"\n"},
      {"sections repeated", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"old\"\n[HKEY_LOCAL_MACHINE\\a]\n\"V\"=\"x\"\n"},
      {"UTF-16LE as the original editor exports",
       [] {
         std::string utf8 = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"x\"\r\n";
         std::string utf16 = "\xFF\xFE";
         for (char c : utf8) utf16 += std::string{c, '\0'};
         return utf16;
       }()},
  };
  for (const auto& c : cases) {
    Tree tree;
    std::string error;
    ASSERT_TRUE(Load(c.text, &tree, &error)) << c.what << ": " << error;
    const registry::Key* key = tree.Find(KeyPath{registry::kLocalMachine, {"A"}});
    ASSERT_NE(key, nullptr) << c.what;
    // One value, not two: the repeated section matches "A" without case, and "V" replaces "v"
    // while the data becomes "x".
    ASSERT_EQ(key->values.size(), 1u) << c.what;
    EXPECT_EQ(key->values[0].text, "x") << c.what;
  }
  Tree tree;
  // Empty or blank-only text needs no header; the header is demanded only once a key line comes
  // first.
  EXPECT_TRUE(Load("", &tree));
  EXPECT_TRUE(Load("\n\n", &tree));
  // The type word and hex digits may be uppercase, and fewer than eight digits are accepted: "1"
  // reads as 1.
  EXPECT_TRUE(Load("REGEDIT4\n[HKEY_LOCAL_MACHINE\\D]\n\"d\"=DWORD:ABCDEF01\n\"e\"=dword:1\n", &tree));
  EXPECT_EQ(tree.Find(KeyPath{registry::kLocalMachine, {"D"}})->FindValue("d")->number, 0xabcdef01u);
  EXPECT_EQ(tree.Find(KeyPath{registry::kLocalMachine, {"D"}})->FindValue("e")->number, 1u);
}

TEST(RegFile, RefusesBadLinesSayingWhereAndWhy) {
  const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n";  // lines 1-3
  struct Case {
    std::string text;
    // Line numbers count from 1 and refer to the damaged text as given.
    int line;
    const char* reason;
  } cases[] = {
      {head + "Interval=5\n", 4, "line is no key, no value and no comment"},
      {head + "\"v\"=dword:xyz\n", 4, "bad dword value"},
      {head + "\"v\"=dword:123456789\n", 4, "bad dword value"},
      {head + "\"v\"=dword:\n", 4, "bad dword value"},
      {head + "\"v\"=\"open\n", 4, "unterminated string"},
      {head + "\"v\"=\"ends in a backslash\\\n", 4, "unterminated string"},
      {head + "\"open=\"x\"\n", 4, "expected '='"},
      {"Windows Registry Editor Version 5.00\n\n\"v\"=\"x\"\n", 3, "value line without a key"},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MASHEEN\\A]\n", 2, "unknown root key"},
      {"Windows Registry Editor Version 5.00\n[HKLM\\A]\n", 2, "unknown root key"},
      {"[HKEY_LOCAL_MACHINE\\A]\n", 1, "missing header"},
      {head + "[-HKEY_LOCAL_MACHINE\\A]\n", 4, "key deletion"},
      {head + "\"v\"=-\n", 4, "value deletion"},
      {head + "\"v\"=hex(2):41,00\n", 4, "unsupported value type"},
      {head + "\"v\"=hex:01\n", 4, "unsupported value type"},
      {head + "\"v\"=\"a\\nb\"\n", 4, "unknown escape"},
      {head + "\"v\"=\"a\\x0\"\n", 4, "unknown escape"},
      {head + "\"v\"=\"a\\x00b\"\n", 4, "\\x00"},
      {head + "\"v\"=\"x\" trailing\n", 4, "text after the closing quote"},
      {head + "\"v\"=42\n", 4, "bad value data"},
      {head + "[HKEY_LOCAL_MACHINE\\B\n", 4, "without closing ']'"},
      {head + "[HKEY_LOCAL_MACHINE\\B\\\\C]\n", 4, "empty key name"},
      {head + "\"v\"=\"a" + std::string(1, '\0') + "b\"\n", 4, "NUL byte"},
      {head + "\n\n\"ok\"=\"x\"\n  junk\n", 7, "line is no key"},
  };
  for (const auto& c : cases) {
    std::vector<RegOp> ops;
    ParseError error;
    // Parsing uses non-import mode, so the key and value deletion forms below are refused as
    // errors.
    EXPECT_FALSE(ParseRegText(c.text, false, &ops, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.reason.find(c.reason), std::string::npos) << c.text << " -> " << error.reason;
  }
}

TEST(RegFile, ImportFilesDeleteKeysAndValues) {
  Tree tree;
  // Builds A\B\C with a value, plus A with the values keep and drop, in the same tree the import
  // is then applied to.
  ASSERT_TRUE(
      Load("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\B\\C]\n\"x\"=\"1\"\n[HKEY_LOCAL_MACHINE\\A]\n\"keep\"=\"1\"\n"
           "\"drop\"=\"1\"\n",
           &tree));
  std::string error;
  // In import mode the deletion of a\b matches B without case and takes C with it, and "DROP"=-
  // removes drop. Deleting the missing value gone or the missing key Never\There is no error.
  ASSERT_TRUE(
      Load("REGEDIT4\n[-HKEY_LOCAL_MACHINE\\a\\b]\n[HKEY_LOCAL_MACHINE\\A]\n\"DROP\"=-\n\"gone\"=-\n"
           "[-HKEY_LOCAL_MACHINE\\Never\\There]\n",
           &tree, &error, true))
      << error;
  const registry::Key* a = tree.Find(KeyPath{registry::kLocalMachine, {"A"}});
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->subkeys.empty());
  ASSERT_EQ(a->values.size(), 1u);
  EXPECT_EQ(a->values[0].name, "keep");
  std::vector<RegOp> ops;
  ParseError why;
  // A bare root cannot be deleted even in import mode, and the reason names the root.
  EXPECT_FALSE(ParseRegText("REGEDIT4\n[-HKEY_LOCAL_MACHINE]\n", true, &ops, &why));
  EXPECT_NE(why.reason.find("root"), std::string::npos);
  // After a deletion there is no current key for values.
  EXPECT_FALSE(ParseRegText("REGEDIT4\n[-HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"x\"\n", true, &ops, &why));
  EXPECT_EQ(why.line, 3);
}

// Random damage to a good file: the parser either accepts it (and then what
// it read writes and reads back the same) or names a line of the file.
TEST(RegFile, SurvivesDamagedFiles) {
  Tree tree;
  bool created = false;
  // The path value holds a tab, quotes and a line feed, so the good file contains escapes that
  // damage can break apart.
  registry::Key* key = tree.Create(KeyPath{registry::kLocalMachine, {"SOFTWARE", "Zorv", "Sentravo"}}, &created);
  key->SetValue(Sz("Path", "C:\\Program Files\\Zorv\t\"x\"\n"));
  key->SetValue(Dword("Interval", 300000));
  key->SetValue(Sz("", "default"));
  const std::string good = FormatRegText(tree);
  int lines = 0;
  for (char c : good) lines += c == '\n';

  // A fixed seed gives the same damage on every run, so a failure can be reproduced.
  std::mt19937 random(20261216);
  // The characters are the ones that matter to the syntax; sizeof - 1 leaves out the array's final
  // NUL.
  const char alphabet[] = "[]\\\"@=-;:x0dword\r\n\t\x01\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string text = good;
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // at may equal the size, which allows an insert at the end; erase and replace skip that
      // position.
      std::size_t at = random() % (text.size() + 1);
      char c = alphabet[random() % (sizeof alphabet - 1)];
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
      }
    }
    std::vector<RegOp> ops;
    ParseError error;
    if (ParseRegText(text, false, &ops, &error)) {
      Tree parsed;
      ApplyRegOps(ops, &parsed);
      // The damaged text is not compared to its output, because accepted damage may be normalised.
      // Only the re-written form has to be stable.
      std::string again = FormatRegText(parsed);
      Tree reread;
      std::string why;
      ASSERT_TRUE(Load(again, &reread, &why)) << why;
      EXPECT_EQ(FormatRegText(reread), again);
    } else {
      EXPECT_GE(error.line, 1);
      // Each edit adds at most one line feed, and a last line without a line feed counts once
      // more, hence lines + edits + 1 as the highest line an error can name.
      EXPECT_LE(error.line, lines + edits + 1);
      EXPECT_FALSE(error.reason.empty());
    }
  }
}

}  // namespace
