// Every program's manual page against the program: the page renders with
// man(1) without a warning, and what "PROGRAM --help" prints is the page's
// SYNOPSIS, COMMANDS and OPTIONS as man shows them. The programs are the
// build's own list (man/CMakeLists.txt finds them); the programs in the
// build's bin/ must all be on it.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::BinDir;
using sentravo::testing::RunResult;

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Programs() { return ReadLines(std::string(SENTRAVO_MAN_LISTS) + "/programs.txt"); }

// Each page's section by name.
std::map<std::string, std::string> Sections() {
  std::map<std::string, std::string> sections;
  for (const std::string& line : ReadLines(std::string(SENTRAVO_MAN_LISTS) + "/pages.txt")) {
    std::istringstream words(line);
    std::string name, section;
    words >> name >> section;
    sections[name] = section;
  }
  return sections;
}

std::string PagePath(const std::string& name) {
  const std::string section = Sections()[name];
  return std::string(SENTRAVO_MAN_DIR) + "/man" + section + "/" + name + "." + section;
}

// The words of a text, one blank between them.
std::string Words(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

// man's text for a page: no hyphenation, no justification, no pager, and
// no overstriking left.
RunResult RenderPage(const std::string& path) {
  RunResult result =
      sentravo::testing::Run({"env", "LC_ALL=C.UTF-8", "MANWIDTH=80", "MANPAGER=cat", "PAGER=cat", "man", "--warnings",
                              "-E", "UTF-8", "--no-hyphenation", "--no-justification", "-l", path});
  std::string plain;
  for (char c : result.out) {
    if (c == '\b') {
      if (!plain.empty()) plain.pop_back();
    } else {
      plain += c;
    }
  }
  result.out = plain;
  return result;
}

// The bodies of the rendered page's SYNOPSIS, COMMANDS and OPTIONS, as
// words.
std::string UsageSections(const std::string& rendered) {
  std::istringstream lines(rendered);
  std::string taken;
  bool taking = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ') {
      taking = line == "SYNOPSIS" || line == "COMMANDS" || line == "OPTIONS";
      continue;
    }
    if (taking) taken += line + "\n";
  }
  return Words(taken);
}

// --help's text as words, without its own headings.
std::string HelpWords(const std::string& help) {
  std::istringstream lines(help);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Commands:" || line == "Options:") continue;
    if (line.rfind("usage: ", 0) == 0) line = line.substr(7);
    kept += line + "\n";
  }
  return Words(kept);
}

class ProgramPage : public ::testing::TestWithParam<std::string> {};

TEST_P(ProgramPage, RendersCleanlyAndMatchesHelp) {
  const std::string program = GetParam();
  const std::string page = PagePath(program);
  ASSERT_TRUE(std::ifstream(page).good()) << "no page " << page;

  const RunResult rendered = RenderPage(page);
  ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
  EXPECT_EQ(rendered.err, "") << page;
  EXPECT_NE(rendered.out.find(program + " - "), std::string::npos) << rendered.out;

  const RunResult help = sentravo::testing::Run({BinDir() + "/" + program, "--help"}, "", 20000);
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: " + program, 0), 0u) << help.out;
  EXPECT_EQ(HelpWords(help.out), UsageSections(rendered.out)) << help.out << "\n---\n" << rendered.out;
  EXPECT_NE(help.out.find("--help"), std::string::npos);
}

std::string ParamName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, ProgramPage, ::testing::ValuesIn(Programs()), ParamName);

// The list the pages were made for is the programs the build put in bin/:
// an executable there that the list misses would have no page.
TEST(ProgramPages, EveryProgramInBinHasAPage) {
  const std::vector<std::string> listed = Programs();
  ASSERT_FALSE(listed.empty());
  const std::set<std::string> programs(listed.begin(), listed.end());
  std::set<std::string> found;
  DIR* dir = ::opendir(BinDir().c_str());
  ASSERT_NE(dir, nullptr) << BinDir();
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st {};
    if (::stat((BinDir() + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
      continue;
    }
    if (name.find(".so") != std::string::npos) continue;
    found.insert(name);
    EXPECT_TRUE(programs.count(name)) << name << " is in bin but has no manual page";
  }
  ::closedir(dir);
  for (const std::string& program : programs) EXPECT_TRUE(found.count(program)) << program << " is not in bin";
}

// --help is taken only as the first argument and only as itself; every
// other command line reaches the program as before.
class ProgramCommandLines : public sentravo::testing::StationTest {};

TEST_F(ProgramCommandLines, UnknownOptionsAndValuesAreTheProgramsOwn) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"net", "--helpme"}, 1},       {{"reg", "-help"}, 1},         {{"stationctl", "--hel"}, 2},
      {{"snmptrapsvc", "-help"}, 2},  {{"ovstart", "a", "b"}, 2},    {{"petdecode", "--bogus"}, 2},
      {{"dmisp", "--bogus"}, 2},      {{"ovaddobj", "a", "b"}, 2},   {{"AlertIntake", "-help"}, 0},
      {{"TrapGate", "--helpful"}, 0}, {{"trapwatch", "--count"}, 2}, {{"ovevents", "-HELP"}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.args;
    argv[0] = BinDir() + "/" + argv[0];
    const RunResult result = sentravo::testing::Run(argv, "", 20000);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0] << " " << c.args[1] << ": " << result.err;
    EXPECT_EQ(result.out.find("Options:"), std::string::npos) << c.args[0];
  }
  // A value that reads "--help" is a value.
  const std::string reg = BinDir() + "/reg";
  ASSERT_EQ(sentravo::testing::Run({reg, "add", "HKLM\\SOFTWARE\\T", "/v", "v", "/d", "--help", "/f"}).exit_code, 0);
  const RunResult query = sentravo::testing::Run({reg, "query", "HKLM\\SOFTWARE\\T", "/v", "v"});
  EXPECT_NE(query.out.find("REG_SZ    --help"), std::string::npos) << query.out;
}

// The map applications started by hand with no map session say what they
// are and what starts them, in one line, and end as before.
TEST_F(ProgramCommandLines, MapApplicationsWithoutASessionSayWhatTheyAre) {
  for (const std::string program : {"MapPainter", "MapLauncher"}) {
    const RunResult result = sentravo::testing::Run({BinDir() + "/" + program}, "", 20000);
    EXPECT_EQ(result.exit_code, 255) << program;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(program + " is a map application of the console", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("\"ovmap serve MAP\""), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  }
}

}  // namespace
