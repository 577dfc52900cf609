// The tunerctl program against card emulators in a network of the test's
// own: apply, check, diff and save on one card, and an apply to a thousand
// machines of which a hundred never answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/card/card_constants.h"
#include "configtool/core/value_rules.h"
#include "configtool/settings/settings_file.h"
#include "tests/configtool/core/tuner_fixture.h"
#include "tests/support/private_network.h"

namespace {

using alertmodel::AttributeItem;
using alertmodel::ValueKind;
using alerttuner::PageSet;
using sentravo::testing::BinDir;
using sentravo::testing::CardStationTest;
using sentravo::testing::RunResult;
using sentravo::testing::WriteFile;

// The four settings groups the tests fill, apply and read back; together they hold the 35 items
// for which apply prints a line per reached card.
constexpr int kGroupCodes[] = {alertmodel::kAlerts, alertmodel::kAlertTargets, alertmodel::kKeepAlive,
                               alertmodel::kRemoteWakeup};

// Settings that differ from the card's defaults in every item. The heartbeat
// alert stays off.
void FillPages(PageSet& pages) {
  // Addresses become 10.7.0.<item number>, flags follow the item number's parity, other numbers
  // become 3n+1: item 8 of Remote Wake-up gets 25, item 9 of Keep Alive 28, item 13 of Alerts 40.
  for (int code : kGroupCodes) {
    auto& page = pages.Page(code);
    for (const AttributeItem& item : page.items()) {
      if (item.kind == ValueKind::kAddress) {
        page.SetText(item.number, "10.7.0." + std::to_string(item.number));
      } else if (item.kind == ValueKind::kFlag) {
        page.SetNumber(item.number, item.number % 2);
      } else {
        page.SetNumber(item.number, 3 * item.number + 1);
      }
    }
  }
  // Runs after the loop, so item 12 of Alerts ends at 0 whatever the loop gave it.
  pages.Page(alertmodel::kAlerts).SetNumber(12, 0);
}

// Lines of output by their first field.
std::map<std::string, std::vector<std::string>> LinesByTarget(const std::string& out) {
  // The key is the text before the first tab, or the whole line when it has none; each target's
  // lines keep their output order, which lets the tests index them.
  std::map<std::string, std::vector<std::string>> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines[line.substr(0, line.find('\t'))].push_back(line);
  return lines;
}

// A directory for the cards' kept values: in /dev/shm when there is one,
// else in the station root. Removed afterwards.
class StateDirectory {
 public:
  // mkdtemp fills in the XXXXXX of pattern in place; only a directory made here is marked for
  // removal, never the fallback under the station root.
  explicit StateDirectory(const std::string& fallback) {
    std::string pattern = "/dev/shm/sentravo-cards-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      remove_ = true;
    } else {
      path_ = fallback + "/cards";
    }
  }
  ~StateDirectory() {
    // Errors go into ignored, so the destructor never throws.
    std::error_code ignored;
    if (remove_) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool remove_ = false;
};

// Each test starts with site.ini in the station root holding FillPages' values; pages_ stays the
// expected card state, and tests change it together with the files they apply.
class TunerctlTest : public CardStationTest {
 protected:
  void SetUp() override {
    CardStationTest::SetUp();
    // When the base fixture skipped the test, no settings file is written.
    if (IsSkipped()) return;
    FillPages(pages_);
    settings_ = root_.path() + "/site.ini";
    alerttuner::SettingsFile file;
    // Any message box during the save fails the test; answering IDOK lets the save continue, so
    // the failure shows its text.
    class Fail : public alerttuner::Prompter {
      int MessageBox(const std::string& text, const std::string&, UINT) override {
        ADD_FAILURE() << text;
        return IDOK;
      }
    } prompter;
    ASSERT_TRUE(file.SaveAs(settings_, pages_, prompter));
  }

  // Prepends the program path, passes no input, and allows 60 s unless the caller gives more.
  RunResult Tunerctl(std::vector<std::string> args, int timeout_ms = 60000) {
    args.insert(args.begin(), BinDir() + "/tunerctl");
    return sentravo::testing::Run(args, "", timeout_ms);
  }

