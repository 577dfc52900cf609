// InventoryScribe in a fresh station: the inventory client's layout made by
// smsctl, the machine's own DMI service provider (a dmisp, or the card
// emulator serving the card's MIF files) on 127.0.0.1 at the station's free
// DMI port.
#include "sms/inventory/inventory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/base/os.h"
#include "platform/dmi/mif.h"
#include "platform/msgbox/msgbox.h"
#include "tests/common/dmiaccess/provider_fixture.h"

namespace {

using sentravo::testing::BinDir;
using sentravo::testing::ReadFile;
using sentravo::testing::RunResult;
using sentravo::testing::WriteFile;

// These are the box texts for a missing DMI component and for a file that was not generated; the
// NoComponent case expects both, in this order.
constexpr char kNoComponent[] = "Could not find Zorv DMI Component Interface.";
constexpr char kNotGenerated[] = "Failed to generate ZorvSMSMif File.";
// This name is passed to smsctl client --name, and the written component's Name must equal it.
constexpr char kMachine[] = "INV-PC";

// Each test gets a fresh station from DmiStationTest, with message boxes recorded to a file in it.
// The fixture also owns the card emulator process that StartCard launches.
class InventoryTest : public sentravo::testing::DmiStationTest {
 protected:
  void SetUp() override {
    DmiStationTest::SetUp();
    record_ = StationPath("boxes.txt");
    // Message boxes are appended to record_ rather than shown, so Boxes() can read them back after
    // a run.
    ASSERT_EQ(::setenv(msgbox::kRecordVariable, record_.c_str(), 1), 0);
  }
  void TearDown() override {
    ::unsetenv(msgbox::kRecordVariable);
    // TearDown also runs after a failed ASSERT, so the emulator is stopped even when a test ends
    // early.
    card_.Stop();
    os::ResetForTests();
  }

  // Lays out the inventory client in the station under kMachine's name. Extra arguments such as
  // --no-mif-dir go after the fixed ones, and a nonzero exit fails the test with smsctl's output.
  void Client(std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {BinDir() + "/smsctl", "client", "--name", kMachine};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = sentravo::testing::Run(argv);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  void StartCard() {
    // Waits up to 20 seconds for "serving DMI", so the scribe never starts before the provider is
    // listening. On a timeout, the emulator's output is printed.
    ASSERT_TRUE(card_.Start({BinDir() + "/cardsim", "--address", "127.0.0.1"}));
    ASSERT_TRUE(card_.WaitForOutput("serving DMI", std::chrono::seconds(20))) << card_.output();
  }

  // Runs InventoryScribe as a separate process and returns only its exit code, which these tests
  // expect to be 1 when the file was written and 0 on the covered failures.
  int Scribe() {
    RunResult r = sentravo::testing::Run({BinDir() + "/InventoryScribe"});
    return r.exit_code;
  }

  // The boxes shown so far: caption and text.
  std::vector<std::pair<std::string, std::string>> Boxes() const {
    std::vector<std::pair<std::string, std::string>> boxes;
    std::string text = ReadFile(record_);
    std::size_t start = 0;
    while (start < text.size()) {
      // Each record line is caption, tab, text, tab and so on. "ZorvSMSMIF\tsome text\t0" gives
      // the pair {"ZorvSMSMIF", "some text"}.
      std::size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      // A last line without a newline is still read, because npos moves start to the end. An empty
      // record gives no boxes.
      start = end == std::string::npos ? text.size() : end + 1;
      std::size_t tab = line.find('\t');
      std::size_t tab2 = line.find('\t', tab + 1);
      boxes.emplace_back(line.substr(0, tab), line.substr(tab + 1, tab2 - tab - 1));
    }
    return boxes;
  }
  // Returns the box texts in the order they were shown, checking along the way that every box has
  // the ZorvSMSMIF caption.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& [caption, text] : Boxes()) {
      EXPECT_EQ(caption, "ZorvSMSMIF");
      texts.push_back(text);
    }
    return texts;
  }

