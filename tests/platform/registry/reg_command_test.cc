// The reg command as people and scripts use it: the real program, run with
// its arguments and standard input, over a fresh station root.
#include <string>
#include <vector>

#include "tests/platform/registry/registry_fixture.h"

namespace {

using sentravo::testing::ReadFile;
using sentravo::testing::RegistryTest;
using sentravo::testing::RunResult;
using sentravo::testing::WriteFile;

// The exact text reg prints on standard output for a change that succeeds.
constexpr const char* kSuccess = "The operation completed successfully.\n";
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.\n";

// Runs the reg program as a child process over the RegistryTest fixture, so each test starts from
// its store and can check it with the registry calls too.
class RegCommandTest : public RegistryTest {
 protected:
  // The program path from BinDir becomes argv[0]. The vector is taken by value, so the caller's
  // copy is untouched, and input goes to standard input.
  static RunResult Reg(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), sentravo::testing::BinDir() + "/reg");
    return sentravo::testing::Run(args, input);
  }

  // Runs reg and expects success with the given standard output.
  static void Ok(const std::vector<std::string>& args, const std::string& out = kSuccess) {
    // A call counts as passing only with exit status 0, exactly the expected output and nothing at
    // all on standard error.
    RunResult r = Reg(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
  }
};

TEST_F(RegCommandTest, AddThenQueryPrintsLikeTheOriginal) {
  // 300 is decimal and 0x4 hex; the query shows both in lowercase hex, 300 as 0x12c.
  Ok({"add", "HKLM\\SOFTWARE\\PulseWatch", "/v", "Interval", "/t", "REG_DWORD", "/d", "300"});
  Ok({"add", "HKLM\\SOFTWARE\\PulseWatch", "/v", "Retries", "/t", "reg_dword", "/d", "0x4"});
  // The command, the root and the key path are read without case, '-' works as a switch prefix
  // like '/', and with no /t the value is REG_SZ.
  Ok({"ADD", "hklm\\software\\pulsewatch", "-v", "Note", "-d", "a \"quoted\" \\ text"});
  // With no value switch, add only creates the key.
  Ok({"add", "HKEY_LOCAL_MACHINE\\SOFTWARE\\PulseWatch\\Nodes"});
  // The output format: a blank line, the full root name, value lines indented four spaces with
  // four spaces between fields, then each subkey as a header of its own.
  Ok({"query", "HKLM\\SOFTWARE\\PulseWatch"},
     "\n"
     "HKEY_LOCAL_MACHINE\\SOFTWARE\\PulseWatch\n"
     "    Interval    REG_DWORD    0x12c\n"
     "    Retries    REG_DWORD    0x4\n"
     "    Note    REG_SZ    a \"quoted\" \\ text\n"
     "\n"
     "HKEY_LOCAL_MACHINE\\SOFTWARE\\PulseWatch\\Nodes\n"
     "\n");
  // One value, found by a name of any case and shown as stored.
  Ok({"query", "HKLM\\SOFTWARE\\PulseWatch\\", "/V", "interval"},
     "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\PulseWatch\n    Interval    REG_DWORD    0x12c\n\n");
  // A key with no default value still shows a default line, marked as not set.
  Ok({"query", "HKLM\\SOFTWARE\\PulseWatch", "/ve"},
     "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\PulseWatch\n    (Default)    REG_SZ    (value not set)\n\n");
  // And the registry calls see what reg wrote.
  DWORD interval = 0, size = sizeof interval;
  // The DWORD that reg wrote reads back through RegGetValueA as 300.
  EXPECT_EQ(
      RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PulseWatch", "Interval", RRF_RT_REG_DWORD, nullptr, &interval, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(interval, 300u);
}

TEST_F(RegCommandTest, QueryWalksTheSubtree) {
  Ok({"add", "HKCU\\Software\\A", "/ve", "/d", "top"});
  Ok({"add", "HKCU\\Software\\A\\B", "/v", "x", "/d", "1"});
  // 4294967295 is the largest DWORD and shows as 0xffffffff.
  Ok({"add", "HKCU\\Software\\A\\C", "/v", "X", "/t", "REG_DWORD", "/d", "4294967295"});
  Ok({"query", "HKEY_CURRENT_USER\\Software\\A", "/s"},
     "\nHKEY_CURRENT_USER\\Software\\A\n"
     "    (Default)    REG_SZ    top\n"
     "\nHKEY_CURRENT_USER\\Software\\A\\B\n"
     "    x    REG_SZ    1\n"
     "\nHKEY_CURRENT_USER\\Software\\A\\C\n"
     "    X    REG_DWORD    0xffffffff\n");
  // With /v and /s, only keys that hold the value are shown, matched without case ("x" and "X"),
  // and a count line closes the output.
  Ok({"query", "HKCU\\Software\\A", "/v", "x", "/s"},
     "\nHKEY_CURRENT_USER\\Software\\A\\B\n"
     "    x    REG_SZ    1\n"
     "\nHKEY_CURRENT_USER\\Software\\A\\C\n"
     "    X    REG_DWORD    0xffffffff\n"
     "\nEnd of search: 2 match(es) found.\n");
}

// A DWORD is decimal or 0x/0X hex up to 0xFFFFFFFF. Signs, blanks, fractions, trailing letters, an
// empty string, a bare "0x" and overflow are all refused with exit status 1.
TEST_F(RegCommandTest, DwordDataIsANumberInRange) {
  struct Case {
    const char* data;
    const char* shown;  // null: refused
  } cases[] = {
      {"0", "0x0"},
      {"300", "0x12c"},
      {"0x12C", "0x12c"},
      {"4294967295", "0xffffffff"},
      {"0XFFFFFFFF", "0xffffffff"},
      {"4294967296", nullptr},
      {"0x100000000", nullptr},
      {"-1", nullptr},
      {"+1", nullptr},
      {"abc", nullptr},
      {"0x", nullptr},
      {"12a", nullptr},
      {"", nullptr},
      {" 1", nullptr},
      {"1.5", nullptr},
  };
  for (const auto& c : cases) {
    // /f keeps the overwrite question from waiting on standard input, since the same value is
    // written again on every row.
    RunResult r = Reg({"add", "HKLM\\N", "/v", "n", "/t", "REG_DWORD", "/d", c.data, "/f"});
    if (c.shown == nullptr) {
      EXPECT_EQ(r.exit_code, 1) << c.data;
      EXPECT_EQ(r.err.substr(0, 7), "ERROR: ") << c.data;
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << c.data << r.err;
    RunResult q = Reg({"query", "HKLM\\N", "/v", "n"});
    EXPECT_EQ(q.out, "\nHKEY_LOCAL_MACHINE\\N\n    n    REG_DWORD    " + std::string(c.shown) + "\n\n") << c.data;
  }
  // A refused number leaves the value as it was.
  RunResult q = Reg({"query", "HKLM\\N", "/v", "n"});
  // The last accepted row stored 0xffffffff, and none of the refused rows after it changed it.
  EXPECT_NE(q.out.find("0xffffffff"), std::string::npos);
  // Other types are not kept.
  RunResult r = Reg({"add", "HKLM\\N", "/v", "b", "/t", "REG_BINARY", "/d", "00"});
  // REG_BINARY is refused, and the error text names the type.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("REG_BINARY"), std::string::npos);
}

// Each row changes an existing value or key without /f, and the answer is not a yes: a no, an
// unknown word, an empty line or end of input. Each still exits with status 0, prints the question
// and the cancel message, and keeps "old". "V" differs in case yet still finds the value.
TEST_F(RegCommandTest, ChangesAskFirstUnlessForced) {
  Ok({"add", "HKLM\\SOFTWARE\\Q", "/v", "v", "/d", "old"});
  struct Case {
    std::vector<std::string> args;
    std::string input;
    bool done;
  } cases[] = {
      {{"add", "HKLM\\SOFTWARE\\Q", "/v", "v", "/d", "new"}, "no\n", false},
      {{"add", "HKLM\\SOFTWARE\\Q", "/v", "V", "/d", "new"}, "", false},  // no answer at all
      {{"add", "HKLM\\SOFTWARE\\Q", "/v", "v", "/d", "new"}, "maybe\n", false},
      {{"delete", "HKLM\\SOFTWARE\\Q", "/v", "v"}, "n\n", false},
      {{"delete", "HKLM\\SOFTWARE\\Q", "/va"}, "\n", false},
      {{"delete", "HKLM\\SOFTWARE\\Q"}, "No\n", false},
  };
  for (const auto& c : cases) {
    RunResult r = Reg(c.args, c.input);
    EXPECT_EQ(r.exit_code, 0) << c.args[0] << " / " << c.input;
    EXPECT_NE(r.out.find("(Yes/No)? "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The operation was canceled by the user."), std::string::npos) << r.out;
    EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "v"), "old");
  }
  // "YES" counts as yes in any case. The question has no line end, so the success text follows on
  // the same line.
  RunResult r = Reg({"add", "HKLM\\SOFTWARE\\Q", "/v", "v", "/d", "new"}, "YES\n");
  EXPECT_EQ(r.out, "Value v exists, overwrite (Yes/No)? The operation completed successfully.\n");
  EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "v"), "new");
  // /F in upper case forces without a question.
  Ok({"add", "HKLM\\SOFTWARE\\Q", "/v", "v", "/d", "forced", "/F"});
  EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "v"), "forced");

  r = Reg({"delete", "HKLM\\SOFTWARE\\Q", "/v", "v"}, "y\n");
  EXPECT_EQ(r.out, "Delete the registry value v (Yes/No)? The operation completed successfully.\n");
  EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "v"), "<error 2>");
  Ok({"add", "HKLM\\SOFTWARE\\Q\\Sub", "/v", "w", "/d", "1"});
  // Deleting a key with -f removes its subkey "Sub" too, so the key can no longer be opened.
  Ok({"delete", "HKLM\\SOFTWARE\\Q", "-f"});
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// /va removes the named and the default values but leaves the key and its subkey; the query shows
// "Sub" as an empty header line.
TEST_F(RegCommandTest, DeleteAllValuesKeepsTheKeyAndSubkeys) {
  Ok({"add", "HKLM\\SOFTWARE\\V", "/v", "a", "/d", "1"});
  Ok({"add", "HKLM\\SOFTWARE\\V", "/ve", "/d", "2"});
  Ok({"add", "HKLM\\SOFTWARE\\V\\Sub", "/v", "c", "/d", "3"});
  Ok({"delete", "HKLM\\SOFTWARE\\V", "/va", "/f"});
  Ok({"query", "HKLM\\SOFTWARE\\V"}, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\V\n\nHKEY_LOCAL_MACHINE\\SOFTWARE\\V\\Sub\n\n");
}

// The rows cover missing keys and values, unknown or missing commands, repeated or clashing
// switches, a switch with no argument, bad or remote key names, the root itself and a missing
// import file. Syntax errors name the usage of the command given.
TEST_F(RegCommandTest, ErrorsGoToStandardErrorWithExitStatusOne) {
  Ok({"add", "HKLM\\SOFTWARE\\E", "/v", "v", "/d", "x"});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"query", "HKLM\\SOFTWARE\\Missing"}, kNotFound},
      {{"query", "HKLM\\SOFTWARE\\E", "/v", "missing"}, kNotFound},
      {{"delete", "HKLM\\SOFTWARE\\Missing", "/f"}, kNotFound},
      {{"delete", "HKLM\\SOFTWARE\\E", "/v", "missing", "/f"}, kNotFound},
      {{"delete", "HKLM\\SOFTWARE\\E", "/ve", "/f"}, kNotFound},
      {{"export", "HKLM\\SOFTWARE\\Missing", "out.reg"}, kNotFound},
      {{}, "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n"},
      {{"frob", "HKLM\\X"}, "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n"},
      {{"query"}, "ERROR: Invalid syntax.\nType \"REG QUERY /?\" for usage.\n"},
      {{"query", "HKLM\\A", "HKLM\\B"}, "ERROR: Invalid syntax.\nType \"REG QUERY /?\" for usage.\n"},
      {{"query", "HKLM\\A", "/v"}, "ERROR: Invalid syntax.\nType \"REG QUERY /?\" for usage.\n"},
      {{"query", "HKLM\\A", "/v", "a", "/ve"}, "ERROR: Invalid syntax.\nType \"REG QUERY /?\" for usage.\n"},
      {{"query", "HKLM\\A", "/f"}, "ERROR: Invalid syntax.\nType \"REG QUERY /?\" for usage.\n"},
      {{"add", "HKLM\\A", "/t", "REG_SZ", "/t", "REG_SZ"}, "ERROR: Invalid syntax.\nType \"REG ADD /?\" for usage.\n"},
      {{"delete", "HKLM\\A", "/va", "/v", "x"}, "ERROR: Invalid syntax.\nType \"REG DELETE /?\" for usage.\n"},
      {{"import"}, "ERROR: Invalid syntax.\nType \"REG IMPORT /?\" for usage.\n"},
      {{"query", "HKXX\\A"}, "ERROR: Invalid key name.\nType \"REG QUERY /?\" for usage.\n"},
      {{"query", "\\\\host\\HKLM\\A"}, "ERROR: Invalid key name.\nType \"REG QUERY /?\" for usage.\n"},
      {{"delete", "HKLM", "/f"}, "ERROR: Invalid key name. A root key cannot be deleted.\n"},
      {{"import", "no-such-file.reg"}, "ERROR: Error opening the file. There may be a disk or file system error.\n"},
  };
  // The store file's bytes before the failures, to show that none of them wrote to it.
  std::string before = ReadFile(File());
  for (const auto& c : cases) {
    RunResult r = Reg(c.args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit_code, 1) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
  EXPECT_EQ(ReadFile(File()), before);
  // /? prints what --help does: the usage of reg's manual page.
  RunResult help = Reg({"/?"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("reg query KEY"), std::string::npos);
  // "/?" and "--help" must print the same text.
  EXPECT_EQ(help.out, Reg({"--help"}).out);
}

TEST_F(RegCommandTest, AMalformedRegistryIsReportedAndLeftAlone) {
  const std::string bad = "Windows Registry Editor Version 5.00\n\n\"Orphan\"=\"value\"\n";
  ASSERT_TRUE(WriteFile(File(), bad));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"query", "HKLM\\SOFTWARE"},
                                               std::vector<std::string>{"add", "HKLM\\SOFTWARE", "/v", "a", "/f"}}) {
    RunResult r = Reg(args);
    EXPECT_EQ(r.exit_code, 1);
    // A read and a write fail alike with the file name and line, before any change is made.
    EXPECT_EQ(r.err, "ERROR: " + File() + ":3: value line without a key\n");
  }
  // The bad file is left as it was; add did not write it again.
  EXPECT_EQ(ReadFile(File()), bad);
}