  // Every item of the card holds the settings, in the card's units.
  bool CardHoldsSettings(const std::string& address, std::string* why) {
    // Opens its own DMI connection and reads every item of the four groups. Address items must
    // come back as octets (type 7) equal to CardBytesFromAddress of the page's text, others as
    // integers (type 5) equal to CardNumberFromPage of the page's number; any other type, or no
    // value, counts as different. The first difference ends the check and is named in why.
    DmiConnection connection;
    if (MakeRemoteConnection(connection, address.c_str(), kDmiRpcKind, kDmiProtocolSequence) != 0) {
      *why = address + ": no connection";
      return false;
    }
    DmiStatus status = 0;
    LONG card = GetComponentId(connection, sentravo::card::kComponentName, &status);
    for (int code : kGroupCodes) {
      for (const AttributeItem& item : pages_.Page(code).items()) {
        DmiDataUnion* value = GetAttributeValue(connection, card, item.dmi_group, item.attribute, &status);
        bool same = false;
        if (value != nullptr && item.kind == ValueKind::kAddress && value->type == 7) {
          std::vector<BYTE> bytes(value->value.octets->body, value->value.octets->body + value->value.octets->size);
          same = bytes == alertmodel::CardBytesFromAddress(pages_.Page(code).Text(item.number));
        } else if (value != nullptr && value->type == 5) {
          same =
              value->value.integer == alertmodel::CardNumberFromPage(item.kind, pages_.Page(code).Number(item.number));
        }
        // Freed before the mismatch return, so returning early keeps no value allocated.
        FreeAttributeValue(connection, value);
        if (!same) {
          *why = address + ": " + item.name + " differs";
          return false;
        }
      }
    }
    return true;
  }

