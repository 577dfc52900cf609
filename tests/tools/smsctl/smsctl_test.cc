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

// Runs smsctl inside a fresh station and reads back what it writes to the registry and to files
// under root_.
class SmsctlTest : public sentravo::testing::StationTest {
 protected:
  RunResult Smsctl(std::vector<std::string> args) {
    args.insert(args.begin(), BinDir() + "/smsctl");
    return sentravo::testing::Run(args);
  }
  // Reads a string value under HKEY_LOCAL_MACHINE; a null name reads the key's default value. "-"
  // stands for a value that is missing or unreadable, which lets tests assert absence.
  std::string Sz(const char* key, const char* name) {
    char buffer[512] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return "-";
    return buffer;
  }
  // Each trap filter is a subkey named by its number under the trap filter key, holding the
  // enterprise OID.
  std::string FilterOid(int n) {
    return Sz((std::string(sms::kTrapFilterKey) + "\\" + std::to_string(n)).c_str(), sms::kEnterpriseOidValue);
  }
  std::string Path(const std::string& name) const { return root_.path() + "/" + name; }
  // Text as it lies on disk in text mode.
  static std::string OnDisk(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  }
  // A whole site control file around body, on disk.
  static std::string Framed(const std::string& body) {
    return OnDisk("BEGIN_SITE_CONTROL_FILE\n" + body + "END_SITE_CONTROL_FILE\n");
  }
};

// Each bad line exits 2 with the usage on standard error: missing values, an unknown option, a
// filter containing '<', a domain count of 0 or with trailing text, and apply with an argument.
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
  // The directory is expected at Inv/Mifs under root_, where the drive path given on the command
  // line lands.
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
  // GetPrivateProfileStringA returns the number of characters copied, without the terminator; 4 is
  // the length of the default "none", so the key is gone.
  EXPECT_EQ(GetPrivateProfileStringA("SMS", "MachineISVMIFPath", "none", dir, sizeof dir, ini.c_str()), 4u);
  EXPECT_EQ(Sz(net::kComputerNameKey, net::kComputerNameValue), "PC-7");
}

