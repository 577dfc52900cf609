// ovobj as people and the station's setup run it, in a fresh station root;
// what it writes is read back through the console's calls.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/console/console_paths.h"
#include "platform/console/ovw.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::RunResult;

// Runs the ovobj tool as a child process in a fresh station root and checks its exit code, error
// text and output, then reads the results back through the OVw calls in this process. Ovobj
// prepends the tool's path, Ok expects exit 0 with no error text, and Fails expects a given code
// and a substring of the error. MakeDatabase runs init and then registers the suite's field file,
// which each test needs before adding nodes. Refused input or a failed operation exits with 1, a
// usage error with 2. TearDown closes the OVw connection a test may have opened.
class OvobjTest : public sentravo::testing::StationTest {
 protected:
  void TearDown() override { OVwDbDone(); }

  static RunResult Ovobj(std::vector<std::string> args) {
    args.insert(args.begin(), sentravo::testing::BinDir() + "/ovobj");
    return sentravo::testing::Run(args);
  }
  static void Ok(const std::vector<std::string>& args) {
    RunResult r = Ovobj(args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << args[0];
  }
  // Fails with exit code `code` and an error naming `text`.
  static void Fails(const std::vector<std::string>& args, int code, const std::string& text) {
    RunResult r = Ovobj(args);
    EXPECT_EQ(r.exit_code, code) << args[0] << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(text), std::string::npos) << args[0] << " said: " << r.err;
  }
  void MakeDatabase() {
    Ok({"init"});
    Ok({"fields", SENTRAVO_FIELDS_FILE});
  }
};

TEST_F(OvobjTest, SetsUpAStationsDatabase) {
  // A command run before init fails with code 1 and names the step that creates the database.
  Fails({"list"}, 1, "has not been created (\"ovobj init\" makes it)");
  MakeDatabase();
  // Both steps again change nothing.
  Ok({"init"});
  Ok({"fields", SENTRAVO_FIELDS_FILE});
  RunResult fields = Ovobj({"fields"});
  EXPECT_EQ(fields.exit_code, 0);
  // With no file given, the command prints the registered fields in field-file form. The list
  // includes isNode, which the suite's file does not declare, so the database has it from
  // creation.
  EXPECT_NE(fields.out.find("[Zorv Device Status]\ntype = enumeration\n1 = Unknown\n"), std::string::npos)
      << fields.out;
  EXPECT_NE(fields.out.find("[isNode]\ntype = boolean\n"), std::string::npos) << fields.out;

  ASSERT_EQ(OVwDbInit(), 0) << OVwErrorMsg(OVwError());
  for (const char* name : {"isNode", "IsZorvAlertEnabled", "Zorv Device Status"}) {
    EXPECT_FALSE(OVwIsIdNull(OVwDbFieldNameToFieldId(name))) << name;
  }
}

TEST_F(OvobjTest, AddsChangesRemovesAndListsNodes) {
  MakeDatabase();
  // Options and FIELD=VALUE pairs may follow the name in any order. An enumeration value may be
  // given as a label matched without regard to case ("major" stores 7) or as a number.
  Ok({"add", "pc7", "--host", "PC7.lab", "IsZorvAlertEnabled=true", "Zorv Device Status=major"});
  Ok({"add", "pc8"});
  Ok({"change", "pc8", "Zorv Device Status=4", "--host", "pc8.lab"});

  ASSERT_EQ(OVwDbInit(), 0) << OVwErrorMsg(OVwError());
  OVwFieldId alert = OVwDbFieldNameToFieldId("IsZorvAlertEnabled");
  OVwFieldId status = OVwDbFieldNameToFieldId("Zorv Device Status");
  OVwObjectId pc7 = OVwDbSelectionNameToObjectId("pc7");
  OVwObjectId pc8 = OVwDbSelectionNameToObjectId("pc8");
  ASSERT_FALSE(OVwIsIdNull(pc7));
  // Host lookup ignores case, so "pc7.LAB" finds the node stored with the host PC7.lab.
  EXPECT_EQ(OVwDbHostnameToObjectId("pc7.LAB"), pc7);
  EXPECT_EQ(OVwDbHostnameToObjectId("pc8.lab"), pc8);
  EXPECT_EQ(OVwDbGetFieldBooleanValue(pc7, alert), 1);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(pc7, status), 7);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(pc8, status), 4);
  // ovobj sets isNode to true on each node it adds, without being asked.
  EXPECT_EQ(OVwDbGetFieldBooleanValue(pc8, OVwDbFieldNameToFieldId("isNode")), 1);

  RunResult list = Ovobj({"list"});
  EXPECT_EQ(list.exit_code, 0);
  // Each object is listed as ID, name and host, followed by one indented line per stored value.
  // pc8 never had its alert field set, so it has no alert line.
  EXPECT_EQ(list.out, std::to_string(pc7) +
                          " pc7 (host PC7.lab)\n"
                          "    IsZorvAlertEnabled = true\n"
                          "    Zorv Device Status = 7 (Major)\n"
                          "    isNode = true\n" +
                          std::to_string(pc8) +
                          " pc8 (host pc8.lab)\n"
                          "    Zorv Device Status = 4 (Critical)\n"
                          "    isNode = true\n");

  Ok({"remove", "pc7"});
  // Removal keeps the object under the REMOVED: prefix, so pc7's ID still resolves to a name.
  EXPECT_STREQ(OVwDbObjectIdToSelectionName(pc7), "REMOVED:pc7");
  Ok({"add", "pc7"});
  Ok({"remove", "pc7"});
  // A second removal under the same name gets a #2 suffix, so the two renamed objects keep
  // distinct names.
  EXPECT_FALSE(OVwIsIdNull(OVwDbSelectionNameToObjectId("REMOVED:pc7#2")));
  // Once renamed, the plain name no longer resolves, so removing it again fails with code 1.
  Fails({"remove", "pc7"}, 1, "no object named \"pc7\"");
}