  PageSet pages_;
  std::string settings_;
};

TEST_F(TunerctlTest, ApplyCheckDiffAndSaveOnOneCard) {
  StartCard("127.0.0.11");
  SwitchOff("127.0.0.12");

  RunResult apply = Tunerctl({"apply", settings_, "127.0.0.11", "127.0.0.12"});
  // Exit 1 because one target was not reached, though every item on the other succeeded.
  EXPECT_EQ(apply.exit_code, 1) << apply.err;
  auto lines = LinesByTarget(apply.out);
  EXPECT_EQ(lines["127.0.0.12"], std::vector<std::string>{"127.0.0.12\t(Machine Unreachable)"});
  // One line for each item of the four groups.
  ASSERT_EQ(lines["127.0.0.11"].size(), 35u) << apply.out;
  EXPECT_EQ(lines["127.0.0.11"][0], "127.0.0.11\tAlerts\tConfiguration Setting\tEnabled.\tSuccess.");
  // Item 13 of Alerts is 40 (3·13+1) minutes in the file; apply prints the 2400 seconds it writes
  // to the card.
  EXPECT_EQ(lines["127.0.0.11"][12], "127.0.0.11\tAlerts\tHeartbeat Alert Interval\t2400\tSuccess.");  // seconds
  // Index 15 is the first Alert Target line, carrying item 1's address 10.7.0.1.
  EXPECT_EQ(lines["127.0.0.11"][15],
            "127.0.0.11\tAlert Target IP Address\tAlert Target IP Address\t10.7.0.1\tSuccess.");
  for (const std::string& line : lines["127.0.0.11"]) EXPECT_TRUE(line.ends_with("\tSuccess.")) << line;
  std::string why;
  EXPECT_TRUE(CardHoldsSettings("127.0.0.11", &why)) << why;

  // Only a reachable target, so exit 0; the JSON object marks it reached and written.
  RunResult only_reached = Tunerctl({"apply", "--json", settings_, "127.0.0.11"});
  EXPECT_EQ(only_reached.exit_code, 0) << only_reached.err;
  EXPECT_NE(only_reached.out.find("\"target\": \"127.0.0.11\", \"reached\": true, \"mark\": \"\", \"written\": true"),
            std::string::npos)
      << only_reached.out;
  EXPECT_NE(only_reached.out.find("{\"group\": \"Remote Wake-up\", \"item\": \"Timer Interval\", \"value\": \"25\", "
                                  "\"status\": \"Success.\"}"),
            std::string::npos)
      << only_reached.out;

  // check reads the card back and prints the same item in the window's minutes.
  RunResult check = Tunerctl({"check", "127.0.0.11"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  lines = LinesByTarget(check.out);
  ASSERT_EQ(lines["127.0.0.11"].size(), 35u) << check.out;
  EXPECT_EQ(lines["127.0.0.11"][12], "127.0.0.11\tAlerts\tHeartbeat Alert Interval\t40\tSuccess.");  // minutes

  // A file equal to the card gives exit 0 and no output.
  RunResult same = Tunerctl({"diff", settings_, "127.0.0.11"});
  EXPECT_EQ(same.exit_code, 0) << same.out << same.err;
  EXPECT_EQ(same.out, "");

  std::string saved = root_.path() + "/saved.ini";
  RunResult save = Tunerctl({"save", "127.0.0.11", saved});
  EXPECT_EQ(save.exit_code, 0) << save.err;
  PageSet read;
  alerttuner::SettingsFile(saved).LoadAll(read);
  // save writes back every number and text that FillPages set.
  for (int code : kGroupCodes) {
    for (const AttributeItem& item : read.Page(code).items()) {
      EXPECT_EQ(read.Page(code).Number(item.number), pages_.Page(code).Number(item.number)) << item.name;
      EXPECT_EQ(read.Page(code).Text(item.number), pages_.Page(code).Text(item.number)) << item.name;
    }
  }

  // One item changed on the card: diff names it.
  pages_.Page(alertmodel::kKeepAlive).SetNumber(9, 99);
  // pages_ changed but settings_ was not rewritten, so this apply leaves Master Browser Interval
  // at 28 and saved.ini still matches the card.
  RunResult one = Tunerctl({"apply", settings_, "127.0.0.11"});
  ASSERT_EQ(one.exit_code, 0);
  RunResult differs = Tunerctl({"diff", saved, "127.0.0.11"});
  EXPECT_EQ(differs.exit_code, 0) << "the settings file was not changed: " << differs.out;
  alerttuner::SettingsFile file(saved);
  class Quiet : public alerttuner::Prompter {
    int MessageBox(const std::string&, const std::string&, UINT) override { return IDOK; }
  } quiet;
  // Now saved.ini holds 99; diff exits 1 and prints group, item, file value and card value, the 28
  // being 3·9+1.
  ASSERT_TRUE(file.SaveAs(saved, pages_, quiet));
  differs = Tunerctl({"diff", saved, "127.0.0.11"});
  EXPECT_EQ(differs.exit_code, 1);
  EXPECT_EQ(differs.out, "Keep Alive\tMaster Browser Interval\tfile 99\tcard 28\n");

  RunResult missing = Tunerctl({"apply", root_.path() + "/none.ini", "127.0.0.11"});
  // An unreadable settings file gives exit 2, apart from the 1 of an unreached target.
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("cannot read the settings file"), std::string::npos) << missing.err;
}

TEST_F(TunerctlTest, AThousandMachinesOfWhichAHundredAreSilent) {
  // 900 cards in one emulator process; 100 machines routed into loopback
  // where nothing answers, so each probe of one waits out its second.
  // The emulated cards keep their values in memory-backed files where the
  // machine has them: each write of a card is synced to disk, and 31,500 of
  // them would time the disk rather than the tool.
  StateDirectory states(root_.path());
  sentravo::testing::BackgroundProgram cards;
  ASSERT_TRUE(
      cards.Start({BinDir() + "/cardsim", "--addresses", "127.0.1.1-127.0.4.132", "--state-dir", states.path()}));
  ASSERT_TRUE(cards.WaitForOutput("900 cards serving DMI", std::chrono::seconds(120))) << cards.out() << cards.err();
  ASSERT_TRUE(sentravo::testing::RouteIntoLoopback("10.200.0.0", 24));

  std::vector<std::string> reachable, silent;
  std::string list;
  for (int i = 0; i < 1000; ++i) {
    std::string target;
    if (i % 10 == 9) {
      target = "10.200.0." + std::to_string(silent.size() + 1);
      silent.push_back(target);
    } else {
      unsigned a = (127u << 24) + (1u << 8) + 1u + static_cast<unsigned>(reachable.size());
      target = "127." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
               std::to_string(a & 255);
      reachable.push_back(target);
    }
    list += target + "\n";
  }
  ASSERT_EQ(reachable.front(), "127.0.1.1");
  ASSERT_EQ(reachable.back(), "127.0.4.132");
  std::string targets = root_.path() + "/machines.lst";
  ASSERT_TRUE(WriteFile(targets, list));

  // 32 at a time with 300 s allowed, since each silent machine costs a timeout.
  RunResult apply = Tunerctl({"apply", "--parallel", "32", settings_, "--targets", targets}, 300000);
  EXPECT_EQ(apply.exit_code, 1) << apply.err;
  auto lines = LinesByTarget(apply.out);
  for (const std::string& target : silent) {
    EXPECT_EQ(lines[target], std::vector<std::string>{target + "\t(Machine Unreachable)"});
  }
  // A reachable target counts only if it printed all 35 lines and every one ends in Success.
  int written = 0;
  for (const std::string& target : reachable) {
    const auto& mine = lines[target];
    bool all = mine.size() == 35u;
    for (const std::string& line : mine) all = all && line.ends_with("\tSuccess.");
    written += all ? 1 : 0;
  }
  EXPECT_EQ(written, 900);

  // Every reachable card holds the settings, read back over DMI.
  std::atomic<std::size_t> next{0};
  std::atomic<int> holding{0};
  std::vector<std::string> problems(reachable.size());
  std::vector<std::thread> readers;
  // Sixteen threads share next: each post-increment hands out one index, so every card is read
  // exactly once, and problems[i] is written only by the thread that holds i.
  for (int t = 0; t < 16; ++t) {
    readers.emplace_back([&] {
      for (std::size_t i = next++; i < reachable.size(); i = next++) {
        if (CardHoldsSettings(reachable[i], &problems[i])) ++holding;
      }
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(holding.load(), 900);
  // Reports only the first problem, so a wholesale failure does not print hundreds of lines.
  for (const std::string& problem : problems) {
    if (!problem.empty()) {
      ADD_FAILURE() << problem;
      break;
    }
  }
  // The emulator must also exit 0 when stopped.
  EXPECT_EQ(cards.Stop(), 0) << cards.err();
}

}  // namespace

TEST_F(TunerctlTest, ApplyWritesOnlyTheGroupsTheFileHolds) {
  StartCard("127.0.0.11");
  // A first full apply makes the card hold all of pages_.
  ASSERT_EQ(Tunerctl({"apply", settings_, "127.0.0.11"}).exit_code, 0);

  // The first two groups changed, the file cut before the last two.
  std::string cut_file = root_.path() + "/cut.ini";
  // Item 2 of Alerts and item 1 of Alert Targets change, so the groups left in the cut file really
  // differ from the card.
  pages_.Page(alertmodel::kAlerts).SetNumber(2, 77);
  pages_.Page(alertmodel::kAlertTargets).SetText(1, "10.9.9.9");
  alerttuner::SettingsFile file;
  class Quiet : public alerttuner::Prompter {
    int MessageBox(const std::string&, const std::string&, UINT) override { return IDOK; }
  } quiet;
  ASSERT_TRUE(file.SaveAs(cut_file, pages_, quiet));
  std::string changed = sentravo::testing::ReadFile(cut_file);
  ASSERT_NE(changed.find("[Remote Wake-up]"), std::string::npos) << changed;
  // Keeps everything before the [Remote Wake-up] header, which also drops the [Keep Alive] section
  // after it, as the error text below shows.
  ASSERT_TRUE(WriteFile(cut_file, changed.substr(0, changed.find("[Remote Wake-up]"))));

  RunResult apply = Tunerctl({"apply", cut_file, "127.0.0.11"});
  EXPECT_EQ(apply.exit_code, 0) << apply.err;
  auto lines = LinesByTarget(apply.out);
  // 17 lines: the items of Alerts and Alert Targets only.
  ASSERT_EQ(lines["127.0.0.11"].size(), 17u) << apply.out;
  for (const std::string& line : lines["127.0.0.11"]) {
    EXPECT_TRUE(line.starts_with("127.0.0.11\tAlerts\t") || line.starts_with("127.0.0.11\tAlert Target IP Address\t"))
        << line;
  }
  EXPECT_NE(apply.err.find(cut_file + " has no [Remote Wake-up] section: the Remote Wake-up settings are not applied"),
            std::string::npos)
      << apply.err;
  EXPECT_NE(apply.err.find(cut_file + " has no [Keep Alive] section"), std::string::npos) << apply.err;
  // The groups the file holds are written; the card keeps the others.
  std::string why;
  // Holds because pages_ has the new values of the written groups and the unchanged values the
  // card kept for the others since the first apply.
  EXPECT_TRUE(CardHoldsSettings("127.0.0.11", &why)) << why;

  // A file with no group at all is refused before any card is contacted.
  for (const std::string& text : {std::string(), std::string("\r\n; nothing here\r\n[Other]\r\nx=1\r\n")}) {
    // Neither an empty file nor one with only a comment and an unknown section names a group: exit
    // 2, no output, and the card still holds pages_.
    std::string empty = root_.path() + "/empty.ini";
    ASSERT_TRUE(WriteFile(empty, text));
    RunResult none = Tunerctl({"apply", empty, "127.0.0.11"});
    EXPECT_EQ(none.exit_code, 2) << none.out;
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find(empty + " holds none of the sections"), std::string::npos) << none.err;
    EXPECT_TRUE(CardHoldsSettings("127.0.0.11", &why)) << why;
  }
}

// text with the value of key (on its line "key=value") replaced.
std::string WithValue(std::string text, const std::string& key, const std::string& value) {
  // The newline before the key anchors it to a line start, so a key that is the tail of a longer
  // key is not matched; a key on the file's very first line is not found either.
  std::size_t at = text.find("\n" + key + "=");
  EXPECT_NE(at, std::string::npos) << key;
  // A missing key fails the test through the expectation above and leaves text as it was.
  if (at == std::string::npos) return text;
  // Skips the newline and the '=' to reach the first character of the value.
  at += key.size() + 2;
  // Replaces up to the next CR or LF; on a last line without one, npos minus at is so large that
  // replace takes the rest of the string.
  return text.replace(at, text.find_first_of("\r\n", at) - at, value);
}

TEST_F(TunerctlTest, ApplyWritesNoValueTheWindowWouldRefuse) {
  StartCard("127.0.0.11");
  ASSERT_EQ(Tunerctl({"apply", settings_, "127.0.0.11"}).exit_code, 0);

  // Seven values the window would refuse: too large, negative, beyond any integer, not a number,
  // hexadecimal, with an embedded NUL, and one above the top of the range.
  const struct {
    int code;
    int number;
    const char* key;
    // A std::string, so the NUL in the six bytes of "1\0junk" survives; a const char* would end at
    // it.
    std::string value;
    const char* shown;  // as printed
    const char* range;
  } refused[] = {
      {alertmodel::kKeepAlive, 2, "Refresh MAC Interval", "40000000", "40000000", "0 to 35791394"},
      {alertmodel::kAlerts, 2, "Alert Interval", "-5", "-5", "0 to 5000"},
      {alertmodel::kAlerts, 4, "BIOS Interval", "99999999999999999999", "99999999999999999999", "0 to 5000"},
      {alertmodel::kAlerts, 6, "OS Interval", "abc", "abc", "0 to 5000"},
      {alertmodel::kRemoteWakeup, 8, "Timer Interval", "0x10", "0x10", "0 to 5000"},
      {alertmodel::kAlerts, 7, "OS Hung", std::string("1\0junk", 6), "1\\x00junk", "0 to 1"},
      {alertmodel::kAlerts, 13, "Heartbeat Interval", "5001", "5001", "0 to 5000"},
  };
  std::string text = sentravo::testing::ReadFile(settings_);
  for (const auto& r : refused) text = WithValue(text, r.key, r.value);
  // The largest number of minutes the window takes is written.
  text = WithValue(text, "Master Browser Interval", "35791394");
  pages_.Page(alertmodel::kKeepAlive).SetNumber(9, 35791394);
  std::string bad = root_.path() + "/bad.ini";
  ASSERT_TRUE(WriteFile(bad, text));

  RunResult apply = Tunerctl({"apply", bad, "127.0.0.11"});
  // Exit 1 because some items failed, yet each of the 35 items still gets a line.
  EXPECT_EQ(apply.exit_code, 1) << apply.err;
  auto lines = LinesByTarget(apply.out)["127.0.0.11"];
  ASSERT_EQ(lines.size(), 35u) << apply.out;
  int failed = 0;
  for (const std::string& line : lines) failed += line.ends_with("\tSuccess.") ? 0 : 1;
  // Exactly the seven refused items fail; the other 28 succeed.
  EXPECT_EQ(failed, static_cast<int>(std::size(refused))) << apply.out;
  for (const auto& r : refused) {
    const AttributeItem* item = alertmodel::FindItem(r.code, r.number);
    std::string group = alertmodel::FindGroup(r.code)->log_name;
    // Each refused value is printed as given, the NUL as \x00, with Illegal value to set., while
    // stderr names file, section, key and allowed range.
    EXPECT_NE(apply.out.find("127.0.0.11\t" + group + "\t" + item->name + "\t" + r.shown + "\tIllegal value to set.\n"),
              std::string::npos)
        << r.key << "\n"
        << apply.out;
    std::string section = alerttuner::SettingsSection(r.code);
    EXPECT_NE(apply.err.find(bad + ": [" + section + "] " + r.key + "=" + r.shown + ": not an integer from " + r.range),
              std::string::npos)
        << r.key << "\n"
        << apply.err;
  }
  // Nothing refused reached the card: it holds the values applied before,
  // and the values accepted.
  std::string why;
  // Refused items were not written, so the card keeps the first apply's values, matching pages_,
  // plus the accepted 35791394.
  EXPECT_TRUE(CardHoldsSettings("127.0.0.11", &why)) << why;
}

TEST_F(TunerctlTest, AFileWithoutAddressesWritesWhatTheWindowShows) {
  StartCard("127.0.0.11");
  ASSERT_EQ(Tunerctl({"apply", settings_, "127.0.0.11"}).exit_code, 0);
  std::string text = sentravo::testing::ReadFile(settings_);
  std::size_t section = text.find("[IP Addresses]\r\n");
  std::size_t next = text.find("[Remote Wake-up]");
  ASSERT_TRUE(section != std::string::npos && next != std::string::npos) << text;
  // section + 16 keeps the header "[IP Addresses]\r\n", 14 characters plus CR LF; after starts at
  // [Remote Wake-up], so only the keys between them are replaced.
  std::string before = text.substr(0, section + 16);
  std::string after = text.substr(next);

  const AttributeItem* target = alertmodel::FindItem(alertmodel::kAlertTargets, 1);
  const AttributeItem* gateway = alertmodel::FindItem(alertmodel::kAlertTargets, 2);
  const struct {
    const char* name;
    std::string addresses;
  } files[] = {
      {"keys without values", "Gateway IP Address=\r\nDestination IP Address=\r\n"},
      {"no keys at all", ""},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    std::string file = root_.path() + "/no-addresses.ini";
    ASSERT_TRUE(WriteFile(file, before + f.addresses + after));
    RunResult apply = Tunerctl({"apply", file, "127.0.0.11"});
    EXPECT_EQ(apply.exit_code, 0) << apply.out << apply.err;
    EXPECT_NE(apply.out.find("\tAlert Target IP Address\tAlert Target IP Address\t0.0.0.0\tSuccess.\n"),
              std::string::npos)
        << apply.out;
    EXPECT_NE(apply.out.find("\tAlert Target IP Address\tGateway IP Address\t0.0.0.0\tSuccess.\n"), std::string::npos)
        << apply.out;
    EXPECT_EQ(CardBytes("127.0.0.11", target->dmi_group, target->attribute), std::vector<BYTE>(4, 0));
    EXPECT_EQ(CardBytes("127.0.0.11", gateway->dmi_group, gateway->attribute), std::vector<BYTE>(4, 0));
  }

  // An address that is there but no dotted address is not written, and said.
  std::string file = root_.path() + "/odd-address.ini";
  // text still has the first apply's addresses; only the gateway becomes the three-part 10.1.2,
  // which is refused with exit 1, leaving the zeros the loop above wrote.
  ASSERT_TRUE(WriteFile(file, WithValue(text, "Gateway IP Address", "10.1.2")));
  RunResult odd = Tunerctl({"apply", file, "127.0.0.11"});
  EXPECT_EQ(odd.exit_code, 1);
  EXPECT_NE(odd.out.find("\tAlert Target IP Address\tGateway IP Address\t10.1.2\tIllegal value to set.\n"),
            std::string::npos)
      << odd.out;
  EXPECT_NE(odd.err.find(file + ": [IP Addresses] Gateway IP Address=10.1.2: not a dotted address"), std::string::npos)
      << odd.err;
  EXPECT_EQ(CardBytes("127.0.0.11", gateway->dmi_group, gateway->attribute), std::vector<BYTE>(4, 0));
}

TEST_F(TunerctlTest, ATargetIsAnAddressOrAHostNameAndCrEndsALine) {
  StartCard("127.0.0.11");
  StartCard("127.0.0.12");
  // Trailing text, a CR, the short form 127.1, an octet of 256, an underscore, a label ending in
  // '-', and an escape sequence: each gives exit 2 with no output and is quoted printably.
  for (const std::string& bad :
       {std::string("127.0.0.11 junk"), std::string("127.0.0.11\r"), std::string("127.1"), std::string("127.0.0.256"),
        std::string("card_11"), std::string("card-.example"), std::string("127.0.0.11\x1b[2J")}) {
    RunResult check = Tunerctl({"check", bad});
    EXPECT_EQ(check.exit_code, 2) << alerttuner::Printable(bad) << "\n" << check.out;
    EXPECT_EQ(check.out, "");
    EXPECT_NE(check.err.find("not a dotted address or host name: \"" + alerttuner::Printable(bad) + "\""),
              std::string::npos)
        << check.err;
  }
  // A host name is a target (this one has no card).
  RunResult named = Tunerctl({"check", "localhost"});
  // Exit 1 with a line starting "localhost\t(": the name is taken as a target, and with no card
  // there it gets a parenthesized status.
  EXPECT_EQ(named.exit_code, 1) << named.err;
  EXPECT_TRUE(named.out.starts_with("localhost\t(")) << named.out << named.err;

  // Lines ended by CR alone: every target, under its own name.
  std::string list = root_.path() + "/machines.lst";
  // Lines ended by CR alone; the comment line yields no target.
  ASSERT_TRUE(WriteFile(list, "# rack 1\r127.0.0.11\r127.0.0.12\r"));
  RunResult apply = Tunerctl({"apply", settings_, "--targets", list});
  EXPECT_EQ(apply.exit_code, 0) << apply.err;
  auto lines = LinesByTarget(apply.out);
  // Exactly two targets appear in the output.
  EXPECT_EQ(lines.size(), 2u) << apply.out;
  EXPECT_EQ(lines["127.0.0.11"].size(), 35u);
  EXPECT_EQ(lines["127.0.0.12"].size(), 35u);
  std::string why;
  EXPECT_TRUE(CardHoldsSettings("127.0.0.12", &why)) << why;

  // One bad line refuses the list before any card is written.
  std::string changed = root_.path() + "/changed.ini";
  // changed.ini differs from the card only in Alert Interval, now 99.
  ASSERT_TRUE(WriteFile(changed, WithValue(sentravo::testing::ReadFile(settings_), "Alert Interval", "99")));
  // The second line has trailing text, so the whole list is refused with exit 2 and line number 2
  // in the message.
  ASSERT_TRUE(WriteFile(list, "127.0.0.11\r\n127.0.0.12 rack 2\r\n"));
  RunResult refused = Tunerctl({"apply", changed, "--targets", list});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find(list + ":2: not a dotted address or host name: \"127.0.0.12 rack 2\""), std::string::npos)
      << refused.err;
  // Item 2 of Alerts still holds 7, that is 3·2+1, not 99: no card was written.
  EXPECT_EQ(CardNumber("127.0.0.11", sentravo::card::kAlertsGroup, 2), 7);  // as applied before
}