  // This is the path where the client layout places the inventory file. ErrorFile reads the error
  // file again on every call.
  std::string MifPath() const { return StationPath("SMS/Client/NoIdMifs/ZorvSMSMIF.mif"); }
  std::string ErrorFile() const { return ReadFile(StationPath("smszorverr.txt")); }

  std::string record_;
  sentravo::testing::BackgroundProgram card_;
};

// The card's inventory component, written and read back with our own MIF
// reader: the same groups, attributes and values, as the inventory file
// shows them.
TEST_F(InventoryTest, TheCardsInventoryComponentReadsBackWhole) {
  Client();
  StartCard();
  // The scribe returns 1 on success; on failure the error file's contents explain why.
  ASSERT_EQ(Scribe(), 1) << ErrorFile();
  EXPECT_TRUE(Boxes().empty());
  std::string written = ReadFile(MifPath());
  ASSERT_FALSE(written.empty());
  EXPECT_FALSE(std::filesystem::exists(MifPath() + ".new"));
  // Each line is written in text mode. The first LF must directly follow the first CR: in "Start
  // Component\r\n" the CR is at 15 and the LF at 16.
  EXPECT_EQ(written.find('\n'), written.find("\r\n") + 1) << "text mode: CR LF on disk";
  EXPECT_TRUE(written.ends_with("End Component"));

  std::vector<dmi::Component> original, back;
  dmi::MifError error;
  // The original comes from the template MIF that the provider serves, while back is parsed from
  // the written text. The second argument names the file in error messages.
  ASSERT_TRUE(dmi::LoadMifFile(sentravo::testing::InventoryMifPath(), &original, &error)) << error.Text();
  ASSERT_TRUE(dmi::ParseMif(written, "ZorvSMSMIF.mif", &back, &error)) << error.Text() << "\n" << written;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].name, kMachine);

  // The provider serves the templates' tables as groups; the file holds
  // each plain group under its ID + 2, each table under its ID + 2.
  const auto& groups = original[0].groups;
  ASSERT_EQ(back[0].groups.size(), groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const dmi::Group& want = groups[g];
    const dmi::Group& got = back[0].groups[g];
    SCOPED_TRACE("group " + want.name);
    // Group ID 1 is written as 3, so the IDs can be compared with a fixed offset.
    EXPECT_EQ(got.id, want.id + 2);
    EXPECT_EQ(got.name, "Zorv " + want.name);
    EXPECT_EQ(got.class_name, want.class_name);
    EXPECT_EQ(got.keys, want.keys);
    ASSERT_EQ(got.attributes.size(), want.attributes.size());
    for (std::size_t i = 0; i < want.attributes.size(); ++i) {
      const dmi::Attribute& a = want.attributes[i];
      const dmi::Attribute& b = got.attributes[i];
      SCOPED_TRACE("attribute " + a.name);
      EXPECT_EQ(b.id, a.id);
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(b.storage, a.storage);
      EXPECT_EQ(b.type, a.type);
      EXPECT_EQ(b.enums.size(), a.enums.size());
      // Values the file cannot show (octet strings, dates) read back as
      // unsupported; all others as they are.
      bool shown = a.type != kDmiOctetStringType && a.type != kDmiDate && a.access != kDmiUnsupportedAccess;
      EXPECT_EQ(b.access, shown ? a.access : kDmiUnsupportedAccess);
      if (!shown || a.access == kDmiWriteOnly) continue;
      // A table's attribute has a single Value line, and it comes from the first row's cell; a
      // plain group's attribute carries its own value.
      const dmi::Value& want_value = want.IsTable() ? want.rows.at(0).cells[i] : *a.value;
      EXPECT_EQ(*b.value, want_value);
    }
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (std::size_t r = 0; r < want.rows.size(); ++r) {
      for (std::size_t i = 0; i < want.attributes.size(); ++i) {
        const dmi::Attribute& a = want.attributes[i];
        if (a.access == kDmiWriteOnly || a.access == kDmiUnsupportedAccess) continue;
        const dmi::Value& cell = want.rows[r].cells[i];
        // A date whose year is "0000" reads back as unsupported, so its cell is not compared.
        // Write-only and unsupported cells are skipped because they hold no value.
        bool unknown_date = a.type == kDmiDate && cell.bytes.starts_with("0000");
        if (a.type == kDmiOctetStringType || unknown_date) continue;
        EXPECT_EQ(got.rows[r].cells[i], cell) << "row " << r << " attribute " << a.name;
      }
    }
  }
}

