// SENTRAVO-MIB as the tools read it: smilint has nothing to say at level 4,
// and net-snmp's snmptranslate, run as an administrator runs it, gives every
// name the module defines the identifier the module's text gives it, and the
// names of what the station sends the identifiers the code sends them under.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "common/pet/pet_constants.h"
#include "common/stats/station_statistics.h"
#include "common/trapinfo/trapinfo.h"
#include "emitters/agent/trap_variables.h"
#include "tests/mibs/mib_names.h"
#include "tests/mibs/mib_reader.h"
#include "tests/support/station_fixture.h"

namespace sentravo::testing {
namespace {

const std::string kMibDir = SENTRAVO_MIB_DIR;
const std::string kMibFile = kMibDir + "/" + kMibModule + ".txt";

std::string Product() { return std::string(".") + kProductEnterpriseText; }

std::string TrimmedLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// smilint -l 4 on a module file, with the stand-ins for the SMI modules that
// the MIB takes its macros from (Debian has the IETF's outside main) and the
// MIB's own directory on its path. It exits 0 whatever it finds: what it
// prints is the verdict.
RunResult Lint(const std::string& file) {
  ::setenv("SMIPATH", (std::string(SENTRAVO_SMI_DIR) + ":" + kMibDir).c_str(), 1);
  return Run({"smilint", "-l", "4", "-s", "-m", file});
}

// snmptranslate as the README tells administrators to run it: the module
// added to net-snmp's own, its directory to net-snmp's, a name looked up
// anywhere in the tree.
RunResult Translate(const std::string& name) {
  return Run({"snmptranslate", "-m", std::string("+") + kMibModule, "-M", "+" + kMibDir, "-IR", "-On", name});
}

// The identifier snmptranslate gives a name, after checking that it had
// nothing to say about our module (its complaints about the modules it
// loads of its own are no business of ours).
std::string Identifier(const std::string& name) {
  RunResult r = Translate(name);
  EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
  EXPECT_EQ(r.err.find(kMibModule), std::string::npos) << r.err;
  return TrimmedLine(r.out);
}

class SentravoMibTest : public StationTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/smilint", "/usr/bin/snmptranslate"}) {
      ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing: scripts/ensure-deps.sh installs it "
                                         << "(Debian packages smitools and snmp)";
    }
  }
};

TEST_F(SentravoMibTest, SmilintAtLevel4HasNothingToSay) {
  RunResult r = Lint(kMibFile);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");

  // It does speak at that level: an object a trap names may not be
  // not-accessible.
  std::string text = ReadFile(kMibFile);
  const std::string access = "ACCESS  read-only";
  ASSERT_NE(text.find(access), std::string::npos);
  text.replace(text.find(access), access.size(), "ACCESS  not-accessible");
  const std::string broken = root_.path() + "/" + kMibModule + ".txt";
  ASSERT_TRUE(WriteFile(broken, text));
  r = Lint(broken);
  EXPECT_NE((r.out + r.err).find("not-accessible"), std::string::npos) << r.out << r.err;
}

// Every definition of the module's text, whatever it is named: a name added
// later is checked as soon as it is there.
TEST_F(SentravoMibTest, SnmptranslateGivesEveryNameOfTheModuleItsIdentifier) {
  MibModule module = ReadMibModule(ReadFile(kMibFile));
  ASSERT_EQ(module.error, "");
  EXPECT_EQ(module.name, kMibModule);
  // At least the variables and both kinds of trap.
  ASSERT_GE(module.definitions.size(), kFormattedVariableNames.size() + 2 * kFormattedTrapKinds.size());
  for (const MibDefinition& definition : module.definitions) {
    EXPECT_EQ(Identifier(definition.name), "." + definition.oid) << definition.name << " (" << definition.macro << ")";
  }
}

// What the station sends, under the numbers the code sends it with: the
// product enterprise, variable N as .N (sent as its instance .N.0), the
// formatted traps 13 to 24 and MapSync's re-issues 1 to 12, enterprise .0.S
// as SMIv1 traps are named.
TEST_F(SentravoMibTest, NamesOfWhatTheStationSends) {
  ASSERT_EQ(kFormattedVariableNames.size(), traprelay::kFormattedVariableCount);
  ASSERT_EQ(kFormattedTrapKinds.size(), kLastFormattedSpecific - kFirstFormattedSpecific + 1);
  // MapSync re-issues S as S - 12: 13 to 24 become 1 to 12.
  const std::uint32_t reissue_offset = kFirstFormattedSpecific - 1;

  std::vector<std::pair<std::string, std::string>> expected = {{kProductName, Product()}};
  for (std::size_t n = 1; n <= kFormattedVariableNames.size(); ++n) {
    expected.emplace_back(kFormattedVariableNames[n - 1], Product() + "." + std::to_string(n));
  }
  for (std::uint32_t s = kFirstFormattedSpecific; s <= kLastFormattedSpecific; ++s) {
    const std::string& kind = kFormattedTrapKinds[s - kFirstFormattedSpecific];
    expected.emplace_back("sentravo" + kind, Product() + ".0." + std::to_string(s));
    expected.emplace_back("sentravoNode" + kind, Product() + ".0." + std::to_string(s - reissue_offset));
  }
  for (const auto& [name, oid] : expected) EXPECT_EQ(Identifier(name), oid) << name;
}

// The station's statistics under the names and numbers StationStats serves
// them with: each source's group and state, and each statistic.
TEST_F(SentravoMibTest, NamesOfTheStatisticsTheStationServes) {
  const std::string root = std::string(".") + kStatisticsText;
  EXPECT_EQ(Identifier("sentravoStatistics"), root);
  for (const stats::SourceInfo& source : stats::kSources) {
    const std::string group = root + "." + std::to_string(source.group);
    EXPECT_EQ(Identifier(source.mib_name), group) << source.mib_name;
    EXPECT_EQ(Identifier(source.state_name), group + ".1") << source.state_name;
  }
  for (const stats::Statistic& statistic : stats::kStatistics) {
    EXPECT_EQ(Identifier(statistic.mib_name),
              root + "." + std::to_string(stats::InfoOf(statistic.source).group) + "." + std::to_string(statistic.item))
        << statistic.mib_name;
  }
}

}  // namespace
}  // namespace sentravo::testing