TEST_F(OvobjTest, RefusesBadInputAndChangesNothing) {
  MakeDatabase();
  Ok({"add", "pc7"});
  Fails({"add", "pc7"}, 1, "exists already");
  Fails({"add", "pc9", "Zorv Device Status=5"}, 1, "is not a value of \"Zorv Device Status\"");
  Fails({"add", "pc9", "IsZorvAlertEnabled=yes"}, 1, "is not true or false");
  Fails({"add", "pc9", "Nonsense=1"}, 1, "there is no field \"Nonsense\"");
  // A malformed argument is a usage error (code 2), while a well-formed one naming a bad field or
  // value is code 1.
  Fails({"add", "pc9", "novalue"}, 2, "is not FIELD=VALUE");
  // Names carrying the REMOVED prefix are kept for removed objects and cannot be added.
  Fails({"add", "REMOVED:pc9"}, 1, "holds \"REMOVED\"");
  Fails({"change", "pc9", "IsZorvAlertEnabled=true"}, 1, "no object named \"pc9\"");
  Fails({"change", "pc7"}, 2, "change needs FIELD=VALUE");
  Fails({"add", "pc9", "--host"}, 2, "--host needs a host name");
  Fails({"frobnicate"}, 2, "unknown command \"frobnicate\"");
  Fails({}, 2, "no command");
  Fails({"fields", "/nonexistent/file.fields"}, 1, "cannot open /nonexistent/file.fields");

  std::string bad = root_.path() + "/bad.fields";
  ASSERT_TRUE(sentravo::testing::WriteFile(bad, "[Good]\ntype = boolean\n\n[Bad]\ntype = colour\n"));
  Fails({"fields", bad}, 1, bad + ":5: unknown type \"colour\"");
  ASSERT_TRUE(sentravo::testing::WriteFile(bad, "[Good]\ntype = integer\n[isNode]\ntype = string\n"));
  // Registration is checked against the fields already stored: isNode is boolean there, so
  // declaring it as string is refused at its header line.
  Fails({"fields", bad}, 1, bad + ":3: the field \"isNode\" is registered as boolean");

  // Nothing of the refused commands reached the database.
  RunResult list = Ovobj({"list"});
  EXPECT_EQ(list.out.find("pc9"), std::string::npos) << list.out;
  ASSERT_EQ(OVwDbInit(), 0);
  // Good was declared in both refused files; its absence shows that a refused file registers none
  // of its fields.
  EXPECT_TRUE(OVwIsIdNull(OVwDbFieldNameToFieldId("Good")));

  RunResult help = Ovobj({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // --help is not an error: the usage text goes to standard output and the exit code is 0.
  EXPECT_NE(help.out.find("usage: ovobj init"), std::string::npos);
}

TEST_F(OvobjTest, NamesTooLongForTheNodeEventAreRefusedBeforeStoring) {
  MakeDatabase();
  // 255 characters is the longest name and host accepted; 256 and longer are refused.
  const std::string longest(255, 'n'), longest_host(255, 'h');
  Ok({"add", longest, "--host", longest_host});
  Ok({"change", longest, "--host", "pc.lab"});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"add", std::string(70000, 'a')},
       "ovobj: an object's name is 1 to 255 characters without control characters, not 70000\n"},
      {{"add", std::string(256, 'a')},
       "ovobj: an object's name is 1 to 255 characters without control characters, not 256\n"},
      {{"add", "pc9", "--host", std::string(70000, 'h')},
       "ovobj: a host name is 1 to 255 characters without control characters, not 70000\n"},
      {{"change", longest, "--host", std::string(256, 'h')},
       "ovobj: a host name is 1 to 255 characters without control characters, not 256\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Ovobj(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  RunResult list = Ovobj({"list"});
  EXPECT_EQ(list.exit_code, 0);
  // Takes the text between the first space and the first newline, i.e. the first listed object
  // after its ID, which must show the changed host.
  EXPECT_EQ(list.out.substr(list.out.find(' ') + 1, list.out.find('\n') - list.out.find(' ') - 1),
            longest + " (host pc.lab)");
  // None of the refused names was stored.
  EXPECT_EQ(list.out.find("aaa"), std::string::npos);
  EXPECT_EQ(list.out.find("pc9"), std::string::npos);
}

// Renames an object in the database file itself, as a database made before
// names were checked may hold it.
void StoreNamesUnchecked(const std::string& old_name, const std::string& name, const std::string& host) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(console::DatabaseFile().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* rename = nullptr;
  // Writes the objects table directly with bound parameters, bypassing ovobj's checks, so names
  // holding control characters reach the file; exactly one row must change.
  ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE objects SET selection_name = ?1, host_name = ?2 WHERE selection_name = ?3",
                               -1, &rename, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(rename, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(rename, 2, host.data(), static_cast<int>(host.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(rename, 3, old_name.data(), static_cast<int>(old_name.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(rename), SQLITE_DONE);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_finalize(rename);
  sqlite3_close(db);
}

TEST_F(OvobjTest, ControlCharactersInNamesAreRefusedAndShownEscaped) {
  MakeDatabase();
  Ok({"add", "pc7"});
  // A control character in a name is refused and shown as \x followed by two lowercase hex digits,
  // inside quotes. The error therefore stays on one line, and no terminal escape sequence is
  // printed. DEL (0x7f) counts as a control character, and remove's not-found message is escaped
  // the same way.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"add", "pc9\n2026-01-01 TIME: forged"},
       "ovobj: an object's name is 1 to 255 characters without control characters, not "
       "\"pc9\\x0a2026-01-01 TIME: forged\"\n"},
      {{"add", "\x1b[2Jpc9"},
       "ovobj: an object's name is 1 to 255 characters without control characters, not \"\\x1b[2Jpc9\"\n"},
      {{"add", "pc9", "--host", "pc9\x7f\x07"},
       "ovobj: a host name is 1 to 255 characters without control characters, not \"pc9\\x7f\\x07\"\n"},
      {{"change", "pc7", "--host", "pc7\r.lab"},
       "ovobj: a host name is 1 to 255 characters without control characters, not \"pc7\\x0d.lab\"\n"},
      {{"remove", "no\x1b]0;such"}, "ovobj: there is no object named \"no\\x1b]0;such\"\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Ovobj(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }

  // A name stored before they were refused is shown escaped wherever ovobj
  // prints it.
  const std::string forged = "pc8\x1b[31m\n2026-01-01 TIME: forged";
  Ok({"add", "pc8"});
  // Gives pc8 a stored name holding an escape sequence and a newline, and a host holding a bell
  // character.
  StoreNamesUnchecked("pc8", forged, "pc8\x07.lab");
  RunResult list = Ovobj({"list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.out.find(" pc8\\x1b[31m\\x0a2026-01-01 TIME: forged (host pc8\\x07.lab)\n"), std::string::npos)
      << list.out;
  // No raw ESC or BEL byte may appear anywhere in the listing.
  EXPECT_EQ(list.out.find_first_of("\x1b\x07"), std::string::npos) << list.out;
  // The raw stored name is still accepted as an argument to remove, and the confirmation shows it
  // escaped.
  RunResult removed = Ovobj({"remove", forged});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  // rfind at position 0 checks that the output starts with this text.
  EXPECT_EQ(removed.out.rfind("Removed pc8\\x1b[31m\\x0a2026-01-01 TIME: forged (object ", 0), 0u) << removed.out;
  EXPECT_NE(removed.out.find(", now REMOVED:pc8\\x1b[31m\\x0a2026-01-01 TIME: forged)\n"), std::string::npos)
      << removed.out;
  EXPECT_EQ(Ovobj({"list"}).out.find("pc9"), std::string::npos);
}

}  // namespace