TEST_F(RegCommandTest, ExportAndImportCarryEveryText) {
  // The import file uses CR LF and needs the escapes for backslash, \x0a, \x09 and a quote, plus
  // dword data in hex.
  const std::string dir = root_.path() + "/";
  // Texts that need escapes, brought in by an import file.
  ASSERT_TRUE(WriteFile(dir + "in.reg",
                        "Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorv\\Sentravo]\r\n"
                        "\"Path\"=\"C:\\\\Zorv\\\\Sentravo\"\r\n"
                        "\"Lines\"=\"one\\x0atwo\\x09tab \\\"q\\\"\"\r\n"
                        "\"Count\"=dword:0000000a\r\n"
                        "@=\"default\"\r\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorv\\Sentravo\\Empty]\r\n"));
  Ok({"import", dir + "in.reg"});
  // The stored text holds the decoded characters, not the escapes.
  EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zorv\\Sentravo", "Lines"), "one\ntwo\ttab \"q\"");

  // The key is named in lower case, yet the export uses the stored case and LF endings. It
  // includes "Zorv", which has no values, and puts a blank line before every key header.
  Ok({"export", "HKLM\\software\\zorv", dir + "out.reg"});
  const std::string exported =
      "Windows Registry Editor Version 5.00\n"
      "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorv]\n"
      "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorv\\Sentravo]\n"
      "\"Path\"=\"C:\\\\Zorv\\\\Sentravo\"\n"
      "\"Lines\"=\"one\\x0atwo\\x09tab \\\"q\\\"\"\n"
      "\"Count\"=dword:0000000a\n"
      "@=\"default\"\n"
      "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorv\\Sentravo\\Empty]\n";
  EXPECT_EQ(ReadFile(dir + "out.reg"), exported);

  // An existing file is replaced only when asked or forced.
  RunResult r = Reg({"export", "HKLM\\SOFTWARE\\Zorv\\Sentravo\\Empty", dir + "out.reg"}, "n\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(ReadFile(dir + "out.reg"), exported);

  // Gone and back: the import restores it all.
  Ok({"delete", "HKLM\\SOFTWARE\\Zorv", "/f"});
  Ok({"import", dir + "out.reg"});
  // /y overwrites without a question; after a delete and an import, the export gives the same
  // bytes again.
  Ok({"export", "HKLM\\SOFTWARE\\Zorv", dir + "again.reg", "/y"});
  EXPECT_EQ(ReadFile(dir + "again.reg"), exported);

  // Deletions in an import file.
  ASSERT_TRUE(WriteFile(dir + "del.reg",
                        "Windows Registry Editor Version 5.00\n\n"
                        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorv\\Sentravo\\Empty]\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zorv\\Sentravo]\n"
                        "\"Lines\"=-\n"
                        "@=-\n"));
  Ok({"import", dir + "del.reg"});
  Ok({"query", "HKLM\\SOFTWARE\\Zorv\\Sentravo"},
     "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Zorv\\Sentravo\n"
     "    Path    REG_SZ    C:\\Zorv\\Sentravo\n"
     "    Count    REG_DWORD    0xa\n\n");

  // A bad import file changes nothing, not even its good first lines.
  const std::string before = ReadFile(File());
  ASSERT_TRUE(WriteFile(dir + "bad.reg",
                        "Windows Registry Editor Version 5.00\n\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\n"
                        "\"a\"=\"b\"\n"
                        "\"c\"=hex:01,02\n"));
  r = Reg({"import", dir + "bad.reg"});
  EXPECT_EQ(r.exit_code, 1);
  // Only the text up to the quoted part is compared; what follows it is not checked.
  EXPECT_EQ(r.err.substr(0, r.err.find(" \"")), "ERROR: " + dir + "bad.reg:5: unsupported value type");
  EXPECT_EQ(ReadFile(File()), before);
}

