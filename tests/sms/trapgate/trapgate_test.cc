// TrapGate in a fresh station: the site server's layout and the application
// of its change files by smsctl, the boxes read from the record.
#include "sms/trapgate/trapgate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/pet/pet_constants.h"
#include "platform/msgbox/msgbox.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::BinDir;
using sentravo::testing::ReadFile;
using sentravo::testing::RunResult;
using sentravo::testing::WriteFile;

const std::string kProduct = sentravo::kProductEnterpriseText;
const std::string kPet = sentravo::kPetEnterpriseText;
constexpr char kManual[] = "Please refer to the user manual to delete the trap filters manually.";

std::string Exists(const std::string& oid) {
  return "A trap filter with Enterprise OID \"" + oid +
         "\" already exists. Please refer to the user manual to set the trap filter manually.";
}

// A text as it lies on disk in text mode.
std::string OnDisk(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class TrapGateTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    record_ = root_.path() + "/boxes.txt";
    ASSERT_EQ(::setenv(msgbox::kRecordVariable, record_.c_str(), 1), 0);
  }
  void TearDown() override { ::unsetenv(msgbox::kRecordVariable); }

  void Smsctl(std::vector<std::string> args) {
    args.insert(args.begin(), BinDir() + "/smsctl");
    RunResult r = sentravo::testing::Run(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  // A site server whose filters 0, 1, ... have these OIDs (the PET one
  // discards, every other accepts).
  void Site(const std::vector<std::string>& oids, int domains = 1) {
    std::vector<std::string> args = {"site", "--force", "--domains", std::to_string(domains)};
    for (const auto& oid : oids) {
      args.push_back(oid == kPet ? "--discard" : "--filter");
      args.push_back(oid);
    }
    Smsctl(args);
  }
  int TrapGate(const std::string& argument) {
    return sentravo::testing::Run({BinDir() + "/TrapGate", argument}).exit_code;
  }

  std::vector<std::string> Boxes() {
    std::vector<std::string> texts;
    std::string text = ReadFile(record_);
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      start = end + 1;
      std::size_t tab = line.find('\t');
      EXPECT_EQ(line.substr(0, tab), "Filter Error");
      texts.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
    }
    std::filesystem::remove(record_);
    return texts;
  }

  std::string SiteControl() const { return ReadFile(root_.path() + "/SMS/Site.srv/Sitecfg.box/Sitectrl.ct0"); }
  std::string ChangePath() const { return root_.path() + "/SMS/Site.srv/Sitecfg.box/00000000.ct1"; }
  std::string Change() const { return ReadFile(ChangePath()); }

  std::vector<std::string> Filters() const { return trapgate::ScanFilters(); }

  std::string record_;
};

TEST_F(TrapGateTest, InstallWithoutFiltersNumbersFromZeroBeforeEachDomain) {
  Site({}, 2);
  std::string site = SiteControl();
  ASSERT_EQ(TrapGate("-install"), 0);
  EXPECT_TRUE(Boxes().empty());
  // The counter advances with the accept block only: the second domain's
  // accept block carries the number of the first domain's discard block.
  std::string want = site;
  auto insert = [&](std::size_t from, long accept, long discard) {
    std::size_t at = want.find("BEGIN_DOMAIN\r\n", from);
    std::string blocks = OnDisk(trapgate::AcceptBlock(accept) + trapgate::DiscardBlock(discard));
    want.insert(at, blocks);
    return at + blocks.size() + 1;
  };
  insert(insert(0, 0, 1), 1, 2);
  EXPECT_EQ(Change(), want);
  EXPECT_FALSE(std::filesystem::exists(ChangePath() + ".new"));
  EXPECT_NE(
      Change().find("   <TrapFilter 0>\r\n   <Valid 1>\r\n   <Active 1>\r\n   <IPAddress >\r\n   <EnterpriseOID " +
                    kProduct +
                    ">\r\n   <GenericTrapID 127>\r\n   <SpecificTrapID *>\r\n   <TrapAction 1>\r\n"
                    "   <Description Accept traps with EID " +
                    kProduct + ">\r\nEND_PROPERTY_LIST\r\n\r\n"),
      std::string::npos);
  EXPECT_NE(Change().find("   <TrapFilter 1>\r\n   <Valid 1>\r\n   <Active 1>\r\n   <IPAddress >\r\n"
                          "   <EnterpriseOID 1.3.6.1.4.1.3183.1.1>\r\n   <GenericTrapID 127>\r\n"
                          "   <SpecificTrapID *>\r\n   <TrapAction 0>\r\n"
                          "   <Description Discard traps with EID 1.3.6.1.4.1.3183.1.1>\r\nEND_PROPERTY_LIST\r\n"
                          "\r\nBEGIN_DOMAIN\r\n"),
            std::string::npos);
}