// The edge cases of the file's lines and of the error file, on the card's
// inventory component.
TEST_F(InventoryTest, LinesOfTheEdgeCases) {
  Client();
  StartCard();
  ASSERT_EQ(Scribe(), 1) << ErrorFile();
  std::string written = ReadFile(MifPath());
  std::string errors = ErrorFile();
  struct Case {
    std::string what;
    std::string text;  // as on disk
  };
  // Each text is searched for as a substring, exactly as it lies on disk, with tabs, spaces and CR
  // LF. The unknown-date row shows its unsupported cell followed by a line break inside the row.
  const std::vector<Case> in_file = {
      {"the machine's name", "Start Component\r\n\tName=\"INV-PC\"\r\n"},
      {"group ID 1 is written as 3", "\t\tName = \"Zorv ComponentID\"\r\n\t\tID = 3\r\n"},
      {"a table group is a template with its key",
       "\t\tName = \"Zorv Protocol Bindings\"\r\n\t\tClass = \"aZorv|Bindings|001\"\r\n\t\tKey = 1, 2\r\n"},
      {"a row of attributes 1, 2 and 4 of five", "        {1,\"19980601120500.000000+000\",,\"Case Intrusion\",}\r\n"},
      {"a row with an unknown date", "        {3,unsupported\r\n,,\"Heartbeat\",}\r\n"},
      {"quotes escaped once", "            Value = \"Zorv 10/100 \\\"PET\\\" Alerting Adapter\"\r\n"},
      {"a write-only attribute",
       "            Name = \"Reset Statistics\"\r\n            ID = 11\r\n            Access = Write-Only\r\n"
       "            Storage = Specific\r\n            Type = Integer\r\n            Value = \"\"\r\n"},
      {"an unsupported attribute",
       "            ID = 12\r\n            Access = Read-Only\r\n            Storage = Specific\r\n"
       "            Type = String(16)\r\n            Value = unsupported\r\n"},
      {"Counter64 of 2^32 + 1", "            Type = Counter64\r\n            Value = 0x100000001\r\n"},
      {"Integer64 of -1", "            Value = 0xffffffffffffffff\r\n"},
      {"an enumeration", "            Type =\r\n                Start Enum\r\n                    0x01 = \"Half\"\r\n"},
      {"the table's header", "    Start Table\r\n        Name = \"Zorv Alert Log\"\r\n        ID = 5\r\n"},
  };
  for (const auto& c : in_file) {
    EXPECT_NE(written.find(c.text), std::string::npos) << c.what << "\n" << written;
  }
  // Every readable attribute is noted in the error file; write-only and
  // unsupported ones are not; the empty "Asset Tag" notes its short string.
  EXPECT_NE(errors.find(" G 2 A 10\r\nDmiStringToCString : szDmiString->size < 1\r\nC "), std::string::npos) << errors;
  EXPECT_NE(errors.find(" G 2 A 9\r\n"), std::string::npos) << errors;
  EXPECT_EQ(errors.find(" G 2 A 11\r\n"), std::string::npos) << errors;
  EXPECT_EQ(errors.find(" G 2 A 12\r\n"), std::string::npos) << errors;
}