TEST_F(SmsctlTest, SiteLayoutAndApply) {
  // Filters are numbered in command-line order: the --filter OID gets 0 and the --discard OID gets
  // 1.
  ASSERT_EQ(Smsctl({"site", "--filter", "1.2.3", "--discard", "4.5.6"}).exit_code, 0);
  EXPECT_EQ(Sz(sms::kIdentificationKey, sms::kInstallDirValue), "C:\\SMS");
  std::string site_path = Path("SMS/Site.srv/Sitecfg.box/Sitectrl.ct0");
  std::string site = ReadFile(site_path);
  EXPECT_NE(site.find("BEGIN_DOMAIN\r\n"), std::string::npos);
  EXPECT_EQ(FilterOid(0), "1.2.3");
  EXPECT_EQ(FilterOid(1), "4.5.6");
  // A second site layout without --force is refused with exit 1 and leaves the file byte for byte
  // as it was.
  RunResult again = Smsctl({"site"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("--force"), std::string::npos);
  EXPECT_EQ(ReadFile(site_path), site);

  RunResult none = Smsctl({"apply"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("no change file"), std::string::npos);

  // The declared filters become the registered ones; the first declaration
  // of a number holds.
  std::string change = Path("SMS/Site.srv/Sitecfg.box/00000000.ct1");
  // Filter 1 is declared twice; the first (7.7.7) wins and the second draws a warning while the
  // apply still exits 0. No filter 2 is declared, so none is registered.
  std::string on_disk =
      Framed(sms::TrapFilterBlock(1, "7.7.7", sms::kTrapDiscard, "seven") +
             sms::TrapFilterBlock(0, "8.8.8", sms::kTrapAccept, "eight") +
             sms::TrapFilterBlock(1, "9.9.9", sms::kTrapAccept, "nine") + "BEGIN_DOMAIN\nEND_DOMAIN\n");
  ASSERT_TRUE(WriteFile(change, on_disk));
  RunResult applied = Smsctl({"apply"});
  ASSERT_EQ(applied.exit_code, 0) << applied.err;
  EXPECT_NE(applied.err.find("trap filter 1 is declared again"), std::string::npos);
  // The change file becomes the site control file unchanged and is then gone.
  EXPECT_EQ(ReadFile(site_path), on_disk);
  EXPECT_FALSE(std::filesystem::exists(change));
  EXPECT_EQ(FilterOid(0), "8.8.8");
  EXPECT_EQ(FilterOid(1), "7.7.7");
  EXPECT_EQ(FilterOid(2), "-");
}

// A change file that is not a whole site control file is refused with its
// line before either store is touched: the site control file, the registered
// filters and the change file itself stay as they were.
TEST_F(SmsctlTest, ApplyRefusesAChangeFileThatIsNotWhole) {
  // Starts from a known state, filters 1.2.3 and 4.5.6, that each refused apply must leave intact.
  ASSERT_EQ(Smsctl({"site", "--filter", "1.2.3", "--discard", "4.5.6"}).exit_code, 0);
  const std::string site_path = Path("SMS/Site.srv/Sitecfg.box/Sitectrl.ct0");
  const std::string site = ReadFile(site_path);
  const std::string change = Path("SMS/Site.srv/Sitecfg.box/00000000.ct1");
  const std::string block = sms::TrapFilterBlock(0, "8.8.8", sms::kTrapAccept, "eight");
  std::string unclosed = block;
  // Drops the closing bracket: the 9 characters "<Valid 1>" become "<Valid 1".
  unclosed.replace(unclosed.find("<Valid 1>"), 9, "<Valid 1");
  std::string nul = block;
  // The string constructor with a length is needed because the literal holds a NUL, which would
  // otherwise end it. The five characters 8.8.8 become 8.8, NUL, .8, with the closing > kept.
  nul.replace(nul.find("8.8.8>"), 5, std::string("8.8\0.8", 6));
  struct Case {
    std::string what, text, error;
  };
  const std::vector<Case> cases = {
      {"empty", "", "00000000.ct1:1: not a site control file"},
      {"CR only", "\r\r\r\r", "00000000.ct1:1: control character 0x0D in column 1"},
      {"no frame", OnDisk(block + "BEGIN_DOMAIN\nEND_DOMAIN\n"), "00000000.ct1:1: not a site control file"},
      {"cut short", OnDisk("BEGIN_SITE_CONTROL_FILE\n" + block + "BEGIN_DOMAIN\n"),
       "00000000.ct1:14: the file ends inside BEGIN_DOMAIN of line 14"},
      {"no END_SITE_CONTROL_FILE", OnDisk("BEGIN_SITE_CONTROL_FILE\n" + block),
       "00000000.ct1:13: the file ends inside BEGIN_SITE_CONTROL_FILE of line 1"},
      {"unclosed property", Framed(unclosed), "00000000.ct1:4: property \"<Valid 1\" is not closed"},
      {"NUL in the OID", Framed(nul), "00000000.ct1:7: control character 0x00 in column 22"},
      {"ends crossed", Framed("BEGIN_DOMAIN\n" + block + "END_SITE_CONTROL_FILE\nEND_DOMAIN\n"),
       "00000000.ct1:15: END_SITE_CONTROL_FILE where BEGIN_DOMAIN of line 2 is open"},
      {"text after the end", Framed("") + "more\r\n", "00000000.ct1:3: text after END_SITE_CONTROL_FILE"},
      {"bad number", Framed("BEGIN_PROPERTY_LIST\n   <TrapFilter x1>\nEND_PROPERTY_LIST\n"),
       "00000000.ct1:3: trap filter number \"x1\""},
  };
  for (const auto& c : cases) {
    // Labels every failure below with the case it came from.
    SCOPED_TRACE(c.what);
    // Each case writes its own change file over the previous one.
    ASSERT_TRUE(WriteFile(change, c.text));
    RunResult r = Smsctl({"apply"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(site_path), site);
    EXPECT_EQ(FilterOid(0), "1.2.3");
    EXPECT_EQ(FilterOid(1), "4.5.6");
    // A refusal neither removes nor alters the change file.
    EXPECT_EQ(ReadFile(change), c.text);
  }
}

// When the change file cannot become the site control file, the registered
// filters are put back: the two stores never disagree.
TEST_F(SmsctlTest, ApplyThatCannotReplaceTheFileLeavesTheRegistry) {
  // Only filter 0 is registered before the apply.
  ASSERT_EQ(Smsctl({"site", "--filter", "1.2.3"}).exit_code, 0);
  const std::string site_path = Path("SMS/Site.srv/Sitecfg.box/Sitectrl.ct0");
  std::filesystem::remove(site_path);
  // A non-empty directory at the site control file's path makes the rename onto it fail.
  std::filesystem::create_directories(site_path + "/in-the-way");  // rename onto it fails
  const std::string change = Path("SMS/Site.srv/Sitecfg.box/00000000.ct1");
  const std::string text = Framed(sms::TrapFilterBlock(0, "8.8.8", sms::kTrapAccept, "eight") +
                                  sms::TrapFilterBlock(1, "9.9.9", sms::kTrapAccept, "nine"));
  ASSERT_TRUE(WriteFile(change, text));
  RunResult r = Smsctl({"apply"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("the site control file: Is a directory (nothing applied)"), std::string::npos) << r.err;
  // Filter 0 is back at 1.2.3, and the 9.9.9 declared as filter 1 is not left behind.
  EXPECT_EQ(FilterOid(0), "1.2.3");
  EXPECT_EQ(FilterOid(1), "-");
  EXPECT_EQ(ReadFile(change), text);
}

// Without a prior site layout, apply is refused with exit 1.
TEST_F(SmsctlTest, ApplyNeedsASiteServer) {
  RunResult r = Smsctl({"apply"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no site server here"), std::string::npos) << r.err;
}

}  // namespace