TEST_F(TrapGateTest, InstallAddsOnlyTheFiltersThatAreMissing) {
  struct Case {
    std::string what;
    std::vector<std::string> filters;
    std::vector<std::string> boxes;
    std::string blocks;  // before the domain; "" for no change file
  };
  // The OIDs compare without regard to case.
  std::string product_upper = kProduct;
  for (char& c : product_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {"a discard filter at number 3 of 5",
       {"1.3.6.1.4.1.9.1", "1.3.6.1.4.1.9.2", "1.3.6.1.4.1.9.3", kPet, "1.3.6.1.4.1.9.5"},
       {Exists(kPet)},
       trapgate::AcceptBlock(5)},
      {"the accept filter present", {kProduct}, {Exists(kProduct)}, trapgate::DiscardBlock(1)},
      {"both present", {kPet, "1.2.3", product_upper}, {Exists(kPet), Exists(product_upper)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(ChangePath());
    Site(c.filters);
    std::string site = SiteControl();
    ASSERT_EQ(TrapGate("/INSTALL"), 0);
    EXPECT_EQ(Boxes(), c.boxes);
    if (c.blocks.empty()) {
      EXPECT_FALSE(std::filesystem::exists(ChangePath()));
      continue;
    }
    std::string want = site;
    want.insert(want.find("BEGIN_DOMAIN\r\n"), OnDisk(c.blocks));
    EXPECT_EQ(Change(), want);
  }
}

// Install, apply, uninstall, apply: the site control file comes back byte for
// byte, and the registered filters with it.
TEST_F(TrapGateTest, UninstallAfterInstallGivesBackTheSiteControlFile) {
  std::vector<std::string> earlier;
  for (int i = 0; i < 12; ++i) earlier.push_back("1.3.6.1.4.1.9." + std::to_string(i));
  Site(earlier);
  const std::string site = SiteControl();
  ASSERT_EQ(Filters(), earlier);

  ASSERT_EQ(TrapGate("-install"), 0);
  Smsctl({"apply"});
  std::vector<std::string> installed = earlier;
  installed.push_back(kProduct);
  installed.push_back(kPet);
  EXPECT_EQ(Filters(), installed) << "accept 12, discard 13";
  EXPECT_NE(SiteControl().find("   <TrapFilter 12>\r\n"), std::string::npos);

  ASSERT_EQ(TrapGate("-uninstall"), 0);
  EXPECT_TRUE(Boxes().empty());
  Smsctl({"apply"});
  EXPECT_EQ(SiteControl(), site);
  EXPECT_EQ(Filters(), earlier);
}

TEST_F(TrapGateTest, UninstallRefusesWhenAFilterFollowsTheProducts) {
  Site({"1.3.6.1.4.1.9.1", kProduct, kPet, "1.3.6.1.4.1.9.4"});
  ASSERT_EQ(TrapGate("-uninstall"), 0);
  EXPECT_EQ(Boxes(), std::vector<std::string>{kManual});
  EXPECT_FALSE(std::filesystem::exists(ChangePath()));
}

// Only the product's own blocks standing right before a domain are dropped;
// other text there stays, and the change file ends where its text ends. A
// domain line with more text on it loses that text.
TEST_F(TrapGateTest, UninstallDropsOnlyTheProductsBlocks) {
  Site({kProduct, kPet});
  const std::string site = std::string("BEGIN_SITE_CONTROL_FILE\n") + trapgate::AcceptBlock(0) +
                           "   <SiteName unrelated text that stands before the domain>\n"
                           "BEGIN_DOMAIN trailing text\n   <DomainName D1>\nEND_DOMAIN\n" +
                           trapgate::AcceptBlock(7) + trapgate::DiscardBlock(8) +
                           "BEGIN_DOMAIN\n   <DomainName D2>\nEND_DOMAIN\n" + trapgate::DiscardBlock(1) +
                           "BEGIN_DOMAIN\nEND_SITE_CONTROL_FILE";
  ASSERT_TRUE(WriteFile(root_.path() + "/SMS/Site.srv/Sitecfg.box/Sitectrl.ct0", OnDisk(site)));
  ASSERT_TRUE(WriteFile(ChangePath(), std::string(4096, 'x')));  // a longer one of an earlier run
  ASSERT_EQ(TrapGate("-uninstall"), 0);
  const std::string want = std::string("BEGIN_SITE_CONTROL_FILE\n") + trapgate::AcceptBlock(0) +
                           "   <SiteName unrelated text that stands before the domain>\n"
                           "BEGIN_DOMAIN\n   <DomainName D1>\nEND_DOMAIN\n"
                           "BEGIN_DOMAIN\n   <DomainName D2>\nEND_DOMAIN\n"
                           "BEGIN_DOMAIN\nEND_SITE_CONTROL_FILE";
  EXPECT_EQ(Change(), OnDisk(want));
}

// The command is the text after the argument's first character, in any case;
// anything else, or a station without a site server, does nothing.
TEST_F(TrapGateTest, CommandLinesThatDoNothing) {
  ASSERT_EQ(TrapGate("-install"), 0);  // no site server registered
  EXPECT_FALSE(std::filesystem::exists(ChangePath()));
  Site({});
  for (const std::string argument : {"install", "--install", "-remove", "", "-"}) {
    EXPECT_EQ(TrapGate(argument), 0) << argument;
    EXPECT_FALSE(std::filesystem::exists(ChangePath())) << argument;
  }
  EXPECT_EQ(sentravo::testing::Run({BinDir() + "/TrapGate"}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(ChangePath()));
  EXPECT_TRUE(Boxes().empty());
  const char* argv[] = {"TrapGate", "xUnInStAlL"};
  EXPECT_EQ(trapgate::ParseCommand(2, argv), trapgate::Command::kUninstall);
}

}  // namespace