// A name with a quote is escaped like every other text; a table whose rows
// cannot be read is left out; attribute IDs with gaps keep their columns.
TEST_F(InventoryTest, EscapedNamesSkippedTablesAndColumnsByPlace) {
  // This hand-written MIF contains group 7 with quoted text, an "Empty" template whose table has
  // no rows, and "Gaps" with attribute IDs 10, 20 and 30 and the row {5, , 6}.
  const std::string mif = R"(Start Component
  Name = "Card"
  Start Group
    Name = "Say \"hi\""  Class = "aZorv|General|001"  ID = 7
    Start Attribute Name = "A \"quoted\" name" ID = 1 Type = Start Enum 0x01 = "on \"air\"" End Enum Value = 1 End Attribute
  End Group
  Start Group
    Name = "Empty" Class = "aZorv|Empty|001" Key = 1
    Start Attribute Name = "K" ID = 1 Type = Integer End Attribute
  End Group
  Start Table Name = "Empty" Class = "aZorv|Empty|001" ID = 8 End Table
  Start Group
    Name = "Gaps" Class = "aZorv|Gaps|001" Key = 10
    Start Attribute Name = "K" ID = 10 Type = Integer End Attribute
    Start Attribute Name = "W" ID = 20 Access = Write-Only Type = Integer Value = 0 End Attribute
    Start Attribute Name = "V" ID = 30 Type = Gauge End Attribute
  End Group
  Start Table Name = "Gaps" Class = "aZorv|Gaps|001" ID = 9 {5, , 6} End Table
End Component
)";
  ASSERT_TRUE(WriteFile(StationPath("card.mif"), mif));
  // The provider serves only card.mif, not the card emulator's files.
  StartProvider({StationPath("card.mif")});
  Client();
  ASSERT_EQ(Scribe(), 1) << ErrorFile();
  std::string written = ReadFile(MifPath());
  // Group 7 is written as ID 9, and its name keeps its quotes, escaped once.
  EXPECT_NE(written.find("\t\tName = \"Zorv Say \\\"hi\\\"\"\r\n\t\tID = 9\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("            Name = \"A \\\"quoted\\\" name\"\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("                    0x01 = \"on \\\"air\\\"\"\r\n"), std::string::npos) << written;
  EXPECT_EQ(written.find("Zorv Empty"), std::string::npos) << "a table without rows is skipped whole";
  // The cell of write-only attribute 20 stays empty in the middle column, and the spaces around it
  // are dropped.
  EXPECT_NE(written.find("        {5,,6}\r\n"), std::string::npos) << written;
  std::vector<dmi::Component> back;
  dmi::MifError error;
  EXPECT_TRUE(dmi::ParseMif(written, "ZorvSMSMIF.mif", &back, &error)) << error.Text();
}

// Failures before the file exists end with 0 after their boxes; an inventory
// file of an earlier run stays as it was.
struct EarlyFailure {
  // client decides whether smsctl lays out the client, provider whether a provider starts, and
  // component whether the inventory MIF is served besides the card's. boxes holds the box texts in
  // order, and error_lines is a substring expected in the error file.
  const char* what;
  bool client;
  bool provider;
  bool component;
  std::vector<std::string> boxes;
  std::string error_lines;
};

// gtest prints a failing case by its name instead of its raw bytes.
void PrintTo(const EarlyFailure& failure, std::ostream* out) { *out << failure.what; }

class InventoryFailureTest : public InventoryTest, public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(InventoryFailureTest, EndsWithZeroAndKeepsTheEarlierFile) {
  const EarlyFailure& c = GetParam();
  if (c.client) Client();
  if (c.provider) {
    std::vector<std::string> mifs = {sentravo::testing::CardMifPath()};
    if (c.component) mifs.push_back(sentravo::testing::InventoryMifPath());
    StartProvider(mifs);
  }
  // The directory is created here because the NoClient case has no client layout. A file with
  // known contents sits where the inventory file goes, so the test can check it is left untouched.
  std::filesystem::create_directories(StationPath("SMS/Client/NoIdMifs"));
  ASSERT_TRUE(WriteFile(MifPath(), "earlier"));
  EXPECT_EQ(Scribe(), 0);
  EXPECT_EQ(BoxTexts(), c.boxes);
  EXPECT_NE(ErrorFile().find(c.error_lines), std::string::npos) << ErrorFile();
  EXPECT_EQ(ReadFile(MifPath()), "earlier");
}