// A key path of levels names below HKLM: "L0\L1\...".
std::string DeepPath(int levels) {
  // DeepPath(3) gives "L0\L1\L2"; zero levels give an empty path.
  std::string path;
  for (int i = 0; i < levels; ++i) path += (i == 0 ? "L" : "\\L") + std::to_string(i);
  return path;
}

// 512 levels below the root are allowed and 513 are not, whether the path comes from an import
// file, from add or from a handle.
TEST_F(RegCommandTest, KeysNestAtMost512Levels) {
  const std::string dir = root_.path() + "/";
  // The deepest key there may be goes in and reads back whole.
  ASSERT_TRUE(
      WriteFile(dir + "deepest.reg", std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") +
                                         DeepPath(512) + "]\n\"v\"=\"bottom\"\n"));
  Ok({"import", dir + "deepest.reg"});
  EXPECT_EQ(GetSz(HKEY_LOCAL_MACHINE, DeepPath(512).c_str(), "v"), "bottom");
  RunResult query = Reg({"query", "HKLM\\L0", "/s"});
  EXPECT_EQ(query.exit_code, 0) << query.err;
  EXPECT_NE(query.out.find("\nHKEY_LOCAL_MACHINE\\" + DeepPath(512) + "\n    v    REG_SZ    bottom\n"),
            std::string::npos);

  // One level more is refused, by import and by add alike, and nothing changes.
  const std::string before = ReadFile(File());
  for (int levels : {513, 8000}) {
    const std::string file = dir + "deep" + std::to_string(levels) + ".reg";
    ASSERT_TRUE(WriteFile(
        file, std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + DeepPath(levels) + "]\n"));
    RunResult r = Reg({"import", file});
    EXPECT_EQ(r.exit_code, 1) << levels;
    EXPECT_EQ(r.err, "ERROR: " + file + ":3: key path deeper than 512 levels\n");

    r = Reg({"add", "HKLM\\" + DeepPath(levels), "/v", "v", "/d", "x", "/f"});
    EXPECT_EQ(r.exit_code, 1) << levels;
    // Even for 8000 levels, add shows only the start of the path followed by "...", so the message
    // stays under 400 bytes.
    EXPECT_EQ(r.err.rfind("ERROR: Invalid key name. (HKEY_LOCAL_MACHINE\\L0\\L1\\", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("...: key path deeper than 512 levels)\n"), std::string::npos) << r.err;
    EXPECT_LT(r.err.size(), 400u);
  }
  EXPECT_EQ(ReadFile(File()), before);

  // The limit counts from the root, not from the key a handle holds.
  HKEY deep = Create(DeepPath(510).c_str());
  // With "deep" at 510 levels, "a\b" reaches 512 and is created, while "a\b\c" would reach 513 and
  // fails with ERROR_INVALID_NAME.
  HKEY below = nullptr;
  EXPECT_EQ(RegCreateKeyExA(deep, "a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr), ERROR_SUCCESS);
  RegCloseKey(below);
  EXPECT_EQ(RegCreateKeyExA(deep, "a\\b\\c", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
            ERROR_INVALID_NAME);
  RegCloseKey(deep);
}

}  // namespace
