// ovobj as people and the station's setup run it, in a fresh station root;
// what it writes is read back through the console's calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/console_paths.h"
#include "platform/console/ovw.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::RunResult;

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
  Fails({"list"}, 1, "has not been created (\"ovobj init\" makes it)");
  MakeDatabase();
  // Both steps again change nothing.
  Ok({"init"});
  Ok({"fields", SENTRAVO_FIELDS_FILE});
  RunResult fields = Ovobj({"fields"});
  EXPECT_EQ(fields.exit_code, 0);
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
  Ok({"add", "pc7", "--host", "PC7.lab", "IsZorvAlertEnabled=true", "Zorv Device Status=major"});
  Ok({"add", "pc8"});
  Ok({"change", "pc8", "Zorv Device Status=4", "--host", "pc8.lab"});

  ASSERT_EQ(OVwDbInit(), 0) << OVwErrorMsg(OVwError());
  OVwFieldId alert = OVwDbFieldNameToFieldId("IsZorvAlertEnabled");
  OVwFieldId status = OVwDbFieldNameToFieldId("Zorv Device Status");
  OVwObjectId pc7 = OVwDbSelectionNameToObjectId("pc7");
  OVwObjectId pc8 = OVwDbSelectionNameToObjectId("pc8");
  ASSERT_FALSE(OVwIsIdNull(pc7));
  EXPECT_EQ(OVwDbHostnameToObjectId("pc7.LAB"), pc7);
  EXPECT_EQ(OVwDbHostnameToObjectId("pc8.lab"), pc8);
  EXPECT_EQ(OVwDbGetFieldBooleanValue(pc7, alert), 1);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(pc7, status), 7);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(pc8, status), 4);
  EXPECT_EQ(OVwDbGetFieldBooleanValue(pc8, OVwDbFieldNameToFieldId("isNode")), 1);

  RunResult list = Ovobj({"list"});
  EXPECT_EQ(list.exit_code, 0);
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
  EXPECT_STREQ(OVwDbObjectIdToSelectionName(pc7), "REMOVED:pc7");
  Ok({"add", "pc7"});
  Ok({"remove", "pc7"});
  EXPECT_FALSE(OVwIsIdNull(OVwDbSelectionNameToObjectId("REMOVED:pc7#2")));
  Fails({"remove", "pc7"}, 1, "no object named \"pc7\"");
}

TEST_F(OvobjTest, RefusesBadInputAndChangesNothing) {
  MakeDatabase();
  Ok({"add", "pc7"});
  Fails({"add", "pc7"}, 1, "exists already");
  Fails({"add", "pc9", "Zorv Device Status=5"}, 1, "is not a value of \"Zorv Device Status\"");
  Fails({"add", "pc9", "IsZorvAlertEnabled=yes"}, 1, "is not true or false");
  Fails({"add", "pc9", "Nonsense=1"}, 1, "there is no field \"Nonsense\"");
  Fails({"add", "pc9", "novalue"}, 2, "is not FIELD=VALUE");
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
  Fails({"fields", bad}, 1, bad + ":3: the field \"isNode\" is registered as boolean");

  // Nothing of the refused commands reached the database.
  RunResult list = Ovobj({"list"});
  EXPECT_EQ(list.out.find("pc9"), std::string::npos) << list.out;
  ASSERT_EQ(OVwDbInit(), 0);
  EXPECT_TRUE(OVwIsIdNull(OVwDbFieldNameToFieldId("Good")));

  RunResult help = Ovobj({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: ovobj init"), std::string::npos);
}

TEST_F(OvobjTest, NamesTooLongForTheNodeEventAreRefusedBeforeStoring) {
  MakeDatabase();
  const std::string longest(255, 'n'), longest_host(255, 'h');
  Ok({"add", longest, "--host", longest_host});
  Ok({"change", longest, "--host", "pc.lab"});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"add", std::string(70000, 'a')}, "ovobj: an object's name is 1 to 255 characters, not 70000\n"},
      {{"add", std::string(256, 'a')}, "ovobj: an object's name is 1 to 255 characters, not 256\n"},
      {{"add", "pc9", "--host", std::string(70000, 'h')}, "ovobj: a host name is 1 to 255 characters, not 70000\n"},
      {{"change", longest, "--host", std::string(256, 'h')}, "ovobj: a host name is 1 to 255 characters, not 256\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Ovobj(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  RunResult list = Ovobj({"list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out.substr(list.out.find(' ') + 1, list.out.find('\n') - list.out.find(' ') - 1),
            longest + " (host pc.lab)");
  EXPECT_EQ(list.out.find("aaa"), std::string::npos);
  EXPECT_EQ(list.out.find("pc9"), std::string::npos);
}

}  // namespace