// The last argument names each instance after its what field, so a run reports, for example,
// .../NoClient.
INSTANTIATE_TEST_SUITE_P(
    Cases, InventoryFailureTest,
    ::testing::Values(EarlyFailure{"NoClient",
                                   false,
                                   true,
                                   true,
                                   {"Could not find the file Sms.ini. Please check the SMS1.2 Client installation"},
                                   "Unable to get SMS.ini path in registry key "
                                   "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\SMS\\SMS_INI\\CLIENT\\PATH\r\n"
                                   "WinMain : GetNoIdMifPath failed\r\n"},
                      EarlyFailure{"NoProvider",
                                   true,
                                   false,
                                   true,
                                   {"Unable to Register with DMI"},
                                   "WinMain : Unable to Register with DMI\r\n"},
                      EarlyFailure{"NoComponent",
                                   true,
                                   true,
                                   false,
                                   {kNoComponent, kNotGenerated},
                                   "GenerateMifFile : Unable to obtain components of aZorv group\r\n"
                                   "WinMain : GenerateMifFile failed\r\n"}),
    [](const ::testing::TestParamInfo<EarlyFailure>& param) { return std::string(param.param.what); });

// With no "MachineISVMIFPath" the file name is joined to a lone backslash:
// the root of the drive, the station root here.
TEST_F(InventoryTest, NoInventoryDirectoryWritesAtTheRoot) {
  // The client layout is made without the inventory directory setting.
  Client({"--no-mif-dir"});
  StartCard();
  ASSERT_EQ(Scribe(), 1) << ErrorFile();
  EXPECT_TRUE(ReadFile(StationPath("ZorvSMSMIF.mif")).starts_with("Start Component\r\n"));
}

// A write that fails shows the box and ends with 0; the earlier file stays
// whole and no temporary file is left.
TEST_F(InventoryTest, AFailedWriteKeepsTheEarlierFile) {
  Client();
  StartCard();
  ASSERT_TRUE(WriteFile(MifPath(), "earlier inventory"));
  std::vector<std::string> boxes;
  // RunInventoryScribe runs inside this process, so its boxes are captured by this handler and not
  // by the record. Returning IDOK answers each box.
  msgbox::SetHandler([&](HWND, const std::string& text, const std::string&, UINT) {
    boxes.push_back(text);
    return IDOK;
  });
  // Each write step in turn fails with ENOSPC on its first call, limited to this thread. Every
  // step must show the one box, return 0 and leave the earlier file and no temporary file.
  for (os::Call call : {os::Call::pwrite, os::Call::fsync, os::Call::rename}) {
    SCOPED_TRACE(os::CallName(call));
    boxes.clear();
    os::FailNthCall(call, 1, ENOSPC, true, os::Scope::kThisThread);
    EXPECT_EQ(inventory::RunInventoryScribe(), 0);
    // The faults are cleared before the file checks, so reading the file is not affected.
    os::ClearFaults();
    EXPECT_EQ(boxes, std::vector<std::string>{kNotGenerated});
    EXPECT_EQ(ReadFile(MifPath()), "earlier inventory");
    EXPECT_FALSE(std::filesystem::exists(MifPath() + ".new"));
  }
  // With no fault armed, the same call writes the file and returns 1, which shows that the
  // failures above came from the faults.
  EXPECT_EQ(inventory::RunInventoryScribe(), 1);
  EXPECT_TRUE(ReadFile(MifPath()).starts_with("Start Component\r\n"));
  // The handler is cleared so that later code no longer sends boxes to it.
  msgbox::SetHandler({});
}

}  // namespace
