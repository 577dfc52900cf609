// The map applications' registration files: one table of files a person
// might write, and the loading of a directory of them.
#include "platform/console/map/applications.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/station_fixture.h"

namespace {

using console::map::ApplicationDecl;

struct Case {
  const char* title;
  std::string text;
  const char* refusal;  // nullptr: read; else what the refusal says
};

// Each case is parsed into a fresh ApplicationDecl, so one case's fields cannot carry over into
// the next. Keys match in any letter case ("application", "PROGRAM"), and so do action names: Go
// and GO count as the same action. Refusals tied to a line read "app.app:N:", with N counted from
// 1.
TEST(Applications, ReadsGoodFilesAndRefusesBadOnesNamingTheLine) {
  const std::vector<Case> cases = {
      {"comments, blanks, quotes, CR LF and key case",
       "# MapLauncher.app\r\n\r\napplication : MapLauncher\r\n  PROGRAM:   \"Map Launcher\"  \r\n"
       "Argument: -v\r\nArgument: \"\"\r\nAction: IPMICompliant | Configure Alert Settings...\r\n"
       "Action:VelmoHelp|Sentravo Help\r\n",
       nullptr},
      {"no actions", "Application: MapPainter\nProgram: MapPainter\n", nullptr},
      {"no Application", "Program: MapPainter\n", "app.app: no Application line"},
      {"no Program", "Application: MapPainter\n", "app.app: no Program line"},
      {"Application twice", "Application: A\nProgram: p\nApplication: B\n",
       "app.app:3: Application given twice (first on line 1)"},
      {"bad name", "Application: -x\nProgram: p\n", "app.app:1: bad application name \"-x\""},
      {"no colon", "Application: A\nProgram p\n", "app.app:2: expected \"Key: value\""},
      {"unknown key", "Application: A\nProgram: p\nMenu: x\n", "app.app:3: unknown key \"Menu\""},
      {"action without label", "Application: A\nProgram: p\nAction: Go |\n",
       "app.app:3: the action Go has no menu label"},
      {"action without bar", "Application: A\nProgram: p\nAction: Go\n",
       "app.app:3: expected \"Action: NAME | LABEL\""},
      {"bad action name", "Application: A\nProgram: p\nAction: Go now | Go\n", "app.app:3: bad action name \"Go now\""},
      {"action twice", "Application: A\nProgram: p\nAction: Go | Go\nAction: GO | Again\n",
       "app.app:4: the action GO is declared twice"},
      {"control character", "Application: A\nProgram: p\x01\n", "app.app:2: control character"},
      {"empty program", "Application: A\nProgram: \"\"\n", "app.app:2: empty Program"},
  };
  // A good file that is wrongly refused prints its reason, so the failure shows which check fired.
  for (const Case& c : cases) {
    ApplicationDecl app;
    std::string why;
    bool read = console::map::ParseApplication(c.text, "app.app", &app, &why);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(read) << c.title << ": " << why;
    } else {
      EXPECT_FALSE(read) << c.title;
      // Only the expected text's length is compared, so a refusal may add more text after it. A
      // shorter message is returned whole and fails to match.
      EXPECT_EQ(why.substr(0, std::string(c.refusal).size()), c.refusal) << c.title << ": " << why;
    }
  }

  // The first case is parsed again to check the fields. The CR of each CR LF is dropped, the
  // quotes around "Map Launcher" go and its surrounding spaces are trimmed, Argument: "" yields an
  // empty string, and the spaces around the bar leave neither name nor label.
  ApplicationDecl app;
  std::string why;
  ASSERT_TRUE(console::map::ParseApplication(cases[0].text, "app.app", &app, &why));
  EXPECT_EQ(app.name, "MapLauncher");
  EXPECT_EQ(app.program, "Map Launcher");
  EXPECT_EQ(app.arguments, (std::vector<std::string>{"-v", ""}));
  ASSERT_EQ(app.actions.size(), 2u);
  EXPECT_EQ(app.actions[0].name, "IPMICompliant");
  EXPECT_EQ(app.actions[0].label, "Configure Alert Settings...");
  EXPECT_EQ(app.actions[1].name, "VelmoHelp");
  EXPECT_EQ(app.actions[1].label, "Sentravo Help");
  // The file field holds the name passed to ParseApplication.
  EXPECT_EQ(app.file, "app.app");
}

TEST(Applications, LoadsADirectoryLeavingOutWhatItRefuses) {
  sentravo::testing::StationRoot root;
  // The trailing slash matters, because refusals name each file as dir plus its file name, as the
  // expected strings below build them.
  std::string dir = root.path() + "/registration/";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_TRUE(sentravo::testing::WriteFile(dir + "b.app", "Application: Painter\nProgram: MapPainter\n"));
  ASSERT_TRUE(sentravo::testing::WriteFile(dir + "a.app", "Application: Launcher\nProgram: MapLauncher\n"));
  // "painter" clashes with b.app's "Painter" despite the letter case. b.app is read first, so
  // c.app is the one refused.
  ASSERT_TRUE(sentravo::testing::WriteFile(dir + "c.app", "Application: painter\nProgram: Other\n"));
  ASSERT_TRUE(sentravo::testing::WriteFile(dir + "d.app", "Application: Broken\n"));
  // notes.txt is neither loaded nor refused: only two refusals come back, both for .app files.
  ASSERT_TRUE(sentravo::testing::WriteFile(dir + "notes.txt", "not a registration"));

  std::vector<std::string> refusals;
  std::vector<ApplicationDecl> apps = console::map::LoadApplications(dir, &refusals);
  // Of four .app files, only a.app and b.app load, and a.app's Launcher comes first.
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].name, "Launcher");
  EXPECT_EQ(apps[1].name, "Painter");
  EXPECT_EQ(apps[1].program, "MapPainter");  // the first file by name wins
  // Refusals come in file order, c.app before d.app.
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0], dir + "c.app: the application painter is registered already by " + dir + "b.app");
  EXPECT_EQ(refusals[1], dir + "d.app: no Program line");
}

}  // namespace
