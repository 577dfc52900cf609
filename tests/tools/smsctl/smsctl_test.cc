// smsctl in a fresh station: the client's and the site server's layouts, and
// a change file applied as the site server does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/net/net.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "sms/layout/site_control.h"
#include "sms/layout/sms_layout.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::BinDir;
using sentravo::testing::ReadFile;
using sentravo::testing::RunResult;
using sentravo::testing::WriteFile;

class SmsctlTest : public sentravo::testing::StationTest {
 protected:
  RunResult Smsctl(std::vector<std::string> args) {
    args.insert(args.begin(), BinDir() + "/smsctl");
    return sentravo::testing::Run(args);
  }
  std::string Sz(const char* key, const char* name) {
    char buffer[512] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return "-";
    return buffer;
  }
  std::string FilterOid(int n) {
    return Sz((std::string(sms::kTrapFilterKey) + "\\" + std::to_string(n)).c_str(), sms::kEnterpriseOidValue);
  }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
};

TEST_F(SmsctlTest, HelpAndBadCommandLines) {
  RunResult help = Smsctl({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: smsctl client"), std::string::npos);
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"server"},
      {"client", "--mif-dir"},
      {"client", "--colour", "red"},
      {"site", "--filter"},
      {"site", "--filter", "1.2<3"},
      {"site", "--domains", "0"},
      {"site", "--domains", "2x"},
      {"apply", "now"},
  };
  for (const auto& args : bad) {
    RunResult r = Smsctl(args);
    EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
}

TEST_F(SmsctlTest, ClientLayout) {
  RunResult r = Smsctl({"client", "--name", "PC-7", "--mif-dir", "C:\\Inv\\Mifs"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Sz(sms::kClientIniKey, nullptr), "C:\\SMS\\Client\\Sms.ini");
  EXPECT_EQ(Sz(net::kComputerNameKey, net::kComputerNameValue), "PC-7");
  char dir[80] = {};
  std::string ini = Path("SMS/Client/Sms.ini");
  GetPrivateProfileStringA("SMS", "MachineISVMIFPath", "", dir, sizeof dir, ini.c_str());
  EXPECT_STREQ(dir, "C:\\Inv\\Mifs");
  EXPECT_TRUE(std::filesystem::is_directory(Path("Inv/Mifs")));

  // Again without the directory: the key goes, the name stays.
  ASSERT_EQ(Smsctl({"client", "--no-mif-dir"}).exit_code, 0);
  EXPECT_EQ(GetPrivateProfileStringA("SMS", "MachineISVMIFPath", "none", dir, sizeof dir, ini.c_str()), 4u);
  EXPECT_EQ(Sz(net::kComputerNameKey, net::kComputerNameValue), "PC-7");
}

TEST_F(SmsctlTest, SiteLayoutAndApply) {
  ASSERT_EQ(Smsctl({"site", "--filter", "1.2.3", "--discard", "4.5.6"}).exit_code, 0);
  EXPECT_EQ(Sz(sms::kIdentificationKey, sms::kInstallDirValue), "C:\\SMS");
  std::string site_path = Path("SMS/Site.srv/Sitecfg.box/Sitectrl.ct0");
  std::string site = ReadFile(site_path);
  EXPECT_NE(site.find("BEGIN_DOMAIN\r\n"), std::string::npos);
  EXPECT_EQ(FilterOid(0), "1.2.3");
  EXPECT_EQ(FilterOid(1), "4.5.6");
  RunResult again = Smsctl({"site"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("--force"), std::string::npos);
  EXPECT_EQ(ReadFile(site_path), site);

  RunResult none = Smsctl({"apply"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("no change file"), std::string::npos);

  // A malformed change file changes nothing.
  std::string change = Path("SMS/Site.srv/Sitecfg.box/00000000.ct1");
  ASSERT_TRUE(WriteFile(change, "BEGIN_PROPERTY_LIST\r\n   <TrapFilter x1>\r\nEND_PROPERTY_LIST\r\n"));
  RunResult bad = Smsctl({"apply"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("00000000.ct1:2: trap filter number \"x1\""), std::string::npos) << bad.err;
  EXPECT_EQ(ReadFile(site_path), site);
  EXPECT_EQ(FilterOid(0), "1.2.3");

  // The declared filters become the registered ones; the first declaration
  // of a number holds.
  std::string text = sms::TrapFilterBlock(1, "7.7.7", sms::kTrapDiscard, "seven") +
                     sms::TrapFilterBlock(0, "8.8.8", sms::kTrapAccept, "eight") +
                     sms::TrapFilterBlock(1, "9.9.9", sms::kTrapAccept, "nine") + "BEGIN_DOMAIN\n";
  std::string on_disk;
  for (char c : text) on_disk += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ASSERT_TRUE(WriteFile(change, on_disk));
  RunResult applied = Smsctl({"apply"});
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_NE(applied.err.find("trap filter 1 is declared again"), std::string::npos);
  EXPECT_EQ(ReadFile(site_path), on_disk);
  EXPECT_FALSE(std::filesystem::exists(change));
  EXPECT_EQ(FilterOid(0), "8.8.8");
  EXPECT_EQ(FilterOid(1), "7.7.7");
  EXPECT_EQ(FilterOid(2), "-");
}

TEST_F(SmsctlTest, ApplyNeedsASiteServer) {
  RunResult r = Smsctl({"apply"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no site server here"), std::string::npos) << r.err;
}

}  // namespace
